/*
 * Builds the descriptions of the built-in indicators: their parameters with defaults and limits,
 * their output lines and colours, and how the pane should be scaled. Small helpers fix the shape
 * of each parameter and output type, and entry assembles the fields that each indicator has.
 * Indicators needing fills, reference lines or scale hints are held in a local first, extended,
 * then moved into the list. Each call builds a new vector and no state is kept between calls.
 * Parameter and output keys are plain strings, so they have to be kept in step by hand with the
 * code that reads them.
 */
#include "qx/math/indicator_catalog.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace qx {
namespace {

using model::BandFill;
using model::IndicatorCategory;
using model::IndicatorDefinition;
using model::IndicatorOutputDef;
using model::IndicatorParamDef;
using model::PanePlacement;
using model::ParamType;
using model::PlotType;
using model::ReferenceBand;
using model::ReferenceLine;
using model::ScaleHint;
using model::SelectOption;

IndicatorParamDef source_param() {
  // The places after the default are minimum, maximum, step and options. A source parameter leaves
  // all four empty.
  return IndicatorParamDef{"source", "Source", ParamType::Source, json::JsonValue("close"), {}, {}, {}, {}};
}

IndicatorParamDef int_param(const char* key, const char* label, std::uint64_t def, double min, double max) {
  // The default is unsigned, so a negative one cannot be expressed. Nothing here checks that it
  // lies between min and max.
  return IndicatorParamDef{key, label, ParamType::Int, json::JsonValue::from_u64(def), min, max, 1.0, {}};
}

// The default stays a floating-point number even when whole (2.0).
IndicatorParamDef float_param(const char* key, const char* label, double def, double min, double max, double step) {
  return IndicatorParamDef{key, label, ParamType::Float, json::JsonValue::from_f64(def), min, max, step, {}};
}

IndicatorParamDef bool_param(const char* key, const char* label, bool def) {
  return IndicatorParamDef{key, label, ParamType::Bool, json::JsonValue(def), {}, {}, {}, {}};
}

IndicatorParamDef select_param(const char* key, const char* label, const char* def,
                               std::vector<SelectOption> options) {
  // def must be the value of one of the options, such as "fill", not its label "Full Wick Fill";
  // no check is made here.
  return IndicatorParamDef{key, label, ParamType::Select, json::JsonValue(def), {}, {}, {}, std::move(options)};
}

IndicatorOutputDef line(const char* key, const char* label, const char* color, float width,
                        std::optional<std::vector<float>> dash = std::nullopt) {
  // Callers write a dash as {{4, 3}}: the outer braces make the optional, the inner ones the
  // vector of two floats. Leaving it out stores nullopt.
  return IndicatorOutputDef{key, label, PlotType::Line, color, width, std::move(dash)};
}

IndicatorOutputDef structure(const char* key, const char* label, const char* color, float width) {
  return IndicatorOutputDef{key, label, PlotType::Structure, color, width, std::nullopt};
}

IndicatorDefinition entry(BuiltinKind kind, const char* name, const char* short_name, IndicatorCategory category,
                          PanePlacement placement, std::vector<IndicatorParamDef> params,
                          std::vector<IndicatorOutputDef> outputs) {
  // Band fill, reference lines, reference band and scale hint are not set here and keep their
  // defaults unless the caller assigns them afterwards.
  IndicatorDefinition d;
  // Taking the code from the enum keeps the catalog's kind string the same as the one used
  // elsewhere for that kind.
  d.kind = std::string(builtin_kind_code(kind));
  d.name = name;
  d.short_name = short_name;
  d.category = category;
  d.placement = placement;
  d.params = std::move(params);
  d.outputs = std::move(outputs);
  return d;
}

std::vector<ReferenceLine> dashed_lines(std::initializer_list<std::pair<double, const char*>> lines) {
  std::vector<ReferenceLine> out;
  // Copies each pair into its own element, so the result does not depend on the initializer list,
  // which ends with the call.
  for (const auto& [v, c] : lines) out.push_back(ReferenceLine{v, c, true});
  return out;
}

}  // namespace

std::vector<IndicatorDefinition> builtin_indicator_catalog() {
  using C = IndicatorCategory;
  using P = PanePlacement;
  std::vector<IndicatorDefinition> cat;
  // Matches the 19 entries below, main-pane ones first and sub-pane ones after. It only saves
  // reallocations; a further entry would still be stored.
  cat.reserve(19);

  // The three plain averages share the same parameters and the single output key "value"; they
  // differ in kind, names and colour.
  cat.push_back(entry(BuiltinKind::SMA, "Simple Moving Average", "SMA", C::Trend, P::Main,
                      {int_param("period", "Period", 20, 1, 2000), source_param()},
                      {line("value", "SMA", "#f59e0b", 1.5f)}));
  cat.push_back(entry(BuiltinKind::EMA, "Exponential Moving Average", "EMA", C::Trend, P::Main,
                      {int_param("period", "Period", 20, 1, 2000), source_param()},
                      {line("value", "EMA", "#38bdf8", 1.5f)}));
  cat.push_back(entry(BuiltinKind::WMA, "Weighted Moving Average", "WMA", C::Trend, P::Main,
                      {int_param("period", "Period", 20, 1, 2000), source_param()},
                      {line("value", "WMA", "#a78bfa", 1.5f)}));
  {
    // These limits are narrower than the engine's own, which accepts a period of 1 and deviations
    // from 0 to 20. A period of 1 would have no spread, and the three lines would coincide.
    auto d = entry(BuiltinKind::BOLL, "Bollinger Bands", "BOLL", C::Volatility, P::Main,
                   {int_param("period", "Period", 20, 2, 500), float_param("stdDev", "StdDev", 2.0, 0.1, 10, 0.1),
                    source_param()},
                   {line("upper", "UP", "#38bdf8", 1.2f), line("middle", "MID", "#f59e0b", 1.2f, {{4, 3}}),
                    line("lower", "DN", "#38bdf8", 1.2f)});
    // The fill refers to its two edges by output key, so renaming "upper" or "lower" above means
    // changing it here too.
    d.band_fill = BandFill{"upper", "lower", "rgba(56, 189, 248, 0.065)"};
    cat.push_back(std::move(d));
  }
  // VWAP has no user parameters; its zone and anchor are passed to make_vwap separately from the
  // spec.
  cat.push_back(entry(BuiltinKind::VWAP, "Volume Weighted Average Price", "VWAP", C::Volume, P::Main, {},
                      {line("value", "VWAP", "#ec4899", 1.5f)}));
  // The output keys follow the engine's order: value, up, down. On a bar with a result, one of up
  // and down is NaN, while value carries the active band through both trends, which is why it has
  // the faint dotted style and the other two the strong colours.
  cat.push_back(entry(BuiltinKind::SUPERTREND, "SuperTrend", "ST", C::Trend, P::Main,
                      {int_param("period", "ATR Period", 10, 1, 500),
                       float_param("multiplier", "Multiplier", 3.0, 0.1, 20, 0.1)},
                      {line("value", "ST", "rgba(148, 163, 184, 0.35)", 1.0f, {{2, 3}}),
                       line("up", "UP", "#26a69a", 1.8f), line("down", "DN", "#ef5350", 1.8f)}));
  {
    // The four periods are independent, and nothing here forces fast to stay below slow. The fill
    // names the outer lines e1 and e4 and passes over the two between them.
    auto d = entry(BuiltinKind::EMA_RIBBON, "EMA Ribbon (4-Line)", "RIBBON", C::Trend, P::Main,
                   {int_param("fast", "Fast EMA", 8, 1, 500), int_param("mid1", "Mid 1 EMA", 13, 1, 500),
                    int_param("mid2", "Mid 2 EMA", 21, 1, 500), int_param("slow", "Slow EMA", 55, 1, 500),
                    source_param()},
                   {line("e1", "E1", "#38bdf8", 1.3f), line("e2", "E2", "#60a5fa", 1.3f),
                    line("e3", "E3", "#f59e0b", 1.4f), line("e4", "E4", "#ef5350", 1.5f)});
    d.band_fill = BandFill{"e1", "e4", "rgba(56, 189, 248, 0.06)"};
    cat.push_back(std::move(d));
  }
  // There is nothing to configure because the levels depend on exchange days, and the zone reaches
  // make_session_hl as a separate argument.
  cat.push_back(entry(BuiltinKind::SESSION_HL, "Previous Day High / Low & Open", "PDH/PDL", C::Trend, P::Main, {},
                      {line("pdh", "PDH", "#26a69a", 1.2f, {{5, 3}}), line("pdl", "PDL", "#ef5350", 1.2f, {{5, 3}}),
                       line("dopen", "DO", "#f59e0b", 1.1f, {{2, 3}})}));
  {
    // No source parameter is offered because the engine reads each bar's high and low directly.
    // The keys match its upper, middle, lower order.
    auto d = entry(BuiltinKind::DONCHIAN, "Donchian Channels", "DC", C::Volatility, P::Main,
                   {int_param("period", "Period", 20, 2, 500)},
                   {line("upper", "UP", "#2dd4bf", 1.2f), line("middle", "MID", "#94a3b8", 1.1f, {{4, 3}}),
                    line("lower", "DN", "#fb7185", 1.2f)});
    d.band_fill = BandFill{"upper", "lower", "rgba(45, 212, 191, 0.055)"};
    cat.push_back(std::move(d));
  }
  // Both outputs use the Structure plot type instead of a line. A minimum gap of 0.0 is the
  // default and also the lowest value allowed, so the setting can only be raised.
  cat.push_back(entry(BuiltinKind::FVG, "Fair Value Gap (FVG)", "FVG", C::Structure, P::Main,
                      {float_param("minGapPct", "Min Gap %", 0.0, 0, 10, 0.05),
                       select_param("mitigation", "Mitigation", "fill",
                                    {{"fill", "Full Wick Fill"}, {"close", "Close Fill"}, {"touch", "First Touch"}}),
                       bool_param("showMitigated", "Show Mitigated", false),
                       bool_param("showMidline", "Show 50% CE Midline", true),
                       int_param("maxZones", "Max Zones", 12, 1, 100)},
                      {structure("bull", "Bull FVG", "#26a69a", 1.0f), structure("bear", "Bear FVG", "#ef5350", 1.0f)}));
  // All three display switches start on, unlike showMitigated in the FVG entry, which starts off.
  // As there, the mitigation default is an option value, not a label.
  cat.push_back(entry(BuiltinKind::SMC, "Smart Money Concepts (BOS/CHoCH + OB)", "SMC", C::Structure, P::Main,
                      {int_param("swingLength", "Swing Length", 5, 2, 50),
                       bool_param("showStructure", "BOS / CHoCH", true),
                       bool_param("showOrderBlocks", "Order Blocks", true),
                       select_param("obMitigation", "OB Mitigation", "wick",
                                    {{"wick", "Wick Break"}, {"close", "Close Break"}}),
                       int_param("maxOrderBlocks", "Max Order Blocks", 6, 1, 30),
                       bool_param("showSwings", "Swing Labels (HH/HL/LH/LL)", true)},
                      {structure("bull", "Bull / SH", "#26a69a", 1.2f), structure("bear", "Bear / SL", "#ef5350", 1.2f)}));
  {
    // The volume output is written out in full because the helpers produce only Line and Structure
    // outputs.
    auto d = entry(BuiltinKind::VOL, "Volume + MA", "VOL", C::Volume, P::SubPane,
                   {int_param("maPeriod", "MA Period", 20, 1, 500)},
                   {IndicatorOutputDef{"volume", "VOL", PlotType::VolumeBar, "#26a69a", 1.0f, std::nullopt},
                    line("ma", "MA", "#f59e0b", 1.3f)});
    // ScaleHint is filled by position, so each hint left unset still needs its {} to keep the
    // later values in the right place.
    d.scale_hint = ScaleHint{true, true, {}, {}, true, 2};
    cat.push_back(std::move(d));
  }
  {
    // The name spells out the default periods 12, 26 and 9 as fixed text, so changing a default
    // below means editing the name as well.
    auto d = entry(BuiltinKind::MACD, "MACD (12, 26, 9)", "MACD", C::Momentum, P::SubPane,
                   {int_param("fast", "Fast", 12, 1, 500), int_param("slow", "Slow", 26, 1, 500),
                    int_param("signal", "Signal", 9, 1, 500), source_param()},
                   {IndicatorOutputDef{"hist", "HIST", PlotType::Histogram, "#26a69a", 1.0f, std::nullopt},
                    line("dif", "DIF", "#38bdf8", 1.4f), line("dea", "DEA", "#f59e0b", 1.4f)});
    // The zero line shows where the histogram changes sign, that is, where DIF crosses DEA.
    d.reference_lines = dashed_lines({{0, "rgba(148, 163, 184, 0.35)"}});
    d.scale_hint = ScaleHint{true, {}, {}, {}, {}, 4};
    cat.push_back(std::move(d));
  }
  {
    auto d = entry(BuiltinKind::RSI, "Relative Strength Index", "RSI", C::Momentum, P::SubPane,
                   {int_param("period", "Period", 14, 1, 500), source_param()},
                   {line("value", "RSI", "#a78bfa", 1.5f)});
    // The outer lines at 70 and 30 are also the edges of the reference band set next; move them
    // together.
    d.reference_lines = dashed_lines({{70, "rgba(239, 83, 80, 0.45)"},
                                      {50, "rgba(148, 163, 184, 0.22)"},
                                      {30, "rgba(38, 166, 154, 0.45)"}});
    d.reference_band = ReferenceBand{30, 70, "rgba(167, 139, 250, 0.055)"};
    // RSI can range from 0 to 100, so the pair 15 and 85 covers the middle of its range with some
    // room around the 30 and 70 lines.
    d.scale_hint = ScaleHint{{}, {}, 15.0, 85.0, {}, 2};
    cat.push_back(std::move(d));
  }
  {
    // The benchmark is built by hand since no helper covers the Symbol type. Unlike the volume
    // average, whose period starts at 1, maPeriod accepts 0 here.
    auto d = entry(BuiltinKind::RS, "Relative Strength Line", "RS", C::Momentum, P::SubPane,
                   {IndicatorParamDef{"benchmark", "Benchmark", ParamType::Symbol, json::JsonValue("US:ARCA:SPY"), {},
                                      {}, {}, {}},
                    int_param("maPeriod", "MA Period", 20, 0, 500), source_param()},
                   {line("value", "RS", "#38bdf8", 1.5f), line("ma", "MA", "#f59e0b", 1.2f)});
    d.scale_hint = ScaleHint{{}, {}, {}, {}, {}, 4};
    cat.push_back(std::move(d));
  }
  {
    auto d = entry(BuiltinKind::KDJ, "Stochastic KDJ", "KDJ", C::Momentum, P::SubPane,
                   {int_param("period", "Period", 9, 1, 500), int_param("kSmooth", "K Smooth", 3, 1, 100),
                    int_param("dSmooth", "D Smooth", 3, 1, 100)},
                   {line("k", "K", "#38bdf8", 1.3f), line("d", "D", "#f59e0b", 1.3f), line("j", "J", "#ec4899", 1.3f)});
    d.reference_lines = dashed_lines({{80, "rgba(239, 83, 80, 0.4)"}, {20, "rgba(38, 166, 154, 0.4)"}});
    // K and D stay within 0 to 100, but J in its usual form 3K - 2D can leave it: K = 90 and D =
    // 70 give 130.
    d.scale_hint = ScaleHint{{}, {}, 0.0, 100.0, {}, 2};
    cat.push_back(std::move(d));
  }
  {
    // True range needs high, low and close together, so there is no source to choose.
    auto d = entry(BuiltinKind::ATR, "Average True Range", "ATR", C::Volatility, P::SubPane,
                   {int_param("period", "Period", 14, 1, 500)}, {line("value", "ATR", "#fb923c", 1.5f)});
    d.scale_hint = ScaleHint{{}, true, {}, {}, {}, 4};
    cat.push_back(std::move(d));
  }
  {
    auto d = entry(BuiltinKind::OBV, "On-Balance Volume", "OBV", C::Volume, P::SubPane, {},
                   {line("value", "OBV", "#2dd4bf", 1.5f)});
    // On-balance volume is a running sum that can go below zero, and its level depends on the bar
    // it starts from; the zero line marks that origin.
    d.reference_lines = dashed_lines({{0, "rgba(148, 163, 184, 0.3)"}});
    d.scale_hint = ScaleHint{{}, {}, {}, {}, true, 2};
    cat.push_back(std::move(d));
  }
  {
    auto d = entry(BuiltinKind::ADX, "Average Directional Index", "ADX", C::Trend, P::SubPane,
                   {int_param("period", "Period", 14, 1, 500)},
                   {line("adx", "ADX", "#f8fafc", 1.6f), line("plus_di", "+DI", "#26a69a", 1.2f),
                    line("minus_di", "-DI", "#ef5350", 1.2f)});
    d.reference_lines = dashed_lines({{25, "rgba(245, 158, 11, 0.45)"}});
    // ADX and the two DI lines can reach 100 in theory, so the 60 here is a display choice, not a
    // limit of the values.
    d.scale_hint = ScaleHint{true, true, 0.0, 60.0, {}, 2};
    cat.push_back(std::move(d));
  }
  return cat;
}

}  // namespace qx
