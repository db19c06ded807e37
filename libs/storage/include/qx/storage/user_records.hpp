#pragma once
// Records of the user-record operations of the store: stored trade plans with their run
// bookkeeping, signal rows and delivery outcomes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qx/model/plan.hpp"
#include "qx/model/plan_run.hpp"
#include "qx/model/plan_state.hpp"

namespace qx::storage {

// One stored plan at its current revision.
struct StoredTradePlan {
  std::int64_t revision = 0;
  TradePlan plan;
  PlanState state;
  std::int64_t progress = 0;
  bool review_price_basis = false;
  std::optional<std::int64_t> evaluated_ms;
  std::optional<std::int64_t> evaluated_bar;
};

// A stored signal with its row id and notification outcome.
using PlanSignalRecord = HistoryItem;

// (evaluated time, evaluated bar).
using EvaluationMarks = std::pair<std::int64_t, std::int64_t>;

// How delivering a signal ended.
struct NotificationOutcome {
  bool submitted = true;
  std::string failure;  // the message when not submitted
  std::string via;      // when submitted another way than the desktop's service
  static NotificationOutcome success(std::string via = {}) { return {true, {}, std::move(via)}; }
  static NotificationOutcome failed(std::string message) { return {false, std::move(message), {}}; }
};

// The saved plans' shared message for a stale save or delete.

}  // namespace qx::storage
