#pragma once
// Connecting a subscriber (a chart pane, a live-bars command, a plan feed) to a live
// stream. The hub keeps one upstream stream per source key, symbol and upstream
// timeframe however many subscribers watch it; each subscriber gets a task of its own
// that turns the shared events into its timeframe and adjustment (live_stream.hpp).
//
//   auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
//   auto sub = co_await connect_live_stream(hub, symbol, Timeframe::M15, AdjustmentMode::NONE,
//                                           LiveEventSink::chart(std::move(tx)), last_bar);
//   if (!sub) ...;                       // the MarketError: routing, timeframe, the adapter
//   sub->in_sync.borrow();               // health: in sync, a hole not yet filled
//   sub->gap.borrow();
//   sub.reset();                         // dropping the subscription ends its task;
//                                        // the last one stops the upstream stream
//
// Needs the hub's spawner (the application runtime); without one the connection fails.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/live_stream.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/runtime/sync.hpp"

namespace qx {

struct TimeframePollShare;

using LiveStreamKey = LiveConnectKey;
using LiveGap = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Capacity of a stream's event channel and of its broadcast to subscribers.
inline constexpr std::size_t kLiveStreamCapacity = 256;

// One upstream stream of the hub's live stream table.
struct LiveStreamEntry {
  explicit LiveStreamEntry(adapters::StreamHandle h) : handle(std::move(h)) {}
  LiveStreamEntry(const LiveStreamEntry&) = delete;
  LiveStreamEntry& operator=(const LiveStreamEntry&) = delete;
  // Dropping the entry drops the handle, which stops the adapter's stream task.
  adapters::StreamHandle handle;
  std::shared_ptr<StreamActivity> activity;
  std::string provider_id;
  rt::BroadcastSender<StreamEvent> broadcast{kLiveStreamCapacity};
  std::map<Timeframe, std::weak_ptr<TimeframePollShare>> timeframe_polls;
  std::uint64_t connection_id = 0;
  std::uint64_t subscribers = 1;
};

// What a subscriber holds. Sending on `cancel` or dropping it ends the subscriber task.
struct LiveSubscription {
  // An empty subscription: no task, closed watches.
  LiveSubscription()
      : gap(rt::WatchSender<LiveGap>(LiveGap{}).subscribe()), in_sync(rt::WatchSender<bool>(false).subscribe()) {}
  LiveSubscription(std::optional<CancelSender> c, std::shared_ptr<StreamActivity> a, rt::WatchReceiver<LiveGap> g,
                   rt::WatchReceiver<bool> s)
      : cancel(std::move(c)), activity(std::move(a)), gap(std::move(g)), in_sync(std::move(s)) {}
  std::optional<CancelSender> cancel;
  std::shared_ptr<StreamActivity> activity;
  rt::WatchReceiver<LiveGap> gap;
  // False until the subscriber is in step with the stream, and again at every lost poll,
  // reconnection or hole under repair. Views read it through `InStepHistory`.
  rt::WatchReceiver<bool> in_sync;
};

// The timeframe a stream for `requested` is opened at before the adapter has its say.
Timeframe live_base_timeframe(const Timeframe& requested, Market market);

rt::Task<adapters::MarketResult<LiveSubscription>> connect_live_stream(std::shared_ptr<DataHub> hub, SymbolId symbol,
                                                                    Timeframe timeframe, AdjustmentMode adjustment,
                                                                    LiveEventSink sink, std::optional<Bar> seed);

}  // namespace qx
