#pragma once
// The metadata of one bar history answer, with the runs of bars outside the regular
// session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/session.hpp"

namespace qx {

// A run of consecutive bars of an answered series in one session (indices inclusive).
struct SessionBand {
  std::uint64_t startIndex = 0;
  std::uint64_t endIndex = 0;
  SessionKind kind = SessionKind::PRE;

  bool operator==(const SessionBand&) const = default;
};

struct ChartMeta {
  bool extendedVolumeIncomplete = false;
  // [time, volume] where the source's reported volume differs from the chart's bar.
  std::vector<std::pair<std::int64_t, double>> reportedVolumes;
  std::vector<SessionBand> sessionBands;
  bool supportsExtendedHours = false;
  bool fromCache = false;
  bool deltaPending = false;
  // "cache:<ms>" or "actions:<ms>"; absent when the hub has nothing to say.
  std::optional<std::string> cacheNotice;
  std::string providerId;
  bool supportsWebsocket = false;

  bool operator==(const ChartMeta&) const = default;
};

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<SessionBand> {
  static constexpr std::string_view name = "SessionBand";
  static constexpr auto fields = std::make_tuple(field("startIndex", &SessionBand::startIndex),
                                                 field("endIndex", &SessionBand::endIndex),
                                                 field("kind", &SessionBand::kind));
};
QX_JSON_EXTERN_RECORD(SessionBand)

// All nine keys are always written.
template <>
struct RecordTraits<ChartMeta> {
  static constexpr std::string_view name = "ChartMeta";
  static constexpr auto fields = std::make_tuple(
      field("extendedVolumeIncomplete", &ChartMeta::extendedVolumeIncomplete),
      field("reportedVolumes", &ChartMeta::reportedVolumes), field("sessionBands", &ChartMeta::sessionBands),
      field("supportsExtendedHours", &ChartMeta::supportsExtendedHours), field("fromCache", &ChartMeta::fromCache),
      field("deltaPending", &ChartMeta::deltaPending), field("cacheNotice", &ChartMeta::cacheNotice),
      field("providerId", &ChartMeta::providerId), field("supportsWebsocket", &ChartMeta::supportsWebsocket));
};
QX_JSON_EXTERN_RECORD(ChartMeta)

void write_session_band_json(std::string& out, const SessionBand& v);
void write_json_field_session_band_list(ObjectWriter& w, std::string_view key, const std::vector<SessionBand>& v);
void write_chart_meta_json(std::string& out, const ChartMeta& v);

}  // namespace qx::json
