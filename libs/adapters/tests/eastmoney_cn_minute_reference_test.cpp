#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"

namespace qx::adapters {
namespace {

using test::em_klines;
using test::em_row;
using test::query_value;
using test::sh_ms;

const std::int64_t kDay = sh_ms(2024, 3, 5, 9, 30);

Bar bar(std::int64_t t, double o, double h, double l, double c, double v = 100) { return Bar{t, o, h, l, c, v}; }

TEST(EmCnMinuteReference, BuildsFromMatchingPricesOrRefuses) {
  // One point (the twins' volumes differ, so only the opens pair up): slope 1, that price
  // converts exactly, every other waits.
  const std::vector<Bar> native = {bar(kDay, 10, 10.2, 9.9, 10.1, 100)};
  const std::vector<Bar> adjusted = {bar(kDay, 9, 9.2, 8.9, 9.1, 101)};
  auto one = build_minute_reference(native, adjusted, std::nullopt, kDay, 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->points.size(), 1u);
  EXPECT_EQ(one->slope, 1);
  EXPECT_EQ(minute_reference_price(*one, 10).value(), 9);
  EXPECT_EQ(minute_reference_price(*one, 10.01).error(),
            MarketError::parse("Waiting for an updated A-share minute price reference"));

  // Equal volumes: four points of equal spans; a price between them follows the rule.
  auto four = build_minute_reference(native, std::vector<Bar>{bar(kDay, 9, 9.2, 8.9, 9.1, 100)}, std::nullopt, kDay, 2);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->points.size(), 4u);
  EXPECT_EQ(four->slope, 1);
  EXPECT_DOUBLE_EQ(minute_reference_price(*four, 10.05).value(), 9.05);
  auto converted = apply_minute_reference(*four, bar(kDay, 10, 10.1, 9.95, 10.05, 7));
  ASSERT_TRUE(converted);
  EXPECT_DOUBLE_EQ(converted->high, 9.1);
  EXPECT_EQ(converted->volume, 7);
  EXPECT_FALSE(apply_minute_reference(*four, bar(kDay, 10, 10.3, 9.95, 10.05)));

  const MarketError none = MarketError::parse("No consistent native reference for adjusted A-share minutes");
  // No twin of the same time: no point at all.
  EXPECT_EQ(build_minute_reference(native, std::vector<Bar>{bar(kDay + 300000, 9, 9, 9, 9)}, std::nullopt, kDay, 2)
                .error(),
            none);
  // One native price, two adjusted ones.
  EXPECT_EQ(build_minute_reference(std::vector<Bar>{bar(kDay, 10, 10, 10, 10.5)},
                                   std::vector<Bar>{bar(kDay, 9, 9.1, 9, 9.5)}, std::nullopt, kDay, 2)
                .error(),
            none);
  // Slope bounds that cross: 10.00 -> 5.00, 10.01 -> 5.00, 10.02 -> 5.03.
  EXPECT_EQ(build_minute_reference(std::vector<Bar>{bar(kDay, 10, 10.02, 10, 10.01)},
                                   std::vector<Bar>{bar(kDay, 5, 5.03, 5, 5)}, std::nullopt, kDay, 2)
                .error(),
            none);
  // A daily pair adds its points.
  auto with_daily = build_minute_reference(native, adjusted, std::make_pair(bar(kDay, 10, 11, 9, 10.5),
                                                                            bar(kDay, 9, 10, 8, 9.5)),
                                           kDay, 2);
  ASSERT_TRUE(with_daily);
  EXPECT_EQ(with_daily->points.size(), 4u);
}

// The stand-in: one-minute bars native only; five-minute and daily bars native and
// forward-adjusted (one yuan lower).
class EmCnAdjustedMinutes : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.set_now(sh_ms(2024, 3, 5, 14, 0));
    svc.on([this](const test::RecordedRequest& r) {
      std::lock_guard lock(m);
      const std::string klt = *query_value(r.target, "klt");
      const double shift = query_value(r.target, "fqt") == "0" ? 0 : 1;
      auto row = [&](const std::string& when, double o, double c, double h, double l) {
        return em_row(when, o - shift, c - shift, h - shift, l - shift);
      };
      if (klt == "1") {
        return test::ok(em_klines({em_row("2024-03-05 09:31", 10, 10.05, minute_high, 9.95),
                                   em_row("2024-03-05 09:32", 10.05, 10, 10.05, 10)}));
      }
      if (klt == "5") {
        std::vector<std::string> rows = {row("2024-03-05 09:35", 10, 10.1, 10.2, 9.9),
                                         row("2024-03-05 09:40", 10.1, 10, 10.15, 9.95),
                                         row("2024-03-05 09:45", 10, 10, 10.05, 9.95)};
        if (extra_five) rows.push_back(row("2024-03-05 09:50", 10, 10.3, 10.3, 10));
        return test::ok(em_klines(rows));
      }
      return test::ok(em_klines({row("2024-03-05", 10, 10, 10.2, 9.9)}));
    });
    qfq = std::dynamic_pointer_cast<const EastmoneyCnAdapter>(svc.adapter()->adjusted_variant(AdjustmentMode::QFQ));
  }

  MarketResult<EmKlineAnswer> fetch(const EastmoneyCnAdapter& a, std::uint32_t klt = 1) {
    return test::block_on(fetch_em_cn_adjusted_klines(a, "1.600519", "20500101", 10, klt, RequestPriority::High));
  }
  std::size_t requests() const { return svc.targets().size(); }

  test::EastmoneyService svc;
  std::mutex m;
  double minute_high = 10.1;
  bool extra_five = false;
  std::shared_ptr<const EastmoneyCnAdapter> qfq;
};

TEST_F(EmCnAdjustedMinutes, PlainAdaptersAndOtherCodesMakeOneRequest) {
  auto plain = svc.adapter();
  ASSERT_TRUE(fetch(*plain));
  ASSERT_TRUE(fetch(*qfq, 5));
  const auto targets = svc.targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(query_value(targets[0], "fqt"), "0");
  EXPECT_EQ(query_value(targets[1], "fqt"), "1");
  EXPECT_TRUE(qfq->minute_references().entries.empty());
}

TEST_F(EmCnAdjustedMinutes, ConvertsWaitsThenSucceedsAndReusesForOneMinuteOfOneDate) {
  auto converted = fetch(*qfq);
  ASSERT_TRUE(converted) << converted.error().debug();
  ASSERT_EQ(converted->bars.size(), 2u);
  EXPECT_DOUBLE_EQ(converted->bars[0].open, 9);
  EXPECT_DOUBLE_EQ(converted->bars[0].high, 9.1);
  EXPECT_DOUBLE_EQ(converted->bars[0].low, 8.95);
  EXPECT_DOUBLE_EQ(converted->bars[0].close, 9.05);
  // The native minute, then the five-minute pair; no daily pair was needed.
  const auto first = svc.targets();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(query_value(first[0], "klt"), "1");
  EXPECT_EQ(query_value(first[0], "fqt"), "0");
  EXPECT_EQ(query_value(first[1], "klt"), "5");
  EXPECT_EQ(query_value(first[1], "lmt"), "48");
  EXPECT_EQ(query_value(first[1], "end"), "20240305");

  // Within 59 s the stored reference serves.
  svc.set_now(sh_ms(2024, 3, 5, 14, 0) + 59000);
  ASSERT_TRUE(fetch(*qfq));
  EXPECT_EQ(requests(), 4u);
  // At 60 s it is learnt anew.
  svc.set_now(sh_ms(2024, 3, 5, 14, 1) + 1000);
  ASSERT_TRUE(fetch(*qfq));
  EXPECT_EQ(requests(), 7u);

  // A minute high above every point: the daily pair is asked for, and still the price waits.
  minute_high = 10.3;
  auto waiting = fetch(*qfq);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), MarketError::parse("Waiting for an updated A-share minute price reference"));
  EXPECT_EQ(requests(), 12u);
  EXPECT_EQ(query_value(svc.targets()[10], "klt"), "101");
  EXPECT_EQ(query_value(svc.targets()[10], "lmt"), "1");

  // A fresher five-minute answer covers it; the stored reference is rebuilt at once.
  extra_five = true;
  auto covered = fetch(*qfq);
  ASSERT_TRUE(covered) << covered.error().debug();
  EXPECT_DOUBLE_EQ(covered->bars[0].high, 9.3);
  EXPECT_EQ(requests(), 15u);
}

TEST_F(EmCnAdjustedMinutes, NeverReusedOnTheNextCalendarDate) {
  svc.set_now(sh_ms(2024, 3, 5, 23, 59) + 40000);
  ASSERT_TRUE(fetch(*qfq));
  EXPECT_EQ(requests(), 3u);
  svc.set_now(sh_ms(2024, 3, 6, 0, 0) + 10000);  // 30 s later, a new Shanghai date
  ASSERT_TRUE(fetch(*qfq));
  EXPECT_EQ(requests(), 6u);
}

}  // namespace
}  // namespace qx::adapters
