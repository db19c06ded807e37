#pragma once
// Calendar and exchange-zone conversions shared by the market clock, the daily
// reference and the market phases. Internal to the math library.

#include <cstdint>
#include <optional>

#include <span>

#include <tl/expected.hpp>

#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/symbol.hpp"

namespace qx::math {
class TimeZone;
}

namespace qx::math::detail {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
CivilDate civil_from_days(std::int64_t days);
// 0 = Sunday ... 6 = Saturday.
unsigned weekday_from_days(std::int64_t days);
unsigned last_day_of_month(std::int64_t y, unsigned m);

// Whether a time (UTC or local wall-clock milliseconds) has a calendar date: its year
// lies within the range the zone rules can represent (years -32767 to 32767).
bool has_calendar_date(std::int64_t ms);

// The exchange zone of a market: Asia/Shanghai for CN, America/New_York otherwise.
// Never null: when the system time-zone database lacks the zone the process stops with
// a diagnostic naming it, rather than compute exchange times in UTC.
const TimeZone* exchange_zone(Market market);
const TimeZone* new_york_zone();
const TimeZone* shanghai_zone();

// The named zone; stops the process with a diagnostic naming it when the system
// database lacks it.
const TimeZone* required_zone(const char* name);

// The first of the named zones that the system database lacks.
tl::expected<void, MarketTimeZoneError> check_time_zones(std::span<const char* const> names);

// UTC instant to local wall-clock milliseconds; none without a calendar date.
std::optional<std::int64_t> to_local_ms(const TimeZone* zone, std::int64_t utc_ms);
// Local wall-clock milliseconds to the UTC instant. A wall time skipped by a
// daylight-saving change has none; one that occurs twice takes the earlier instant.
std::optional<std::int64_t> local_to_utc_ms(const TimeZone* zone, std::int64_t local_ms);

// Timeframe families. The fixed intraday members are 1s to 4h.
inline bool is_fixed_intraday(const Timeframe& tf) {
  using K = Timeframe::Kind;
  switch (tf.kind) {
    case K::S1: case K::M1: case K::M3: case K::M5: case K::M15: case K::M30: case K::H1: case K::H2: case K::H4:
      return true;
    default:
      return false;
  }
}
// Month count of 1M or a custom n-month timeframe; 0 for every other timeframe.
inline std::int64_t month_count(const Timeframe& tf) {
  if (tf.kind == Timeframe::Kind::Mo1) return 1;
  if (tf.kind == Timeframe::Kind::Custom && tf.unit == TimeUnit::Month) return tf.count;
  return 0;
}
// Week count of 1w or a custom n-week timeframe; 0 for every other timeframe.
inline std::int64_t week_count(const Timeframe& tf) {
  if (tf.kind == Timeframe::Kind::W1) return 1;
  if (tf.kind == Timeframe::Kind::Custom && tf.unit == TimeUnit::Week) return tf.count;
  return 0;
}

}  // namespace qx::math::detail
