#include <gtest/gtest.h>

#include <algorithm>

#include <date/date.h>

#include "eastmoney_us_service.hpp"
#include "qx/math/market_clock.hpp"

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

// ---- daily pages of both Eastmoney adapters ---------------------------------------------

using Days = date::sys_days;

// `count` weekdays ending on Tuesday 5 March 2024, as daily rows.
std::vector<std::string> weekday_rows(std::size_t count) {
  std::vector<std::string> rows;
  for (Days d = Days{date::year{2024} / 3 / 5}; rows.size() < count; d -= date::days{1}) {
    const date::weekday wd{d};
    if (wd != date::Saturday && wd != date::Sunday) rows.push_back(test::em_row(date::format("%F", d), 1, 1, 1, 1));
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// A daily page asked for as many bars as one request may hold gets no rows before them:
// the reply's oldest week may lack its first days, and a holiday inside it could never
// be confirmed, so that week is left out. A reply shorter than asked reaches the
// listing's first day and is answered whole; a page with room to spare is cut to its
// limit as ever.
TEST(EmDailyPages, ARowCappedReplyLeavesOutItsOldestWeek) {
  struct Case {
    const char* what;
    bool us;
    std::uint64_t limit;
    std::size_t listed;    // weekdays the stand-in holds
    std::size_t answered;  // bars of the page
    const char* first;     // the page's first date
  };
  // The newest 5000 weekdays up to Tuesday 5 March 2024 begin on Wednesday 5 January
  // 2005: the capped reply begins there, without that week's Monday and Tuesday.
  const Case cases[] = {
      {"A shares at the cap", false, 5000, 6000, 4997, "2005-01-10"},
      {"A shares, a shorter listing", false, 5000, 4000, 4000, "2008-11-05"},
      {"A shares with room", false, 100, 6000, 100, "2023-10-18"},
      {"US at the cap", true, 5000, 6000, 4997, "2005-01-10"},
      {"US, a shorter listing", true, 5000, 4000, 4000, "2008-11-05"},
  };
  for (const Case& c : cases) {
    test::EastmoneyService svc;
    const std::vector<std::string> rows = weekday_rows(c.listed);
    svc.on([&rows](const test::RecordedRequest& r) {
      if (test::query_value(r.target, "klt") != "101") return test::ok(R"({"data":null})");
      const std::size_t lmt = std::stoul(test::query_value(r.target, "lmt").value_or("1"));
      const auto from = rows.size() > lmt ? rows.end() - static_cast<std::ptrdiff_t>(lmt) : rows.begin();
      return test::ok(test::em_klines(std::vector<std::string>(from, rows.end())));
    });
    const std::string symbol = c.us ? "US:NASDAQ:AAPL" : "CN:SSE:600519";
    const HistoryRequest request{*SymbolId::parse(symbol), Timeframe::D1, c.limit, std::nullopt, std::nullopt};
    auto page = c.us ? test::block_on(test::us_adapter(svc)->fetch_bar_page(request, RequestPriority::High))
                     : test::block_on(svc.adapter()->fetch_bar_page(request, RequestPriority::High));
    ASSERT_TRUE(page) << c.what << ": " << page.error().debug();
    EXPECT_EQ(page->bars.size(), c.answered) << c.what;
    ASSERT_FALSE(page->bars.empty()) << c.what;
    const Market market = c.us ? Market::US : Market::CN;
    EXPECT_EQ(math::market_time_text(page->bars.front().time, market, true), c.first) << c.what;
    EXPECT_EQ(math::market_time_text(page->bars.back().time, market, true), "2024-03-05") << c.what;
  }
}

}  // namespace
}  // namespace qx::adapters
