/*
 * Turns formula source text into a validation report or a runnable engine, and a compiled program
 * into the definition of a custom indicator. The first two functions call compile_formula on the
 * text themselves, while custom_indicator_meta takes a program that is already compiled. Compile
 * errors travel back as values, inside the report or as the unexpected side of the result. The
 * functions here keep no state between calls.
 */
#include "qx/math/formula_service.hpp"

#include <algorithm>
#include <cmath>

#include "formula_ast.hpp"

namespace qx::formula {

model::FormulaValidation validate_formula(std::string_view source) {
  model::FormulaValidation out;
  auto compiled = compile_formula(source);
  if (!compiled) {
    out.valid = false;
    out.error = compiled.error();
    out.recommended_warmup = 0;
    // There is no compiled program to take a hash from on this path, so it is computed from the
    // source text.
    out.formula_hash = formula_source_hash(source);
    return out;
  }
  out.valid = true;
  out.params = std::move(compiled->params);
  out.outputs = std::move(compiled->outputs);
  out.band_fill = std::move(compiled->band_fill);
  out.reference_lines = std::move(compiled->reference_lines);
  out.recommended_warmup = compiled->warmup;
  out.formula_hash = std::move(compiled->formula_hash);
  return out;
}

tl::expected<FormulaEngineBuild, FormulaError> create_formula_engine(std::string_view id, std::string_view source,
                                                                    const IndicatorParamMap& params) {
  // This pass uses no caller values; it serves to discover which parameters the formula declares.
  auto first = compile_formula(source);
  if (!first) return tl::unexpected(first.error());
  ParamValues chosen;
  std::vector<std::pair<std::string, double>> used;
  // Walking the declared parameters means that unknown keys in params are ignored. An override
  // that is missing, not a number or not finite leaves the default, or 0 where the default is not
  // numeric.
  for (const auto& p : first->params) {
    double v = p.default_value.is_number() ? p.default_value.number_as_f64() : 0.0;
    if (auto it = params.find(p.key); it != params.end() && it->second.is_number()) {
      const double given = it->second.number_as_f64();
      if (std::isfinite(given)) v = given;
    }
    if (p.min && v < *p.min) v = *p.min;
    if (p.max && v > *p.max) v = *p.max;
    // Integer parameters become whole numbers, others keep six decimals: 1.23456789 scales to
    // 1234567.89, rounds to 1234568 and ends as 1.234568.
    if (p.param_type == model::ParamType::Int) {
      v = detail::round_half_away(v);
    } else {
      // Near the top of the float range the scaled value overflows; such a value is kept as given.
      const double r = std::round(v * 1000000.0) / 1000000.0;
      if (std::isfinite(r)) v = r;
    }
    chosen[p.key] = v;
    used.emplace_back(p.key, v);
  }
  std::shared_ptr<const CompiledFormula> program;
  // Without parameters a second pass has nothing to substitute, so the first result is moved into
  // the program and must not be read afterwards.
  if (first->params.empty()) {
    program = std::make_shared<const CompiledFormula>(std::move(*first));
  } else {
    auto second = compile_formula(source, chosen);
    if (!second) return tl::unexpected(second.error());
    program = std::make_shared<const CompiledFormula>(std::move(*second));
  }
  CustomSpec cs;
  cs.id = std::string(id);
  // Hash and warmup come from the final program, so they belong to the chosen values and not to
  // the defaults.
  cs.formula_hash = program->formula_hash;
  cs.params = std::move(used);
  cs.warmup_bars = program->warmup;
  IndicatorSpec spec(std::move(cs));
  auto engine = FormulaEngine::create(spec, program);
  // A program from the compiler always passes the engine's checks; report it as a
  // compile error rather than crash should that ever break.
  if (!engine) return tl::unexpected(std::move(engine.error()));
  return FormulaEngineBuild{std::move(spec), std::move(*engine)};
}

model::IndicatorDefinition custom_indicator_meta(std::string_view id, std::string_view name,
                                                 std::string_view short_name, model::PanePlacement placement,
                                                 const std::optional<std::string>& description,
                                                 const CompiledFormula& program) {
  model::IndicatorDefinition d;
  d.kind = "CUSTOM:" + std::string(id);
  d.name = std::string(name);
  const std::string trimmed = detail::trim_unicode(short_name);
  // A blank short name falls back to the first 12 characters of the full name.
  d.short_name = trimmed.empty() ? detail::first_chars(name, 12) : trimmed;
  d.category = model::IndicatorCategory::Custom;
  d.placement = placement;
  d.params = program.params;
  d.outputs = program.outputs;
  d.band_fill = program.band_fill;
  if (!program.reference_lines.empty()) d.reference_lines = program.reference_lines;
  if (placement == model::PanePlacement::SubPane) {
    bool hist = false, vol = false;
    for (const auto& o : program.outputs) {
      hist = hist || o.plot_type == model::PlotType::Histogram;
      vol = vol || o.plot_type == model::PlotType::VolumeBar;
    }
    model::ScaleHint h;
    h.precision = 4;
    // Volume bars alone get all three settings. Mixed with a histogram, zero stays in range and
    // the axis stays compact, but zero is not pinned to the bottom.
    if (hist || vol) h.include_zero = true;
    if (vol && !hist) h.pin_bottom_zero = true;
    if (vol) h.compact_axis = true;
    d.scale_hint = h;
  }
  d.custom = true;
  d.formula_id = std::string(id);
  d.formula_hash = program.formula_hash;
  // Trimming decides whether there is a description at all; the stored text keeps its original
  // whitespace.
  if (description && !detail::trim_unicode(*description).empty()) d.description = *description;
  return d;
}

}  // namespace qx::formula
