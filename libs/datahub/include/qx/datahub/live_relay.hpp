#pragma once
// The one reader of an upstream stream's event channel. For each event it keeps the
// stream's activity record, writes closed bars to the market cache (or refreshes the
// daily reference of a source that adjusts through one), keeps the quote cache current
// (quotes, and live candles of a source without a quote feed) and forwards the event to
// every subscriber on the stream's broadcast. It drops updates older than the last
// closed bar and quotes that lose against the cached one. It ends when the adapter's
// driver closes the channel or nobody listens any more, and then removes its own entry
// (not a newer connection's) from the live stream table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qx/datahub/hub.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"

namespace qx {

struct LiveRelayContext {
  LiveRelayContext(rt::ChannelReceiver<StreamEvent> e, rt::BroadcastSender<StreamEvent> s)
      : events(std::move(e)), stream_sender(std::move(s)) {}
  SymbolId symbol;
  std::string source_key;
  // The key of the source's record of failures (ProviderConfig::source_failing): the
  // routed source's own, also for a stream of one of its adjusted variants, so that the
  // views of the symbol, which ask by the route, hear of the stream's failures.
  std::string source_record_key;
  std::string provider_id;
  LiveConnectKey key;
  rt::ChannelReceiver<StreamEvent> events;
  std::shared_ptr<StreamActivity> activity;
  rt::BroadcastSender<StreamEvent> stream_sender;
  // The hub is held weakly: a relay must not keep it alive.
  std::weak_ptr<DataHub> hub;
  std::uint64_t connection_id = 0;
  // Present for daily streams of sources that adjust through a daily reference.
  ConstAdapterPtr daily_hook;
  // Live candles stand in for quotes (a source without a UTC-day quote feed).
  bool candle_quotes = false;
};

rt::Task<void> live_event_relay_task(std::unique_ptr<LiveRelayContext> context);

}  // namespace qx
