/*
 * Checks the path from a timeframe and a symbol to finished bars: the choice of native `klt` code,
 * the `secid`, the request target, the parsing of rows and of the whole reply, and the folding of
 * short bars into longer ones. The mapping, parsing and folding functions are called directly with
 * hand-made input. The request tests drive the same parser through `test::EastmoneyService`, which
 * answers from a handler and records the targets it was asked for. That handler has to be set
 * before `test::block_on` runs a request.
 */
#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"
#include "qx/testing/parse.hpp"

namespace qx::adapters {
namespace {

using test::em_klines;
using test::em_row;
using test::sh_ms;

using test::tf;

// `folded` is true when the source has no code for the timeframe itself, so bars of the returned
// code must be merged afterwards. In these cases the minute code is the largest native length that
// divides the timeframe: 90m takes 30 (3 x 30), 45m takes 15 because 30 does not divide it, and 7m
// falls back to 1.
TEST(EmCnKlineCode, MapsTimeframesToNativeCodes) {
  struct Case {
    std::string_view tf;
    std::uint32_t klt;
    bool folded;
  };
  const Case cases[] = {
      {"1m", 1, false},   {"3m", 1, true},   {"5m", 5, false},    {"15m", 15, false}, {"30m", 30, false},
      {"1h", 60, false},  {"2h", 60, true},  {"4h", 60, true},    {"1d", 101, false}, {"1w", 102, false},
      {"1M", 103, false}, {"90m", 30, true}, {"45m", 15, true},   {"10m", 5, true},   {"7m", 1, true},
      {"3h", 60, true},   {"2d", 101, true}, {"2w", 102, true},   {"3M", 103, true},
  };
  for (const auto& c : cases) {
    auto code = em_cn_kline_code(tf(c.tf));
    ASSERT_TRUE(code) << c.tf;
    EXPECT_EQ(*code, (EmKlineCode{c.klt, c.folded})) << c.tf;
  }
  // The finest native code is one minute, and merging cannot produce anything shorter, so
  // timeframes in seconds end in an error instead of a code.
  for (std::string_view refused : {"1s", "10s"}) {
    auto code = em_cn_kline_code(tf(refused));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), MarketError::unsupported_timeframe("cn-equities", tf(refused)));
    EXPECT_EQ(code.error().message(), "provider 'cn-equities' does not support timeframe " + std::string(refused));
  }
}

// A known exchange decides the prefix, in upper or lower case: 1 for Shanghai, 0 for Shenzhen and
// Beijing. With the unknown exchange `X` the code's first digit decides: 5, 6 and 9 give 1, while
// 3 gives 0. An empty code is no failure and yields `0.`, and blanks around a code are cut.
TEST(EmCnSecid, PrefixFromExchangeOrCode) {
  struct Case {
    std::string exchange;
    std::string code;
    std::string secid;
  };
  const Case cases[] = {
      {"SSE", "600519", "1.600519"}, {"sh", "600519", "1.600519"},  {"SZSE", "000858", "0.000858"},
      {"SZ", "000001", "0.000001"},  {"BSE", "830799", "0.830799"}, {"bj", "830799", "0.830799"},
      {"X", "601318", "1.601318"},   {"X", "300750", "0.300750"},   {"X", "510300", "1.510300"},
      {"X", "900901", "1.900901"},   {"X", "", "0."},               {"SSE", " 000001 ", "1.000001"},
  };
  for (const auto& c : cases) {
    // The fields are filled one by one so that lower-case exchanges, the unknown `X` and the
    // padded code reach `em_cn_secid` exactly as written in the table.
    SymbolId id;
    id.market = Market::CN;
    id.exchange = c.exchange;
    id.code = c.code;
    EXPECT_EQ(em_cn_secid(id), c.secid) << c.exchange << ":" << c.code;
  }
}

TEST(EmCnKlineRows, TimesFollowTheShanghaiClockAndTheCode) {
  // Daily rows sit at 09:30 Shanghai of their date.
  auto daily = parse_em_cn_kline_rows(std::vector<std::string>{em_row("2024-03-05", 10, 11, 12, 9, 500)}, 101);
  ASSERT_TRUE(daily);
  ASSERT_EQ(daily->size(), 1u);
  // A row lists open, close, high, low, whereas `Bar` takes open, high, low, close. The input 10,
  // 11, 12, 9 therefore comes out as 10, 12, 9, 11; mixing up the two orders would still compile.
  EXPECT_EQ((*daily)[0], (Bar{sh_ms(2024, 3, 5, 9, 30), 10, 12, 9, 11, 500}));

  // Intraday rows carry their end: 09:35 is the 5-minute bar opening at 09:30.
  auto five = parse_em_cn_kline_rows(std::vector<std::string>{em_row("2024-03-05 09:35", 1, 1, 1, 1)}, 5);
  ASSERT_TRUE(five);
  EXPECT_EQ((*five)[0].time, sh_ms(2024, 3, 5, 9, 30));

  // Weekly and monthly rows are dated their last trading day; they start their bucket.
  auto week = parse_em_cn_kline_rows(std::vector<std::string>{em_row("2024-03-08", 1, 1, 1, 1)}, 102);
  ASSERT_TRUE(week);
  // 2024-03-08 is a Friday, so its week opens on Monday 4 March, at the same 09:30 that daily rows
  // use.
  EXPECT_EQ((*week)[0].time, sh_ms(2024, 3, 4, 9, 30));
  auto month = parse_em_cn_kline_rows(std::vector<std::string>{em_row("2024-03-29", 1, 1, 1, 1)}, 103);
  ASSERT_TRUE(month);
  EXPECT_EQ((*month)[0].time, sh_ms(2024, 3, 1, 9, 30));

  // Sorted by time; of two rows with one time the first of the reply stays.
  auto mixed = parse_em_cn_kline_rows(
      std::vector<std::string>{em_row("2024-03-06", 2, 2, 2, 2), em_row("2024-03-05", 1, 1, 1, 1),
                               em_row("2024-03-06", 3, 3, 3, 3)},
      101);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0].close, 1);
  EXPECT_EQ((*mixed)[1].close, 2);
}

TEST(EmCnKlineRows, ABadRowFailsTheWholeReplyNamingTheRow) {
  // Fields run date, open, close, high, low, volume. In `10,11,9,12` the high is thus 9 and the
  // low 12, although every field is a valid number.
  const std::string bad_rows[] = {
      "2024-03-05,10,11,12,9",            // five fields
      "2024-03-05,10,x,12,9,1",           // a field that is not a number
      "2024-13-05,10,11,12,9,1",          // no such date
      "2024-03-05 9:3x,10,11,12,9,1",     // time that does not match
      "2024-03-05,10,11,9,12,1",          // high below low
      "2024-03-05,10,11,12,9,-1",         // negative volume
      "2024-03-05,10,11,12,9,nan",        // not finite
  };
  for (const std::string& row : bad_rows) {
    // A good row goes first to show that nothing is salvaged: one bad row turns the whole result
    // into an error, which quotes that row unchanged.
    auto bars = parse_em_cn_kline_rows(std::vector<std::string>{em_row("2024-03-04", 1, 1, 1, 1), row}, 101);
    ASSERT_FALSE(bars) << row;
    EXPECT_EQ(bars.error(), MarketError::parse("invalid EastMoney OHLCV row: " + row));
    EXPECT_EQ(bars.error().message(), "upstream parse error: invalid EastMoney OHLCV row: " + row);
  }
}

TEST(EmCnKlineBody, DecimalsAndMissingData) {
  struct Case {
    std::string body;
    std::size_t bars;
    std::uint32_t decimals;
  };
  // Without a `decimal` the answer has 2, and a larger value is capped at 8, as 12 shows. Null or
  // absent `data` counts as an empty answer. The last body is the positional form: the outer array
  // holds `data` as its single element, which in turn holds the decimals and then the rows.
  const Case cases[] = {
      {R"({"data":null})", 0, 2},
      {R"({"rc":0})", 0, 2},
      {R"({"data":{"decimal":12,"klines":[")" + em_row("2024-03-05", 1, 1, 1, 1) + R"("]}})", 1, 8},
      {R"({"data":{"klines":[")" + em_row("2024-03-05", 1, 1, 1, 1) + R"("]}})", 1, 2},
      {R"({"data":{"decimal":3}})", 0, 3},
      {R"([[3,[")" + em_row("2024-03-05", 1, 1, 1, 1) + R"("]]])", 1, 3},
  };
  for (const auto& c : cases) {
    auto answer = parse_em_cn_kline_body(c.body, 101);
    ASSERT_TRUE(answer) << c.body << " " << answer.error().debug();
    EXPECT_EQ(answer->bars.size(), c.bars) << c.body;
    EXPECT_EQ(answer->decimals, c.decimals) << c.body;
  }
  // Leaving `klines` out is accepted above, but an explicit null is not. A repeated key fails even
  // though both of its values would be valid alone.
  for (std::string_view bad : {R"({"data":{"klines":null}})", R"({"data":{"decimal":1,"decimal":2}})", "{"}) {
    auto answer = parse_em_cn_kline_body(bad, 101);
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error().kind, MarketErrorKind::Parse);
    // `rfind` with position 0 can match only at the start, so this is a prefix test that leaves
    // the parser's detail after the bracket open.
    EXPECT_EQ(answer.error().text.rfind("Invalid market data (", 0), 0u) << answer.error().text;
  }
}

TEST(EmCnKlineRequest, ExactTargetEncodedValuesAndLongTimeout) {
  test::EastmoneyService svc;
  svc.on([](const test::RecordedRequest&) { return test::ok(em_klines({em_row("2024-03-05", 1, 1, 1, 1)})); });
  auto adapter = svc.adapter();

  // After the address come the `secid`, the end date, the row limit, `klt` and `fqt`. The last
  // three are plain integers, so a swap would compile; the exact target below catches it.
  EmCnKlineQuery probe(adapter->history_api(), "1.600519", "20500101", 1, 101, 0);
  auto answer = test::block_on(request_em_cn_klines(probe, RequestPriority::High));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bars.size(), 1u);
  ASSERT_EQ(svc.targets().size(), 1u);
  EXPECT_EQ(svc.targets()[0],
            "/api/qt/stock/kline/get?secid=1.600519&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57"
            "&klt=101&fqt=0&end=20500101&lmt=1");

  // A code cannot add or cut query parameters; limit 0 still asks for one row, and more
  // than 5000 are capped.
  EXPECT_EQ(em_cn_kline_path(EmCnKlineQuery(adapter->history_api(), "1.60&fqt=2#x y", "20240101", 0, 5, 1)),
            "/api/qt/stock/kline/get?secid=1.60%26fqt%3D2%23x%20y&fields1=f1,f2,f3,f4,f5,f6"
            "&fields2=f51,f52,f53,f54,f55,f56,f57&klt=5&fqt=1&end=20240101&lmt=1");
  EXPECT_NE(em_cn_kline_path(EmCnKlineQuery(adapter->history_api(), "1.1", "1", 9000, 5, 0)).find("&lmt=5000"),
            std::string::npos);

  struct Timeout {
    std::uint64_t limit;
    std::optional<std::chrono::milliseconds> timeout;
  };
  // The switch lies between 999 and 1000 rows: below it the request carries no timeout of its own,
  // from there on it gets 60 seconds. A limit above the row cap still gets the long one.
  for (const Timeout& t : {Timeout{999, std::nullopt}, Timeout{1000, std::chrono::milliseconds(60000)},
                           Timeout{9000, std::chrono::milliseconds(60000)}}) {
    auto request = em_cn_kline_request(EmCnKlineQuery(adapter->history_api(), "1.600519", "20500101", t.limit, 1, 0));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request.timeout(), t.timeout) << t.limit;
  }

  // The registered instance has no address yet.
  auto registered = EastmoneyCnAdapter::create(svc.config());
  auto refused = test::block_on(
      request_em_cn_klines(EmCnKlineQuery(registered->history_api(), "1.600519", "20500101", 1, 101, 0),
                           RequestPriority::High));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config("Set your market API address in Data sources."));
}

TEST(EmCnKlineRequest, StatusFailuresKeepTheirVariants) {
  test::EastmoneyService svc;
  std::string reply;
  // The handler reads `reply` when a request arrives, so assigning it before `run()` is enough to
  // change the answer.
  svc.on([&](const test::RecordedRequest&) { return reply; });
  auto adapter = svc.adapter();
  const auto run = [&] {
    return test::block_on(request_em_cn_klines(
        EmCnKlineQuery(adapter->history_api(), "1.600519", "20500101", 1, 101, 0), RequestPriority::High));
  };
  reply = test::http_reply(429, "{}");
  EXPECT_EQ(run().error(), MarketError::rate_limited("cn-equities"));
  reply = test::http_reply(503, "{}");
  EXPECT_EQ(run().error(), MarketError::network("Market API returned HTTP 503 Service Unavailable"));
  // The status is fine here and the row has five fields, so the parser's own error must come
  // through the request unchanged.
  reply = test::ok(em_klines({"2024-03-05,1,1,1,1"}));
  EXPECT_EQ(run().error(), MarketError::parse("invalid EastMoney OHLCV row: 2024-03-05,1,1,1,1"));
}

// Everything derives from one number, which makes folded results easy to work out by hand: close 1
// gives open 1, high 2, low 0 and volume 10.
Bar hour_bar(std::int64_t t, double close) { return Bar{t, close, close + 1, close - 1, close, 10}; }

TEST(EmCnResample, TwoHourBucketsOfAnAShareSession) {
  const std::int64_t d = sh_ms(2024, 3, 5, 9, 30);
  const std::vector<Bar> full = {hour_bar(d, 1), hour_bar(sh_ms(2024, 3, 5, 10, 30), 2),
                                 hour_bar(sh_ms(2024, 3, 5, 13, 0), 3), hour_bar(sh_ms(2024, 3, 5, 14, 0), 4)};
  auto folded = resample_intraday_session_bars(full, 60, Timeframe::H2, Market::CN, std::nullopt);
  ASSERT_EQ(folded.size(), 2u);
  // Open comes from the first bar, close from the last, high and low are the extremes and volumes
  // add up. Bars 1 and 2 span 0 to 2 and 1 to 3, hence open 1, high 3, low 0, close 2, volume 20.
  EXPECT_EQ(folded[0], (Bar{d, 1, 3, 0, 2, 20}));
  // The second bucket opens at 13:00, after the lunch break, and not at 11:30, two hours after the
  // first one.
  EXPECT_EQ(folded[1].time, sh_ms(2024, 3, 5, 13, 0));
  EXPECT_EQ(folded[1].close, 4);

  // The morning bucket lacks its 10:30 bar: dropped.
  const std::vector<Bar> holed = {hour_bar(d, 1), hour_bar(sh_ms(2024, 3, 5, 13, 0), 3),
                                  hour_bar(sh_ms(2024, 3, 5, 14, 0), 4)};
  folded = resample_intraday_session_bars(holed, 60, Timeframe::H2, Market::CN, std::nullopt);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].time, sh_ms(2024, 3, 5, 13, 0));

  // The afternoon bucket is still forming at 13:40: kept with what it has; once the
  // newest time lies past it, the incomplete bucket is dropped.
  const std::vector<Bar> forming = {hour_bar(d, 1), hour_bar(sh_ms(2024, 3, 5, 10, 30), 2),
                                    hour_bar(sh_ms(2024, 3, 5, 13, 0), 3)};
  folded = resample_intraday_session_bars(forming, 60, Timeframe::H2, Market::CN, sh_ms(2024, 3, 5, 13, 40));
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[1].close, 3);
  folded = resample_intraday_session_bars(forming, 60, Timeframe::H2, Market::CN, sh_ms(2024, 3, 6, 9, 40));
  EXPECT_EQ(folded.size(), 1u);

  // US sessions run 09:30-16:00 New York without a break: 15-minute bars into 30m.
  const std::int64_t ny = test::sh_ms(2024, 3, 5, 22, 30);  // 09:30 New York (UTC-5)
  // 900000 ms are 15 minutes. The first two bars fill 09:30 to 10:00; the third opens the next
  // half hour alone and, with no newest time given, its bucket is dropped.
  const std::vector<Bar> us = {hour_bar(ny, 1), hour_bar(ny + 900000, 2), hour_bar(ny + 1800000, 3)};
  folded = resample_intraday_session_bars(us, 15, Timeframe::M30, Market::US, std::nullopt);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].time, ny);
}

}  // namespace
}  // namespace qx::adapters
