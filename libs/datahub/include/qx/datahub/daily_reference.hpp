#pragma once
// The hub's read side of the market cache: cached bars, closed bars of one grain, and
// each symbol's daily reference (daily bars with per-day adjustment factors), built
// once per source and symbol and shared by every history path.
//
// The references live in a bounded table: the least recently used one is dropped when
// the table is full, and built again from the store on its next use. Each entry has a
// lock of its own, so one source and symbol builds at most once at a time while other
// symbols go on; the table's lock is released before an entry's lock is taken, and the
// store is touched only under an entry's lock.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/weak_table.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

class HistoryService;

// One source and symbol's reference, with the adapter-owned daily bars it was built
// from (none when it was built from the store).
struct DailyReferenceCell {
  std::mutex m;
  std::shared_ptr<const math::DailyReference> reference;
  std::shared_ptr<const std::vector<Bar>> adapter_bars;
};

class DailyReferenceCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 512;
  explicit DailyReferenceCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The key's cell (a new empty one when missing), marked most recently used.
  std::shared_ptr<DailyReferenceCell> cell(const SourceSymbol& key);
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  using Lru = std::list<SourceSymbol>;
  struct Slot {
    std::shared_ptr<DailyReferenceCell> cell;
    Lru::iterator position;
  };
  mutable std::mutex m_;
  std::size_t capacity_;
  Lru lru_;  // most recent first
  std::unordered_map<SourceSymbol, Slot, SourceSymbolHash> slots_;
};

// The newest `limit` cached bars, ascending; for a daily-or-longer timeframe with daily
// bars given, folded from those instead. Fails only with Storage.
adapters::MarketResult<std::vector<Bar>> read_cached_bars(const HistoryService& history, std::string_view source_key,
                                                          const SymbolId& symbol, const Timeframe& tf,
                                                          std::uint64_t limit, const std::vector<Bar>* daily_bars);
// Closed bars of the source key and timeframe in [from, to); empty on a store error.
std::vector<Bar> read_cached_closed_bars(const HistoryService& history, std::string_view source_key,
                                         const SymbolId& symbol, const Timeframe& tf, std::int64_t from,
                                         std::int64_t to);

}  // namespace qx
