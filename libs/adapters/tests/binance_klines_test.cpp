#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "binance_venue.hpp"
#include "qx/model/json_read.hpp"
#include "qx/testing/parse.hpp"

namespace qx::adapters {
namespace {

using test::binance_venue;
using test::block_on;
using test::http_reply;
using test::kline_reply;
using test::query_i64;

constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kMinute = 60000;

HistoryRequest request(Timeframe tf, std::uint64_t limit, std::optional<std::int64_t> start = {},
                       std::optional<std::int64_t> end = {}, std::string code = "BTCUSDT") {
  return HistoryRequest{*SymbolId::create(Market::CRYPTO, "BINANCE", code), tf, limit, start, end};
}

using test::tf;

// A venue with unbroken history at `step` from `first` up to the present.
test::BinanceVenue history_venue(std::int64_t step, std::int64_t first = 0) {
  return binance_venue([step, first](const test::RecordedRequest& r) {
    return http_reply(200, kline_reply(r.target, step, first, now_epoch_ms()));
  });
}

std::vector<json::JsonArray> rows(std::string_view text) {
  auto v = json::from_json<std::vector<json::JsonArray>>(text);
  EXPECT_TRUE(v) << text;
  return *v;
}

TEST(BinanceKlineRows, ParsesStrictlyAndNamesTheFault) {
  const std::string ok = R"([1700000000000,"100","101","99","100.5","12.25","x","y",1,2,3,4])";
  struct Case {
    std::string row;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {ok, ""},
      {R"([1700000000000,"100","101","99","100"])", "upstream parse error: incomplete Binance kline"},
      {R"([1700000000000.0,"100","101","99","100","1"])", "upstream parse error: missing kline open time"},
      {R"(["1700000000000","100","101","99","100","1"])", "upstream parse error: missing kline open time"},
      {R"([9223372036854775808,"100","101","99","100","1"])", "upstream parse error: missing kline open time"},
      {R"([1700000000000,100,"101","99","100","1"])", "upstream parse error: kline field 1 not string"},
      {R"([1700000000000,"100","","99","100","1"])", "upstream parse error: cannot parse float from empty string"},
      {R"([1700000000000,"100","1,0","99","100","1"])", "upstream parse error: invalid float literal"},
      {R"([1700000000000,"100","101","NaN","100","1"])", "upstream parse error: non-finite kline field 3"},
      {R"([1700000000000,"100","101","99","100","inf"])", "upstream parse error: non-finite kline field 5"},
  };
  for (const auto& c : cases) {
    auto r = rows("[" + c.row + "]");
    auto bars = parse_binance_kline_row(r);
    if (c.error.empty()) {
      ASSERT_TRUE(bars) << c.row << ": " << bars.error().message();
      ASSERT_EQ(bars->size(), 1u);
      EXPECT_EQ((*bars)[0], (Bar{1700000000000, 100, 101, 99, 100.5, 12.25}));
    } else {
      ASSERT_FALSE(bars) << c.row;
      EXPECT_EQ(bars.error().message(), c.error) << c.row;
    }
  }
  // One malformed row fails the whole list, wherever it stands.
  auto mixed = rows("[" + ok + R"(,[1,"1","1","1","1"])" + "]");
  EXPECT_EQ(parse_binance_kline_row(mixed).error().message(), "upstream parse error: incomplete Binance kline");
  // A well-formed candle that is not a valid bar (high below the close, a negative
  // volume) is read as it stands; the history call drops it alone.
  auto odd = rows(R"([[1700000000000,"100","100","99","100.5","1"],[-5,"100","101","99","100","-1"]])");
  auto read = parse_binance_kline_row(odd);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (std::vector<Bar>{{1700000000000, 100, 100, 99, 100.5, 1}, {-5, 100, 101, 99, 100, -1}}));
}

TEST(BinanceKlinePage, SendsTheNormalisedCodeAndQueryInOrder) {
  auto v = history_venue(kHour);
  auto page = block_on(
      fetch_binance_klines_page(v.adapter->transport(), " ethusdt ", "1h", KlineWindow{1500, 7 * kHour, 9 * kHour},
                                RequestPriority::High));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->size(), 3u);
  ASSERT_TRUE(block_on(fetch_binance_klines_page(v.adapter->transport(), "btcusdt", "1h", KlineWindow{5, {}, {}},
                                                 RequestPriority::High)));
  EXPECT_EQ(v.targets(), (std::vector<std::string>{
                             "/api/v3/klines?symbol=ETHUSDT&interval=1h&limit=1000&startTime=25200000&endTime=32400000",
                             "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=5"}));
  EXPECT_EQ(v.requests()[0].header("Authorization"), std::nullopt);

  auto bad = block_on(fetch_binance_klines_page(v.adapter->transport(), "btc-usdt", "1h", KlineWindow{5, {}, {}},
                                                RequestPriority::High));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "upstream parse error: invalid Binance symbol code: BTC-USDT");
  EXPECT_EQ(v.requests().size(), 2u);  // refused before any request
}

TEST(BinanceKlinePage, MapsStatusesAndUnreadableBodies) {
  struct Case {
    std::string reply;
    MarketErrorKind kind;
    std::string message;  // prefix of the display text
  };
  const Case cases[] = {
      {http_reply(429, "{}"), MarketErrorKind::RateLimited, "rate limited by provider 'binance'"},
      {http_reply(418, "{}"), MarketErrorKind::RateLimited, "rate limited by provider 'binance'"},
      {http_reply(503, "busy"), MarketErrorKind::Network, "upstream network error: Market API returned HTTP 503 Service Unavailable"},
      {http_reply(400, R"({"code":-1121,"msg":"Invalid symbol."})"), MarketErrorKind::Network,
       "upstream network error: Market API returned HTTP 400 Bad Request"},
      {http_reply(200, "<html>oops</html>"), MarketErrorKind::Parse, "upstream parse error: Invalid market data (Syntax at 1:1)"},
      {http_reply(200, R"({"rows":[]})"), MarketErrorKind::Parse, "upstream parse error: Invalid market data (Data at 1:"},
      {http_reply(200, R"([[1,"1","1","1","1","1"],)"), MarketErrorKind::Parse, "upstream parse error: Invalid market data (Eof at 1:"},
  };
  for (const auto& c : cases) {
    auto v = binance_venue([reply = c.reply](const test::RecordedRequest&) { return reply; });
    auto r = block_on(fetch_bars(*v.adapter, request(Timeframe::H1, 10), RequestPriority::High));
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().kind, c.kind) << c.reply;
    EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message) << r.error().message();
  }
  // A refusal blocks the limiter, so the next request waits out the back-off.
  auto v = binance_venue([](const test::RecordedRequest&) { return http_reply(429, "{}", {"Retry-After: 30"}); });
  ASSERT_FALSE(block_on(fetch_bars(*v.adapter, request(Timeframe::H1, 10), RequestPriority::High)));
  ASSERT_TRUE(v.adapter->rate_limit_wait());
  EXPECT_GT(*v.adapter->rate_limit_wait(), std::chrono::seconds(25));
}

TEST(BinanceHistory, BackwardPagingForOnePageOrMonths) {
  auto v = history_venue(kHour);
  auto bars = block_on(fetch_bars(*v.adapter, request(Timeframe::H1, 300), RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  EXPECT_EQ(bars->size(), 300u);
  EXPECT_EQ(v.targets(), (std::vector<std::string>{"/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=300"}));
  EXPECT_TRUE(std::is_sorted(bars->begin(), bars->end(), [](const Bar& a, const Bar& b) { return a.time < b.time; }));

  // Months never take the window batch: two pages back, the second ending just
  // before the first page's oldest bar.
  constexpr std::int64_t kMonth = 2592000000;
  auto m = binance_venue([](const test::RecordedRequest& r) {
    return http_reply(200, kline_reply(r.target, kMonth, -400 * 12 * kMonth, 1700000000000));
  });
  auto months =
      block_on(fetch_bars(*m.adapter, request(Timeframe::Mo1, 2000, {}, 1700000000000), RequestPriority::High));
  ASSERT_TRUE(months) << months.error().message();
  EXPECT_EQ(months->size(), 2000u);
  auto t = m.targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "/api/v3/klines?symbol=BTCUSDT&interval=1M&limit=1000&endTime=1700000000000");
  EXPECT_EQ(*query_i64(t[1], "endTime"), (*months)[1000].time - 1);
  EXPECT_EQ(*query_i64(t[1], "limit"), 1000);
}

TEST(BinanceHistory, BackwardPagingStopsAtTheStartOfHistory) {
  // History began 250 hours ago; a 2-page custom-month-free request needs one short page.
  const std::int64_t first = test::floor_step(now_epoch_ms(), kHour) - 249 * kHour;
  auto v = binance_venue([first](const test::RecordedRequest& r) {
    return http_reply(200, kline_reply(r.target, kHour, first, now_epoch_ms()));
  });
  auto bars = block_on(fetch_bars(*v.adapter, request(Timeframe::H1, 900), RequestPriority::High));
  ASSERT_TRUE(bars);
  EXPECT_GE(bars->size(), 250u);  // 251 when the hour turns during the test
  EXPECT_LE(bars->size(), 251u);
  EXPECT_EQ(v.targets().size(), 1u);
}

TEST(BinanceHistory, WindowBatchPlansWindowsFromNow) {
  auto v = history_venue(kMinute);
  const std::int64_t before = now_epoch_ms();
  auto bars = block_on(fetch_bars(*v.adapter, request(Timeframe::M1, 2500), RequestPriority::High));
  const std::int64_t after = now_epoch_ms();
  ASSERT_TRUE(bars) << bars.error().message();
  EXPECT_EQ(bars->size(), 2500u);
  auto t = v.targets();
  ASSERT_EQ(t.size(), 3u);
  std::map<std::int64_t, std::int64_t> limit_by_end;  // arrival order is not window order
  for (const auto& x : t) {
    EXPECT_FALSE(query_i64(x, "startTime"));
    limit_by_end[*query_i64(x, "endTime")] = *query_i64(x, "limit");
  }
  ASSERT_EQ(limit_by_end.size(), 3u);
  const std::int64_t newest = limit_by_end.rbegin()->first;
  EXPECT_GE(newest, before);
  EXPECT_LE(newest, after);
  EXPECT_EQ(limit_by_end, (std::map<std::int64_t, std::int64_t>{
                              {newest - 120000000, 500}, {newest - 60000000, 1000}, {newest, 1000}}));
  for (std::size_t i = 1; i < bars->size(); ++i) EXPECT_EQ((*bars)[i].time - (*bars)[i - 1].time, kMinute);
}

TEST(BinanceHistory, WindowBatchFoldsCustomTimeframes) {
  auto v = history_venue(5 * kMinute);
  auto bars = block_on(fetch_bars(*v.adapter, request(tf("10m"), 600), RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  auto t = v.targets();
  ASSERT_EQ(t.size(), 2u);
  std::map<std::int64_t, std::int64_t> limit_by_end;
  for (const auto& x : t) {
    EXPECT_EQ(*test::query_value(x, "interval"), "5m");
    limit_by_end[*query_i64(x, "endTime")] = *query_i64(x, "limit");
  }
  ASSERT_EQ(limit_by_end.size(), 2u);
  EXPECT_EQ(limit_by_end.begin()->second, 202);
  EXPECT_EQ(limit_by_end.rbegin()->second, 1000);
  EXPECT_EQ(limit_by_end.rbegin()->first - limit_by_end.begin()->first, 300000000);
  // 1202 five-minute bars fold into 601 ten-minute ones; the newest 600 are kept.
  ASSERT_EQ(bars->size(), 600u);
  for (std::size_t i = 0; i < bars->size(); ++i) {
    const Bar& b = (*bars)[i];
    EXPECT_EQ(b.time % (10 * kMinute), 0);
    if (i + 1 < bars->size()) {
      EXPECT_EQ(b.volume, 2);  // two five-minute bars in each closed bucket
    } else {
      // The newest bucket is still forming when "now" lies in its first five minutes.
      EXPECT_TRUE(b.volume == 1 || b.volume == 2) << b.volume;
    }
  }
}

TEST(BinanceHistory, WindowBatchCapsAtTenThousandAndStopsAfterAShortGroup) {
  auto v = history_venue(kMinute);
  auto bars = block_on(fetch_bars(*v.adapter, request(Timeframe::M1, 50000), RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  EXPECT_EQ(bars->size(), 10000u);
  EXPECT_EQ(v.targets().size(), 10u);

  // History that began 3500 minutes ago: the fourth window comes back short, so the
  // second group of windows is never asked for.
  const std::int64_t first = test::floor_step(now_epoch_ms(), kMinute) - 3499 * kMinute;
  auto s = binance_venue([first](const test::RecordedRequest& r) {
    return http_reply(200, kline_reply(r.target, kMinute, first, now_epoch_ms()));
  });
  auto short_bars = block_on(fetch_bars(*s.adapter, request(Timeframe::M1, 9000), RequestPriority::High));
  ASSERT_TRUE(short_bars);
  EXPECT_EQ(s.targets().size(), 5u);
  EXPECT_GE(short_bars->size(), 3499u);
  EXPECT_LE(short_bars->size(), 3501u);
}

TEST(BinanceHistory, WindowBatchFailsWithTheFirstErrorInWindowOrder) {
  // Windows end at now, now - 60e6, now - 120e6: the second answers 500, the third 429.
  auto v = binance_venue([](const test::RecordedRequest& r) {
    const std::int64_t end = *query_i64(r.target, "endTime");
    if (end < now_epoch_ms() - 100000000) return http_reply(429, "{}");
    if (end < now_epoch_ms() - 50000000) return http_reply(500, "{}");
    return http_reply(200, kline_reply(r.target, kMinute, 0, now_epoch_ms()));
  });
  auto r = block_on(fetch_bars(*v.adapter, request(Timeframe::M1, 2500), RequestPriority::High));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "upstream network error: Market API returned HTTP 500 Internal Server Error");
  EXPECT_EQ(v.targets().size(), 3u);
}

TEST(BinanceHistory, ForwardPagingFromAStart) {
  // History ends 1300 hours after the start: the second page is short and ends it.
  const std::int64_t start = 1000 * kHour;
  const std::int64_t last = start + 1299 * kHour;
  auto v = binance_venue([](const test::RecordedRequest& r) {
    return http_reply(200, kline_reply(r.target, kHour, 0, last));
  });
  auto bars = block_on(fetch_bars(*v.adapter, request(Timeframe::H1, 2500, start), RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  EXPECT_EQ(bars->size(), 1300u);
  EXPECT_EQ(bars->front().time, start);
  auto t = v.targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=1000&startTime=3600000000");
  EXPECT_EQ(t[1], "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=1000&startTime=" +
                      std::to_string(start + 999 * kHour + 1));

  // The first `limit` bars are kept, and an end rides along on every page.
  auto w = history_venue(kHour);
  auto few =
      block_on(fetch_bars(*w.adapter, request(Timeframe::H1, 5, start, start + 100 * kHour), RequestPriority::High));
  ASSERT_TRUE(few);
  ASSERT_EQ(few->size(), 5u);
  EXPECT_EQ(few->front().time, start);
  EXPECT_EQ(w.targets(), (std::vector<std::string>{"/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=5&startTime=3600000000&endTime=3960000000"}));

  // A start after the end asks nothing.
  auto none = history_venue(kHour);
  auto empty = block_on(fetch_bars(*none.adapter, request(Timeframe::H1, 5, 2 * start, start), RequestPriority::High));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(none.targets().empty());
}

TEST(BinanceHistory, FoldedEndCoversTheWholeBucketOfTheEnd) {
  // 3h from 1h klines, ending inside the 06:00 bucket: the end is moved to 08:59:59.999.
  auto v = history_venue(kHour);
  const std::int64_t end = 1700000000000;  // 22:13:20 UTC
  auto bars = block_on(fetch_bars(*v.adapter, request(tf("3h"), 4, std::nullopt, end), RequestPriority::High));
  ASSERT_TRUE(bars) << bars.error().message();
  auto t = v.targets();
  ASSERT_EQ(t.size(), 1u);
  const std::int64_t bucket = end / (3 * kHour) * (3 * kHour);
  EXPECT_EQ(t[0], "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=15&endTime=" + std::to_string(bucket + 3 * kHour - 1));
  ASSERT_EQ(bars->size(), 4u);
  EXPECT_EQ(bars->back().time, bucket);
  EXPECT_EQ(bars->back().volume, 3);
}

// A venue with unbroken history at `step` from `first` to `last`, whose candle at `bad`
// is well-formed but not a valid bar (a negative volume).
test::BinanceVenue venue_with_bad_candle(std::int64_t step, std::int64_t first, std::int64_t last, std::int64_t bad) {
  return binance_venue([=](const test::RecordedRequest& r) {
    std::string body = kline_reply(r.target, step, first, last);
    const std::string good = test::kline_row(bad);
    if (const auto at = body.find(good); at != std::string::npos)
      body.replace(at, good.size(), test::kline_row(bad, 100, -1));
    return http_reply(200, body);
  });
}

TEST(BinanceHistory, ABadCandleCostsOnlyItselfNotThePage) {
  constexpr std::int64_t kMonth = 2592000000;
  const std::int64_t end = 1700000000000 / kHour * kHour;
  struct Case {
    std::string name;
    std::int64_t step;
    HistoryRequest request;
    std::int64_t bad;
    std::size_t bars;
    std::size_t requests;
  };
  const Case cases[] = {
      {"one page", kHour, request(Timeframe::H1, 5, {}, end), end - 2 * kHour, 4, 1},
      // The bad candle still counts towards its full page, so the second page is asked for.
      {"paging on", kMonth, request(Timeframe::Mo1, 1500, {}, end), end / kMonth * kMonth - 10 * kMonth, 1499, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = venue_with_bad_candle(c.step, -400 * 12 * kMonth, end, c.bad);
    auto bars = block_on(fetch_bars(*v.adapter, c.request, RequestPriority::High));
    ASSERT_TRUE(bars) << bars.error().message();
    EXPECT_EQ(bars->size(), c.bars);
    EXPECT_EQ(v.targets().size(), c.requests);
    EXPECT_EQ(bars->back().time, end / c.step * c.step);
    EXPECT_TRUE(std::none_of(bars->begin(), bars->end(), [&](const Bar& b) { return b.time == c.bad; }));
  }

  // Folded (10m from 5m klines): nothing of the bad candle is folded into a bar. Its
  // bucket lacks a candle without it and is left out, like a bucket the venue left a
  // hole in; the buckets around it are whole.
  const std::int64_t bucket = end - 10 * kMinute;
  auto v = venue_with_bad_candle(5 * kMinute, 0, end + 5 * kMinute, bucket);
  auto folded = block_on(fetch_bars(*v.adapter, request(tf("10m"), 3, {}, end), RequestPriority::High));
  ASSERT_TRUE(folded) << folded.error().message();
  const std::vector<Bar> whole{{bucket - 20 * kMinute, 100, 101, 99, 100, 2},
                               {bucket - 10 * kMinute, 100, 101, 99, 100, 2},
                               {end, 100, 101, 99, 100, 2}};
  EXPECT_EQ(*folded, whole);
}

TEST(BinanceKlineBatch, AnswersInWindowOrderWhateverTheArrivalOrder) {
  auto v = binance_venue([](const test::RecordedRequest& r) {
    const std::int64_t end = *query_i64(r.target, "endTime");
    // Earlier windows answer later, so completion order is the reverse of window order.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * (5 - end)));
    if (end == 3) return http_reply(429, "{}");
    return http_reply(200, "[" + test::kline_row(end * 1000) + "]");
  });
  std::vector<KlineWindow> windows;
  for (std::int64_t k = 0; k < 5; ++k) windows.push_back(KlineWindow{k == 0 ? 1500u : 10u, std::nullopt, k});
  auto results = block_on(fetch_binance_klines_batch(v.adapter->transport(), "btcusdt", "1m", windows,
                                                     RequestPriority::High));
  ASSERT_EQ(results.size(), 5u);
  for (std::int64_t k = 0; k < 5; ++k) {
    if (k == 3) {
      ASSERT_FALSE(results[k]);
      EXPECT_EQ(results[k].error().kind, MarketErrorKind::RateLimited);
      continue;
    }
    ASSERT_TRUE(results[k]) << k;
    ASSERT_EQ(results[k]->size(), 1u);
    EXPECT_EQ((*results[k])[0].time, k * 1000);
  }
  std::set<std::string> targets;
  for (const auto& t : v.targets()) targets.insert(t);
  EXPECT_TRUE(targets.contains("/api/v3/klines?symbol=BTCUSDT&interval=1m&limit=1000&endTime=0"));

  auto empty = block_on(fetch_binance_klines_batch(v.adapter->transport(), "BTCUSDT", "1m", {}, RequestPriority::High));
  EXPECT_TRUE(empty.empty());
}

TEST(BinanceKlineBatch, KeepsEveryPageOfTheBatchInFlightTogether) {
  // The venue holds each reply until all five requests are in; pages sent one after
  // another would each give up waiting and see fewer than five in flight.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  int most_seen = 0;
  auto v = binance_venue([&](const test::RecordedRequest& r) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 5; });
    most_seen = std::max(most_seen, arrived);
    return http_reply(200, "[]");
  });
  std::vector<KlineWindow> windows(5, KlineWindow{10, std::nullopt, 1});
  auto results = block_on(fetch_binance_klines_batch(v.adapter->transport(), "BTCUSDT", "1m", windows,
                                                     RequestPriority::High));
  ASSERT_EQ(results.size(), 5u);
  for (const auto& r : results) EXPECT_TRUE(r);
  EXPECT_EQ(most_seen, 5);
}

}  // namespace
}  // namespace qx::adapters
