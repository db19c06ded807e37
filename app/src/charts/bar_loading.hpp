#pragma once
// Loading a pane's bars: the step every bar-loading command ends in, and the error
// object those commands answer with.
//
//   auto gen = reset_chart_session(*charts, key);
//   auto answer = co_await hub->history().adjusted_history(...);
//   auto loaded = co_await load_chart_bars(charts, key, gen, symbol, tf, adj, std::move(*answer),
//                                          SessionFilterMode::all(), false);
//
// The load is stored only when the pane's session still carries the load's generation,
// before and after the store; otherwise it fails with "chart load superseded". It fails
// with CHART_SOURCE_CHANGED when the pane's source is no longer the one that answered,
// unless a change the page sent after the load has been let start since (`sources`): the
// load then answers from the source it took. A load nobody waits for any more does not
// run on to those checks: once its session is replaced or dropped (the pane's next load,
// its close, its page's going) the load is cancelled where it waits, gives back the token
// of a request it had not sent yet (one that went out stays counted at the provider) and
// answers at once with "chart load superseded" or "chart session closed"; an upstream
// fetch it shared with another load goes on for that one. The commands answer the bars
// payload; the meta stored beside the bars is the pane's to ask for once they have
// arrived (`last_load_meta`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "charts/chart_error.hpp"
#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "platform/bridge.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::charts {

using ChartHistory = AdjustedHistoryAnswer;

// The cache key the answer's bars live under: the provider id, "@" and a custom
// endpoint when the user set one.
std::string history_source_id(const ChartHistory& h);
// The part of a source id before its first "@".
std::string provider_of(std::string_view source_id);

ApiError chart_api_error(const DataHub& hub, const SymbolId& symbol, const adapters::MarketError& error);
ApiError load_error(Refusal why);
platform::Reply api_error_reply(const ApiError& e);

// The load's bars payload, or why its bars were not stored.
rt::Task<tl::expected<std::string, ChartError>> load_chart_bars(std::shared_ptr<ChartService> charts, std::string key,
                                                                std::uint64_t generation, SymbolId symbol,
                                                                Timeframe timeframe, AdjustmentMode adjustment,
                                                                ChartHistory history, SessionFilterMode mode,
                                                                bool extended_hours, const SourceTurn& sources = {});

// Pairs (time, volume) where the market cache's closed 1m bars report another volume
// than the session holds, in the chart's adjustment; [from, to] inclusive.
std::vector<std::pair<std::int64_t, double>> collect_reported_volumes(const DataHub& hub, const ChartSession& session,
                                                                      std::int64_t from, std::int64_t to);

std::string bytes_of(const std::vector<std::uint8_t>& v);

// What a pane asks for when it loads its bars. The symbol is read here, after the pane's
// session was reset: a symbol that does not read still ends the pane's earlier load.
struct BarsRequest {
  std::string session_key = std::string(kMainPane);
  std::string symbol_id;
  Timeframe timeframe;
  std::uint64_t limit = 0;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  bool force_refresh = false;
  bool progressive = false;
  std::optional<bool> regular_hours;  // only asked where the market has extended hours
  bool background = false;
  Placed placed;
  SourceTurn sources;
};

// A reply, and the work that starts once it has gone to the page.
struct ChartReply {
  platform::Reply reply;
  std::function<void()> after_reply;
};

// The pane's bars payload, or an ApiError. Stale cached bars go out
// first and the refresh behind them starts after the reply; while the regular-hours
// filter would leave the pane empty the hub walks back to earlier pages.
rt::Task<ChartReply> fetch_chart_bars(std::shared_ptr<ChartService> charts, BarsRequest request);

struct PlanBarsRequest {
  std::string session_key;
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::optional<SessionKind> filter;
  Placed placed;
};
// A plan chart's bars: the plan's whole window, walked back page by page from the cache.
rt::Task<platform::Reply> fetch_plan_bars(std::shared_ptr<ChartService> charts, PlanBarsRequest request);

// The pane's bars from the market cache alone, as a bars payload (the request's session
// key, symbol, timeframe, limit and adjustment; nothing else of it counts).
rt::Task<platform::Reply> fetch_cached_bars(std::shared_ptr<ChartService> charts, BarsRequest request);

}  // namespace qx::app::charts
