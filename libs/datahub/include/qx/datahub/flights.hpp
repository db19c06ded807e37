#pragma once
// Work the hub's history paths share between callers that ask the same thing at once:
// one upstream history fetch per key (a caller asking for more bars than a running fetch
// starts its own), one live gap repair, one tail refresh, and one-permit gates around
// corporate-action fetches and the A-share drawing history, whose upstream work is owned
// by the gate in the same way.
//
//   auto flight = hub.flights().history_request_lock(*adapter, request, priority);
//   auto permit = co_await flight->gate().acquire();     // the first caller fetches
//   if (auto done = flight->result()) ...                 // the others read its result
//
// Entries live as long as a caller holds them; the tables hold them weakly. A history
// fetch runs as a task of its own that the flight owns, not inside the caller that
// started it: a caller that gives up (its load superseded, its pane closed) leaves the
// fetch to the callers still waiting, and the fetch is cancelled, its permits given
// back, only once the last of them is gone with the flight.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/datahub/weak_table.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/history_request.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx {

// One history fetch's identity; the bar limit is not part of it.
struct HistoryFlightKey {
  std::string source_key;
  SymbolId symbol;
  Timeframe timeframe;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  bool operator==(const HistoryFlightKey&) const = default;
};
struct HistoryFlightKeyHash {
  std::size_t operator()(const HistoryFlightKey& k) const noexcept;
};

// One shared piece of work whose result every waiting caller copies: the caller that
// gets the gate's permit does the work and writes the result, which closes the gate.
template <class T>
class SharedFlight {
 public:
  rt::Semaphore& gate() { return gate_; }
  // First write wins; closes the gate.
  void set_result(adapters::MarketResult<T> result) {
    {
      std::lock_guard lock(m_);
      if (result_) return;
      result_ = std::move(result);
    }
    gate_.close();
  }
  std::optional<adapters::MarketResult<T>> result() const {
    std::lock_guard lock(m_);
    return result_;
  }

 private:
  rt::Semaphore gate_{1};
  mutable std::mutex m_;
  std::optional<adapters::MarketResult<T>> result_;
};

// The task doing a shared piece of upstream work for the callers that hold its owner: it
// ends with the owner at the latest. A new one takes the place of the one before, which
// has ended; it is let go of outside the lock.
class OwnedWork {
 public:
  void hold(rt::TaskHandle work) {
    rt::TaskHandle earlier;
    std::lock_guard lock(m_);
    earlier = std::exchange(work_, std::move(work));
  }

 private:
  std::mutex m_;
  rt::TaskHandle work_;  // guarded by m_
};

// One shared history fetch: a shared flight of the page's bars, plus the limit and
// priority that callers joining before it starts may raise.
class HistoryFlight : public SharedFlight<std::vector<Bar>> {
 public:
  HistoryFlight(std::uint64_t limit, std::uint8_t priority) : limit_(limit), priority_(priority) {}

  // Join rules of `HistoryFlights::history_request_lock`, and the start of the fetch.
  std::uint64_t limit() const;
  std::uint8_t priority() const;
  bool started() const;
  // Marks the fetch begun; answers (limit, priority) to fetch with.
  std::pair<std::uint64_t, std::uint8_t> start();
  // The task that fetches for the flight: it ends with the flight, when no caller holds
  // the flight any more.
  void hold_fetch(rt::TaskHandle fetch) { fetch_.hold(std::move(fetch)); }

  // A caller waiting for the flight's result, counted while it lives.
  class Waiting {
   public:
    explicit Waiting(HistoryFlight& flight) : flight_(flight) { ++flight_.waiting_; }
    ~Waiting() { --flight_.waiting_; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    HistoryFlight& flight_;
  };
  std::size_t waiting() const { return waiting_.load(); }

 private:
  friend class HistoryFlights;
  mutable std::mutex join_m_;
  std::uint64_t limit_;    // guarded by join_m_
  std::uint8_t priority_;  // guarded by join_m_
  bool started_ = false;   // guarded by join_m_
  OwnedWork fetch_;
  std::atomic<std::size_t> waiting_{0};
};

// A one-permit gate around a piece of upstream work that callers of one key do one after
// the other (a symbol's corporate actions, its native drawing history): each holder reads
// what the one before it stored. The holder's upstream work runs as a task that the gate
// owns and that holds the gate's permit, as a history flight's fetch does: a holder that
// gives up leaves the work running for the callers still waiting, who then find its
// result stored instead of asking the provider again; once no caller holds the gate the
// task is cancelled and gives back its permits.
//
//   auto gate = flights.action_gate(key, symbol);
//   auto permit = co_await gate->gate().acquire();
//   auto done = co_await run_held(*gate, std::move(*permit), keep, fetch_and_store(...));  // src/held_work.hpp
class HeldGate {
 public:
  rt::Semaphore& gate() { return gate_; }
  // The task doing the holder's upstream work; it ends with the gate at the latest.
  void hold_work(rt::TaskHandle work) { work_.hold(std::move(work)); }
  // Callers holding the gate, this one's handle left out (tests: a caller waits at it).
  static std::size_t callers_for_testing(const std::shared_ptr<HeldGate>& gate) {
    return static_cast<std::size_t>(gate.use_count()) - 1;
  }

 private:
  rt::Semaphore gate_{1};
  OwnedWork work_;
};

// The identity of one live gap repair.
struct GapRepairKey {
  std::string source_key;
  SymbolId symbol;
  Timeframe timeframe;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool accept_open_start = false;
  bool operator==(const GapRepairKey&) const = default;
};
struct GapRepairKeyHash {
  std::size_t operator()(const GapRepairKey& k) const noexcept;
};
using GapRepairFlight = SharedFlight<std::vector<Bar>>;

// The identity of one tail refresh: the series and the time it refreshes from.
struct PlanBarFlightKey {
  std::string source_key;
  SymbolId symbol;
  Timeframe timeframe;
  std::int64_t since = 0;
  bool operator==(const PlanBarFlightKey&) const = default;
};
struct PlanBarFlightKeyHash {
  std::size_t operator()(const PlanBarFlightKey& k) const noexcept;
};
// Its result: the number of bar events published.
using PlanBarFlight = SharedFlight<std::uint64_t>;

class HistoryFlights {
 public:
  // Joins the live flight of the request's key unless it started with a smaller limit
  // than this request's; else a new flight that the table names from now on.
  std::shared_ptr<HistoryFlight> history_request_lock(const adapters::MarketAdapter& adapter,
                                                      const HistoryRequest& request, std::uint8_t priority);
  // One-permit gates, shared by the callers of one key while any of them holds it.
  std::shared_ptr<HeldGate> action_gate(std::string_view source_key, const SymbolId& symbol);
  std::shared_ptr<HeldGate> drawing_history_gate(std::string_view source_key, const SymbolId& symbol);
  // The repair of the key that is under way, or a new one.
  std::shared_ptr<GapRepairFlight> gap_repair_flight(const GapRepairKey& key);
  // The refresh of the key that is under way, or a new one.
  std::shared_ptr<PlanBarFlight> plan_bar_flight(const PlanBarFlightKey& key);
  // How many callers wait for a history flight of the symbol (tests: a caller has joined
  // a fetch, or left it).
  std::size_t history_callers_for_testing(const SymbolId& symbol);

 private:
  WeakTable<HistoryFlightKey, HistoryFlight, HistoryFlightKeyHash> history_flights_;
  WeakTable<GapRepairKey, GapRepairFlight, GapRepairKeyHash> gap_repair_flights_;
  WeakTable<PlanBarFlightKey, PlanBarFlight, PlanBarFlightKeyHash> plan_bar_flights_;
  WeakTable<SourceSymbol, HeldGate, SourceSymbolHash> action_gates_;
  WeakTable<SourceSymbol, HeldGate, SourceSymbolHash> drawing_history_gates_;
};

}  // namespace qx
