#pragma once
// Chart drawings as the core keeps them: the drawing record with its anchors and price
// basis, the 92 drawing tools, the rules a drawing must pass before the store accepts
// it, and the basis history that relates unadjusted, forward- and back-adjusted prices.
//
// JSON forms go through the generic codec (qx/model/json_codec.hpp): compact text in
// declaration order, value trees with keys in byte order (the stored payload), and
// readers of text and parsed values in object and array form. The named functions
// below are the entry points other areas call.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/drawing_style.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/record_error.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

// ---- drawing kinds --------------------------------------------------------------------

// The drawing tools. The names are stored in drawing payloads: never rename one.
enum class DrawingKind : std::uint8_t {
  TrendLine, Ray, ExtendedLine, InfoLine, HLine, HRay, VLine, CrossLine, Channel, Pitchfork,
  Fib, FibExtension, FibTimeZone, FibChannel, FibSpeedFan, FibTrendTime, FibCircles, FibSpiral, FibSpeedArcs, FibWedge,
  Pitchfan, GannBox, GannSquareFixed, GannSquare, GannFan, LongPosition, ShortPosition, AnchoredVWAP, FixedRangeVP,
  AnchoredVP,
  PriceRange, DateRange, Measure, Brush, Highlighter, ArrowLine, Rect, ArrowMarker, ArrowMarkUp, ArrowMarkDown,
  RotatedRect, Path, Circle, Polyline, Arc, Curve, DoubleCurve, Ellipse, Triangle, XABCD,
  AnchoredText, Note, AnchoredNote, PriceNote, Pin, Table, Callout, Comment, PriceLabel, Signpost,
  FlagMark, Image, Sticker, XPost, TradingIdea, Emoji, Icon, TrendAngle, Regression, FlatChannel,
  DisjointChannel, Schiff, ModifiedSchiff, InsideFork, CyclicLines, TimeCycles, SineLine, PositionForecast, BarsPattern,
  GhostFeed,
  Sector, Cypher, ABCD, HeadShoulders, TrianglePattern, ThreeDrives, ElliottTriangle, ElliottDouble, ElliottTriple,
  ElliottImpulse,
  ElliottCorrection, Text,
};

inline constexpr std::size_t kDrawingKindCount = 92;

inline constexpr std::array<std::string_view, kDrawingKindCount> kDrawingKindNames{
    "TrendLine", "Ray", "ExtendedLine", "InfoLine", "HLine", "HRay", "VLine", "CrossLine", "Channel", "Pitchfork",
    "Fib", "FibExtension", "FibTimeZone", "FibChannel", "FibSpeedFan", "FibTrendTime", "FibCircles", "FibSpiral",
    "FibSpeedArcs", "FibWedge",
    "Pitchfan", "GannBox", "GannSquareFixed", "GannSquare", "GannFan", "LongPosition", "ShortPosition", "AnchoredVWAP",
    "FixedRangeVP", "AnchoredVP",
    "PriceRange", "DateRange", "Measure", "Brush", "Highlighter", "ArrowLine", "Rect", "ArrowMarker", "ArrowMarkUp",
    "ArrowMarkDown",
    "RotatedRect", "Path", "Circle", "Polyline", "Arc", "Curve", "DoubleCurve", "Ellipse", "Triangle", "XABCD",
    "AnchoredText", "Note", "AnchoredNote", "PriceNote", "Pin", "Table", "Callout", "Comment", "PriceLabel", "Signpost",
    "FlagMark", "Image", "Sticker", "XPost", "TradingIdea", "Emoji", "Icon", "TrendAngle", "Regression", "FlatChannel",
    "DisjointChannel", "Schiff", "ModifiedSchiff", "InsideFork", "CyclicLines", "TimeCycles", "SineLine",
    "PositionForecast", "BarsPattern", "GhostFeed",
    "Sector", "Cypher", "ABCD", "HeadShoulders", "TrianglePattern", "ThreeDrives", "ElliottTriangle", "ElliottDouble",
    "ElliottTriple", "ElliottImpulse",
    "ElliottCorrection", "Text",
};

// How many anchors a stored drawing of each kind must have, indexed by the kind.
inline constexpr std::array<std::uint8_t, kDrawingKindCount> drawing_min_anchors{
    2, 2, 2, 2, 1, 1, 1, 1, 3, 3,  //
    2, 3, 2, 3, 2, 3, 2, 2, 2, 3,  //
    3, 2, 2, 2, 2, 3, 3, 1, 2, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  //
    3, 2, 2, 2, 3, 3, 4, 2, 3, 5,  //
    1, 1, 1, 2, 1, 1, 2, 1, 1, 2,  //
    1, 1, 1, 1, 1, 1, 1, 2, 2, 3,  //
    3, 3, 3, 3, 2, 2, 2, 2, 3, 2,  //
    3, 5, 4, 7, 4, 7, 6, 4, 6, 6,  //
    4, 1,
};

// The most anchors a stored drawing holds. A freehand stroke takes a few hundred and a
// path a point per click; a drawing of many more is no drawing a trader made, and each
// one is read, announced and listed whole on every chart of its symbol.
inline constexpr std::size_t kMostDrawingAnchors = 10'000;
// The longest text a drawing shows (a Text drawing's note, a level's label): pages of
// notes, more than any box on a chart shows, while each save of the drawing copies it
// several times over on its way to the store and to every window.
inline constexpr std::size_t kLongestDrawingText = 32'768;

inline std::string_view drawing_kind_name(DrawingKind k) { return kDrawingKindNames[static_cast<std::size_t>(k)]; }
inline std::uint8_t min_anchors_of(DrawingKind k) { return drawing_min_anchors[static_cast<std::size_t>(k)]; }

// ---- anchors and price bases ----------------------------------------------------------

// One point of a drawing: a time, the price as drawn, and the same point as a
// back-adjusted price once that is known.
struct LogicalAnchor {
  std::int64_t utc_ms = 0;
  double price = 0.0;
  std::optional<double> hfq_price;
  bool operator==(const LogicalAnchor&) const = default;
};

// A back-adjusted price h stands at offset + scale * h in this basis. Scale 1 with
// offset 0 is the back-adjusted chart itself.
struct DrawingPriceBasis {
  double scale = 1.0;
  double offset = 0.0;

  static constexpr DrawingPriceBasis identity() { return {1.0, 0.0}; }
  // Finite and strictly positive scale (subnormals count), finite offset.
  bool is_valid() const;
  bool operator==(const DrawingPriceBasis&) const = default;
};

// ---- the drawing record ---------------------------------------------------------------

struct DrawingObject {
  std::string id;  // never holds ':' once stored: value references use it as separator
  std::optional<std::string> name;
  SymbolId symbol_id;
  DrawingKind kind = DrawingKind::TrendLine;
  std::vector<LogicalAnchor> anchors;
  PriceScaleMode scale_mode = PriceScaleMode::LINEAR;
  std::optional<double> adj_baseline;
  std::optional<DrawingPriceBasis> native_basis;
  std::vector<Timeframe> visible_timeframes;
  DrawingStyle style;
  bool locked = false;
  bool hidden = false;
  std::uint64_t revision = 0;
  bool operator==(const DrawingObject&) const = default;
};

// The rules a drawing must pass before the store saves it, in order; the first that
// fails gives its refusal text ("HeadShoulders requires at least 7 logical anchors,
// got 6", "invalid drawing price basis", ...). The readers never apply them.
tl::expected<void, RecordError> validate_drawing_for_store(const DrawingObject& drawing);

// The drawing's JSON would hold a null where a number is required (an anchor price,
// the price basis, the style's width or dash) and so would not read back. Paths that
// write drawings without the store's rules (relayed previews) check with this.
tl::expected<void, RecordError> check_drawing_writable(const DrawingObject& drawing);
// Compact text, refused when `check_drawing_writable` fails.
tl::expected<std::string, RecordError> encode_drawing_object_json_checked(const DrawingObject& drawing);

// ---- drawing readers and writers ------------------------------------------------------

// From a parsed value (command arguments, backups): object or array form.
json::ReadResult<DrawingObject> read_drawing_object_value(const json::JsonValue& value);
// From JSON text (stored payloads): object or array form; the reader stands after it.
json::ReadResult<DrawingObject> read_drawing_object_json(json::TextReader& reader);
// A whole stored payload: one drawing and nothing but white space after it.
json::ReadResult<DrawingObject> parse_drawing_object_json(std::string_view text);

// Compact text in declaration order.
void write_drawing_object_json(const DrawingObject& drawing, std::string& out);
std::string encode_drawing_object_json(const DrawingObject& drawing);
// The value tree the store prints as the payload: keys in byte order at every level.
json::JsonValue write_drawing_object_json_value(const DrawingObject& drawing);
// That tree's text, written straight from the record: the payload the store keeps,
// without a tree several times its size.
void write_drawing_object_stored_json(const DrawingObject& drawing, std::string& out);
void write_json_field_drawing(json::ObjectWriter& w, std::string_view key, const DrawingObject& drawing);
void write_json_field_drawing_list(json::ObjectWriter& w, std::string_view key, const std::vector<DrawingObject>& list);
// A JSON array of compact drawings (the reply of listing a symbol's drawings).
std::string encode_drawing_list_json(const std::vector<DrawingObject>& list);

// The exact name, else the unknown-variant error listing all 92 names.
json::ReadResult<DrawingKind> match_drawing_kind_name(std::string_view text);

// ---- basis history ----------------------------------------------------------------------

// One segment of the unadjusted-price history, in force from `from` (00:00 exchange
// time of its first day) up to the next segment's `from`. In JSON the basis's two keys
// stand in the segment's own object.
struct DatedDrawingBasis {
  std::int64_t from = 0;
  DrawingPriceBasis basis;
  bool operator==(const DatedDrawingBasis&) const = default;
};

// (forward-adjusted price, back-adjusted price) as quoted on one day.
using QuotedPricePair = std::array<double, 2>;
// (day start, that day's distinct quoted pairs).
using ForwardQuoteDay = std::pair<std::int64_t, std::vector<QuotedPricePair>>;

// How one provider's unadjusted, forward- and back-adjusted daily prices of one
// instrument relate. `raw` and `forward_quotes` are ascending by time; users bisect.
struct DrawingBasisHistory {
  std::int64_t through = 0;
  std::vector<DatedDrawingBasis> raw;
  DrawingPriceBasis forward;
  std::vector<ForwardQuoteDay> forward_quotes;
  std::uint32_t precision = 0;

  // No segments: users treat the history as missing.
  bool is_empty() const { return raw.empty(); }
  // The last segment whose `from` is not after t; the first one for a t before them
  // all; nullptr when there are none.
  const DatedDrawingBasis* native_segment_at(std::int64_t t) const;
  // The last quote day starting at or before t, when t lies within that day
  // (at most 86,399,999 ms after its start).
  const ForwardQuoteDay* forward_quote_day_at(std::int64_t t) const;
  // A quoted price matches a value when they differ by less than 1e-7 / 10^precision.
  bool quote_matches(double quoted, double value) const;
  // None for unadjusted charts (each date shows its own segment), `forward` for
  // forward-adjusted ones, the identity for back-adjusted ones.
  std::optional<DrawingPriceBasis> target_basis(AdjustmentMode mode) const;

  bool operator==(const DrawingBasisHistory&) const = default;
};

// A history sent together with the target basis of a chart: the reply form of the
// adjustment scale and the input of anchor rebasing. Written, never read.
struct TargetedDrawingBasisHistory {
  std::int64_t through = 0;
  std::optional<DrawingPriceBasis> basis;  // written as null when absent
  DrawingPriceBasis forward;
  std::vector<ForwardQuoteDay> forward_quotes;
  std::vector<DatedDrawingBasis> raw;
  std::uint32_t precision = 0;

  static TargetedDrawingBasisHistory of(const DrawingBasisHistory& history, AdjustmentMode mode);
  static TargetedDrawingBasisHistory of(const DrawingBasisHistory& history, std::optional<DrawingPriceBasis> basis);
  DrawingBasisHistory history() const;
  bool operator==(const TargetedDrawingBasisHistory&) const = default;
};

// Stored text of a history (keys through, raw, forward, forwardQuotes, precision).
std::string encode_drawing_basis_history_json(const DrawingBasisHistory& history);
// The same text, refused when a number of the history (a basis's scale or offset, a
// quoted price) is not finite: it would be written as null, which the reader refuses,
// and every later load of the history would fail.
tl::expected<std::string, RecordError> encode_drawing_basis_history_json_checked(const DrawingBasisHistory& history);
json::ReadResult<DrawingBasisHistory> parse_drawing_basis_history_json(std::string_view text);
void write_targeted_drawing_basis_history_json(const TargetedDrawingBasisHistory& history, std::string& out);
void write_json_field_dated_drawing_basis_list(json::ObjectWriter& w, std::string_view key,
                                               const std::vector<DatedDrawingBasis>& list);

}  // namespace qx

// ---- JSON descriptions ------------------------------------------------------------------

namespace qx::json {

template <>
struct EnumTraits<qx::DrawingKind> {
  static constexpr std::array<std::string_view, qx::kDrawingKindCount> names = qx::kDrawingKindNames;
};

template <>
struct RecordTraits<qx::LogicalAnchor> {
  using T = qx::LogicalAnchor;
  static constexpr std::string_view name = "LogicalAnchor";
  static constexpr auto fields = std::make_tuple(field("utcMs", &T::utc_ms), field("price", &T::price),
                                                 field("hfqPrice", &T::hfq_price).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(qx::LogicalAnchor)

template <>
struct RecordTraits<qx::DrawingPriceBasis> {
  using T = qx::DrawingPriceBasis;
  static constexpr std::string_view name = "DrawingPriceBasis";
  static constexpr auto fields = std::make_tuple(field("scale", &T::scale), field("offset", &T::offset));
};
QX_JSON_EXTERN_RECORD(qx::DrawingPriceBasis)

template <>
struct RecordTraits<qx::DrawingObject> {
  using T = qx::DrawingObject;
  static constexpr std::string_view name = "DrawingObject";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name).or_default().omit_if_absent(), field("symbolId", &T::symbol_id),
      field("kind", &T::kind), field("anchors", &T::anchors), field("scaleMode", &T::scale_mode),
      field("adjBaseline", &T::adj_baseline).or_default().omit_if_absent(),
      field("nativeBasis", &T::native_basis).or_default().omit_if_absent(),
      field("visibleTimeframes", &T::visible_timeframes), field("style", &T::style), field("locked", &T::locked),
      field("hidden", &T::hidden).or_default(), field("revision", &T::revision));
};
QX_JSON_EXTERN_RECORD(qx::DrawingObject)

// Object form only: the basis is flattened into the segment's own keys.
template <>
struct JsonCodec<qx::DatedDrawingBasis> {
  static void write(std::string& out, const qx::DatedDrawingBasis& v);
  static JsonValue to_value(const qx::DatedDrawingBasis& v);
  static ReadResult<qx::DatedDrawingBasis> read(TextReader& r);
  static ReadResult<qx::DatedDrawingBasis> read(const JsonValue& v);
};

// A quoted pair: exactly two numbers ("an array of length 2").
template <>
struct JsonCodec<qx::QuotedPricePair> {
  static void write(std::string& out, const qx::QuotedPricePair& v);
  static JsonValue to_value(const qx::QuotedPricePair& v);
  static ReadResult<qx::QuotedPricePair> read(TextReader& r);
  static ReadResult<qx::QuotedPricePair> read(const JsonValue& v);
};

template <>
struct RecordTraits<qx::DrawingBasisHistory> {
  using T = qx::DrawingBasisHistory;
  static constexpr std::string_view name = "DrawingBasisHistory";
  static constexpr auto fields =
      std::make_tuple(field("through", &T::through), field("raw", &T::raw), field("forward", &T::forward),
                      field("forwardQuotes", &T::forward_quotes), field("precision", &T::precision));
};
QX_JSON_EXTERN_RECORD(qx::DrawingBasisHistory)

template <>
struct RecordTraits<qx::TargetedDrawingBasisHistory> {
  using T = qx::TargetedDrawingBasisHistory;
  static constexpr std::string_view name = "DrawingBasisHistory";
  static constexpr auto fields =
      std::make_tuple(field("through", &T::through), field("basis", &T::basis), field("forward", &T::forward),
                      field("forwardQuotes", &T::forward_quotes), field("raw", &T::raw),
                      field("precision", &T::precision));
};
QX_JSON_EXTERN_RECORD(qx::TargetedDrawingBasisHistory)

}  // namespace qx::json

namespace qx {

// The kind's name as a JSON string; reading takes the string or the one-key object form.
inline void write_drawing_kind_json(DrawingKind kind, std::string& out) { json::JsonCodec<DrawingKind>::write(out, kind); }
inline json::JsonValue write_drawing_kind_json_value(DrawingKind kind) {
  return json::JsonCodec<DrawingKind>::to_value(kind);
}
inline json::ReadResult<DrawingKind> read_drawing_kind_json(json::TextReader& r) {
  return json::JsonCodec<DrawingKind>::read(r);
}
// Field number 0-12 of a drawing key; none for a key to be skipped.
inline std::optional<std::size_t> match_drawing_object_field(std::string_view key) {
  return match_style_field<DrawingObject>(key);
}

}  // namespace qx
