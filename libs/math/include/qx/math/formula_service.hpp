#pragma once
// How the rest of the system reaches the formula language: checking a source for the
// editor, the catalog entry of a stored formula indicator, and its engine.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_runtime.hpp"
#include "qx/math/indicator_spec.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/indicator_catalog.hpp"

namespace qx::formula {

// Never fails: a compile error becomes the answer's error.
model::FormulaValidation validate_formula(std::string_view source);

struct FormulaEngineBuild {
  IndicatorSpec spec;
  std::unique_ptr<FormulaEngine> engine;
};

// Parameter values are limited to each parameter's range and rounded (whole numbers for
// int parameters, six decimals otherwise); unusable values fall back to the default.
tl::expected<FormulaEngineBuild, FormulaError> create_formula_engine(std::string_view id, std::string_view source,
                                                                    const IndicatorParamMap& params);

model::IndicatorDefinition custom_indicator_meta(std::string_view id, std::string_view name,
                                                 std::string_view short_name, model::PanePlacement placement,
                                                 const std::optional<std::string>& description,
                                                 const CompiledFormula& program);

}  // namespace qx::formula
