/*
 * Checks the record of a stream's signs of life and the handle that stops the stream. Messages and
 * data are timed separately: touch marks a message, which decides recency, while record_data feeds
 * the average interval from which staleness is judged. Either one can wake a waiting task, but
 * only after arm_wakeup, and each arming is spent by one wake-up. The handle tests follow the
 * cancel signal through firing, destruction, moving and assignment. Time comes from a fake clock
 * or from explicit arguments, so nothing here sleeps.
 */
#include "qx/datahub/stream_activity.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "hub_test_kit.hpp"

namespace qx {
namespace {

using hubtest::FakeClock;

// The clock is declared first because the record is constructed from it.
struct Activity {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'000'000);
  StreamActivity a{clock};
};

TEST(StreamActivity, FreshRecordIsNeitherRecentNorStale) {
  Activity s;
  // Tried before, at and long after the clock's start: without a recorded message or data, no
  // value of now may count as recent or stale.
  for (std::int64_t now : {std::int64_t{0}, std::int64_t{1'000'000}, std::int64_t{9'000'000'000}}) {
    EXPECT_FALSE(s.a.is_recent(now, 60000));
    EXPECT_FALSE(s.a.is_stale(now));
  }
  EXPECT_EQ(s.a.timestamps(), (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{}));
}

// The window excludes its end: with 60,000 ms, an age of 59,999 is recent and an age of 60,000 is
// not.
TEST(StreamActivity, RecentWithinTheWindowByTheMessageClock) {
  Activity s;
  s.a.touch();
  const std::int64_t at = s.clock->wall_ms();
  EXPECT_TRUE(s.a.is_recent(at + 59999, 60000));
  EXPECT_FALSE(s.a.is_recent(at + 60000, 60000));
  EXPECT_TRUE(s.a.is_recent(at - 5000, 60000));  // a clock that went back counts as recent
  EXPECT_EQ(s.a.timestamps().first, at);
  EXPECT_EQ(s.a.timestamps().second, std::nullopt);
  EXPECT_FALSE(s.a.is_stale(at + 10'000'000));  // messages are not data
}

// The expected values fit an average that starts at 0 and moves a quarter of the way to each new
// interval, intervals being cut at 300,000 ms: one minute gives 60,000 / 4 = 15,000. Staleness
// comes at four times the average, held between 90,000 and 600,000: 4 × 15,000 is raised to
// 90,000, and 4 × 29,903 stays 119,612.
TEST(StreamActivity, StalenessFollowsTheAverageDataInterval) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> arrivals;  // offsets from 1,000,000
    std::int64_t average;
    std::int64_t stale_after;
  };
  const Case cases[] = {
      {"one arrival", {0}, 0, 90000},
      {"two arrivals a minute apart", {0, 60000}, 15000, 90000},
      {"a long pause counts as five minutes", {0, 1'000'000}, 75000, 300000},
      {"same millisecond leaves the average", {0, 60000, 60000}, 15000, 90000},
      {"earlier time leaves the average", {0, 60000, 30000}, 15000, 90000},
      {"steady 30 s data", {0, 30000, 60000, 90000, 120000, 150000, 180000, 210000, 240000, 270000, 300000,
                            330000, 360000, 390000, 420000, 450000, 480000, 510000, 540000, 570000, 600000},
       29903, 119612},
      {"slow data is capped at ten minutes", {0, 300000, 600000, 900000, 1200000, 1500000, 1800000, 2100000,
                                              2400000, 2700000, 3000000, 3300000, 3600000, 3900000, 4200000},
       294654, 600000},
  };
  for (const auto& c : cases) {
    Activity s;
    for (auto t : c.arrivals) s.a.record_data(1'000'000 + t);
    EXPECT_EQ(s.a.avg_interval_ms(), c.average) << c.name;
    EXPECT_EQ(s.a.stale_after_ms(), c.stale_after) << c.name;
    // The last arrival recorded, not the latest in time: in the case with an earlier time the
    // record moves back to 1,030,000, and staleness counts from there.
    const std::int64_t last = 1'000'000 + c.arrivals.back();
    EXPECT_EQ(s.a.timestamps().second, last) << c.name;
    EXPECT_FALSE(s.a.is_stale(last + c.stale_after - 1)) << c.name;
    EXPECT_TRUE(s.a.is_stale(last + c.stale_after)) << c.name;
  }
}

// Runs `task` and the rest of the test's steps on one context; answers whether the
// waiter finished.
struct Waiter {
  boost::asio::io_context io;
  bool done = false;
  void start(rt::Task<void> wait) {
    // The task and the flag are parameters, not captures: parameters are kept in the coroutine's
    // frame, while captures would vanish with the temporary lambda at the first suspension.
    boost::asio::co_spawn(
        io,
        [](rt::Task<void> w, bool* flag) -> rt::Task<void> {
          co_await std::move(w);
          *flag = true;
        }(std::move(wait), &done),
        boost::asio::detached);
    // Runs what is ready without blocking, so the waiter has reached its wait before the test's
    // next step.
    io.poll();
  }
  // Polls first, since a wake-up may only have queued the waiter's continuation; a waiter still
  // asleep gives false instead of hanging the test.
  bool finished() {
    io.poll();
    return done;
  }
};

TEST(StreamActivity, OneArmingWakesOnce) {
  Activity s;
  // Not armed: a touch wakes nobody.
  Waiter first;
  first.start(s.a.wait_for_wakeup());
  s.a.touch();
  EXPECT_FALSE(first.finished());
  // Armed: the next sign of life wakes, and only that one.
  s.a.arm_wakeup();
  s.a.record_data(s.clock->wall_ms());
  EXPECT_TRUE(first.finished());
  Waiter second;
  second.start(s.a.wait_for_wakeup());
  s.a.touch();
  EXPECT_FALSE(second.finished());
  // Arming after the wait has begun works as well: the waiter already suspended is the one woken.
  s.a.arm_wakeup();
  s.a.touch();
  EXPECT_TRUE(second.finished());
}

TEST(StreamActivity, WaitCreatedBeforeTheWakeUpCompletesWhenAwaitedLater) {
  Activity s;
  // Only created here, not yet awaited. The wait counts from its creation, so the wake-up below is
  // not lost although nobody is suspended on it yet.
  auto early = s.a.wait_for_wakeup();
  s.a.arm_wakeup();
  s.a.touch();
  Waiter w;
  w.start(std::move(early));
  EXPECT_TRUE(w.finished());
  // A wait created after the wake-up does not see it.
  Waiter late;
  late.start(s.a.wait_for_wakeup());
  EXPECT_FALSE(late.finished());
  s.a.arm_wakeup();
  s.a.record_data(s.clock->wall_ms());
  EXPECT_TRUE(late.finished());
}

TEST(StreamHandle, ReleasingSendsTheCancelSignalOnce) {
  auto [tx, rx] = rt::oneshot<std::monostate>();
  // Held in an optional so that the test can destroy the handle at a chosen moment, after the
  // signal has already been fired.
  std::optional<StreamHandle> handle = new_stream_handle(std::move(tx), std::make_shared<FakeClock>());
  auto activity = handle->activity;
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->timestamps().first, std::nullopt);
  fire_cancel_signal(*handle);
  EXPECT_FALSE(handle->cancel.has_value());
  fire_cancel_signal(*handle);  // nothing left to send
  handle.reset();
  EXPECT_EQ(hubtest::block_on(rx.recv()), std::optional<std::monostate>(std::monostate{}));

  // Dropping the handle alone stops the task.
  auto [tx2, rx2] = rt::oneshot<std::monostate>();
  { StreamHandle h = new_stream_handle(std::move(tx2)); }
  EXPECT_TRUE(hubtest::block_on(rx2.recv()).has_value());

  // A moved-from handle sends nothing; the new owner sends once.
  auto [tx3, rx3] = rt::oneshot<std::monostate>();
  StreamHandle a = new_stream_handle(std::move(tx3));
  StreamHandle b = std::move(a);
  fire_cancel_signal(a);
  EXPECT_TRUE(b.cancel.has_value());
  // Assigning an empty handle releases the stream that b owned, which sends its signal just as
  // destruction does.
  b = StreamHandle{};
  EXPECT_TRUE(hubtest::block_on(rx3.recv()).has_value());
}

}  // namespace
}  // namespace qx
