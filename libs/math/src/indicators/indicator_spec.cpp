/*
 * Converts indicator settings between a request's kind and parameter map, a typed spec held in a
 * variant, and a short key text. from_request fills a spec from the map with defaults and range
 * checks, hash writes the key, and parse_hash splits a key and reads the same spec back. The key
 * writer and the key parsers must change together, and so must the enums, the name tables and the
 * variant, which are matched by position. Custom specs are only written as keys here: both
 * from_request and parse_hash refuse them. Failures travel as IndicatorError values, which refusal
 * turns into messages.
 */
#include "qx/math/indicator_spec.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicators/text.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx {

using indicators_detail::trim_unicode;

// ---- errors ---------------------------------------------------------------------------

Refusal IndicatorError::refusal() const {
  // What `first` and `second` hold depends on the kind of error; for an unknown output key they
  // are passed on in swapped order. There is no default case, so a compiler can warn when a new
  // kind is not handled.
  switch (kind) {
    case IndicatorErrorKind::InvalidSpecHash:
      return refusals::indicator_spec_hash(unicode::excerpt(first));
    case IndicatorErrorKind::UnsupportedKind:
      return refusals::indicator_unsupported(unicode::excerpt(first));
    case IndicatorErrorKind::InvalidParameter:
      return refusals::indicator_parameter(unicode::excerpt(first), second);
    case IndicatorErrorKind::UnknownOutputKey:
      return refusals::indicator_output_key(unicode::excerpt(second), unicode::excerpt(first));
    case IndicatorErrorKind::NotIndicatorRef:
      return refusals::indicator_not_ref(unicode::excerpt(first));
    case IndicatorErrorKind::Wire:
      return refusals::indicator_wire(first);
    case IndicatorErrorKind::BenchmarkUnavailable:
      return refusals::indicator_benchmark(unicode::excerpt(first));
    case IndicatorErrorKind::UnknownKind:
      return refusals::indicator_unknown_kind(unicode::excerpt(first));
    case IndicatorErrorKind::InvalidCustomId:
      return refusals::custom_indicator_id(unicode::excerpt(first));
  }
  return {};
}

// ---- kinds ----------------------------------------------------------------------------

namespace {

// The position is the BuiltinKind value, so entries must stay in the enum's order. An entry left
// off the end would still compile and leave an empty name.
constexpr std::array<std::string_view, kBuiltinKindCount> kKindCodes{
    "SMA", "EMA",  "WMA", "BOLL",       "VWAP",       "VOL",        "MACD",     "RSI", "RS", "KDJ",
    "ATR", "OBV",  "ADX", "SUPERTREND", "EMA_RIBBON", "SESSION_HL", "DONCHIAN", "FVG", "SMC"};

// This table and the two below serve both directions: the enum value indexes them when a name is
// written, and the position found becomes the enum value when one is read.
constexpr std::array<std::string_view, 7> kSourceNames{"close", "open", "high", "low", "hl2", "hlc3", "ohlc4"};
constexpr std::array<std::string_view, 3> kFvgNames{"fill", "close", "touch"};
constexpr std::array<std::string_view, 2> kObNames{"wick", "close"};

}  // namespace

// The index is not checked, so `k` must be one of the built-in kinds.
std::string_view builtin_kind_code(BuiltinKind k) { return kKindCodes[static_cast<std::size_t>(k)]; }

std::string IndicatorKind::code() const {
  if (custom_) return "CUSTOM:" + id_;
  return std::string(builtin_kind_code(builtin_));
}

// Blanks around the text are dropped but case matters: "SMA" is known and "sma" is not. After the
// custom prefix the id is trimmed once more, so "CUSTOM: abc" gives the id "abc".
IndicatorResult<IndicatorKind> IndicatorKind::parse(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  constexpr std::string_view kCustom = "CUSTOM:";
  if (t.substr(0, kCustom.size()) == kCustom) {
    const std::string_view id = trim_unicode(t.substr(kCustom.size()));
    // An id has 1 to 64 ASCII letters, digits, '-' or '_'. That keeps out '~' and '=', which
    // separate the fields of a custom key.
    const bool ok = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) return tl::unexpected(IndicatorError::invalid_custom_id(std::string(id)));
    return IndicatorKind::custom(std::string(id));
  }
  for (std::size_t i = 0; i < kKindCodes.size(); ++i)
    if (t == kKindCodes[i]) return IndicatorKind(static_cast<BuiltinKind>(i));
  return tl::unexpected(IndicatorError::unknown_kind(std::string(t)));
}

std::string_view price_source_name(PriceSource s) { return kSourceNames[static_cast<std::size_t>(s)]; }
std::string_view fvg_mitigation_name(FvgMitigation m) { return kFvgNames[static_cast<std::size_t>(m)]; }
std::string_view ob_mitigation_name(ObMitigation m) { return kObNames[static_cast<std::size_t>(m)]; }

// Case is ignored but blanks are not trimmed, unlike in the two mitigation parsers below: "HL2"
// reads as hl2, while " hl2" is refused.
IndicatorResult<PriceSource> parse_price_source(std::string_view text) {
  const std::string t = ascii::to_lower(text);
  for (std::size_t i = 0; i < kSourceNames.size(); ++i)
    if (t == kSourceNames[i]) return static_cast<PriceSource>(i);
  return tl::unexpected(IndicatorError::invalid_parameter("source", "unknown price source '" + unicode::excerpt(t) + "'"));
}

IndicatorResult<FvgMitigation> parse_fvg_mitigation(std::string_view text) {
  const std::string t = ascii::to_lower(trim_unicode(text));
  for (std::size_t i = 0; i < kFvgNames.size(); ++i)
    if (t == kFvgNames[i]) return static_cast<FvgMitigation>(i);
  return tl::unexpected(IndicatorError::invalid_parameter("mitigation", "unknown FVG mitigation mode '" + unicode::excerpt(t) + "'"));
}

IndicatorResult<ObMitigation> parse_ob_mitigation(std::string_view text) {
  const std::string t = ascii::to_lower(trim_unicode(text));
  for (std::size_t i = 0; i < kObNames.size(); ++i)
    if (t == kObNames[i]) return static_cast<ObMitigation>(i);
  return tl::unexpected(
      IndicatorError::invalid_parameter("obMitigation", "unknown SMC OB mitigation mode '" + unicode::excerpt(t) + "'"));
}

// The custom case is handled first because it has no built-in kind. For the rest the variant's
// index is cast to the enum, so the alternatives must stand in the order of BuiltinKind.
IndicatorKind IndicatorSpec::kind() const {
  if (const auto* c = std::get_if<CustomSpec>(&params)) return IndicatorKind::custom(c->id);
  return static_cast<BuiltinKind>(params.index());
}

// ---- numbers in texts -------------------------------------------------------------------

std::string format_plain_number(double v) {
  // Gives the shortest digits that read back as the same number, without an exponent. Fixed
  // notation can need over 300 characters for very large or very small values, which the buffer
  // has room for.
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

std::string format_key_number(double v) {
  if (!std::isfinite(v)) return "0";
  // Rounding to six decimals lets values that differ only by float noise share a key: 0.1 + 0.2
  // gives "0.3".
  double r = std::round(v * 1000000.0) / 1000000.0;
  // Beyond 2^53 every float is whole; the scaled value may overflow there.
  if (!std::isfinite(r)) r = v;
  const double whole = std::trunc(r);
  // A whole number is written without a decimal point; going through an integer also turns -0.0
  // into "0".
  if (std::fabs(r - whole) < 1e-9) {
    constexpr double kTwo63 = 9223372036854775808.0;
    // Values outside the signed 64-bit range are pinned to its ends first, since casting them
    // would be undefined behaviour.
    if (whole >= kTwo63) return "9223372036854775807";
    if (whole <= -kTwo63) return "-9223372036854775808";
    return std::to_string(static_cast<std::int64_t>(whole));
  }
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed, 6);
  // Six decimals are always printed, so trailing zeros are cut: "2.500000" becomes "2.5".
  std::string s(buf.data(), res.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// ---- keys ---------------------------------------------------------------------------------

std::string custom_spec_hash(std::string_view id, std::string_view formula_hash,
                             const std::vector<std::pair<std::string, double>>& params) {
  // Fields are joined by '~' and lower-cased: id "My_Id", formula hash "AB" and parameters b = 2,
  // a = 0.5 give "custom~my_id~ab~a=0.5~b=2".
  std::string key = "custom~" + ascii::to_lower(trim_unicode(id)) + "~" + ascii::to_lower(trim_unicode(formula_hash));
  std::vector<std::pair<std::string, double>> sorted = params;
  // Sorting by name makes the key independent of the order in which parameters were given; entries
  // with equal names keep their given order. The names are compared before they are lower-cased,
  // so capitals sort ahead of small letters.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : sorted) {
    key += '~';
    key += ascii::to_lower(name);
    key += '=';
    key += format_key_number(value);
  }
  return key;
}

namespace {

std::string u(std::uint64_t v) { return std::to_string(v); }
std::string src(PriceSource s) { return std::string(price_source_name(s)); }
std::string flag(bool b) { return b ? "1" : "0"; }

template <class... Parts>
std::string join(std::string_view prefix, const Parts&... parts) {
  // Puts '_' before each further part: join("sma", "20", "close") gives "sma_20_close". The parts
  // themselves are not escaped, so one that contains '_' needs a parser that expects it.
  std::string out(prefix);
  ((out += '_', out += parts), ...);
  return out;
}

// "US:ARCA:SPY" becomes "us~arca~spy". parse_rs_key undoes both steps, turning '~' back into ':'
// and raising the case.
std::string benchmark_key_text(const SymbolId& id) {
  std::string t = id.to_string();
  std::replace(t.begin(), t.end(), ':', '~');
  return ascii::to_lower(t);
}

// Writes the key of each spec type. The number and order of parts are what parse_split_key and the
// functions under it go by, so a part added here needs its counterpart there.
struct KeyWriter {
  std::string operator()(const SmaSpec& s) const { return join("sma", u(s.period), src(s.source)); }
  std::string operator()(const EmaSpec& s) const { return join("ema", u(s.period), src(s.source)); }
  std::string operator()(const WmaSpec& s) const { return join("wma", u(s.period), src(s.source)); }
  std::string operator()(const BollSpec& s) const {
    return join("boll", u(s.period), format_key_number(s.std_dev), src(s.source));
  }
  std::string operator()(const VwapSpec&) const { return "vwap_day"; }
  std::string operator()(const VolSpec& s) const { return join("vol", u(s.ma_period)); }
  std::string operator()(const MacdSpec& s) const {
    // A close source is left out of the key, giving "macd_12_26_9". Such a key is read back with
    // MacdSpec's own default source, so that default and this test belong together.
    if (s.source == PriceSource::Close) return join("macd", u(s.fast), u(s.slow), u(s.signal));
    return join("macd", u(s.fast), u(s.slow), u(s.signal), src(s.source));
  }
  std::string operator()(const RsiSpec& s) const { return join("rsi", u(s.period), src(s.source)); }
  std::string operator()(const RsSpec& s) const {
    // The only key whose first field may hold underscores of its own, which is why it is read from
    // the right.
    return join("rs", benchmark_key_text(s.benchmark), u(s.ma_period), src(s.source));
  }
  std::string operator()(const KdjSpec& s) const { return join("kdj", u(s.period), u(s.k_smooth), u(s.d_smooth)); }
  std::string operator()(const AtrSpec& s) const { return join("atr", u(s.period)); }
  std::string operator()(const ObvSpec&) const { return "obv"; }
  std::string operator()(const AdxSpec& s) const { return join("adx", u(s.period)); }
  std::string operator()(const SuperTrendSpec& s) const {
    return join("supertrend", u(s.period), format_key_number(s.multiplier));
  }
  std::string operator()(const EmaRibbonSpec& s) const {
    // This key splits into seven parts, as "ema_ribbon" itself counts for two.
    return join("ema_ribbon", u(s.fast), u(s.mid1), u(s.mid2), u(s.slow), src(s.source));
  }
  std::string operator()(const SessionHlSpec&) const { return "session_hl"; }
  std::string operator()(const DonchianSpec& s) const { return join("donchian", u(s.period)); }
  std::string operator()(const FvgSpec& s) const {
    // With the request defaults this gives "fvg_0_fill_0_1_12", six parts.
    return join("fvg", format_key_number(s.min_gap_pct), std::string(fvg_mitigation_name(s.mitigation)),
                flag(s.show_mitigated), flag(s.show_midline), u(s.max_zones));
  }
  std::string operator()(const SmcSpec& s) const {
    // With the request defaults this gives "smc_5_1_1_wick_6_1", seven parts. The order here
    // differs from the order in which request_smc reads the parameters.
    return join("smc", u(s.swing_length), flag(s.show_structure), flag(s.show_order_blocks),
                std::string(ob_mitigation_name(s.ob_mitigation)), u(s.max_order_blocks), flag(s.show_swings));
  }
  std::string operator()(const CustomSpec& s) const { return custom_spec_hash(s.id, s.formula_hash, s.params); }
};

}  // namespace

std::string IndicatorSpec::hash() const { return std::visit(KeyWriter{}, params); }

// ---- request parameters ------------------------------------------------------------------

namespace {

// A parameter given as null counts as absent, so the readers fall back on their default. The
// pointer leads into the map and lasts only as long as the entry does.
const json::JsonValue* lookup(const IndicatorParamMap& params, std::string_view name) {
  auto it = params.find(name);
  if (it == params.end() || it->second.is_null()) return nullptr;
  return &it->second;
}

tl::unexpected<IndicatorError> bad(std::string_view name, std::string message) {
  return tl::unexpected(IndicatorError::invalid_parameter(std::string(name), std::move(message)));
}

// Halves round away from zero, so 14.5 becomes 15. The value must already be checked as finite,
// not negative and in range, or the cast would be undefined.
std::uint64_t round_count(double v) { return static_cast<std::uint64_t>(std::round(v)); }

std::string range_text(std::uint64_t min, std::uint64_t max, double v) {
  return "must be in " + u(min) + "..=" + u(max) + ", got " + format_plain_number(v);
}

}  // namespace

IndicatorResult<std::uint64_t> read_count_param(const IndicatorParamMap& params, std::string_view name,
                                                std::uint64_t def) {
  return read_bounded_count_param(params, name, def, 1, 2000);
}

// The default is returned as it is, without a range check, so callers must pass one that lies
// within the limits.
IndicatorResult<std::uint64_t> read_bounded_count_param(const IndicatorParamMap& params, std::string_view name,
                                                        std::uint64_t def, std::uint64_t min, std::uint64_t max) {
  const json::JsonValue* v = lookup(params, name);
  if (!v) return def;
  if (!v->is_number()) return bad(name, "expected numeric value");
  const double x = v->number_as_f64();
  // The limits apply to the number before rounding: with 1 to 2000, 1.5 is accepted as 2, but 0.9
  // and 2000.4 are refused although they would round to a value in range. NaN is caught by the
  // finite test, as it would pass both comparisons.
  if (!std::isfinite(x) || x < static_cast<double>(min) || x > static_cast<double>(max))
    return bad(name, range_text(min, max, x));
  return round_count(x);
}

namespace {

// The RS average may be switched off with 0; a negative zero counts as 0.
IndicatorResult<std::uint64_t> read_non_negative_count_param(const IndicatorParamMap& params, std::string_view name,
                                                             std::uint64_t def) {
  const json::JsonValue* v = lookup(params, name);
  if (!v) return def;
  if (!v->is_number()) return bad(name, "expected numeric value");
  const double x = v->number_as_f64();
  // -0.0 is not less than 0.0, so it passes and is cast to 0. A fraction below one half, such as
  // 0.4, also rounds to 0.
  if (!std::isfinite(x) || x < 0.0 || x > 2000.0) return bad(name, range_text(0, 2000, x));
  return round_count(x);
}

IndicatorResult<FvgMitigation> read_fvg_mitigation_param(const IndicatorParamMap& params) {
  const json::JsonValue* v = lookup(params, "mitigation");
  if (!v) return FvgMitigation::Fill;
  if (!v->is_string()) return bad("mitigation", "expected string");
  return parse_fvg_mitigation(v->as_string());
}

IndicatorResult<ObMitigation> read_ob_mitigation_param(const IndicatorParamMap& params) {
  const json::JsonValue* v = lookup(params, "obMitigation");
  if (!v) return ObMitigation::Wick;
  if (!v->is_string()) return bad("obMitigation", "expected string");
  return parse_ob_mitigation(v->as_string());
}

IndicatorResult<SymbolId> read_benchmark_param(const IndicatorParamMap& params) {
  const json::JsonValue* v = lookup(params, "benchmark");
  // The default goes through the same parser as a given symbol, so there is a single path to a
  // SymbolId.
  std::string_view text = "US:ARCA:SPY";
  if (v) {
    if (!v->is_string()) return bad("benchmark", "expected symbol id string");
    text = v->as_string();
  }
  auto id = SymbolId::parse(trim_unicode(text));
  if (!id) return bad("benchmark", id.error().message());
  return *id;
}

}  // namespace

// Both limits are included and the value is kept unrounded. Only the key rounds it, so two specs
// can differ slightly and still share a hash.
IndicatorResult<double> read_float_param(const IndicatorParamMap& params, std::string_view name, double def,
                                         double min, double max) {
  const json::JsonValue* v = lookup(params, name);
  if (!v) return def;
  if (!v->is_number()) return bad(name, "expected numeric value");
  const double x = v->number_as_f64();
  if (!std::isfinite(x) || x > max || x < min)
    return bad(name, "must be in " + format_plain_number(min) + "..=" + format_plain_number(max) + ", got " +
                         format_plain_number(x));
  return x;
}

// Takes a flag, a number or a text. Zero is false and other numbers are true; a text must be true,
// false, 1 or 0 in any case, with blanks around it allowed, so "TRUE" is accepted and "yes" is
// refused.
IndicatorResult<bool> read_bool_param(const IndicatorParamMap& params, std::string_view name, bool def) {
  const json::JsonValue* v = lookup(params, name);
  if (!v) return def;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) return v->number_as_f64() != 0.0;
  if (v->is_string()) {
    const std::string t = ascii::to_lower(trim_unicode(v->as_string()));
    if (t == "true" || t == "1") return true;
    if (t == "false" || t == "0") return false;
    return bad(name, "expected bool, got '" + unicode::excerpt(t) + "'");
  }
  return bad(name, "expected boolean value");
}

// An absent source means the close price. The parameter's name is fixed, so kinds that have a
// source share this reader.
IndicatorResult<PriceSource> read_price_source_param(const IndicatorParamMap& params) {
  const json::JsonValue* v = lookup(params, "source");
  if (!v) return PriceSource::Close;
  if (!v->is_string()) return bad("source", "expected source string");
  return parse_price_source(v->as_string());
}

// Reads one parameter into `dst`, returning the error from the enclosing function.
#define QX_READ(dst, expr)                                 \
  do {                                                     \
    auto qx_r = (expr);                                    \
    if (!qx_r) return tl::unexpected(std::move(qx_r.error())); \
    dst = *qx_r;                                           \
  } while (0)

namespace {

using SpecResult = IndicatorResult<IndicatorSpec>;

// The kinds a request describes by a period and a price source.
template <class Spec>
SpecResult request_period_and_source(const IndicatorParamMap& p, std::uint64_t default_period) {
  // Each QX_READ below leaves the function at the first parameter that fails. The order of the
  // reads therefore decides which error is reported when several are wrong.
  Spec s;
  QX_READ(s.period, read_count_param(p, "period", default_period));
  QX_READ(s.source, read_price_source_param(p));
  return IndicatorSpec(s);
}

// The kinds a request describes by a period alone.
template <class Spec>
SpecResult request_period(const IndicatorParamMap& p, std::uint64_t default_period) {
  Spec s;
  QX_READ(s.period, read_count_param(p, "period", default_period));
  return IndicatorSpec(s);
}

SpecResult request_boll(const IndicatorParamMap& p) {
  BollSpec s;
  QX_READ(s.period, read_count_param(p, "period", 20));
  // The deviation may be anything from 0 to 20, fractions included; key_boll applies the same
  // limits when a key is read.
  QX_READ(s.std_dev, read_float_param(p, "stdDev", 2.0, 0.0, 20.0));
  QX_READ(s.source, read_price_source_param(p));
  return IndicatorSpec(s);
}

SpecResult request_vol(const IndicatorParamMap& p) {
  VolSpec s;
  QX_READ(s.ma_period, read_count_param(p, "maPeriod", 20));
  return IndicatorSpec(s);
}

SpecResult request_macd(const IndicatorParamMap& p) {
  MacdSpec s;
  QX_READ(s.fast, read_count_param(p, "fast", 12));
  QX_READ(s.slow, read_count_param(p, "slow", 26));
  QX_READ(s.signal, read_count_param(p, "signal", 9));
  QX_READ(s.source, read_price_source_param(p));
  return IndicatorSpec(s);
}

SpecResult request_rs(const IndicatorParamMap& p) {
  RsSpec s;
  // Read first, so a bad benchmark is reported ahead of the other parameters.
  QX_READ(s.benchmark, read_benchmark_param(p));
  // Uses the reader that lets 0 through, where other periods start at 1. parse_rs_key accepts the
  // same 0 to 2000.
  QX_READ(s.ma_period, read_non_negative_count_param(p, "maPeriod", 20));
  QX_READ(s.source, read_price_source_param(p));
  return IndicatorSpec(s);
}

SpecResult request_kdj(const IndicatorParamMap& p) {
  KdjSpec s;
  QX_READ(s.period, read_count_param(p, "period", 9));
  QX_READ(s.k_smooth, read_count_param(p, "kSmooth", 3));
  QX_READ(s.d_smooth, read_count_param(p, "dSmooth", 3));
  return IndicatorSpec(s);
}

SpecResult request_supertrend(const IndicatorParamMap& p) {
  SuperTrendSpec s;
  QX_READ(s.period, read_count_param(p, "period", 10));
  // The limits 0.1 to 20 are repeated in key_supertrend; if only one side changed, a spec accepted
  // here could give a key that is refused there.
  QX_READ(s.multiplier, read_float_param(p, "multiplier", 3.0, 0.1, 20.0));
  return IndicatorSpec(s);
}

SpecResult request_ema_ribbon(const IndicatorParamMap& p) {
  EmaRibbonSpec s;
  QX_READ(s.fast, read_count_param(p, "fast", 8));
  QX_READ(s.mid1, read_count_param(p, "mid1", 13));
  QX_READ(s.mid2, read_count_param(p, "mid2", 21));
  QX_READ(s.slow, read_count_param(p, "slow", 55));
  QX_READ(s.source, read_price_source_param(p));
  return IndicatorSpec(s);
}

SpecResult request_fvg(const IndicatorParamMap& p) {
  FvgSpec s;
  // Unlike in key_fvg, the mitigation mode is read before the gap, so with both wrong this route
  // and the key route report different parameters.
  QX_READ(s.mitigation, read_fvg_mitigation_param(p));
  QX_READ(s.min_gap_pct, read_float_param(p, "minGapPct", 0.0, 0.0, 10.0));
  QX_READ(s.show_mitigated, read_bool_param(p, "showMitigated", false));
  QX_READ(s.show_midline, read_bool_param(p, "showMidline", true));
  // At most 100 zones; key_fvg holds the same limits.
  QX_READ(s.max_zones, read_bounded_count_param(p, "maxZones", 12, 1, 100));
  return IndicatorSpec(s);
}

SpecResult request_smc(const IndicatorParamMap& p) {
  SmcSpec s;
  QX_READ(s.ob_mitigation, read_ob_mitigation_param(p));
  // Starts at 2, not 1; key_smc holds the same limits of 2 to 50.
  QX_READ(s.swing_length, read_bounded_count_param(p, "swingLength", 5, 2, 50));
  QX_READ(s.show_structure, read_bool_param(p, "showStructure", true));
  QX_READ(s.show_order_blocks, read_bool_param(p, "showOrderBlocks", true));
  QX_READ(s.max_order_blocks, read_bounded_count_param(p, "maxOrderBlocks", 6, 1, 30));
  QX_READ(s.show_swings, read_bool_param(p, "showSwings", true));
  return IndicatorSpec(s);
}

}  // namespace

// Only the names a kind looks up matter: a "source" sent with ATR, or any parameter sent with OBV,
// is ignored without an error.
IndicatorResult<IndicatorSpec> IndicatorSpec::from_request(const IndicatorSpecRequest& request) {
  const IndicatorKind& kind = request.kind;
  // Checked before the switch, as a custom kind has no built-in value to switch on.
  if (kind.is_custom())
    return tl::unexpected(
        IndicatorError::unsupported_kind("CUSTOM:" + kind.custom_id() + " must be resolved via custom formula storage"));
  const IndicatorParamMap& p = request.params;
  switch (kind.builtin()) {
    case BuiltinKind::SMA: return request_period_and_source<SmaSpec>(p, 20);
    case BuiltinKind::EMA: return request_period_and_source<EmaSpec>(p, 20);
    case BuiltinKind::WMA: return request_period_and_source<WmaSpec>(p, 20);
    case BuiltinKind::BOLL: return request_boll(p);
    case BuiltinKind::VWAP: return IndicatorSpec(VwapSpec{});
    case BuiltinKind::VOL: return request_vol(p);
    case BuiltinKind::MACD: return request_macd(p);
    case BuiltinKind::RSI: return request_period_and_source<RsiSpec>(p, 14);
    case BuiltinKind::RS: return request_rs(p);
    case BuiltinKind::KDJ: return request_kdj(p);
    case BuiltinKind::ATR: return request_period<AtrSpec>(p, 14);
    case BuiltinKind::OBV: return IndicatorSpec(ObvSpec{});
    case BuiltinKind::ADX: return request_period<AdxSpec>(p, 14);
    case BuiltinKind::SUPERTREND: return request_supertrend(p);
    case BuiltinKind::EMA_RIBBON: return request_ema_ribbon(p);
    case BuiltinKind::SESSION_HL: return IndicatorSpec(SessionHlSpec{});
    case BuiltinKind::DONCHIAN: return request_period<DonchianSpec>(p, 20);
    case BuiltinKind::FVG: return request_fvg(p);
    case BuiltinKind::SMC: return request_smc(p);
  }
  // Reached only if the built-in value matches none of the cases above.
  return tl::unexpected(IndicatorError::unsupported_kind(kind.code()));
}

// ---- key tokens ------------------------------------------------------------------------

namespace {

// One or more decimal digits after an optional single '+', fitting 64 unsigned bits.
std::optional<std::uint64_t> parse_unsigned_token(std::string_view token) {
  std::string_view digits = token;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit of 5 just
    // fits the largest 64-bit value, while a 6 lowers the bound by one and the token is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Optional sign, digits with an optional point, optional exponent; finite and in range.
IndicatorResult<double> parse_key_float(std::string_view token, std::string_view name, double min, double max) {
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
  std::string_view t = token;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Requires a digit or a point after the sign. This keeps out a second sign, as in "+-1", and the
  // words "inf" and "nan", which std::from_chars would read.
  const bool starts_ok = !t.empty() && ((t.front() >= '0' && t.front() <= '9') || t.front() == '.');
  double v = 0.0;
  if (starts_ok) {
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole token must be used up, so "2x" is refused instead of being read as 2.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return bad(name, std::string(token));
  } else {
    return bad(name, std::string(token));
  }
  if (negative) v = -v;
  if (!std::isfinite(v) || v < min || v > max) return bad(name, std::string(token));
  return v;
}

}  // namespace

// Stricter than the request reader: the token must be a whole number, so "14.5" is refused here
// while a request's 14.5 is rounded.
IndicatorResult<std::uint64_t> parse_key_count(std::string_view token, std::string_view name) {
  auto v = parse_unsigned_token(token);
  if (!v) return bad(name, "expected positive int, got '" + unicode::excerpt(token) + "'");
  if (*v < 1 || *v > 2000) return bad(name, "must be in 1..=2000, got " + u(*v));
  return *v;
}

IndicatorResult<std::uint64_t> parse_key_int_in_range(std::string_view token, std::string_view name,
                                                      std::uint64_t min, std::uint64_t max) {
  auto v = parse_unsigned_token(token);
  if (!v) return bad(name, "expected int, got '" + unicode::excerpt(token) + "'");
  if (*v < min || *v > max) return bad(name, "must be in " + u(min) + "..=" + u(max) + ", got " + u(*v));
  return *v;
}

// The key writer puts out only 1 and 0; the words are accepted on reading as well, and such a key
// is written back with digits.
IndicatorResult<bool> parse_key_flag(std::string_view token, std::string_view name) {
  if (token == "1" || token == "true") return true;
  if (token == "0" || token == "false") return false;
  return bad(name, "expected 0 or 1, got '" + unicode::excerpt(token) + "'");
}

namespace {

// A key split at every '_'; views into the lowered key text.
using KeyParts = std::vector<std::string_view>;

// Gives at least one part, even for an empty key. Neighbouring or trailing underscores give empty
// parts, so "sma__20" has three.
KeyParts split_key(std::string_view key) {
  KeyParts parts;
  for (;;) {
    const std::size_t pos = key.find('_');
    // When no '_' is left, `pos` is npos and substr takes all the rest as the last part.
    parts.push_back(key.substr(0, pos));
    if (pos == std::string_view::npos) break;
    key.remove_prefix(pos + 1);
  }
  return parts;
}

// The parsers of key shapes answer nothing when the text is not of their shape (the
// caller then refuses the whole key), and the parameter's error when it is.
using KeyParse = std::optional<SpecResult>;

// "rs_<benchmark>_<maPeriod>_<source>", read from the right: a benchmark symbol may hold
// underscores of its own ("us~arca~brk_b").
KeyParse parse_rs_key(std::string_view r) {
  // The caller has cut off "rs_". For "us~arca~brk_b_20_close", `a` is the '_' before "close" and
  // `b` the one before "20", which leaves "us~arca~brk_b" as the benchmark.
  const std::size_t a = r.rfind('_');
  // Leaving at 0 also protects the next search, where a - 1 would wrap around to the largest size.
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  const std::size_t b = r.rfind('_', a - 1);
  if (b == std::string_view::npos) return std::nullopt;
  RsSpec s;
  // From here on the shape is accepted, so a fault is reported for its parameter: the source
  // first, then the period, then the benchmark.
  QX_READ(s.source, parse_price_source(r.substr(a + 1)));
  const std::string_view period = r.substr(b + 1, a - b - 1);
  // parse_key_count would refuse 0, which is a valid period here.
  auto m = parse_unsigned_token(period);
  if (!m) return bad("maPeriod", "expected non-negative int, got '" + unicode::excerpt(period) + "'");
  if (*m > 2000) return bad("maPeriod", "must be in 0..=2000, got " + u(*m));
  s.ma_period = *m;
  std::string bench(r.substr(0, b));
  // The key was lower-cased as a whole, so the symbol's capitals are restored along with its
  // colons.
  std::replace(bench.begin(), bench.end(), '~', ':');
  auto id = SymbolId::parse(ascii::to_upper(bench));
  if (!id) return bad("benchmark", id.error().message());
  s.benchmark = std::move(*id);
  return IndicatorSpec(std::move(s));
}

// "<name>_<period>" with an optional "_<source>".
template <class Spec>
SpecResult key_period_and_source(const KeyParts& parts) {
  Spec s;
  // Needs at least two parts, which the callers see to.
  QX_READ(s.period, parse_key_count(parts[1], "period"));
  // Without a third part the source stays at the spec type's own default.
  if (parts.size() == 3) QX_READ(s.source, parse_price_source(parts[2]));
  return IndicatorSpec(s);
}

// "<name>_<period>".
template <class Spec>
SpecResult key_period(const KeyParts& parts) {
  Spec s;
  QX_READ(s.period, parse_key_count(parts[1], "period"));
  return IndicatorSpec(s);
}

// The averages and RSI, with or without their source.
KeyParse parse_averaged_key(const KeyParts& parts) {
  const std::string_view name = parts[0];
  // "ma" is a second spelling of "sma"; the spec it gives writes itself back as "sma".
  if (name == "ma" || name == "sma") return key_period_and_source<SmaSpec>(parts);
  if (name == "ema") return key_period_and_source<EmaSpec>(parts);
  if (name == "wma") return key_period_and_source<WmaSpec>(parts);
  if (name == "rsi") return key_period_and_source<RsiSpec>(parts);
  return std::nullopt;
}

// Keys without any numbers. "vol" takes VolSpec's own default period, and hashing the result gives
// the longer form "vol_<period>".
KeyParse parse_bare_key(std::string_view name) {
  if (name == "vol") return IndicatorSpec(VolSpec{});
  if (name == "obv") return IndicatorSpec(ObvSpec{});
  if (name == "vwap") return IndicatorSpec(VwapSpec{});
  return std::nullopt;
}

SpecResult key_vol(const KeyParts& parts) {
  VolSpec s;
  QX_READ(s.ma_period, parse_key_count(parts[1], "maPeriod"));
  return IndicatorSpec(s);
}

KeyParse parse_two_part_key(const KeyParts& parts) {
  // A matching name is final even when its parameter is bad: "ema_ribbon" alone is taken as an EMA
  // whose period is "ribbon", and is refused with the period's error, not as an unknown key.
  if (auto averaged = parse_averaged_key(parts)) return averaged;
  const std::string_view p0 = parts[0];
  const std::string_view p1 = parts[1];
  if (p0 == "vol") return key_vol(parts);
  if (p0 == "atr") return key_period<AtrSpec>(parts);
  if (p0 == "adx") return key_period<AdxSpec>(parts);
  if (p0 == "donchian") return key_period<DonchianSpec>(parts);
  // Both spellings give the same spec, whose key is then "vwap_day".
  if (p0 == "vwap" && (p1 == "day" || p1 == "session")) return IndicatorSpec(VwapSpec{});
  if (p0 == "session" && p1 == "hl") return IndicatorSpec(SessionHlSpec{});
  return std::nullopt;
}

// "boll_<period>_<stdDev>[_<source>]"; the deviation is checked first.
SpecResult key_boll(const KeyParts& parts) {
  BollSpec s;
  // Serves keys of three and four parts. In "boll_20_2.5_close" the period is part 1 and the
  // deviation part 2.
  QX_READ(s.std_dev, parse_key_float(parts[2], "stdDev", 0.0, 20.0));
  QX_READ(s.period, parse_key_count(parts[1], "period"));
  if (parts.size() == 4) QX_READ(s.source, parse_price_source(parts[3]));
  return IndicatorSpec(s);
}

// "supertrend_<period>_<multiplier>"; the multiplier is checked first.
SpecResult key_supertrend(const KeyParts& parts) {
  SuperTrendSpec s;
  QX_READ(s.multiplier, parse_key_float(parts[2], "multiplier", 0.1, 20.0));
  QX_READ(s.period, parse_key_count(parts[1], "period"));
  return IndicatorSpec(s);
}

// No MACD, KDJ or longer shape has three parts, so whatever is left over is refused as a whole.
KeyParse parse_three_part_key(const KeyParts& parts) {
  if (auto averaged = parse_averaged_key(parts)) return averaged;
  if (parts[0] == "boll") return key_boll(parts);
  if (parts[0] == "supertrend") return key_supertrend(parts);
  return std::nullopt;
}

// "macd_<fast>_<slow>_<signal>" with an optional "_<source>".
KeyParse parse_macd_key(const KeyParts& parts) {
  // Called with four or five parts. The name is checked before any parameter, so keys of other
  // indicators get no answer rather than a MACD error.
  if (parts[0] != "macd") return std::nullopt;
  MacdSpec s;
  QX_READ(s.fast, parse_key_count(parts[1], "fast"));
  QX_READ(s.slow, parse_key_count(parts[2], "slow"));
  QX_READ(s.signal, parse_key_count(parts[3], "signal"));
  if (parts.size() == 5) QX_READ(s.source, parse_price_source(parts[4]));
  return IndicatorSpec(s);
}

SpecResult key_kdj(const KeyParts& parts) {
  KdjSpec s;
  QX_READ(s.period, parse_key_count(parts[1], "period"));
  QX_READ(s.k_smooth, parse_key_count(parts[2], "kSmooth"));
  QX_READ(s.d_smooth, parse_key_count(parts[3], "dSmooth"));
  return IndicatorSpec(s);
}

KeyParse parse_four_part_key(const KeyParts& parts) {
  if (parts[0] == "kdj") return key_kdj(parts);
  // This is the form with a source; the one without has three parts and is handled in
  // parse_three_part_key.
  if (parts[0] == "boll") return key_boll(parts);
  // Last here because it also answers nothing for names it does not know, which ends the search.
  return parse_macd_key(parts);
}

// "ema_ribbon_<fast>_<mid1>_<mid2>_<slow>" with an optional "_<source>".
KeyParse parse_ema_ribbon_key(const KeyParts& parts) {
  // Both words are needed, and the parameters start at part 2. The caller must pass six or seven
  // parts, since part 5 is read without a check.
  if (parts[0] != "ema" || parts[1] != "ribbon") return std::nullopt;
  EmaRibbonSpec s;
  QX_READ(s.fast, parse_key_count(parts[2], "fast"));
  QX_READ(s.mid1, parse_key_count(parts[3], "mid1"));
  QX_READ(s.mid2, parse_key_count(parts[4], "mid2"));
  QX_READ(s.slow, parse_key_count(parts[5], "slow"));
  if (parts.size() == 7) QX_READ(s.source, parse_price_source(parts[6]));
  return IndicatorSpec(s);
}

SpecResult key_fvg(const KeyParts& parts) {
  FvgSpec s;
  // The parts are read in the order KeyWriter writes them: gap, mitigation mode, the two flags,
  // then the number of zones.
  QX_READ(s.min_gap_pct, parse_key_float(parts[1], "minGapPct", 0.0, 10.0));
  QX_READ(s.mitigation, parse_fvg_mitigation(parts[2]));
  QX_READ(s.show_mitigated, parse_key_flag(parts[3], "showMitigated"));
  QX_READ(s.show_midline, parse_key_flag(parts[4], "showMidline"));
  QX_READ(s.max_zones, parse_key_int_in_range(parts[5], "maxZones", 1, 100));
  return IndicatorSpec(s);
}

SpecResult key_smc(const KeyParts& parts) {
  SmcSpec s;
  // Follows the writer's order, with the mitigation mode in the middle and the swings flag last.
  QX_READ(s.swing_length, parse_key_int_in_range(parts[1], "swingLength", 2, 50));
  QX_READ(s.show_structure, parse_key_flag(parts[2], "showStructure"));
  QX_READ(s.show_order_blocks, parse_key_flag(parts[3], "showOrderBlocks"));
  QX_READ(s.ob_mitigation, parse_ob_mitigation(parts[4]));
  QX_READ(s.max_order_blocks, parse_key_int_in_range(parts[5], "maxOrderBlocks", 1, 30));
  QX_READ(s.show_swings, parse_key_flag(parts[6], "showSwings"));
  return IndicatorSpec(s);
}

KeyParse parse_long_key(const KeyParts& parts) {
  // Tried for both lengths because the ribbon's source is optional. The two shapes below have one
  // fixed length each, so a key with a part too many or too few is refused.
  if (auto ribbon = parse_ema_ribbon_key(parts)) return ribbon;
  if (parts.size() == 6 && parts[0] == "fvg") return key_fvg(parts);
  if (parts.size() == 7 && parts[0] == "smc") return key_smc(parts);
  return std::nullopt;
}

// Choosing by the number of parts is what lets the parsers below index the parts without checking
// the size. A new shape has to be added under its exact count.
KeyParse parse_split_key(const KeyParts& parts) {
  switch (parts.size()) {
    case 1: return parse_bare_key(parts[0]);
    case 2: return parse_two_part_key(parts);
    case 3: return parse_three_part_key(parts);
    case 4: return parse_four_part_key(parts);
    case 5: return parse_macd_key(parts);
    case 6:
    case 7: return parse_long_key(parts);
    default: return std::nullopt;
  }
}

}  // namespace

IndicatorResult<IndicatorSpec> IndicatorSpec::parse_hash(std::string_view text) {
  // The views made by splitting point into this string, so it must live until the parsing is done.
  const std::string t = ascii::to_lower(trim_unicode(text));
  // RS keys are taken out before the split, as underscores in a benchmark would change the number
  // of parts. "rsi_14" does not start with "rs_" and takes the normal way.
  KeyParse parsed = t.starts_with("rs_") ? parse_rs_key(std::string_view(t).substr(3)) : parse_split_key(split_key(t));
  // No shape matched, so the whole key is refused, quoted as it was given and not in its lowered
  // form. A custom key ends here too, since its first part starts with "custom~" and matches no
  // name.
  if (!parsed) return tl::unexpected(IndicatorError::invalid_spec_hash(std::string(text)));
  // May still carry an error: a key of a known shape with a bad parameter returns that parameter's
  // error.
  return std::move(*parsed);
}

#undef QX_READ

}  // namespace qx
