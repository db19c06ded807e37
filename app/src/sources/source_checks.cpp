// Checks of one instrument against the source that serves it: its latest five-minute
// candle as a quote, and whether the user's local bridge lists it.
#include <chrono>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/quote_facts.hpp"
#include "qx/model/refusals.hpp"
#include "sources/sources.hpp"

namespace qx::app::sources {

namespace {

using adapters::MarketError;
using adapters::RequestPriority;

}  // namespace

rt::Task<tl::expected<QuoteSnapshot, MarketError>> SourceService::verify(SymbolId symbol) {
  auto hub = hub_;
  auto resolved = hub->resolve_adapter(symbol);
  if (!resolved) co_return tl::unexpected(resolved.error());
  AdapterPtr adapter = *resolved;
  const auto started = std::chrono::steady_clock::now();

  HistoryRequest request;
  request.symbol = symbol;
  request.timeframe = Timeframe::M5;
  request.limit = 2;
  auto bars = co_await call_adapter_gated<std::vector<Bar>>(
      hub->providers(), adapter, adapters::fetch_bars(*adapter, request, RequestPriority::High), RequestPriority::High);
  // What the source answered tells its record, as every other request of its data does.
  const std::string source_key(adapter->source_key());
  if (!bars) {
    hub->providers().record_failure(source_key, bars.error());
    co_return tl::unexpected(bars.error());
  }
  hub->providers().record_success(source_key);
  // Only the newest candle counts (the adapters hand on sound candles only, sorted).
  if (bars->empty() || bars->back().time <= 0)
    co_return tl::unexpected(MarketError::invalid_config(refusals::no_valid_bars()));
  const Bar last = bars->back();
  const std::int64_t now = hub->clock().wall_ms();

  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = last.close;
  q.ts = last.time;
  q.receivedAt = now;
  q.source = QuoteSource::Candle;
  q.facts.provider = std::string(adapter->id());
  q.facts.session = adapters::calendar_of(*adapter).session_kind_at(symbol, last.time);
  q.facts.marketClosed = market_closed_at(*adapter, symbol, now);
  q.facts.requestMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  q.facts.delayMinutes = 0;
  hub->quotes().quote_facts_for(*adapter, q);

  // A candle of a source that was switched off or re-routed meanwhile must not become
  // the symbol's quote.
  const bool current = hub->read_registry([&](const SourceRegistry& registry) {
    if (!hub->provider_enabled(adapter->id())) return false;
    auto routed = registry.resolve_route_adapter(symbol);
    if (!routed || routed->get() != adapter.get()) return false;
    hub->quotes().store_if_newer(q);
    return true;
  });
  if (!current) co_return tl::unexpected(MarketError::invalid_config(refusals::source_changed()));
  co_return q;
}

rt::Task<tl::expected<SymbolInfo, MarketError>> SourceService::bridge_listing(SymbolId symbol) {
  auto hub = hub_;
  auto bridge_id = SymbolId::create(symbol.market, "BRIDGE", symbol.code);
  if (!bridge_id) co_return tl::unexpected(MarketError::invalid_config(bridge_id.error().refusal()));
  auto resolved = hub->resolve_adapter(*bridge_id);
  if (!resolved) co_return tl::unexpected(resolved.error());
  AdapterPtr adapter = *resolved;
  const adapters::SymbolDirectory* directory = adapter->directory();
  if (!directory) co_return tl::unexpected(adapters::missing_capability(*adapter, "symbol directory"));
  auto found = co_await call_adapter_gated<std::vector<SymbolInfo>>(
      hub->providers(), adapter, directory->search_symbols(symbol.code, symbol.market, RequestPriority::High),
      RequestPriority::High);
  if (!found) co_return tl::unexpected(found.error());
  for (const auto& s : *found)
    if (s.id == *bridge_id) co_return s;
  co_return tl::unexpected(MarketError::invalid_config(refusals::unsupported_symbol(symbol.code)));
}

}  // namespace qx::app::sources
