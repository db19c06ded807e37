// Any formula text: compiling must end in a program or an error, and a compiled program
// must run a few bars (finished, forming, after a clone) without fault.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_runtime.hpp"
#include "qx/math/formula_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  (void)qx::model::encode_formula_validation_json(qx::formula::validate_formula(source));
  auto compiled = qx::formula::compile_formula(source);
  if (!compiled) {
    (void)compiled.error().display();
    return 0;
  }
  auto program = std::make_shared<const qx::formula::CompiledFormula>(std::move(*compiled));
  auto engine = qx::formula::FormulaEngine::create(qx::IndicatorSpec(qx::CustomSpec{"fuzz", program->formula_hash, {}, 0}),
                                                   program);
  if (!engine) __builtin_trap();  // the compiler's programs always satisfy the engine
  const double nan = std::nan("");
  const double closes[] = {10, 11, nan, 9.5, 12, 12, 1e308, -3, 0, 7, 8, 8.5, 6, 6, 6, 15};
  std::vector<qx::Bar> bars;
  std::int64_t t = 0;
  for (double c : closes) bars.push_back(qx::Bar{t += 60000, c - 0.5, c + 1, c - 1, c, std::fabs(c)});
  auto& e = **engine;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    (void)e.preview(bars[i]);
    (void)e.push(bars[i]);
  }
  auto clone = e.clone_box();
  (void)clone->push(bars[0]);
  (void)e.compute(std::span<const qx::Bar>(bars.data(), 4));
  return 0;
}
