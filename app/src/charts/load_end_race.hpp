#pragma once
// Running a pane's work only as long as somebody waits for it (see `LoadEnd`).
//
//   auto done = co_await until_load_ends(session->load_end, grow_pane(...));
//   if (!done) co_return ended_text(*session->load_end);   // the pane moved on
//
// Includes Asio's awaitable operators: only the .cpp files of the chart loads take it.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "charts/chart_sessions.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::charts {

// Runs `work` until it answers or the load ends, whichever comes first; an ended load
// cancels the work where it waits (a permit, a shared fetch, an upstream answer), which
// gives back what it holds on its way out. None when the load ended first.
template <class T>
rt::Task<std::optional<T>> until_load_ends(std::shared_ptr<LoadEnd> end, rt::Task<T> work) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (std::move(work) || end->ended());
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::nullopt;
}

// Why a load nobody waits for any more ended: the word its end was told.
inline ChartError ended_error(const LoadEnd& end) {
  auto why = end.why();
  return why ? *why : ChartError::superseded(kLoadSuperseded);
}

inline std::string ended_text(const LoadEnd& end) { return ended_error(end).message(); }

}  // namespace qx::app::charts
