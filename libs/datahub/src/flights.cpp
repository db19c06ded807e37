/*
 * Gives concurrent callers of the same provider work one shared object to meet on, found by a key
 * of source, symbol and further request details. The hashes serve the maps of those objects. A
 * history flight can still be joined by callers who want more bars until its fetch starts; after
 * that, a larger request gets a new flight. The limit, priority and started flag of a flight are
 * guarded by its join_m_.
 */
#include "qx/datahub/flights.hpp"

#include <algorithm>
#include <utility>

namespace qx {

// ---- keys and flights -------------------------------------------------------------

std::size_t HistoryFlightKeyHash::operator()(const HistoryFlightKey& k) const noexcept {
  // Limit and priority are not in the key: callers who differ only in these should meet on one
  // flight, which takes the larger of each.
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  // An absent bound mixes in a fixed constant, a different one for start and for end.
  h = hash_combine(h, k.start ? std::hash<std::int64_t>{}(*k.start) : 0x51ed27);
  h = hash_combine(h, k.end ? std::hash<std::int64_t>{}(*k.end) : 0x2f0b3a);
  return h;
}

std::size_t GapRepairKeyHash::operator()(const GapRepairKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  h = hash_combine(h, std::hash<std::int64_t>{}(k.start));
  h = hash_combine(h, std::hash<std::int64_t>{}(k.end));
  return hash_combine(h, k.accept_open_start ? 1 : 0);
}

std::size_t PlanBarFlightKeyHash::operator()(const PlanBarFlightKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.source_key);
  h = hash_combine(h, std::hash<SymbolId>{}(k.symbol));
  h = hash_combine(h, std::hash<Timeframe>{}(k.timeframe));
  return hash_combine(h, std::hash<std::int64_t>{}(k.since));
}

std::uint64_t HistoryFlight::limit() const {
  std::lock_guard lock(join_m_);
  return limit_;
}
std::uint8_t HistoryFlight::priority() const {
  std::lock_guard lock(join_m_);
  return priority_;
}
bool HistoryFlight::started() const {
  std::lock_guard lock(join_m_);
  return started_;
}
// Marking the start and reading the limit happen under one lock. A joiner therefore either raises
// the limit before it is read or sees that the fetch has started.
std::pair<std::uint64_t, std::uint8_t> HistoryFlight::start() {
  std::lock_guard lock(join_m_);
  started_ = true;
  return {limit_, priority_};
}

// ---- single flights and gates ----------------------------------------------------------

std::shared_ptr<HistoryFlight> HistoryFlights::history_request_lock(const adapters::MarketAdapter& adapter,
                                                                    const HistoryRequest& request,
                                                                    std::uint8_t priority) {
  HistoryFlightKey key{std::string(adapter.source_key()), request.symbol, request.timeframe, request.start,
                       request.end};
  // Lookup and replacement share one with_map call, so that two callers cannot each create a
  // flight for the same key. The flight's own lock is taken inside it; keep that order.
  return history_flights_.with_map([&](auto& map) {
    auto& slot = map[key];
    if (auto live = slot.lock()) {
      std::lock_guard state(live->join_m_);
      // A fetch already under way for fewer bars cannot serve this request.
      if (!(live->started_ && live->limit_ < request.limit)) {
        // A flight waiting with limit 200 that meets a request for 500 now fetches 500 for both.
        // Had it already started with 200, the request for 500 would get a fresh flight, while one
        // for 100 would still join.
        live->limit_ = std::max(live->limit_, request.limit);
        live->priority_ = std::max(live->priority_, priority);
        return live;
      }
    }
    auto fresh = std::make_shared<HistoryFlight>(request.limit, priority);
    // The map holds only a weak handle, so the flight lives as long as its callers keep the
    // returned pointer. Those on a replaced flight keep theirs.
    slot = fresh;
    return fresh;
  });
}

// Sums the waiting callers over all sources and timeframes of the symbol; flights that have ended
// are skipped.
std::size_t HistoryFlights::history_callers_for_testing(const SymbolId& symbol) {
  return history_flights_.with_map([&](auto& map) {
    std::size_t n = 0;
    for (const auto& [key, weak] : map)
      if (key.symbol == symbol)
        if (auto live = weak.lock()) n += live->waiting();
    return n;
  });
}

// Gates for actions and for drawing history sit in separate maps, so one kind of work does not
// block the other for the same source and symbol.
std::shared_ptr<HeldGate> HistoryFlights::action_gate(std::string_view source_key, const SymbolId& symbol) {
  return action_gates_.get_or_insert(SourceSymbol{std::string(source_key), symbol},
                                     [] { return std::make_shared<HeldGate>(); });
}

std::shared_ptr<HeldGate> HistoryFlights::drawing_history_gate(std::string_view source_key, const SymbolId& symbol) {
  return drawing_history_gates_.get_or_insert(SourceSymbol{std::string(source_key), symbol},
                                              [] { return std::make_shared<HeldGate>(); });
}

// Callers should take the flight's gate and then look for a result before doing the work.
std::shared_ptr<GapRepairFlight> HistoryFlights::gap_repair_flight(const GapRepairKey& key) {
  return gap_repair_flights_.get_or_insert(key, [] { return std::make_shared<GapRepairFlight>(); });
}

std::shared_ptr<PlanBarFlight> HistoryFlights::plan_bar_flight(const PlanBarFlightKey& key) {
  return plan_bar_flights_.get_or_insert(key, [] { return std::make_shared<PlanBarFlight>(); });
}

}  // namespace qx
