#include "qx/datahub/daily_reference.hpp"

#include "qx/datahub/history.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {

std::shared_ptr<DailyReferenceCell> DailyReferenceCache::cell(const SourceSymbol& key) {
  std::lock_guard lock(m_);
  if (auto it = slots_.find(key); it != slots_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.position);
    return it->second.cell;
  }
  lru_.push_front(key);
  auto fresh = std::make_shared<DailyReferenceCell>();
  slots_.emplace(key, Slot{fresh, lru_.begin()});
  while (slots_.size() > capacity_) {
    // A caller still holding the dropped cell keeps using it; the next caller builds anew.
    slots_.erase(lru_.back());
    lru_.pop_back();
  }
  return fresh;
}

std::size_t DailyReferenceCache::size() const {
  std::lock_guard lock(m_);
  return slots_.size();
}

MarketResult<std::shared_ptr<const math::DailyReference>> HistoryService::daily_reference_for(
    const MarketAdapter& adapter, const SymbolId& symbol) {
  if (!adapter.daily_reference()) return std::shared_ptr<const math::DailyReference>{};
  const std::string source(adapter.source_key());
  auto cell = daily_references_.cell(SourceSymbol{source, symbol});
  std::lock_guard lock(cell->m);

  if (auto own = adapters::daily_bars_for(adapter, symbol)) {
    if (cell->reference && cell->adapter_bars == own) return cell->reference;
    // The adapter keeps bars only; the actions are the ones the cache holds.
    auto actions = market_cache_->load_actions(source, symbol);
    if (!actions) return tl::unexpected(hub_storage_error(actions.error()));
    std::optional<storage::DailyHistory> previous;
    if (cell->reference) {
      previous = storage::DailyHistory{cell->reference->daily_bars(), cell->reference->corporate_actions()};
    }
    auto written = market_cache_->replace_daily_history_flagged(source, symbol, previous, *own, *actions);
    if (!written) return tl::unexpected(hub_storage_error(written.error()));
    cell->reference = std::make_shared<const math::DailyReference>(math::DailyReference::build(*own, *actions));
    cell->adapter_bars = std::move(own);
    return cell->reference;
  }

  if (cell->reference) return cell->reference;
  auto bars = market_cache_->bars_since(source, symbol, Timeframe::D1, math::kTimeMin);
  if (!bars) return tl::unexpected(hub_storage_error(bars.error()));
  // Nothing cached yet: keep the cell empty so the next call looks again.
  if (bars->empty()) return std::shared_ptr<const math::DailyReference>{};
  auto actions = market_cache_->load_actions(source, symbol);
  if (!actions) return tl::unexpected(hub_storage_error(actions.error()));
  cell->reference =
      std::make_shared<const math::DailyReference>(math::DailyReference::build(std::move(*bars), std::move(*actions)));
  cell->adapter_bars.reset();
  return cell->reference;
}

std::shared_ptr<const math::DailyReference> HistoryService::daily_reference(const SymbolId& symbol) {
  auto adapter = providers_.resolve_adapter(symbol);
  if (!adapter) return nullptr;
  auto reference = daily_reference_for(**adapter, symbol);
  return reference ? *reference : nullptr;
}

std::vector<CorporateAction> HistoryService::cached_corporate_actions(const SymbolId& symbol) const {
  auto adapter = providers_.resolve_adapter(symbol);
  if (!adapter) return {};
  auto actions = market_cache_->load_actions((*adapter)->source_key(), symbol);
  return actions ? std::move(*actions) : std::vector<CorporateAction>{};
}

MarketResult<std::vector<Bar>> read_cached_bars(const HistoryService& history, std::string_view source_key,
                                                const SymbolId& symbol, const Timeframe& tf, std::uint64_t limit,
                                                const std::vector<Bar>* daily_bars) {
  if (is_intraday(tf) || daily_bars == nullptr) {
    auto bars = history.market_cache()->latest_bars(source_key, symbol, tf, limit);
    if (!bars) return tl::unexpected(hub_storage_error(bars.error()));
    return std::move(*bars);
  }
  HistoryRequest request;
  request.symbol = symbol;
  request.timeframe = tf;
  request.limit = limit;
  return math::aggregate_bars_in_window(*daily_bars, request);
}

std::vector<Bar> read_cached_closed_bars(const HistoryService& history, std::string_view source_key,
                                         const SymbolId& symbol, const Timeframe& tf, std::int64_t from,
                                         std::int64_t to) {
  auto bars = history.market_cache()->closed_bars_between(source_key, symbol, tf, from, to);
  return bars ? std::move(*bars) : std::vector<Bar>{};
}

}  // namespace qx
