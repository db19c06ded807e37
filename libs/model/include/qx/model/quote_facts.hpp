#pragma once
// What is known about a symbol's current quote: the reference prices from which the
// front end shows day, extended-hours and rolling changes, and the 24-hour volume.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qx/model/bar.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/session.hpp"

namespace qx {

// Volume over the last 24 hours in three units, each absent when the source gives none.
struct Volume24h {
  std::optional<double> base;
  std::optional<double> quote;
  std::optional<double> contracts;

  bool operator==(const Volume24h&) const = default;
};

struct QuoteFacts {
  std::string provider;
  std::optional<SessionKind> session;
  bool marketClosed = false;
  std::optional<PricePoint> regular;
  std::optional<PricePoint> dayBase;
  std::optional<PricePoint> extendedBase;
  std::optional<PricePoint> rollingBase;
  std::optional<Volume24h> volume24h;
  std::optional<double> dayLots;
  std::optional<std::uint32_t> delayMinutes;
  std::optional<std::uint64_t> requestMs;
  std::optional<std::string> error;

  // Facts of a market that trades around the clock. The day base is the UTC-day base
  // price stamped at the UTC midnight that starts the ticker time's day; the rolling
  // base is the checked rolling-window price. The provider is left for the caller.
  static QuoteFacts crypto(std::optional<double> rolling_price, std::optional<std::int64_t> rolling_time,
                           std::optional<double> utc_day_price, std::optional<std::int64_t> ticker_time);

  bool operator==(const QuoteFacts&) const = default;
};

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<Volume24h> {
  static constexpr std::string_view name = "Volume24h";
  static constexpr auto fields = std::make_tuple(field("base", &Volume24h::base), field("quote", &Volume24h::quote),
                                                 field("contracts", &Volume24h::contracts));
};
QX_JSON_EXTERN_RECORD(Volume24h)

// Every key is always written; absent values as null.
template <>
struct RecordTraits<QuoteFacts> {
  static constexpr std::string_view name = "QuoteFacts";
  static constexpr auto fields = std::make_tuple(
      field("provider", &QuoteFacts::provider), field("session", &QuoteFacts::session),
      field("marketClosed", &QuoteFacts::marketClosed), field("regular", &QuoteFacts::regular),
      field("dayBase", &QuoteFacts::dayBase), field("extendedBase", &QuoteFacts::extendedBase),
      field("rollingBase", &QuoteFacts::rollingBase), field("volume24h", &QuoteFacts::volume24h),
      field("dayLots", &QuoteFacts::dayLots), field("delayMinutes", &QuoteFacts::delayMinutes),
      field("requestMs", &QuoteFacts::requestMs), field("error", &QuoteFacts::error));
};
QX_JSON_EXTERN_RECORD(QuoteFacts)

void write_volume24h_json(std::string& out, const Volume24h& v);
void write_quote_facts_json(std::string& out, const QuoteFacts& v);
void write_json_field_opt_volume_24h(ObjectWriter& w, std::string_view key, const std::optional<Volume24h>& v);
void write_json_field_quote_facts(ObjectWriter& w, std::string_view key, const QuoteFacts& v);

}  // namespace qx::json
