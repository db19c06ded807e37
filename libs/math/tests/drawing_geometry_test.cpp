/*
 * Builds small drawings from anchor prices, asks drawing_price_at which named lines cross a given
 * bar position, and compares names and prices with tables worked out by hand. Horizontal positions
 * never come from the anchors: each row passes one fractional bar index per anchor, so the price
 * rules are tested apart from the time-to-index rules. The price tables share one row type and one
 * comparison helper, and a sweep over the drawing kinds then checks which of them give lines at
 * all. The remaining tests cover the JSON reply, the two-point interpolation, and the mapping from
 * a timestamp to a fractional bar index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "qx/math/drawing_geometry.hpp"

namespace qx {
namespace {

using Lines = std::vector<std::pair<std::string, double>>;

// The first field of every anchor is 0, so a drawing made here has no usable position of its own.
// The order of prices matters: price i pairs with index i of the row, and the kinds read their
// anchors by position (entry, target, stop for a long position).
DrawingObject drawing(DrawingKind kind, std::vector<double> prices, PriceScaleMode mode = PriceScaleMode::LINEAR) {
  DrawingObject d;
  d.id = "d1";
  d.kind = kind;
  d.scale_mode = mode;
  d.style.color = "#fff";
  d.style.line_width = 1.0f;
  for (double p : prices) d.anchors.push_back({0, p, std::nullopt});
  return d;
}

// Leaving levels unset and passing an empty vector are different inputs: unset falls back to the
// default levels, while an empty list yields no lines at all.
FibStyle fib_style(std::optional<std::vector<FibLevel>> levels = std::nullopt) {
  FibStyle s;
  s.levels = std::move(levels);
  return s;
}

// One row of a price table, filled by position, so the field order is part of every row below. The
// indices run parallel to the anchors, and some rows deliberately pass too few of them, or a NaN.
struct Case {
  const char* what;
  DrawingObject d;
  std::vector<double> indices;
  double x;
  // An empty list states that no line may be returned, which is how the rows express "outside the
  // span", "degenerate" and "overflow". The order of entries is free, because the names are sorted
  // before comparing.
  Lines expected;
  // Multiplies the anchor prices: 100 and 200 at ratio 2 become 200 and 400, so the midpoint is
  // 300. It stays last with a default so that most rows can omit it. Zero, negative and non-finite
  // ratios are expected to act as 1.
  double ratio = 1.0;
};

// Names must match exactly; prices to a relative 1e-12.
void check(const Case& c) {
  // Only the wanted names are sorted, so the comparison also relies on the result iterating in
  // ascending name order.
  const auto got = drawing_price_at(c.d, c.x, c.indices, c.ratio);
  std::vector<std::string> got_names, want_names;
  for (const auto& [k, v] : got) got_names.push_back(k);
  for (const auto& [k, v] : c.expected) want_names.push_back(k);
  std::sort(want_names.begin(), want_names.end());
  // A mismatch leaves this helper at once, so the at() lookups below never ask for a missing name.
  // The caller's loop still goes on to its next row.
  ASSERT_EQ(got_names, want_names) << c.what;
  // The added absolute 1e-12 keeps the tolerance above zero should a row expect a price of 0.
  for (const auto& [k, v] : c.expected)
    EXPECT_NEAR(got.at(k), v, std::fabs(v) * 1e-12 + 1e-12) << c.what << " line " << k;
}

constexpr auto LOG = PriceScaleMode::LOG;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(DrawingPriceAt, Lines) {
  // The two tolerance rows also show that the price is extrapolated and not clamped to the anchor.
  // The slope is 10 per bar, so 1e-10 bars before the start gives 100 - 1e-9, and 5e-9 bars past
  // the end gives 200 + 5e-8; both offsets are larger than what check() forgives. A miss of 0.01
  // bars already counts as outside.
  const Case cases[] = {
      {"segment inside", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 15, {{"main", 150}}},
      {"segment start within tolerance", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 10 - 1e-10,
       {{"main", 100 - 1e-9}}},
      {"segment end within tolerance", drawing(DrawingKind::InfoLine, {100, 200}), {10, 20}, 20.000000005,
       {{"main", 200.00000005}}},
      {"segment left of start", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 9.99, {}},
      {"segment right of end", drawing(DrawingKind::ArrowLine, {100, 200}), {10, 20}, 20.1, {}},
      {"ray runs on", drawing(DrawingKind::Ray, {100, 200}), {10, 20}, 1000, {{"main", 10000}}},
      {"ray has no past", drawing(DrawingKind::Ray, {100, 200}), {10, 20}, 9, {}},
      {"extended line both ways", drawing(DrawingKind::ExtendedLine, {100, 200}), {10, 20}, -1000, {{"main", -10000}}},
      {"degenerate segment", drawing(DrawingKind::TrendLine, {100, 200}), {10, 10 + 1e-13}, 10, {}},
      {"degenerate extended line", drawing(DrawingKind::ExtendedLine, {100, 200}), {10, 10}, 10, {}},
      {"log midpoint is geometric", drawing(DrawingKind::TrendLine, {10, 1000}, LOG), {10, 20}, 15, {{"main", 100}}},
      {"log ray overflow drops the line", drawing(DrawingKind::Ray, {1, 1e300}, LOG), {0, 1}, 10, {}},
      {"too few indices", drawing(DrawingKind::TrendLine, {100, 200}), {10}, 10, {}},
      {"non-finite anchor price", drawing(DrawingKind::TrendLine, {NaN, 200}), {10, 20}, 15, {}},
      {"non-finite target", drawing(DrawingKind::ExtendedLine, {100, 200}), {10, 20}, NaN, {}},
      {"ratio scales anchors", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 15, {{"main", 300}}, 2.0},
      {"zero ratio counts as 1", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 15, {{"main", 150}}, 0.0},
      {"negative ratio counts as 1", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 15, {{"main", 150}}, -2.0},
      {"NaN ratio counts as 1", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 15, {{"main", 150}}, NaN},
      {"infinite ratio counts as 1", drawing(DrawingKind::TrendLine, {100, 200}), {10, 20}, 15, {{"main", 150}}, Inf},
      {"hline needs no index", drawing(DrawingKind::HLine, {100}), {}, -5, {{"main", 250}}, 2.5},
      {"crossline", drawing(DrawingKind::CrossLine, {100}, LOG), {}, 7, {{"main", 100}}},
      {"hline without anchor", drawing(DrawingKind::HLine, {}), {}, 7, {}},
      {"hline non-finite target", drawing(DrawingKind::HLine, {100}), {}, Inf, {}},
      {"hray right of anchor", drawing(DrawingKind::HRay, {100}), {10}, 50, {{"main", 100}}},
      {"hray left of anchor", drawing(DrawingKind::HRay, {100}), {10}, 9.9, {}},
      {"vline has no price", drawing(DrawingKind::VLine, {100}), {10}, 10, {}},
  };
  for (const auto& c : cases) check(c);
}

// A channel's third anchor fixes the offset of the parallel line. With a base from 100 at 0 to 200
// at 10, the base is 150 at index 5, so an anchor of 170 there means +20, and 130 means -20. Upper
// and lower are named by price, not by which line is the base. On a log scale the offset is a
// factor and the mid line is the geometric mean.
TEST(DrawingPriceAt, ChannelsAndPitchforks) {
  // With the third anchor at 1e200 (log 460.5) over a base starting at 1, the parallel line at
  // index 10 has log 598.7 + 460.5 = 1059.2. The base alone would still fit, but the row expects
  // all three lines to go.
  const double p260 = 1e260;  // log 598.7: the parallel line overflows e^700
  // A pitchfork's median runs from the handle through the midpoint of the prongs, and the outer
  // lines take its slope. For 100, 400, 100 the linear midpoint is 250, a slope of 15, so index 20
  // gives 400, 550 and 250. The log midpoint is 200, a doubling every 10 bars, giving 400, 800 and
  // 200. In the degenerate row the prongs at 5 and 15 average to 10, the handle's own index, so
  // there is no slope.
  const Case cases[] = {
      {"channel linear", drawing(DrawingKind::Channel, {100, 200, 170}), {0, 10, 5}, 5,
       {{"upper", 170}, {"lower", 150}, {"mid", 160}}},
      {"channel with anchor 2 below", drawing(DrawingKind::Channel, {100, 200, 130}), {0, 10, 5}, 10,
       {{"upper", 200}, {"lower", 180}, {"mid", 190}}},
      {"channel ends at anchor 1", drawing(DrawingKind::Channel, {100, 200, 170}), {0, 10, 5}, 10.1, {}},
      {"channel log", drawing(DrawingKind::Channel, {100, 10000, 1000}, LOG), {0, 10, 0}, 5,
       {{"upper", 10000}, {"lower", 1000}, {"mid", std::sqrt(1000.0 * 10000.0)}}},
      {"channel overflow drops all lines", drawing(DrawingKind::Channel, {1, p260, 1e200}, LOG), {0, 10, 0}, 10, {}},
      {"channel needs three indices", drawing(DrawingKind::Channel, {100, 200, 170}), {0, 10}, 5, {}},
      {"channel degenerate base", drawing(DrawingKind::Channel, {100, 200, 170}), {3, 3, 5}, 3, {}},
      {"pitchfork beyond the prongs", drawing(DrawingKind::Pitchfork, {100, 120, 80}), {0, 10, 10}, 15,
       {{"mid", 100}, {"upper", 120}, {"lower", 80}}},
      {"pitchfork upper is the higher prong", drawing(DrawingKind::Pitchfork, {100, 80, 120}), {0, 10, 10}, 15,
       {{"mid", 100}, {"upper", 120}, {"lower", 80}}},
      {"pitchfork before the prongs", drawing(DrawingKind::Pitchfork, {100, 120, 80}), {0, 10, 10}, 5, {{"mid", 100}}},
      {"pitchfork before the handle", drawing(DrawingKind::Pitchfork, {100, 120, 80}), {0, 10, 10}, -1, {}},
      {"pitchfork log slope", drawing(DrawingKind::Pitchfork, {100, 400, 100}, LOG), {0, 10, 10}, 20,
       {{"mid", 400}, {"upper", 800}, {"lower", 200}}},
      {"pitchfork linear slope", drawing(DrawingKind::Pitchfork, {100, 400, 100}), {0, 10, 10}, 20,
       {{"mid", 400}, {"upper", 550}, {"lower", 250}}},
      {"pitchfork degenerate", drawing(DrawingKind::Pitchfork, {100, 120, 80}), {10, 5, 15}, 20, {}},
  };
  for (const auto& c : cases) check(c);
}

// A retracement counts from the second anchor back to the first: level r lies at p1 + (p0 - p1) *
// r, or p1 * (p0 / p1)^r on a log scale. The lines span the lower to the higher index, whichever
// anchor comes first, unless the style extends them.
TEST(DrawingPriceAt, FibonacciRetracementsAndExtensions) {
  auto fib = [](std::vector<double> prices, PriceScaleMode mode, std::optional<FibStyle> style) {
    auto d = drawing(DrawingKind::Fib, std::move(prices), mode);
    d.style.fib = std::move(style);
    return d;
  };
  // Reversing swaps the ends, so level 0 sits on the first anchor and 0.236 moves from 176.4 to
  // 123.6.
  FibStyle reversed = fib_style();
  reversed.reverse = true;
  // The style's log flag has three states: unset follows the drawing's scale mode, while true or
  // false overrides it.
  FibStyle log_on = fib_style();
  log_on.log = true;
  FibStyle log_off = fib_style();
  log_off.log = false;
  // The text is matched exactly, so an unknown spelling such as "Right" behaves like no extension.
  auto with_extend = [](const char* e) {
    FibStyle s;
    s.extend = e;
    return s;
  };
  // Two enabled levels share the name "a", at 150 and then 100, and the row expects 100. Level 1.5
  // lies beyond the first anchor: 200 - 150 = 50.
  FibStyle custom = fib_style(std::vector<FibLevel>{
      {"a", 0.5, true, {}, {}}, {"off", 0.25, false, {}, {}}, {"a", 1.0, true, {}, {}}, {"ext", 1.5, true, {}, {}}});
  // A list with nothing enabled must not fall back to the default levels.
  FibStyle all_off = fib_style(std::vector<FibLevel>{{"x", 0.5, false, {}, {}}});
  const Lines defaults = {{"fib_0", 200},     {"fib_0.236", 176.4}, {"fib_0.382", 161.8}, {"fib_0.5", 150},
                          {"fib_0.618", 138.2}, {"fib_0.786", 121.4}, {"fib_1", 100}};
  const Case cases[] = {
      {"default levels", fib({100, 200}, PriceScaleMode::LINEAR, std::nullopt), {0, 10}, 5, defaults},
      {"style without levels", fib({100, 200}, PriceScaleMode::LINEAR, FibStyle{}), {0, 10}, 0, defaults},
      {"reversed", fib({100, 200}, PriceScaleMode::LINEAR, reversed), {0, 10}, 5,
       {{"fib_0", 100},     {"fib_0.236", 123.6}, {"fib_0.382", 138.2}, {"fib_0.5", 150},
        {"fib_0.618", 161.8}, {"fib_0.786", 178.6}, {"fib_1", 200}}},
      {"log from the scale mode", fib({100, 400}, LOG, std::nullopt), {0, 10}, 5,
       {{"fib_0", 400}, {"fib_0.236", 400 * std::pow(0.25, 0.236)}, {"fib_0.382", 400 * std::pow(0.25, 0.382)},
        {"fib_0.5", 200}, {"fib_0.618", 400 * std::pow(0.25, 0.618)}, {"fib_0.786", 400 * std::pow(0.25, 0.786)},
        {"fib_1", 100}}},
      {"style log off overrides the scale", fib({100, 200}, LOG, log_off), {0, 10}, 5, defaults},
      {"log needs positive prices", fib({0, 200}, PriceScaleMode::LINEAR, log_on), {0, 10}, 5, {}},
      {"custom levels: enabled, in order, later key wins", fib({100, 200}, PriceScaleMode::LINEAR, custom), {0, 10}, 5,
       {{"a", 100}, {"ext", 50}}},
      {"empty level list", fib({100, 200}, PriceScaleMode::LINEAR, fib_style(std::vector<FibLevel>{})), {0, 10}, 5, {}},
      {"all levels disabled", fib({100, 200}, PriceScaleMode::LINEAR, all_off), {0, 10}, 5, {}},
      {"right of both anchors", fib({100, 200}, PriceScaleMode::LINEAR, std::nullopt), {0, 10}, 11, {}},
      {"extend right", fib({100, 200}, PriceScaleMode::LINEAR, with_extend("right")), {0, 10}, 11, defaults},
      {"extend both, left side", fib({100, 200}, PriceScaleMode::LINEAR, with_extend("both")), {10, 0}, -50, defaults},
      {"extend left does not reach right", fib({100, 200}, PriceScaleMode::LINEAR, with_extend("left")), {0, 10}, 11,
       {}},
      {"extend is case-sensitive", fib({100, 200}, PriceScaleMode::LINEAR, with_extend("Right")), {0, 10}, 11, {}},
      {"extend none", fib({100, 200}, PriceScaleMode::LINEAR, with_extend("none")), {0, 10}, 11, {}},
  };
  for (const auto& c : cases) check(c);

  // An extension projects the move between the first two anchors from the third: 150 + 100 * 0.236
  // = 173.6, or 150 * 2^0.236 on a log scale. The lines start at the third anchor's index and have
  // no right end.
  auto ext = [](std::vector<double> prices, PriceScaleMode mode) {
    return drawing(DrawingKind::FibExtension, std::move(prices), mode);
  };
  auto ext_custom = ext({100, 200, 150}, PriceScaleMode::LINEAR);
  // One custom level replaces all the defaults: 150 + 2 * 100 = 350.
  ext_custom.style.fib = fib_style(std::vector<FibLevel>{{"t1", 2.0, true, {}, {}}});
  ext_custom.style.fib->reverse = true;  // not consulted by extensions
  const Case ext_cases[] = {
      {"extension defaults", ext({100, 200, 150}, PriceScaleMode::LINEAR), {0, 10, 20}, 25,
       {{"ext_0", 150},
        {"ext_0.236", 173.6},
        {"ext_0.382", 188.2},
        {"ext_0.5", 200},
        {"ext_0.618", 211.8},
        {"ext_0.786", 228.6},
        {"ext_1", 250},
        {"ext_1.618", 311.8},
        {"ext_2.618", 411.8}}},
      {"extension before anchor 2", ext({100, 200, 150}, PriceScaleMode::LINEAR), {0, 10, 20}, 19.9, {}},
      {"extension on a log scale", ext({100, 200, 150}, LOG), {0, 10, 20}, 1e6,
       {{"ext_0", 150},
        {"ext_0.236", 150 * std::pow(2.0, 0.236)},
        {"ext_0.382", 150 * std::pow(2.0, 0.382)},
        {"ext_0.5", 150 * std::sqrt(2.0)},
        {"ext_0.618", 150 * std::pow(2.0, 0.618)},
        {"ext_0.786", 150 * std::pow(2.0, 0.786)},
        {"ext_1", 300},
        {"ext_1.618", 150 * std::pow(2.0, 1.618)},
        {"ext_2.618", 150 * std::pow(2.0, 2.618)}}},
      {"extension with style levels", ext_custom, {0, 10, 20}, 20, {{"t1", 350}}},
      {"extension needs three anchors", ext({100, 200}, PriceScaleMode::LINEAR), {0, 10, 20}, 25, {}},
  };
  for (const auto& c : ext_cases) check(c);
}

// Target and stop are each left out when they lie on the wrong side of the entry, without
// affecting the other lines. A long position with target 90 under entry 100 keeps its stop at 95;
// a short one with the same prices keeps the target and loses the stop.
TEST(DrawingPriceAt, PositionsRangesAndBoxes) {
  // Sets the rectangle style whatever the kind is, so that the ellipse row can show the extension
  // is not applied there.
  auto rect_extending = [](const char* e, DrawingKind kind) {
    auto d = drawing(kind, {100, 200});
    d.style.rectangle = RectangleStyle{};
    d.style.rectangle->extend = e;
    return d;
  };
  // The rectangle at 1e305 loses only its mid line: the log mean is 702.3, past the e^700 limit,
  // while the edges are the anchor prices themselves. A channel in the same situation drops every
  // line.
  const Case cases[] = {
      {"long with target below entry", drawing(DrawingKind::LongPosition, {100, 90, 95}), {0, 10, 10}, 5,
       {{"entry", 100}, {"sl", 95}}},
      {"long complete", drawing(DrawingKind::LongPosition, {100, 120, 90}, LOG), {0, 10, 10}, 10,
       {{"entry", 100}, {"tp", 120}, {"sl", 90}}},
      {"short complete", drawing(DrawingKind::ShortPosition, {100, 90, 110}), {0, 10, 10}, 0,
       {{"entry", 100}, {"tp", 90}, {"sl", 110}}},
      {"short with stop below entry", drawing(DrawingKind::ShortPosition, {100, 90, 95}), {0, 10, 10}, 3,
       {{"entry", 100}, {"tp", 90}}},
      {"left of the leftmost index", drawing(DrawingKind::LongPosition, {100, 120, 90}), {5, 10, 8}, 4.9, {}},
      {"NaN index passed over", drawing(DrawingKind::LongPosition, {100, 120, 90}), {5, NaN, 8}, 7,
       {{"entry", 100}, {"tp", 120}, {"sl", 90}}},
      {"ratio applies", drawing(DrawingKind::LongPosition, {100, 120, 90}), {0, 10, 10}, 5,
       {{"entry", 200}, {"tp", 240}, {"sl", 180}}, 2.0},
      {"price range", drawing(DrawingKind::PriceRange, {100, 120}), {10, 0}, 5, {{"start", 100}, {"end", 120}}},
      {"date range", drawing(DrawingKind::DateRange, {100, 120}, LOG), {0, 10}, 10, {{"start", 100}, {"end", 120}}},
      {"measure outside", drawing(DrawingKind::Measure, {100, 120}), {0, 10}, 10.1, {}},
      {"rect linear", drawing(DrawingKind::Rect, {200, 100}), {0, 10}, 5, {{"upper", 200}, {"lower", 100}, {"mid", 150}}},
      {"rect log mid", drawing(DrawingKind::Rect, {100, 200}, LOG), {0, 10}, 5,
       {{"upper", 200}, {"lower", 100}, {"mid", std::sqrt(20000.0)}}},
      {"rect mid overflows alone", drawing(DrawingKind::Rect, {1e305, 1e305}, LOG), {0, 10}, 5,
       {{"upper", 1e305}, {"lower", 1e305}}},
      {"rect outside", drawing(DrawingKind::Rect, {100, 200}), {0, 10}, 11, {}},
      {"rect extends right", rect_extending("right", DrawingKind::Rect), {0, 10}, 1e9,
       {{"upper", 200}, {"lower", 100}, {"mid", 150}}},
      {"rect extends left only", rect_extending("left", DrawingKind::Rect), {0, 10}, 11, {}},
      {"ellipse ignores extend", rect_extending("both", DrawingKind::Ellipse), {0, 10}, 11, {}},
      {"ellipse inside", drawing(DrawingKind::Ellipse, {100, 400}, LOG), {0, 10}, 0,
       {{"upper", 400}, {"lower", 100}, {"mid", 200}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(DrawingPriceAt, KindsWithoutLinesGiveNothing) {
  // Relies on the kinds being numbered from 0 without gaps.
  for (std::size_t k = 0; k < kDrawingKindCount; ++k) {
    const auto kind = static_cast<DrawingKind>(k);
    // Seven anchors, with index 5 inside every span they form, ensure that an empty answer comes
    // from the kind itself and not from missing anchors or a position outside the drawing.
    auto d = drawing(kind, {100, 200, 150, 120, 110, 105, 101});
    const auto lines = drawing_price_at(d, 5, std::vector<double>{0, 10, 5, 6, 7, 8, 9}, 1.0);
    // The check works both ways, so a kind that gains or loses price lines has to be changed here
    // too.
    static const std::set<DrawingKind> priced = {
        DrawingKind::TrendLine,  DrawingKind::Ray,          DrawingKind::ExtendedLine,  DrawingKind::InfoLine,
        DrawingKind::HLine,      DrawingKind::HRay,         DrawingKind::CrossLine,     DrawingKind::Channel,
        DrawingKind::Pitchfork,  DrawingKind::Fib,          DrawingKind::FibExtension,  DrawingKind::LongPosition,
        DrawingKind::ShortPosition, DrawingKind::PriceRange, DrawingKind::DateRange,    DrawingKind::Measure,
        DrawingKind::ArrowLine,  DrawingKind::Rect,         DrawingKind::Ellipse};
    EXPECT_EQ(lines.empty(), !priced.count(kind)) << drawing_kind_name(kind);
  }
}

// A line that was dropped is absent from the object, not null: the target of 90 under the entry
// leaves no "tp" key. Whole prices keep their ".0".
TEST(DrawingPriceAt, RepliesAsAnObject) {
  EXPECT_EQ(encode_drawing_line_prices_json({}), "{}");
  const auto lines = drawing_price_at(drawing(DrawingKind::LongPosition, {100, 90, 95}), 5, std::vector<double>{0, 10, 10}, 1);
  EXPECT_EQ(encode_drawing_line_prices_json(lines), R"({"entry":100.0,"sl":95.0})");
}

// Percentage mode interpolates linearly, hence 15 halfway between 10 and 20. On a log scale the
// midpoint of 10 and 1000 is their geometric mean, 100, compared with a tolerance because of the
// rounding in log and exp. Equal indices give no value, as there is no slope.
TEST(InterpolateAnchorPrice, LinearAndLog) {
  EXPECT_EQ(interpolate_anchor_price(0, 10, 10, 20, 5, PriceScaleMode::PERCENTAGE), 15.0);
  EXPECT_NEAR(*interpolate_anchor_price(0, 10, 10, 1000, 5, LOG), 100.0, 1e-10);
  EXPECT_FALSE(interpolate_anchor_price(1, 10, 1, 20, 5, PriceScaleMode::LINEAR));
  EXPECT_FALSE(interpolate_anchor_price(0, 1, 1, 1e300, 3, LOG));  // e^(3 * 690.8) overflows
  // A linear result that overflows is no value either.
  EXPECT_FALSE(interpolate_anchor_price(0, -1e308, 1, 1e308, 2, PriceScaleMode::LINEAR));
}

// Between bars the index is interpolated across an ordinary gap, but snaps to the nearer bar
// across a gap much wider than the usual step: 100000 between 60000 and 600000 gives 1, not a
// fraction. Outside the list it is extrapolated by one step per bar.
TEST(BarIndexAtTime, InterpolatesSnapsAndExtrapolates) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct TimeCase {
    const char* what;
    std::vector<std::int64_t> times;
    std::int64_t target;
    // Zero means unknown, and the step is then taken from the recent differences, or is one minute
    // when none is positive. A given interval wins: 240000 is 120000 past bar 2, which at 30000
    // per bar is index 6. In the 34-bar row, using the early difference of 1000 as the step would
    // give 93 instead of 34.
    std::int64_t interval;
    // No value is expected only for an empty list.
    std::optional<double> expected;
  } cases[] = {
      {"inside an ordinary gap", {0, 60000, 120000}, 90000, 0, 1.5},
      {"before the first bar", {0, 60000, 120000}, -60000, 0, -1.0},
      {"after the last bar", {0, 60000, 120000}, 240000, 0, 4.0},
      {"exactly at a bar", {0, 60000, 120000}, 60000, 0, 1.0},
      {"nominal interval wins", {0, 60000, 120000}, 240000, 30000, 6.0},
      {"wide gap, nearer the earlier bar", {0, 60000, 600000}, 100000, 0, 1.0},
      {"wide gap, nearer the later bar", {0, 60000, 600000}, 500000, 0, 2.0},
      {"wide gap, tie goes to the earlier bar", {0, 60000, 600000}, 330000, 0, 1.0},
      {"single bar, unknown interval", {0}, 60000, 0, 1.0},
      {"step from the last 32 differences only", {0, 1000, 61000, 121000, 181000, 241000, 301000, 361000, 421000, 481000,
        541000, 601000, 661000, 721000, 781000, 841000, 901000, 961000, 1021000, 1081000, 1141000, 1201000, 1261000,
        1321000, 1381000, 1441000, 1501000, 1561000, 1621000, 1681000, 1741000, 1801000, 1861000, 1921000},
       1981000, 0, 34.0},
      {"no positive difference", {5, 5, 5}, 60005, 0, 3.0},
      {"empty list", {}, 0, 0, std::nullopt},
      // Extreme anchor times: the differences do not wrap.
      {"far before positive times", {1'000'000'000'000, 1'000'000'060'000}, kMin, 0,
       (static_cast<double>(kMin) - 1e12) / 60000.0},
      {"far after negative times", {-1'000'000'000'000, -999'999'940'000}, kMax, 0,
       (static_cast<double>(kMax) + 1e12) / 60000.0 + 1.0},
      {"bars at both ends of the range", {kMin, kMax}, 0, 0, 0.5},
      {"huge interval", {0, 60000}, kMin, kMax, static_cast<double>(kMin) / static_cast<double>(kMax)},
  };
  for (const auto& c : cases) {
    auto got = bar_index_at_time(c.times, c.target, c.interval);
    // Unlike in check(), a failure here ends the whole test, so later rows do not run.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      // The tolerance is purely relative, so a row expecting index 0 would demand an exact match.
      EXPECT_NEAR(*got, *c.expected, std::fabs(*c.expected) * 1e-12) << c.what;
    }
  }
}

}  // namespace
}  // namespace qx
