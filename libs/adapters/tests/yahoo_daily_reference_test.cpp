/*
 * Tests the daily history that puts Yahoo's split-adjusted prices back on the basis they traded
 * at, and the cache that holds it. The first tests call the parser and the split check directly on
 * hand-made charts. The YahooDailyCache tests then fetch through an adapter whose clocks they move
 * by hand, and read from the recorded targets whether an answer came from the cache, from a
 * five-day request or from the whole history. Replies come from a script that a test changes
 * between fetches. Cached references are shared pointers, so equal pointers mean that nothing was
 * rebuilt.
 */
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::ChartBar;
using test::ChartSession;
using test::ChartSpec;
using test::edt_s;
using test::TestClocks;

// Has the same symbol as the targets that the cache tests compare, so the two must change
// together.
const SymbolId kAapl = *SymbolId::create(Market::US, "NASDAQ", "AAPL");

// June 2026: the 10th is a Wednesday.
std::int64_t open_of(unsigned day) { return edt_s(2026, 6, day, 9, 30); }
std::int64_t open_ms(unsigned day) { return open_of(day) * 1000; }

// Reads the spec back from its JSON body, so the events parser sees what the production reader
// would give it.
YahooChartResults results_of(const ChartSpec& spec) {
  auto read = read_yahoo_chart_response_json(test::chart_body(spec));
  EXPECT_TRUE(read);
  return read ? read->chart.result : YahooChartResults{};
}

// With the default price a bar is 100, 102, 98, 101 with volume 1000, stamped at the opening of
// its day. The day lists skip the 13th and 14th, which are a weekend.
ChartSpec daily_chart(std::vector<unsigned> days, double price = 100) {
  ChartSpec s;
  s.granularity = "1d";
  for (unsigned d : days) s.bars.push_back(ChartBar{open_of(d), price, price + 2, price - 2, price + 1, 1000});
  return s;
}

TEST(YahooDailyReference, ReadsDailyChartsBackToAsTraded) {
  // Two bars of one date merge: first open, wider range, later close, larger volume.
  ChartSpec merged = daily_chart({});
  merged.bars = {ChartBar{open_of(15), 10, 12, 9, 11, 500}, ChartBar{edt_s(2026, 6, 15, 15, 0), 11, 13, 10, 12, 800}};
  auto m = parse_yahoo_chart_events(results_of(merged), kAapl);
  ASSERT_TRUE(m) << m.error().debug();
  // The volume is the larger of the two, 800, and not their sum of 1300: two bars of one date are
  // taken as two views of the same day.
  ASSERT_EQ((*m)->daily_bars().size(), 1u);
  EXPECT_EQ((*m)->daily_bars()[0], (Bar{open_ms(15), 10, 13, 9, 12, 800}));
  EXPECT_TRUE((*m)->corporate_actions().empty());

  // 2-for-1 on the 12th: earlier bars doubled and volumes halved, dividends scaled.
  ChartSpec split = daily_chart({10, 11, 12, 15});
  // The split takes effect on the 12th, so the bars of the 10th and 11th are rescaled and that of
  // the 12th is not: a close of 101 becomes 202 and a volume of 1000 becomes 500 on the earlier
  // days.
  split.splits = {{open_of(12), {2, 1}}};
  split.dividends = {{open_of(10), 0.5}, {open_of(12), 0.25}};
  auto s = parse_yahoo_chart_events(results_of(split), kAapl);
  ASSERT_TRUE(s) << s.error().debug();
  const auto& bars = (*s)->daily_bars();
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_EQ(bars[0], (Bar{open_ms(10), 200, 204, 196, 202, 500}));
  EXPECT_EQ(bars[1].close, 202);
  EXPECT_EQ(bars[2], (Bar{open_ms(12), 100, 102, 98, 101, 1000}));
  EXPECT_EQ(bars[3].close, 101);
  // Both dividends double, 0.5 to 1.0 and 0.25 to 0.5. The one paid on the split date is scaled
  // too, unlike that day's bar, and shares one action with the split. A day without a split
  // carries the ratio 1 to 1.
  const std::vector<CorporateAction> expected{CorporateAction{kAapl, open_ms(10), 1.0, 1, 1},
                                              CorporateAction{kAapl, open_ms(12), 0.5, 2, 1}};
  EXPECT_EQ((*s)->corporate_actions(), expected);

  // Two splits of one date multiply; a zero dividend is accepted.
  ChartSpec twice = daily_chart({15});
  twice.splits = {{open_of(12), {2, 1}}, {open_of(12), {3, 2}}};
  twice.dividends = {{open_of(11), 0}};
  auto t = parse_yahoo_chart_events(results_of(twice), kAapl);
  ASSERT_TRUE(t);
  ASSERT_EQ((*t)->corporate_actions().size(), 2u);
  EXPECT_EQ((*t)->corporate_actions()[0].dividendPerShare, 0);
  // 2/1 times 3/2 is stored as 6/2, not reduced to 3/1, so code that compares actions must expect
  // unreduced ratios.
  EXPECT_EQ((*t)->corporate_actions()[1].splitNumerator, 6);
  EXPECT_EQ((*t)->corporate_actions()[1].splitDenominator, 2);

  struct Refusal {
    std::string what;
    ChartSpec spec;
    std::string error;
  };
  // A zero denominator has to be refused before it is used as a divisor when volumes and prices
  // are rescaled.
  ChartSpec zero = daily_chart({15});
  zero.splits = {{open_of(12), {2, 0}}};
  ChartSpec negative = daily_chart({15});
  negative.dividends = {{open_of(12), -0.1}};
  ChartSpec empty;
  empty.no_result = true;
  const Refusal refusals[] = {
      {"denominator 0", zero, "invalid Yahoo split"},
      {"negative dividend", negative, "invalid Yahoo dividend"},
      {"no result", empty, "empty Yahoo Finance chart result"},
  };
  for (const auto& r : refusals) {
    auto out = parse_yahoo_chart_events(results_of(r.spec), kAapl);
    ASSERT_FALSE(out) << r.what;
    EXPECT_EQ(out.error(), MarketError::parse(r.error)) << r.what;
  }
}

// Yahoo's intraday prices may or may not be adjusted for a later split. The check compares a day's
// regular bars, as given and multiplied by the split ratio, with that day's as-traded range, and
// accepts the day when exactly one of the two fits.
TEST(YahooDailyReference, SplitBasisIsDecidedPerDay) {
  // The 15th traded 98..102; a 4-for-1 split took effect on the 16th.
  const auto reference = math::DailyReference::build({Bar{open_ms(15), 100, 102, 98, 101, 4000}},
                                                     {CorporateAction{kAapl, open_ms(16), 0, 4, 1}});
  TradingPeriodMap periods;
  // 23,400,000 ms is the six and a half hours of the regular session. A bar outside this period is
  // not used for the decision.
  periods[open_ms(15)] = TradingPeriod{open_ms(15) + 23400000, SessionKind::REGULAR};
  // The high and low lie 0.4 percent from the price, narrow enough to fit inside 98 to 102 on the
  // right basis. The pre-market bar comes last in the list, so the callers sort by time before the
  // check.
  auto day = [](double price) {
    return std::vector<Bar>{Bar{open_ms(15), price, price * 1.004, price * 0.996, price, 400},
                            Bar{open_ms(15) + 300000, price, price * 1.004, price * 0.996, price, 800},
                            // a pre-market print outside the day's range is not judged
                            Bar{open_ms(15) - 3600000, price * 2, price * 2, price * 2, price * 2, 40}};
  };
  const std::string unverified = "unverified Yahoo intraday split basis at " + std::to_string(open_ms(15));

  // 25 lies far below 98 to 102, but four times 25 is 100 and fits, so the bars were adjusted.
  // Prices are multiplied by 4 and volumes divided by 4, in place: 400 becomes 100. After sorting,
  // index 0 is the pre-market bar and index 1 the opening one.
  auto adjusted = day(25);
  std::sort(adjusted.begin(), adjusted.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  ASSERT_TRUE(verify_yahoo_split_basis(adjusted, reference, periods));
  EXPECT_EQ(adjusted[1].open, 100);
  EXPECT_DOUBLE_EQ(adjusted[1].high, 100.4);
  EXPECT_DOUBLE_EQ(adjusted[1].low, 99.6);
  EXPECT_EQ(adjusted[1].volume, 100);
  EXPECT_EQ(adjusted[0].volume, 10);  // the whole day is rescaled

  auto traded = day(100);
  std::sort(traded.begin(), traded.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  // The check works in place, so a copy is needed to show that bars already on the traded basis,
  // where 100 fits and 400 does not, are left alone.
  const auto before = traded;
  ASSERT_TRUE(verify_yahoo_split_basis(traded, reference, periods));
  EXPECT_EQ(traded, before);

  // 50 is below the range and 200 above it, so neither basis fits and the day is refused.
  auto neither = std::vector<Bar>{Bar{open_ms(15), 50, 50, 50, 50, 1}};
  EXPECT_EQ(verify_yahoo_split_basis(neither, reference, periods).error(), MarketError::parse(unverified));

  // A split so close to 1 that both bases fit is refused rather than guessed.
  const auto tiny = math::DailyReference::build({Bar{open_ms(15), 100, 102, 98, 101, 4000}},
                                                {CorporateAction{kAapl, open_ms(16), 0, 1.0001, 1}});
  // 100 and 100.01 both lie within 98 to 102, so the range can't tell the two bases apart.
  auto both = std::vector<Bar>{Bar{open_ms(15), 100, 100, 100, 100, 1}};
  EXPECT_EQ(verify_yahoo_split_basis(both, tiny, periods).error(), MarketError::parse(unverified));

  // A day before a split without its daily bar.
  auto earlier = std::vector<Bar>{Bar{open_ms(12), 100, 100, 100, 100, 1}};
  EXPECT_EQ(verify_yahoo_split_basis(earlier, reference, periods).error(),
            MarketError::parse("missing Yahoo daily split reference"));

  // Nothing after the bars: the reference is not even looked at.
  auto after = std::vector<Bar>{Bar{open_ms(16), 1, 1, 1, 1, 1}};
  EXPECT_TRUE(verify_yahoo_split_basis(after, math::DailyReference::build({}, {}), periods));
  // A dividend never triggers a check.
  const auto dividend = math::DailyReference::build({}, {CorporateAction{kAapl, open_ms(16), 0.5, 1, 1}});
  // The same bar of the 12th that was refused above for want of a daily bar passes here, because a
  // 1 to 1 ratio leaves no basis to decide.
  EXPECT_TRUE(verify_yahoo_split_basis(earlier, dividend, periods));
}

// Answers for the daily requests, changed by the test between calls.
struct DailyScript {
  // Guards both specs: the service's handler reads them while the test may be replacing them, and
  // set() changes the pair under one lock so that a reply never sees half of a change.
  std::mutex m;
  ChartSpec whole;
  ChartSpec recent;
  void install(test::YahooService& service) {
    service.handle([this](const test::RecordedRequest& r) -> std::optional<std::string> {
      std::lock_guard lock(m);
      // A target with range=5d gets the recent chart and any other target the whole one, so a test
      // can make the two disagree.
      return test::chart_reply(r.target.find("range=5d") != std::string::npos ? recent : whole);
    });
  }
  void set(ChartSpec w, ChartSpec r) {
    std::lock_guard lock(m);
    whole = std::move(w);
    recent = std::move(r);
  }
};

// Gives each test a new service and an adapter with an empty cache. The clocks are static and keep
// their values from one test to the next, so SetUp has to put both back.
struct YahooDailyCache : ::testing::Test {
  DailyScript script;  // outlives the stand-in that calls it
  test::YahooService service;
  std::shared_ptr<YahooAdapter> adapter;

  void SetUp() override {
    // Wednesday the 17th at 14:00 in New York, while the first script ends on the 16th: today's
    // bar is missing until a test adds it.
    TestClocks::wall_ms = edt_s(2026, 6, 17, 14, 0) * 1000;
    TestClocks::mono_ms = 1000000;
    script.set(daily_chart({10, 11, 12, 15, 16}), daily_chart({11, 12, 15, 16}));
    script.install(service);
    adapter = make(service.config(&TestClocks::wall, &TestClocks::mono));
  }
  // Dereferences the result unchecked, so the configuration passed in must be one that
  // with_settings accepts.
  static std::shared_ptr<YahooAdapter> make(YahooConfig config) {
    return std::dynamic_pointer_cast<YahooAdapter>(*YahooAdapter::create(config)->with_settings(std::nullopt, std::nullopt));
  }
  // The flag picks the freshness rule: true goes by the monotonic clock in seconds, false by the
  // wall clock in minutes and by the New York date.
  MarketResult<SharedDailyReference> fetch(bool daily, const SymbolId& symbol = kAapl) {
    return block_on(fetch_yahoo_daily_reference(*adapter, symbol, daily, RequestPriority::High));
  }
  // Built from the current wall clock, so it matches a request only if the clock has not moved
  // since that request was sent.
  std::string whole_target() const {
    return "/v8/finance/chart/AAPL?interval=1d&period1=0&period2=" + std::to_string(TestClocks::wall() / 1000) +
           "&events=div%2Csplits";
  }
  static constexpr const char* kRecent = "/v8/finance/chart/AAPL?interval=1d&range=5d&events=div%2Csplits";
};

TEST_F(YahooDailyCache, DailyCallersAcceptThreeSeconds) {
  auto first = fetch(true);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(service.targets(), std::vector<std::string>{whole_target()});
  // The limit is exclusive: at 2,999 ms the cached answer still serves, and at 3,000 ms a request
  // goes out. It is the five-day request, because the cache already holds the older bars.
  TestClocks::mono_ms += 2999;
  EXPECT_EQ(*fetch(true), *first);
  EXPECT_EQ(service.requests().size(), 1u);
  TestClocks::mono_ms += 1;
  auto third = fetch(true);
  ASSERT_TRUE(third);
  EXPECT_EQ(service.targets().back(), kRecent);
  EXPECT_EQ(*third, *first);  // an unchanged tail keeps the same object
  // Compares addresses, not contents: daily_bars_for hands out the vector inside the cached
  // reference instead of a copy.
  EXPECT_EQ(adapter->daily_bars_for(kAapl).get(), &(*first)->daily_bars());
}

TEST_F(YahooDailyCache, IntradayCallersAcceptFourMinutesOfOneDate) {
  auto first = fetch(false);
  ASSERT_TRUE(first);
  // Fetched at 14:00:00. The cache answers at 14:00:30 and at 14:04:30, and at 14:05:30 the five
  // minutes are over and the recent days are requested.
  TestClocks::wall_ms += 30000;  // same minute
  EXPECT_EQ(*fetch(false), *first);
  TestClocks::wall_ms += 4 * 60000;
  EXPECT_EQ(*fetch(false), *first);
  EXPECT_EQ(service.requests().size(), 1u);
  TestClocks::wall_ms += 60000;  // five minutes after the fetch
  EXPECT_EQ(*fetch(false), *first);
  EXPECT_EQ(service.targets().back(), kRecent);
  // The unchanged answer still counts as a fetch: the next minutes answer from the cache.
  TestClocks::wall_ms += 3 * 60000;
  // 14:08:30 is eight minutes after the first fetch but three after the second, so this holds only
  // if the unchanged answer renewed the fetch time.
  EXPECT_EQ(*fetch(false), *first);
  EXPECT_EQ(service.requests().size(), 2u);

  // After New York midnight the whole history is asked for again.
  TestClocks::wall_ms = edt_s(2026, 6, 18, 0, 1) * 1000;
  ASSERT_TRUE(fetch(false));
  EXPECT_EQ(service.targets().back(), whole_target());
}

TEST_F(YahooDailyCache, ChangedTailRebuildsAndNewSplitRefetchesEverything) {
  auto first = fetch(false);
  ASSERT_TRUE(first);
  // Today's bar appears: older bars kept, the recent ones replaced.
  script.set(daily_chart({10, 11, 12, 15, 16, 17}), daily_chart({12, 15, 16, 17}, 100));
  TestClocks::wall_ms += 10 * 60000;
  auto second = fetch(false);
  ASSERT_TRUE(second);
  // The cached object is replaced, not edited, so a caller that still holds the first reference
  // keeps a consistent view.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(service.targets().back(), kRecent);
  ASSERT_EQ((*second)->daily_bars().size(), 6u);
  // The recent chart begins on the 12th, so the 10th can only have come from the cached history,
  // while the 17th comes from the new answer.
  EXPECT_EQ((*second)->daily_bars().front().time, open_ms(10));
  EXPECT_EQ((*second)->daily_bars().back().time, open_ms(17));

  // A split the cache does not know: the whole history, in the same call.
  ChartSpec whole = daily_chart({10, 11, 12, 15, 16, 17});
  whole.splits = {{open_of(16), {2, 1}}};
  ChartSpec recent = daily_chart({12, 15, 16, 17});
  // The recent answer has to carry the split as well, since that is where the cache first meets
  // it. Merging alone would have left the cached bar of the 10th at a close of 101.
  recent.splits = whole.splits;
  script.set(whole, recent);
  TestClocks::wall_ms += 10 * 60000;
  auto third = fetch(false);
  ASSERT_TRUE(third) << third.error().debug();
  const auto targets = service.targets();
  // One request from the first fetch, one from the second and two from the third: the recent days
  // that reveal the split, then the whole history.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[2], kRecent);
  EXPECT_EQ(targets[3], whole_target());
  ASSERT_EQ((*third)->corporate_actions().size(), 1u);
  // The close of 101 on the 10th, doubled for the 2-for-1 split of the 16th.
  EXPECT_EQ((*third)->daily_bars().front().close, 202);

  // The corporate actions come from the same reference.
  auto actions = block_on(adapter->fetch_corporate_actions(kAapl, RequestPriority::High));
  ASSERT_TRUE(actions);
  EXPECT_EQ(*actions, (*third)->corporate_actions());
}

TEST_F(YahooDailyCache, AnEmptyWholeHistoryLeavesTheCacheAsItWas) {
  auto first = fetch(false);
  ASSERT_TRUE(first);
  script.set(daily_chart({}), daily_chart({}));
  // The new date forces the whole request, which now comes back without bars. That is an error for
  // the caller, but it must not wipe out the good reference already cached.
  TestClocks::wall_ms = edt_s(2026, 6, 18, 10, 0) * 1000;
  auto failed = fetch(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MarketError::parse("empty Yahoo daily reference"));
  EXPECT_EQ(adapter->cached_daily_reference(kAapl), *first);
  // An incremental answer without bars leads to the whole request, not an error of its own.
  TestClocks::wall_ms = edt_s(2026, 6, 17, 14, 0) * 1000;
  // A new adapter starts with an empty cache, so the failure above has no part in what follows.
  adapter = make(service.config(&TestClocks::wall, &TestClocks::mono));
  script.set(daily_chart({10, 11}), daily_chart({}));
  ASSERT_TRUE(fetch(false));
  TestClocks::wall_ms += 10 * 60000;
  const std::size_t before = service.requests().size();
  ASSERT_TRUE(fetch(false));
  // Two requests from one call: the five-day one that came back empty and the whole history that
  // stands in for it.
  EXPECT_EQ(service.requests().size(), before + 2);
  EXPECT_EQ(service.targets().back(), whole_target());
  // A failed request is answered as is; no stale fallback.
  service.handle([](const test::RecordedRequest&) { return std::optional<std::string>(test::http_reply(500, "{}")); });
  TestClocks::wall_ms += 10 * 60000;
  auto down = fetch(false);
  // The cache still holds a reference at this point, yet the caller gets the network error and not
  // the older data.
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, MarketErrorKind::Network);
}

TEST_F(YahooDailyCache, TheCacheKeepsTheMostRecentlyUsedSymbolsAndNoIdleLocks) {
  auto config = service.config(&TestClocks::wall, &TestClocks::mono);
  // The cap is part of the configuration, so it has to be set before the adapter is made.
  config.daily_reference_cap = 2;
  adapter = make(config);
  const SymbolId msft = *SymbolId::create(Market::US, "NASDAQ", "MSFT");
  const SymbolId amd = *SymbolId::create(Market::US, "NASDAQ", "AMD");
  ASSERT_TRUE(fetch(false, kAapl));
  ASSERT_TRUE(fetch(false, msft));
  EXPECT_NE(adapter->cached_daily_reference(kAapl), nullptr);  // a use: MSFT is now the oldest
  ASSERT_TRUE(fetch(false, amd));
  EXPECT_NE(adapter->cached_daily_reference(kAapl), nullptr);
  // With room for two, the third symbol pushes out the one used longest ago. Reading AAPL above
  // refreshed it, so MSFT goes although it was fetched later.
  EXPECT_EQ(adapter->cached_daily_reference(msft), nullptr);
  EXPECT_NE(adapter->cached_daily_reference(amd), nullptr);
  // A symbol fetched again after eviction is a new object: one more request, never an old answer.
  const std::size_t before = service.requests().size();
  ASSERT_TRUE(fetch(false, msft));
  EXPECT_EQ(service.requests().size(), before + 1);
  std::lock_guard lock(adapter->daily_references()->locks_m);
  // A symbol's lock must go once no caller needs it, or the map would grow with the number of
  // symbols ever asked for, whatever the cap. The map is read under locks_m, the mutex that guards
  // it.
  EXPECT_TRUE(adapter->daily_references()->locks.empty());
}

TEST_F(YahooDailyCache, ConcurrentCallersShareOneRefresh) {
  service.handle([this](const test::RecordedRequest&) -> std::optional<std::string> {
    // The delay keeps the first request open while the other two callers arrive; with an instant
    // reply they might simply find a filled cache, and the waiting would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(script.m);
    return test::chart_reply(script.whole);
  });
  boost::asio::io_context io;
  // Filled by completion handlers that all run inside io.run() on this thread, so it needs no
  // lock, and it is complete when run() returns.
  std::vector<SharedDailyReference> answers;
  for (int i = 0; i < 3; ++i)
    boost::asio::co_spawn(io, fetch_yahoo_daily_reference(*adapter, kAapl, false, RequestPriority::High),
                          [&](std::exception_ptr e, MarketResult<SharedDailyReference> r) {
                            ASSERT_FALSE(e);
                            ASSERT_TRUE(r);
                            answers.push_back(*r);
                          });
  io.run();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  // The two waiting callers must look at the cache again once the first has finished; otherwise
  // each would send a request of its own and the count would be 3.
  EXPECT_EQ(service.requests().size(), 1u);
  std::lock_guard lock(adapter->daily_references()->locks_m);
  EXPECT_TRUE(adapter->daily_references()->locks.empty());
}

}  // namespace
}  // namespace qx::adapters
