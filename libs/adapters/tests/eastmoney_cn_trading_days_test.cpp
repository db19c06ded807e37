/*
 * Checks how the China adapter learns that two trading days far apart on the calendar follow each
 * other directly. Two neighbouring bars with a weekday missing between them form a gap, which is
 * recorded for the symbol only when daily volumes add up to the weekly klines. The first two tests
 * call the gap and volume functions directly. The fixture's tests fetch pages from a loopback
 * service, inspect the requests it received and then ask the adapter whether the two days are
 * adjacent.
 */
#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"
#include "qx/math/market_clock.hpp"

namespace qx::adapters {
namespace {

using test::em_klines;
using test::em_row;
using test::query_value;
using test::sh_ms;

const SymbolId kMoutai = *SymbolId::parse("CN:SSE:600519");

Bar day_bar(std::int64_t t, double volume = 100) { return Bar{t, 1, 1, 1, 1, volume}; }

TEST(EmCnDayGap, WeekdaysWithoutBarsMakeAGap) {
  struct Case {
    std::int64_t a;
    std::int64_t b;
    bool gap;
  };
  // Only a missing weekday counts: from Thursday 29 February to Monday 4 March Friday is skipped,
  // while from Friday to Monday there is just the weekend.
  const Case cases[] = {
      {sh_ms(2024, 3, 1, 9, 30), sh_ms(2024, 3, 4, 9, 30), false},    // Friday, Monday
      {sh_ms(2024, 2, 29, 9, 30), sh_ms(2024, 3, 4, 9, 30), true},    // Thursday, Monday
      {sh_ms(2024, 3, 4, 9, 30), sh_ms(2024, 3, 5, 9, 30), false},    // exactly a day apart
      {sh_ms(2024, 2, 8, 14, 55), sh_ms(2024, 2, 19, 9, 30), true},   // intraday over a holiday week
      {sh_ms(2024, 3, 4, 14, 55), sh_ms(2024, 3, 5, 9, 30), false},
  };
  for (const auto& c : cases) {
    const auto gap = em_cn_day_gap(day_bar(c.a), day_bar(c.b));
    EXPECT_EQ(gap.has_value(), c.gap) << c.a;
    if (gap) {
      // The pair holds session openings, not the bars' own times, so 14:55 on 8 February is
      // reported as that day's daily bucket.
      EXPECT_EQ(gap->first, math::floor_to_session_bucket(c.a, Timeframe::D1, Market::CN));
      EXPECT_EQ(gap->second, math::floor_to_session_bucket(c.b, Timeframe::D1, Market::CN));
    }
  }
}

TEST(EmCnWeeklyVolumes, EveryTouchedWeekMustAddUp) {
  const std::vector<Bar> daily = {day_bar(sh_ms(2024, 2, 8, 9, 30)), day_bar(sh_ms(2024, 2, 19, 9, 30))};
  const std::vector<DayPair> gaps = {{sh_ms(2024, 2, 8, 9, 30), sh_ms(2024, 2, 19, 9, 30)}};
  const std::int64_t w1 = sh_ms(2024, 2, 5, 9, 30);
  const std::int64_t w2 = sh_ms(2024, 2, 12, 9, 30);
  const std::int64_t w3 = sh_ms(2024, 2, 19, 9, 30);
  struct Case {
    std::vector<Bar> weekly;
    bool confirmed;
  };
  // The gap touches the weeks of 5, 12 and 19 February, with daily volumes of 100, 0 and 100. A
  // difference of 0.4 passes and one of 0.5 does not.
  const Case cases[] = {
      {{day_bar(w1, 100), day_bar(w3, 100)}, true},                     // holiday week has neither
      {{day_bar(w1, 100.4), day_bar(w3, 100)}, true},
      {{day_bar(w1, 100.5), day_bar(w3, 100)}, false},                   // 0.5 apart
      {{day_bar(w1, 100), day_bar(w2, 5), day_bar(w3, 100)}, false},     // a weekly volume without days
      {{day_bar(w1, 0), day_bar(w3, 0)}, false},
      {{day_bar(w1, 100)}, false},                                       // the later week is missing
  };
  // One gap goes in, so the result's size is 0 or 1 and compares directly with the flag.
  for (const auto& c : cases) EXPECT_EQ(weekly_volume_confirmed_gaps(daily, c.weekly, gaps).size(), c.confirmed);
}

// Daily bars around the 2024 Spring Festival (no trading from Friday 9 to Saturday 17
// February), the week's klines and five-minute bars across it.
class EmCnTradingDays : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.set_now(sh_ms(2024, 2, 20, 20, 0));
    svc.on([this](const test::RecordedRequest& r) {
      std::lock_guard lock(m);
      // Quote requests are answered first, because the next line dereferences `klt` and needs it
      // to be there.
      if (r.target.rfind("/api/qt/ulist.np/get", 0) == 0) return test::ok(R"({"data":null})");
      const std::string klt = *query_value(r.target, "klt");
      if (klt == "102") return weekly;
      if (klt == "5")
        return test::ok(em_klines({em_row("2024-02-08 14:55", 1, 1, 1, 1), em_row("2024-02-08 15:00", 1, 1, 1, 1),
                                   em_row("2024-02-19 09:35", 1, 1, 1, 1), em_row("2024-02-19 09:40", 1, 1, 1, 1)}));
      return test::ok(em_klines({em_row("2024-02-05", 1, 1, 1, 1), em_row("2024-02-06", 1, 1, 1, 1),
                                 em_row("2024-02-07", 1, 1, 1, 1), em_row("2024-02-08", 1, 1, 1, 1),
                                 em_row("2024-02-19", 1, 1, 1, 1), em_row("2024-02-20", 1, 1, 1, 1)}));
    });
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void fetch(const EastmoneyCnAdapter& a, Timeframe tf) {
    auto page = test::block_on(
        a.fetch_bar_page(HistoryRequest{kMoutai, tf, 10, std::nullopt, std::nullopt}, RequestPriority::High));
    ASSERT_TRUE(page) << page.error().debug();
    EXPECT_FALSE(page->bars.empty());
  }
  // Looks through every request since the service started, so counts add up over several fetches.
  std::vector<std::string> with_klt(const std::string& klt) const {
    std::vector<std::string> out;
    for (const auto& t : svc.targets())
      if (query_value(t, "klt") == klt) out.push_back(t);
    return out;
  }

  test::EastmoneyService svc;
  std::mutex m;
  // Agrees with the daily rows of 100 each: four days to 8 February make 400, two from 19 February
  // make 200. The handler reads it per request, so a test can replace it between fetches.
  std::string weekly = test::ok(em_klines({em_row("2024-02-08", 1, 1, 1, 1, 400), em_row("2024-02-20", 1, 1, 1, 1, 200)}));
  const std::int64_t thursday = sh_ms(2024, 2, 8, 9, 30);
  const std::int64_t monday = sh_ms(2024, 2, 19, 9, 30);
};

TEST_F(EmCnTradingDays, DailyPageRecordsAHolidayConfirmedByWeeklyVolumes) {
  auto a = svc.adapter();
  EXPECT_FALSE(a->trading_days_adjacent(kMoutai, thursday, monday));
  fetch(*a, Timeframe::D1);
  ASSERT_EQ(with_klt("102").size(), 1u);
  EXPECT_EQ(query_value(with_klt("102")[0], "lmt"), "5");
  EXPECT_EQ(query_value(with_klt("102")[0], "end"), "20240226");
  EXPECT_TRUE(a->trading_days_adjacent(kMoutai, thursday, monday));
  // A link runs from the earlier day to the later one only.
  EXPECT_FALSE(a->trading_days_adjacent(kMoutai, monday, thursday));

  // Every gap known: no weekly request.
  fetch(*a, Timeframe::D1);
  EXPECT_EQ(with_klt("102").size(), 1u);
}

TEST_F(EmCnTradingDays, DisagreeingOrFailingWeeksRecordNothing) {
  weekly = test::ok(em_klines({em_row("2024-02-08", 1, 1, 1, 1, 400.5), em_row("2024-02-20", 1, 1, 1, 1, 200)}));
  auto a = svc.adapter();
  fetch(*a, Timeframe::D1);
  EXPECT_FALSE(a->trading_days_adjacent(kMoutai, thursday, monday));

  weekly = test::http_reply(503, "{}");
  fetch(*a, Timeframe::D1);  // the page is answered all the same
  EXPECT_FALSE(a->trading_days_adjacent(kMoutai, thursday, monday));
  // Two fetches, two weekly requests: a gap left unconfirmed is asked about again on the next
  // page.
  EXPECT_EQ(with_klt("102").size(), 2u);
}

TEST_F(EmCnTradingDays, IntradayPageAsksForTheDaysAcrossItsGap) {
  svc.set_now(sh_ms(2024, 2, 19, 9, 37));
  auto a = svc.adapter();
  fetch(*a, Timeframe::M5);
  ASSERT_EQ(with_klt("101").size(), 1u);
  // The gap spans 11 calendar days and 31 rows are requested, 20 more; the end date is a week
  // after the gap's later day.
  EXPECT_EQ(query_value(with_klt("101")[0], "lmt"), "31");
  EXPECT_EQ(query_value(with_klt("101")[0], "end"), "20240226");
  EXPECT_EQ(with_klt("102").size(), 1u);
  // Found by the 09:30 openings, although the page held five-minute bars.
  EXPECT_TRUE(a->trading_days_adjacent(kMoutai, thursday, monday));

  // Known now: neither the daily nor the weekly request is made again.
  fetch(*a, Timeframe::M5);
  EXPECT_EQ(with_klt("101").size(), 1u);
  EXPECT_EQ(with_klt("102").size(), 1u);
}

}  // namespace
}  // namespace qx::adapters
