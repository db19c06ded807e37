/*
 * Reads and writes journal entries and their execution legs as JSON, mostly by forwarding to the
 * generic record codecs. Writers append to the caller's string, and the field variants pass them
 * the buffer of the enclosing object. Legs from a stored column go through a separate stored type
 * and are then reduced to the plain one. A separate check tells whether an entry can be stored;
 * the encoders here do not call it themselves.
 */
#include "qx/model/journal.hpp"

#include "qx/model/utf8_check.hpp"

#include <cmath>

QX_JSON_INSTANTIATE_RECORD(qx::JournalExecutionLeg)
QX_JSON_INSTANTIATE_RECORD(qx::detail::StoredJournalExecutionLeg)
QX_JSON_INSTANTIATE_RECORD(qx::JournalEntryRecord)

namespace qx {

std::string default_currency() { return "USD"; }

void write_journal_entry_record_json(std::string& out, const JournalEntryRecord& entry) {
  json::write_record(out, entry);
}

void write_journal_execution_leg_json(std::string& out, const JournalExecutionLeg& leg) { json::write_record(out, leg); }

std::string encode_journal_entry_record_json(const JournalEntryRecord& entry) { return json::to_json(entry); }

void encode_journal_execution_legs_json(std::string& out, const std::vector<JournalExecutionLeg>& legs) {
  json::JsonCodec<std::vector<JournalExecutionLeg>>::write(out, legs);
}

void write_json_field_journal_execution_list(json::ObjectWriter& w, std::string_view key,
                                             const std::vector<JournalExecutionLeg>& legs) {
  encode_journal_execution_legs_json(w.member(key), legs);
}

void write_json_field_journal_entry_list(json::ObjectWriter& w, std::string_view key,
                                         const std::vector<JournalEntryRecord>& entries) {
  json::JsonCodec<std::vector<JournalEntryRecord>>::write(w.member(key), entries);
}

json::ReadResult<JournalEntryRecord> read_journal_entry_record_value(const json::JsonValue& v) {
  return json::read_record_value<JournalEntryRecord>(v);
}

json::ReadResult<JournalExecutionLeg> read_journal_execution_leg_value(const json::JsonValue& v) {
  return json::read_record_value<JournalExecutionLeg>(v);
}

json::ReadResult<JournalExecutionLeg> read_journal_execution_leg_json(json::TextReader& r) {
  return json::read_record_json<JournalExecutionLeg>(r);
}

// Parses the whole column before converting anything, so one unreadable leg fails the entire list
// rather than being dropped.
json::ReadResult<std::vector<JournalExecutionLeg>> read_journal_execution_legs_column(std::string_view text) {
  auto stored = json::from_json<std::vector<detail::StoredJournalExecutionLeg>>(text);
  if (!stored) return json::fail(std::move(stored.error()));
  std::vector<JournalExecutionLeg> legs;
  legs.reserve(stored->size());
  // The cast selects the JournalExecutionLeg base of the stored leg, so only that part is moved
  // out; `stored` is local and not read again.
  for (auto& s : *stored) legs.push_back(std::move(static_cast<JournalExecutionLeg&>(s)));
  return legs;
}

// Quantities are checked before texts, so an entry with both problems reports the quantity. An
// entry without legs goes straight to the text check.
tl::expected<void, RecordError> check_journal_entry_storable(const JournalEntryRecord& entry) {
  for (const auto& leg : entry.executions) {
    // Rejects NaN as well as both infinities.
    if (!std::isfinite(leg.actualQty))
      return tl::unexpected(
          RecordError::not_finite("journal execution leg '" + leg.id + "' has a quantity that is not a finite number"));
  }
  // Every text of the entry, its plan snapshot's included, is stored in JSON or shown
  // through it: one that is not UTF-8 would come back as a lost snapshot or list.
  if (auto text = json::to_json_utf8_checked(entry); !text) {
    const std::string& field = text.error().field;
    return tl::unexpected(RecordError::not_utf8("journal entry text `" + field + "` is not valid UTF-8", field));
  }
  return {};
}

tl::expected<JournalEntryRecord, ArgumentError> read_journal_entry_arg(std::string_view command,
                                                                       const CommandPayload& payload) {
  return read_command_arg<JournalEntryRecord>(command, "entry", payload);
}

namespace detail {

// Lets null stand for a missing number: `null` gives NaN, `1.5` gives 1.5. The null probe has
// three outcomes, and its error must be handled before its flag is read. Callers have to test the
// result with isnan, since NaN compares unequal even to itself.
json::ReadResult<double> NullAsNanF64Codec::read(json::TextReader& r) {
  auto is_null = json::read_null_if_present(r);
  if (!is_null) return json::fail(std::move(is_null.error()));
  if (*is_null) return std::nan("");
  return json::read_f64_json(r);
}

// Same mapping as the text reader above, for a value already parsed into a tree, so both routes
// agree on null.
json::ReadResult<double> NullAsNanF64Codec::read(const json::JsonValue& v) {
  if (v.is_null()) return std::nan("");
  return json::read_f64_value(v);
}

}  // namespace detail
}  // namespace qx
