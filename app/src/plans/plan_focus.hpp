#pragma once
// The plan a click on a signal notification asks the main window to bring up. The
// click fills it (replacing a record not yet taken); the main window's front end takes
// it once, on start-up and on every "plan-focus". Detached windows never take it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "qx/model/plan_run.hpp"

namespace qx::app {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// Shared object, registered before the plan monitor starts. The mutex is held only to
// put or take the record, never across window or event calls.
struct PendingPlanFocus {
  std::mutex mutex;
  std::optional<HistoryItem> item;  // guarded by mutex
};

void put_plan_focus(PendingPlanFocus& focus, HistoryItem item);

// The pending record for the window "main", leaving none behind; none for any other
// window, which leaves the record where it is. A lock that cannot be taken answers
// an internal error with the poisoned-lock text.
tl::expected<std::optional<HistoryItem>, PlanError> take_plan_focus(std::string_view window_label,
                                                                    PendingPlanFocus& focus);

}  // namespace qx::app
