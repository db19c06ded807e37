#include <gtest/gtest.h>

#include <atomic>

#include "exchange_venue_server.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::envelope;
using test::exchange_stand_in;
using test::http_reply;
using test::ok_envelope;

// Milliseconds, like every time in these tests.
constexpr std::int64_t kMin = 60000;
constexpr std::int64_t kHour = 3600000;
// Being a UTC midnight, this is a whole multiple of the 10m, 90m and 2h buckets used below, so a
// bucket edge always falls exactly on it.
constexpr std::int64_t kDay = 1699920000000;  // 2023-11-14 00:00 UTC

using test::tf;

// Mind the order of the last two arguments: end comes before start, since most callers give only
// an end. Both are bar open times and both are inclusive. The symbol is dereferenced unchecked, so
// the code must be valid for the venue.
HistoryRequest request(ExchangeVenue venue, std::string_view code, Timeframe timeframe, std::uint64_t limit,
                       std::optional<std::int64_t> end = std::nullopt, std::optional<std::int64_t> start = std::nullopt) {
  HistoryRequest r;
  r.symbol = *SymbolId::create(Market::CRYPTO, venue_exchange_code(venue), code);
  r.timeframe = timeframe;
  r.limit = limit;
  r.end = end;
  r.start = start;
  return r;
}

std::vector<std::int64_t> times_of(const std::vector<Bar>& bars) {
  std::vector<std::int64_t> out;
  for (const auto& b : bars) out.push_back(b.time);
  return out;
}

// The end of a request is inclusive, but the venues read their parameter differently. OKX and
// Bitget get end + 1, so 1700000000000 is sent as 1700000000001, while Binance gets the end as it
// is. The path depends on the end too: without one OKX and Bitget use the recent candles path,
// with one the history path. OKX 1s bars go to the history path even without an end.
TEST(ExchangeCandles, RequestTargetsPerVenueFamily) {
  const std::int64_t end = 1700000000000;
  struct Case {
    ExchangeVenue venue;
    std::string_view code;
    std::string_view tf;
    std::optional<std::int64_t> end;
    std::string target;
  };
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, "BTC-USDT", "1h", std::nullopt, "/api/v5/market/candles?limit=2&instId=BTC-USDT&bar=1H"},
      {ExchangeVenue::OkxSwap, "BTC-USDT-SWAP", "1s", std::nullopt,
       "/api/v5/market/history-candles?limit=2&instId=BTC-USDT-SWAP&bar=1s"},
      {ExchangeVenue::OkxFutures, "BTC-USD-250328", "1d", end,
       "/api/v5/market/history-candles?limit=2&instId=BTC-USD-250328&bar=1Dutc&after=1700000000001"},
      {ExchangeVenue::BitgetSpot, "BTCUSDT", "1m", std::nullopt,
       "/api/v2/spot/market/candles?limit=2&symbol=BTCUSDT&granularity=1min"},
      {ExchangeVenue::BitgetSpot, "BTCUSDT", "1h", end,
       "/api/v2/spot/market/history-candles?limit=2&symbol=BTCUSDT&granularity=1h&endTime=1700000000001"},
      {ExchangeVenue::BitgetUsdtFutures, "BTCUSDT", "4h", std::nullopt,
       "/api/v2/mix/market/candles?limit=2&symbol=BTCUSDT&granularity=4H&productType=USDT-FUTURES"},
      {ExchangeVenue::BitgetCoinFutures, "BTCUSD", "1h", end,
       "/api/v2/mix/market/history-candles?limit=2&symbol=BTCUSD&granularity=1H&endTime=1700000000001&"
       "productType=COIN-FUTURES"},
      {ExchangeVenue::BinanceUsdm, "BTCUSDT", "6h", std::nullopt, "/fapi/v1/klines?limit=2&symbol=BTCUSDT&interval=6h"},
      {ExchangeVenue::BinanceCoinm, "BTCUSD_PERP", "1h", end,
       "/dapi/v1/klines?limit=2&symbol=BTCUSD_PERP&interval=1h&endTime=1700000000000"},
  };
  for (const auto& c : cases) {
    // Relies on the enum's order: the Binance venues must stay after the OKX and Bitget ones, or
    // the wrong reply shape is served.
    const bool binance = c.venue >= ExchangeVenue::BinanceUsdm;
    // Binance answers with a bare array, the other two families wrap theirs in an envelope.
    auto s = exchange_stand_in(c.venue, [binance](const test::RecordedRequest&) {
      return binance ? http_reply(200, "[]") : ok_envelope("[]");
    });
    auto page = block_on(s.adapter->fetch_history(request(c.venue, c.code, tf(c.tf), 2, c.end), RequestPriority::High));
    ASSERT_TRUE(page) << page.error().message();
    // An empty answer is a success with no bars and no newest time, not an error.
    EXPECT_TRUE(page->bars.empty());
    EXPECT_EQ(page->newest_time, std::nullopt);
    // Comparing the whole list also shows that an empty page ends the fetch: there is exactly one
    // request.
    EXPECT_EQ(s.targets(), std::vector<std::string>{c.target});
  }
}

TEST(ExchangeCandles, RowRules) {
  using Rows = TextRows;
  // By position: time, open, high, low, close, volume, then two columns that do not reach the bar.
  // The ninth, at index 8, is the OKX flag that tells whether the candle is closed.
  const std::vector<std::string> good{"1000", "10", "12", "9", "11", "5", "55", "55", "1"};
  // Copies the good row and changes one field, so each case differs from a valid row in a single
  // place.
  auto with = [&](std::size_t i, std::string v) {
    auto row = good;
    row[i] = std::move(v);
    return row;
  };
  // Keeps the first n fields. OKX needs nine, so cut(8) loses the flag and fails; Bitget needs
  // six, so cut(6) passes and cut(5) fails.
  auto cut = [&](std::size_t n) { return std::vector<std::string>(good.begin(), good.begin() + static_cast<long>(n)); };
  struct Case {
    ExchangeVenue venue;
    Rows rows;
    // Exclusive here, unlike the inclusive end of a history request: with an end of 1000 the row
    // at 1000 is dropped and the one at 999 is kept.
    std::optional<std::int64_t> end;
    std::vector<std::int64_t> times;  // the bars kept, when the page reads
    std::string_view error;           // else the page's error
  };
  // One bad row fails the page, and the error names the venue. Times must be whole integers that
  // fit 64 bits: a leading plus passes, while a fraction, an exponent, a lone sign or twenty
  // digits do not. Prices must be finite and consistent, so a high of 9.5 under an open of 10 is
  // refused, and volume may not be negative.
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, {good}, std::nullopt, {1000}, ""},
      {ExchangeVenue::OkxSpot, {cut(8)}, std::nullopt, {}, "Invalid OKX candle"},
      {ExchangeVenue::OkxSwap, {with(8, "2")}, std::nullopt, {}, "Invalid OKX-SWAP candle"},
      // At or after the end a row is skipped before its flag is looked at.
      {ExchangeVenue::OkxSpot, {cut(8), with(0, "999")}, 1000, {999}, ""},
      {ExchangeVenue::BitgetSpot, {cut(6)}, std::nullopt, {1000}, ""},
      {ExchangeVenue::BitgetSpot, {cut(5)}, std::nullopt, {}, "Invalid BITGET candle"},
      {ExchangeVenue::BitgetUsdtFutures, {with(0, "+1000")}, std::nullopt, {1000}, ""},
      {ExchangeVenue::BitgetUsdtFutures, {with(0, "1000.0")}, std::nullopt, {}, "Invalid BITGET-USDT-FUTURES candle"},
      {ExchangeVenue::BitgetUsdtFutures, {with(0, "1e3")}, std::nullopt, {}, "Invalid BITGET-USDT-FUTURES candle"},
      {ExchangeVenue::BitgetUsdtFutures, {with(0, "-")}, std::nullopt, {}, "Invalid BITGET-USDT-FUTURES candle"},
      {ExchangeVenue::BitgetUsdtFutures, {with(0, "99999999999999999999")}, std::nullopt, {},
       "Invalid BITGET-USDT-FUTURES candle"},
      {ExchangeVenue::BitgetCoinFutures, {with(2, "9.5")}, std::nullopt, {}, "Invalid BITGET-COIN-FUTURES candle"},
      {ExchangeVenue::BitgetCoinFutures, {with(4, "abc")}, std::nullopt, {}, "Invalid BITGET-COIN-FUTURES candle"},
      {ExchangeVenue::BitgetCoinFutures, {with(5, "-1")}, std::nullopt, {}, "Invalid BITGET-COIN-FUTURES candle"},
      {ExchangeVenue::BitgetCoinFutures, {with(4, "inf")}, std::nullopt, {}, "Invalid BITGET-COIN-FUTURES candle"},
      // Out of order and repeated rows come back ascending and unique.
      {ExchangeVenue::BitgetSpot, {with(0, "3000"), with(0, "1000"), with(0, "2000"), with(5, "7")}, std::nullopt,
       {1000, 2000, 3000}, ""},
  };
  for (const auto& c : cases) {
    auto batch = parse_exchange_candle_rows(c.venue, c.rows, c.end);
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)) + " " + c.rows.front().front());
    if (!c.error.empty()) {
      ASSERT_FALSE(batch);
      EXPECT_EQ(batch.error(), MarketError::parse(std::string(c.error)));
      // A failed batch has no bars to compare, so the row ends here.
      continue;
    }
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_EQ(times_of(batch->bars), c.times);
  }
  // The first of two equal times survives, and OKX flags land in the closed map.
  auto dup = parse_exchange_candle_rows(ExchangeVenue::OkxSpot, {good, with(5, "7"), with(0, "2000")}, std::nullopt);
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->bars.size(), 2u);
  // Volume 5 comes from the first row at 1000; the later row with volume 7 is dropped, not merged
  // and not preferred.
  EXPECT_EQ(dup->bars[0], (Bar{1000, 10, 12, 9, 11, 5}));
  EXPECT_EQ(dup->closed, (std::map<std::int64_t, bool>{{1000, true}, {2000, true}}));
  auto open = parse_exchange_candle_rows(ExchangeVenue::OkxSpot, {with(8, "0")}, std::nullopt);
  ASSERT_TRUE(open);
  // A flag of 0 still yields an entry, set to false. That differs from having no entry, which is
  // how venues without a flag appear.
  EXPECT_EQ(open->closed, (std::map<std::int64_t, bool>{{1000, false}}));
}

TEST(ExchangeCandles, BadRowOrBadPageFailsTheWholeHistory) {
  std::atomic<int> calls{0};
  auto s = exchange_stand_in(ExchangeVenue::OkxSpot, [&](const test::RecordedRequest& r) {
    // The first page is good and later requests fail, so the error arrives when up to 300 bars
    // have already been read.
    if (calls++ == 0) return test::okx_candle_reply(r.target, kMin, kDay, kDay + 12 * kHour);
    return http_reply(500, "");
  });
  auto failed = block_on(s.adapter->fetch_bars(request(ExchangeVenue::OkxSpot, "BTC-USDT", Timeframe::M1, 400,
                                                       kDay + 12 * kHour),
                                               RequestPriority::High));
  ASSERT_FALSE(failed);
  // The bars of the first page are given up: a history with a hole at its old end must not look
  // complete.
  EXPECT_EQ(failed.error(), MarketError::network("HTTP status server error (500 Internal Server Error)"));

  // The first row is valid; the second has a high of 0.5 under an open of 1. The good row is not
  // returned on its own.
  auto bad = exchange_stand_in(ExchangeVenue::BitgetSpot, [](const test::RecordedRequest&) {
    return ok_envelope(R"([["1000","1","2","0.5","1","1"],["2000","1","0.5","0.5","1","1"]])");
  });
  auto refused = block_on(bad.adapter->fetch_bars(request(ExchangeVenue::BitgetSpot, "BTCUSDT", Timeframe::M1, 5),
                                                  RequestPriority::High));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::parse("Invalid BITGET candle"));

  // This row stops after the low. A Binance row with too few fields fails the fetch, whereas one
  // with a bad value is only left out, as the 10m folding test shows.
  auto binance = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest&) {
    return http_reply(200, R"([[1000,"1","2","0.5"]])");
  });
  auto short_row = block_on(binance.adapter->fetch_bars(
      request(ExchangeVenue::BinanceUsdm, "BTCUSDT", Timeframe::M1, 5), RequestPriority::High));
  ASSERT_FALSE(short_row);
  EXPECT_EQ(short_row.error(), MarketError::parse("incomplete Binance kline"));
}

// A venue that answers in its envelope that it lists no such instrument has answered for
// the symbol alone; any other refusal in the envelope is an answer that is not data.
TEST(ExchangeCandles, AnUnlistedInstrumentIsTheSymbolsFailureNotTheVenues) {
  struct Case {
    ExchangeVenue venue;
    std::string_view code_asked;
    std::string code;
    // Expected classification of the failure, which depends on the envelope's code together with
    // the venue family.
    SourceAnswer answer;
  };
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, "NOPE-USDT", "51001", SourceAnswer::NotServed},
      {ExchangeVenue::OkxSwap, "NOPE-USDT-SWAP", "51001", SourceAnswer::NotServed},
      {ExchangeVenue::OkxSpot, "BTC-USDT", "50001", SourceAnswer::NotData},
      {ExchangeVenue::BitgetSpot, "NOPEUSDT", "40034", SourceAnswer::NotServed},
      {ExchangeVenue::BitgetUsdtFutures, "NOPEUSDT", "40034", SourceAnswer::NotServed},
      {ExchangeVenue::BitgetSpot, "BTCUSDT", "40808", SourceAnswer::NotData},
      // Each family's code means nothing to the other.
      {ExchangeVenue::OkxSpot, "BTC-USDT", "40034", SourceAnswer::NotData},
      {ExchangeVenue::BitgetSpot, "BTCUSDT", "51001", SourceAnswer::NotData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(venue_exchange_code(c.venue)) + " " + c.code);
    auto s = exchange_stand_in(c.venue, [&](const test::RecordedRequest&) {
      // The HTTP status is 200 throughout, so the refusal can be read only from the envelope.
      return http_reply(200, envelope("[]", c.code, "refused"));
    });
    auto bars = block_on(s.adapter->fetch_bars(request(c.venue, c.code_asked, Timeframe::M1, 5), RequestPriority::High));
    ASSERT_FALSE(bars);
    EXPECT_EQ(bars.error().answer, c.answer);
    // Holds for both classifications: the venue did answer, so neither failure may count as the
    // source being down.
    EXPECT_FALSE(source_unreachable(bars.error()));
  }
}

// A page holds at most 300 candles, so 700 bars take requests of 300, 300 and 100. Each later
// request passes the oldest time already read, and OKX returns only older candles, so pages meet
// without overlap or gap.
TEST(ExchangeHistory, PagesBackwardsFromTheEnd) {
  const std::int64_t end = kDay + 12 * kHour;
  auto s = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest& r) {
    // The data runs on to the end of the day, well past the requested end, so a wrong end would
    // show up as later bars.
    return test::okx_candle_reply(r.target, kMin, kDay, kDay + 24 * kHour - kMin);
  });
  auto page = block_on(
      s.adapter->fetch_history(request(ExchangeVenue::OkxSpot, "BTC-USDT", Timeframe::M1, 700, end), RequestPriority::High));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->bars.size(), 700u);
  // 700 bars including the one at the end reach back 699 minutes, not 700.
  EXPECT_EQ(page->bars.front().time, end - 699 * kMin);
  EXPECT_EQ(page->bars.back().time, end);
  EXPECT_EQ(page->newest_time, end);
  EXPECT_EQ(page->bar_closed.size(), 700u);
  EXPECT_EQ(page->bar_closed.at(end), 1);
  const std::string base = "/api/v5/market/history-candles?limit=";
  // The first page covers end - 299 minutes to end, so the second asks for candles before end -
  // 299 minutes; it in turn reaches end - 599 minutes, which bounds the third.
  EXPECT_EQ(s.targets(), (std::vector<std::string>{
                             base + "300&instId=BTC-USDT&bar=1m&after=" + std::to_string(end + 1),
                             base + "300&instId=BTC-USDT&bar=1m&after=" + std::to_string(end - 299 * kMin),
                             base + "100&instId=BTC-USDT&bar=1m&after=" + std::to_string(end - 599 * kMin),
                         }));
}

TEST(ExchangeHistory, StopsOnceAPageReachesTheStart) {
  const std::int64_t end = kDay + 12 * kHour;
  // Counting both ends, 350 minutes back from the end makes 351 bars.
  const std::int64_t start = end - 350 * kMin;
  auto s = exchange_stand_in(ExchangeVenue::BitgetSpot, [](const test::RecordedRequest& r) {
    return test::bitget_candle_reply(r.target, kMin, kDay, kDay + 24 * kHour - kMin);
  });
  auto bars = block_on(s.adapter->fetch_bars(
      request(ExchangeVenue::BitgetSpot, "BTCUSDT", Timeframe::M1, 1000, end, start), RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  ASSERT_EQ(bars->size(), 351u);
  EXPECT_EQ(bars->front().time, start);
  EXPECT_EQ(bars->back().time, end);
  // The limit of 1000 would take five pages of 200. The second page already reaches end - 399
  // minutes, past the start, so paging stops there and the 49 older bars are cut off.
  EXPECT_EQ(s.targets().size(), 2u);
}

TEST(ExchangeHistory, LimitZeroAndVenueThatIgnoresTheEnd) {
  std::atomic<int> calls{0};
  auto none = exchange_stand_in(ExchangeVenue::OkxSpot, [&](const test::RecordedRequest&) {
    ++calls;
    return ok_envelope("[]");
  });
  // No folding is involved, so a limit of zero is answered without a request.
  auto empty = block_on(none.adapter->fetch_history(request(ExchangeVenue::OkxSpot, "BTC-USDT", Timeframe::M1, 0),
                                                    RequestPriority::High));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bars.empty());
  EXPECT_EQ(calls, 0);

  // Folding still asks for one requested bar's worth of native candles.
  auto folded = exchange_stand_in(ExchangeVenue::BitgetSpot, [](const test::RecordedRequest&) { return ok_envelope("[]"); });
  // The 2h bucket holding 09:00 runs from 08:00 to 10:00, so the request ends at 10:00 and not
  // just after 09:00. The limit of 2 is one bucket of two hours.
  auto zero = block_on(folded.adapter->fetch_history(
      request(ExchangeVenue::BitgetSpot, "BTCUSDT", Timeframe::H2, 0, kDay + 9 * kHour), RequestPriority::High));
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->bars.empty());
  EXPECT_EQ(folded.targets(), std::vector<std::string>{"/api/v2/spot/market/history-candles?limit=2&symbol=BTCUSDT&"
                                                       "granularity=1h&endTime=" +
                                                       std::to_string(kDay + 10 * kHour)});

  // A venue answering every page with its newest klines would loop forever.
  const std::int64_t last = kDay + 12 * kHour;
  // Honours the limit but ignores endTime, so the second page repeats the first.
  auto stubborn = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest& r) {
    std::string body = "[";
    const std::int64_t n = *test::query_i64(r.target, "limit");
    for (std::int64_t i = n - 1; i >= 0; --i) body += test::kline_row(last - i * kMin) + (i ? "," : "");
    return http_reply(200, body + "]");
  });
  auto bars = block_on(stubborn.adapter->fetch_bars(request(ExchangeVenue::BinanceUsdm, "BTCUSDT", Timeframe::M1, 400),
                                                    RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  // The repeated page brings nothing older, so the fetch stops and returns the 200 distinct bars
  // as a success, although 400 were asked for.
  EXPECT_EQ(bars->size(), 200u);
  EXPECT_EQ(bars->back().time, last);
  ASSERT_EQ(stubborn.targets().size(), 2u);
  // The Binance end is inclusive, so the next page ends one millisecond before the oldest bar
  // read, which is at last - 199 minutes.
  EXPECT_EQ(test::query_i64(stubborn.targets()[1], "endTime"), last - 199 * kMin - 1);
}

TEST(ExchangeHistory, FoldsBitgetTwoHoursFromCompleteHourBuckets) {
  // An end inside the 08:00 bucket fetches that bucket's hours whole.
  const std::int64_t end = kDay + 9 * kHour + 15 * kMin - 1;
  auto s = exchange_stand_in(ExchangeVenue::BitgetSpot, [](const test::RecordedRequest& r) {
    return test::bitget_candle_reply(r.target, kHour, kDay, kDay + 23 * kHour);
  });
  auto page = block_on(
      s.adapter->fetch_history(request(ExchangeVenue::BitgetSpot, "BTCUSDT", Timeframe::H2, 2, end), RequestPriority::High));
  ASSERT_TRUE(page) << page.error().message();
  // Two bars plus one spare bucket make three buckets of two hours, hence a limit of 6: the hours
  // from 04:00 to 09:00. The 04:00 bucket is then dropped to meet the limit.
  EXPECT_EQ(s.targets(), std::vector<std::string>{"/api/v2/spot/market/history-candles?limit=6&symbol=BTCUSDT&"
                                                  "granularity=1h&endTime=" +
                                                  std::to_string(kDay + 10 * kHour)});
  ASSERT_EQ(page->bars.size(), 2u);
  EXPECT_EQ(page->bars[0], (Bar{kDay + 6 * kHour, 100, 101, 99, 100, 4}));
  // The whole bar is returned although the end lies at 09:14:59.999, because its open time is not
  // after the end. Two hours of volume 2 give 4.
  EXPECT_EQ(page->bars[1], (Bar{kDay + 8 * kHour, 100, 101, 99, 100, 4}));
  // Bitget rows carry no closed flag, so there is nothing to report.
  EXPECT_TRUE(page->bar_closed.empty());

  // A past bucket with a missing hour is not returned; the forming one is, with the
  // hours it has so far.
  const std::int64_t now_hour = now_epoch_ms() / kHour * kHour;
  auto gap = exchange_stand_in(ExchangeVenue::BitgetUsdtFutures, [now_hour](const test::RecordedRequest& r) {
    auto times = test::candle_times(test::query_i64(r.target, "endTime"), *test::query_i64(r.target, "limit"), kHour,
                                    now_hour - 20 * kHour, now_hour);
    std::string rows = "[";
    for (auto t : times) {
      // Drops the odd hour of the bucket that opens four hours before the forming one. Its even
      // hour is still served, so that bucket is present but incomplete.
      if (math::floor_div(t, 2 * kHour) * 2 * kHour == math::floor_div(now_hour, 2 * kHour) * 2 * kHour - 4 * kHour &&
          t % (2 * kHour) != 0)
        continue;  // the second hour of the bucket two before the forming one
      rows += (rows.size() > 1 ? "," : "") + test::text_candle_row(t, 100);
    }
    return ok_envelope(rows + "]");
  });
  auto live = block_on(gap.adapter->fetch_history(request(ExchangeVenue::BitgetUsdtFutures, "BTCUSDT", Timeframe::H2, 3),
                                                  RequestPriority::High));
  ASSERT_TRUE(live) << live.error().message();
  const std::int64_t forming = math::floor_div(now_hour, 2 * kHour) * 2 * kHour;
  ASSERT_EQ(live->bars.size(), 3u);
  // The bucket at forming - 4 hours is missing, and the spare bucket at forming - 6 hours fills
  // its place, so three bars are still returned.
  EXPECT_EQ(times_of(live->bars),
            (std::vector<std::int64_t>{forming - 6 * kHour, forming - 2 * kHour, forming}));
  // In an even hour the forming bucket has one candle of volume 2; in an odd hour it has two,
  // which makes 4.
  EXPECT_EQ(live->bars.back().volume, now_hour == forming ? 2 : 4);
}

TEST(ExchangeHistory, BinanceFuturesBadCandleCostsOnlyItsBucket) {
  // 10m from 5m klines; the candle at `bad` has a negative volume. Its bucket lacks a
  // candle without it and is left out; nothing of it is folded into a bar.
  const std::int64_t end = kDay + 12 * kHour;
  // With an end of 12:00 this is 11:50, the first half of the 11:50 bucket. The value is a
  // compile-time constant, which is why the handler can use it without a capture.
  const std::int64_t bad = end - 10 * kMin;
  auto s = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest& r) {
    std::string body = test::kline_reply(r.target, 5 * kMin, kDay, kDay + 23 * kHour);
    // The swap depends on kline_row producing exactly the text found in the reply; if the text is
    // absent, the body goes out unchanged.
    const std::string good = test::kline_row(bad);
    if (const auto at = body.find(good); at != std::string::npos)
      body.replace(at, good.size(), test::kline_row(bad, 100, -1));
    return http_reply(200, body);
  });
  auto page = block_on(s.adapter->fetch_history(request(ExchangeVenue::BinanceUsdm, "BTCUSDT", tf("10m"), 2, end),
                                                RequestPriority::High));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(s.targets().size(), 1u);
  // The bars are 11:40 and 12:00. The spare bucket that was requested takes the place of the one
  // at 11:50, within the single request.
  EXPECT_EQ(page->bars, (std::vector<Bar>{{end - 20 * kMin, 100, 101, 99, 100, 2}, {end, 100, 101, 99, 100, 2}}));
}

TEST(ExchangeHistory, OkxFoldedBucketIsClosedOnlyWhenAllItsCandlesAre) {
  const Timeframe ninety = tf("90m");
  const std::int64_t bucket = 90 * kMin;
  // Noon is eight buckets of 90 minutes after midnight, so b0 is 12:00 and the three buckets open
  // at 12:00, 13:30 and 15:00.
  const std::int64_t b0 = math::floor_div(kDay + 12 * kHour, bucket) * bucket;
  // This is 15:30, the second of the three candles in the last bucket, so that bucket has one
  // closed candle and two open ones.
  const std::int64_t unconfirmed = b0 + 2 * bucket + 30 * kMin;
  auto s = exchange_stand_in(ExchangeVenue::OkxSwap, [](const test::RecordedRequest& r) {
    return test::okx_candle_reply(r.target, 30 * kMin, kDay, kDay + 23 * kHour, unconfirmed);
  });
  // The end is the last millisecond of the 15:00 bucket, 16:29:59.999, so all three of its candles
  // are requested.
  auto page = block_on(s.adapter->fetch_history(
      request(ExchangeVenue::OkxSwap, "BTC-USDT-SWAP", ninety, 3, b0 + 3 * bucket - 1), RequestPriority::High));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(times_of(page->bars), (std::vector<std::int64_t>{b0, b0 + bucket, b0 + 2 * bucket}));
  // Four buckets of three 30m candles make 12.
  EXPECT_EQ(test::query_value(s.targets().front(), "limit"), "12");  // one bucket more than asked
  // Every candle after the unconfirmed one is flagged open too, by the stand-in's rule.
  EXPECT_EQ(page->bar_closed, (std::map<std::int64_t, std::uint8_t>{
                                  {b0 - bucket, 1}, {b0, 1}, {b0 + bucket, 1}, {b0 + 2 * bucket, 0}}));
}

}  // namespace
}  // namespace qx::adapters
