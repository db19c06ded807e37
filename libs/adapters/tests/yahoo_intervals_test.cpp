/*
 * Pins the tables that decide how a timeframe is requested: the service interval to ask for,
 * whether its bars must be folded into longer ones, how far back it reaches, and how many bars one
 * request may hold. yahoo_interval gives the first three and the adapter's check_timeframe must
 * agree with it; the request sizes come from the adapter itself. No test here fetches any bars.
 */
#include <string>

#include <gtest/gtest.h>

#include "qx/adapters/yahoo/yahoo.hpp"

namespace qx::adapters {
namespace {

constexpr Timeframe custom(std::uint32_t n, TimeUnit u) { return Timeframe::custom(n, u); }

TEST(YahooIntervals, EveryTimeframeMapsToAServiceInterval) {
  struct Case {
    Timeframe tf;
    std::string_view interval;
    bool aggregate;
    std::int64_t lookback_days;
  };
  // Custom minute frames use the longest of 1m, 5m and 15m that divides them: 45 takes 15m, 10
  // takes 5m and 7 falls to 1m. The lookback follows the service interval, so M3 reaches 30 days
  // like M1.
  const Case cases[] = {
      {Timeframe::M1, "1m", false, 30},
      {Timeframe::M3, "1m", true, 30},
      {Timeframe::M5, "5m", false, 59},
      {Timeframe::M15, "15m", false, 59},
      {Timeframe::M30, "15m", true, 59},
      {Timeframe::H1, "60m", false, 725},
      {Timeframe::H2, "60m", true, 725},
      {Timeframe::H4, "60m", true, 725},
      {Timeframe::D1, "1d", false, 7300},
      {Timeframe::W1, "1wk", false, 9125},
      {Timeframe::Mo1, "1mo", false, 10950},
      {custom(45, TimeUnit::Minute), "15m", true, 59},
      {custom(15, TimeUnit::Minute), "15m", true, 59},  // custom frames always fold
      {custom(10, TimeUnit::Minute), "5m", true, 59},
      {custom(7, TimeUnit::Minute), "1m", true, 30},
      {custom(2, TimeUnit::Hour), "60m", true, 725},
      {custom(3, TimeUnit::Day), "1d", true, 7300},
      {custom(2, TimeUnit::Week), "1wk", true, 9125},
      {custom(3, TimeUnit::Month), "1mo", true, 10950},
  };
  for (const auto& c : cases) {
    auto i = yahoo_interval(c.tf);
    ASSERT_TRUE(i) << c.tf.code();
    EXPECT_EQ(*i, (YahooInterval{c.interval, c.aggregate, c.lookback_days * 86400})) << c.tf.code();
    EXPECT_TRUE(YahooAdapter::create()->check_timeframe(c.tf)) << c.tf.code();
  }
}

TEST(YahooIntervals, SecondsAreRefusedWithTheProviderAndTimeframe) {
  auto adapter = YahooAdapter::create();
  for (Timeframe tf : {Timeframe::S1, custom(30, TimeUnit::Second)}) {
    auto i = yahoo_interval(tf);
    ASSERT_FALSE(i) << tf.code();
    EXPECT_EQ(i.error(), MarketError::unsupported_timeframe("us-equities", tf));
    // Both entry points must return the same error, so a caller sees one message whichever it asks
    // first.
    EXPECT_EQ(adapter->check_timeframe(tf).error(), i.error());
  }
  EXPECT_EQ(yahoo_interval(Timeframe::S1).error().message(), "provider 'us-equities' does not support timeframe 1s");
}

TEST(YahooIntervals, RequestSizes) {
  auto adapter = YahooAdapter::create();
  struct Case {
    Timeframe tf;
    std::uint64_t max_bars;
  };
  // The hour sizes fit 640 divided by the hours, rounded down to a multiple of 40 but not below
  // 40: three hours give 213 and so 200, while 17 give 37 and so 40. At 24 hours the general 5000
  // applies.
  const Case cases[] = {
      {Timeframe::H1, 640},
      {Timeframe::H2, 320},
      {Timeframe::H4, 160},
      {custom(3, TimeUnit::Hour), 200},
      {custom(5, TimeUnit::Hour), 120},
      {custom(9, TimeUnit::Hour), 40},
      {custom(16, TimeUnit::Hour), 40},
      {custom(17, TimeUnit::Hour), 40},
      {custom(23, TimeUnit::Hour), 40},
      {custom(24, TimeUnit::Hour), 5000},
      {Timeframe::M15, 5000},
      {Timeframe::D1, 5000},
      {Timeframe::M1, 5000},
  };
  for (const auto& c : cases) EXPECT_EQ(adapter->max_bars_per_request(c.tf), c.max_bars) << c.tf.code();

  struct Limit {
    Timeframe tf;
    std::uint64_t count;
    std::uint64_t expect;
  };
  // One-minute counts are raised to at least 1920, even from 0, and larger ones pass unchanged.
  // Five-minute counts are not raised.
  const Limit limits[] = {
      {Timeframe::M1, 100, 1920}, {Timeframe::M1, 5000, 5000}, {Timeframe::M5, 100, 100}, {Timeframe::M1, 0, 1920}};
  for (const auto& l : limits)
    EXPECT_EQ(adapter->history_fetch_limit(l.tf, l.count), l.expect) << l.tf.code() << " " << l.count;
}

}  // namespace
}  // namespace qx::adapters
