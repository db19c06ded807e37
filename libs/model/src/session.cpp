#include "qx/model/session.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::SessionRule)
QX_JSON_INSTANTIATE_RECORD(qx::MarketMeta)

namespace qx {

std::string_view session_kind_name(SessionKind k) { return json::enum_name(k); }
std::string_view adjustment_mode_name(AdjustmentMode m) { return json::enum_name(m); }
std::string_view price_scale_mode_name(PriceScaleMode m) { return json::enum_name(m); }

bool supports_session_filter(const SymbolId& symbol, SessionKind kind, const Timeframe& timeframe) {
  // The local bridge serves whatever it has; no session can be filtered out of it.
  if (symbol.exchange == "BRIDGE") return false;
  switch (kind) {
    case SessionKind::PRE:
    case SessionKind::POST: return symbol.market == Market::US && is_intraday(timeframe);
    case SessionKind::REGULAR: return symbol.market != Market::CRYPTO;
    case SessionKind::OVERNIGHT:
    case SessionKind::LUNCH_BREAK:
    case SessionKind::CONTINUOUS: return false;
  }
  return false;
}

tl::expected<AdjustmentMode, ArgumentError> read_adjustment_mode_arg(std::string_view command,
                                                                     const CommandPayload& payload) {
  return read_command_arg<AdjustmentMode>(command, "adjustment", payload);
}

}  // namespace qx

namespace qx::json {

namespace {
template <class T>
ReadResult<T> placed(TextReader& r, ReadResult<T> v) {
  if (!v) return fail(r.fix(std::move(v.error())));
  return v;
}
}  // namespace

void write_session_kind_json(std::string& out, SessionKind v) { JsonCodec<SessionKind>::write(out, v); }
JsonValue write_session_kind_json_value(SessionKind v) { return JsonCodec<SessionKind>::to_value(v); }
JsonValue write_adjustment_mode_json_value(AdjustmentMode v) { return JsonCodec<AdjustmentMode>::to_value(v); }
JsonValue write_scale_mode_json_value(PriceScaleMode v) { return JsonCodec<PriceScaleMode>::to_value(v); }
ReadResult<SessionKind> read_session_kind_json(TextReader& r) { return placed(r, JsonCodec<SessionKind>::read(r)); }
ReadResult<std::optional<SessionKind>> read_opt_session_kind_json(TextReader& r) {
  return placed(r, JsonCodec<std::optional<SessionKind>>::read(r));
}
ReadResult<SessionKind> read_session_kind_value(const JsonValue& v) { return JsonCodec<SessionKind>::read(v); }
ReadResult<std::optional<SessionKind>> read_opt_session_kind_value(const JsonValue& v) {
  return JsonCodec<std::optional<SessionKind>>::read(v);
}
ReadResult<AdjustmentMode> read_adjustment_mode_json(TextReader& r) {
  return placed(r, JsonCodec<AdjustmentMode>::read(r));
}
ReadResult<AdjustmentMode> read_adjustment_mode_value(const JsonValue& v) {
  return JsonCodec<AdjustmentMode>::read(v);
}
ReadResult<PriceScaleMode> read_scale_mode_json(TextReader& r) { return placed(r, JsonCodec<PriceScaleMode>::read(r)); }
ReadResult<PriceScaleMode> read_scale_mode_value(const JsonValue& v) { return JsonCodec<PriceScaleMode>::read(v); }

void write_session_rule_json(std::string& out, const SessionRule& v) { JsonCodec<SessionRule>::write(out, v); }
ReadResult<SessionRule> read_session_rule_json(TextReader& r) { return JsonCodec<SessionRule>::read(r); }
ReadResult<std::vector<SessionRule>> read_session_rule_list_json(TextReader& r) {
  return JsonCodec<std::vector<SessionRule>>::read(r);
}
ReadResult<SessionRule> read_session_rule_value(const JsonValue& v) { return JsonCodec<SessionRule>::read(v); }
ReadResult<std::vector<SessionRule>> read_session_rules_from_value(const JsonValue& v) {
  return JsonCodec<std::vector<SessionRule>>::read(v);
}

void write_market_meta_json(std::string& out, const MarketMeta& v) { JsonCodec<MarketMeta>::write(out, v); }
ReadResult<MarketMeta> read_market_meta_json(TextReader& r) { return JsonCodec<MarketMeta>::read(r); }
ReadResult<MarketMeta> read_market_meta_value(const JsonValue& v) { return JsonCodec<MarketMeta>::read(v); }

void write_json_field_session_kind(ObjectWriter& w, std::string_view key, SessionKind v) {
  JsonCodec<SessionKind>::write(w.member(key), v);
}
void write_json_field_opt_session_kind(ObjectWriter& w, std::string_view key, const std::optional<SessionKind>& v) {
  JsonCodec<std::optional<SessionKind>>::write(w.member(key), v);
}
void write_json_field_adjustment(ObjectWriter& w, std::string_view key, AdjustmentMode v) {
  JsonCodec<AdjustmentMode>::write(w.member(key), v);
}
void write_json_field_scale_mode(ObjectWriter& w, std::string_view key, PriceScaleMode v) {
  JsonCodec<PriceScaleMode>::write(w.member(key), v);
}
void write_json_field_session_rule_list(ObjectWriter& w, std::string_view key, const std::vector<SessionRule>& v) {
  JsonCodec<std::vector<SessionRule>>::write(w.member(key), v);
}
void write_json_field_market_meta(ObjectWriter& w, std::string_view key, const MarketMeta& v) {
  JsonCodec<MarketMeta>::write(w.member(key), v);
}
void write_json_value_field_adjustment(ObjectBuilder& b, std::string_view key, AdjustmentMode v) {
  b.set(key, JsonCodec<AdjustmentMode>::to_value(v));
}
void write_json_value_field_opt_session_kind(ObjectBuilder& b, std::string_view key,
                                             const std::optional<SessionKind>& v) {
  b.set(key, JsonCodec<std::optional<SessionKind>>::to_value(v));
}
void write_json_value_field_scale_mode(ObjectBuilder& b, std::string_view key, PriceScaleMode v) {
  b.set(key, JsonCodec<PriceScaleMode>::to_value(v));
}

}  // namespace qx::json
