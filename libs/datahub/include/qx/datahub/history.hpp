#pragma once
// History pages: up to N bars of one series strictly before a cursor.
//
//   auto page = co_await hub->history(symbol, Timeframe::M1, cursor, 1000, AdjustmentMode::NONE,
//                                     RequestPriority::Normal);
//   // page->bars ascending, page->from_cache, page->source_key
//   // next older page: cursor = page->bars.front().time
//
// A page comes, in this order, from the symbol's daily reference (daily and longer
// timeframes), from the market cache (only a run of closed bars that joins the cursor
// without a hole) or from the provider. Concurrent callers of one page share a single
// provider fetch (the history flight), sized to the largest limit that joined before it
// started; each caller takes its own newest part. A fetched page comes from the adapters
// already sorted, one bar per time, cut to the request and without invalid bars; it is
// checked for missing regular-session candles and written to the cache before anybody
// sees it; the answer is what the cache then holds. Store work runs on the hub's
// blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

struct HistoryAnswer {
  std::vector<Bar> bars;  // ascending, one per time
  bool from_cache = false;  // the market cache or the daily reference, not the provider
  std::string source_key;   // the key the bars are cached under
};

struct LoadedHistory {
  std::vector<Bar> bars;
  bool from_cache = false;
};

// A page limit of one history call: 0 counts as 1, at most this many.
inline constexpr std::uint64_t kMaxHistoryPage = 5000;
// Pages a crypto prefetch runs at once, at most.
inline constexpr std::uint32_t kMaxPrefetchPages = 3;

// The run of closed rows that ends at `before` without a hole (rows ascending): a row
// joins when its next bar would open at the cursor, when its stored next open is the
// cursor, or (1d, not crypto) when the two days are adjacent trading days.
std::vector<Bar> cut_contiguous_run(std::span<const storage::BarRow> rows, const SymbolId& symbol, const Timeframe& tf,
                                    std::int64_t before);

// Every uneven step of an ascending series as (bar time, next bar time).
std::vector<std::pair<std::int64_t, std::int64_t>> uneven_steps(std::span<const Bar> bars, const Timeframe& tf);

}  // namespace qx
