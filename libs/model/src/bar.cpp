/*
 * Holds the sanity rules for bars and price points, and the named entry points through which other
 * code reaches their record codecs. The JSON functions only forward to JsonCodec; they do not call
 * is_valid or checked, so a caller that needs those rules has to apply them itself.
 */
#include "qx/model/bar.hpp"

#include <algorithm>
#include <cmath>

QX_JSON_INSTANTIATE_RECORD(qx::Bar)
QX_JSON_INSTANTIATE_RECORD(qx::CorporateAction)
QX_JSON_INSTANTIATE_RECORD(qx::PricePoint)

namespace qx {

// Finiteness comes first because a NaN volume would slip past the sign test below. Prices may be
// zero or negative.
bool Bar::is_valid() const {
  if (!std::isfinite(open) || !std::isfinite(high) || !std::isfinite(low) || !std::isfinite(close) ||
      !std::isfinite(volume))
    return false;
  if (volume < 0.0) return false;  // -0.0 compares equal to zero and passes
  // Also implies low <= high. Open 10, close 12, low 9, high 11 fails, since 11 is below the
  // close.
  return low <= std::min(open, close) && high >= std::max(open, close);
}

// Missing, NaN, infinite, zero and negative prices all give nullopt; the time is passed on as it
// is, present or not.
std::optional<PricePoint> PricePoint::checked(std::optional<double> price, std::optional<std::int64_t> time) {
  if (!price || !std::isfinite(*price) || !(*price > 0.0)) return std::nullopt;
  return PricePoint{*price, time};
}

}  // namespace qx

namespace qx::json {

void write_bar_json(std::string& out, const Bar& v) { JsonCodec<Bar>::write(out, v); }
void write_json_field_bar(ObjectWriter& w, std::string_view key, const Bar& v) { JsonCodec<Bar>::write(w.member(key), v); }
ReadResult<Bar> read_bar_json(TextReader& r) { return JsonCodec<Bar>::read(r); }
ReadResult<Bar> read_bar_value(const JsonValue& v) { return JsonCodec<Bar>::read(v); }
ReadResult<CorporateAction> read_corporate_action_json(TextReader& r) { return JsonCodec<CorporateAction>::read(r); }
ReadResult<CorporateAction> read_corporate_action_value(const JsonValue& v) {
  return JsonCodec<CorporateAction>::read(v);
}

void write_price_point_json(std::string& out, const PricePoint& v) { JsonCodec<PricePoint>::write(out, v); }
void write_json_field_opt_price_point(ObjectWriter& w, std::string_view key, const std::optional<PricePoint>& v) {
  JsonCodec<std::optional<PricePoint>>::write(w.member(key), v);
}

}  // namespace qx::json
