/*
 * Writes an adjustment scale in whichever form it holds: a bare JSON number, or a whole targeted
 * basis history. Text and value-tree output branch alike, so a further variant alternative needs
 * both changed, or std::get throws.
 */
#include "qx/model/adjustment_scale.hpp"

namespace qx::json {

void JsonCodec<AdjustmentScale>::write(std::string& out, const AdjustmentScale& v) {
  if (const double* f = std::get_if<double>(&v.value)) write_f64(out, *f);
  else write_targeted_drawing_basis_history_json(std::get<TargetedDrawingBasisHistory>(v.value), out);
}

JsonValue JsonCodec<AdjustmentScale>::to_value(const AdjustmentScale& v) {
  if (const double* f = std::get_if<double>(&v.value)) return JsonValue::from_f64(*f);
  return JsonCodec<TargetedDrawingBasisHistory>::to_value(std::get<TargetedDrawingBasisHistory>(v.value));
}

void write_adjustment_scale_json(std::string& out, const AdjustmentScale& v) { JsonCodec<AdjustmentScale>::write(out, v); }

}  // namespace qx::json
