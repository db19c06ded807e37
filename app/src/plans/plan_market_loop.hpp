#pragma once
// The working part of a plan feed: one run streams the feed's scope from the data hub,
// keeps the scope's bar history, evaluates every plan of the feed on each bar, stores
// what changed together with its signals, and hands the stored signals on.
//
//   parts.market_loop = plan_market_loop();          // what the monitor runs per feed
//
// A run waits on five sources and, when several are ready, always takes the earliest
// of: the 1 s flush tick, a new plan list, a drawing change of the symbol (the sync
// bus's symbol notices), the stream's status, and the next bar or gap of the stream.
// It ends normally when its plans are gone or completed or a channel closes; any other
// end carries the error whose text the feed then shows. The feed's `FeedMemory` keeps
// the history, the last closed bar and the unwritten evaluation marks across failed runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "plans/plan_monitor.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/runtime/latest.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

// Bound of the queue the hub's live subscription writes into.
inline constexpr std::size_t kFeedQueueCapacity = 512;
// Period of the flush of pending evaluation marks.
inline constexpr std::int64_t kFlushPeriodMs = 1000;

// Opens the live subscription of a run: the hub's `connect_live_stream` in the
// program; tests stand in a subscription whose items and status they write themselves.
using LiveConnector = std::function<rt::Task<adapters::MarketResult<LiveSubscription>>(
    std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe timeframe, AdjustmentMode adjustment, LiveEventSink sink,
    std::optional<Bar> seed)>;

rt::Task<tl::expected<void, PlanError>> plan_feed_market_loop(std::shared_ptr<PlanMonitor> monitor, Scope scope,
                                                              rt::LatestReceiver<PlanList>& plans,
                                                              std::shared_ptr<FeedState> state, FeedMemory& memory,
                                                              LiveConnector connect);

// The market loop over the hub's live streams, or over `connect` when given.
MarketLoop plan_market_loop(LiveConnector connect = {});

}  // namespace qx::app
