// The health text of a pane's live stream, sent on the subscription's status channel.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "charts/live_chart_stream.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::app::charts {

namespace {

constexpr std::int64_t kQuietWindowMs = kMsPerMinute;

bool extended_session(SessionKind k) {
  return k == SessionKind::OVERNIGHT || k == SessionKind::PRE || k == SessionKind::POST;
}

bool send_text(const platform::Channel& ch, std::string_view text) {
  std::string json;
  json::write_string(json, text);
  return ch.send(json);
}

}  // namespace

std::pair<std::string, std::string> market_stream_status_label(const DataHub& hub, const SymbolId& symbol,
                                                               const Timeframe& tf, SessionFilterMode mode,
                                                               const StreamActivity& activity, bool been_in_step,
                                                               const StreamGap& gap, std::int64_t now) {
  const auto kind = current_session_kind(hub, symbol, tf, mode, now);
  std::string label = "waiting";
  if (hub.source_failing(symbol, now)) {
    // A source that refuses every poll is not one whose first bars are on their way.
    label = "failing";
  } else if (been_in_step) {
    label = "receiving";
    if (kind && activity.is_stale(now)) {
      label = "stale";
      if (extended_session(*kind) && activity.is_recent(now, kQuietWindowMs)) label = "quiet";
    }
  }
  if (gap) return {label, "gap:" + std::to_string(gap->first) + ":" + std::to_string(gap->second)};
  return {label, label};
}

rt::Task<void> market_status_monitor(std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe tf,
                                     SessionFilterMode mode, std::shared_ptr<StreamActivity> activity,
                                     rt::WatchReceiver<bool> receiving, rt::WatchReceiver<StreamGap> gap,
                                     platform::Channel on_status, std::chrono::milliseconds period) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::optional<std::string> last_sent;
  InStepHistory in_step;
  for (;;) {
    // The waiter exists before anything is read, so a wake-up between the reads and
    // the wait is not lost.
    auto wakeup = activity->wait_for_wakeup();
    const bool flowing = in_step.note(receiving.borrow_and_update());
    const StreamGap open_gap = gap.borrow_and_update();
    auto [label, text] =
        market_stream_status_label(*hub, symbol, tf, mode, *activity, flowing, open_gap, hub->clock().wall_ms());
    bool armed = false;
    // Not for "failing": the source's first answer ends the run before the hub is back in
    // step, and the change of its flag is what brings the monitor round then.
    if ((label == "stale" || label == "quiet") && !open_gap) {
      activity->arm_wakeup();
      armed = true;
      // Data that arrived between the first look and the arming is seen here.
      std::tie(label, text) =
          market_stream_status_label(*hub, symbol, tf, mode, *activity, flowing, open_gap, hub->clock().wall_ms());
    }
    if (!last_sent || *last_sent != text) {
      if (!send_text(on_status, text)) co_return;
      last_sent = text;
    }
    bool ended = false;
    if (armed) {
      auto r = co_await (rt::sleep_for(period) || std::move(wakeup) || receiving.changed() || gap.changed());
      if (r.index() == 2) ended = !std::get<2>(r);
      if (r.index() == 3) ended = !std::get<3>(r);
    } else {
      auto r = co_await (rt::sleep_for(period) || receiving.changed() || gap.changed());
      if (r.index() == 1) ended = !std::get<1>(r);
      if (r.index() == 2) ended = !std::get<2>(r);
    }
    if (ended) {
      send_text(on_status, "disconnected");
      co_return;
    }
  }
}

}  // namespace qx::app::charts
