#pragma once
// The polling driver: a live bar stream made of repeated short history requests, for
// adapters without a push feed (or outside the configurations that have one).
//
//   // at registration, once per application:
//   auto driver = polling_stream_driver(runtime_spawner);
//   auto binance = adapters::BinanceAdapter::create({rank, driver});
//   // inside an adapter's stream_bars:
//   co_return services->poll_stream(copy, request, sink, std::chrono::seconds(2));
//
// At once, then every interval, the driver asks for the three newest bars up to now and
// writes what changed into the stream's channel: `BarClosed` for bars that ended,
// `BarUpdated` for the forming one, and at least the newest bar once per cycle, so a
// quiet market still shows a live stream. A failed cycle (an error, or a page without bars) writes one
// `StreamInterrupted` and the next cycle carries on from the same last bar.
//
// The driver ends when the returned handle goes (its task is cancelled wherever it
// waits), when its channel has no reader at its next write, or when an adjusted-price
// variant stops being current. Its requests are paced only by the adapter's own
// limiter, at the class of a request without a scope (High).

#include <chrono>
#include <functional>
#include <memory>

#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx {

// Starts a task on the application's runtime (the hub environment's `spawn`).
using TaskSpawner = std::function<rt::TaskHandle(rt::Task<void>)>;

// Bars each poll asks for.
inline constexpr std::uint64_t kStreamPollBars = 3;

// The poll cycles themselves; ends at one of the three ends above (never on its own for
// a failed request). `activity` is touched for every page with bars.
rt::Task<void> drive_stream(std::shared_ptr<const adapters::MarketAdapter> adapter, SymbolId symbol,
                            Timeframe timeframe, adapters::EventSink events, adapters::Duration interval,
                            std::shared_ptr<StreamActivity> activity, std::shared_ptr<const HubClock> clock);

// Checks the timeframe with the adapter (its error starts nothing and closes the
// channel when `events` was its last sender), then spawns the driver detached from
// the caller. Dropping every copy of the returned handle stops the driver.
adapters::MarketResult<adapters::StreamHandle> spawn_stream_task(const TaskSpawner& spawn,
                                                              std::shared_ptr<const adapters::MarketAdapter> adapter,
                                                              adapters::StreamRequest request,
                                                              adapters::EventSink events,
                                                              adapters::Duration interval,
                                                              std::shared_ptr<StreamActivity> activity,
                                                              std::shared_ptr<const HubClock> clock);

// The driver in the shape the adapters take (`BinanceServices::poll_stream`,
// `ExchangeServices::poll_stream`, `BridgeAdapter::create`).
adapters::StreamDriver polling_stream_driver(TaskSpawner spawn,
                                             std::shared_ptr<const HubClock> clock = system_hub_clock());

}  // namespace qx
