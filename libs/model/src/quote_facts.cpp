#include "qx/model/quote_facts.hpp"

#include <cmath>
#include <limits>

#include "qx/model/time_lengths.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::Volume24h)
QX_JSON_INSTANTIATE_RECORD(qx::QuoteFacts)

namespace qx {

namespace {

// Floor toward the past, so times before 1970 land on their own day's midnight; the
// earliest representable day has no midnight in range and saturates at the minimum.
std::int64_t floor_to_day(std::int64_t t) {
  std::int64_t q = t / kMsPerDay;
  if (t % kMsPerDay < 0) --q;
  std::int64_t out = 0;
  if (__builtin_mul_overflow(q, kMsPerDay, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}
}  // namespace

QuoteFacts QuoteFacts::crypto(std::optional<double> rolling_price, std::optional<std::int64_t> rolling_time,
                              std::optional<double> utc_day_price, std::optional<std::int64_t> ticker_time) {
  QuoteFacts f;
  f.session = SessionKind::CONTINUOUS;
  f.marketClosed = false;
  if (utc_day_price && ticker_time && std::isfinite(*utc_day_price) && *utc_day_price > 0.0)
    f.dayBase = PricePoint{*utc_day_price, floor_to_day(*ticker_time)};
  f.rollingBase = PricePoint::checked(rolling_price, rolling_time);
  return f;
}

}  // namespace qx

namespace qx::json {

void write_volume24h_json(std::string& out, const Volume24h& v) { JsonCodec<Volume24h>::write(out, v); }
void write_quote_facts_json(std::string& out, const QuoteFacts& v) { JsonCodec<QuoteFacts>::write(out, v); }
void write_json_field_opt_volume_24h(ObjectWriter& w, std::string_view key, const std::optional<Volume24h>& v) {
  JsonCodec<std::optional<Volume24h>>::write(w.member(key), v);
}
void write_json_field_quote_facts(ObjectWriter& w, std::string_view key, const QuoteFacts& v) {
  JsonCodec<QuoteFacts>::write(w.member(key), v);
}

}  // namespace qx::json
