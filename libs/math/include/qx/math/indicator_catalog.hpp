#pragma once
// The nineteen built-in indicators as the front end offers them: names, parameters with
// their editors, outputs with their drawing styles, and the decorations of their panes.
// Data for the user interface only; requests are validated by the spec reader.

#include <vector>

#include "qx/math/indicator_spec.hpp"
#include "qx/model/indicator_catalog.hpp"

namespace qx {

// A fresh list of exactly 19 entries in display order (not the order of the kind codes).
std::vector<model::IndicatorDefinition> builtin_indicator_catalog();

}  // namespace qx
