#pragma once
// The answer of the adjustment-scale command: a bare factor, or the price-basis history
// of the symbol together with the basis in force now. "No answer" is the caller's empty
// optional, written as null.

#include <string>
#include <variant>

#include "qx/model/drawing.hpp"
#include "qx/model/json_codec.hpp"

namespace qx {

struct AdjustmentScale {
  std::variant<double, TargetedDrawingBasisHistory> value;

  static AdjustmentScale factor(double f) { return AdjustmentScale{f}; }
  static AdjustmentScale history(TargetedDrawingBasisHistory h) { return AdjustmentScale{std::move(h)}; }

  bool is_factor() const { return std::holds_alternative<double>(value); }

  bool operator==(const AdjustmentScale&) const = default;
};

}  // namespace qx

namespace qx::json {

// Written only: a number (null when not finite) or the history object, with no tag.
template <>
struct JsonCodec<AdjustmentScale> {
  static void write(std::string& out, const AdjustmentScale& v);
  static JsonValue to_value(const AdjustmentScale& v);
};

void write_adjustment_scale_json(std::string& out, const AdjustmentScale& v);

}  // namespace qx::json
