/*
 * Writes plan states, fills and sequence progress as JSON and reads a plan state back. The checked
 * writer first looks for a number that is not finite, then serializes with a UTF-8 check, and
 * turns either problem into a PlanWriteError naming the field.
 */
#include "qx/model/plan_state.hpp"

#include <cmath>

#include "qx/model/utf8_check.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::PlanPositionFill)
QX_JSON_INSTANTIATE_RECORD(qx::SequenceProgress)
QX_JSON_INSTANTIATE_RECORD(qx::PlanState)

namespace qx {

std::string PlanWriteError::message() const {
  // Each text begins with the backtick that closes the field name, giving for example: cannot
  // write plan state: `openQty` is not a finite number.
  const char* why = problem == Problem::NotUtf8 ? "` is not valid UTF-8" : "` is not a finite number";
  return "cannot write " + record + ": `" + field + why;
}

}  // namespace qx

namespace qx::json {

namespace {

// Stops at the first bad number in the order tested here and returns its path, with zero-based
// indexes such as fills[0].price; an empty result means that all tested numbers are finite. A new
// floating-point field must be added by hand.
std::optional<std::string> first_non_finite(const PlanState& v) {
  if (!std::isfinite(v.openQty)) return "openQty";
  if (!std::isfinite(v.totalEnteredQty)) return "totalEnteredQty";
  if (!std::isfinite(v.realizedPnl)) return "realizedPnl";
  for (std::size_t i = 0; i < v.fills.size(); ++i) {
    if (!std::isfinite(v.fills[i].price)) return "fills[" + std::to_string(i) + "].price";
    if (!std::isfinite(v.fills[i].qty)) return "fills[" + std::to_string(i) + "].qty";
  }
  // An absent checkpoint has nothing to test; when present, only the bar in its first part is
  // examined.
  if (v.checkpoint) {
    const Bar& b = v.checkpoint->first;
    const std::pair<const char*, double> parts[] = {
        {"open", b.open}, {"high", b.high}, {"low", b.low}, {"close", b.close}, {"volume", b.volume}};
    for (const auto& [key, x] : parts)
      if (!std::isfinite(x)) return std::string("checkpoint.") + key;
  }
  return std::nullopt;
}

}  // namespace

void write_plan_state_json(std::string& out, const PlanState& v) { write_record(out, v); }
void write_plan_position_fill_json(std::string& out, const PlanPositionFill& v) { write_record(out, v); }
void write_sequence_progress_json(std::string& out, const SequenceProgress& v) { write_record(out, v); }
void write_json_field_plan_state(ObjectWriter& w, std::string_view key, const PlanState& v) {
  write_record(w.member(key), v);
}

tl::expected<std::string, PlanWriteError> write_plan_state_json_checked(const PlanState& v) {
  // Runs before any text is built, so a state with both a bad number and bad UTF-8 is reported for
  // the number.
  if (auto bad = first_non_finite(v)) return tl::unexpected(PlanWriteError{"plan state", std::move(*bad)});
  auto text = to_json_utf8_checked(v);
  if (!text)
    return tl::unexpected(
        PlanWriteError{"plan state", std::move(text.error().field), PlanWriteError::Problem::NotUtf8});
  return std::move(*text);
}

ReadResult<PlanState> read_plan_state_json(std::string_view text) { return from_json<PlanState>(text); }

}  // namespace qx::json
