/*
 * Gives the trade plan types named entry points for JSON, all of them thin calls into the generic
 * record code that is instantiated here. Writers append text to a string, write a member through
 * ObjectWriter, or build a JsonValue; readers take text, a JsonValue or a command payload and hand
 * back either the record or an error. Plain records use the record functions, while optionals and
 * lists go through JsonCodec.
 */
#include "qx/model/plan.hpp"

#include "qx/model/utf8_check.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::Scope)
QX_JSON_INSTANTIATE_RECORD(qx::PlanAccount)
QX_JSON_INSTANTIATE_RECORD(qx::ScaleInLeg)
QX_JSON_INSTANTIATE_RECORD(qx::TakeProfitLeg)
QX_JSON_INSTANTIATE_RECORD(qx::TradePlan)

namespace qx::json {

void write_trade_plan_json(std::string& out, const TradePlan& v) { write_record(out, v); }
void write_scope_json(std::string& out, const Scope& v) { write_record(out, v); }
void write_plan_account_json(std::string& out, const PlanAccount& v) { write_record(out, v); }
void write_scale_in_leg_json(std::string& out, const ScaleInLeg& v) { write_record(out, v); }
void write_take_profit_leg_json(std::string& out, const TakeProfitLeg& v) { write_record(out, v); }
JsonValue write_scope_json_value(const Scope& v) { return record_to_value(v); }

void write_json_field_scope(ObjectWriter& w, std::string_view key, const Scope& v) { write_record(w.member(key), v); }
void write_json_field_trade_plan(ObjectWriter& w, std::string_view key, const TradePlan& v) {
  write_record(w.member(key), v);
}
// The key is written before the codec sees the value, so it is present even for an empty optional.
void write_json_field_opt_trade_plan(ObjectWriter& w, std::string_view key, const std::optional<TradePlan>& v) {
  JsonCodec<std::optional<TradePlan>>::write(w.member(key), v);
}
void write_json_field_trade_plan_list(ObjectWriter& w, std::string_view key, const std::vector<TradePlan>& v) {
  JsonCodec<std::vector<TradePlan>>::write(w.member(key), v);
}
void write_json_value_field_scope(ObjectBuilder& b, std::string_view key, const Scope& v) {
  b.set(key, record_to_value(v));
}

// Unlike write_trade_plan_json, this can refuse: text that is not valid UTF-8 gives an error
// naming the field, and no JSON is returned.
tl::expected<std::string, PlanWriteError> write_trade_plan_json_checked(const TradePlan& v) {
  auto text = to_json_utf8_checked(v);
  if (!text)
    return tl::unexpected(
        PlanWriteError{"trade plan", std::move(text.error().field), PlanWriteError::Problem::NotUtf8});
  return std::move(*text);
}

std::string encode_plan_account_json(const PlanAccount& v) { return to_json(v); }

ReadResult<TradePlan> read_trade_plan_json(std::string_view text) { return from_json<TradePlan>(text); }
ReadResult<PlanAccount> read_plan_account_json(std::string_view text) { return from_json<PlanAccount>(text); }
// Takes a reader, not a whole text, so a scope can be read from the middle of a larger document.
ReadResult<Scope> read_scope_json(TextReader& r) { return read_record_json<Scope>(r); }

ReadResult<TradePlan> read_trade_plan_value(const JsonValue& v) { return read_record_value<TradePlan>(v); }
ReadResult<std::optional<TradePlan>> read_opt_trade_plan_value(const JsonValue& v) {
  return JsonCodec<std::optional<TradePlan>>::read(v);
}
ReadResult<Scope> read_scope_value(const JsonValue& v) { return read_record_value<Scope>(v); }
ReadResult<PlanAccount> read_plan_account_value(const JsonValue& v) { return read_record_value<PlanAccount>(v); }

}  // namespace qx::json

namespace qx {

// The key comes from the caller, so one command can carry the plan under any name; the command
// name is passed on as well.
tl::expected<TradePlan, ArgumentError> read_trade_plan_arg(std::string_view command, std::string_view key,
                                                           const CommandPayload& payload) {
  return read_command_arg<TradePlan>(command, key, payload);
}

tl::expected<PlanAccount, ArgumentError> read_plan_account_arg(std::string_view command, std::string_view key,
                                                               const CommandPayload& payload) {
  return read_command_arg<PlanAccount>(command, key, payload);
}

}  // namespace qx
