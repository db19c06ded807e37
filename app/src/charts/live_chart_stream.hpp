#pragma once
// The running live subscriptions of the panes, by subscription key.
//
// Ownership decides which subscription may store its stream: registering takes the key
// (and ends the key's running stream), storing succeeds only while the key is still
// owned by the same id, and a forwarder that ends removes the key's stream only while
// it still carries its own id. Closing a pane forgets the key's owner, so a
// subscription still connecting for it discards its stream. Releasing an entry
// drops the stream handle, whose owner stops the data hub's stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "platform/bridge.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::charts {

// A gap of bars the data hub is repairing: (from, to) in UTC ms.
using StreamGap = std::optional<std::pair<std::int64_t, std::int64_t>>;

// What connecting a pane to the data hub's live stream gives: releasing `keep` ends the
// hub's stream for this subscriber; the watched values close when that stream ends.
struct LiveConnection {
  std::shared_ptr<void> keep;
  std::shared_ptr<StreamActivity> activity;
  std::optional<rt::WatchReceiver<bool>> receiving;
  std::optional<rt::WatchReceiver<StreamGap>> gap;
};

// Connects one subscriber; events go to `sink` (capacity 256), `last_bar` seeds the
// stream's gap check.
using LiveConnector = std::function<rt::Task<tl::expected<LiveConnection, adapters::MarketError>>(
    std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe timeframe, AdjustmentMode adjustment,
    rt::ChannelSender<StreamEvent> sink, std::optional<Bar> last_bar)>;

inline constexpr std::size_t kLiveChannelCapacity = 256;

// The connector to the data hub's live streams.
LiveConnector hub_live_connector();

// The status text of a live chart: the label ("waiting" until the stream has once been
// in step (`InStepHistory`), then "receiving", "stale" or "quiet", or "failing" while
// the source has failed every attempt for a while) and the text to send (the label, or
// "gap:<from>:<to>" while a gap is repaired).
std::pair<std::string, std::string> market_stream_status_label(const DataHub& hub, const SymbolId& symbol,
                                                               const Timeframe& tf, SessionFilterMode mode,
                                                               const StreamActivity& activity, bool been_in_step,
                                                               const StreamGap& gap, std::int64_t now);

// Sends the status text on `on_status` whenever it changes, until the hub's stream ends
// ("disconnected", once) or a send fails. Re-checks every `period`.
rt::Task<void> market_status_monitor(std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe tf,
                                     SessionFilterMode mode, std::shared_ptr<StreamActivity> activity,
                                     rt::WatchReceiver<bool> receiving, rt::WatchReceiver<StreamGap> gap,
                                     platform::Channel on_status, std::chrono::milliseconds period);

class LiveStreamRegistry {
 public:
  // owners[key] := id; the key's stream is released; subscription_counts[key] += 1.
  void register_owner(const std::string& key, std::uint64_t id);
  // streams[key] := handle when owners[key] is still `id`; false (handle released) otherwise.
  bool store(const std::string& key, std::uint64_t id, std::shared_ptr<void> handle);
  // Removes streams[key] only when it carries `id`.
  void forwarder_ended(const std::string& key, std::uint64_t id);
  // Without an id: removes owner and stream; with one, only when it owns the key.
  void unsubscribe(const std::string& key, std::optional<std::uint64_t> id);
  // A pane closes: the key's stream and its owner go.
  void close(const std::string& key);

  // How panes reach the data hub's live streams; unset where this build has none.
  void set_connector(LiveConnector c);
  LiveConnector connector() const;

  std::optional<std::uint64_t> owner(const std::string& key) const;
  bool has_stream(const std::string& key) const;
  std::size_t stream_count() const;

 private:
  struct Entry {
    std::shared_ptr<void> handle;
    std::uint64_t id = 0;
  };
  mutable std::mutex mutex_;
  LiveConnector connector_;
  std::map<std::string, std::uint64_t, std::less<>> owners_;
  std::map<std::string, Entry, std::less<>> streams_;
  std::map<std::string, std::uint64_t, std::less<>> subscription_counts_;
};

// What a pane subscribes to: its key, symbol, timeframe and adjustment.
struct LiveRequest {
  std::string key;
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  Placed placed;
};

// The pane's live bars with their indicator points on `on_event`, and the market's
// status text on `on_status`, from the session's own source; answers the
// subscription's id. Fails when the session shows another symbol or source by now.
rt::Task<platform::Reply> subscribe_chart_stream(std::shared_ptr<ChartService> charts, LiveRequest request,
                                                 platform::Channel on_event, platform::Channel on_status);
// Live bars alone on `on_event`, without a chart session.
rt::Task<platform::Reply> subscribe_bars(std::shared_ptr<ChartService> charts, LiveRequest request,
                                         platform::Channel on_event);

}  // namespace qx::app::charts
