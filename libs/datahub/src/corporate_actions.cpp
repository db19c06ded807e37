#include "qx/datahub/corporate_actions.hpp"

#include <optional>
#include <string>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/sessions.hpp"
#include "held_work.hpp"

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
  auto permit = co_await gate->gate().acquire();

  bool failed = false;
  {
    std::lock_guard lock(failed_action_fetches_mutex_);
    failed = failed_action_fetches_.count(pair) != 0;
  }
  auto cache = market_cache_;
  auto checked = co_await blocking_pool().run([&] { return cache->actions_checked_at(key, symbol); });
  if (!checked) co_return tl::unexpected(hub_storage_error(checked.error()));

  // A check stamped after now means the clock was set back: trust the cache rather
  // than refetch on every call until the clock catches up.
  if (!failed && *checked && (*checked > now || (!force && same_market_day(symbol.market, **checked, now)))) {
    auto cached = co_await blocking_pool().run([&] { return cache->load_actions(key, symbol); });
    if (!cached) co_return tl::unexpected(hub_storage_error(cached.error()));
    answer.actions = std::move(*cached);
    co_return answer;
  }

  auto self = shared();
  // A service no hub owns has no handle for a task to keep it alive: its caller fetches.
  if (!self || !permit) co_return co_await fetch_corporate_actions_upstream(adapter, symbol, now, *checked);
  auto fetched =
      co_await run_held(*gate, std::move(*permit), self, fetch_corporate_actions_upstream(adapter, symbol, now, *checked));
  if (!fetched) co_return tl::unexpected(MarketError::network("corporate actions fetch ended without an answer"));
  co_return std::move(*fetched);
}

rt::Task<MarketResult<CorporateActionsAnswer>> HistoryService::fetch_corporate_actions_upstream(
    ConstAdapterPtr adapter, SymbolId symbol, std::int64_t now, std::optional<std::int64_t> checked) {
  CorporateActionsAnswer answer;
  const std::string key(adapter->source_key());
  const SourceSymbol pair{key, symbol};
  auto cache = market_cache_;
  auto load_cached = [&] { return cache->load_actions(key, symbol); };
  const auto priority = RequestPriority::Normal;
  auto fetched = co_await call_adapter_gated<std::vector<CorporateAction>>(
      providers_, adapter, adapters::fetch_corporate_actions(*adapter, symbol, priority), priority);
  if (fetched) {
    // A source without actions answers none without being asked: nothing was heard of it.
    if (adapter->corporate_actions()) providers_.record_success(key);
    auto stored = co_await blocking_pool().run([&] { return cache->replace_actions(key, symbol, *fetched, now); });
    if (!stored) co_return tl::unexpected(hub_storage_error(stored.error()));
    {
      std::lock_guard lock(failed_action_fetches_mutex_);
      failed_action_fetches_.erase(pair);
    }
    answer.actions = std::move(*fetched);
    co_return answer;
  }

  providers_.record_failure(key, fetched.error());
  {
    std::lock_guard lock(failed_action_fetches_mutex_);
    failed_action_fetches_.insert(pair);
  }
  auto cached = co_await blocking_pool().run(load_cached);
  if (!cached) co_return tl::unexpected(hub_storage_error(cached.error()));
  answer.actions = std::move(*cached);
  answer.notice = "actions:" + std::to_string(checked.value_or(0));
  co_return answer;
}

}  // namespace qx
