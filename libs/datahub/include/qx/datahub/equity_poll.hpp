#pragma once
// What a live subscriber asks the provider for itself, each raced against its cancel
// signal (a cancelled call answers nothing and stores nothing):
//
// - `equity_timeframe_poll`: an equity chart whose timeframe the stream does not carry
//   asks for the newest three bars of its own timeframe on every upstream bar. Polls of
//   one stream and timeframe share one page: the second poll for the same last bar
//   asks nobody.
// - `fill_bucket_gap`: the source bars missing from the subscriber's current bucket,
//   from the cache first and then from the provider; fetched bars before the fill time
//   are stored as closed.
// - `repair_equity_gaps`: the bars of a hole between two delivered bars, checked for
//   completeness and stored; concurrent repairs of one hole share one run.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qx/datahub/hub.hpp"
#include "qx/datahub/live_bucket.hpp"
#include "qx/datahub/stream_activity.hpp"
#include "qx/datahub/stream_events.hpp"

namespace qx {

// The page shared by the polls of one stream and timeframe.
struct TimeframePollShare {
  rt::Semaphore lock{1};
  std::vector<Bar> bars;
  std::optional<std::int64_t> newest_time;
  std::optional<LastBar> polled_for;  // the subscriber's last bar the page was fetched for
};

// Texts of the failures.
inline constexpr const char* kEmptyEquityPoll = "Empty equity timeframe poll";
inline constexpr const char* kMissingCandlesInRepair = "Missing candles during gap repair";
inline constexpr const char* kEquityHistoryUnavailable = "Equity history unavailable during gap repair";
inline constexpr const char* kUnconfirmedEquityCandle = "Unconfirmed equity candle missing from gap repair";
inline constexpr const char* kEquityContinuityUnverified = "Equity candle continuity could not be verified";
inline constexpr const char* kDailyCandleGapAfter = "Daily candle gap after ";

// None: cancelled. `poll_bar` is the subscriber's own last bar of T, updated in place.
rt::Task<std::optional<adapters::MarketResult<std::vector<StreamEvent>>>> equity_timeframe_poll(
    CancelReceiver& cancel, std::shared_ptr<DataHub> hub, ConstAdapterPtr adapter, SymbolId symbol,
    Timeframe timeframe, std::shared_ptr<TimeframePollShare> share, LastBar& poll_bar, Bar upstream,
    bool upstream_closed);

// False: cancelled. Errors end the fill early, silently.
rt::Task<bool> fill_bucket_gap(CancelReceiver& cancel, Timeframe source, std::shared_ptr<DataHub> hub,
                               ConstAdapterPtr adapter, SymbolId symbol, LiveBucketState& state, std::int64_t t);

// The bars of T after `from` (and the bar at `from` again while it was forming) up to
// `to`, ascending and stored. None: cancelled.
rt::Task<std::optional<adapters::MarketResult<std::vector<Bar>>>> repair_equity_gaps(
    CancelReceiver& cancel, ConstAdapterPtr adapter, std::shared_ptr<DataHub> hub, SymbolId symbol,
    Timeframe timeframe, std::int64_t from, std::int64_t to, std::uint8_t from_state);

}  // namespace qx
