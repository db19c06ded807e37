#pragma once
// Growing a pane's history towards the past, one page per request.
//
//   auto bytes = co_await load_chart_page(charts, request);
//
// A page is fetched (from the market cache alone when the pane was served from it),
// filtered to the pane's sessions, merged in front of a copy of the session with its
// indicators recomputed, and committed only when the session did not move meanwhile.
// A session that cannot grow answers an empty page whose reason tells the pane why.
// A page nobody waits for any more (its session replaced by the pane's next load, the
// pane closed, its page gone) stops where it waits, gives back the token of a request
// it had not sent yet and answers at once with "chart load superseded" or "chart
// session closed"; a fetch it shares with another caller goes on for that one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "charts/chart_error.hpp"
#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "platform/bridge.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::charts {

struct PageRequest {
  std::string symbol_id;
  Timeframe timeframe;
  std::uint64_t limit = 0;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::string session_key = std::string(kMainPane);
  bool background = false;
  std::uint64_t lookahead = 0;
  bool page = true;
  bool accept_compression = false;
};

rt::Task<tl::expected<std::string, ChartError>> load_chart_page(std::shared_ptr<ChartService> charts,
                                                                PageRequest request);

// Puts `older` (a history page: ascending, one bar per time) in front of the session
// copy and recomputes every stream over the grown history; the number of bars merged
// (0: nothing, the copy is unchanged).
std::size_t compute_session_indicators(ChartSession& session, std::vector<Bar> older, Market market,
                                       AdjustmentMode adjustment, const std::vector<CorporateAction>& actions);

// Applies one live bar message to a session (locked, or a private copy): the indicator
// points of the bar and whether the pane must resynchronise. The message's bar becomes
// the bar as the chart stores it.
std::pair<std::vector<IndicatorPoint>, bool> compute_indicator_points(ChartSession& session, StreamEvent& message);

// An earlier page for the pane as a chart page, or an ApiError that carries the wait a
// source's rate limit asks for.
rt::Task<platform::Reply> fetch_earlier_page(std::shared_ptr<ChartService> charts, PageRequest request);
// An earlier page as a bars payload, or the error text.
rt::Task<platform::Reply> fetch_earlier_bars(std::shared_ptr<ChartService> charts, PageRequest request);

}  // namespace qx::app::charts
