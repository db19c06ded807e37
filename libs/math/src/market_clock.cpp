/*
 * Maps millisecond timestamps to timeframe buckets, session opens and closes, and display text.
 * The UTC functions floor on the plain calendar; the session functions convert to the exchange's
 * local clock, work on the local day and convert back. bucket_close_ms builds on the bucket and
 * next-start functions, so they must agree on where a bucket begins. When a time cannot be
 * converted, callers get a fallback: the input time, kTimeMax, an empty optional or the bare
 * number as text.
 */
#include "qx/math/market_clock.hpp"

#include <algorithm>
#include <cstdio>

#include "calendar.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::math {

namespace {

using detail::civil_from_days;
using detail::days_from_civil;

constexpr std::int64_t kOpenMinute = 570;               // 09:30
constexpr std::int64_t kOpenMs = kOpenMinute * kMsPerMinute;  // 09:30 as ms of the day
constexpr std::int64_t kCnAfternoonMinute = 780;        // 13:00
constexpr std::int64_t kCnMorningMs = 7200000;          // 09:30-11:30
constexpr std::int64_t kCnBreakMs = 5400000;            // 11:30-13:00
constexpr std::int64_t kCnSessionMs = 19800000;         // 09:30-15:00
constexpr std::int64_t kUsSessionMs = 23400000;         // 09:30-16:00
constexpr std::int64_t kCnLastCloseMs = 54000 * 1000LL;  // 15:00
constexpr std::int64_t kUsLastCloseMs = 57600 * 1000LL;  // 16:00
constexpr std::int64_t kUsNextDayMs = 72000 * 1000LL;    // 20:00
// 1970-01-01 was a Thursday, so the first Monday is 4 days later: 4 * 86400000 ms.
constexpr std::int64_t kMondayAlignMs = 345600000;      // 1970-01-05 00:00 UTC
// A 30-day month stands in where a time has no calendar date.
constexpr std::int64_t kMonth30Ms = 2592000000;

// Below one day on the exchange clock's own test (1s to 4h, custom shorter than a day).
bool session_intraday(const Timeframe& tf) {
  if (detail::is_fixed_intraday(tf)) return true;
  return tf.kind == Timeframe::Kind::Custom && tf.duration_ms() < kMsPerDay;
}

std::int64_t add_months_utc(std::int64_t time, std::int64_t n) {
  if (detail::has_calendar_date(time)) {
    const std::int64_t day = floor_div(time, kMsPerDay);
    const std::int64_t ms_of_day = time - day * kMsPerDay;
    const auto date = civil_from_days(day);
    // n is at most 2^32, so the month index cannot overflow.
    const std::int64_t k = (date.year * 12 + (date.month - 1)) + n;
    const std::int64_t y = floor_div(k, 12);
    const auto m = static_cast<unsigned>(floor_mod(k, 12) + 1);
    // The day is cut to the length of the target month, so 31 January moves to 28 or 29 February
    // and does not spill into March.
    const unsigned d = std::min(date.day, detail::last_day_of_month(y, m));
    const std::int64_t result = days_from_civil(y, m, d) * kMsPerDay + ms_of_day;
    if (detail::has_calendar_date(result)) return result;
  }
  return sat_add(time, sat_mul(n, kMonth30Ms));
}

// Local calendar day of `local_ms` at `ms_of_day`, converted to UTC.
std::optional<std::int64_t> local_day_at(const TimeZone* zone, std::int64_t local_day, std::int64_t ms_of_day) {
  return detail::local_to_utc_ms(zone, local_day * kMsPerDay + ms_of_day);
}

}  // namespace

std::int64_t floor_to_timeframe_utc(std::int64_t time, const Timeframe& tf) {
  if (const std::int64_t n = detail::month_count(tf); n > 0) {
    if (!detail::has_calendar_date(time)) return floor_to_step(time, sat_mul(n, kMonth30Ms));
    const auto date = civil_from_days(floor_div(time, kMsPerDay));
    // Month buckets are counted from January 1970. For May 2024 and 3-month buckets the index is
    // 652, floored to 651, which is April 2024.
    const std::int64_t k = (date.year - 1970) * 12 + (date.month - 1);
    const std::int64_t kb = floor_div(k, n) * n;
    const std::int64_t y = 1970 + floor_div(kb, 12);
    const auto m = static_cast<unsigned>(floor_mod(kb, 12) + 1);
    return days_from_civil(y, m, 1) * kMsPerDay;
  }
  if (const std::int64_t n = detail::week_count(tf); n > 0) {
    const std::int64_t step = sat_mul(kMsPerWeek, n);
    // Flooring from the epoch would start weeks on a Thursday. Shifting by the first Monday before
    // flooring and back afterwards starts them on Mondays.
    return sat_add(floor_to_step(sat_sub(time, kMondayAlignMs), step), kMondayAlignMs);
  }
  const std::int64_t step = tf.duration_ms();
  if (step <= 0) return time;
  return floor_to_step(time, step);
}

std::int64_t add_timeframe(std::int64_t time, const Timeframe& tf) {
  if (const std::int64_t n = detail::month_count(tf); n > 0) return add_months_utc(time, n);
  return sat_add(time, tf.duration_ms());
}

// Intraday buckets are counted from 09:30 local time with the CN lunch break left out; longer ones
// start at 09:30 on the first day of their calendar bucket.
std::int64_t floor_to_session_bucket(std::int64_t time, const Timeframe& tf, Market market) {
  const TimeZone* zone = detail::exchange_zone(market);
  const auto local = detail::to_local_ms(zone, time);
  if (!local) return time;
  const std::int64_t local_day = floor_div(*local, kMsPerDay);
  const std::int64_t ms_of_day = *local - local_day * kMsPerDay;

  if (session_intraday(tf)) {
    const std::int64_t step = tf.duration_ms();
    if (step <= 0) return time;
    // Elapsed session time in milliseconds, so that sub-minute steps keep their
    // seconds; for whole-minute steps the seconds never change the bucket.
    const std::int64_t clamped = std::max(ms_of_day, kOpenMs);
    std::int64_t elapsed = clamped - kOpenMs;
    // Afternoon times lose the break so that trading time runs on without a hole. At 13:30 CN with
    // a 60-minute step, elapsed is 2.5 hours and floors to 2 hours; the break is then added back
    // and the bucket starts at 13:00.
    if (market == Market::CN && ms_of_day >= kCnAfternoonMinute * kMsPerMinute)
      elapsed = clamped - (kOpenMs + kCnBreakMs);
    const std::int64_t floored = elapsed - floor_mod(elapsed, step);
    std::int64_t bucket = floored + kOpenMs;
    if (market == Market::CN && floored >= kCnMorningMs) bucket += kCnBreakMs;
    return local_day_at(zone, local_day, bucket).value_or(time);
  }

  // The local date is floored as if it were a UTC date, so week and month boundaries follow the
  // exchange's calendar.
  const std::int64_t first_day = floor_div(floor_to_timeframe_utc(local_day * kMsPerDay, tf), kMsPerDay);
  return local_day_at(zone, first_day, kOpenMs).value_or(time);
}

std::int64_t session_bucket_of_dated_bar(std::int64_t time, const Timeframe& tf, Market market) {
  std::int64_t day = 0;
  // A time at exactly 00:00 UTC is read as a bare date. Converting it would shift the day:
  // midnight UTC is still the previous evening in New York.
  if (floor_mod(time, kMsPerDay) == 0) {
    day = floor_div(time, kMsPerDay);
  } else {
    const auto local = detail::to_local_ms(detail::exchange_zone(market), time);
    if (!local) return time;
    day = floor_div(*local, kMsPerDay);
  }
  if (!detail::has_calendar_date(day * kMsPerDay)) return time;
  // Noon of the date lies inside that local date in both exchange zones.
  const auto noon = detail::local_to_utc_ms(detail::exchange_zone(market), day * kMsPerDay + kMsPerDay / 2);
  if (!noon) return time;
  return floor_to_session_bucket(*noon, tf, market);
}

std::string market_time_text(std::int64_t time, Market market, bool date_only) {
  std::optional<std::int64_t> local;
  if (market == Market::CRYPTO) {
    if (detail::has_calendar_date(time)) local = time;
  } else {
    local = detail::to_local_ms(detail::exchange_zone(market), time);
  }
  // A time outside the supported range is printed as its raw number.
  if (!local) return std::to_string(time);
  const std::int64_t day = floor_div(*local, kMsPerDay);
  const std::int64_t minute = floor_div(*local - day * kMsPerDay, kMsPerMinute);
  const auto date = civil_from_days(day);
  char buf[64];
  if (date_only) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld %s", static_cast<long long>(date.year), date.month,
                date.day, static_cast<long long>(minute / 60), static_cast<long long>(minute % 60),
                market == Market::CRYPTO ? "UTC" : market == Market::CN ? "Asia/Shanghai" : "America/New_York");
  return buf;
}

std::int64_t next_local_bucket_start(std::int64_t time, const Timeframe& tf, Market market) {
  const TimeZone* zone = detail::exchange_zone(market);
  const auto local = detail::to_local_ms(zone, time);
  if (!local) return kTimeMax;
  // The step is added on the local clock, so a daily or longer step keeps its local hour across a
  // daylight-saving change.
  return detail::local_to_utc_ms(zone, add_timeframe(*local, tf)).value_or(kTimeMax);
}

std::optional<std::int64_t> us_session_open_for(std::int64_t time) {
  const TimeZone* zone = detail::new_york_zone();
  const auto local = detail::to_local_ms(zone, time);
  if (!local) return std::nullopt;
  std::int64_t day = floor_div(*local, kMsPerDay);
  // From 20:00 New York time the next trading day's open is meant, and weekends are stepped over:
  // Friday 20:30 moves through Saturday and Sunday to Monday 09:30. Before 20:00 the local day is
  // kept.
  if (*local - day * kMsPerDay >= kUsNextDayMs) {
    ++day;
    while (detail::weekday_from_days(day) == 6 || detail::weekday_from_days(day) == 0) ++day;
  }
  return local_day_at(zone, day, kOpenMs);
}

std::int64_t bucket_close_ms(std::int64_t bucket_start, const Timeframe& tf, Market market,
                             std::optional<std::int64_t> session_close) {
  // Flooring to D1 yields 09:30 of the bucket's local day, the base for the standard close and the
  // lunch break. A session_close given by the caller takes precedence over the standard session
  // length.
  const std::int64_t open = floor_to_session_bucket(bucket_start, Timeframe::D1, market);
  const std::int64_t close =
      session_close ? *session_close : sat_add(open, market == Market::CN ? kCnSessionMs : kUsSessionMs);
  if (tf.kind == Timeframe::Kind::D1) return close;

  const std::int64_t len = tf.duration_ms();
  const bool intraday =
      detail::is_fixed_intraday(tf) || (tf.kind == Timeframe::Kind::Custom && len <= kMsPerDay);
  if (intraday) {
    std::int64_t end = sat_add(bucket_start, len);
    const std::int64_t lunch = sat_add(open, kCnMorningMs);
    // A CN bucket that runs past 11:30 is extended by the break: 4 hours from 09:30 reach 13:30
    // and become 15:00. One that ends exactly at 11:30 is left alone.
    if (market == Market::CN && bucket_start < lunch && lunch < end) end = sat_add(end, kCnBreakMs);
    // The last bucket is cut at the session close: a 4-hour US bucket from 13:30 ends at 16:00,
    // not 17:30.
    return std::min(end, close);
  }

  const std::int64_t next = next_local_bucket_start(bucket_start, tf, market);
  if (next == kTimeMax) return kTimeMax;
  const TimeZone* zone = detail::exchange_zone(market);
  const auto next_local = detail::to_local_ms(zone, next);
  if (!next_local) return kTimeMax;
  // Longer buckets close on the last weekday before the next bucket starts. For a weekly bucket
  // the next start is a Monday, so the day before is a Sunday and the loop steps back to Friday.
  std::int64_t day = floor_div(*next_local, kMsPerDay) - 1;
  while (detail::weekday_from_days(day) == 6 || detail::weekday_from_days(day) == 0) --day;
  return local_day_at(zone, day, market == Market::CN ? kCnLastCloseMs : kUsLastCloseMs).value_or(kTimeMax);
}

}  // namespace qx::math
