/*
 * Gives named functions for writing history items, coverage entries, snapshots and run logs as
 * JSON, and for reading a history item from a value tree. Each one forwards to a generic record
 * template or a vector codec and adds no checks of its own.
 */
#include "qx/model/plan_run.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::HistoryItem)
QX_JSON_INSTANTIATE_RECORD(qx::PlanCoverageEntry)
QX_JSON_INSTANTIATE_RECORD(qx::PlanRunLog)
QX_JSON_INSTANTIATE_RECORD(qx::PlanSnapshot)

namespace qx::json {

void write_plan_signal_record_json(std::string& out, const HistoryItem& v) { write_record(out, v); }
JsonValue write_plan_signal_record_json_value(const HistoryItem& v) { return record_to_value(v); }
// The codec appends the whole list to what w.member(key) returns, and an empty list is not skipped
// here.
void write_json_field_plan_signal_record_list(ObjectWriter& w, std::string_view key, const std::vector<HistoryItem>& v) {
  JsonCodec<std::vector<HistoryItem>>::write(w.member(key), v);
}
void write_plan_coverage_entry_json(std::string& out, const PlanCoverageEntry& v) { write_record(out, v); }
void write_json_field_plan_coverage_entry_list(ObjectWriter& w, std::string_view key,
                                               const std::vector<PlanCoverageEntry>& v) {
  JsonCodec<std::vector<PlanCoverageEntry>>::write(w.member(key), v);
}
void write_plan_snapshot_json(std::string& out, const PlanSnapshot& v) { write_record(out, v); }
std::string write_plan_run_log_json(const PlanRunLog& v) { return to_json(v); }

ReadResult<HistoryItem> read_plan_signal_row_value(const JsonValue& v) { return read_record_value<HistoryItem>(v); }

}  // namespace qx::json
