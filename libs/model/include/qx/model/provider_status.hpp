/*
 * Plain value types carry a snapshot of provider and shell state out to JSON by two routes. Flat
 * records such as ChartRoute and RuntimeStats are described by RecordTraits tuples that pair a key
 * with a member, while ConnectionStatus and ProviderStatus go through their own writer functions.
 * A ProviderStatus holds its nested records by value, so a copy stays as it was when the live
 * state moves on.
 */
#pragma once
// What the data-source manager shows per provider, and the shell's runtime counters.
// Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

struct ChartRoute {
  Market market = Market::CRYPTO;
  std::string exchange;
  bool selected = false;
  bool selectable = false;
};

struct TimeframeRange {
  // Case matters: "m" and "M" are different units, and the defaulted comparison below treats them
  // as unequal.
  std::string unit;  // a timeframe unit letter: s m h d w M
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const TimeframeRange&) const = default;
};

struct SavedEndpoint {
  std::string endpointUrl;
  bool hasApiKey = false;  // the key itself is never written
};

// The connection state of a provider, tagged by "state".
struct ConnectionStatus {
  struct Checking {};
  struct Retrying {};
  struct CheckingStream {
    std::uint64_t latencyMs = 0;
  };
  struct StreamUnavailable {
    std::uint64_t latencyMs = 0;
    // Optional here, so a lost stream can be reported without a reason; Disconnected has a plain
    // string, where a missing reason can only be empty text.
    std::optional<std::string> error;
  };
  struct Healthy {
    std::uint64_t latencyMs = 0;
  };
  struct Disconnected {
    std::string error;
  };
  struct TimedOut {};
  // A default-made status holds Checking, because a std::variant starts with its first
  // alternative; putting another type first would change what a fresh status reports.
  std::variant<Checking, Retrying, CheckingStream, StreamUnavailable, Healthy, Disconnected, TimedOut> state;
};

struct ProviderStatus {
  std::vector<ChartRoute> chartRoutes;
  std::vector<TimeframeRange> timeframeRanges;
  std::string id;
  std::string displayName;
  std::vector<Market> markets;
  bool supportsWebsocket = false;
  bool requiresApiKey = false;
  bool supportsEndpointConfig = false;
  bool enabled = false;
  std::optional<std::string> endpointUrl;
  bool hasApiKey = false;
  std::vector<SavedEndpoint> savedEndpoints;
  std::optional<std::string> presetEndpoint;
  // Absent is not the same as Checking: an empty optional carries no state, while a default
  // ConnectionStatus already says Checking.
  std::optional<ConnectionStatus> connection;
  std::uint64_t activeUpstreamStreams = 0;
  double rateLimitRemaining = 0.0;
  double rateLimitCapacity = 0.0;
  std::optional<std::string> lastError;
  std::optional<std::int64_t> lastSyncMs;
  // Absent differs from 0, which would state a catalogue with no entries.
  std::optional<std::uint64_t> catalogSize;
};

struct RuntimeStats {
  std::uint64_t activeUpstreamStreams = 0;
  std::uint64_t activeChartSessions = 0;
  std::uint64_t activeWatchlistSymbols = 0;
  std::uint64_t syncBusReceivers = 0;
};

void write_connection_status_json(std::string& out, const ConnectionStatus& status);
void write_provider_status_json(std::string& out, const ProviderStatus& status);
std::string encode_provider_status_json(const ProviderStatus& status);
// The reply of list_provider_statuses.
std::string encode_provider_status_list_json(const std::vector<ProviderStatus>& statuses);
std::string encode_runtime_stats_json(const RuntimeStats& stats);

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<ChartRoute> {
  static constexpr std::string_view name = "ChartRoute";
  // The key text stands apart from the member name, so renaming a member leaves the JSON alone,
  // while a new member stays out of the JSON until it is added here.
  static constexpr auto fields =
      std::make_tuple(field("market", &ChartRoute::market), field("exchange", &ChartRoute::exchange),
                      field("selected", &ChartRoute::selected), field("selectable", &ChartRoute::selectable));
};
QX_JSON_EXTERN_RECORD(ChartRoute)

template <>
struct RecordTraits<TimeframeRange> {
  static constexpr std::string_view name = "TimeframeRange";
  static constexpr auto fields = std::make_tuple(field("unit", &TimeframeRange::unit), field("min", &TimeframeRange::min),
                                                 field("max", &TimeframeRange::max));
};
QX_JSON_EXTERN_RECORD(TimeframeRange)

template <>
struct RecordTraits<SavedEndpoint> {
  static constexpr std::string_view name = "SavedEndpoint";
  static constexpr auto fields =
      std::make_tuple(field("endpointUrl", &SavedEndpoint::endpointUrl), field("hasApiKey", &SavedEndpoint::hasApiKey));
};
QX_JSON_EXTERN_RECORD(SavedEndpoint)

template <>
struct JsonCodec<ConnectionStatus> {
  // Lets a ConnectionStatus be written wherever the generic code asks for a codec, by forwarding
  // to the tagged writer. There is no read beside it, so code that tries to read one through this
  // codec does not compile.
  static void write(std::string& out, const ConnectionStatus& v) { write_connection_status_json(out, v); }
};

template <>
struct RecordTraits<RuntimeStats> {
  static constexpr std::string_view name = "RuntimeStats";
  static constexpr auto fields = std::make_tuple(
      field("activeUpstreamStreams", &RuntimeStats::activeUpstreamStreams),
      field("activeChartSessions", &RuntimeStats::activeChartSessions),
      field("activeWatchlistSymbols", &RuntimeStats::activeWatchlistSymbols),
      field("syncBusReceivers", &RuntimeStats::syncBusReceivers));
};
QX_JSON_EXTERN_RECORD(RuntimeStats)

}  // namespace qx::json
