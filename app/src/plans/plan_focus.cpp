/*
 * Puts and takes the single pending plan record under its mutex, so the click and the main window
 * may come from different threads.
 */
#include "plans/plan_focus.hpp"

#include <system_error>
#include <utility>

#include "platform/windows.hpp"

namespace qx::app {

void put_plan_focus(PendingPlanFocus& focus, HistoryItem item) {
  std::lock_guard lock(focus.mutex);
  focus.item = std::move(item);
}

tl::expected<std::optional<HistoryItem>, PlanError> take_plan_focus(std::string_view window_label,
                                                                    PendingPlanFocus& focus) {
  if (window_label != platform::kMainLabel) return std::optional<HistoryItem>();
  try {
    std::lock_guard lock(focus.mutex);
    // The exchange empties the slot explicitly; an optional that was only moved from would still
    // count as holding a record.
    return std::exchange(focus.item, std::nullopt);
  } catch (const std::system_error&) {
    return tl::unexpected(PlanError::internal(std::string(kPoisonedLock)));
  }
}

}  // namespace qx::app
