/*
 * Checks how YahooAdapter turns a request for a page of bars into chart requests, and the replies
 * into bars, against a test service that generates its answers. A test sets the wall and monotonic
 * clocks, asks through page(), then reads the recorded targets to see which interval and window
 * were requested. A daily chart serves as the reference for intraday pages; one-minute pages of
 * 390 bars or more also leave their window in a request log, which later pages and edge notices
 * read. The clocks are static and shared between tests, so SetUp sets both before it builds the
 * adapter.
 */
#include <thread>

#include <gtest/gtest.h>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/adapters/yahoo/yahoo_history.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::ChartBar;
using test::ChartSession;
using test::ChartSpec;
using test::edt_s;
using test::TestClocks;

const SymbolId kApple = *SymbolId::create(Market::US, "NASDAQ", "AAPL");
constexpr std::int64_t kDay = 86400;

// Reads a query parameter as a number. A missing one comes back as 0, the same as a literal
// period1=0, and text that does not begin with a number makes stoll throw.
std::int64_t param(const std::string& target, const std::string& name) {
  return std::stoll(test::query_param(target, name).value_or("0"));
}

// Gives one bar per listed day of June 2026, stamped 09:30 New York time. Prices and volume are
// the same on each day, so tests vary only which days exist and which splits, dividends or extra
// bars they add.
ChartSpec daily_chart_of(std::vector<unsigned> days) {
  ChartSpec s;
  s.granularity = "1d";
  for (unsigned d : days) s.bars.push_back(ChartBar{edt_s(2026, 6, d, 9, 30), 100, 102, 98, 101, 1000});
  return s;
}

// Members are destroyed in reverse order, so the fixture lets go of its adapter before the service
// that the adapter talks to.
struct YahooHistory : ::testing::Test {
  test::YahooService service;
  std::shared_ptr<YahooAdapter> adapter;
  std::atomic<std::int64_t> minute_floor{0};  // no one-minute bars before this (seconds)

  // 14:00 on a Wednesday falls in the middle of a session: today has some intraday bars, while the
  // daily chart served by default ends with Tuesday the 16th.
  void SetUp() override {
    use_now(edt_s(2026, 6, 17, 14, 0));  // a Wednesday
    TestClocks::mono_ms = 5000000;
    serve([](const std::string&) { return std::optional<std::string>(); });
    adapter = make(service.config(&TestClocks::wall, &TestClocks::mono));
  }
  static void use_now(std::int64_t s) { TestClocks::wall_ms = s * 1000; }
  static std::int64_t now() { return TestClocks::wall() / 1000; }
  // Passing nullopt twice overrides neither setting. The cast back to YahooAdapter is needed
  // because the tests reach for its request log, edge notices and forget_symbol_state.
  static std::shared_ptr<YahooAdapter> make(YahooConfig config) {
    return std::dynamic_pointer_cast<YahooAdapter>(
        *YahooAdapter::create(std::move(config))->with_settings(std::nullopt, std::nullopt));
  }
  // Daily answers for June 10-16; intraday answers generated for the window asked;
  // `special` may answer first.
  void serve(std::function<std::optional<std::string>(const std::string&)> special) {
    // special is copied into the handler, while this is captured to reach minute_floor, which is
    // loaded at each intraday request and so can be moved without calling serve again. A second
    // call to serve changes the answers to later requests, but not a daily answer the adapter has
    // already cached.
    service.handle([this, special](const test::RecordedRequest& r) -> std::optional<std::string> {
      if (auto reply = special(r.target)) return reply;
      const auto interval = test::query_param(r.target, "interval").value_or("");
      if (interval == "1d") return test::chart_reply(daily_chart_of({10, 11, 12, 15, 16}));
      const std::int64_t p1 = param(r.target, "period1");
      const std::int64_t p2 = param(r.target, "period2");
      // Any interval not named here gets hourly steps, and 60m relies on that.
      const std::int64_t step = interval == "1m" ? 60 : interval == "5m" ? 300 : interval == "15m" ? 900 : 3600;
      return test::chart_reply(test::intraday_chart(p1, p2, step, interval, interval == "1m" ? minute_floor.load() : 0));
    });
  }
  // Takes seconds and passes milliseconds. A bound left out stays nullopt, so a test can ask for
  // the newest bars, the first bars from a start or the last bars up to an end.
  MarketResult<BarPage> page(const Timeframe& tf, std::uint64_t limit, std::optional<std::int64_t> start_s = {},
                          std::optional<std::int64_t> end_s = {}) {
    HistoryRequest r{kApple, tf, limit, std::nullopt, std::nullopt};
    if (start_s) r.start = *start_s * 1000;
    if (end_s) r.end = *end_s * 1000;
    return block_on(fetch_bar_page(*adapter, r, RequestPriority::High));  // as the hub asks
  }
  // Compares the whole value, so asking for 5m does not pick up 15m as a substring search would.
  // The order of service.targets() is kept, which lets tests take back() as the latest request.
  std::vector<std::string> chart_targets(const std::string& interval) const {
    std::vector<std::string> out;
    for (const auto& t : service.targets())
      if (test::query_param(t, "interval") == interval) out.push_back(t);
    return out;
  }
  // Takes the log's mutex, so it must not be called while a test already holds that lock.
  std::size_t logged() const {
    std::lock_guard lock(adapter->request_log()->m);
    return adapter->request_log()->entries.size();
  }
};

TEST_F(YahooHistory, FiveMinutesOnASundayEndAtFridaysClose) {
  use_now(edt_s(2026, 6, 14, 12, 0));
  auto p = page(Timeframe::M5, 100);
  ASSERT_TRUE(p) << p.error().debug();
  // The market is closed on Sunday, so the window is measured back from Friday's 16:00 close and
  // not from now.
  const std::int64_t anchor = edt_s(2026, 6, 12, 16, 0);
  const auto targets = service.targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/v8/finance/chart/AAPL?interval=1d&period1=0&period2=" + std::to_string(now()) +
                            "&events=div%2Csplits");
  // The start lies four times the requested span before the anchor: 4 * 100 * 300 s = 120000 s, or
  // 33 h 20 min, which gives Thursday 06:40. The end is still now, so the closed weekend lies
  // inside the window.
  EXPECT_EQ(targets[1], "/v8/finance/chart/AAPL?interval=5m&period1=" + std::to_string(anchor - 4 * 100 * 300) +
                            "&period2=" + std::to_string(now()) + "&includePrePost=true&events=div%2Csplits");
  ASSERT_EQ(p->bars.size(), 100u);
  // Bars carry their opening time, so the last five minutes before 16:00 are stamped 15:55.
  EXPECT_EQ(p->bars.back().time, (anchor - 300) * 1000);
  EXPECT_EQ(p->newest_time, (anchor - 300) * 1000);
}

TEST_F(YahooHistory, TrimsToTheLimitFromTheRightEnd) {
  const std::int64_t monday = edt_s(2026, 6, 15, 9, 30);
  // With a start and no end, the bars nearest the start are kept. A session holds 78 five-minute
  // bars, so the 100 run through Monday and 22 bars into Tuesday.
  auto forward = page(Timeframe::M5, 100, monday);
  ASSERT_TRUE(forward);
  ASSERT_EQ(forward->bars.size(), 100u);
  EXPECT_EQ(forward->bars.front().time, monday * 1000);
  // With an end and no start, the bars nearest the end are kept, and a bar opening exactly at the
  // end counts. Tuesday 09:30 to 12:00 gives 31 bars and Monday supplies the other 69.
  auto back = page(Timeframe::M5, 100, std::nullopt, edt_s(2026, 6, 16, 12, 0));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->bars.size(), 100u);
  EXPECT_EQ(back->bars.back().time, edt_s(2026, 6, 16, 12, 0) * 1000);

  // Daily frames come from the reference alone.
  const std::size_t before = service.requests().size();
  auto days = page(Timeframe::D1, 3);
  ASSERT_TRUE(days);
  ASSERT_EQ(days->bars.size(), 3u);
  EXPECT_EQ(days->bars.back().time, edt_s(2026, 6, 16, 9, 30) * 1000);
  EXPECT_EQ(days->newest_time, edt_s(2026, 6, 16, 9, 30) * 1000);
  EXPECT_EQ(service.requests().size(), before);  // the same-minute cache answered

  auto seconds = page(Timeframe::S1, 10);
  // The refusal comes before any request is sent, as the unchanged request count below shows.
  ASSERT_FALSE(seconds);
  EXPECT_EQ(seconds.error(), MarketError::unsupported_timeframe("us-equities", Timeframe::S1));
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(YahooHistory, OneMinutePagesRespectTheServicesReach) {
  // 389 bars: the general route, a window of at most seven days.
  auto general = page(Timeframe::M1, 389);
  // 390 is the number of minutes in a session from 09:30 to 16:00, and it is the first limit that
  // takes the deep route. Asking for 389 and then 390 pins both sides of that boundary.
  ASSERT_TRUE(general) << general.error().debug();
  EXPECT_EQ(general->bars.size(), 389u);
  auto minutes = chart_targets("1m");
  ASSERT_EQ(minutes.size(), 1u);
  EXPECT_EQ(param(minutes[0], "period2"), now());
  EXPECT_GE(param(minutes[0], "period1"), now() - 604800);
  // The general route leaves no trace in the request log, so its windows cannot be reused by later
  // pages.
  EXPECT_EQ(logged(), 0u);
  // 390 bars: the deep route, which logs its window.
  auto deep = page(Timeframe::M1, 390);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->bars.size(), 390u);
  minutes = chart_targets("1m");
  ASSERT_EQ(minutes.size(), 2u);
  EXPECT_EQ(minutes[1], "/v8/finance/chart/AAPL?interval=1m&period1=" + std::to_string(now() - 604800) +
                            "&period2=" + std::to_string(now()) + "&includePrePost=true&events=div%2Csplits");
  EXPECT_EQ(logged(), 1u);

  // A start 40 days back begins at the 30-day edge.
  const std::int64_t earliest = (now() - 2592000) / 60 * 60 + 60;
  auto clamped = page(Timeframe::M1, 100, now() - 40 * kDay);
  ASSERT_TRUE(clamped);
  minutes = chart_targets("1m");
  EXPECT_EQ(param(minutes.back(), "period1"), earliest);
  // The seven-day window follows the clamped start, so it ends on 25 May and does not reach now.
  EXPECT_EQ(param(minutes.back(), "period2"), earliest + 604800);
  ASSERT_EQ(clamped->bars.size(), 100u);
  EXPECT_GE(clamped->bars.front().time, earliest * 1000);

  // An end 31 days back lies beyond it: an empty page, no minute request.
  const std::size_t before = minutes.size();
  // The limits lie on either side of 390, so both the general and the deep route must give the
  // empty page.
  for (std::uint64_t limit : {100u, 500u}) {
    auto gone = page(Timeframe::M1, limit, std::nullopt, now() - 31 * kDay);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->bars.empty());
    EXPECT_FALSE(gone->newest_time);
  }
  EXPECT_EQ(chart_targets("1m").size(), before);
}

TEST_F(YahooHistory, HoursSpliceFifteenMinuteAndHourlyAnswers) {
  // Wholly older than 58 days: one hourly request.
  auto old = page(Timeframe::H1, 10, std::nullopt, now() - 70 * kDay);
  ASSERT_TRUE(old) << old.error().debug();
  EXPECT_EQ(old->bars.size(), 10u);
  EXPECT_EQ(chart_targets("60m").size(), 1u);
  EXPECT_TRUE(chart_targets("15m").empty());

  // Wholly recent: one 15-minute request folded into hours.
  auto recent = page(Timeframe::H1, 20);
  ASSERT_TRUE(recent);
  EXPECT_EQ(chart_targets("15m").size(), 1u);
  EXPECT_EQ(chart_targets("60m").size(), 1u);
  // The window opens on Saturday: Monday, Tuesday and today's hours, the running one kept.
  ASSERT_EQ(recent->bars.size(), 19u);
  // Volume 40 is four quarter-hours of 10 each, which shows the hour was folded from 15-minute
  // bars.
  EXPECT_EQ(recent->bars.front(), (Bar{edt_s(2026, 6, 15, 9, 30) * 1000, 100, 101, 99, 100.5, 40}));
  EXPECT_EQ(recent->bars.back().time, edt_s(2026, 6, 17, 13, 30) * 1000);
  // At 14:00 the running hour holds just the 13:30 and 13:45 quarters, hence 2 * 10.
  EXPECT_EQ(recent->bars.back().volume, 20);

  // Spanning the cutoff: the older part as hours, then the recent part.
  const std::int64_t start = now() - 70 * kDay;
  auto both = page(Timeframe::H1, 5000, start);
  ASSERT_TRUE(both);
  const auto hourly = chart_targets("60m");
  ASSERT_EQ(hourly.size(), 2u);
  // The hourly request ends at the very second where the 15-minute one begins, so the two parts
  // meet without a gap.
  EXPECT_EQ(param(hourly[1], "period2"), yahoo_splice_cutoff(now()));
  EXPECT_EQ(param(chart_targets("15m").back(), "period1"), yahoo_splice_cutoff(now()));
  EXPECT_TRUE(std::is_sorted(both->bars.begin(), both->bars.end(),
                             [](const Bar& a, const Bar& b) { return a.time < b.time; }));
}

TEST_F(YahooHistory, RefusedFifteenMinutesFallBackToOneHourlyWindow) {
  serve([](const std::string& target) -> std::optional<std::string> {
    if (target.find("interval=15m") != std::string::npos) return test::http_reply(422, "{}", {}, "Unprocessable Entity");
    return std::nullopt;
  });
  // A 422 for the 15-minute chart makes the adapter ask for the same window in hours, so the page
  // still has its 19 bars. The comparison of period1 below ties the two requests together.
  auto p = page(Timeframe::H1, 20);
  ASSERT_TRUE(p) << p.error().debug();
  EXPECT_EQ(p->bars.size(), 19u);
  const auto hourly = chart_targets("60m");
  ASSERT_EQ(hourly.size(), 1u);
  EXPECT_EQ(param(hourly[0], "period1"), param(chart_targets("15m")[0], "period1"));
  EXPECT_EQ(param(hourly[0], "period2"), now());

  // An older part that fails is forgiven for an open-ended page with recent bars.
  serve([](const std::string& target) -> std::optional<std::string> {
    if (target.find("interval=60m") != std::string::npos) return test::http_reply(500, "{}");
    return std::nullopt;
  });
  // At seven hours a session, 640 bars need more than 90 sessions, which reaches far past the
  // cutoff and so calls for an hourly part. The new handler serves 15-minute bars again, so the
  // recent part succeeds.
  auto forgiven = page(Timeframe::H1, 640);
  ASSERT_TRUE(forgiven) << forgiven.error().debug();
  EXPECT_FALSE(forgiven->bars.empty());
  // An explicit start makes the older part something the caller asked for, so its failure becomes
  // the answer instead of a shorter page.
  auto strict = page(Timeframe::H1, 640, now() - 100 * kDay);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, MarketErrorKind::Network);
}

TEST_F(YahooHistory, ATimedOutFifteenMinuteRequestIsAnswered) {
  auto config = service.config(&TestClocks::wall, &TestClocks::mono);
  // The limit has to stay well below the handler's 1500 ms delay; otherwise the 500 reply would
  // arrive and the test would no longer exercise a timeout.
  config.chart_timeout = std::chrono::milliseconds(200);
  adapter = make(config);
  serve([](const std::string& target) -> std::optional<std::string> {
    if (target.find("interval=15m") == std::string::npos) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return test::http_reply(500, "{}");
  });
  auto p = page(Timeframe::H1, 20);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), MarketError::request_timed_out());
  // Unlike the 422 above, a timeout does not lead to an hourly request, so the caller is not kept
  // waiting for a second one.
  EXPECT_TRUE(chart_targets("60m").empty());
}

TEST_F(YahooHistory, DeepMinuteWindowsAreLoggedAndReused) {
  const std::int64_t noon = edt_s(2026, 6, 16, 12, 0);
  auto first = page(Timeframe::M1, 390, std::nullopt, noon);
  ASSERT_TRUE(first) << first.error().debug();
  ASSERT_EQ(first->bars.size(), 390u);
  EXPECT_EQ(first->bars.back().time, noon * 1000);
  auto minutes = chart_targets("1m");
  ASSERT_EQ(minutes.size(), 1u);
  // The page ends at noon, but the window runs to that day's 16:00 close and begins seven days
  // earlier. Pages with other ends on the same day therefore fit the same window.
  EXPECT_EQ(param(minutes[0], "period2"), edt_s(2026, 6, 16, 16, 0));
  EXPECT_EQ(param(minutes[0], "period1"), edt_s(2026, 6, 16, 16, 0) - 604800);

  // The next page back within 300 s comes from the log.
  TestClocks::mono_ms += 299000;
  auto second = page(Timeframe::M1, 390, std::nullopt, noon - 3600);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bars.back().time, (noon - 3600) * 1000);
  EXPECT_EQ(chart_targets("1m").size(), 1u);
  // Once 300 s have passed it is fetched again.
  TestClocks::mono_ms += 1000;
  // 299000 + 1000 ms is exactly 300 s, so an entry of that age already counts as too old.
  ASSERT_TRUE(page(Timeframe::M1, 390, std::nullopt, noon - 3600));
  EXPECT_EQ(chart_targets("1m").size(), 2u);
  // The new fetch is added beside the aged entry, which stays in the log.
  EXPECT_EQ(logged(), 2u);

  // Only a one-minute forget drops the symbol's windows.
  adapter->forget_symbol_state(kApple, Timeframe::M5);
  EXPECT_EQ(logged(), 2u);
  adapter->forget_symbol_state(kApple, Timeframe::M1);
  EXPECT_EQ(logged(), 0u);

  // The ninth window pushes the oldest out.
  std::shared_ptr<const RequestLogEntry> oldest;
  std::shared_ptr<const RequestLogEntry> second_oldest;
  for (int i = 0; i < 9; ++i) {
    // Each step of 301 s makes the previous entry too old to reuse, so all nine pages are fetched
    // although their ends, noon back to 10:40, lie in the same day's window.
    TestClocks::mono_ms += 301000;
    ASSERT_TRUE(page(Timeframe::M1, 390, std::nullopt, noon - i * 600));
    // The lock lasts until the end of the loop body, so it is released before the next page() call
    // adds its own entry.
    std::lock_guard lock(adapter->request_log()->m);
    if (i == 0) oldest = adapter->request_log()->entries.back();
    if (i == 1) second_oldest = adapter->request_log()->entries.back();
  }
  std::lock_guard lock(adapter->request_log()->m);
  const auto& entries = adapter->request_log()->entries;
  EXPECT_EQ(entries.size(), 8u);
  // Entries are compared by pointer, since windows of the same day look alike. The shared pointers
  // held here keep the dropped entry alive, so its address cannot be taken by a newer one.
  EXPECT_EQ(entries.front(), second_oldest);
  EXPECT_EQ(std::find(entries.begin(), entries.end(), oldest), entries.end());
}

TEST_F(YahooHistory, ASplitWidensTheWindowAndAdjustedDaysComeBackAsTraded) {
  // A 2-for-1 split took effect on Tuesday the 16th; the service sends Monday's minutes
  // halved, as it does.
  ChartSpec daily = daily_chart_of({10, 11, 12, 15, 16});
  daily.splits = {{edt_s(2026, 6, 16, 9, 30), {2, 1}}};
  // daily is captured by reference, so the changes made to it further down reach the next daily
  // request.
  serve([&](const std::string& target) -> std::optional<std::string> {
    if (test::query_param(target, "interval") == "1d") return test::chart_reply(daily);
    return std::nullopt;
  });
  const std::int64_t monday_noon = edt_s(2026, 6, 15, 12, 0);
  auto p = page(Timeframe::M5, 20, monday_noon);
  ASSERT_TRUE(p) << p.error().debug();
  EXPECT_EQ(param(chart_targets("5m").back(), "period1"), edt_s(2026, 6, 15, 9, 30));  // the whole session
  ASSERT_EQ(p->bars.size(), 20u);
  // The service's Monday bar is 100, 101, 99, 100.5 with volume 10. Undoing the 2-for-1 split
  // doubles the prices and halves the volume, giving 200, 202, 198, 201 and 5. The page still
  // starts at noon although the fetch began at 09:30.
  EXPECT_EQ(p->bars.front(), (Bar{monday_noon * 1000, 200, 202, 198, 201, 5}));

  // The deep route answers the checked days too, not the window as the service sent it.
  auto deep = page(Timeframe::M1, 390, std::nullopt, edt_s(2026, 6, 16, 12, 0));
  ASSERT_TRUE(deep) << deep.error().debug();
  ASSERT_EQ(deep->bars.size(), 390u);
  // Tuesday 09:30 to 12:00 holds 151 minutes, so 239 come from Monday, 12:01 to 15:59. The page
  // crosses the split: Monday's close is doubled to 201 and Tuesday's stays at 100.5.
  EXPECT_EQ(deep->bars.front().time, edt_s(2026, 6, 15, 12, 1) * 1000);
  EXPECT_EQ(deep->bars.front().close, 201);
  EXPECT_EQ(deep->bars.front().volume, 5);
  EXPECT_EQ(deep->bars.back().close, 100.5);

  // A dividend does not widen the window.
  daily.splits.clear();
  daily.dividends = {{edt_s(2026, 6, 16, 9, 30), 0.5}};
  // The clocks have not moved, so the old adapter would still answer from its cached daily chart
  // with the split in it. A new one has to fetch the dividend.
  adapter = make(service.config(&TestClocks::wall, &TestClocks::mono));
  ASSERT_TRUE(page(Timeframe::M5, 20, monday_noon));
  EXPECT_EQ(param(chart_targets("5m").back(), "period1"), monday_noon);
}

TEST_F(YahooHistory, ALoggedWindowThatNoLongerChecksOutIsFetchedAgain) {
  // The split of the 16th needs Monday's daily bar, which the reference lacks.
  ChartSpec daily = daily_chart_of({10, 11, 12, 16});
  daily.splits = {{edt_s(2026, 6, 16, 9, 30), {2, 1}}};
  serve([&](const std::string& target) -> std::optional<std::string> {
    if (test::query_param(target, "interval") == "1d") return test::chart_reply(daily);
    return std::nullopt;
  });
  // Tuesday alone needs no check: it trades after the split.
  auto tuesday = page(Timeframe::M1, 390, std::nullopt, edt_s(2026, 6, 16, 15, 59));
  ASSERT_TRUE(tuesday) << tuesday.error().debug();
  EXPECT_EQ(tuesday->bars.front().time, edt_s(2026, 6, 16, 9, 30) * 1000);
  EXPECT_EQ(logged(), 1u);
  // Reaching into Monday fails on the logged window: it is dropped and fetched anew,
  // and the fresh window's failure is the answer.
  TestClocks::mono_ms += 10000;
  auto monday = page(Timeframe::M1, 390, std::nullopt, edt_s(2026, 6, 16, 12, 0));
  ASSERT_FALSE(monday);
  EXPECT_EQ(monday.error(), MarketError::parse("missing Yahoo daily split reference"));
  EXPECT_EQ(chart_targets("1m").size(), 2u);
  // Neither the dropped window nor the fresh one that failed stays in the log.
  EXPECT_EQ(logged(), 0u);
}

TEST_F(YahooHistory, EdgeNoticesNameTheListingStartAndTheRetention) {
  // The listing's first day is 2 January 2020.
  ChartSpec listing = daily_chart_of({10, 11, 12, 15, 16});
  listing.bars.insert(listing.bars.begin(), ChartBar{test::utc_s(2020, 1, 2, 14, 30), 10, 11, 9, 10, 5});
  serve([&](const std::string& target) -> std::optional<std::string> {
    if (test::query_param(target, "interval") == "1d") return test::chart_reply(listing);
    return std::nullopt;
  });
  // Nothing cached: never "start".
  EXPECT_FALSE(adapter->history_edge_notice(kApple, Timeframe::D1, 0));
  // This page puts the daily chart into the cache, which is where the notices below find the
  // listing's first day.
  ASSERT_TRUE(page(Timeframe::D1, 5));
  const std::int64_t first_day = test::utc_s(2020, 1, 2, 14, 30) * 1000;  // 09:30 New York winter time
  EXPECT_EQ(adapter->history_edge_notice(kApple, Timeframe::D1, first_day), "start");
  // This time is also far beyond the five-minute retention, so "start" takes precedence over
  // "retention".
  EXPECT_EQ(adapter->history_edge_notice(kApple, Timeframe::M5, first_day - 1), "start");
  EXPECT_FALSE(adapter->history_edge_notice(kApple, Timeframe::D1, first_day + 86400000));
  // 2000 days back is December 2020, after the listing began and within the weekly reach, so there
  // is nothing to report.
  EXPECT_FALSE(adapter->history_edge_notice(kApple, Timeframe::W1, (now() - 2000 * kDay) * 1000));
  // Five-minute bars reach back 59 days; 60 and 58 test either side.
  EXPECT_EQ(adapter->history_edge_notice(kApple, Timeframe::M5, (now() - 60 * kDay) * 1000), "retention");
  EXPECT_FALSE(adapter->history_edge_notice(kApple, Timeframe::M5, (now() - 58 * kDay) * 1000));

  // A deep minute window at the retention edge whose first bar is 28 days back.
  minute_floor = now() - 28 * kDay;
  // Seven days back from this end would pass the 30-day limit, so the window is cut at that limit,
  // while its first bar comes two days later because of minute_floor.
  auto edge = page(Timeframe::M1, 390, std::nullopt, now() - 25 * kDay);
  ASSERT_TRUE(edge) << edge.error().debug();
  {
    std::lock_guard lock(adapter->request_log()->m);
    ASSERT_EQ(adapter->request_log()->entries.size(), 1u);
    EXPECT_TRUE(adapter->request_log()->entries.back()->at_retention_edge);
  }
  // 29 days back is within the 30-day limit but before the first bar served, so only the logged
  // window can tell that nothing older exists.
  const std::int64_t back29 = (now() - 29 * kDay) * 1000;
  TestClocks::mono_ms += 200000;
  EXPECT_EQ(adapter->history_edge_notice(kApple, Timeframe::M1, back29), "retention");
  EXPECT_FALSE(adapter->history_edge_notice(kApple, Timeframe::M3, back29));  // 3m never reads the log
  TestClocks::mono_ms += 100000;
  // The entry is now 300 s old and no longer consulted. At 31 days the plain 30-day limit gives
  // the notice without it.
  EXPECT_FALSE(adapter->history_edge_notice(kApple, Timeframe::M1, back29));
  EXPECT_EQ(adapter->history_edge_notice(kApple, Timeframe::M1, (now() - 31 * kDay) * 1000), "retention");
}

}  // namespace
}  // namespace qx::adapters
