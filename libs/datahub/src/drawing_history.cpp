#include "qx/datahub/drawing_history.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/flights.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/storage/market_cache.hpp"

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

// The holder's verification, as a task of the drawing-history gate: it holds the gate's
// permit and the hub, and tells the holder its answer if the holder still waits for it.
rt::Task<void> verify_for_gate(std::shared_ptr<DataHub> hub, ConstAdapterPtr companion, SymbolId symbol,
                               std::optional<std::int64_t> needed_day, rt::Permit permit,
                               rt::OneshotSender<NativeDrawingHistory> answer) {
  auto verified = co_await verify_and_store(hub, companion, symbol, needed_day);
  answer.send(std::move(verified));
  permit.release();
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

  auto channel = rt::oneshot<NativeDrawingHistory>();
  auto executor = co_await boost::asio::this_coro::executor;
  gate->hold_work(rt::spawn(executor, verify_for_gate(hub, companion, symbol, needed_day, std::move(*permit),
                                                      std::move(channel.first))));
  auto verified = co_await channel.second.recv();
  if (!verified) co_return tl::unexpected(MarketError::network("drawing price history request cancelled"));
  co_return std::move(*verified);
}

}  // namespace qx
