/*
 * Supplies the text and tree codecs for bridge study payloads, along with the default strings for
 * placement, colour and side. Whole payloads go through the shared record codec, while a point
 * gets its own codec that accepts an array of exactly two numbers. That codec has two readers, one
 * over text and one over a parsed value, and a change to what counts as a point must be made in
 * both.
 */
#include "qx/model/bridge_study.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::BridgeStudySeries)
QX_JSON_INSTANTIATE_RECORD(qx::BridgeStudyOverlay)
QX_JSON_INSTANTIATE_RECORD(qx::BridgeStudyMarker)
QX_JSON_INSTANTIATE_RECORD(qx::RawBridgeStudiesPayload)
QX_JSON_INSTANTIATE_RECORD(qx::BridgeStudies)

namespace qx {

std::string default_overlay_placement() { return "MAIN"; }
std::string default_series_color() { return "#22d3ee"; }
std::string default_marker_side() { return "LONG"; }

json::ReadResult<RawBridgeStudiesPayload> read_raw_bridge_studies_payload_json(std::string_view body) {
  return json::from_json<RawBridgeStudiesPayload>(body);
}

std::string encode_bridge_studies_json(const BridgeStudies& studies) { return json::to_json(studies); }

namespace detail {

namespace {
constexpr std::string_view kPoint = "an array of length 2";
}

void BridgePointCodec::write(std::string& out, const std::pair<double, double>& p) {
  json::JsonCodec<std::pair<double, double>>::write(out, p);
}

json::JsonValue BridgePointCodec::to_value(const std::pair<double, double>& p) {
  return json::JsonCodec<std::pair<double, double>>::to_value(p);
}

json::ReadResult<std::pair<double, double>> BridgePointCodec::read(json::TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return json::fail(r.peek_invalid_type(kPoint));
  // Once enter has succeeded, leave must run on every path, which is why the element loop sits in
  // a lambda: its early returns end the loop, not the function.
  if (auto e = r.enter(); !e) return json::fail(std::move(e.error()));
  r.eat();
  json::SeqAccess seq;
  std::pair<double, double> out{};
  json::ReadStatus ret = [&]() -> json::ReadStatus {
    double* slots[2] = {&out.first, &out.second};
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = seq.has_next(r);
      if (!more) return json::fail(std::move(more.error()));
      // The index is also the number of elements found: [7] fails at i = 1 and reports length 1.
      if (!*more) return json::fail(json::invalid_length(i, kPoint));
      auto v = json::read_f64_json(r);
      if (!v) return json::fail(std::move(v.error()));
      *slots[i] = *v;
    }
    return {};
  }();
  r.leave();
  // Runs even after a failed element; the element's error is then the one returned, being tested
  // first.
  auto end = json::end_seq(r);
  if (!ret) return json::fail(r.fix(std::move(ret.error())));
  if (!end) return json::fail(std::move(end.error()));
  return out;
}

json::ReadResult<std::pair<double, double>> BridgePointCodec::read(const json::JsonValue& v) {
  if (!v.is_array()) return json::fail(json::invalid_type(json::Unexpected::of(v), kPoint));
  const auto& a = v.as_array();
  // Length is judged before the elements, so ["x"] is refused for its length and not for the
  // string.
  if (a.size() < 2) return json::fail(json::invalid_length(a.size(), kPoint));
  if (a.size() > 2) return json::fail(json::invalid_length(a.size(), "fewer elements in array"));
  auto x = json::read_f64_value(a[0]);
  if (!x) return json::fail(std::move(x.error()));
  auto y = json::read_f64_value(a[1]);
  if (!y) return json::fail(std::move(y.error()));
  return std::pair<double, double>(*x, *y);
}

}  // namespace detail
}  // namespace qx
