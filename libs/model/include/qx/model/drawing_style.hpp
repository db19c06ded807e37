/*
 * Holds how a drawing looks as plain value records and states, record by record, which JSON key
 * stands for which member. A DrawingStyle owns its sub-styles by value, so copying or comparing
 * one takes in the whole tree beneath it. The codec works from the `fields` tuples, not from the
 * structs: a new member needs an entry in its tuple as well, or it is lost on the first trip
 * through JSON while `==` still compares it. Tuple order matters too, because it sets the order of
 * the compact text, the places in the array form and the numbers returned by the key matchers at
 * the end. The plain writers do not refuse non-finite numbers, so a style that skips the store's
 * rules goes through the checked encoder first.
 */
#pragma once
// The style of a chart drawing and its optional sub-styles. The core carries these
// records unchanged between the front end, the drawing store and backups; it never
// draws them. Each record is described once below and travels in every JSON form
// through the generic codec: `json::to_json`, `json::to_value`, `json::from_json`,
// `json::from_value` (object and array forms alike).
//
// Readers check JSON types and required keys only. Range checks (positive width,
// well-formed visibility ranges and levels) belong to the drawing store's save rules
// in qx/model/drawing.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/json_codec.hpp"
#include "qx/model/record_error.hpp"

namespace qx {

// A band of timeframes of one unit ("m" from 1 to 59) on which a drawing shows.
struct VisibilityRange {
  // Both bounds belong to the band, and reading accepts any pair of unsigned numbers, even a min
  // above max. Code that handles a style before the save rules have run must not rely on their
  // order.
  std::string unit;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const VisibilityRange&) const = default;
};

// Each member is optional, so a rectangle with nothing set is still different from no rectangle at
// all: the first is written as an object without keys and reads back as present, the second leaves
// its key out of the drawing style.
struct RectangleStyle {
  std::optional<double> opacity;
  std::optional<std::string> extend;  // "left", "right", "both" also extend the box's prices
  // For this and the other optional flags, a bare `if (background)` asks whether the flag was
  // given, not whether it is true. Absent, false and true are three separate states, and `==`
  // tells them apart.
  std::optional<bool> background;
  std::optional<bool> middle_line;
  std::optional<std::string> middle_color;
  // A float, where the baseline width in FibStyle is a double. Widening it does not restore the
  // decimal that was read: 0.1 held as a float becomes about 0.1000000015 as a double, so compare
  // values in the same type.
  std::optional<float> middle_width;
  std::optional<std::string> middle_dash;
  std::optional<std::string> text_color;
  std::optional<float> font_size;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> align;
  std::optional<std::string> valign;
  bool operator==(const RectangleStyle&) const = default;
};

// Key, ratio and enabled are required on reading, while color and text may be missing. Nothing
// here keeps two levels of one list from sharing a key.
struct FibLevel {
  std::string key;  // the level's price line name
  // Must be finite to survive a save. An infinite ratio is written as null, and the reader then
  // refuses the whole style, not just this level.
  double ratio = 0.0;
  bool enabled = false;
  std::optional<std::string> color;
  std::optional<std::string> text;
  bool operator==(const FibLevel&) const = default;
};

// These settings override what a drawing shows by default, which is why absence has to survive a
// round trip. Filling in a default while reading would turn "not chosen" into a fixed choice on
// the next save.
struct FibStyle {
  std::optional<bool> level_labels;
  std::optional<bool> level_text;
  std::optional<std::string> label_align;
  std::optional<std::string> label_valign;
  std::optional<std::string> text_align;
  std::optional<std::string> text_valign;
  std::optional<double> font_size;
  std::optional<std::string> one_color;
  std::optional<double> background_opacity;
  std::optional<std::string> baseline_color;
  std::optional<double> baseline_width;
  std::optional<std::string> baseline_dash;
  // Absent: the kind's built-in levels; present and empty: no levels at all.
  std::optional<std::vector<FibLevel>> levels;
  // Independent of the level list: the ratios are carried as stored, and setting this does not
  // reorder or change them.
  std::optional<bool> reverse;
  std::optional<bool> log;  // absent: the drawing's scale mode decides
  std::optional<std::string> extend;
  std::optional<bool> prices;
  std::optional<bool> percentages;
  std::optional<bool> baseline;
  std::optional<bool> background;
  bool operator==(const FibStyle&) const = default;
};

// Mixes optional looks with required switches. The colours, widths, dashes and opacity of the
// single lines and the fill may be absent, but the switches, the multiplier and the common color
// must be present for a band to read back.
struct VwapBand {
  std::optional<std::string> upper_color;
  std::optional<std::string> lower_color;
  std::optional<double> upper_width;
  std::optional<double> lower_width;
  std::optional<std::string> upper_dash;
  std::optional<std::string> lower_dash;
  std::optional<std::string> fill_color;
  std::optional<double> fill_opacity;
  bool enabled = false;
  // Required and therefore bound to be finite, like a level's ratio: a NaN here makes the written
  // text unreadable.
  double multiplier = 0.0;
  // A plain bool, unlike the optional colour, width and dash for the same line. Giving
  // `upper_color` a value does not turn this on; the two are stored separately.
  bool upper = false;
  bool lower = false;
  bool fill = false;
  std::string color;
  bool operator==(const VwapBand&) const = default;
};

struct VwapStyle {
  std::optional<std::string> source;
  std::optional<std::string> mode;
  // Absent and present-but-empty stay distinct through JSON: no key in the first case, an empty
  // array in the second. Code that clears the list must choose between `reset()` and an empty
  // vector on purpose.
  std::optional<std::vector<VwapBand>> bands;
  std::optional<bool> label;
  std::optional<bool> name_label;
  bool operator==(const VwapStyle&) const = default;
};

// A flat record of independent settings with none of them required, so an object without any known
// key still reads as a profile with nothing set.
struct ProfileStyle {
  std::optional<double> opacity;
  std::optional<std::string> background_color;
  std::optional<double> background_opacity;
  std::optional<bool> vah;
  std::optional<bool> val;
  std::optional<std::string> poc_color;
  std::optional<double> poc_width;
  std::optional<std::string> poc_dash;
  std::optional<std::string> vah_color;
  std::optional<double> vah_width;
  std::optional<std::string> vah_dash;
  std::optional<std::string> val_color;
  std::optional<double> val_width;
  std::optional<std::string> val_dash;
  std::optional<std::string> source;
  std::optional<bool> histogram;
  std::optional<bool> values;
  std::optional<std::string> up_color;
  std::optional<std::string> down_color;
  std::optional<std::string> value_up_color;
  std::optional<std::string> value_down_color;
  std::optional<bool> extend_right;
  std::optional<std::string> layout;
  // The only integer in this record, and the only field here that names its own codec in the
  // description below. Changing its type means changing that codec's type argument with it.
  std::optional<std::uint64_t> size;
  std::optional<double> value_area;
  std::optional<std::string> volume;
  std::optional<std::string> placement;
  std::optional<double> width;
  // This flag stands apart from the colour, width and dash that share its prefix. Moving it up
  // beside them, here and in the tuple, would shift the places of the fields in between and make
  // stored arrays read into the wrong members.
  std::optional<bool> poc;
  std::optional<bool> poc_label;
  std::optional<bool> boundaries;
  bool operator==(const ProfileStyle&) const = default;
};

// Travels with the style like the other sub-styles, but its asset key refers to something kept
// outside the record. Copying a style copies that key, not the image, so two drawings may name the
// same one.
struct AnnotationStyle {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> align;
  // The drawing image this drawing shows; the image clean-up keeps images named here.
  std::optional<std::string> asset_key;
  std::optional<double> aspect;
  std::optional<double> width;
  std::optional<std::string> url;
  std::optional<double> size;
  std::optional<double> x;
  std::optional<double> y;
  bool operator==(const AnnotationStyle&) const = default;
};

// Each flag has three states. Read one with `value_or` and a chosen default, or compare it with
// true; testing the optional itself would count an explicit false as set.
struct MeasurementStyle {
  std::optional<bool> price;
  std::optional<bool> percent;
  std::optional<bool> ticks;
  std::optional<bool> bars;
  std::optional<bool> duration;
  std::optional<bool> volume;
  std::optional<bool> angle;
  std::optional<bool> price_badge;
  std::optional<bool> date_badge;
  bool operator==(const MeasurementStyle&) const = default;
};

// None of these is required, so a non-finite number does no harm to readability but is still lost:
// a NaN leverage is written as null and comes back as absent, and the reread style no longer has
// the value it was saved with.
struct PositionStyle {
  std::optional<double> account;
  std::optional<std::string> currency;
  std::optional<double> risk;
  std::optional<bool> percent;
  std::optional<double> lot;
  std::optional<double> leverage;
  std::optional<double> precision;
  std::optional<double> point_value;
  std::optional<double> fx;
  bool operator==(const PositionStyle&) const = default;
};

// Unlike its siblings, written with all four keys (null when absent) and read from an
// array of exactly four values.
struct StudyStyle {
  // Absent bounds are kept as null in the text, so a reader sees four places whichever of them are
  // set. No order between upper and lower is enforced by the type.
  std::optional<double> upper;
  std::optional<double> lower;
  std::optional<bool> flip;
  std::optional<bool> mirror;
  bool operator==(const StudyStyle&) const = default;
};

// The root of the tree. Only color and line width are required; a style with just those two is
// written with just those two keys.
struct DrawingStyle {
  std::optional<StudyStyle> study;
  std::optional<PositionStyle> position;
  std::optional<MeasurementStyle> measurement;
  // Absent means no list was given, which is not the same as an empty list. Both forms survive
  // JSON, so code that reads this has to handle the two cases separately.
  std::optional<std::vector<VisibilityRange>> visibility;
  std::optional<AnnotationStyle> annotation;
  std::optional<FibStyle> fib;
  std::optional<VwapStyle> vwap;
  std::optional<ProfileStyle> profile;
  std::optional<RectangleStyle> rectangle;
  std::string color;
  // The default of 0 is a placeholder to be filled in: a style built in code and left at 0 can be
  // written and read, but it does not meet the positive width that the save rules ask for.
  float line_width = 0.0f;
  // Each segment is a required number inside the list, so one non-finite entry spoils the whole
  // style even though the list itself may be absent.
  std::optional<std::vector<float>> line_dash;
  std::optional<std::string> fill_color;
  std::optional<std::string> text;
  // Compares numbers exactly, with no tolerance. A style holding a NaN is not equal even to its
  // own copy, so a "did it change" test on such a style always answers yes.
  bool operator==(const DrawingStyle&) const = default;
};

// JSON cannot carry a non-finite number: the writers put null in its place, and where
// the value is required (line width, dash segments, level ratios, band multipliers) the
// written text no longer reads back. Paths that write a style without passing the
// drawing store's save rules (relayed previews, drawing templates) check with this
// first. The text names the first offending value.
tl::expected<void, RecordError> check_drawing_style_writable(const DrawingStyle& style);

// The style as compact JSON text, refused when `check_drawing_style_writable` fails.
tl::expected<std::string, RecordError> encode_drawing_style_json_checked(const DrawingStyle& style);

}  // namespace qx

namespace qx::json {

namespace drawing_style_detail {
// An optional member that is left out when absent and taken as absent when its key
// or array element is missing.
template <class Owner, class M>
constexpr auto opt(std::string_view key, M Owner::*member) {
  // The two settings belong together. Omitting the key while writing works only because reading
  // accepts its absence; without `or_default` the shortened text could not be read back. Use this
  // for optional members alone: a required bool declared this way would quietly take its default
  // when the key is missing, where `field` would refuse the input.
  return field(key, member).or_default().omit_if_absent();
}
}  // namespace drawing_style_detail

// This and the specializations below have to be visible before anything makes the codec work on
// their type, since C++ does not allow a template to be specialized after its first implicit
// instantiation.
template <>
struct RecordTraits<qx::VisibilityRange> {
  using T = qx::VisibilityRange;
  static constexpr std::string_view name = "VisibilityRange";
  static constexpr bool free_skip = true;
  // No field is optional, so a range lacking one is refused. Minutes 1 to 59 are written as unit
  // "m", min 1, max 59, in that order.
  static constexpr auto fields = std::make_tuple(field("unit", &T::unit), field("min", &T::min), field("max", &T::max));
};
QX_JSON_EXTERN_RECORD(qx::VisibilityRange)

template <>
struct RecordTraits<qx::RectangleStyle> {
  using T = qx::RectangleStyle;
  static constexpr std::string_view name = "RectangleStyle";
  static constexpr bool free_skip = true;
  // Keys are camelCase while members use underscores, and nothing ties the two together but this
  // list. A mistyped key still compiles; it makes stored values under the right key be ignored as
  // unknown.
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("opacity", &T::opacity), drawing_style_detail::opt("extend", &T::extend),
      drawing_style_detail::opt("background", &T::background), drawing_style_detail::opt("middleLine", &T::middle_line),
      drawing_style_detail::opt("middleColor", &T::middle_color),
      drawing_style_detail::opt("middleWidth", &T::middle_width),
      drawing_style_detail::opt("middleDash", &T::middle_dash), drawing_style_detail::opt("textColor", &T::text_color),
      drawing_style_detail::opt("fontSize", &T::font_size), drawing_style_detail::opt("bold", &T::bold),
      drawing_style_detail::opt("italic", &T::italic), drawing_style_detail::opt("align", &T::align),
      drawing_style_detail::opt("valign", &T::valign));
};
QX_JSON_EXTERN_RECORD(qx::RectangleStyle)

template <>
struct RecordTraits<qx::FibLevel> {
  using T = qx::FibLevel;
  static constexpr std::string_view name = "FibLevel";
  static constexpr bool free_skip = true;
  // The required fields come first, which keeps the array form short: three elements for key,
  // ratio and enabled are enough, and the missing fourth and fifth read as no color and no text.
  static constexpr auto fields =
      std::make_tuple(field("key", &T::key), field("ratio", &T::ratio), field("enabled", &T::enabled),
                      drawing_style_detail::opt("color", &T::color), drawing_style_detail::opt("text", &T::text));
};
QX_JSON_EXTERN_RECORD(qx::FibLevel)

template <>
struct RecordTraits<qx::FibStyle> {
  using T = qx::FibStyle;
  static constexpr std::string_view name = "FibStyle";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("levelLabels", &T::level_labels), drawing_style_detail::opt("levelText", &T::level_text),
      drawing_style_detail::opt("labelAlign", &T::label_align),
      drawing_style_detail::opt("labelValign", &T::label_valign),
      drawing_style_detail::opt("textAlign", &T::text_align), drawing_style_detail::opt("textValign", &T::text_valign),
      drawing_style_detail::opt("fontSize", &T::font_size), drawing_style_detail::opt("oneColor", &T::one_color),
      drawing_style_detail::opt("backgroundOpacity", &T::background_opacity),
      drawing_style_detail::opt("baselineColor", &T::baseline_color),
      drawing_style_detail::opt("baselineWidth", &T::baseline_width),
      drawing_style_detail::opt("baselineDash", &T::baseline_dash), drawing_style_detail::opt("levels", &T::levels),
      drawing_style_detail::opt("reverse", &T::reverse), drawing_style_detail::opt("log", &T::log),
      drawing_style_detail::opt("extend", &T::extend), drawing_style_detail::opt("prices", &T::prices),
      drawing_style_detail::opt("percentages", &T::percentages), drawing_style_detail::opt("baseline", &T::baseline),
      drawing_style_detail::opt("background", &T::background));
};
QX_JSON_EXTERN_RECORD(qx::FibStyle)

template <>
struct RecordTraits<qx::VwapBand> {
  using T = qx::VwapBand;
  static constexpr std::string_view name = "VwapBand";
  static constexpr bool free_skip = true;
  // Here the required fields come after eight optional ones, and color is the very last. An array
  // form therefore needs all 14 elements, with places kept for the optional values ahead of them.
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("upperColor", &T::upper_color), drawing_style_detail::opt("lowerColor", &T::lower_color),
      drawing_style_detail::opt("upperWidth", &T::upper_width), drawing_style_detail::opt("lowerWidth", &T::lower_width),
      drawing_style_detail::opt("upperDash", &T::upper_dash), drawing_style_detail::opt("lowerDash", &T::lower_dash),
      drawing_style_detail::opt("fillColor", &T::fill_color), drawing_style_detail::opt("fillOpacity", &T::fill_opacity),
      field("enabled", &T::enabled), field("multiplier", &T::multiplier), field("upper", &T::upper),
      field("lower", &T::lower), field("fill", &T::fill), field("color", &T::color));
};
QX_JSON_EXTERN_RECORD(qx::VwapBand)

template <>
struct RecordTraits<qx::VwapStyle> {
  using T = qx::VwapStyle;
  static constexpr std::string_view name = "VwapStyle";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("source", &T::source), drawing_style_detail::opt("mode", &T::mode),
      drawing_style_detail::opt("bands", &T::bands), drawing_style_detail::opt("label", &T::label),
      drawing_style_detail::opt("nameLabel", &T::name_label));
};
QX_JSON_EXTERN_RECORD(qx::VwapStyle)

template <>
struct RecordTraits<qx::ProfileStyle> {
  using T = qx::ProfileStyle;
  static constexpr std::string_view name = "ProfileStyle";
  static constexpr bool free_skip = true;
  // `size` swaps the codec its type would get for one built on UsizeCodec. The OptionalCodec
  // around it must stay, because the member is an optional and absence has to pass through.
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("opacity", &T::opacity),
      drawing_style_detail::opt("backgroundColor", &T::background_color),
      drawing_style_detail::opt("backgroundOpacity", &T::background_opacity), drawing_style_detail::opt("vah", &T::vah),
      drawing_style_detail::opt("val", &T::val), drawing_style_detail::opt("pocColor", &T::poc_color),
      drawing_style_detail::opt("pocWidth", &T::poc_width), drawing_style_detail::opt("pocDash", &T::poc_dash),
      drawing_style_detail::opt("vahColor", &T::vah_color), drawing_style_detail::opt("vahWidth", &T::vah_width),
      drawing_style_detail::opt("vahDash", &T::vah_dash), drawing_style_detail::opt("valColor", &T::val_color),
      drawing_style_detail::opt("valWidth", &T::val_width), drawing_style_detail::opt("valDash", &T::val_dash),
      drawing_style_detail::opt("source", &T::source), drawing_style_detail::opt("histogram", &T::histogram),
      drawing_style_detail::opt("values", &T::values), drawing_style_detail::opt("upColor", &T::up_color),
      drawing_style_detail::opt("downColor", &T::down_color),
      drawing_style_detail::opt("valueUpColor", &T::value_up_color),
      drawing_style_detail::opt("valueDownColor", &T::value_down_color),
      drawing_style_detail::opt("extendRight", &T::extend_right), drawing_style_detail::opt("layout", &T::layout),
      drawing_style_detail::opt("size", &T::size).codec<OptionalCodec<std::uint64_t, UsizeCodec>>(),
      drawing_style_detail::opt("valueArea", &T::value_area), drawing_style_detail::opt("volume", &T::volume),
      drawing_style_detail::opt("placement", &T::placement), drawing_style_detail::opt("width", &T::width),
      drawing_style_detail::opt("poc", &T::poc), drawing_style_detail::opt("pocLabel", &T::poc_label),
      drawing_style_detail::opt("boundaries", &T::boundaries));
};
QX_JSON_EXTERN_RECORD(qx::ProfileStyle)

template <>
struct RecordTraits<qx::AnnotationStyle> {
  using T = qx::AnnotationStyle;
  static constexpr std::string_view name = "AnnotationStyle";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("bold", &T::bold), drawing_style_detail::opt("italic", &T::italic),
      drawing_style_detail::opt("align", &T::align), drawing_style_detail::opt("assetKey", &T::asset_key),
      drawing_style_detail::opt("aspect", &T::aspect), drawing_style_detail::opt("width", &T::width),
      drawing_style_detail::opt("url", &T::url), drawing_style_detail::opt("size", &T::size),
      drawing_style_detail::opt("x", &T::x), drawing_style_detail::opt("y", &T::y));
};
QX_JSON_EXTERN_RECORD(qx::AnnotationStyle)

template <>
struct RecordTraits<qx::MeasurementStyle> {
  using T = qx::MeasurementStyle;
  static constexpr std::string_view name = "MeasurementStyle";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("price", &T::price), drawing_style_detail::opt("percent", &T::percent),
      drawing_style_detail::opt("ticks", &T::ticks), drawing_style_detail::opt("bars", &T::bars),
      drawing_style_detail::opt("duration", &T::duration), drawing_style_detail::opt("volume", &T::volume),
      drawing_style_detail::opt("angle", &T::angle), drawing_style_detail::opt("priceBadge", &T::price_badge),
      drawing_style_detail::opt("dateBadge", &T::date_badge));
};
QX_JSON_EXTERN_RECORD(qx::MeasurementStyle)

template <>
struct RecordTraits<qx::PositionStyle> {
  using T = qx::PositionStyle;
  static constexpr std::string_view name = "PositionStyle";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("account", &T::account), drawing_style_detail::opt("currency", &T::currency),
      drawing_style_detail::opt("risk", &T::risk), drawing_style_detail::opt("percent", &T::percent),
      drawing_style_detail::opt("lot", &T::lot), drawing_style_detail::opt("leverage", &T::leverage),
      drawing_style_detail::opt("precision", &T::precision), drawing_style_detail::opt("pointValue", &T::point_value),
      drawing_style_detail::opt("fx", &T::fx));
};
QX_JSON_EXTERN_RECORD(qx::PositionStyle)

template <>
struct RecordTraits<qx::StudyStyle> {
  using T = qx::StudyStyle;
  static constexpr std::string_view name = "StudyStyle";
  static constexpr bool free_skip = true;
  // Uses `field` and not the `opt` helper, which is what keeps the nulls in the text. With only
  // upper set, the object holds upper's number and null for lower, flip and mirror; with no study
  // at all, the enclosing style leaves out the study key.
  static constexpr auto fields = std::make_tuple(field("upper", &T::upper), field("lower", &T::lower),
                                                 field("flip", &T::flip), field("mirror", &T::mirror));
};
QX_JSON_EXTERN_RECORD(qx::StudyStyle)

template <>
struct RecordTraits<qx::DrawingStyle> {
  using T = qx::DrawingStyle;
  static constexpr std::string_view name = "DrawingStyle";
  static constexpr bool free_skip = true;
  // The nine sub-styles hold numbers 0 to 8, so color is 9 and lineWidth is 10. An array form must
  // reach at least 11 elements to include both required values; lineDash, fillColor and text may
  // then be missing.
  static constexpr auto fields = std::make_tuple(
      drawing_style_detail::opt("study", &T::study), drawing_style_detail::opt("position", &T::position),
      drawing_style_detail::opt("measurement", &T::measurement),
      drawing_style_detail::opt("visibility", &T::visibility), drawing_style_detail::opt("annotation", &T::annotation),
      drawing_style_detail::opt("fib", &T::fib), drawing_style_detail::opt("vwap", &T::vwap),
      drawing_style_detail::opt("profile", &T::profile), drawing_style_detail::opt("rectangle", &T::rectangle),
      field("color", &T::color), field("lineWidth", &T::line_width),
      drawing_style_detail::opt("lineDash", &T::line_dash), drawing_style_detail::opt("fillColor", &T::fill_color),
      drawing_style_detail::opt("text", &T::text));
};
QX_JSON_EXTERN_RECORD(qx::DrawingStyle)

}  // namespace qx::json

namespace qx {

// Entry points of the style's forms, for callers that hold a style alone (templates).
inline void write_drawing_style_json(const DrawingStyle& style, std::string& out) { json::write_record(out, style); }
// `member(key)` supplies the text that the record is written into, so the style lands directly
// after its key. It has to be the next thing written there.
inline void write_json_field_drawing_style(json::ObjectWriter& w, std::string_view key, const DrawingStyle& style) {
  json::write_record(w.member(key), style);
}
// Gives the same content as the compact text but not the same key order. With color, lineWidth,
// lineDash and fillColor set, the text keeps that order, while the tree sorts them as color,
// fillColor, lineDash, lineWidth. Compare styles as records, not by their two printed forms.
inline json::JsonValue write_drawing_style_json_value(const DrawingStyle& style) { return json::record_to_value(style); }
inline void write_json_value_field_drawing_style(json::ObjectBuilder& b, std::string_view key,
                                                 const DrawingStyle& style) {
  // Builds a complete tree for the style and then hands it over under the key, so it costs more
  // memory than writing the text directly.
  b.set(key, json::record_to_value(style));
}
// Failure comes back in the result and not as a style with gaps: a missing color or lineWidth is
// an error, while a missing sub-style is simply absent. Values out of range still succeed.
inline json::ReadResult<DrawingStyle> read_drawing_style_json(json::TextReader& r) {
  return json::read_record_json<DrawingStyle>(r);
}
// Follows the same field list as the text reader, so both accept the same keys and treat the same
// ones as required.
inline json::ReadResult<DrawingStyle> read_drawing_style_value(const json::JsonValue& v) {
  return json::read_record_value<DrawingStyle>(v);
}

// The field number of a key in declaration order; none for a key to be ignored. Exact,
// case-sensitive comparison.
template <json::Record T>
std::optional<std::size_t> match_style_field(std::string_view key) {
  // Searches the names in the record's own tuple, so the number changes meaning with T: "width" is
  // 27 in ProfileStyle but 5 in AnnotationStyle.
  const int i = json::detail::find_field<T>(key);
  // The sign is tested before the cast, since a negative int turned into an unsigned size would
  // become a huge index instead of "no such field".
  return i < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(i));
}
// For example, "lineWidth" gives 10, while "line_width" and "LineWidth" give none. Adding a field
// anywhere but at the end of the tuple renumbers those after it, so code that switches on these
// numbers has to change along with it.
inline std::optional<std::size_t> match_drawing_style_field(std::string_view key) {
  return match_style_field<DrawingStyle>(key);
}
inline std::optional<std::size_t> match_profile_style_field(std::string_view key) {
  return match_style_field<ProfileStyle>(key);
}
inline std::optional<std::size_t> match_annotation_style_field(std::string_view key) {
  return match_style_field<AnnotationStyle>(key);
}
inline std::optional<std::size_t> match_measurement_style_field(std::string_view key) {
  return match_style_field<MeasurementStyle>(key);
}
inline std::optional<std::size_t> match_position_style_field(std::string_view key) {
  return match_style_field<PositionStyle>(key);
}

}  // namespace qx
