#include "qx/model/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qx::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need an escape inside a JSON string: quote, backslash and controls.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Lays out shortest round-trip digits by the number rule: fixed notation when the
// decimal exponent lies in [lo, hi], exponent form otherwise.
void layout_number(std::string& out, const char* sci, std::size_t len, int lo, int hi) {
  // `sci` is to_chars' shortest scientific form: "-d.ddde+XX" or "de-XX".
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  char digits[32];
  std::size_t nd = 0;
  int exp = 0;
  for (; i < len; ++i) {
    char c = sci[i];
    if (c >= '0' && c <= '9') digits[nd++] = c;
    else if (c == 'e') {
      std::from_chars(sci + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci + len, exp);
      break;
    }
  }
  while (nd > 1 && digits[nd - 1] == '0') --nd;  // to_chars gives none, but be safe
  if (nd == 1 && digits[0] == '0') {
    out.append("0.0");
    return;
  }
  if (exp >= lo && exp <= hi) {
    int n = static_cast<int>(nd);
    if (exp >= n - 1) {
      out.append(digits, nd);
      out.append(static_cast<std::size_t>(exp - n + 1), '0');
      out.append(".0");
    } else if (exp >= 0) {
      out.append(digits, static_cast<std::size_t>(exp + 1));
      out.push_back('.');
      out.append(digits + exp + 1, nd - static_cast<std::size_t>(exp + 1));
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, nd - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char eb[8];
  auto r = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
  out.append(eb, r.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) continue;
    out.append(run, p);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default: {
        char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(e, 6);
      }
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0.0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char b[40];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific);
  layout_number(out, b, static_cast<std::size_t>(r.ptr - b), -5, 15);
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0.0f) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char b[40];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific);
  layout_number(out, b, static_cast<std::size_t>(r.ptr - b), -6, 12);
}

std::string format_f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}

void write_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

void write_json_value_text(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::Null: out.append("null"); return;
    case JsonKind::Bool: write_bool(out, value.as_bool()); return;
    case JsonKind::Unsigned: write_u64(out, value.as_u64()); return;
    case JsonKind::Negative: write_i64(out, value.as_i64()); return;
    case JsonKind::Float: write_f64(out, value.as_float()); return;
    case JsonKind::String: write_string(out, value.as_string()); return;
    case JsonKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_value_text(e, out);
      }
      out.push_back(']');
      return;
    }
    case JsonKind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write_json_value_text(v, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_json_text(const JsonValue& value) {
  std::string out = new_sink();
  write_json_value_text(value, out);
  return out;
}

std::string& ObjectWriter::member(std::string_view key) {
  if (any_) out_.push_back(',');
  any_ = true;
  write_string(out_, key);
  out_.push_back(':');
  return out_;
}

void write_json_field_string(ObjectWriter& w, std::string_view key, std::string_view v) { write_string(w.member(key), v); }
void write_json_field_str(ObjectWriter& w, std::string_view key, std::string_view v) { write_string(w.member(key), v); }
void write_json_field_bool(ObjectWriter& w, std::string_view key, bool v) { write_bool(w.member(key), v); }
void write_json_field_u8(ObjectWriter& w, std::string_view key, std::uint8_t v) { write_u64(w.member(key), v); }
void write_json_field_u16(ObjectWriter& w, std::string_view key, std::uint16_t v) { write_u64(w.member(key), v); }
void write_json_field_u32(ObjectWriter& w, std::string_view key, std::uint32_t v) { write_u64(w.member(key), v); }
void write_json_field_u64(ObjectWriter& w, std::string_view key, std::uint64_t v) { write_u64(w.member(key), v); }
void write_json_field_i64(ObjectWriter& w, std::string_view key, std::int64_t v) { write_i64(w.member(key), v); }
void write_json_field_f64(ObjectWriter& w, std::string_view key, double v) { write_f64(w.member(key), v); }
void write_json_field_f32(ObjectWriter& w, std::string_view key, float v) { write_f32(w.member(key), v); }

namespace {
template <class T, class F>
void write_opt(ObjectWriter& w, std::string_view key, const std::optional<T>& v, F&& f) {
  auto& out = w.member(key);
  if (v) f(out, *v);
  else out.append("null");
}
}  // namespace

void write_json_field_opt_string(ObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
  write_opt(w, key, v, [](std::string& o, const std::string& s) { write_string(o, s); });
}
void write_json_field_opt_bool(ObjectWriter& w, std::string_view key, const std::optional<bool>& v) {
  write_opt(w, key, v, [](std::string& o, bool b) { write_bool(o, b); });
}
void write_json_field_opt_u8(ObjectWriter& w, std::string_view key, const std::optional<std::uint8_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::uint8_t x) { write_u64(o, x); });
}
void write_json_field_opt_u32(ObjectWriter& w, std::string_view key, const std::optional<std::uint32_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::uint32_t x) { write_u64(o, x); });
}
void write_json_field_opt_u64(ObjectWriter& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::uint64_t x) { write_u64(o, x); });
}
void write_json_field_opt_i64(ObjectWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::int64_t x) { write_i64(o, x); });
}
void write_json_field_opt_f64(ObjectWriter& w, std::string_view key, const std::optional<double>& v) {
  write_opt(w, key, v, [](std::string& o, double x) { write_f64(o, x); });
}
void write_json_field_opt_f32(ObjectWriter& w, std::string_view key, const std::optional<float>& v) {
  write_opt(w, key, v, [](std::string& o, float x) { write_f32(o, x); });
}

void write_json_field_string_list(ObjectWriter& w, std::string_view key, const std::vector<std::string>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    write_string(out, v[i]);
  }
  out.push_back(']');
}

void write_json_field_string_set(ObjectWriter& w, std::string_view key, const std::set<std::string>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  bool first = true;
  for (const auto& s : v) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, s);
  }
  out.push_back(']');
}

void write_json_field_number_map(ObjectWriter& w, std::string_view key, const std::map<std::string, double>& v) {
  auto& out = w.member(key);
  out.push_back('{');
  ObjectWriter inner(out);
  for (const auto& [k, x] : v) write_json_map_entry_f64(inner, k, x);
  out.push_back('}');
}

void write_json_field_opt_f32_list(ObjectWriter& w, std::string_view key, const std::optional<std::vector<float>>& v) {
  auto& out = w.member(key);
  if (!v) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < v->size(); ++i) {
    if (i) out.push_back(',');
    write_f32(out, (*v)[i]);
  }
  out.push_back(']');
}

void write_json_field_point_pair_list(ObjectWriter& w, std::string_view key,
                                      const std::vector<std::pair<double, double>>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    write_f64(out, v[i].first);
    out.push_back(',');
    write_f64(out, v[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

void write_json_field_time_value_pair_list(ObjectWriter& w, std::string_view key,
                                           const std::vector<std::pair<std::int64_t, double>>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    write_i64(out, v[i].first);
    out.push_back(',');
    write_f64(out, v[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

void write_json_field_json_value(ObjectWriter& w, std::string_view key, const JsonValue& v) {
  write_json_value_text(v, w.member(key));
}

void write_json_field_opt_json_value(ObjectWriter& w, std::string_view key, const std::optional<JsonValue>& v) {
  auto& out = w.member(key);
  if (v) write_json_value_text(*v, out);
  else out.append("null");
}

void write_json_map_entry_f64(ObjectWriter& w, std::string_view key, double v) { write_f64(w.member(key), v); }

void write_number_map_json(const std::unordered_map<std::string, double>& map, std::string& out) {
  out.push_back('{');
  ObjectWriter w(out);
  for (const auto& [k, v] : map) write_json_map_entry_f64(w, k, v);
  out.push_back('}');
}

JsonValue f32_to_value(float v) {
  if (!std::isfinite(v)) return JsonValue();
  return JsonValue::from_f64(static_cast<double>(v));
}

void write_json_value_field_string(ObjectBuilder& b, std::string_view key, std::string_view v) { b.set(key, JsonValue(v)); }
void write_json_value_field_static_str(ObjectBuilder& b, std::string_view key, std::string_view v) { b.set(key, JsonValue(v)); }
void write_json_value_field_bool(ObjectBuilder& b, std::string_view key, bool v) { b.set(key, JsonValue(v)); }
void write_json_value_field_u32(ObjectBuilder& b, std::string_view key, std::uint32_t v) { b.set(key, JsonValue::from_u64(v)); }
void write_json_value_field_u64(ObjectBuilder& b, std::string_view key, std::uint64_t v) { b.set(key, JsonValue::from_u64(v)); }
void write_json_value_field_i64(ObjectBuilder& b, std::string_view key, std::int64_t v) { b.set(key, JsonValue::from_i64(v)); }
void write_json_value_field_f64(ObjectBuilder& b, std::string_view key, double v) { b.set(key, JsonValue::from_f64(v)); }
void write_json_value_field_f32(ObjectBuilder& b, std::string_view key, float v) { b.set(key, f32_to_value(v)); }
void write_json_value_field_opt_string(ObjectBuilder& b, std::string_view key, const std::optional<std::string>& v) {
  b.set(key, v ? JsonValue(*v) : JsonValue());
}
void write_json_value_field_opt_bool(ObjectBuilder& b, std::string_view key, const std::optional<bool>& v) {
  b.set(key, v ? JsonValue(*v) : JsonValue());
}
void write_json_value_field_opt_u64(ObjectBuilder& b, std::string_view key, const std::optional<std::uint64_t>& v) {
  b.set(key, v ? JsonValue::from_u64(*v) : JsonValue());
}
void write_json_value_field_opt_f64(ObjectBuilder& b, std::string_view key, const std::optional<double>& v) {
  b.set(key, v ? JsonValue::from_f64(*v) : JsonValue());
}
void write_json_value_field_opt_f32(ObjectBuilder& b, std::string_view key, const std::optional<float>& v) {
  b.set(key, v ? f32_to_value(*v) : JsonValue());
}
void write_json_value_field_number_map(ObjectBuilder& b, std::string_view key, const std::map<std::string, double>& v) {
  JsonObject o;
  for (const auto& [k, x] : v) o.insert_or_assign(k, JsonValue::from_f64(x));
  b.set(key, JsonValue(std::move(o)));
}
void write_json_value_field_opt_f32_list(ObjectBuilder& b, std::string_view key,
                                         const std::optional<std::vector<float>>& v) {
  if (!v) {
    b.set(key, JsonValue());
    return;
  }
  JsonArray a;
  a.reserve(v->size());
  for (float f : *v) a.push_back(f32_to_value(f));
  b.set(key, JsonValue(std::move(a)));
}

}  // namespace qx::json
