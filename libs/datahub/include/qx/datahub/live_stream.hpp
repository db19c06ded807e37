#pragma once
// The subscriber side of a live stream: one task per subscription turns the shared
// upstream events into the subscriber's timeframe and adjustment, repairs holes, takes
// over bars the tail refresh fetched, and keeps the subscription's `in_sync` and `gap`
// watches current. Started by `connect_live_stream` (live_connection.hpp), never by hand.
//
// What a subscriber receives goes through its sink: a chart sink carries plain
// `StreamEvent`s; a plan-feed sink carries `PlanFeedMessage`s, bars with their delivery
// flag (1 when the bar did not come from uninterrupted live data) and the holes the
// provider could not fill.
//
//   auto [tx, rx] = rt::channel<PlanFeedMessage>(256);
//   auto sub = co_await connect_live_stream(hub, symbol, tf, AdjustmentMode::NONE,
//                                           LiveEventSink::plan_feed(std::move(tx)), std::nullopt);

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/live_bucket.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"

namespace qx {

class DataHub;
struct TimeframePollShare;

// A bar of a plan feed and whether it came from uninterrupted live data (0) or not (1).
struct PlanFeedBar {
  PlanFeedBar(StreamEvent e, std::uint8_t d) : event(std::move(e)), delivery(d) {}
  StreamEvent event;
  std::uint8_t delivery = 0;
};
// A hole (from, to) in UTC ms that the provider could not fill.
struct PlanFeedGap {
  PlanFeedGap(std::int64_t f, std::int64_t t) : from(f), to(t) {}
  std::int64_t from = 0;
  std::int64_t to = 0;
};
using PlanFeedMessage = std::variant<PlanFeedBar, PlanFeedGap>;

// Capacity of the channels the commands create for a subscriber.
inline constexpr std::size_t kLiveSinkCapacity = 256;

// Where one subscriber's events go.
class LiveEventSink {
 public:
  static LiveEventSink chart(rt::ChannelSender<StreamEvent> sender) { return LiveEventSink(std::move(sender)); }
  static LiveEventSink plan_feed(rt::ChannelSender<PlanFeedMessage> sender) {
    return LiveEventSink(std::move(sender));
  }
  bool is_plan_feed() const { return std::holds_alternative<rt::ChannelSender<PlanFeedMessage>>(sender_); }
  // Waits for room; false (the item dropped) once the subscriber is gone.
  rt::Task<bool> send(StreamEvent event, std::uint8_t delivery);
  // Plan feeds only; a chart sink answers true without sending.
  rt::Task<bool> send_gap(std::int64_t from, std::int64_t to);

 private:
  explicit LiveEventSink(rt::ChannelSender<StreamEvent> s) : sender_(std::move(s)) {}
  explicit LiveEventSink(rt::ChannelSender<PlanFeedMessage> s) : sender_(std::move(s)) {}
  std::variant<rt::ChannelSender<StreamEvent>, rt::ChannelSender<PlanFeedMessage>> sender_;
};

// A subscriber's state of the 1m volume correction.
struct LiveVolumeState {
  std::optional<std::int64_t> last_bucket;
  std::map<std::int64_t, double> corrections;  // minute -> volume last reported
};

// Corrects the volumes of a 1m stream whose provider over-reports them (sending a
// `BarClosed` correction, flag 1, for each minute whose reported volume changed),
// applies the adjustment factors and sends the event; false once the sink is closed.
rt::Task<bool> deliver_live_event(StreamEvent event, LiveVolumeState& state, std::shared_ptr<DataHub> hub,
                                  ConstAdapterPtr adapter, LiveEventSink& sink, double price_factor,
                                  double volume_factor, std::uint8_t delivery);

// One subscriber's count on an upstream stream of the hub's table, held from the moment
// it was counted: releasing it (however the subscriber ends, or when its connection is
// abandoned half-way) lowers the count, and the last one removes the stream, which stops
// it.
class LiveStreamShare {
 public:
  LiveStreamShare(std::shared_ptr<DataHub> hub, LiveConnectKey key, std::uint64_t connection_id)
      : hub_(std::move(hub)), key_(std::move(key)), connection_id_(connection_id) {}
  LiveStreamShare(LiveStreamShare&& o) noexcept
      : hub_(std::move(o.hub_)), key_(std::move(o.key_)), connection_id_(o.connection_id_) {}
  LiveStreamShare& operator=(LiveStreamShare&&) = delete;
  ~LiveStreamShare() { release(); }
  void release();

 private:
  std::shared_ptr<DataHub> hub_;
  LiveConnectKey key_;
  std::uint64_t connection_id_ = 0;
};

// Everything one subscriber task is started with.
struct LiveTaskContext {
  LiveTaskContext(LiveEventSink s, LiveBucketState m) : sink(std::move(s)), merge(std::move(m)) {}
  LiveEventSink sink;
  std::optional<Bar> seed;
  LiveBucketState merge;
  SymbolId symbol;
  std::string source_key;
  LiveConnectKey key;
  Timeframe timeframe;           // the subscriber's
  Timeframe upstream_timeframe;  // the stream's
  std::shared_ptr<DataHub> hub;
  ConstAdapterPtr adapter;
  std::optional<rt::BroadcastReceiver<std::pair<std::string, StreamEvent>>> refresh;
  std::optional<rt::BroadcastReceiver<StreamEvent>> stream;
  std::optional<rt::WatchSender<bool>> in_sync;
  std::optional<rt::WatchSender<std::optional<std::pair<std::int64_t, std::int64_t>>>> gap;
  double price_factor = 1.0;
  double volume_factor = 1.0;
  std::optional<CancelReceiver> cancel;
  std::shared_ptr<TimeframePollShare> poll_share;
  std::uint64_t subscriber_id = 0;
  std::uint64_t connection_id = 0;
  // Last, so it goes first: the stream is given up before the sink closes.
  std::optional<LiveStreamShare> share;
};

// The subscriber task; on every way out it gives up its share of the upstream stream.
rt::Task<void> live_stream_task(std::unique_ptr<LiveTaskContext> context);

}  // namespace qx
