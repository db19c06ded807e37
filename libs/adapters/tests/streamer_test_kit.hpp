/*
 * Lets tests decide when time passes and when history arrives, so timing code can be stepped
 * without long real waits. A stream receives the manual clock as three callbacks, and its sleeps
 * park in a list until advance reaches their deadline. The adapter parks history fetches in a
 * similar way until give supplies a page. Test code and runtime tasks both touch these objects, so
 * each keeps its queues under its own mutex and lets go of it before waking or awaiting anything.
 */
#pragma once
// What the quote-streamer and bar-feed tests share: a manual clock that the tasks wait
// on, an adapter whose history answers are handed in one poll at a time, and the
// shared runtime thread.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/trade_stream.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/testing/runtime_thread.hpp"

namespace qx::test {

// Time that moves only when a test moves it. In auto mode every wait returns at once
// and moves the clock by its own length (for back-off sequences).
class ManualClock : public std::enable_shared_from_this<ManualClock> {
 public:
  explicit ManualClock(bool auto_advance = false) : auto_(auto_advance) {}

  // The clock must already be owned by a shared_ptr, since shared_from_this throws otherwise. Each
  // callback holds a reference, so the clock outlives a stream that still keeps its options.
  adapters::StreamerClock clock() {
    adapters::StreamerClock c;
    auto self = shared_from_this();
    c.sleep = [self](adapters::Duration d) { return self->sleep(d); };
    c.mono_ms = [self] { return self->now_ms(); };
    c.wall_ms = [self] { return self->wall_base + self->now_ms(); };
    return c;
  }

  // Takes out the waits whose deadline has come and wakes them after the lock is released, because
  // a woken task locks the same mutex again. A 20 s wait begun at 0 has deadline 20000:
  // advance(19s) leaves it parked, and a further 1 s makes it due.
  void advance(std::chrono::milliseconds d) {
    std::vector<std::shared_ptr<rt::Notify>> due;
    {
      std::lock_guard lock(m_);
      now_ += d.count();
      std::erase_if(waiters_, [&](const auto& w) {
        if (w.first > now_) return false;
        due.push_back(w.second);
        return true;
      });
    }
    for (auto& n : due) n->notify_one();
  }
  std::int64_t now_ms() const {
    std::lock_guard lock(m_);
    return now_;
  }
  // Waits in progress (a wait that lost a race is gone from here).
  std::size_t pending() const {
    std::lock_guard lock(m_);
    return waiters_.size();
  }
  // The length of each wait ever begun, in order, including those finished or abandoned. Back-off
  // tests read their sequence from here.
  std::vector<std::int64_t> waits_ms() const {
    std::lock_guard lock(m_);
    return waits_;
  }

  std::int64_t wall_base = 1'700'000'000'000;

 private:
  rt::Task<void> sleep(adapters::Duration d) {
    auto n = std::make_shared<rt::Notify>();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    {
      std::lock_guard lock(m_);
      waits_.push_back(ms);
      if (auto_) {
        now_ += ms;
      } else {
        // The deadline counts from the current manual time, so a test should see pending() rise
        // before it advances; a wait begun later starts from the new time.
        waiters_.emplace_back(now_ + ms, n);
      }
    }
    if (auto_) {
      co_await rt::sleep_for(std::chrono::milliseconds(1));  // let the other side run
      co_return;
    }
    // Takes the entry out when the coroutine ends or is destroyed while suspended, which keeps
    // pending() exact. After advance has removed the entry, this finds nothing to erase.
    struct Leave {
      ManualClock* clock;
      rt::Notify* n;
      ~Leave() {
        std::lock_guard lock(clock->m_);
        std::erase_if(clock->waiters_, [&](const auto& w) { return w.second.get() == n; });
      }
    } leave{this, n.get()};
    co_await n->notified();
  }

  mutable std::mutex m_;
  bool auto_;
  std::int64_t now_ = 0;
  std::vector<std::int64_t> waits_;
  std::vector<std::pair<std::int64_t, std::shared_ptr<rt::Notify>>> waiters_;
};

// An adapter whose history pages the test hands over one poll at a time; everything
// else it answers from fields the test sets.
class ScriptedAdapter final : public adapters::MarketAdapter,
                              public adapters::HistorySource,
                              public adapters::LiveBarSource,
                              public adapters::TradingSessions {
 public:
  using MarketResultPage = adapters::MarketResult<adapters::HistoryPage>;

  // These three fields are read without the lock, so set them before tasks start to use the
  // adapter.
  SessionKind session = SessionKind::REGULAR;
  std::function<std::optional<std::int64_t>(std::int64_t)> next_open;  // by bar time
  std::optional<std::vector<adapters::SessionSpan>> calendar;

  // The page is queued before the wake-up, so a fetch that wakes finds it there. Pages leave in
  // the order given, whatever the request asked for.
  void give(MarketResultPage page) {
    {
      std::lock_guard lock(m_);
      pages_.push_back(std::move(page));
    }
    ready_.notify_one();
  }
  std::vector<HistoryRequest> requests() const {
    std::lock_guard lock(m_);
    return requests_;
  }

  std::string_view id() const override { return "scripted"; }
  adapters::ProviderDescriptor descriptor() const override { return {}; }
  std::string_view source_key() const override { return "scripted"; }
  std::optional<adapters::Duration> rate_limit_wait() const override { return std::nullopt; }
  adapters::MarketResult<std::shared_ptr<adapters::MarketAdapter>> with_settings(
      std::optional<std::string_view>, std::optional<std::string_view>) const override {
    return tl::unexpected(adapters::MarketError::invalid_config("no"));
  }
  const adapters::HistorySource* history() const override { return this; }
  const adapters::LiveBarSource* live_bars() const override { return this; }
  const adapters::TradingSessions* sessions() const override { return this; }

  std::uint64_t max_bars_per_request(const Timeframe&) const override { return 1; }
  adapters::AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest, adapters::RequestPriority) const override {
    co_return std::vector<Bar>{};
  }
  // Records the request at once, so a test can inspect it before giving an answer. The queue is
  // checked again after each wake-up, and the lock's scope closes before the co_await so that give
  // can take the mutex meanwhile.
  adapters::AsyncMarketResult<adapters::HistoryPage> fetch_history(HistoryRequest request,
                                                                adapters::RequestPriority) const override {
    {
      std::lock_guard lock(m_);
      requests_.push_back(request);
    }
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (!pages_.empty()) {
          auto page = std::move(pages_.front());
          pages_.pop_front();
          co_return page;
        }
      }
      co_await ready_.notified();
    }
  }
  adapters::AsyncMarketResult<adapters::StreamHandle> stream_bars(adapters::StreamRequest,
                                                               adapters::EventSink) const override {
    co_return adapters::StreamHandle{};
  }
  SessionKind session_kind_at(const SymbolId&, std::int64_t) const override { return session; }
  std::optional<std::int64_t> next_bar_open(const SymbolId&, const Timeframe&, std::int64_t t) const override {
    // With no function set there is no next opening to report.
    return next_open ? next_open(t) : std::nullopt;
  }
  std::optional<std::vector<adapters::SessionSpan>> session_calendar(const SymbolId&, std::int64_t,
                                                                     std::int64_t) const override {
    return calendar;
  }

 private:
  // Mutable because the adapter interfaces are const, yet a fetch records its request and consumes
  // a page.
  mutable std::mutex m_;
  mutable rt::Notify ready_;
  mutable std::deque<MarketResultPage> pages_;
  mutable std::vector<HistoryRequest> requests_;
};

}  // namespace qx::test
