#pragma once
// Exchange-day numbering for the day-anchored engines (VWAP, SESSION_HL). A zone's
// offset is constant between two transitions, so the clock keeps the interval of the
// last lookup and answers most bars with one comparison and a floor division.

#include <cstdint>

#include "qx/math/indicator_engine.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::math {
class TimeZone;
}

namespace qx::indicators_detail {

// Day numbers are defined for UTC dates in years 1 to 9999; outside them (and without
// a zone) the UTC day is used, so extreme bar times never reach the zone database.
inline constexpr std::int64_t kMinZonedMs = -62'135'596'800'000;  // 0001-01-01T00:00Z
inline constexpr std::int64_t kMaxZonedMs = 253'402'300'800'000;  // 10000-01-01T00:00Z

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// nullptr for UTC, or when the zone database cannot supply the zone (then UTC days).
const math::TimeZone* zone_for(ExchangeZone zone);

class DayClock {
 public:
  DayClock() = default;
  explicit DayClock(ExchangeZone zone) : zone_(zone_for(zone)) {}

  std::int64_t day(std::int64_t time) const {
    if (zone_ == nullptr || time < kMinZonedMs || time >= kMaxZonedMs) return floor_div(time, kMsPerDay);
    if (time < begin_ || time >= end_) refresh(time);
    return floor_div(time + offset_, kMsPerDay);
  }

 private:
  void refresh(std::int64_t time) const;

  const math::TimeZone* zone_ = nullptr;
  // The cached interval [begin_, end_) with its UTC offset; empty at first.
  mutable std::int64_t begin_ = 0;
  mutable std::int64_t end_ = 0;
  mutable std::int64_t offset_ = 0;
};

}  // namespace qx::indicators_detail
