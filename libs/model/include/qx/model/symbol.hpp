#pragma once
// Identity and time grain of everything the system passes around: the market of an
// instrument, its canonical identifier, the bar interval, and the model's errors.
// The text forms here are interchange formats (command arguments, stored keys, JSON),
// so printing and parsing agree byte for byte.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/refusal.hpp"

namespace qx {

// ---- errors -----------------------------------------------------------------------

enum class ModelErrorKind : std::uint8_t {
  InvalidSymbolId,
  UnsupportedMarket,
  InvalidTimeframe,
  InvalidValueRef,
  InvalidBinaryPayload,
};

// The model's error: a kind and the text it carries (the offending input or a reason).
// `message()` is the display text that users and the front end see.
struct ModelError {
  ModelErrorKind kind = ModelErrorKind::InvalidSymbolId;
  std::string text;

  static ModelError invalid_symbol_id(std::string t) { return {ModelErrorKind::InvalidSymbolId, std::move(t)}; }
  static ModelError unsupported_market(std::string t) { return {ModelErrorKind::UnsupportedMarket, std::move(t)}; }
  static ModelError invalid_timeframe(std::string t) { return {ModelErrorKind::InvalidTimeframe, std::move(t)}; }
  static ModelError invalid_value_ref(std::string t) { return {ModelErrorKind::InvalidValueRef, std::move(t)}; }
  static ModelError invalid_binary_payload(std::string t) {
    return {ModelErrorKind::InvalidBinaryPayload, std::move(t)};
  }

  // "invalid timeframe '0m'", "unsupported market 'us'", ...
  std::string message() const { return refusal().text; }
  Refusal refusal() const;
  // The member name and the carried text as a quoted, escaped string: InvalidTimeframe("0m").
  std::string debug() const;

  bool operator==(const ModelError&) const = default;
};

std::string_view model_error_kind_name(ModelErrorKind kind);

// ---- markets ----------------------------------------------------------------------

enum class Market : std::uint8_t { CN, US, CRYPTO };

// "CN", "US", "CRYPTO".
std::string_view market_text(Market m);
// The whole text, exactly and case-sensitively; anything else is UnsupportedMarket.
tl::expected<Market, ModelError> parse_market(std::string_view text);

// ---- symbol identifiers -------------------------------------------------------------

// The canonical identifier of one instrument: "MARKET:EXCHANGE:CODE". Exchange and code
// of every identifier built by `parse` or `create` are non-empty, upper case, trimmed
// and free of ":".
struct SymbolId {
  std::string exchange;
  std::string code;
  Market market = Market::CN;

  static tl::expected<SymbolId, ModelError> parse(std::string_view text);
  // Builds an identifier from a venue's listing; normalises exchange and code like `parse`.
  static tl::expected<SymbolId, ModelError> create(Market market, std::string_view exchange, std::string_view code);

  std::string to_string() const;

  bool operator==(const SymbolId&) const = default;
  // Orders like the text forms, byte by byte, so sorted maps keyed by identifiers list
  // them in the order their texts would sort.
  std::strong_ordering operator<=>(const SymbolId& other) const;
};

// ---- timeframes ---------------------------------------------------------------------

enum class TimeUnit : std::uint8_t { Second, Minute, Hour, Day, Week, Month };

// "s", "m", "h", "d", "w", "M".
std::string_view time_unit_letter(TimeUnit u);
// 1000, 60000, 3600000, 86400000, 604800000, 2592000000 (a month is 30 days).
std::int64_t time_unit_ms(TimeUnit u);

// The interval of a bar. A fixed member or Custom(count, unit). Every member carries
// its count and unit (M15 is 15 minutes), so `count` and `unit` are always meaningful.
// Values built by `parse` and `from_count_unit` are canonical: there is no custom
// 60-minute timeframe, it is H1. Equal lengths can still be different values ("180s"
// is not M3).
struct Timeframe {
  enum class Kind : std::uint8_t { S1, M1, M3, M5, M15, M30, H1, H2, H4, D1, W1, Mo1, Custom };

  Kind kind = Kind::M1;
  TimeUnit unit = TimeUnit::Minute;
  std::uint32_t count = 1;

  static const Timeframe S1, M1, M3, M5, M15, M30, H1, H2, H4, D1, W1, Mo1;

  // A custom value as given, without canonicalisation (from_count_unit canonicalises).
  static constexpr Timeframe custom(std::uint32_t count, TimeUnit unit) { return Timeframe{Kind::Custom, unit, count}; }
  static constexpr Timeframe fixed(Kind kind);

  static tl::expected<Timeframe, ModelError> parse(std::string_view text);
  // The canonical timeframe of a count of units; none when the count is outside 1..999.
  static std::optional<Timeframe> from_count_unit(std::uint32_t count, TimeUnit unit);

  bool is_custom() const { return kind == Kind::Custom; }
  // "15m", "1M", "90m", "3h".
  std::string code() const;
  // Nominal length; a custom product beyond the 64-bit range saturates.
  std::int64_t duration_ms() const;
  // The compact JSON string of the code, appended to `out`.
  void serialize(std::string& out) const;

  bool operator==(const Timeframe&) const = default;
  auto operator<=>(const Timeframe&) const = default;
};

// Shorter than a day: the fixed timeframes up to four hours and custom lengths under 24
// hours (a custom length that overflows counts as more than a day).
bool is_intraday(const Timeframe& tf);

constexpr Timeframe Timeframe::fixed(Kind kind) {
  switch (kind) {
    case Kind::S1: return Timeframe{kind, TimeUnit::Second, 1};
    case Kind::M1: return Timeframe{kind, TimeUnit::Minute, 1};
    case Kind::M3: return Timeframe{kind, TimeUnit::Minute, 3};
    case Kind::M5: return Timeframe{kind, TimeUnit::Minute, 5};
    case Kind::M15: return Timeframe{kind, TimeUnit::Minute, 15};
    case Kind::M30: return Timeframe{kind, TimeUnit::Minute, 30};
    case Kind::H1: return Timeframe{kind, TimeUnit::Hour, 1};
    case Kind::H2: return Timeframe{kind, TimeUnit::Hour, 2};
    case Kind::H4: return Timeframe{kind, TimeUnit::Hour, 4};
    case Kind::D1: return Timeframe{kind, TimeUnit::Day, 1};
    case Kind::W1: return Timeframe{kind, TimeUnit::Week, 1};
    case Kind::Mo1: return Timeframe{kind, TimeUnit::Month, 1};
    case Kind::Custom: break;
  }
  return Timeframe{Kind::Custom, TimeUnit::Minute, 1};
}

inline constexpr Timeframe Timeframe::S1 = Timeframe::fixed(Timeframe::Kind::S1);
inline constexpr Timeframe Timeframe::M1 = Timeframe::fixed(Timeframe::Kind::M1);
inline constexpr Timeframe Timeframe::M3 = Timeframe::fixed(Timeframe::Kind::M3);
inline constexpr Timeframe Timeframe::M5 = Timeframe::fixed(Timeframe::Kind::M5);
inline constexpr Timeframe Timeframe::M15 = Timeframe::fixed(Timeframe::Kind::M15);
inline constexpr Timeframe Timeframe::M30 = Timeframe::fixed(Timeframe::Kind::M30);
inline constexpr Timeframe Timeframe::H1 = Timeframe::fixed(Timeframe::Kind::H1);
inline constexpr Timeframe Timeframe::H2 = Timeframe::fixed(Timeframe::Kind::H2);
inline constexpr Timeframe Timeframe::H4 = Timeframe::fixed(Timeframe::Kind::H4);
inline constexpr Timeframe Timeframe::D1 = Timeframe::fixed(Timeframe::Kind::D1);
inline constexpr Timeframe Timeframe::W1 = Timeframe::fixed(Timeframe::Kind::W1);
inline constexpr Timeframe Timeframe::Mo1 = Timeframe::fixed(Timeframe::Kind::Mo1);

// ---- clock ------------------------------------------------------------------------

// Wall clock in Unix milliseconds; 0 when the clock reads before 1970.
std::int64_t now_epoch_ms();

}  // namespace qx

// ---- JSON forms ---------------------------------------------------------------------

namespace qx::json {

template <>
struct EnumTraits<Market> {
  static constexpr std::array<std::string_view, 3> names{"CN", "US", "CRYPTO"};
};

// A JSON string of the text form; reading parses it and a ModelError message becomes
// the reading error (without position; the enclosing reader places it).
template <>
struct JsonCodec<SymbolId> {
  static void write(std::string& out, const SymbolId& v);
  static JsonValue to_value(const SymbolId& v);
  static ReadResult<SymbolId> read(TextReader& r);
  static ReadResult<SymbolId> read(const JsonValue& v);
};

// A JSON string of the code ("60m" reads as 1h and is written back as "1h").
template <>
struct JsonCodec<Timeframe> {
  static void write(std::string& out, const Timeframe& v);
  static JsonValue to_value(const Timeframe& v);
  static ReadResult<Timeframe> read(TextReader& r);
  static ReadResult<Timeframe> read(const JsonValue& v);
};

// Whole-value readers from text; their errors carry the position.
void write_symbol_id_json(std::string& out, const SymbolId& v);
JsonValue write_symbol_id_json_value(const SymbolId& v);
ReadResult<SymbolId> read_symbol_id_json(TextReader& r);
ReadResult<SymbolId> read_symbol_id_value(const JsonValue& v);
ReadResult<std::vector<SymbolId>> read_symbol_id_list_value(const JsonValue& v);

JsonValue write_timeframe_json_value(const Timeframe& v);
ReadResult<Timeframe> read_timeframe_json(TextReader& r);
ReadResult<std::vector<Timeframe>> read_timeframe_list_json(TextReader& r);
ReadResult<Timeframe> read_timeframe_from_json_value(const JsonValue& v);

ReadResult<Market> read_market_json(TextReader& r);
ReadResult<Market> read_market_value(const JsonValue& v);

// Member writers; the key is the caller's.
void write_json_field_symbol_id(ObjectWriter& w, std::string_view key, const SymbolId& v);
void write_json_field_opt_symbol_id(ObjectWriter& w, std::string_view key, const std::optional<SymbolId>& v);
void write_json_field_symbol_id_list(ObjectWriter& w, std::string_view key, const std::vector<SymbolId>& v);
void write_json_field_timeframe(ObjectWriter& w, std::string_view key, const Timeframe& v);
void write_json_field_opt_timeframe(ObjectWriter& w, std::string_view key, const std::optional<Timeframe>& v);
void write_json_field_timeframe_list(ObjectWriter& w, std::string_view key, const std::vector<Timeframe>& v);
void write_json_field_market(ObjectWriter& w, std::string_view key, Market v);
void write_json_field_market_list(ObjectWriter& w, std::string_view key, const std::vector<Market>& v);
// An object of symbol texts to texts, in the map's own iteration order (per-symbol
// quote problems).
void write_symbol_id_text_map_json(const std::unordered_map<SymbolId, std::string>& map, std::string& out);
void write_json_value_field_symbol_id(ObjectBuilder& b, std::string_view key, const SymbolId& v);
void write_json_value_field_timeframe(ObjectBuilder& b, std::string_view key, const Timeframe& v);
void write_json_value_field_timeframe_list(ObjectBuilder& b, std::string_view key, const std::vector<Timeframe>& v);

}  // namespace qx::json

namespace qx {

// Command arguments: every failure is "invalid args `<key>` for command `<command>`: <reason>".
tl::expected<SymbolId, ArgumentError> read_symbol_id_arg(std::string_view command, std::string_view key,
                                                         const CommandPayload& payload);
tl::expected<std::vector<SymbolId>, ArgumentError> read_symbol_id_list_arg(std::string_view command,
                                                                           std::string_view key,
                                                                           const CommandPayload& payload);
tl::expected<Timeframe, ArgumentError> read_timeframe_arg(std::string_view command, std::string_view key,
                                                          const CommandPayload& payload);
tl::expected<Market, ArgumentError> read_market_arg(std::string_view command, std::string_view key,
                                                    const CommandPayload& payload);

}  // namespace qx

template <>
struct std::hash<qx::SymbolId> {
  std::size_t operator()(const qx::SymbolId& s) const noexcept;
};

template <>
struct std::hash<qx::Timeframe> {
  std::size_t operator()(const qx::Timeframe& t) const noexcept {
    return (static_cast<std::size_t>(t.kind) << 40) ^ (static_cast<std::size_t>(t.unit) << 32) ^ t.count;
  }
};
