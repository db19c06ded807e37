#include "calendar.hpp"

#include "qx/math/time_zone.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qx::math::detail {

// Howard Hinnant's civil-date algorithms, widened to 64-bit day counts.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

unsigned weekday_from_days(std::int64_t days) { return static_cast<unsigned>(floor_mod(days + 4, 7)); }

unsigned last_day_of_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m != 2) return kDays[m - 1];
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return leap ? 29 : 28;
}

namespace {

constexpr std::int64_t kMinYear = -32767;
constexpr std::int64_t kMaxYear = 32767;

const std::int64_t kMinCalendarMs = days_from_civil(kMinYear, 1, 1) * kMsPerDay;
const std::int64_t kMaxCalendarMs = days_from_civil(kMaxYear + 1, 1, 1) * kMsPerDay - 1;

constexpr const char* kNewYork = "America/New_York";
constexpr const char* kShanghai = "Asia/Shanghai";

// The zone, or null when the system database lacks it (or cannot be read at all).
// Only this zone's file is read, the first time it is asked for.
const TimeZone* find_zone(const char* name) { return find_time_zone(name); }

}  // namespace

// An equity bucket computed in UTC instead of exchange time is wrong by hours and
// would be stored and traded on as if right, so a missing zone stops the process here
// instead. The start-up check names the zone to the user before any clock runs.
const TimeZone* required_zone(const char* name) {
  const TimeZone* zone = find_zone(name);
  if (zone == nullptr) {
    std::fprintf(stderr, "[Orvex] FATAL: %s\n", MarketTimeZoneError{name}.message().c_str());
    std::abort();
  }
  return zone;
}

bool has_calendar_date(std::int64_t ms) { return ms >= kMinCalendarMs && ms <= kMaxCalendarMs; }

tl::expected<void, MarketTimeZoneError> check_time_zones(std::span<const char* const> names) {
  for (const char* name : names)
    if (find_zone(name) == nullptr) return tl::unexpected(MarketTimeZoneError{name});
  return {};
}

const TimeZone* new_york_zone() {
  static const TimeZone* zone = required_zone(kNewYork);
  return zone;
}

const TimeZone* shanghai_zone() {
  static const TimeZone* zone = required_zone(kShanghai);
  return zone;
}

const TimeZone* exchange_zone(Market market) {
  return market == Market::CN ? shanghai_zone() : new_york_zone();
}

}  // namespace qx::math::detail

namespace qx::math {

std::string MarketTimeZoneError::message() const {
  return "time zone " + zone + " is missing from the system time-zone database";
}

tl::expected<void, MarketTimeZoneError> check_market_time_zones() {
  static constexpr const char* kZones[] = {detail::kNewYork, detail::kShanghai};
  return detail::check_time_zones(kZones);
}

}  // namespace qx::math

namespace qx::math::detail {

namespace {

// The last offset interval a thread looked up, per zone. Bars arrive in time order, so
// nearly every conversion falls into the interval of the one before and skips the
// zone's transition search.
struct OffsetInterval {
  const TimeZone* zone = nullptr;
  std::int64_t begin_s = 0;  // UTC seconds, inclusive
  std::int64_t end_s = 0;    // UTC seconds, exclusive
  std::int64_t offset_s = 0;
};

OffsetInterval& cached_interval(const TimeZone* zone) {
  thread_local OffsetInterval slots[2];
  return slots[0].zone == zone || slots[0].zone == nullptr ? slots[0] : slots[1];
}

std::int64_t offset_seconds_at(const TimeZone* zone, std::int64_t utc_s) {
  OffsetInterval& c = cached_interval(zone);
  if (c.zone == zone && utc_s >= c.begin_s && utc_s < c.end_s) return c.offset_s;
  const ZoneInterval info = zone->at_utc(utc_s);
  c = OffsetInterval{zone, info.begin_s, info.end_s, info.offset_s};
  return c.offset_s;
}

// Offsets of one zone differ by far less than this, so a wall time whose instant lies
// this deep inside a cached interval cannot also belong to a neighbouring one.
constexpr std::int64_t kUniqueMarginS = 2 * 86400;

}  // namespace

std::optional<std::int64_t> to_local_ms(const TimeZone* zone, std::int64_t utc_ms) {
  if (!has_calendar_date(utc_ms)) return std::nullopt;
  const std::int64_t offset_ms = zone == nullptr ? 0 : offset_seconds_at(zone, floor_div(utc_ms, 1000)) * 1000;
  const std::int64_t local = utc_ms + offset_ms;
  if (!has_calendar_date(local)) return std::nullopt;
  return local;
}

std::optional<std::int64_t> local_to_utc_ms(const TimeZone* zone, std::int64_t local_ms) {
  if (!has_calendar_date(local_ms)) return std::nullopt;
  if (zone == nullptr) return local_ms;
  const std::int64_t local_s = floor_div(local_ms, 1000);
  const OffsetInterval& c = cached_interval(zone);
  if (c.zone == zone) {
    const std::int64_t utc_s = local_s - c.offset_s;
    if (utc_s >= sat_add(c.begin_s, kUniqueMarginS) && utc_s < sat_sub(c.end_s, kUniqueMarginS)) {
      const std::int64_t utc = local_ms - c.offset_s * 1000;
      if (has_calendar_date(utc)) return utc;
      return std::nullopt;
    }
  }
  const LocalZoneInfo info = zone->at_local(local_s);
  if (info.kind == LocalZoneInfo::Kind::Skipped) return std::nullopt;
  // For a repeated wall time `first` is the interval before the change: the earlier instant.
  const std::int64_t utc = local_ms - info.first.offset_s * 1000;
  if (!has_calendar_date(utc)) return std::nullopt;
  return utc;
}

}  // namespace qx::math::detail
