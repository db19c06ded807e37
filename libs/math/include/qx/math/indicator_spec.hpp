#pragma once
// What identifies a configured indicator: its kind and the typed, validated values of
// that kind's parameters, with the canonical text key every series is labelled by.
// Requests from the front end become specs through `IndicatorSpec::from_request`;
// keys become specs again through `IndicatorSpec::parse_hash`.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/json_value.hpp"
#include "qx/model/refusal.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

// ---- errors -------------------------------------------------------------------------

enum class IndicatorErrorKind : std::uint8_t {
  InvalidSpecHash,
  UnsupportedKind,
  InvalidParameter,
  UnknownOutputKey,
  NotIndicatorRef,
  Wire,
  // An RS reference outside chart sessions: nothing can supply its benchmark prices.
  BenchmarkUnavailable,
  // A kind text that names no built-in kind, or a custom kind whose id does not hold.
  UnknownKind,
  InvalidCustomId,
};

// The indicator subsystem's error. `first` and `second` carry the texts of the kind:
//   InvalidSpecHash: the offending text; UnsupportedKind: a text;
//   InvalidParameter: parameter name, message; UnknownOutputKey: spec key, output key;
//   NotIndicatorRef: the value reference text; Wire: a message;
//   BenchmarkUnavailable: the spec key.
struct IndicatorError {
  IndicatorErrorKind kind = IndicatorErrorKind::InvalidSpecHash;
  std::string first;
  std::string second;

  static IndicatorError invalid_spec_hash(std::string text) {
    return {IndicatorErrorKind::InvalidSpecHash, std::move(text), {}};
  }
  static IndicatorError unsupported_kind(std::string text) {
    return {IndicatorErrorKind::UnsupportedKind, std::move(text), {}};
  }
  static IndicatorError invalid_parameter(std::string name, std::string message) {
    return {IndicatorErrorKind::InvalidParameter, std::move(name), std::move(message)};
  }
  static IndicatorError unknown_output_key(std::string spec_hash, std::string output_key) {
    return {IndicatorErrorKind::UnknownOutputKey, std::move(spec_hash), std::move(output_key)};
  }
  static IndicatorError not_indicator_ref(std::string ref_text) {
    return {IndicatorErrorKind::NotIndicatorRef, std::move(ref_text), {}};
  }
  static IndicatorError wire(std::string message) { return {IndicatorErrorKind::Wire, std::move(message), {}}; }
  static IndicatorError benchmark_unavailable(std::string spec_hash) {
    return {IndicatorErrorKind::BenchmarkUnavailable, std::move(spec_hash), {}};
  }
  static IndicatorError unknown_kind(std::string text) {
    return {IndicatorErrorKind::UnknownKind, std::move(text), {}};
  }
  static IndicatorError invalid_custom_id(std::string id) {
    return {IndicatorErrorKind::InvalidCustomId, std::move(id), {}};
  }

  // The display text, e.g. "invalid indicator parameter 'period': must be in 1..=2000, got 0".
  std::string message() const { return refusal().text; }
  Refusal refusal() const;

  bool operator==(const IndicatorError&) const = default;
};

template <class T>
using IndicatorResult = tl::expected<T, IndicatorError>;

// ---- kinds --------------------------------------------------------------------------

// The nineteen built-in kinds, numbered in their fixed order.
enum class BuiltinKind : std::uint8_t {
  SMA,
  EMA,
  WMA,
  BOLL,
  VWAP,
  VOL,
  MACD,
  RSI,
  RS,
  KDJ,
  ATR,
  OBV,
  ADX,
  SUPERTREND,
  EMA_RIBBON,
  SESSION_HL,
  DONCHIAN,
  FVG,
  SMC,
};
inline constexpr std::size_t kBuiltinKindCount = 19;

// "SMA", "EMA_RIBBON", ...
std::string_view builtin_kind_code(BuiltinKind k);

// A built-in kind, or CUSTOM with the id of a stored formula indicator.
class IndicatorKind {
 public:
  constexpr IndicatorKind(BuiltinKind k) : builtin_(k) {}  // NOLINT: implicit by design
  static IndicatorKind custom(std::string id) {
    IndicatorKind k(BuiltinKind::SMA);
    k.custom_ = true;
    k.id_ = std::move(id);
    return k;
  }

  bool is_custom() const { return custom_; }
  // Meaningful only for a built-in kind.
  BuiltinKind builtin() const { return builtin_; }
  // Empty for a built-in kind.
  const std::string& custom_id() const { return id_; }

  // The code of a built-in kind, or "CUSTOM:" followed by the id.
  std::string code() const;

  // The kind reader of requests: trimmed; "CUSTOM:" (exact case) and a trimmed id of 1 to
  // 64 ASCII letters, digits, '-' or '_'; otherwise exactly one of the nineteen codes.
  // Errors: "invalid custom indicator id '{}'", "unknown indicator kind '{}'".
  static IndicatorResult<IndicatorKind> parse(std::string_view text);

  bool operator==(const IndicatorKind&) const = default;

 private:
  BuiltinKind builtin_;
  bool custom_ = false;
  std::string id_;
};

// ---- small enumerations ----------------------------------------------------------

enum class PriceSource : std::uint8_t { Close, Open, High, Low, Hl2, Hlc3, Ohlc4 };
enum class FvgMitigation : std::uint8_t { Fill, Close, Touch };
enum class ObMitigation : std::uint8_t { Wick, Close };

// "close", "open", "high", "low", "hl2", "hlc3", "ohlc4".
std::string_view price_source_name(PriceSource s);
// "fill", "close", "touch".
std::string_view fvg_mitigation_name(FvgMitigation m);
// "wick", "close".
std::string_view ob_mitigation_name(ObMitigation m);

// ASCII letters folded to lower case, no trimming. Error: InvalidParameter("source",
// "unknown price source '{}'").
IndicatorResult<PriceSource> parse_price_source(std::string_view text);
// Trimmed and folded. Error: InvalidParameter("mitigation", "unknown FVG mitigation mode '{}'").
IndicatorResult<FvgMitigation> parse_fvg_mitigation(std::string_view text);
// Trimmed and folded. Error: InvalidParameter("obMitigation", "unknown SMC OB mitigation mode '{}'").
IndicatorResult<ObMitigation> parse_ob_mitigation(std::string_view text);

// ---- per-kind parameters ----------------------------------------------------------
// Defaults are those of a request without parameters.

struct SmaSpec {
  std::uint64_t period = 20;
  PriceSource source = PriceSource::Close;
  bool operator==(const SmaSpec&) const = default;
};
struct EmaSpec {
  std::uint64_t period = 20;
  PriceSource source = PriceSource::Close;
  bool operator==(const EmaSpec&) const = default;
};
struct WmaSpec {
  std::uint64_t period = 20;
  PriceSource source = PriceSource::Close;
  bool operator==(const WmaSpec&) const = default;
};
struct BollSpec {
  std::uint64_t period = 20;
  double std_dev = 2.0;
  PriceSource source = PriceSource::Close;
  bool operator==(const BollSpec&) const = default;
};
struct VwapSpec {
  bool operator==(const VwapSpec&) const = default;
};
struct VolSpec {
  std::uint64_t ma_period = 20;
  bool operator==(const VolSpec&) const = default;
};
struct MacdSpec {
  std::uint64_t fast = 12;
  std::uint64_t slow = 26;
  std::uint64_t signal = 9;
  PriceSource source = PriceSource::Close;
  bool operator==(const MacdSpec&) const = default;
};
struct RsiSpec {
  std::uint64_t period = 14;
  PriceSource source = PriceSource::Close;
  bool operator==(const RsiSpec&) const = default;
};
struct RsSpec {
  SymbolId benchmark{"ARCA", "SPY", Market::US};
  std::uint64_t ma_period = 20;  // 0 allowed: no average
  PriceSource source = PriceSource::Close;
  bool operator==(const RsSpec&) const = default;
};
struct KdjSpec {
  std::uint64_t period = 9;
  std::uint64_t k_smooth = 3;
  std::uint64_t d_smooth = 3;
  bool operator==(const KdjSpec&) const = default;
};
struct AtrSpec {
  std::uint64_t period = 14;
  bool operator==(const AtrSpec&) const = default;
};
struct ObvSpec {
  bool operator==(const ObvSpec&) const = default;
};
struct AdxSpec {
  std::uint64_t period = 14;
  bool operator==(const AdxSpec&) const = default;
};
struct SuperTrendSpec {
  std::uint64_t period = 10;
  double multiplier = 3.0;
  bool operator==(const SuperTrendSpec&) const = default;
};
struct EmaRibbonSpec {
  std::uint64_t fast = 8;
  std::uint64_t mid1 = 13;
  std::uint64_t mid2 = 21;
  std::uint64_t slow = 55;
  PriceSource source = PriceSource::Close;
  bool operator==(const EmaRibbonSpec&) const = default;
};
struct SessionHlSpec {
  bool operator==(const SessionHlSpec&) const = default;
};
struct DonchianSpec {
  std::uint64_t period = 20;
  bool operator==(const DonchianSpec&) const = default;
};
struct FvgSpec {
  double min_gap_pct = 0.0;
  FvgMitigation mitigation = FvgMitigation::Fill;
  bool show_mitigated = false;
  bool show_midline = true;
  std::uint64_t max_zones = 12;
  bool operator==(const FvgSpec&) const = default;
};
struct SmcSpec {
  std::uint64_t swing_length = 5;
  bool show_structure = true;
  bool show_order_blocks = true;
  ObMitigation ob_mitigation = ObMitigation::Wick;
  std::uint64_t max_order_blocks = 6;
  bool show_swings = true;
  bool operator==(const SmcSpec&) const = default;
};
// A stored formula indicator, built when its formula is compiled. `warmup_bars` is how
// much history the formula needs; it is not part of the key.
struct CustomSpec {
  std::string id;
  std::string formula_hash;
  std::vector<std::pair<std::string, double>> params;
  std::uint64_t warmup_bars = 0;
  bool operator==(const CustomSpec&) const = default;
};

// Alternative i (below 19) is the built-in kind numbered i; the last is CUSTOM.
using IndicatorParams =
    std::variant<SmaSpec, EmaSpec, WmaSpec, BollSpec, VwapSpec, VolSpec, MacdSpec, RsiSpec, RsSpec, KdjSpec, AtrSpec,
                 ObvSpec, AdxSpec, SuperTrendSpec, EmaRibbonSpec, SessionHlSpec, DonchianSpec, FvgSpec, SmcSpec,
                 CustomSpec>;

// What a front-end request carries: a kind and loose parameters, looked up by exact name.
struct IndicatorSpecRequest {
  IndicatorKind kind = BuiltinKind::SMA;
  std::map<std::string, json::JsonValue, std::less<>> params;
};

struct IndicatorSpec {
  IndicatorParams params;

  IndicatorSpec() = default;
  template <class P>
    requires std::is_constructible_v<IndicatorParams, P&&>
  IndicatorSpec(P&& p) : params(std::forward<P>(p)) {}  // NOLINT: implicit by design

  IndicatorKind kind() const;
  bool is_custom() const { return std::holds_alternative<CustomSpec>(params); }
  template <class P>
  const P* get() const {
    return std::get_if<P>(&params);
  }

  // The canonical key ("sma_20_close", "custom~id~hash~length=14"). Never fails.
  std::string hash() const;

  // Built-in kinds only; a custom kind fails with UnsupportedKind. Parameters are read
  // in the kind's order and the first bad one is reported.
  static IndicatorResult<IndicatorSpec> from_request(const IndicatorSpecRequest& request);
  // Built-in keys, including older and shorter forms; custom keys are refused.
  static IndicatorResult<IndicatorSpec> parse_hash(std::string_view text);

  bool operator==(const IndicatorSpec&) const = default;
};

// ---- key helpers ------------------------------------------------------------------

// The key token of a float: rounded to six decimals, written as an integer when whole,
// else with up to six decimals and no trailing zeros; 0 when not finite.
std::string format_key_number(double v);
std::string custom_spec_hash(std::string_view id, std::string_view formula_hash,
                             const std::vector<std::pair<std::string, double>>& params);

// ---- parameter readers of requests ---------------------------------------------------

using IndicatorParamMap = std::map<std::string, json::JsonValue, std::less<>>;

IndicatorResult<std::uint64_t> read_count_param(const IndicatorParamMap& params, std::string_view name,
                                                std::uint64_t def);
IndicatorResult<std::uint64_t> read_bounded_count_param(const IndicatorParamMap& params, std::string_view name,
                                                        std::uint64_t def, std::uint64_t min, std::uint64_t max);
IndicatorResult<double> read_float_param(const IndicatorParamMap& params, std::string_view name, double def,
                                         double min, double max);
IndicatorResult<bool> read_bool_param(const IndicatorParamMap& params, std::string_view name, bool def);
IndicatorResult<PriceSource> read_price_source_param(const IndicatorParamMap& params);

// ---- token readers of keys ------------------------------------------------------------

IndicatorResult<std::uint64_t> parse_key_count(std::string_view token, std::string_view name);
IndicatorResult<std::uint64_t> parse_key_int_in_range(std::string_view token, std::string_view name,
                                                      std::uint64_t min, std::uint64_t max);
IndicatorResult<bool> parse_key_flag(std::string_view token, std::string_view name);

// ---- text helpers shared with the engines and callers ----------------------------------

// Plain decimal with the fewest digits that read back, never an exponent (2500, 0.5,
// 1e21 written out in full).
std::string format_plain_number(double v);

}  // namespace qx
