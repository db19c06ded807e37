#pragma once
// Compiles a formula source into its program. A pure function of its arguments; any
// number of compilations may run at once on different threads.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/math/formula_lexer.hpp"
#include "qx/math/formula_program.hpp"

namespace qx::formula {

// Values chosen by the user, keyed by parameter key or by parameter name in upper case.
using ParamValues = std::map<std::string, double>;

tl::expected<CompiledFormula, FormulaError> compile_formula(std::string_view source,
                                                            const ParamValues& param_values = {});

// 32-bit FNV-1a over the source bytes as 8 lower-case hexadecimal digits.
std::string formula_source_hash(std::string_view source);

// Colour and key helpers of the output styles (also used by tests).
std::optional<std::string> color_name(std::string_view text);
std::string band_color(std::string_view color);
std::string make_output_key(std::string_view name, std::size_t ordinal);
std::string unique_key(const std::string& key, std::map<std::string, std::uint32_t>& counts);

}  // namespace qx::formula
