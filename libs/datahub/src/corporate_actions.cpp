#include "qx/datahub/corporate_actions.hpp"

#include <string>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

bool same_market_day(Market market, std::int64_t a, std::int64_t b) {
  const MarketZone zone = market_zone(market);
  const auto da = local_day(zone, a);
  const auto db = local_day(zone, b);
  return da && db && *da == *db;
}

rt::Task<MarketResult<CorporateActionsAnswer>> HistoryService::refresh_corporate_actions(ConstAdapterPtr adapter,
                                                                                         SymbolId symbol, bool force) {
  CorporateActionsAnswer answer;
  if (symbol.market == Market::CRYPTO || adapter->daily_reference() ||
      adapters::adjusted_variant(*adapter, AdjustmentMode::QFQ) != nullptr) {
    co_return answer;
  }
  const std::int64_t now = clock_->wall_ms();
  const std::string key(adapter->source_key());
  const SourceSymbol pair{key, symbol};
  auto gate = flights_.action_gate(key, symbol);
  auto permit = co_await gate->acquire();

  bool failed = false;
  {
    std::lock_guard lock(failed_action_fetches_mutex_);
    failed = failed_action_fetches_.count(pair) != 0;
  }
  auto cache = market_cache_;
  auto checked = co_await blocking_pool().run([&] { return cache->actions_checked_at(key, symbol); });
  if (!checked) co_return tl::unexpected(hub_storage_error(checked.error()));
  auto load_cached = [&] { return cache->load_actions(key, symbol); };

  // A check stamped after now means the clock was set back: trust the cache rather
  // than refetch on every call until the clock catches up.
  if (!failed && *checked && (*checked > now || (!force && same_market_day(symbol.market, **checked, now)))) {
    auto cached = co_await blocking_pool().run(load_cached);
    if (!cached) co_return tl::unexpected(hub_storage_error(cached.error()));
    answer.actions = std::move(*cached);
    co_return answer;
  }

  const auto priority = RequestPriority::Normal;
  auto fetched = co_await call_adapter_gated<std::vector<CorporateAction>>(
      providers_, adapter, adapters::fetch_corporate_actions(*adapter, symbol, priority), priority);
  if (fetched) {
    auto stored = co_await blocking_pool().run([&] { return cache->replace_actions(key, symbol, *fetched, now); });
    if (!stored) co_return tl::unexpected(hub_storage_error(stored.error()));
    {
      std::lock_guard lock(failed_action_fetches_mutex_);
      failed_action_fetches_.erase(pair);
    }
    answer.actions = std::move(*fetched);
    co_return answer;
  }

  providers_.record_error(key, fetched.error().message());
  {
    std::lock_guard lock(failed_action_fetches_mutex_);
    failed_action_fetches_.insert(pair);
  }
  auto cached = co_await blocking_pool().run(load_cached);
  if (!cached) co_return tl::unexpected(hub_storage_error(cached.error()));
  answer.actions = std::move(*cached);
  answer.notice = "actions:" + std::to_string(checked->value_or(0));
  co_return answer;
}

}  // namespace qx
