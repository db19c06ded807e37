#pragma once
// Trade journal entries with their execution legs: one entry per trade, the plan as it
// stood, the fills actually made and the result. Identifiers, roles and outcomes are
// plain texts here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/record_error.hpp"

namespace qx {

struct JournalExecutionLeg {
  std::string id;
  std::string legId;
  std::string role;
  std::string status;
  std::optional<double> plannedPrice;
  std::optional<double> plannedQty;
  std::optional<double> actualPrice;
  double actualQty = 0.0;
  std::int64_t atMs = 0;
  std::optional<std::string> note;
};

struct JournalEntryRecord {
  std::string id;
  std::string planId;
  std::string symbol;
  std::string timeframe;
  std::string side;
  std::string planName;
  std::optional<double> accountSize;
  std::string currency = "USD";
  std::string thesis;
  std::optional<TradePlan> planSnapshot;
  std::vector<JournalExecutionLeg> executions;
  std::optional<double> entryPrice;
  std::optional<double> exitPrice;
  std::optional<double> plannedSl;
  std::optional<double> plannedTp;
  std::optional<double> realizedPnl;
  std::optional<double> accountReturnPct;
  std::string outcome;
  std::optional<double> rMultiple;
  std::optional<double> holdingHigh;
  std::optional<double> holdingLow;
  std::vector<std::string> deviations;
  std::vector<std::string> tags;
  std::string notes;
  std::optional<std::string> snapshotDataUrl;
  std::int64_t openedAtMs = 0;
  std::optional<std::int64_t> closedAtMs;
  std::int64_t updatedAtMs = 0;
};

std::string default_currency();

void write_journal_entry_record_json(std::string& out, const JournalEntryRecord& entry);
void write_journal_execution_leg_json(std::string& out, const JournalExecutionLeg& leg);
std::string encode_journal_entry_record_json(const JournalEntryRecord& entry);
// The legs as one JSON array, appended to a buffer the caller started (the executions column).
void encode_journal_execution_legs_json(std::string& out, const std::vector<JournalExecutionLeg>& legs);
void write_json_field_journal_execution_list(json::ObjectWriter& w, std::string_view key,
                                             const std::vector<JournalExecutionLeg>& legs);
void write_json_field_journal_entry_list(json::ObjectWriter& w, std::string_view key,
                                         const std::vector<JournalEntryRecord>& entries);

json::ReadResult<JournalEntryRecord> read_journal_entry_record_value(const json::JsonValue& v);
json::ReadResult<JournalExecutionLeg> read_journal_execution_leg_value(const json::JsonValue& v);
json::ReadResult<JournalExecutionLeg> read_journal_execution_leg_json(json::TextReader& r);

// Reads the stored executions column (a JSON array of legs). A leg quantity stored as
// null by older versions reads as NaN ("no value") so that the row stays readable.
json::ReadResult<std::vector<JournalExecutionLeg>> read_journal_execution_legs_column(std::string_view text);

// Whether an entry can be stored so that it reads back: a leg quantity that is not a
// finite number would be written as null and lost, and a text that is not well-formed
// UTF-8 would not read back. Returns the refusal text.
tl::expected<void, RecordError> check_journal_entry_storable(const JournalEntryRecord& entry);

tl::expected<JournalEntryRecord, ArgumentError> read_journal_entry_arg(std::string_view command,
                                                                       const CommandPayload& payload);

namespace detail {
// The same leg as stored in the executions column (its quantity may be null).
struct StoredJournalExecutionLeg : JournalExecutionLeg {};
// A 64-bit float that also takes null, read as NaN.
struct NullAsNanF64Codec {
  static void write(std::string& out, double v) { json::write_f64(out, v); }
  static json::JsonValue to_value(double v) { return json::JsonValue::from_f64(v); }
  static json::ReadResult<double> read(json::TextReader& r);
  static json::ReadResult<double> read(const json::JsonValue& v);
};
}  // namespace detail

}  // namespace qx

namespace qx::json {

namespace journal_fields {
template <class Owner>
constexpr auto leg_fields() {
  using L = JournalExecutionLeg;
  auto qty = field("actualQty", &L::actualQty);
  if constexpr (std::is_same_v<Owner, qx::detail::StoredJournalExecutionLeg>) {
    return std::make_tuple(field("id", &L::id), field("legId", &L::legId), field("role", &L::role),
                           field("status", &L::status), field("plannedPrice", &L::plannedPrice),
                           field("plannedQty", &L::plannedQty), field("actualPrice", &L::actualPrice),
                           qty.template codec<qx::detail::NullAsNanF64Codec>(), field("atMs", &L::atMs),
                           field("note", &L::note).or_default().omit_if_absent());
  } else {
    return std::make_tuple(field("id", &L::id), field("legId", &L::legId), field("role", &L::role),
                           field("status", &L::status), field("plannedPrice", &L::plannedPrice),
                           field("plannedQty", &L::plannedQty), field("actualPrice", &L::actualPrice), qty,
                           field("atMs", &L::atMs), field("note", &L::note).or_default().omit_if_absent());
  }
}
}  // namespace journal_fields

template <>
struct RecordTraits<JournalExecutionLeg> {
  static constexpr std::string_view name = "JournalExecutionLeg";
  static constexpr auto fields = journal_fields::leg_fields<JournalExecutionLeg>();
};
QX_JSON_EXTERN_RECORD(JournalExecutionLeg)

template <>
struct RecordTraits<qx::detail::StoredJournalExecutionLeg> {
  static constexpr std::string_view name = "JournalExecutionLeg";
  static constexpr auto fields = journal_fields::leg_fields<qx::detail::StoredJournalExecutionLeg>();
};
QX_JSON_EXTERN_RECORD(qx::detail::StoredJournalExecutionLeg)

template <>
struct RecordTraits<JournalEntryRecord> {
  using E = JournalEntryRecord;
  static constexpr std::string_view name = "JournalEntryRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &E::id), field("planId", &E::planId), field("symbol", &E::symbol),
      field("timeframe", &E::timeframe), field("side", &E::side), field("planName", &E::planName),
      field("accountSize", &E::accountSize).or_default(),
      field("currency", &E::currency).or_default([] { return std::string("USD"); }),
      field("thesis", &E::thesis).or_default(), field("planSnapshot", &E::planSnapshot).or_default(),
      field("executions", &E::executions).or_default(), field("entryPrice", &E::entryPrice),
      field("exitPrice", &E::exitPrice), field("plannedSl", &E::plannedSl), field("plannedTp", &E::plannedTp),
      field("realizedPnl", &E::realizedPnl).or_default(),
      field("accountReturnPct", &E::accountReturnPct).or_default(), field("outcome", &E::outcome),
      field("rMultiple", &E::rMultiple), field("holdingHigh", &E::holdingHigh).or_default(),
      field("holdingLow", &E::holdingLow).or_default(), field("deviations", &E::deviations).or_default(),
      field("tags", &E::tags), field("notes", &E::notes), field("snapshotDataUrl", &E::snapshotDataUrl),
      field("openedAtMs", &E::openedAtMs), field("closedAtMs", &E::closedAtMs),
      field("updatedAtMs", &E::updatedAtMs));
};
QX_JSON_EXTERN_RECORD(JournalEntryRecord)

}  // namespace qx::json
