// The exchange clocks never answer in UTC for want of a zone: the start-up check names
// a missing zone, and a clock asked for one stops the process.
#include <gtest/gtest.h>

#include "calendar.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_zone.hpp"

namespace qx::math {
namespace {

TEST(MarketTimeZones, StartUpCheckPassesWithTheSystemDatabase) {
  auto ok = check_market_time_zones();
  EXPECT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(detail::exchange_zone(Market::CN)->name(), "Asia/Shanghai");
  EXPECT_EQ(detail::exchange_zone(Market::US)->name(), "America/New_York");
  EXPECT_EQ(detail::exchange_zone(Market::CRYPTO)->name(), "America/New_York");
}

TEST(MarketTimeZones, CheckNamesTheFirstMissingZone) {
  struct Case {
    std::vector<const char*> zones;
    const char* missing;  // nullptr: all present
  } cases[] = {
      {{"America/New_York", "Asia/Shanghai"}, nullptr},
      {{"America/New_York", "Mars/Olympus_Mons", "Moon/Tranquility"}, "Mars/Olympus_Mons"},
      {{"Moon/Tranquility", "Asia/Shanghai"}, "Moon/Tranquility"},
  };
  for (const auto& c : cases) {
    auto st = detail::check_time_zones(c.zones);
    if (!c.missing) {
      EXPECT_TRUE(st);
      continue;
    }
    ASSERT_FALSE(st) << c.missing;
    EXPECT_EQ(st.error().zone, c.missing);
    EXPECT_EQ(st.error().message(), std::string("time zone ") + c.missing + " is missing from the system time-zone database");
  }
}

TEST(MarketTimeZonesDeathTest, AClockWithoutItsZoneStopsInsteadOfUsingUtc) {
  EXPECT_EQ(detail::required_zone("Asia/Shanghai")->name(), "Asia/Shanghai");
  EXPECT_DEATH(detail::required_zone("Mars/Olympus_Mons"),
               "\\[Orvex\\] FATAL: time zone Mars/Olympus_Mons is missing from the system time-zone database");
}

}  // namespace
}  // namespace qx::math
