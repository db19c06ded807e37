#include "qx/datahub/drawing_history.hpp"

#include <string>
#include <utility>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/flights.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/storage/market_cache.hpp"
#include "held_work.hpp"

namespace qx {

using adapters::MarketError;

namespace {

// The history verified with the provider and stored; none when the provider keeps none.
rt::Task<NativeDrawingHistory> verify_and_store(std::shared_ptr<DataHub> hub, ConstAdapterPtr companion,
                                                SymbolId symbol, std::optional<std::int64_t> needed_day) {
  const std::string key(companion->source_key());
  auto cache = hub->market_cache();
  auto verified = co_await adapters::verify_native_price_history(*companion, symbol, adapters::RequestPriority::High);
  if (!verified) co_return tl::unexpected(verified.error());
  if (!*verified) co_return std::nullopt;
  if (needed_day && (*verified)->through < *needed_day)
    co_return tl::unexpected(MarketError::parse(std::string(kWaitingForDrawingHistory)));
  if ((*verified)->is_empty()) co_return tl::unexpected(MarketError::parse(std::string(kMissingDrawingHistory)));
  const DrawingBasisHistory history = **verified;
  auto saved =
      co_await hub->history().blocking_pool().run([&] { return cache->save_drawing_history(key, symbol, history); });
  if (!saved) co_return tl::unexpected(hub_storage_error(saved.error()));
  co_return std::move(*verified);
}

}  // namespace

rt::Task<NativeDrawingHistory> native_drawing_history(std::shared_ptr<DataHub> hub, ConstAdapterPtr companion,
                                                      SymbolId symbol, std::optional<std::int64_t> needed_day) {
  const std::string key(companion->source_key());
  auto gate = hub->history().flights().drawing_history_gate(key, symbol);
  auto permit = co_await gate->gate().acquire();
  if (!permit) co_return tl::unexpected(MarketError::network("drawing price history request cancelled"));
  auto cache = hub->market_cache();
  auto stored = co_await hub->history().blocking_pool().run([&] { return cache->load_drawing_history(key, symbol); });
  if (!stored) co_return tl::unexpected(hub_storage_error(stored.error()));
  // A history without bases is as good as none: ask the source again rather than keep
  // the drawings waiting until the next trading day.
  if (*stored && !(*stored)->is_empty() && (!needed_day || (*stored)->through >= *needed_day))
    co_return std::move(*stored);

  auto verified =
      co_await run_held(*gate, std::move(*permit), hub, verify_and_store(hub, companion, symbol, needed_day));
  if (!verified) co_return tl::unexpected(MarketError::network("drawing price history request cancelled"));
  co_return std::move(*verified);
}

}  // namespace qx
