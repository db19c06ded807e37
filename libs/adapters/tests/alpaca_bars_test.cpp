/*
 * Checks the path from a HistoryRequest to a page of bars. One group of tests builds the request
 * path with alpaca_bars_path and a fixed time, which pins down the timeframe code, time window and
 * limit without any traffic. The other group sends requests through an adapter to AlpacaService
 * and follows the reply back: bad bars are dropped, the rest are put in ascending order, folded if
 * the timeframe needs it, and cut to the requested count. Failures must come back as errors, while
 * a reply without bars is an empty page.
 */
#include <gtest/gtest.h>

#include "alpaca_service.hpp"

namespace qx::adapters {
namespace {

using test::AlpacaService;
using test::alpaca_utc;
using test::json_reply;

const SymbolId kAapl = *SymbolId::parse("US:NASDAQ:AAPL");
constexpr std::int64_t kDay = 86400000;

// The symbol is fixed, and a start or end left out stays empty, which makes the adapter choose the
// window itself.
HistoryRequest req(Timeframe tf, std::uint64_t limit, std::optional<std::int64_t> start = std::nullopt,
                   std::optional<std::int64_t> end = std::nullopt) {
  return HistoryRequest{kAapl, tf, limit, start, end};
}

// Dereferences the result, so the time must lie in the years 0 to 9999 that the formatter can
// write.
std::string rfc(std::int64_t ms) { return *format_rfc3339_utc(ms); }

// One bar as the service writes it.
std::string bar(const std::string& t, double o, double h, double l, double c, double v) {
  auto n = [](double x) { return json::format_f64(x); };
  return R"({"t":")" + t + R"(","o":)" + n(o) + R"(,"h":)" + n(h) + R"(,"l":)" + n(l) + R"(,"c":)" + n(c) +
         R"(,"v":)" + n(v) + R"(,"n":12,"vw":1.5})";
}

// The window is four times the requested span but at least 14 days. A hundred minutes would need
// only 400 minutes, so the floor decides and the start is 2023-12-27T15:00:00Z.
TEST(AlpacaBars, OnePageRequestWithTheTwoWeekFloor) {
  AlpacaService service;
  // The reply is newest first, matching sort=desc in the request, so the ascending order checked
  // below is the adapter's work.
  service.on([](const test::RecordedRequest&) {
    return json_reply(R"({"bars":[)" + bar("2024-01-10T14:31:00Z", 10, 11, 9, 10.5, 300) + "," +
                      bar("2024-01-10T14:30:00Z", 9, 10, 8, 9.5, 200) + R"(],"symbol":"AAPL","next_page_token":null})");
  });
  auto a = service.adapter();
  auto page = test::block_on(a->fetch_bar_page(req(Timeframe::M1, 100), RequestPriority::High));
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(page) << page.error().message();
  const std::int64_t now = service.now();
  ASSERT_EQ(service.targets().size(), 1u);
  EXPECT_EQ(service.targets()[0], "/v2/stocks/AAPL/bars?timeframe=1Min&start=" + rfc(now - 14 * kDay) +
                                      "&end=" + rfc(now) + "&limit=100&adjustment=raw&feed=iex&sort=desc");
  EXPECT_EQ(rfc(now), "2024-01-10T15:00:00Z");
  ASSERT_EQ(page->bars.size(), 2u);  // ascending
  EXPECT_EQ(page->bars[0], (Bar{alpaca_utc(2024, 1, 10, 14, 30), 9, 10, 8, 9.5, 200}));
  EXPECT_EQ(page->bars[1].time, alpaca_utc(2024, 1, 10, 14, 31));
  EXPECT_EQ(page->newest_time, alpaca_utc(2024, 1, 10, 14, 31));

  // The handler still sends two bars although one was asked for, so the cut to the limit must
  // happen after the reply is read.
  auto bars = test::block_on(a->fetch_bars(req(Timeframe::M1, 1), RequestPriority::High));
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->size(), 1u);  // only the newest
  EXPECT_EQ((*bars)[0].time, alpaca_utc(2024, 1, 10, 14, 31));
}

TEST(AlpacaBars, TimeframesLimitsAndWindows) {
  const std::int64_t now = alpaca_utc(2024, 1, 10, 15, 0);
  struct Case {
    Timeframe tf;
    std::uint64_t limit;
    std::string_view code;
    std::uint64_t fetch;
    std::int64_t span;
  };
  // The span is 4 x fetch x the length of the requested bar, with 14 days as the least. Five
  // hundred daily bars give 2000 days, and a month counts as 30 days, so 10 monthly bars give
  // 1200. A folded timeframe fetches more bars than requested, 400 for 100 three-minute bars and
  // 50 for 10, and the H4 row stops at 10000.
  const Case cases[] = {
      {Timeframe::M1, 100, "1Min", 100, 14 * kDay},
      {Timeframe::M3, 100, "1Min", 400, 14 * kDay},
      {Timeframe::D1, 500, "1Day", 500, 2000 * kDay},
      {Timeframe::M1, 0, "1Min", 1, 14 * kDay},
      {Timeframe::M1, 20000, "1Min", 5000, 14 * kDay},  // 4 x 5000 minutes is just short of it
      {Timeframe::M3, 10, "1Min", 50, 14 * kDay},
      {Timeframe::H4, 5000, "1Hour", 10000, 4 * 10000 * 4 * 3600000LL},
      {Timeframe::M5, 10, "5Min", 10, 14 * kDay},
      {Timeframe::M15, 10, "15Min", 10, 14 * kDay},
      {Timeframe::M30, 10, "30Min", 10, 14 * kDay},
      {Timeframe::H1, 10, "1Hour", 10, 14 * kDay},
      {Timeframe::H2, 10, "1Hour", 50, 4 * 50 * 7200000LL},  // counted in requested bars
      {Timeframe::W1, 10, "1Week", 10, 280 * kDay},
      {Timeframe::Mo1, 10, "1Month", 10, 1200 * kDay},
      {Timeframe::custom(45, TimeUnit::Minute), 10, "15Min", 50, 14 * kDay},
      {Timeframe::custom(90, TimeUnit::Minute), 10, "30Min", 50, 14 * kDay},
      {Timeframe::custom(7, TimeUnit::Minute), 10, "1Min", 50, 14 * kDay},
      {Timeframe::custom(10, TimeUnit::Minute), 10, "5Min", 50, 14 * kDay},
      {Timeframe::custom(3, TimeUnit::Hour), 10, "1Hour", 50, 25 * kDay},
      {Timeframe::custom(2, TimeUnit::Day), 10, "1Day", 50, 400 * kDay},
      {Timeframe::custom(2, TimeUnit::Week), 10, "1Week", 50, 2800 * kDay},
      {Timeframe::custom(3, TimeUnit::Month), 10, "1Month", 50, 18000 * kDay},
  };
  for (const Case& c : cases) {
    auto path = alpaca_bars_path(req(c.tf, c.limit), now);
    ASSERT_TRUE(path) << c.tf.code();
    EXPECT_EQ(*path, "/v2/stocks/AAPL/bars?timeframe=" + std::string(c.code) + "&start=" + rfc(now - c.span) +
                         "&end=" + rfc(now) + "&limit=" + std::to_string(c.fetch) +
                         "&adjustment=raw&feed=iex&sort=desc")
        << c.tf.code() << " " << c.limit;
    // An unfolded row fetches its limit held between 1 and 5000, so 0 becomes 1 and 20000 becomes
    // 5000. Any other fetch count marks a folded row, which means a new folded row must not have a
    // fetch equal to its held limit.
    EXPECT_EQ(alpaca_timeframe(c.tf)->aggregate, c.fetch != std::min<std::uint64_t>(std::max<std::uint64_t>(c.limit, 1), 5000))
        << c.tf.code();
  }
}

TEST(AlpacaBars, RequestStartAndEnd) {
  const std::int64_t now = alpaca_utc(2024, 1, 10, 15, 0);
  // Cuts out the text from &start= up to &limit=, leaving just the two times. An at of 0 stands
  // for the usual now, so the epoch itself cannot be passed as the clock.
  auto query = [&](std::optional<std::int64_t> start, std::optional<std::int64_t> end, std::int64_t at = 0) {
    const std::string path = *alpaca_bars_path(req(Timeframe::M1, 100, start, end), at ? at : now);
    const auto s = path.find("&start=");
    return path.substr(s, path.find("&limit=") - s);
  };
  // A future end is now; an earlier one is kept and the window is counted back from it.
  EXPECT_EQ(query(std::nullopt, now + kDay), "&start=" + rfc(now - 14 * kDay) + "&end=" + rfc(now));
  // The end moves back one day and the start moves with it, to 15 days before now, so the window
  // keeps its length.
  EXPECT_EQ(query(std::nullopt, now - kDay), "&start=" + rfc(now - 15 * kDay) + "&end=" + rfc(now - kDay));
  // A start is used as given, however far back.
  EXPECT_EQ(query(alpaca_utc(1990, 5, 1), std::nullopt), "&start=1990-05-01T00:00:00Z&end=" + rfc(now));
  // A window reaching before 1970 starts there.
  EXPECT_EQ(query(std::nullopt, 5 * kDay), "&start=1970-01-01T00:00:00Z&end=1970-01-06T00:00:00Z");
  // A start the calendar cannot write is asked as the current time.
  EXPECT_EQ(query(std::numeric_limits<std::int64_t>::min(), std::nullopt), "&start=" + rfc(now) + "&end=" + rfc(now));
  // A clock before 1970 counts as 1970.
  EXPECT_EQ(query(std::nullopt, std::nullopt, -5 * kDay), "&start=1970-01-01T00:00:00Z&end=1970-01-01T00:00:00Z");
}

TEST(AlpacaBars, CodesArePercentEncodedInThePath) {
  HistoryRequest r = req(Timeframe::M1, 10);
  // The code is written straight into the field, past SymbolId::parse. It is then trimmed and
  // upper-cased, and its slashes are encoded so that it stays a single path segment.
  r.symbol.code = " brk.b/../x?y=1&z ";
  const std::string path = *alpaca_bars_path(r, alpaca_utc(2024, 1, 10, 15, 0));
  EXPECT_TRUE(path.starts_with("/v2/stocks/BRK.B%2F..%2FX%3FY%3D1%26Z/bars?timeframe=1Min&")) << path;
}

TEST(AlpacaBars, SecondsAreRefusedBeforeSending) {
  AlpacaService service;
  auto a = service.adapter();
  for (const Timeframe& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
    auto page = test::block_on(a->fetch_bar_page(req(tf, 10), RequestPriority::High));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), MarketError::unsupported_timeframe("us-alpaca", tf));
  }
  EXPECT_TRUE(service.targets().empty());
}

// Nine bars are sent and six survive. The dropped ones have a low of 10.5 above a close of 10, an
// unreadable time, and a time of zero. The bar written with -05:00 is 14:32 UTC and fills the gap
// between 14:31 and 14:33.
TEST(AlpacaBars, BadBarsAreDroppedAndThreeMinutesAreFolded) {
  AlpacaService service;
  service.on([](const test::RecordedRequest&) {
    return json_reply(R"({"bars":[)" + bar("2024-01-10T14:35:00Z", 12, 13, 11, 12, 5) + "," +
                      bar("2024-01-10T14:34:00Z", 11, 12, 10, 11, -7) + "," +  // negative volume -> 0
                      bar("2024-01-10T14:33:00Z", 10, 11, 9, 10, 10) + "," +
                      bar("2024-01-10T14:32:30Z", 10, 11, 10.5, 10, 1) + "," +  // low above close
                      bar("not a time", 10, 11, 9, 10, 1) + "," + bar("1970-01-01T00:00:00Z", 10, 11, 9, 10, 1) +
                      "," + bar("2024-01-10T09:32:00-05:00", 9, 10, 8, 9, 20) + "," +
                      bar("2024-01-10T14:31:00Z", 8, 9, 7, 8, 30) + "," + bar("2024-01-10T14:30:00Z", 7, 8, 6, 7, 40) +
                      "]}");
  });
  auto a = service.adapter();
  auto page = test::block_on(a->fetch_bar_page(req(Timeframe::M1, 100), RequestPriority::High));
  ASSERT_TRUE(page);
  std::vector<std::int64_t> times;
  for (const Bar& b : page->bars) times.push_back(b.time);
  const std::int64_t t0 = alpaca_utc(2024, 1, 10, 14, 30);
  EXPECT_EQ(times, (std::vector<std::int64_t>{t0, t0 + 60000, t0 + 120000, t0 + 180000, t0 + 240000, t0 + 300000}));
  EXPECT_EQ(page->bars[4].volume, 0.0);

  auto folded = test::block_on(a->fetch_bar_page(req(Timeframe::M3, 100), RequestPriority::High));
  ASSERT_TRUE(folded);
  EXPECT_TRUE(service.targets().back().find("timeframe=1Min&") != std::string::npos);
  EXPECT_TRUE(service.targets().back().find("&limit=400&") != std::string::npos);
  ASSERT_EQ(folded->bars.size(), 2u);
  // The first bucket takes its open of 7 from 14:30, its close of 9 from 14:32, the extremes 10
  // and 6 of all three bars, and the volume 40 + 30 + 20 = 90.
  EXPECT_EQ(folded->bars[0], (Bar{t0, 7, 10, 6, 9, 90}));
  // The negative volume counts as 0 before the sum, so the total is 10 + 0 + 5 = 15.
  EXPECT_EQ(folded->bars[1], (Bar{t0 + 180000, 10, 13, 9, 12, 15}));
  // This is the opening time of the newest folded bar, 14:33, not the 14:35 of the last minute
  // that went into it.
  EXPECT_EQ(folded->newest_time, t0 + 180000);
  // The limit applies to folded bars: one complete three-minute bar is left, not one minute.
  auto newest = test::block_on(a->fetch_bar_page(req(Timeframe::M3, 1), RequestPriority::High));
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->bars.size(), 1u);
  EXPECT_EQ(newest->bars[0].time, t0 + 180000);
}

TEST(AlpacaBars, RepliesAndFailures) {
  AlpacaService service;
  auto a = service.adapter();
  struct Case {
    std::string reply;
    std::string message;  // empty: an empty page
  };
  // A reply without the bars key is an empty page, but an explicit null is a parse error, and so
  // is a bar without its volume.
  const Case cases[] = {
      {json_reply(R"({"symbol":"AAPL"})"), ""},
      {json_reply(R"({"bars":[]})"), ""},
      {json_reply(R"({"bars":null})"), "upstream parse error: Invalid market data (Data at 1:12)"},
      {json_reply(R"({"bars":[{"t":"2024-01-10T14:30:00Z","o":1,"h":1,"l":1,"c":1}]})"),
       "upstream parse error: Invalid market data (Data at 1:61)"},
      {json_reply("not json"), "upstream parse error: Invalid market data (Syntax at 1:2)"},
      {test::http_reply(429, "{}"), "rate limited by provider 'us-alpaca'"},
      {test::http_reply(403, "{}", {}, "Forbidden"), "upstream network error: Market API returned HTTP 403 Forbidden"},
  };
  for (const Case& c : cases) {
    service.on([&](const test::RecordedRequest&) { return c.reply; });
    auto page = test::block_on(a->fetch_bar_page(req(Timeframe::M1, 100), RequestPriority::High));
    if (c.message.empty()) {
      ASSERT_TRUE(page) << c.reply;
      EXPECT_TRUE(page->bars.empty());
      EXPECT_FALSE(page->newest_time);
    } else {
      ASSERT_FALSE(page) << c.reply;
      EXPECT_EQ(page.error().message(), c.message);
    }
    // The 429 case can leave the shared limiter backing off, which would hold up the case after it
    // on the same adapter.
    a->rate_limiter()->clear_backoff();
  }
}

}  // namespace
}  // namespace qx::adapters
