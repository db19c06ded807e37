#include "qx/adapters/market_adapter.hpp"

#include <algorithm>

#include "qx/math/adjustment.hpp"

namespace qx::adapters {

AsyncMarketResult<std::vector<SymbolInfo>> MarketAdapter::load_symbol_directory(RequestPriority p) const {
  return search_symbols(std::string(), std::nullopt, p);
}

AsyncMarketResult<Duration> MarketAdapter::probe_websocket() const {
  co_return tl::unexpected(MarketError::invalid_config("No WebSocket health endpoint"));
}

AsyncMarketResult<Duration> MarketAdapter::probe_rest(RequestPriority p) const {
  const auto start = SteadyClock::now();
  auto directory = co_await load_symbol_directory(p);
  if (!directory) co_return tl::unexpected(std::move(directory.error()));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

AsyncMarketResult<BarPage> MarketAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  auto bars = co_await fetch_bars(std::move(request), p);
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  BarPage page;
  for (const Bar& b : *bars)
    if (!page.newest_time || b.time > *page.newest_time) page.newest_time = b.time;
  page.bars = std::move(*bars);
  co_return page;
}

AsyncMarketResult<HistoryPage> MarketAdapter::fetch_history(HistoryRequest request, RequestPriority p) const {
  auto page = co_await fetch_bar_page(std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  HistoryPage out;
  out.newest_time = page->newest_time;
  out.bars = std::move(page->bars);
  co_return out;
}

std::uint64_t MarketAdapter::max_bars_per_request(const Timeframe&) const {
  return std::max<std::uint64_t>(descriptor().max_bars_per_request, 1);
}

AsyncMarketResult<std::optional<DrawingBasisHistory>> MarketAdapter::verify_native_price_history(SymbolId,
                                                                                             RequestPriority) const {
  co_return std::optional<DrawingBasisHistory>{};
}

AsyncMarketResult<std::vector<CorporateAction>> MarketAdapter::fetch_corporate_actions(SymbolId, RequestPriority) const {
  co_return std::vector<CorporateAction>{};
}

SessionKind MarketAdapter::session_kind_at(const SymbolId& symbol, std::int64_t time) const {
  return math::market_phase_at(symbol.market, time);
}

AsyncMarketResult<std::vector<QuotePtr>> MarketAdapter::fetch_quotes(std::vector<SymbolId>, RequestPriority) const {
  co_return std::vector<QuotePtr>{};
}

}  // namespace qx::adapters
