#include "qx/adapters/yahoo/yahoo_sessions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/math/time_zone.hpp"

namespace qx::adapters {

namespace {

using math::floor_div;
using math::floor_mod;
using math::kMsPerDay;
using math::sat_add;
using math::sat_sub;

constexpr std::int64_t kOvernightStartOfDay = 72000000;  // 20:00
constexpr std::int64_t kOvernightEndOfDay = 14400000;    // 04:00
constexpr std::int64_t kRegularOpenOfDay = 34200000;     // 09:30

// Years 1 to 9999: well inside what the zone rules and the day arithmetic represent.
constexpr std::int64_t kFirstCalendarMs = -62135596800000;
constexpr std::int64_t kLastCalendarMs = 253402300799999;

const math::TimeZone* new_york() {
  static const math::TimeZone* zone = [] {
    const math::TimeZone* found = math::find_time_zone("America/New_York");
    if (found == nullptr) {
      // Without the zone no US session time can be computed; answering in UTC would
      // quietly shift every session, so stop instead.
      std::fprintf(stderr, "[Orvex] fatal: time zone America/New_York is missing from the system time-zone database\n");
      std::abort();
    }
    return found;
  }();
  return zone;
}

bool has_calendar_date(std::int64_t ms) { return ms >= kFirstCalendarMs && ms <= kLastCalendarMs; }

std::optional<std::int64_t> to_new_york(std::int64_t utc_ms) {
  if (!has_calendar_date(utc_ms)) return std::nullopt;
  return utc_ms + new_york()->at_utc(floor_div(utc_ms, 1000)).offset_s * 1000;
}

// A wall time skipped by a daylight-saving change has no instant; one that occurs
// twice takes the earlier.
std::optional<std::int64_t> from_new_york(std::int64_t local_ms) {
  if (!has_calendar_date(local_ms)) return std::nullopt;
  const auto info = new_york()->at_local(floor_div(local_ms, 1000));
  if (info.kind == math::LocalZoneInfo::Kind::Skipped) return std::nullopt;
  return local_ms - info.first.offset_s * 1000;
}

// 0 = Sunday ... 6 = Saturday; 1970-01-01 was a Thursday.
int weekday_of_day(std::int64_t day) { return static_cast<int>(floor_mod(day + 4, 7)); }

std::optional<std::int64_t> seconds_to_ms(std::int64_t s) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(s, std::int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

// A session bound past the millisecond range is no time at all: saturating it would
// turn the session into an endless one, or into an empty one when both bounds clip to
// the same limit. Such a session is left out, as the meta's other unreadable times are.
void put_session(TradingPeriodMap& m, const YahooSession& s, SessionKind kind) {
  const auto start = seconds_to_ms(s.start);
  const auto end = seconds_to_ms(s.end);
  if (!start || !end || *start >= *end) return;
  m[*start] = TradingPeriod{*end, kind};
}

void put_days(TradingPeriodMap& m, const YahooTradingDays& days, SessionKind kind) {
  for (const auto& day : days)
    for (const auto& s : day) put_session(m, s, kind);
}

}  // namespace

// ---- clock primitives ---------------------------------------------------------------------

std::optional<OvernightWindow> overnight_window_at(std::int64_t t) {
  const auto local = to_new_york(t);
  if (!local) return std::nullopt;
  const std::int64_t day = floor_div(*local, kMsPerDay);
  const std::int64_t time_of_day = floor_mod(*local, kMsPerDay);
  const int wd = weekday_of_day(day);
  std::int64_t start_local = 0;
  std::int64_t end_local = 0;
  if (time_of_day >= kOvernightStartOfDay) {
    if (wd == 5 || wd == 6) return std::nullopt;  // Friday and Saturday nights
    start_local = day * kMsPerDay + kOvernightStartOfDay;
    end_local = (day + 1) * kMsPerDay + kOvernightEndOfDay;
  } else if (time_of_day < kOvernightEndOfDay) {
    if (wd == 6 || wd == 0) return std::nullopt;  // the small hours of Saturday and Sunday
    start_local = (day - 1) * kMsPerDay + kOvernightStartOfDay;
    end_local = day * kMsPerDay + kOvernightEndOfDay;
  } else {
    return std::nullopt;
  }
  const auto start = from_new_york(start_local);
  const auto end = from_new_york(end_local);
  if (!start || !end || t < *start || t >= *end) return std::nullopt;
  return OvernightWindow{*start, *end};
}

std::optional<std::int64_t> ny_regular_open_at(std::int64_t t) {
  const auto local = to_new_york(t);
  if (!local) return std::nullopt;
  return from_new_york(floor_div(*local, kMsPerDay) * kMsPerDay + kRegularOpenOfDay);
}

TradingPeriodMap trading_periods_from_meta(const YahooChartMeta& meta) {
  TradingPeriodMap m;
  if (meta.tradingPeriods) {
    const auto& cal = *meta.tradingPeriods;
    put_days(m, cal.pre, SessionKind::PRE);
    put_days(m, cal.regular, SessionKind::REGULAR);
    put_days(m, cal.post, SessionKind::POST);
    put_days(m, cal.overnight, SessionKind::OVERNIGHT);
  }
  if (meta.currentTradingPeriod) {
    const auto& cur = *meta.currentTradingPeriod;
    if (cur.pre) put_session(m, *cur.pre, SessionKind::PRE);
    if (cur.regular) put_session(m, *cur.regular, SessionKind::REGULAR);
    if (cur.post) put_session(m, *cur.post, SessionKind::POST);
    if (cur.overnight) put_session(m, *cur.overnight, SessionKind::OVERNIGHT);
  }
  return m;
}

std::optional<TradingPeriodSpan> trading_period_at(const TradingPeriodMap& map, std::int64_t t) {
  auto it = map.upper_bound(t);
  if (it != map.begin()) {
    --it;
    if (t < it->second.end_ms) return TradingPeriodSpan{it->first, it->second.end_ms, it->second.kind};
  }
  if (math::market_phase_at(Market::US, t) != SessionKind::REGULAR) return std::nullopt;
  const auto open = ny_regular_open_at(t);
  if (!open) return std::nullopt;
  auto learned = map.find(*open);
  const std::int64_t end = learned != map.end() ? learned->second.end_ms : sat_add(*open, kRegularSessionMs);
  if (*open <= t && t < end) return TradingPeriodSpan{*open, end, SessionKind::REGULAR};
  return std::nullopt;
}

void trim_trading_periods(TradingPeriodMap& map, std::int64_t now) {
  const std::int64_t cutoff = sat_sub(now, kLearnedPeriodRetentionMs);
  // Only periods that start before the cutoff can end before it.
  for (auto it = map.begin(); it != map.end() && it->first < cutoff;) {
    if (it->second.end_ms < cutoff) it = map.erase(it);
    else ++it;
  }
  while (map.size() > kLearnedPeriodCap) map.erase(map.begin());
}

}  // namespace qx::adapters
