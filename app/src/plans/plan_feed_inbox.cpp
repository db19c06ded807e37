// The run's inbox: a forwarding task per source sets its mark, and the run takes the
// earliest ready mark in the fixed order.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "plans/plan_market_loop.hpp"
#include "plans/plan_market_loop_internal.hpp"
#include "qx/runtime/clock.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::app::market_loop {

namespace {

// The flag is set under the lock and the wake follows its release, so a woken run finds the mark
// and does not block on the lock held here. Marks do not count: three ticks before the run looks
// leave one Tick to take.
void mark(Inbox& in, bool Inbox::*flag) {
  {
    std::lock_guard lock(in.m);
    in.*flag = true;
  }
  in.wake.notify_one();
}

rt::Task<void> forward_ticks(std::shared_ptr<Inbox> in, std::shared_ptr<rt::Clock> clock) {
  rt::Interval interval(std::move(clock), kFlushPeriodMs);
  for (;;) {
    co_await interval.tick();
    mark(*in, &Inbox::tick);
  }
}

// `plans` is the caller's own receiver, held by reference, so it has to outlive this task.
rt::Task<void> forward_plans(std::shared_ptr<Inbox> in, rt::LatestReceiver<PlanList>& plans) {
  for (;;) {
    const bool open = co_await plans.changed();
    mark(*in, open ? &Inbox::plans_changed : &Inbox::plans_closed);
    if (!open) co_return;
  }
}

rt::Task<void> forward_notices(std::shared_ptr<Inbox> in, rt::BroadcastReceiver<SymbolId> notices, SymbolId symbol) {
  for (;;) {
    auto got = co_await notices.recv();
    if (got) {
      if (*got == symbol) mark(*in, &Inbox::notice);
      continue;
    }
    // Notices lost to a slow run may have named this symbol: read the drawings again.
    if (got.error().kind == rt::RecvError::Kind::Lagged) {
      mark(*in, &Inbox::notice);
      continue;
    }
    mark(*in, &Inbox::notices_closed);
    co_return;
  }
}

rt::Task<void> forward_status(std::shared_ptr<Inbox> in, rt::WatchReceiver<bool> status) {
  for (;;) {
    const bool open = co_await status.changed();
    mark(*in, open ? &Inbox::status_changed : &Inbox::status_gone);
    if (!open) co_return;
  }
}

// One item at a time: the hub's queue stays the only buffer, so its bound holds.
rt::Task<void> forward_items(std::shared_ptr<Inbox> in, rt::ChannelReceiver<PlanFeedMessage> items) {
  for (;;) {
    auto item = co_await items.recv();
    if (!item) {
      mark(*in, &Inbox::queue_closed);
      co_return;
    }
    {
      std::lock_guard lock(in->m);
      in->item = std::move(*item);
    }
    in->wake.notify_one();
    // The slot holds one item, so the next recv waits until item_taken is signalled. take_ready
    // does not signal it; its caller has to, once the item is out, or the queue is read no
    // further.
    co_await in->item_taken.notified();
  }
}

// Never returns: the run ends the race.
rt::Task<void> idle_forever() {
  // Nothing else can reach this local, so no notification ever ends the wait.
  rt::Notify never;
  co_await never.notified();
}

}  // namespace

// Hands out one source per call and leaves the other marks standing: with a tick, a plan change
// and an item waiting, three calls give Tick, Plans and Item. Closed marks are not cleared, so a
// closed source stays ready and hides those after it.
std::optional<Ready> take_ready(Inbox& in) {
  std::optional<Ready> ready;
  std::lock_guard lock(in.m);
  if (in.tick) {
    in.tick = false;
    ready.emplace().source = Source::Tick;
  } else if (in.plans_changed || in.plans_closed) {
    in.plans_changed = false;
    ready.emplace().source = Source::Plans;
    ready->closed = in.plans_closed;
  } else if (in.notice || in.notices_closed) {
    in.notice = false;
    ready.emplace().source = Source::Notice;
    ready->closed = in.notices_closed;
  } else if (in.status_changed || in.status_gone) {
    in.status_changed = false;
    ready.emplace().source = Source::Status;
    ready->closed = in.status_gone;
  } else if (in.item || in.queue_closed) {
    ready.emplace().source = Source::Item;
    ready->item = std::move(in.item);
    // Moving out of an optional leaves it engaged, so without the reset the next call would hand
    // out an emptied item.
    in.item.reset();
    ready->closed = !ready->item && in.queue_closed;
  }
  return ready;
}

rt::Task<void> forward_sources(std::shared_ptr<Inbox> inbox, std::shared_ptr<rt::Clock> clock,
                               rt::LatestReceiver<PlanList>& plans,
                               std::optional<rt::BroadcastReceiver<SymbolId>> notices, const SymbolId& symbol,
                               rt::WatchReceiver<bool> status, rt::ChannelReceiver<PlanFeedMessage> items) {
  using namespace boost::asio::experimental::awaitable_operators;
  rt::Task<void> ticks = forward_ticks(inbox, std::move(clock));
  rt::Task<void> plan_changes = forward_plans(inbox, plans);
  rt::Task<void> symbol_notices = notices ? forward_notices(inbox, std::move(*notices), symbol) : idle_forever();
  rt::Task<void> status_changes = forward_status(inbox, std::move(status));
  rt::Task<void> stream_items = forward_items(inbox, std::move(items));
  // The tick loop has no exit, so the joined task does not finish normally by itself; the run has
  // to end it.
  return std::move(ticks) && std::move(plan_changes) && std::move(symbol_notices) && std::move(status_changes) &&
         std::move(stream_items);
}

}  // namespace qx::app::market_loop
