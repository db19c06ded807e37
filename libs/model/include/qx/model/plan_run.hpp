#pragma once
// What the plan monitor tells the front end about a plan's run: stored signals with
// their notification outcome, the coverage log, and the plan list with its state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/plan_signal.hpp"
#include "qx/model/plan_state.hpp"

namespace qx {

// A stored signal: the payload of "plan-signal" and the element of the signal lists.
struct HistoryItem {
  std::int64_t id = 0;  // the signal's row id
  Signal signal;
  // "SUBMITTED", or "FAILED " and the reason; absent while no attempt was recorded.
  std::optional<std::string> notification;

  bool operator==(const HistoryItem&) const = default;
};

struct PlanCoverageEntry {
  std::int64_t at = 0;
  std::optional<std::int64_t> since;
  std::string phase;

  bool operator==(const PlanCoverageEntry&) const = default;
};

struct PlanRunLog {
  std::vector<PlanCoverageEntry> coverage;  // newest first, as given
  std::vector<HistoryItem> signals;         // newest first, as given

  bool operator==(const PlanRunLog&) const = default;
};

struct PlanSnapshot {
  TradePlan plan;
  PlanState state;
  std::int64_t revision = 0;
  std::optional<std::int64_t> evaluatedMs;
  std::optional<std::string> feedStatus;
  std::optional<std::int64_t> transportMs;
  std::optional<std::int64_t> marketMs;
  std::vector<std::string> missingDrawings;

  bool operator==(const PlanSnapshot&) const = default;
};

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<HistoryItem> {
  static constexpr std::string_view name = "HistoryItem";
  static constexpr auto fields =
      std::make_tuple(field("id", &HistoryItem::id), field("signal", &HistoryItem::signal),
                      field("notification", &HistoryItem::notification).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(HistoryItem)

template <>
struct RecordTraits<PlanCoverageEntry> {
  static constexpr std::string_view name = "PlanCoverageEntry";
  static constexpr auto fields = std::make_tuple(field("at", &PlanCoverageEntry::at),
                                                 field("since", &PlanCoverageEntry::since),
                                                 field("phase", &PlanCoverageEntry::phase));
};
QX_JSON_EXTERN_RECORD(PlanCoverageEntry)

template <>
struct RecordTraits<PlanRunLog> {
  static constexpr std::string_view name = "PlanRunLog";
  static constexpr auto fields =
      std::make_tuple(field("coverage", &PlanRunLog::coverage), field("signals", &PlanRunLog::signals));
};
QX_JSON_EXTERN_RECORD(PlanRunLog)

template <>
struct RecordTraits<PlanSnapshot> {
  static constexpr std::string_view name = "PlanSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("plan", &PlanSnapshot::plan), field("state", &PlanSnapshot::state),
      field("revision", &PlanSnapshot::revision), field("evaluatedMs", &PlanSnapshot::evaluatedMs),
      field("feedStatus", &PlanSnapshot::feedStatus), field("transportMs", &PlanSnapshot::transportMs),
      field("marketMs", &PlanSnapshot::marketMs), field("missingDrawings", &PlanSnapshot::missingDrawings));
};
QX_JSON_EXTERN_RECORD(PlanSnapshot)

void write_plan_signal_record_json(std::string& out, const HistoryItem& v);
JsonValue write_plan_signal_record_json_value(const HistoryItem& v);
void write_json_field_plan_signal_record_list(ObjectWriter& w, std::string_view key, const std::vector<HistoryItem>& v);
void write_plan_coverage_entry_json(std::string& out, const PlanCoverageEntry& v);
void write_json_field_plan_coverage_entry_list(ObjectWriter& w, std::string_view key,
                                               const std::vector<PlanCoverageEntry>& v);
void write_plan_snapshot_json(std::string& out, const PlanSnapshot& v);
// The whole reply of plan_run_log.
std::string write_plan_run_log_json(const PlanRunLog& v);

// A clicked notification's payload: object (unknown keys ignored) or array form.
ReadResult<HistoryItem> read_plan_signal_row_value(const JsonValue& v);

}  // namespace qx::json
