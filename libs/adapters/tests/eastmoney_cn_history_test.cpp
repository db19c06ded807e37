#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"

namespace qx::adapters {
namespace {

using test::em_klines;
using test::em_row;
using test::query_value;
using test::sh_ms;

const SymbolId kMoutai = *SymbolId::parse("CN:SSE:600519");

bool is_kline(const std::string& target) { return target.rfind("/api/qt/stock/kline/get", 0) == 0; }
bool is_quote(const std::string& target) { return target.rfind("/api/qt/ulist.np/get", 0) == 0; }

std::string quote_at(std::int64_t seconds) {
  return test::ok(R"({"data":{"diff":[{"f2":1700,"f12":"600519","f13":1,"f124":)" + std::to_string(seconds) + "}]}}");
}

struct Scripted {
  std::string klines;
  std::string quote = test::ok(R"({"data":{"diff":[]}})");
};

class EmCnHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.on([this](const test::RecordedRequest& r) {
      std::lock_guard lock(m);
      return is_quote(r.target) ? script.quote : script.klines;
    });
  }
  BarPage page(Timeframe tf, std::uint64_t limit, std::optional<std::int64_t> end = std::nullopt,
               std::optional<std::int64_t> start = std::nullopt) {
    HistoryRequest r{kMoutai, tf, limit, start, end};
    auto p = test::block_on(adapter->fetch_bar_page(r, RequestPriority::High));
    EXPECT_TRUE(p) << p.error().debug();
    return p ? *p : BarPage{};
  }
  std::vector<std::string> kline_targets() const {
    std::vector<std::string> out;
    for (const auto& t : svc.targets())
      if (is_kline(t)) out.push_back(t);
    return out;
  }
  std::size_t quote_requests() const {
    std::size_t n = 0;
    for (const auto& t : svc.targets()) n += is_quote(t);
    return n;
  }

  test::EastmoneyService svc;
  std::mutex m;
  Scripted script;
  std::shared_ptr<const EastmoneyCnAdapter> adapter = svc.adapter();
};

TEST_F(EmCnHistory, EndDatesAndAddedRows) {
  script.klines = test::ok(em_klines({em_row("2024-02-29", 1, 1, 1, 1), em_row("2024-03-01", 1, 1, 1, 1),
                                      em_row("2024-03-04", 1, 1, 1, 1), em_row("2024-03-05", 1, 1, 1, 1)}));
  page(Timeframe::D1, 3);
  EXPECT_EQ(query_value(kline_targets().back(), "end"), "20500101");
  EXPECT_EQ(query_value(kline_targets().back(), "lmt"), "19");

  // A daily end looks a week ahead with 16 rows more; the bars after the end are dropped.
  auto p = page(Timeframe::D1, 3, sh_ms(2024, 3, 1, 9, 30));
  EXPECT_EQ(query_value(kline_targets().back(), "end"), "20240308");
  EXPECT_EQ(query_value(kline_targets().back(), "lmt"), "19");
  ASSERT_EQ(p.bars.size(), 2u);
  EXPECT_EQ(p.bars.back().time, sh_ms(2024, 3, 1, 9, 30));

  struct Case {
    Timeframe tf;
    std::uint64_t limit;
    std::string klt;
    std::string lmt;
  };
  const Case cases[] = {
      {Timeframe::M5, 10, "5", "59"},     // + 240/5 + 1
      {Timeframe::M1, 10, "1", "251"},    // + 241
      {Timeframe::M3, 10, "1", "274"},    // (10 + 1) x 3 + 241
      {Timeframe::H2, 10, "60", "27"},    // (10 + 1) x 2 + 5
      {Timeframe::H1, 0, "60", "6"},      // at least one row, + 5
  };
  script.klines = test::ok(em_klines({}));
  for (const auto& c : cases) {
    page(c.tf, c.limit, sh_ms(2024, 3, 5, 10, 0));
    EXPECT_EQ(query_value(kline_targets().back(), "klt"), c.klt) << c.tf.code();
    EXPECT_EQ(query_value(kline_targets().back(), "lmt"), c.lmt) << c.tf.code();
    EXPECT_EQ(query_value(kline_targets().back(), "end"), "20240305") << c.tf.code();
  }
  // Weeks end at the close of the end's week, never beyond the present.
  svc.set_now(sh_ms(2024, 3, 6, 12, 0));
  page(Timeframe::W1, 5, sh_ms(2024, 3, 5, 10, 0));
  EXPECT_EQ(query_value(kline_targets().back(), "end"), "20240306");
  page(Timeframe::W1, 5, sh_ms(2024, 2, 20, 10, 0));
  EXPECT_EQ(query_value(kline_targets().back(), "end"), "20240223");
}

TEST_F(EmCnHistory, NewestMarketTimeFromQuotesOnlyOnceTheLastBarHasClosed) {
  // 14:57: the bar opened at 14:55 is still open; no quote is asked for.
  svc.set_now(sh_ms(2024, 3, 5, 14, 57));
  script.klines = test::ok(em_klines({em_row("2024-03-05 14:55", 1, 1, 1, 1), em_row("2024-03-05 15:00", 1, 1, 1, 1)}));
  auto open = page(Timeframe::M5, 10);
  EXPECT_EQ(open.newest_time, sh_ms(2024, 3, 5, 14, 55));
  EXPECT_EQ(quote_requests(), 0u);

  // 20:00: the day has closed; the quote's time moves the newest market time.
  svc.set_now(sh_ms(2024, 3, 5, 20, 0));
  const std::int64_t q = sh_ms(2024, 3, 5, 14, 59) / 1000;
  script.quote = quote_at(q);
  auto closed = page(Timeframe::M5, 10);
  EXPECT_EQ(closed.newest_time, q * 1000);
  EXPECT_EQ(quote_requests(), 1u);
  EXPECT_EQ(query_value(svc.targets().back(), "secids"), "1.600519");

  // Within 3 s the stored quote time serves; after that it is asked again, because it
  // lies before the bar's close.
  svc.set_now(sh_ms(2024, 3, 5, 20, 0) + 2999);
  page(Timeframe::M5, 10);
  EXPECT_EQ(quote_requests(), 1u);
  svc.set_now(sh_ms(2024, 3, 5, 20, 0) + 6000);
  page(Timeframe::M5, 10);
  EXPECT_EQ(quote_requests(), 2u);

  // A quote time at or after the close serves without limit.
  script.quote = quote_at(sh_ms(2024, 3, 5, 15, 0) / 1000 + 3);
  svc.set_now(sh_ms(2024, 3, 5, 20, 1));
  page(Timeframe::M5, 10);
  EXPECT_EQ(quote_requests(), 3u);
  svc.set_now(sh_ms(2024, 3, 5, 21, 0));
  auto reused = page(Timeframe::M5, 10);
  EXPECT_EQ(quote_requests(), 3u);
  EXPECT_EQ(reused.newest_time, (sh_ms(2024, 3, 5, 15, 0) / 1000 + 3) * 1000);

  // A failing quote request leaves the page as it is.
  auto fresh = svc.adapter();
  script.quote = test::http_reply(500, "{}");
  auto failed = test::block_on(fresh->fetch_bar_page(HistoryRequest{kMoutai, Timeframe::M5, 10, std::nullopt,
                                                                    std::nullopt},
                                                     RequestPriority::High));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->bars.size(), 2u);
  EXPECT_EQ(failed->newest_time, sh_ms(2024, 3, 5, 14, 55));
}

TEST_F(EmCnHistory, FoldsAndTrims) {
  svc.set_now(sh_ms(2024, 3, 5, 20, 0));
  script.quote = quote_at(sh_ms(2024, 3, 5, 15, 0) / 1000);
  std::vector<std::string> rows;
  for (unsigned m = 31; m <= 39; ++m) rows.push_back(em_row("2024-03-05 09:" + std::to_string(m), m, m, m, m));
  script.klines = test::ok(em_klines(rows));
  auto three = page(Timeframe::M3, 2);
  ASSERT_EQ(three.bars.size(), 2u);
  EXPECT_EQ(three.bars[0], (Bar{sh_ms(2024, 3, 5, 9, 33), 34, 36, 34, 36, 300}));
  EXPECT_EQ(three.bars[1].time, sh_ms(2024, 3, 5, 9, 36));

  auto none = page(Timeframe::M1, 0);
  EXPECT_TRUE(none.bars.empty());
  auto from = page(Timeframe::M1, 100, std::nullopt, sh_ms(2024, 3, 5, 9, 36));
  EXPECT_EQ(from.bars.size(), 3u);

  // Two-day bars fold daily rows with the session aggregation.
  script.klines = test::ok(em_klines({em_row("2024-03-04", 1, 2, 3, 1), em_row("2024-03-05", 2, 4, 5, 2)}));
  auto two_days = page(*Timeframe::parse("2d"), 5);
  EXPECT_EQ(query_value(kline_targets().back(), "klt"), "101");
  EXPECT_FALSE(two_days.bars.empty());

  auto refused = test::block_on(adapter->fetch_bars(HistoryRequest{kMoutai, Timeframe::S1, 5, std::nullopt,
                                                                   std::nullopt},
                                                    RequestPriority::High));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::unsupported_timeframe("cn-equities", Timeframe::S1));
}

}  // namespace
}  // namespace qx::adapters
