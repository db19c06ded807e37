#include "qx/model/symbol.hpp"

#include "qx/model/time_lengths.hpp"
#include "qx/model/unicode_text.hpp"

#include <chrono>
#include <limits>

#include "qx/model/refusals.hpp"
#include "unicode_text.hpp"

namespace qx {

// ---- errors -------------------------------------------------------------------------

std::string_view model_error_kind_name(ModelErrorKind kind) {
  switch (kind) {
    case ModelErrorKind::InvalidSymbolId: return "InvalidSymbolId";
    case ModelErrorKind::UnsupportedMarket: return "UnsupportedMarket";
    case ModelErrorKind::InvalidTimeframe: return "InvalidTimeframe";
    case ModelErrorKind::InvalidValueRef: return "InvalidValueRef";
    case ModelErrorKind::InvalidBinaryPayload: return "InvalidBinaryPayload";
  }
  return "InvalidSymbolId";
}

Refusal ModelError::refusal() const {
  switch (kind) {
    // The text came from outside: a long one is quoted in part.
    case ModelErrorKind::InvalidSymbolId:
      return refusals::invalid_symbol_id(unicode::excerpt(text));
    case ModelErrorKind::UnsupportedMarket:
      return refusals::unsupported_market(unicode::excerpt(text));
    case ModelErrorKind::InvalidTimeframe:
      return refusals::invalid_timeframe(unicode::excerpt(text));
    case ModelErrorKind::InvalidValueRef:
      return refusals::invalid_value_ref_text(unicode::excerpt(text));
    case ModelErrorKind::InvalidBinaryPayload:
      return refusals::invalid_binary_payload(text);
  }
  return text;
}

namespace {

// Escapes the carried text the way a debug dump quotes strings: quote, backslash and
// control characters escaped, other text (UTF-8 included) kept.
void append_debug_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string ModelError::debug() const {
  std::string out(model_error_kind_name(kind));
  out.push_back('(');
  append_debug_quoted(out, text);
  out.push_back(')');
  return out;
}

// ---- markets ----------------------------------------------------------------------

std::string_view market_text(Market m) {
  switch (m) {
    case Market::CN: return "CN";
    case Market::US: return "US";
    case Market::CRYPTO: return "CRYPTO";
  }
  return "CN";
}

tl::expected<Market, ModelError> parse_market(std::string_view text) {
  if (text == "CN") return Market::CN;
  if (text == "US") return Market::US;
  if (text == "CRYPTO") return Market::CRYPTO;
  return tl::unexpected(ModelError::unsupported_market(std::string(text)));
}

// ---- symbol identifiers -------------------------------------------------------------

namespace {

std::string symbol_text(Market m, std::string_view exchange, std::string_view code) {
  std::string s(market_text(m));
  s.reserve(s.size() + exchange.size() + code.size() + 2);
  s.push_back(':');
  s += exchange;
  s.push_back(':');
  s += code;
  return s;
}

std::string normalise_part(std::string_view part) { return unicode::to_upper(unicode::trim_white_space(part)); }

tl::expected<SymbolId, ModelError> build_symbol(Market market, std::string_view exchange, std::string_view code) {
  SymbolId id;
  id.market = market;
  id.exchange = normalise_part(exchange);
  id.code = normalise_part(code);
  if (id.exchange.empty() || id.code.empty() || id.exchange.find(':') != std::string::npos ||
      id.code.find(':') != std::string::npos)
    return tl::unexpected(ModelError::invalid_symbol_id(symbol_text(market, id.exchange, id.code)));
  return id;
}

}  // namespace

tl::expected<SymbolId, ModelError> SymbolId::parse(std::string_view text) {
  std::string_view parts[3];
  std::size_t n = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    std::string_view part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (n == 3) return tl::unexpected(ModelError::invalid_symbol_id(std::string(text)));
    parts[n++] = part;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (n != 3) return tl::unexpected(ModelError::invalid_symbol_id(std::string(text)));
  auto market = parse_market(parts[0]);
  if (!market) return tl::unexpected(std::move(market.error()));
  return build_symbol(*market, parts[1], parts[2]);
}

tl::expected<SymbolId, ModelError> SymbolId::create(Market market, std::string_view exchange, std::string_view code) {
  return build_symbol(market, exchange, code);
}

std::string SymbolId::to_string() const { return symbol_text(market, exchange, code); }

std::strong_ordering SymbolId::operator<=>(const SymbolId& other) const {
  // Compare the texts "MARKET:EXCHANGE:CODE" without building them.
  auto seg = [](const SymbolId& s, std::size_t i) -> std::string_view {
    return i == 0 ? market_text(s.market) : i == 1 ? std::string_view(s.exchange) : std::string_view(s.code);
  };
  std::size_t ia = 0, ja = 0, ib = 0, jb = 0;
  auto next = [&](const SymbolId& s, std::size_t& i, std::size_t& j) -> int {
    for (;;) {
      if (i > 2) return -1;
      std::string_view v = seg(s, i);
      if (j < v.size()) return static_cast<unsigned char>(v[j++]);
      ++i;
      j = 0;
      if (i <= 2) return ':';
    }
  };
  for (;;) {
    int a = next(*this, ia, ja);
    int b = next(other, ib, jb);
    if (a != b) return a < b ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a < 0) break;
  }
  // Equal texts from different parts only happen for hand-built identifiers that hold a
  // ":"; keep the order consistent with equality anyway.
  if (auto c = exchange <=> other.exchange; c != 0) return c;
  return code <=> other.code;
}

// ---- timeframes ---------------------------------------------------------------------

std::string_view time_unit_letter(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Minute: return "m";
    case TimeUnit::Hour: return "h";
    case TimeUnit::Day: return "d";
    case TimeUnit::Week: return "w";
    case TimeUnit::Month: return "M";
  }
  return "m";
}

std::int64_t time_unit_ms(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return kMsPerSecond;
    case TimeUnit::Minute: return kMsPerMinute;
    case TimeUnit::Hour: return kMsPerHour;
    case TimeUnit::Day: return kMsPerDay;
    case TimeUnit::Week: return kMsPerWeek;
    case TimeUnit::Month: return 30 * kMsPerDay;
  }
  return kMsPerMinute;
}

std::optional<Timeframe> Timeframe::from_count_unit(std::uint32_t count, TimeUnit unit) {
  if (count < 1 || count > 999) return std::nullopt;
  if (count == 1) {
    switch (unit) {
      case TimeUnit::Second: return S1;
      case TimeUnit::Minute: return M1;
      case TimeUnit::Hour: return H1;
      case TimeUnit::Day: return D1;
      case TimeUnit::Week: return W1;
      case TimeUnit::Month: return Mo1;
    }
  }
  switch (unit) {
    case TimeUnit::Second:
      if (count == 60) return M1;
      return custom(count, unit);
    case TimeUnit::Minute:
      switch (count) {
        case 3: return M3;
        case 5: return M5;
        case 15: return M15;
        case 30: return M30;
        case 60: return H1;
        case 120: return H2;
        case 240: return H4;
        default: break;
      }
      if (count % 60 == 0) return custom(count / 60, TimeUnit::Hour);
      return custom(count, unit);
    case TimeUnit::Hour:
      if (count == 2) return H2;
      if (count == 4) return H4;
      if (count == 24) return D1;
      return custom(count, unit);
    case TimeUnit::Day:
      if (count == 7) return W1;
      return custom(count, unit);
    case TimeUnit::Week:
    case TimeUnit::Month: return custom(count, unit);
  }
  return std::nullopt;
}

tl::expected<Timeframe, ModelError> Timeframe::parse(std::string_view text) {
  auto bad = [&] { return tl::unexpected(ModelError::invalid_timeframe(std::string(text))); };
  std::string_view s = unicode::trim_white_space(text);
  if (s.size() < 2) return bad();
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0 || digits == s.size()) return bad();
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    count = count * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (count > std::numeric_limits<std::uint32_t>::max()) return bad();
  }
  std::string_view rest = s.substr(digits);
  TimeUnit unit;
  if (rest == "s" || rest == "S") unit = TimeUnit::Second;
  else if (rest == "m") unit = TimeUnit::Minute;
  else if (rest == "M" || rest == "mo" || rest == "MO") unit = TimeUnit::Month;
  else if (rest == "h" || rest == "H") unit = TimeUnit::Hour;
  else if (rest == "d" || rest == "D") unit = TimeUnit::Day;
  else if (rest == "w" || rest == "W") unit = TimeUnit::Week;
  else return bad();
  auto tf = from_count_unit(static_cast<std::uint32_t>(count), unit);
  if (!tf) return bad();
  return *tf;
}

std::string Timeframe::code() const {
  switch (kind) {
    case Kind::S1: return "1s";
    case Kind::M1: return "1m";
    case Kind::M3: return "3m";
    case Kind::M5: return "5m";
    case Kind::M15: return "15m";
    case Kind::M30: return "30m";
    case Kind::H1: return "1h";
    case Kind::H2: return "2h";
    case Kind::H4: return "4h";
    case Kind::D1: return "1d";
    case Kind::W1: return "1w";
    case Kind::Mo1: return "1M";
    case Kind::Custom: break;
  }
  std::string s = std::to_string(count);
  s += time_unit_letter(unit);
  return s;
}

std::int64_t Timeframe::duration_ms() const {
  std::int64_t unit_ms = time_unit_ms(unit);
  std::int64_t out = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(count), unit_ms, &out))
    return std::numeric_limits<std::int64_t>::max();
  return out;
}

bool is_intraday(const Timeframe& tf) { return tf.duration_ms() < time_unit_ms(TimeUnit::Day); }

void Timeframe::serialize(std::string& out) const { json::write_string(out, code()); }

// ---- clock ------------------------------------------------------------------------

std::int64_t now_epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0;
  return static_cast<std::int64_t>(ns / 1000000000) * 1000 + static_cast<std::int64_t>(ns % 1000000000) / 1000000;
}

}  // namespace qx

// ---- JSON forms ---------------------------------------------------------------------

namespace qx::json {

namespace {

// A JSON string from text, then `parse`; the parse failure carries no position so the
// enclosing reader places it as it places every message of its own.
template <class T, class Parse>
ReadResult<T> read_parsed_json(TextReader& r, Parse&& parse) {
  auto s = read_string_json(r);
  if (!s) return fail(std::move(s.error()));
  auto v = parse(*s);
  if (!v) return fail_with(v.error().refusal());
  return std::move(*v);
}

template <class T, class Parse>
ReadResult<T> read_parsed_value(const JsonValue& v, Parse&& parse) {
  if (!v.is_string()) return fail(invalid_type(Unexpected::of(v), "a string"));
  auto x = parse(v.as_string());
  if (!x) return fail_with(x.error().refusal());
  return std::move(*x);
}

// A whole-value read from text: a message without position gets the reader's.
template <class T>
ReadResult<T> placed(TextReader& r, ReadResult<T> v) {
  if (!v) return fail(r.fix(std::move(v.error())));
  return v;
}

}  // namespace

void JsonCodec<SymbolId>::write(std::string& out, const SymbolId& v) { write_string(out, v.to_string()); }
JsonValue JsonCodec<SymbolId>::to_value(const SymbolId& v) { return JsonValue(v.to_string()); }
ReadResult<SymbolId> JsonCodec<SymbolId>::read(TextReader& r) {
  return read_parsed_json<SymbolId>(r, [](std::string_view s) { return SymbolId::parse(s); });
}
ReadResult<SymbolId> JsonCodec<SymbolId>::read(const JsonValue& v) {
  return read_parsed_value<SymbolId>(v, [](std::string_view s) { return SymbolId::parse(s); });
}

void JsonCodec<Timeframe>::write(std::string& out, const Timeframe& v) { v.serialize(out); }
JsonValue JsonCodec<Timeframe>::to_value(const Timeframe& v) { return JsonValue(v.code()); }
ReadResult<Timeframe> JsonCodec<Timeframe>::read(TextReader& r) {
  return read_parsed_json<Timeframe>(r, [](std::string_view s) { return Timeframe::parse(s); });
}
ReadResult<Timeframe> JsonCodec<Timeframe>::read(const JsonValue& v) {
  return read_parsed_value<Timeframe>(v, [](std::string_view s) { return Timeframe::parse(s); });
}

void write_symbol_id_json(std::string& out, const SymbolId& v) { JsonCodec<SymbolId>::write(out, v); }
JsonValue write_symbol_id_json_value(const SymbolId& v) { return JsonCodec<SymbolId>::to_value(v); }
ReadResult<SymbolId> read_symbol_id_json(TextReader& r) { return placed(r, JsonCodec<SymbolId>::read(r)); }
ReadResult<SymbolId> read_symbol_id_value(const JsonValue& v) { return JsonCodec<SymbolId>::read(v); }
ReadResult<std::vector<SymbolId>> read_symbol_id_list_value(const JsonValue& v) {
  return JsonCodec<std::vector<SymbolId>>::read(v);
}

JsonValue write_timeframe_json_value(const Timeframe& v) { return JsonCodec<Timeframe>::to_value(v); }
ReadResult<Timeframe> read_timeframe_json(TextReader& r) { return placed(r, JsonCodec<Timeframe>::read(r)); }
ReadResult<std::vector<Timeframe>> read_timeframe_list_json(TextReader& r) {
  return placed(r, JsonCodec<std::vector<Timeframe>>::read(r));
}
ReadResult<Timeframe> read_timeframe_from_json_value(const JsonValue& v) { return JsonCodec<Timeframe>::read(v); }

ReadResult<Market> read_market_json(TextReader& r) { return placed(r, JsonCodec<Market>::read(r)); }
ReadResult<Market> read_market_value(const JsonValue& v) { return JsonCodec<Market>::read(v); }

void write_json_field_symbol_id(ObjectWriter& w, std::string_view key, const SymbolId& v) {
  JsonCodec<SymbolId>::write(w.member(key), v);
}
void write_json_field_opt_symbol_id(ObjectWriter& w, std::string_view key, const std::optional<SymbolId>& v) {
  JsonCodec<std::optional<SymbolId>>::write(w.member(key), v);
}
void write_json_field_symbol_id_list(ObjectWriter& w, std::string_view key, const std::vector<SymbolId>& v) {
  JsonCodec<std::vector<SymbolId>>::write(w.member(key), v);
}
void write_json_field_timeframe(ObjectWriter& w, std::string_view key, const Timeframe& v) {
  JsonCodec<Timeframe>::write(w.member(key), v);
}
void write_json_field_opt_timeframe(ObjectWriter& w, std::string_view key, const std::optional<Timeframe>& v) {
  JsonCodec<std::optional<Timeframe>>::write(w.member(key), v);
}
void write_json_field_timeframe_list(ObjectWriter& w, std::string_view key, const std::vector<Timeframe>& v) {
  JsonCodec<std::vector<Timeframe>>::write(w.member(key), v);
}
void write_json_field_market(ObjectWriter& w, std::string_view key, Market v) {
  JsonCodec<Market>::write(w.member(key), v);
}
void write_symbol_id_text_map_json(const std::unordered_map<SymbolId, std::string>& map, std::string& out) {
  out.push_back('{');
  ObjectWriter w(out);
  for (const auto& [symbol, text] : map) write_json_field_string(w, symbol.to_string(), text);
  out.push_back('}');
}

void write_json_field_market_list(ObjectWriter& w, std::string_view key, const std::vector<Market>& v) {
  JsonCodec<std::vector<Market>>::write(w.member(key), v);
}
void write_json_value_field_symbol_id(ObjectBuilder& b, std::string_view key, const SymbolId& v) {
  b.set(key, JsonCodec<SymbolId>::to_value(v));
}
void write_json_value_field_timeframe(ObjectBuilder& b, std::string_view key, const Timeframe& v) {
  b.set(key, JsonCodec<Timeframe>::to_value(v));
}
void write_json_value_field_timeframe_list(ObjectBuilder& b, std::string_view key, const std::vector<Timeframe>& v) {
  b.set(key, JsonCodec<std::vector<Timeframe>>::to_value(v));
}

}  // namespace qx::json

namespace qx {

tl::expected<SymbolId, ArgumentError> read_symbol_id_arg(std::string_view command, std::string_view key,
                                                         const CommandPayload& payload) {
  return read_command_arg<SymbolId>(command, key, payload);
}
tl::expected<std::vector<SymbolId>, ArgumentError> read_symbol_id_list_arg(std::string_view command,
                                                                           std::string_view key,
                                                                           const CommandPayload& payload) {
  return read_command_arg<std::vector<SymbolId>>(command, key, payload);
}
tl::expected<Timeframe, ArgumentError> read_timeframe_arg(std::string_view command, std::string_view key,
                                                          const CommandPayload& payload) {
  return read_command_arg<Timeframe>(command, key, payload);
}
tl::expected<Market, ArgumentError> read_market_arg(std::string_view command, std::string_view key,
                                                    const CommandPayload& payload) {
  return read_command_arg<Market>(command, key, payload);
}

}  // namespace qx

std::size_t std::hash<qx::SymbolId>::operator()(const qx::SymbolId& s) const noexcept {
  std::size_t h = std::hash<std::string_view>()(s.exchange);
  h ^= std::hash<std::string_view>()(s.code) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::size_t>(s.market) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
