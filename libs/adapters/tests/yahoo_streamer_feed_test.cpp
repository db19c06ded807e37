/*
 * Checks which bar a time falls into, and how a feed joins polled history pages with pushed ticks
 * into updates and closes. The bucket tests call quote_bucket_open directly with a scripted
 * calendar. The feed tests go through FeedRig: a test scripts a page, moves the manual clock on or
 * sends a tick, then reads the next event. Reading waits for an event, so a test shows that
 * something was dropped by sending a later input and finding that one's event next.
 */
#include "qx/adapters/transport/streamer_feed.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "qx/math/market_clock.hpp"
#include "streamer_test_kit.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;

const SymbolId kAaplNasdaq{"NASDAQ", "AAPL", Market::US};

// January 2024: New York keeps standard time (UTC-5).
std::int64_t est(unsigned day, int hh, int mm = 0, int ss = 0) {
  // Adding five hours turns New York time into UTC, and the factor 1000 turns seconds into
  // milliseconds: 09:30 becomes 14:30 UTC. The offset is fixed, so a summer date passed here would
  // be an hour off.
  return (test::utc_s(2024, 1, day, hh, mm, ss) + 5 * 3600) * 1000;
}
// Wednesday 10 January 2024.
std::int64_t wed(int hh, int mm = 0, int ss = 0) { return est(10, hh, mm, ss); }

// ---- buckets -----------------------------------------------------------------------------

TEST(StreamBuckets, AlignToSessionsThenWindowsThenTheOpen) {
  auto adapter = std::make_shared<test::ScriptedAdapter>();
  const std::vector<SessionSpan> regular{{wed(9, 30), wed(16), SessionKind::REGULAR}};
  // An early close at 13:00 starts a new hourly grid there, so 13:10 belongs to the 13:00 bar.
  // Without the calendar the same time counts from 09:30 and lands in the 12:30 bar.
  const std::vector<SessionSpan> early_post{{wed(9, 30), wed(13), SessionKind::REGULAR},
                                            {wed(13), wed(17), SessionKind::POST}};
  // With no calendar, intraday bars count from the 09:30 open: 17:12 is 7 h 42 min after it, and
  // seven whole hours give 16:30. Friday 19:59:59 still counts that way and gives 19:30, while
  // 20:00 keeps its plain hour.
  struct Case {
    const char* name;
    Timeframe tf;
    std::optional<std::vector<SessionSpan>> calendar;
    std::int64_t t;
    std::int64_t bucket;
  } cases[] = {
      {"1s-by-the-minute", Timeframe::S1, std::nullopt, wed(10, 0, 59), wed(10)},
      {"calendar-span", Timeframe::M5, regular, wed(9, 31, 10), wed(9, 30)},
      {"span-end-falls-through", Timeframe::M5, regular, wed(16), wed(16)},
      {"early-close-post-span", Timeframe::H1, early_post, wed(13, 10), wed(13)},
      {"open-alone-gives-half-hours", Timeframe::H1, std::nullopt, wed(13, 10), wed(12, 30)},
      {"after-hours-from-the-open", Timeframe::H1, std::nullopt, wed(17, 12), wed(16, 30)},
      {"before-the-open-plain", Timeframe::H1, std::nullopt, wed(7, 15), wed(7)},
      {"overnight-window", Timeframe::H1, std::nullopt, est(9, 22, 40), est(9, 22)},
      {"friday-before-20", Timeframe::H1, std::nullopt, est(12, 19, 59, 59), est(12, 19, 30)},
      {"friday-at-20-plain", Timeframe::H1, std::nullopt, est(12, 20), est(12, 20)},
      {"monday-0359-overnight", Timeframe::H1, std::nullopt, est(15, 3, 59), est(15, 3)},
      {"monday-0400-plain", Timeframe::H1, std::nullopt, est(15, 4), est(15, 4)},
      {"custom-6h-intraday", Timeframe::custom(6, TimeUnit::Hour), std::nullopt, wed(10, 47), wed(9, 30)},
      {"empty-calendar", Timeframe::M5, std::vector<SessionSpan>{}, wed(9, 31, 10), wed(9, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The adapter is shared, so each case has to set the calendar again or it would run with the
    // previous one. An empty calendar is a separate input from none, and must still place 09:31:10
    // in the 09:30 bar.
    adapter->calendar = c.calendar;
    EXPECT_EQ(quote_bucket_open(*adapter, kAaplNasdaq, c.tf, c.t), c.bucket);
  }
}

TEST(StreamBuckets, DailyFramesUseTheExchangeDay) {
  auto adapter = std::make_shared<test::ScriptedAdapter>();
  adapter->calendar = std::vector<SessionSpan>{{wed(9, 30), wed(16), SessionKind::REGULAR}};
  const Timeframe two_days = Timeframe::custom(2, TimeUnit::Day);
  // The calendar holds a regular span from 09:30, yet the expected bucket comes from the exchange
  // day alone, so intraday spans must not move daily and longer bars.
  for (const Timeframe& tf : {Timeframe::D1, two_days, Timeframe::W1}) {
    SCOPED_TRACE(tf.code());
    EXPECT_TRUE(is_daily_or_longer(tf));
    EXPECT_EQ(quote_bucket_open(*adapter, kAaplNasdaq, tf, wed(11, 5)), math::floor_to_session_bucket(wed(11, 5), tf, Market::US));
  }
  EXPECT_FALSE(is_daily_or_longer(Timeframe::custom(6, TimeUnit::Hour)));
  // The count nearly fills 32 bits, so multiplying it by a month's length in that width would wrap
  // and could make the frame look short.
  EXPECT_TRUE(is_daily_or_longer(Timeframe::custom(4'000'000'000u, TimeUnit::Month)));
}

// ---- the feed ----------------------------------------------------------------------------

Bar bar(std::int64_t t, double o, double h, double l, double c, double v) { return Bar{t, o, h, l, c, v}; }

// Without `newest` the page does not say how far the data reaches, and its last bar is expected as
// an update. With it, a last bar whose successor has already opened is expected as closed.
HistoryPage page(std::vector<Bar> bars, std::optional<std::int64_t> newest = std::nullopt) {
  HistoryPage p;
  p.bars = std::move(bars);
  p.newest_time = newest;
  return p;
}

struct FeedRig {
  // A poll asks for bars up to the wall clock's now: it stands after every bar handed over.
  FeedRig() { clock->wall_base = wed(20); }

  // Declared first and so destroyed last: the channel ends, the handle and the adapter all go
  // while the runtime still exists.
  test::RuntimeThread rt;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<test::ScriptedAdapter> adapter = std::make_shared<test::ScriptedAdapter>();
  std::optional<rt::ChannelSender<StreamerTick>> ticks;
  std::optional<rt::ChannelReceiver<StreamEvent>> events;
  std::optional<StreamHandle> handle;
  // Watches the object handed to the feed without keeping it alive. Its expiry is how the tests
  // see that the feed has let go of what it held.
  std::weak_ptr<int> upstream;

  ~FeedRig() {
    // The feed ends before the runtime does, so none of its waits is left behind.
    handle.reset();
    ticks.reset();
    test::eventually([&] { return upstream.expired(); });
  }

  MarketResult<StreamHandle> start(Timeframe tf) {
    auto [tx, rx] = rt::channel<StreamEvent>(64);
    auto [ttx, trx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
    // The feed polls every 3 s in active sessions and every 15 s in quiet ones; poll_with and the
    // quiet-session test advance the clock by these very numbers.
    StreamerFeedSettings settings("us-equities", 3s, 15s);
    settings.clock = clock->clock();
    // This local reference ends when start returns. From then on only the feed's own hold keeps
    // `upstream` from expiring.
    auto held = std::make_shared<int>(1);
    upstream = held;
    ticks.emplace(std::move(ttx));
    events.emplace(std::move(rx));
    StreamRequest request{kAaplNasdaq, tf};
    return start_streamer_feed(rt.spawner(), adapter, std::move(request), std::move(tx), std::move(trx), held,
                               std::move(settings));
  }
  void run(Timeframe tf) {
    auto h = start(tf);
    ASSERT_TRUE(h);
    handle.emplace(std::move(*h));
  }
  // Gives nullopt only once the channel is closed and drained, which describe() shows as "closed".
  std::optional<StreamEvent> next() { return rt.run(events->recv()); }
  void tick(double price, std::int64_t t, SessionKind session = SessionKind::REGULAR) {
    StreamerTick k;
    k.price = price;
    k.time = t;
    k.session = session;
    ASSERT_TRUE(rt.run(ticks->send(std::move(k))));
  }
  // The next poll: moves the clock a period on once the feed waits for it.
  void poll_with(MarketResult<HistoryPage> p) {
    // The page is scripted before the clock moves, so the poll that the advance wakes finds its
    // answer ready.
    adapter->give(std::move(p));
    ASSERT_TRUE(test::eventually([&] { return clock->pending() > 0; }));
    clock->advance(3s);
  }
};

// "U" or "C" followed by the bar's time and close, or "I" for an interruption.
std::string describe(const std::optional<StreamEvent>& e) {
  if (!e) return "closed";
  if (std::holds_alternative<StreamInterrupted>(*e)) return "I";
  auto text = [](const char* kind, const Bar& b) {
    return std::string(kind) + std::to_string(b.time) + "@" + std::to_string(b.close);
  };
  if (auto* u = std::get_if<BarUpdated>(&*e)) return text("U", u->bar);
  if (auto* c = std::get_if<BarClosed>(&*e)) return text("C", c->bar);
  return "other";
}
std::string upd(const Bar& b) { return describe(StreamEvent{BarUpdated{kAaplNasdaq, Timeframe::M5, b}}); }
std::string cls(const Bar& b) { return describe(StreamEvent{BarClosed{kAaplNasdaq, Timeframe::M5, b}}); }

const Bar b950 = bar(wed(9, 50), 10, 10.5, 9.5, 10.2, 50);
const Bar b955 = bar(wed(9, 55), 10.2, 10.6, 10, 10.4, 60);
const Bar b1000 = bar(wed(10), 10.4, 11, 10.3, 10.5, 100);
const Bar b1005 = bar(wed(10, 5), 10.5, 10.7, 10.4, 10.6, 20);

TEST(StreamerFeed, PollsSendTheNewestBarEveryTimeAndCloseWhatMovedOn) {
  FeedRig f;
  f.run(Timeframe::M5);
  f.adapter->give(page({b950, b955, b1000}));  // the first poll runs at once
  EXPECT_EQ(describe(f.next()), upd(b1000));
  f.poll_with(page({b955, b1000, b1005}));
  // The close of the bar left behind comes before the update of its successor. A consumer can
  // therefore finish 10:00 before it starts 10:05.
  EXPECT_EQ(describe(f.next()), cls(b1000));
  EXPECT_EQ(describe(f.next()), upd(b1005));
  f.poll_with(page({b955, b1000, b1005}));  // unchanged: still one update
  EXPECT_EQ(describe(f.next()), upd(b1005));

  const auto requests = f.adapter->requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].limit, 3u);
  EXPECT_EQ(requests[0].end, f.clock->wall_base);
  EXPECT_FALSE(requests[0].start);
  // Advancing leaves wall_base as it was, so the second request ends one 3 s period, 3000 ms,
  // after the first.
  EXPECT_EQ(requests[1].end, f.clock->wall_base + 3000);
}

TEST(StreamerFeed, FirstPollOfAClosedBarSendsItClosed) {
  FeedRig f;
  // The 10:00 bar's successor opens 300,000 ms later, at 10:05. The page's newest time is exactly
  // 10:05, and reaching that moment is enough to count the bar as closed.
  f.adapter->next_open = [](std::int64_t t) { return std::optional<std::int64_t>(t + 300'000); };
  f.run(Timeframe::M5);
  f.adapter->give(page({b950, b955, b1000}, wed(10, 5)));
  EXPECT_EQ(describe(f.next()), cls(b1000));
}

TEST(StreamerFeed, InterruptsOnlyBeforeTheFirstBarAndDropsEarlierTicks) {
  FeedRig f;
  f.run(Timeframe::M5);
  f.adapter->give(tl::unexpected(MarketError::network("down")));
  EXPECT_EQ(describe(f.next()), "I");
  f.tick(10.9, wed(10, 1));  // no bar yet: dropped
  // An empty page counts like a failed poll as long as no bar has been seen.
  f.poll_with(page({}));
  EXPECT_EQ(describe(f.next()), "I");
  f.poll_with(page({b950, b955, b1000}));
  EXPECT_EQ(describe(f.next()), upd(b1000));
  f.poll_with(tl::unexpected(MarketError::network("down again")));
  // Nothing for the failed poll: the next event is this tick's.
  f.tick(10.8, wed(10, 2));
  // 10.8 lies between the bar's low of 10.3 and high of 11, so the tick changes the close alone.
  Bar ticked = b1000;
  ticked.close = 10.8;
  EXPECT_EQ(describe(f.next()), upd(ticked));
}

TEST(StreamerFeed, MergesAFreshTickIntoThePolledBar) {
  FeedRig f;
  f.run(Timeframe::M5);
  f.adapter->give(page({b950, b955, b1000}));
  EXPECT_EQ(describe(f.next()), upd(b1000));

  // 11.5 is above the polled high of 11, so it becomes both high and close, while open, low and
  // the volume of 100 stay the page's.
  f.tick(11.5, wed(10, 2));
  auto e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  EXPECT_EQ(std::get<BarUpdated>(*e).bar, bar(wed(10), 10.4, 11.5, 10.3, 11.5, 100));

  // The same page again: the tick is fresh, so its close stands over the page's.
  f.poll_with(page({b950, b955, b1000}));
  e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  EXPECT_EQ(std::get<BarUpdated>(*e).bar, bar(wed(10), 10.4, 11.5, 10.3, 11.5, 100));

  // A changed page a period later: the tick is stale, the page's close and larger
  // volume win, the tick's high stays.
  Bar moved = b1000;
  moved.close = 10.8;
  moved.volume = 150;
  f.poll_with(page({b950, b955, moved}));
  e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  EXPECT_EQ(std::get<BarUpdated>(*e).bar, bar(wed(10), 10.4, 11.5, 10.3, 10.8, 150));
}

TEST(StreamerFeed, TicksOpenTheNextBarAndDropWhatIsInvalidOrOld) {
  FeedRig f;
  f.run(Timeframe::M5);
  f.adapter->give(page({b950, b955, b1000}));
  EXPECT_EQ(describe(f.next()), upd(b1000));

  // Had one of these three been taken, it would have closed the 10:00 bar and opened 10:05 at a
  // bad price. The flat bar at 10.65 expected below shows that the first price taken was the
  // later, valid one.
  f.tick(0, wed(10, 6));
  f.tick(-1, wed(10, 6));
  f.tick(std::nan(""), wed(10, 6));
  f.tick(10.9, wed(9, 58));  // an older bucket
  f.tick(10.65, wed(10, 5, 30));
  EXPECT_EQ(describe(f.next()), cls(b1000));
  const Bar opened = bar(wed(10, 5), 10.65, 10.65, 10.65, 10.65, 0);
  EXPECT_EQ(describe(f.next()), upd(opened));

  // A page that has not reached 10:05 yet leaves the tick-built bar current.
  f.poll_with(page({b950, b955, b1000}));
  f.tick(10.7, wed(10, 6));
  auto e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  // The open and low still come from the first tick at 10.65. A bar rebuilt from the second tick
  // would show 10.7 in all four prices.
  EXPECT_EQ(std::get<BarUpdated>(*e).bar, bar(wed(10, 5), 10.65, 10.7, 10.65, 10.7, 0));
}

TEST(StreamerFeed, AfterAPollClosesABarTheNextTickOpensWithoutClosingAgain) {
  FeedRig f;
  f.adapter->next_open = [](std::int64_t t) { return std::optional<std::int64_t>(t + 300'000); };
  f.run(Timeframe::M5);
  f.adapter->give(page({b950, b955, b1000}, wed(10, 5)));
  EXPECT_EQ(describe(f.next()), cls(b1000));
  f.tick(10.9, wed(10, 3));  // the closed bar's own bucket: dropped
  f.tick(10.65, wed(10, 5, 30));
  // The update follows the poll's close directly: a second close of 10:00 would have come first
  // here, and so would an event from the 10:03 tick.
  EXPECT_EQ(describe(f.next()), upd(bar(wed(10, 5), 10.65, 10.65, 10.65, 10.65, 0)));
}

TEST(StreamerFeed, DailyFeedTakesRegularTicksOnly) {
  FeedRig f;
  const std::int64_t day = math::floor_to_session_bucket(wed(11), Timeframe::D1, Market::US);
  const Bar daily = bar(day, 10, 11, 9, 10.5, 1000);
  f.run(Timeframe::D1);
  f.adapter->give(page({daily}));
  auto e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  // Taken, this price would raise the day's high from 11 to 12. The expected high of 11 shows that
  // it was ignored.
  f.tick(12, wed(8), SessionKind::PRE);
  f.tick(10.7, wed(11), SessionKind::REGULAR);
  e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  EXPECT_EQ(std::get<BarUpdated>(*e).bar, bar(day, 10, 11, 9, 10.7, 1000));
}

TEST(StreamerFeed, PreTicksMoveIntradayBars) {
  FeedRig f;
  const Bar pre = bar(wed(8), 10, 10, 10, 10, 5);
  f.run(Timeframe::M5);
  f.adapter->give(page({pre}));
  f.next();
  f.tick(10.2, wed(8, 1), SessionKind::PRE);
  auto e = f.next();
  ASSERT_TRUE(e && std::holds_alternative<BarUpdated>(*e));
  EXPECT_EQ(std::get<BarUpdated>(*e).bar.close, 10.2);
}

TEST(StreamerFeed, KeepsPollingAfterTheTickChannelCloses) {
  FeedRig f;
  f.run(Timeframe::M5);
  f.adapter->give(page({b950, b955, b1000}));
  EXPECT_EQ(describe(f.next()), upd(b1000));
  f.ticks.reset();  // the producer ends
  f.poll_with(page({b955, b1000, b1005}));
  EXPECT_EQ(describe(f.next()), cls(b1000));
  EXPECT_EQ(describe(f.next()), upd(b1005));
  // Losing the tick producer does not end the feed, so it must keep holding the upstream object
  // until the handle goes.
  EXPECT_FALSE(f.upstream.expired());
}

TEST(StreamerFeed, QuietSessionsPollAtTheLongPeriod) {
  FeedRig f;
  f.adapter->session = SessionKind::OVERNIGHT;
  f.run(Timeframe::M5);
  f.adapter->give(page({b1000}));
  f.next();
  // Scripted ahead of time, so a poll that came too early at 3 s would find a page and show up as
  // a second request.
  f.adapter->give(page({b1005}));
  ASSERT_TRUE(test::eventually([&] { return f.clock->pending() > 0; }));
  f.clock->advance(3s);  // not yet
  f.tick(10.55, wed(10, 2));  // the tick shows the feed is waiting, not polling
  f.next();
  EXPECT_EQ(f.adapter->requests().size(), 1u);
  ASSERT_TRUE(test::eventually([&] { return f.clock->pending() > 0; }));
  // 3 s and 12 s make the 15 s period counted from the last poll. If the tick had restarted the
  // wait, the poll would be due only at 18 s.
  f.clock->advance(12s);
  f.next();
  EXPECT_EQ(f.adapter->requests().size(), 2u);
}

TEST(StreamerFeed, RefusesSecondsAndReleasesEverything) {
  for (const Timeframe& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
    SCOPED_TRACE(tf.code());
    FeedRig f;
    // Uses start() instead of run(), because run() asserts success and the refusal itself is what
    // is examined here.
    auto h = f.start(tf);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, MarketErrorKind::UnsupportedTimeframe);
    EXPECT_EQ(h.error().message(), "provider 'us-equities' does not support timeframe " + tf.code());
    EXPECT_TRUE(f.upstream.expired());
    EXPECT_TRUE(f.ticks->receiver_gone());
    EXPECT_FALSE(f.next());  // the sink went too
  }
}

TEST(StreamerFeed, DroppingTheHandleEndsTheFeed) {
  FeedRig f;
  f.run(Timeframe::M5);
  f.adapter->give(page({b1000}));
  f.next();
  f.handle.reset();
  // The end is asynchronous, so the test waits for the release before it looks at the channels.
  EXPECT_TRUE(test::eventually([&] { return f.upstream.expired(); }));
  EXPECT_FALSE(f.next());
  EXPECT_TRUE(f.ticks->receiver_gone());
}

}  // namespace
}  // namespace qx::adapters
