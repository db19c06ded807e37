/*
 * Each struct is a plain record, and a field table in qx::json tells the codec which keys map to
 * its members. A reply body becomes a RawBridgeStudiesPayload. The answer is encoded from
 * BridgeStudies, which holds the same overlay and marker types, so the lists can pass from one to
 * the other without conversion. The nesting runs from overlay to series to points, while markers
 * stand apart and refer to no overlay.
 */
#pragma once
// Studies that a user's local bridge draws on the chart: line overlays and trade
// markers, read from the bridge's reply and written into the command's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx {

struct BridgeStudySeries {
  std::string key;
  std::string label;
  std::string color = "#22d3ee";
  // This default, like those of color, placement and side, is written again in the field table.
  // Change both together, or a record built in C++ will differ from one read with the key left
  // out.
  float lineWidth = 1.5f;
  std::optional<std::vector<float>> lineDash;
  std::optional<std::string> plotType;
  // The time is a double here but an integer in BridgeStudyMarker. Present-day millisecond times,
  // about 1.7e12, are far below 2^53, so whole milliseconds stay exact.
  std::vector<std::pair<double, double>> points;  // [time ms, value]
};

struct BridgeStudyOverlay {
  std::string id;
  std::string name;
  // Plain text, as are plotType and side: the field tables do not limit them to known words.
  std::string placement = "MAIN";
  std::vector<BridgeStudySeries> series;
};

struct BridgeStudyMarker {
  std::int64_t time = 0;
  double price = 0.0;
  std::string label;
  std::string side = "LONG";
  // Stays empty when the reply gives none; unlike a series, a marker has no fallback colour here.
  std::optional<std::string> color;
};

// Both lists may be left out: {"studies":[{"id":"a","name":"b"}]} gives one overlay placed "MAIN"
// with no series, and no markers.
struct RawBridgeStudiesPayload {
  std::vector<BridgeStudyOverlay> studies;
  std::vector<BridgeStudyMarker> markers;
};

struct BridgeStudies {
  bool enabled = false;
  std::optional<std::string> endpoint;
  std::vector<BridgeStudyOverlay> studies;
  std::vector<BridgeStudyMarker> markers;
};

std::string default_overlay_placement();
std::string default_series_color();
std::string default_marker_side();

// A whole reply body; only white space may follow the value.
json::ReadResult<RawBridgeStudiesPayload> read_raw_bridge_studies_payload_json(std::string_view body);
std::string encode_bridge_studies_json(const BridgeStudies& studies);

namespace detail {
// A point: exactly two numbers, expected text "an array of length 2".
struct BridgePointCodec {
  static void write(std::string& out, const std::pair<double, double>& p);
  static json::JsonValue to_value(const std::pair<double, double>& p);
  static json::ReadResult<std::pair<double, double>> read(json::TextReader& r);
  static json::ReadResult<std::pair<double, double>> read(const json::JsonValue& v);
};
}  // namespace detail

}  // namespace qx

namespace qx::json {

// Each specialisation must be declared before anything instantiates the codec of its type, so the
// nested records come before those that hold them.
template <>
struct RecordTraits<BridgeStudySeries> {
  static constexpr std::string_view name = "BridgeStudySeries";
  static constexpr auto fields = std::make_tuple(
      field("key", &BridgeStudySeries::key), field("label", &BridgeStudySeries::label),
      field("color", &BridgeStudySeries::color).or_default([] { return std::string("#22d3ee"); }),
      field("lineWidth", &BridgeStudySeries::lineWidth).or_default([] { return 1.5f; }),
      field("lineDash", &BridgeStudySeries::lineDash).or_default(),
      field("plotType", &BridgeStudySeries::plotType).or_default(),
      field("points", &BridgeStudySeries::points)
          .codec<ListCodec<std::pair<double, double>, qx::detail::BridgePointCodec>>()
          .or_default());
};
QX_JSON_EXTERN_RECORD(BridgeStudySeries)

template <>
struct RecordTraits<BridgeStudyOverlay> {
  static constexpr std::string_view name = "BridgeStudyOverlay";
  static constexpr auto fields = std::make_tuple(
      field("id", &BridgeStudyOverlay::id), field("name", &BridgeStudyOverlay::name),
      field("placement", &BridgeStudyOverlay::placement).or_default([] { return std::string("MAIN"); }),
      field("series", &BridgeStudyOverlay::series).or_default());
};
QX_JSON_EXTERN_RECORD(BridgeStudyOverlay)

template <>
struct RecordTraits<BridgeStudyMarker> {
  static constexpr std::string_view name = "BridgeStudyMarker";
  static constexpr auto fields = std::make_tuple(
      field("time", &BridgeStudyMarker::time), field("price", &BridgeStudyMarker::price),
      field("label", &BridgeStudyMarker::label),
      field("side", &BridgeStudyMarker::side).or_default([] { return std::string("LONG"); }),
      field("color", &BridgeStudyMarker::color).or_default());
};
QX_JSON_EXTERN_RECORD(BridgeStudyMarker)

template <>
struct RecordTraits<RawBridgeStudiesPayload> {
  static constexpr std::string_view name = "RawBridgeStudiesPayload";
  static constexpr auto fields = std::make_tuple(field("studies", &RawBridgeStudiesPayload::studies).or_default(),
                                                 field("markers", &RawBridgeStudiesPayload::markers).or_default());
};
QX_JSON_EXTERN_RECORD(RawBridgeStudiesPayload)

template <>
struct RecordTraits<BridgeStudies> {
  // No field has a default or an omit rule, so all four keys are written, with endpoint as null
  // when it is absent.
  static constexpr std::string_view name = "BridgeStudies";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &BridgeStudies::enabled), field("endpoint", &BridgeStudies::endpoint),
                      field("studies", &BridgeStudies::studies), field("markers", &BridgeStudies::markers));
};
QX_JSON_EXTERN_RECORD(BridgeStudies)

}  // namespace qx::json
