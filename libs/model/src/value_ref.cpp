#include "qx/model/value_ref.hpp"

namespace qx {

tl::expected<ValueRef, ModelError> ValueRef::parse(std::string_view text) {
  auto bad = [&] { return tl::unexpected(ModelError::invalid_value_ref(std::string(text))); };
  // At most three parts matter; a fourth one fails the whole text.
  std::string_view parts[3];
  std::size_t n = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    if (n == 3) return bad();
    parts[n++] = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (n == 2) {
    if (parts[0] == "price" && parts[1] == "last") return last_price();
    if (parts[0] == "bar") {
      if (parts[1] == "open") return bar_open();
      if (parts[1] == "high") return bar_high();
      if (parts[1] == "low") return bar_low();
      if (parts[1] == "close") return bar_close();
      if (parts[1] == "volume") return bar_volume();
    }
    return bad();
  }
  if (n == 3 && !parts[1].empty() && !parts[2].empty()) {
    if (parts[0] == "indicator") return indicator(std::string(parts[1]), std::string(parts[2]));
    if (parts[0] == "drawing") return drawing(std::string(parts[1]), std::string(parts[2]));
  }
  return bad();
}

std::string ValueRef::to_string() const {
  switch (kind_) {
    case Kind::LastPrice: return "price:last";
    case Kind::BarOpen: return "bar:open";
    case Kind::BarHigh: return "bar:high";
    case Kind::BarLow: return "bar:low";
    case Kind::BarClose: return "bar:close";
    case Kind::BarVolume: return "bar:volume";
    case Kind::Indicator: return "indicator:" + first_ + ":" + second_;
    case Kind::Drawing: return "drawing:" + first_ + ":" + second_;
  }
  return "price:last";
}

}  // namespace qx

namespace qx::json {

void JsonCodec<ValueRef>::write(std::string& out, const ValueRef& v) { write_string(out, v.to_string()); }
JsonValue JsonCodec<ValueRef>::to_value(const ValueRef& v) { return JsonValue(v.to_string()); }
ReadResult<ValueRef> JsonCodec<ValueRef>::read(TextReader& r) {
  auto s = read_string_json(r);
  if (!s) return fail(std::move(s.error()));
  auto v = ValueRef::parse(*s);
  if (!v) return fail_with(v.error().refusal());
  return std::move(*v);
}
ReadResult<ValueRef> JsonCodec<ValueRef>::read(const JsonValue& v) {
  if (!v.is_string()) return fail(invalid_type(Unexpected::of(v), "a string"));
  auto x = ValueRef::parse(v.as_string());
  if (!x) return fail_with(x.error().refusal());
  return std::move(*x);
}

void write_value_ref_json(std::string& out, const ValueRef& v) { JsonCodec<ValueRef>::write(out, v); }
JsonValue write_value_ref_json_value(const ValueRef& v) { return JsonCodec<ValueRef>::to_value(v); }
JsonValue write_value_ref_list_json_value(const std::vector<ValueRef>& v) {
  return JsonCodec<std::vector<ValueRef>>::to_value(v);
}
ReadResult<std::vector<ValueRef>> collect_value_ref_list_json(TextReader& r) {
  auto v = JsonCodec<std::vector<ValueRef>>::read(r);
  if (!v) return fail(r.fix(std::move(v.error())));
  return v;
}
ReadResult<ValueRef> read_value_ref_value_owned(const JsonValue& v) { return JsonCodec<ValueRef>::read(v); }
ReadResult<std::vector<ValueRef>> read_value_ref_list_value_owned(const JsonValue& v) {
  return JsonCodec<std::vector<ValueRef>>::read(v);
}

void write_json_field_value_ref(ObjectWriter& w, std::string_view key, const ValueRef& v) {
  JsonCodec<ValueRef>::write(w.member(key), v);
}
void write_json_field_value_ref_list(ObjectWriter& w, std::string_view key, const std::vector<ValueRef>& v) {
  JsonCodec<std::vector<ValueRef>>::write(w.member(key), v);
}
void write_json_value_field_value_ref(ObjectBuilder& b, std::string_view key, const ValueRef& v) {
  b.set(key, JsonCodec<ValueRef>::to_value(v));
}
void write_json_value_field_value_ref_list(ObjectBuilder& b, std::string_view key, const std::vector<ValueRef>& v) {
  b.set(key, JsonCodec<std::vector<ValueRef>>::to_value(v));
}

}  // namespace qx::json

std::size_t std::hash<qx::ValueRef>::operator()(const qx::ValueRef& v) const noexcept {
  std::size_t h = std::hash<std::string_view>()(v.spec_hash());
  h ^= std::hash<std::string_view>()(v.output_key()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::size_t>(v.kind()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
