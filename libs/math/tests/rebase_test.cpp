/*
 * Checks how drawing anchors and single prices move from one price basis to another, where a basis
 * shows a reference as scale * reference + offset. The anchor tests build a history and a drawing
 * with the two helpers, run rebase_anchors on the drawing in place, and compare prices, references
 * and the drawing's own basis afterwards. Quoted price pairs, where they apply, take the place of
 * the formula. The last test feeds rebase_price directly, including inputs it answers by handing
 * the price back.
 */
#include "qx/math/rebase.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace qx::math {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kT = 1700000000000;

// The single raw segment starts at time 0, so it covers the anchor times used here. The precision
// sets the price grid: 2 decimals give a tick of 0.01.
TargetedDrawingBasisHistory history(std::optional<DrawingPriceBasis> basis, DrawingPriceBasis seg,
                                    std::uint32_t precision = 2) {
  TargetedDrawingBasisHistory h;
  h.basis = basis;
  h.raw = {DatedDrawingBasis{0, seg}};
  h.forward = DrawingPriceBasis{0.9, 0.0};
  h.precision = precision;
  return h;
}

DrawingObject drawing(std::vector<LogicalAnchor> anchors, std::optional<DrawingPriceBasis> native = {}) {
  DrawingObject d;
  d.id = "d1";
  d.anchors = std::move(anchors);
  d.native_basis = native;
  // A baseline is set on purpose, so that a rebase that clears it can be told from one that leaves
  // the drawing alone.
  d.adj_baseline = 3.5;
  return d;
}

// With segment {2, 1}, a price of 21 reads back as reference (21 - 1) / 2 = 10. A native basis,
// when present, replaces the segment in that step: {4, 2} turns 42 into 10. A reference already
// stored wins over the price, so reference 7 shows as 7 under the identity target and as 15 in the
// segment. The stored price survives if it lies within half a tick of that result, as 15.004 does,
// or if the native basis already equals the target.
TEST(RebaseAnchors, ReferencePriceAndTargetBasis) {
  const DrawingPriceBasis seg{2, 1};
  const DrawingPriceBasis identity{1, 0};
  struct Case {
    const char* what;
    std::optional<DrawingPriceBasis> basis;
    std::optional<DrawingPriceBasis> native;
    LogicalAnchor anchor;
    LogicalAnchor want;
  } cases[] = {
      {"no bases: reference filled, price kept", {}, {}, {kT, 21, {}}, {kT, 21, 10}},
      {"identity target re-displays", identity, {}, {kT, 21, {}}, {kT, 10, 10}},
      {"known reference kept, price follows target", identity, {}, {kT, 21, 7}, {kT, 7, 7}},
      {"known reference re-displayed in the segment when it moved", {}, {}, {kT, 21, 7}, {kT, 15, 7}},
      {"known reference within half a tick stays", {}, {}, {kT, 15.004, 7}, {kT, 15.004, 7}},
      {"identity native basis reads the price as reference", seg, identity, {kT, 10, {}}, {kT, 21, 10}},
      {"native basis divides out its own parts", identity, DrawingPriceBasis{4, 2}, {kT, 42, {}}, {kT, 10, 10}},
      {"native equal to target keeps the price", seg, seg, {kT, 21, 3}, {kT, 21, 3}},
      {"off-grid price is not snapped", identity, {}, {kT, 21.0001, {}}, {kT, 10.00005, 10.00005}},
  };
  for (const auto& c : cases) {
    DrawingObject d = drawing({c.anchor}, c.native);
    rebase_anchors(d, history(c.basis, seg));
    ASSERT_EQ(d.anchors.size(), 1u);
    EXPECT_EQ(d.anchors[0], c.want) << c.what;
    // The drawing takes over the target basis, or loses its own if there is none, so a later
    // rebase starts from the basis the prices are now in.
    EXPECT_EQ(d.native_basis, c.basis) << c.what;
    EXPECT_EQ(d.adj_baseline, std::nullopt) << c.what;
  }
}

TEST(RebaseAnchors, ForwardQuotesTranslateExactly) {
  const DrawingPriceBasis seg{2, 1};
  const DrawingPriceBasis forward{0.9, 0.0};
  auto with_quotes = [&](std::optional<DrawingPriceBasis> basis) {
    auto h = history(basis, seg);
    // The pairs hold a price and its reference. Both differ from what the formulas give, so the
    // result shows which source was used.
    h.forward_quotes = {{kT - 1000, {{20.99, 9.996}, {9.01, 10.0}}}};
    return h;
  };
  // Current basis equals forward: the quoted price wins over 0.9 * 10 = 9.
  DrawingObject d = drawing({{kT, 21, {}}});
  rebase_anchors(d, with_quotes(forward));
  EXPECT_EQ(d.anchors[0], (LogicalAnchor{kT, 9.01, 10.0}));
  // Any other basis computes the price.
  d = drawing({{kT, 21, {}}});
  rebase_anchors(d, with_quotes(DrawingPriceBasis{0.8, 0.0}));
  EXPECT_EQ(d.anchors[0], (LogicalAnchor{kT, 8, 10.0}));
  // A quote more than a day old does not apply.
  d = drawing({{kT + 86400000, 21, {}}});
  rebase_anchors(d, with_quotes(forward));
  EXPECT_EQ(d.anchors[0], (LogicalAnchor{kT + 86400000, 9, 10.0}));
  // A non-identity native basis finds its reference in the quotes, unsnapped.
  d = drawing({{kT, 20.99, {}}}, seg);
  rebase_anchors(d, with_quotes(DrawingPriceBasis{1, 0}));
  EXPECT_EQ(d.anchors[0], (LogicalAnchor{kT, 9.996, 9.996}));
}

TEST(RebaseAnchors, UnusableInputsLeaveTheDrawingAlone) {
  const DrawingPriceBasis seg{2, 1};
  const DrawingObject original = drawing({{kT, 21, {}}});
  struct Case {
    const char* what;
    TargetedDrawingBasisHistory h;
  } cases[] = {
      {"no segments", [&] { auto h = history(DrawingPriceBasis{1, 0}, seg); h.raw.clear(); return h; }()},
      {"grid factor overflows", history(DrawingPriceBasis{1, 0}, seg, 400)},
      {"zero target scale", history(DrawingPriceBasis{0, 5}, seg)},
      {"negative target scale", history(DrawingPriceBasis{-1, 0}, seg)},
      {"NaN target scale", history(DrawingPriceBasis{kNaN, 0}, seg)},
      {"infinite target offset", history(DrawingPriceBasis{1, kInf}, seg)},
  };
  for (const auto& c : cases) {
    DrawingObject d = original;
    rebase_anchors(d, c.h);
    // The whole drawing is compared: the baseline and the absent native basis must survive too.
    EXPECT_EQ(d, original) << c.what;
  }
  // Without a current basis, an unusable segment leaves its anchors' prices alone.
  DrawingObject d = drawing({{kT, 21, {}}});
  rebase_anchors(d, history({}, DrawingPriceBasis{0, 3}));
  EXPECT_EQ(d.anchors, original.anchors);
  EXPECT_EQ(d.adj_baseline, std::nullopt);
}

// The result is (price - fo) / fs * ts + to, rounded to the grid only if the input price was on
// it: 10.25 is a whole number of hundredths but not of tenths. Unusable parameters return the
// price unchanged.
TEST(RebasePrice, ConvertsAndSnapsGridPrices) {
  struct Case {
    const char* what;
    double price, fs, fo, ts, to, g, want;
  } cases[] = {
      {"on the 0.01 grid, half up", 10.25, 1, 0, 0.5, 0, 100, 5.13},
      {"off the 0.1 grid, as computed", 10.25, 1, 0, 0.5, 0, 10, 5.125},
      {"snapping repairs the product", 3.3, 1, 0, 3, 0, 10, 9.9},
      {"into the reference space and back", 21, 2, 1, 1, 0, 100, 10},
      {"zero from scale", 7, 0, 0, 2, 0, 100, 7},
      {"NaN from offset", 7, 1, kNaN, 2, 0, 100, 7},
      {"zero to scale would flatten", 7, 1, 0, 0, 3, 100, 7},
      {"negative to scale would flip", 7, 1, 0, -2, 0, 100, 7},
      {"infinite to offset", 7, 1, 0, 2, kInf, 100, 7},
      {"infinite grid factor", 7, 1, 0, 2, 0, kInf, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(rebase_price(c.price, c.fs, c.fo, c.ts, c.to, c.g), c.want) << c.what;
}

}  // namespace
}  // namespace qx::math
