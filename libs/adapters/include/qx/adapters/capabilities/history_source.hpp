#pragma once
// Bar history of a provider: pages of bars, how many one request may ask for, which
// timeframes it serves, and where its history ends. A page here is as the provider
// built it; callers reach it through adapters::fetch_bars, fetch_bar_page and
// fetch_history (market_adapter.hpp), which sort it, drop repeats and cut it to the
// request, so an adapter does not have to end each page that way itself.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class HistorySource {
 public:
  virtual ~HistorySource() = default;

  virtual AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request,
                                                      RequestPriority p = RequestPriority::High) const = 0;
  // Default: fetch_bars and the largest bar time.
  virtual AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p = RequestPriority::High) const;
  // Default: fetch_bar_page repackaged with an empty bar_closed.
  virtual AsyncMarketResult<HistoryPage> fetch_history(HistoryRequest request,
                                                    RequestPriority p = RequestPriority::High) const;
  // The most bars one request of the timeframe asks for, at least 1.
  virtual std::uint64_t max_bars_per_request(const Timeframe& tf) const = 0;
  // How many bars to ask for when `count` are wanted.
  virtual std::uint64_t history_fetch_limit(const Timeframe&, std::uint64_t count) const { return count; }
  virtual MarketResult<void> check_timeframe(const Timeframe&) const { return {}; }
  // Why nothing lies before `time` ("start", "retention"), when the provider knows.
  virtual std::optional<std::string_view> history_edge_notice(const SymbolId&, const Timeframe&, std::int64_t) const {
    return std::nullopt;
  }
  // Drops what the provider learned of the symbol's history of the timeframe.
  virtual void forget_symbol_state(const SymbolId&, const Timeframe&) const {}
};

}  // namespace qx::adapters
