/*
 * Instantiates the JSON code of several style records and guards the encoding of a whole drawing
 * style. JSON has no form for NaN or infinity, so the checked encoder first runs the finiteness
 * check and produces text only if that passes.
 */
#include "qx/model/drawing_style.hpp"

#include <cmath>

QX_JSON_INSTANTIATE_RECORD(qx::MeasurementStyle)
QX_JSON_INSTANTIATE_RECORD(qx::PositionStyle)
QX_JSON_INSTANTIATE_RECORD(qx::StudyStyle)
QX_JSON_INSTANTIATE_RECORD(qx::DrawingStyle)

namespace qx {

// Stops at the first bad number, in the order line width, dashes, fib levels, VWAP bands. Absent
// optional parts and empty lists pass.
tl::expected<void, RecordError> check_drawing_style_writable(const DrawingStyle& style) {
  if (!std::isfinite(style.line_width))
    return tl::unexpected(RecordError::not_finite("drawing style lineWidth is not finite"));
  if (style.line_dash) {
    for (float d : *style.line_dash)
      if (!std::isfinite(d))
        return tl::unexpected(RecordError::not_finite("drawing style lineDash holds a value that is not finite"));
  }
  if (style.fib && style.fib->levels) {
    for (const auto& level : *style.fib->levels)
      if (!std::isfinite(level.ratio))
        return tl::unexpected(
            RecordError::not_finite("drawing style level `" + level.key + "` has a ratio that is not finite"));
  }
  if (style.vwap && style.vwap->bands) {
    for (const auto& band : *style.vwap->bands)
      if (!std::isfinite(band.multiplier))
        return tl::unexpected(RecordError::not_finite("drawing style VWAP band has a multiplier that is not finite"));
  }
  return {};
}

// On failure the caller gets the check's error unchanged and no partial text.
tl::expected<std::string, RecordError> encode_drawing_style_json_checked(const DrawingStyle& style) {
  if (auto ok = check_drawing_style_writable(style); !ok) return tl::unexpected(std::move(ok.error()));
  return json::to_json(style);
}

}  // namespace qx
