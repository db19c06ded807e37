#include "calendar.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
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

const date::time_zone* locate(const char* name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    std::fprintf(stderr, "[Orvex] time zone %s is missing from the system database; using UTC\n", name);
    return nullptr;
  }
}

}  // namespace

bool has_calendar_date(std::int64_t ms) { return ms >= kMinCalendarMs && ms <= kMaxCalendarMs; }

const date::time_zone* new_york_zone() {
  static const date::time_zone* zone = locate("America/New_York");
  return zone;
}

const date::time_zone* exchange_zone(Market market) {
  static const date::time_zone* shanghai = locate("Asia/Shanghai");
  return market == Market::CN ? shanghai : new_york_zone();
}

std::optional<std::int64_t> to_local_ms(const date::time_zone* zone, std::int64_t utc_ms) {
  if (!has_calendar_date(utc_ms)) return std::nullopt;
  std::int64_t offset_ms = 0;
  if (zone != nullptr) {
    const date::sys_seconds st{std::chrono::seconds{floor_div(utc_ms, 1000)}};
    offset_ms = zone->get_info(st).offset.count() * 1000;
  }
  const std::int64_t local = utc_ms + offset_ms;
  if (!has_calendar_date(local)) return std::nullopt;
  return local;
}

std::optional<std::int64_t> local_to_utc_ms(const date::time_zone* zone, std::int64_t local_ms) {
  if (!has_calendar_date(local_ms)) return std::nullopt;
  if (zone == nullptr) return local_ms;
  const date::local_seconds lt{std::chrono::seconds{floor_div(local_ms, 1000)}};
  const date::local_info info = zone->get_info(lt);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  // For a repeated wall time `first` is the interval before the change: the earlier instant.
  const std::int64_t utc = local_ms - info.first.offset.count() * 1000;
  if (!has_calendar_date(utc)) return std::nullopt;
  return utc;
}

}  // namespace qx::math::detail
