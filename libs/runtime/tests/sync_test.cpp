#include "qx/runtime/sync.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "qx/runtime/spawn.hpp"

namespace qx::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Runs `body` to completion on a fresh single-threaded context.
template <class F>
void run(F body) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

Task<void> yield_a_few() {
  for (int i = 0; i < 5; ++i) co_await sleep_for(0ms);
}

TEST(Notify, StoresOnePermitAndWakesWaiters) {
  run([]() -> Task<void> {
    Notify n;
    n.notify_one();
    n.notify_one();  // permits do not add up
    co_await n.notified();
    // Nothing stored any more: the wait loses against a short timer.
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    auto r = co_await (n.notified() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);

    int woken = 0;
    auto ex = co_await asio::this_coro::executor;
    // Coroutine lambdas take what they use as parameters: captures would dangle.
    auto waiter = [](Notify& n, int& woken) -> Task<void> {
      co_await n.notified();
      ++woken;
    };
    auto h1 = spawn(ex, waiter(n, woken));
    auto h2 = spawn(ex, waiter(n, woken));
    co_await yield_a_few();
    n.notify_waiters();
    co_await yield_a_few();
    EXPECT_EQ(woken, 2);
  });
}

// A waiter that goes before it takes the wake it was handed gives it to the next waiter:
// cancelled just before the wake came, destroyed with its runtime without ever resuming,
// or the other side of its `||` winning before it resumed. The wake is neither lost (the
// next waiter resumes) nor doubled (nothing is stored besides).
TEST(Notify, AWaiterGoneBeforeTakingItsWakePassesItOn) {
  enum class Gone { CancelledThenWoken, WokenThenRuntimeDestroyed, WokenThenOtherSideWon };
  struct Case {
    const char* name;
    Gone how;
  };
  const Case cases[] = {
      {"cancelled, then woken before it resumed", Gone::CancelledThenWoken},
      {"woken, then its runtime destroyed unresumed", Gone::WokenThenRuntimeDestroyed},
      {"woken, then the other side of its || won before it resumed", Gone::WokenThenOtherSideWon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&c]() -> Task<void> {
      Notify n;
      // The first waiter runs on a context of its own that this test turns by hand, so it
      // resumes exactly when the case says.
      auto victims = std::make_unique<asio::io_context>();
      asio::cancellation_signal cancel;
      bool victim_woken = false;
      Notify other_side;
      asio::co_spawn(*victims,
                     [](Notify& n, Notify& other_side, bool& woken, bool raced) -> Task<void> {
                       if (raced) {
                         auto r = co_await (n.notified() || other_side.notified());
                         woken = r.index() == 0;
                       } else {
                         co_await n.notified();
                         woken = true;
                       }
                     }(n, other_side, victim_woken, c.how == Gone::WokenThenOtherSideWon),
                     asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      victims->poll();
      int next_woken = 0;
      auto next = spawn(co_await asio::this_coro::executor, [](Notify& n, int& woken) -> Task<void> {
        co_await n.notified();
        ++woken;
      }(n, next_woken));
      co_await yield_a_few();

      switch (c.how) {
        case Gone::CancelledThenWoken:
          // The signal takes the waiter out of the queue and queues its resumption, which
          // has not run yet.
          cancel.emit(asio::cancellation_type::terminal);
          EXPECT_EQ(victims->poll_one(), 1u);
          n.notify_one();
          victims->poll();
          break;
        case Gone::WokenThenRuntimeDestroyed:
          n.notify_one();
          victims.reset();
          break;
        case Gone::WokenThenOtherSideWon:
          // Both sides are woken; the other side resumes first and wins.
          other_side.notify_one();
          n.notify_one();
          victims->poll();
          break;
      }
      co_await yield_a_few();
      EXPECT_FALSE(victim_woken);
      EXPECT_EQ(next_woken, 1);
      // Nothing was stored besides: a waiter now waits.
      int later_woken = 0;
      auto later = spawn(co_await asio::this_coro::executor, [](Notify& n, int& woken) -> Task<void> {
        co_await n.notified();
        ++woken;
      }(n, later_woken));
      co_await yield_a_few();
      EXPECT_EQ(later_woken, 0);
      n.notify_one();
      co_await yield_a_few();
      EXPECT_EQ(later_woken, 1);
      n.notify_waiters();  // whatever still waits goes before the Notify does
      co_await yield_a_few();
    });
  }
}

TEST(Semaphore, PermitsReturnOnDropAndCancelledWaitersTakeNothing) {
  run([]() -> Task<void> {
    Semaphore sem(1);
    auto p = co_await sem.acquire();
    EXPECT_TRUE(p && p->held());
    EXPECT_EQ(sem.available(), 0u);
    EXPECT_FALSE(sem.try_acquire());

    // A waiter cancelled by a timeout takes no permit.
    asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
    auto r = co_await (sem.acquire() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);

    auto ex = co_await asio::this_coro::executor;
    bool second = false;
    auto h = spawn(ex, [](Semaphore& sem, bool& second) -> Task<void> {
      auto q = co_await sem.acquire();
      second = q.has_value();
    }(sem, second));
    co_await yield_a_few();
    EXPECT_FALSE(second);
    p.reset();  // give the permit back
    co_await yield_a_few();
    EXPECT_TRUE(second);
    EXPECT_EQ(sem.available(), 1u);  // the second holder dropped its permit too

    sem.close();
    EXPECT_FALSE(co_await sem.acquire());
  });
}

// One permit used as a lock (the drawing writers' order): a holder that is dropped
// while it waits on something else gives the lock to the next waiter.
TEST(Semaphore, ATaskDroppedWhileHoldingThePermitGivesItBack) {
  run([]() -> Task<void> {
    Semaphore sem(1);
    Notify never;
    auto ex = co_await asio::this_coro::executor;
    bool holding = false;
    auto holder = spawn(ex, [](Semaphore& sem, Notify& never, bool& holding) -> Task<void> {
      auto p = co_await sem.acquire();
      holding = p.has_value();
      co_await never.notified();
    }(sem, never, holding));
    bool second = false;
    co_await yield_a_few();
    auto waiter = spawn(ex, [](Semaphore& sem, bool& second) -> Task<void> {
      auto q = co_await sem.acquire();
      second = q.has_value();
    }(sem, second));
    co_await yield_a_few();
    EXPECT_TRUE(holding);
    EXPECT_FALSE(second);
    holder.cancel();
    co_await yield_a_few();
    EXPECT_TRUE(second);
    EXPECT_EQ(sem.available(), 1u);
  });
}

// A permit given back belongs to the oldest waiter at once: nobody arriving after it,
// not even a try_acquire in the same breath, takes it past the line.
TEST(Semaphore, HandsPermitsToWaitersInArrivalOrder) {
  run([]() -> Task<void> {
    Semaphore sem(2);
    auto p1 = sem.try_acquire();
    auto p2 = sem.try_acquire();
    auto ex = co_await asio::this_coro::executor;
    std::vector<int> order;
    Notify go_on;
    auto waiter = [](Semaphore& sem, std::vector<int>& order, Notify& go_on, int i) -> Task<void> {
      auto p = co_await sem.acquire();
      order.push_back(i);
      if (i < 2) co_await go_on.notified();  // the first two hold theirs until told
    };
    std::vector<TaskHandle> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.push_back(spawn(ex, waiter(sem, order, go_on, i)));
      co_await yield_a_few();  // parked in this order
    }
    p1.reset();
    EXPECT_FALSE(sem.try_acquire());  // waiter 0's already
    waiters.push_back(spawn(ex, waiter(sem, order, go_on, 4)));
    p2.reset();
    co_await yield_a_few();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(sem.available(), 0u);

    go_on.notify_waiters();  // 0 and 1 give theirs to 2 and 3, then 4 takes one
    co_await yield_a_few();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sem.available(), 2u);

    // Permits added go down the line too, and only what is left over is counted.
    auto all = sem.try_acquire(), too = sem.try_acquire();
    order.clear();
    for (int i = 5; i < 8; ++i) {
      waiters.push_back(spawn(ex, waiter(sem, order, go_on, i)));
      co_await yield_a_few();
    }
    sem.add_permits(4);
    EXPECT_EQ(sem.available(), 1u);
    co_await yield_a_few();
    EXPECT_EQ(order, (std::vector<int>{5, 6, 7}));
    all.reset();
    too.reset();
    EXPECT_EQ(sem.available(), 6u);
  });
}

// A waiter that goes away before it takes what it was handed gives it to the next in
// line, whichever comes first, its cancellation or the hand-over, and also when its
// runtime is destroyed without ever resuming it. The permit is neither lost (the next
// waiter gets it) nor doubled (while that one holds it, nothing is left).
TEST(Semaphore, AWaiterGoneBeforeTakingItsPermitPassesItOn) {
  enum class Gone { CancelledThenHanded, HandedThenCancelled, HandedThenRuntimeDestroyed };
  struct Case {
    const char* name;
    Gone how;
  };
  const Case cases[] = {
      {"cancelled, then handed the permit before it resumed", Gone::CancelledThenHanded},
      {"handed the permit, then cancelled before it resumed", Gone::HandedThenCancelled},
      {"handed the permit, then its runtime destroyed unresumed", Gone::HandedThenRuntimeDestroyed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&c]() -> Task<void> {
      Semaphore sem(1);
      auto p = sem.try_acquire();
      // The first in line runs on a context of its own that this test turns by hand, so
      // it resumes exactly when the case says.
      auto victims = std::make_unique<asio::io_context>();
      asio::cancellation_signal cancel;
      bool victim_held = false;
      Notify never;
      asio::co_spawn(*victims,
                     [](Semaphore& sem, Notify& never, bool& held) -> Task<void> {
                       auto q = co_await sem.acquire();
                       held = q.has_value();
                       co_await never.notified();
                     }(sem, never, victim_held),
                     asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      victims->poll();
      bool next_held = false;
      Notify release_next;
      auto next = spawn(co_await asio::this_coro::executor,
                        [](Semaphore& sem, Notify& release, bool& held) -> Task<void> {
                          auto q = co_await sem.acquire();
                          held = q.has_value();
                          co_await release.notified();
                        }(sem, release_next, next_held));
      co_await yield_a_few();
      EXPECT_FALSE(next_held);

      switch (c.how) {
        case Gone::CancelledThenHanded:
          // The signal reaches the task through its context: one handler takes the waiter
          // out of the queue and queues its resumption, which has not run yet.
          cancel.emit(asio::cancellation_type::terminal);
          EXPECT_EQ(victims->poll_one(), 1u);
          p.reset();
          victims->poll();
          EXPECT_FALSE(victim_held);
          break;
        case Gone::HandedThenCancelled:
          p.reset();
          cancel.emit(asio::cancellation_type::terminal);
          victims->poll();
          break;
        case Gone::HandedThenRuntimeDestroyed:
          p.reset();
          victims.reset();
          break;
      }
      co_await yield_a_few();
      EXPECT_TRUE(next_held);
      EXPECT_EQ(sem.available(), 0u);
      EXPECT_FALSE(sem.try_acquire());
      release_next.notify_one();
      co_await yield_a_few();
      EXPECT_EQ(sem.available(), 1u);
    });
  }
}

// Closing answers every waiter, one that was handed a permit it has not taken yet
// included, and keeps that permit.
TEST(Semaphore, ClosingAnswersEveryWaiterAndKeepsAPermitHandedOver) {
  run([]() -> Task<void> {
    Semaphore sem(1);
    auto p = sem.try_acquire();
    auto ex = co_await asio::this_coro::executor;
    int answered_none = 0;
    auto waiter = [](Semaphore& sem, int& none) -> Task<void> {
      if (!co_await sem.acquire()) ++none;
    };
    auto a = spawn(ex, waiter(sem, answered_none));
    auto b = spawn(ex, waiter(sem, answered_none));
    co_await yield_a_few();
    p.reset();  // handed to the first
    sem.close();
    co_await yield_a_few();
    EXPECT_EQ(answered_none, 2);
    EXPECT_EQ(sem.available(), 1u);
  });
}

// Every permit given back resumes one waiter: a line of 10,000 that pass one permit
// down costs a few handlers per waiter. Waking them all at each hand-over costs about
// 50 million; the count stops long before that.
TEST(Semaphore, ALineOfWaitersResumesEachOnce) {
  constexpr std::size_t kWaiters = 10'000;
  constexpr std::size_t kMostHandlers = 8 * kWaiters;
  asio::io_context io;
  Semaphore sem(1);
  auto held = sem.try_acquire();
  std::size_t served = 0;
  for (std::size_t i = 0; i < kWaiters; ++i)
    spawn(io.get_executor(), [](Semaphore& sem, std::size_t& served) -> Task<void> {
      auto p = co_await sem.acquire();
      ++served;
    }(sem, served)).detach();
  io.poll();
  ASSERT_EQ(served, 0u);
  held.reset();
  std::size_t handlers = 0;
  while (served < kWaiters && handlers < kMostHandlers && io.poll_one()) ++handlers;
  EXPECT_EQ(served, kWaiters) << "after " << handlers << " handlers";
  EXPECT_EQ(sem.available(), 1u);
}

// Waiters on several threads, some of them cancelled by a timer while in line: never
// more holders than permits, and every permit back in the end.
TEST(Semaphore, PermitsCrossThreadsWithoutLossOrExcess) {
  constexpr int kWaiters = 400;
  constexpr std::size_t kPermits = 3;
  asio::thread_pool pool(4);
  Semaphore sem(kPermits);
  std::atomic<int> holding{0}, most{0}, served{0}, finished{0};
  for (int i = 0; i < kWaiters; ++i)
    spawn(pool.get_executor(), [](Semaphore& sem, std::atomic<int>& holding, std::atomic<int>& most,
                                  std::atomic<int>& served, std::atomic<int>& finished, int i) -> Task<void> {
      struct Finish {
        std::atomic<int>& n;
        ~Finish() { ++n; }
      } finish{finished};
      asio::steady_timer patience(co_await asio::this_coro::executor, std::chrono::microseconds(i % 3 == 0 ? 50 : 1'000'000));
      auto r = co_await (sem.acquire() || patience.async_wait(asio::use_awaitable));
      if (r.index() != 0) co_return;
      const int now = ++holding;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      co_await sleep_for(0ms);
      --holding;
      ++served;
    }(sem, holding, most, served, finished, i)).detach();
  while (finished.load() < kWaiters) std::this_thread::sleep_for(1ms);
  pool.join();
  EXPECT_LE(most.load(), static_cast<int>(kPermits));
  EXPECT_GE(served.load(), kWaiters * 2 / 3);
  EXPECT_EQ(sem.available(), kPermits);
}

TEST(Oneshot, DeliversOnceOrReportsSenderGone) {
  run([]() -> Task<void> {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("x"));
    EXPECT_FALSE(tx.send("y"));
    EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("x"));

    auto [tx2, rx2] = oneshot<int>();
    { auto gone = std::move(tx2); }
    EXPECT_EQ(co_await rx2.recv(), std::nullopt);

    auto [tx3, rx3] = oneshot<int>();
    { auto gone = std::move(rx3); }
    EXPECT_TRUE(tx3.receiver_gone());
    EXPECT_FALSE(tx3.send(1));
  });
}

TEST(Oneshot, CrossesThreadsFromTheBlockingPool) {
  BlockingPool pool(2);
  run([&]() -> Task<void> {
    int v = co_await pool.run([] { return 41 + 1; });
    EXPECT_EQ(v, 42);
    auto [tx, rx] = oneshot<int>();
    std::thread th([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      tx.send(7);
    });
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(7));
    th.join();
  });
}

TEST(Watch, ReceiversSeeTheLatestValueAndTheClose) {
  run([]() -> Task<void> {
    auto tx = std::make_unique<WatchSender<int>>(0);
    auto rx = tx->subscribe();
    tx->send(1);
    tx->send(2);  // intermediate values are skipped, not queued
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 2);
    asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
    auto r = co_await (rx.changed() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);  // nothing newer
    tx.reset();
    EXPECT_FALSE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 2);
  });
}

TEST(Broadcast, SlowReceiverLagsThenResumesAtOldestKept) {
  run([]() -> Task<void> {
    auto tx = std::make_unique<BroadcastSender<int>>(3);
    EXPECT_EQ(tx->send(0), 0u);  // nobody listens
    auto fast = tx->subscribe();
    auto slow = tx->subscribe();
    EXPECT_EQ(fast.try_recv().error().kind, RecvError::Kind::Empty);
    EXPECT_EQ(tx->send(1), 2u);
    EXPECT_EQ(*co_await fast.recv(), 1);
    for (int i = 2; i <= 6; ++i) tx->send(i);
    // The ring holds 4, 5, 6; the slow receiver missed 1, 2 and 3.
    auto lag = co_await slow.recv();
    EXPECT_FALSE(lag);
    EXPECT_EQ(lag.error(), (RecvError{RecvError::Kind::Lagged, 3}));
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(*co_await slow.recv());
    EXPECT_EQ(got, (std::vector<int>{4, 5, 6}));
    tx.reset();
    auto end = co_await slow.recv();
    EXPECT_FALSE(end);
    EXPECT_EQ(end.error().kind, RecvError::Kind::Closed);
    // The fast one still drains what it has not read before seeing the close.
    auto lag2 = co_await fast.recv();
    EXPECT_EQ(lag2.error(), (RecvError{RecvError::Kind::Lagged, 2}));  // it had read 1; 2 and 3 are gone
    EXPECT_EQ(*co_await fast.recv(), 4);
  });
}

// A message goes once every receiver has taken it, or given it up by going, not when
// the ring has moved on past it: a large message would otherwise stay for the ring's
// whole depth after it. A copy of a receiver has what that receiver has yet to take.
TEST(Broadcast, AMessageGoesOnceEveryReceiverHasTakenIt) {
  BroadcastSender<std::shared_ptr<const int>> tx(8);
  auto first = tx.subscribe();
  std::optional<BroadcastReceiver<std::shared_ptr<const int>>> second(tx.subscribe());
  std::weak_ptr<const int> sent;
  {
    auto m = std::make_shared<const int>(1);
    sent = m;
    tx.send(std::move(m));
  }
  EXPECT_EQ(**first.try_recv(), 1);
  EXPECT_FALSE(sent.expired()) << "the second receiver has yet to take it";
  auto copy = *second;
  EXPECT_EQ(**second->try_recv(), 1);
  EXPECT_FALSE(sent.expired()) << "the copy has yet to take it";
  EXPECT_EQ(**copy.try_recv(), 1);
  EXPECT_TRUE(sent.expired());

  {
    auto m = std::make_shared<const int>(2);
    sent = m;
    tx.send(std::move(m));
  }
  EXPECT_EQ(**first.try_recv(), 2);
  EXPECT_EQ(**copy.try_recv(), 2);
  second.reset();  // went without taking it
  EXPECT_TRUE(sent.expired());
  EXPECT_EQ(first.try_recv().error().kind, RecvError::Kind::Empty);
}

// A message sent while a receiver goes is not kept for it: the receiver gives up what it
// had yet to take and leaves the count as one step, so a send lands either before it (the
// receiver is counted and gives the message up) or after it (it is not counted). The
// probe sends on the departing thread just before each lock the departure takes, the one
// place where a departure made of two steps would let the send in between. Without that,
// the message would wait for the receiver that has gone, and every later one behind it.
TEST(Broadcast, AMessageSentAsAReceiverGoesIsKeptForNobody) {
  using Message = std::shared_ptr<const int>;
  struct Case {
    const char* name;
    std::function<void(BroadcastSender<Message>&, std::optional<BroadcastReceiver<Message>>&)> go;
  };
  const Case cases[] = {
      {"destroyed", [](BroadcastSender<Message>&, std::optional<BroadcastReceiver<Message>>& r) { r.reset(); }},
      {"assigned over by a receiver of the same bus",
       [](BroadcastSender<Message>& tx, std::optional<BroadcastReceiver<Message>>& r) {
         auto other = tx.subscribe();
         (void)other.try_recv();  // nothing yet
         *r = std::move(other);
       }},
      {"assigned over by a receiver of another bus",
       [](BroadcastSender<Message>&, std::optional<BroadcastReceiver<Message>>& r) {
         BroadcastSender<Message> elsewhere(4);
         *r = elsewhere.subscribe();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BroadcastSender<Message> tx(16);
    auto listener = tx.subscribe();
    std::optional<BroadcastReceiver<Message>> going(tx.subscribe());
    tx.send(std::make_shared<const int>(0));  // unread by the receiver that goes
    std::vector<std::weak_ptr<const int>> sent;
    const std::function<void()> send_now = [&] {
      auto m = std::make_shared<const int>(static_cast<int>(sent.size()) + 1);
      sent.push_back(m);
      tx.send(std::move(m));
    };
    detail::before_broadcast_departure_for_testing = &send_now;
    c.go(tx, going);
    detail::before_broadcast_departure_for_testing = nullptr;
    ASSERT_FALSE(sent.empty()) << "the departure ran the probe";
    // Every receiver left takes everything; then nothing is held.
    const auto drain = [&] {
      while (listener.try_recv()) {
      }
      if (going)
        while (going->try_recv()) {
        }
    };
    drain();
    for (const auto& m : sent) EXPECT_TRUE(m.expired());
    std::weak_ptr<const int> later;
    {
      auto m = std::make_shared<const int>(99);
      later = m;
      tx.send(std::move(m));
    }
    drain();
    EXPECT_TRUE(later.expired()) << "a later message waits for nobody";
  }
}

// A value sent on a one-shot that nobody takes goes when the receiver goes, while the
// sender is still kept.
TEST(Oneshot, AValueNobodyTakesGoesWithTheReceiver) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  const std::weak_ptr<int> sent = value;
  ASSERT_TRUE(tx.send(std::move(value)));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(sent.expired());
  EXPECT_TRUE(tx.receiver_gone());
}

TEST(Channel, BoundedInOrderAndClosesWithItsEnds) {
  run([]() -> Task<void> {
    auto [tx, rx] = channel<int>(2);
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(tx.try_send(2));
    EXPECT_FALSE(tx.try_send(3));  // full
    // A sender waits for room, then delivers in order.
    auto ex = co_await asio::this_coro::executor;
    bool third = false;
    auto h = spawn(ex, [](ChannelSender<int> tx, bool& third) -> Task<void> {
      third = co_await tx.send(3);
    }(tx, third));
    co_await yield_a_few();
    EXPECT_FALSE(third);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
    co_await yield_a_few();
    EXPECT_TRUE(third);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(3));
    { auto gone = std::move(tx); }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);  // every sender gone

    auto [tx2, rx2] = channel<int>(1);
    { auto gone = std::move(rx2); }
    EXPECT_TRUE(tx2.receiver_gone());
    EXPECT_FALSE(co_await tx2.send(5));
  });
}

// Each end keeps the shared state, mutex included, alive; whichever end goes last
// frees it. That end must let go of the state only after its lock is released:
// unlocking inside freed memory happens in libc, out of AddressSanitizer's sight, so
// the ThreadSanitizer run (scripts/test-tsan) is what fails if this regresses.
TEST(Ends, TheLastEndToGoFreesTheStateAfterItsLock) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"oneshot, sender last", [] { auto [tx, rx] = oneshot<std::string>(); { auto gone = std::move(rx); } }},
      {"oneshot, receiver last", [] { auto [tx, rx] = oneshot<std::string>(); { auto gone = std::move(tx); } }},
      {"watch, sender last", [] {
         auto tx = std::make_unique<WatchSender<int>>(0);
         { auto rx = tx->subscribe(); }
       }},
      {"broadcast, sender last", [] {
         BroadcastSender<std::string> tx(4);
         { auto rx = tx.subscribe(); }
       }},
      {"broadcast, receiver last", [] {
         std::optional<BroadcastReceiver<std::string>> rx;
         {
           BroadcastSender<std::string> tx(4);
           rx.emplace(tx.subscribe());
           tx.send("unread");
         }
       }},
      {"broadcast, receiver replaced last", [] {
         BroadcastSender<int> a(1), b(1);
         auto rx = a.subscribe();
         { BroadcastSender<int> gone = std::move(a); }
         rx = b.subscribe();  // the old state dies in the assignment
       }},
      {"channel, sender last", [] {
         auto [tx, rx] = channel<std::string>(2);
         { auto gone = std::move(rx); }
       }},
      {"channel, receiver last with unread messages", [] {
         auto [tx, rx] = channel<std::string>(2);
         tx.try_send("a");
         tx.try_send("b");
         { auto gone = std::move(tx); }
       }},
      {"channel, sender replaced last", [] {
         auto [a, ra] = channel<int>(1);
         auto [b, rb] = channel<int>(1);
         { auto gone = std::move(ra); }
         a = std::move(b);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// The last ends drop on threads of their own while the other side is busy with the
// same state, so the sanitizer run sees the hand-over between threads as well.
TEST(Ends, LastEndsDropAcrossThreads) {
  for (int round = 0; round < 50; ++round) {
    auto [tx, rx] = channel<std::string>(4);
    auto btx = std::make_unique<BroadcastSender<int>>(4);
    auto brx = btx->subscribe();
    std::thread a([tx = std::move(tx), btx = std::move(btx)]() mutable {
      tx.try_send("x");
      btx->send(1);
    });
    std::thread b([rx = std::move(rx), brx = std::move(brx)]() mutable { (void)brx.try_recv(); });
    a.join();
    b.join();
  }
}

TEST(Ends, AssigningOverAnEndLetsTheOtherSideKnow) {
  run([]() -> Task<void> {
    auto [tx, rx] = oneshot<int>();
    auto [tx2, rx2] = oneshot<int>();
    rx = std::move(rx2);
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(tx.send(1));

    WatchSender<int> w(0);
    auto old = w.subscribe();
    w = WatchSender<int>(5);
    EXPECT_FALSE(co_await old.changed());  // its sender is gone
    EXPECT_EQ(w.subscribe().borrow(), 5);
  });
}

TEST(TaskHandle, DroppingTheHandleCancelsTheTask) {
  run([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ticks = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
      auto h = spawn(ex, [](auto ticks, auto finished) -> Task<void> {
        for (int i = 0; i < 1000; ++i) {
          co_await sleep_for(1ms);
          ++*ticks;
        }
        *finished = true;
      }(ticks, finished));
      co_await sleep_for(20ms);
    }
    int seen = ticks->load();
    co_await sleep_for(30ms);
    EXPECT_LE(ticks->load(), seen + 1);
    EXPECT_FALSE(finished->load());

    auto done = spawn(ex, []() -> Task<void> { co_return; }());
    co_await yield_a_few();
    EXPECT_TRUE(done.finished());
  });
}

Task<void> park_holding(std::optional<ChannelSender<int>> own_sender, ChannelReceiver<int> rx,
                        std::shared_ptr<int> held) {
  (void)co_await rx.recv();
  (void)own_sender;
  (void)held;
}

// A task parked on a channel that its own frame keeps open (it holds the sender) is in
// a cycle with that channel; a stopping runtime drops it, and the context's destruction
// frees its frame and what it holds. Waiters of another context are left alone.
TEST(WaitQueue, StoppingRuntimeDropsTasksParkedOnItsContext) {
  auto held = std::make_shared<int>(1);
  auto other_held = std::make_shared<int>(2);
  const std::weak_ptr<int> watch = held, other_watch = other_held;
  asio::io_context other;
  auto [other_tx, other_rx] = channel<int>(4);
  spawn(other.get_executor(), park_holding(std::nullopt, std::move(other_rx), std::move(other_held))).detach();
  other.run_for(20ms);
  {
    asio::io_context io;
    auto [tx, rx] = channel<int>(4);
    spawn(io.get_executor(), park_holding(std::move(tx), std::move(rx), std::move(held))).detach();
    io.run_for(20ms);
    io.stop();
    EXPECT_EQ(WaitQueue::drop_parked(io), 1u);
    EXPECT_EQ(WaitQueue::drop_parked(io), 0u);
  }
  EXPECT_TRUE(watch.expired());
  // The other context's task still waits and finishes normally.
  EXPECT_FALSE(other_watch.expired());
  ASSERT_TRUE(other_tx.try_send(5));
  other.restart();
  other.run_for(50ms);
  EXPECT_TRUE(other_watch.expired());
}

}  // namespace
}  // namespace qx::rt
