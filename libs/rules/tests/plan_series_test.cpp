/*
 * Drives PlanSeries with hand-made bars and checks the values, flags and price ranges it hands
 * out, then runs the plan functions on top of them. A series is built from history, whose last bar
 * counts as still forming, and then grows by update calls in time order. Each accepted update
 * yields the current values, those of the previous tick and those of the previous bar. Because a
 * series keeps state, the steps inside a test depend on one another and can't be reordered. The
 * last test compares random bars, forming and finished, with values computed from scratch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "qx/math/drawing_geometry.hpp"
#include "qx/math/indicator_factory.hpp"
#include "qx/rules/condition_eval.hpp"
#include "qx/rules/plan_step.hpp"
#include "qx/rules/series/plan_series.hpp"
#include "rules_fixtures.hpp"

namespace qx::rules {
namespace {

using namespace fixtures;

// One hour in milliseconds, the spacing of the H1 bars every series here is built with.
constexpr std::int64_t kH = 3600000;
// Start of most bar series. It lies 6400 seconds before kDay, so hourly bars counted from here
// cross a UTC midnight after the second one.
constexpr std::int64_t kT0 = 1700000000000;
constexpr std::int64_t kDay = 1700006400000;  // a UTC midnight
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Takes the key from the spec itself, so a reference always names the same indicator as the spec
// object, whatever text its hash has.
std::string ind(const IndicatorSpec& spec, const char* output) {
  return "indicator:" + spec.hash() + ":" + output;
}

// Anchors are written as {time, price, {}}. The adjustment baseline is left alone here; the one
// test that needs it sets it afterwards.
DrawingObject drawing(const char* id, DrawingKind kind, std::vector<LogicalAnchor> anchors) {
  DrawingObject d;
  d.id = id;
  d.symbol_id = SymbolId{"BINANCE", "BTCUSDT", Market::CRYPTO};
  d.kind = kind;
  d.anchors = std::move(anchors);
  d.style.line_width = 1;
  return d;
}

// Closes run through start - 3 to start + 3 and repeat every 7 bars: with start 100 they are 97,
// 98, ... 103, 97. Open equals close, and high and low lie 1 to either side, so the average price
// of a bar is its close.
std::vector<Bar> hourly(std::size_t n, double start = 100) {
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = start + static_cast<double>(i % 7) - 3;
    bars.push_back(bar(kT0 + static_cast<std::int64_t>(i) * kH, c, c + 1, c - 1, c, 10));
  }
  return bars;
}

// A failed build is recorded as a test failure with its message, and an empty series is returned
// so the caller can go on. ASSERT macros can't be used here, as they need a function returning
// void.
PlanSeries make(std::unordered_set<ValueRef> refs, std::span<const Bar> history,
                std::span<const DrawingObject> drawings = {}, std::optional<double> baseline = std::nullopt,
                std::span<const std::int64_t> earlier = {}) {
  auto s = PlanSeries::build(refs, drawings, Timeframe::H1, baseline, history, earlier, Market::CRYPTO, VwapAnchor{});
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return s ? std::move(*s) : PlanSeries{};
}

// With no history there is no last bar to compare times with, so even a negative time is accepted
// as the first bar.
TEST(PlanSeries, BuildWithoutBarsAcceptsAnyFirstBar) {
  PlanSeries s = make({vr("price:last"), vr("bar:volume")}, {});
  EXPECT_TRUE(s.fresh);
  EXPECT_TRUE(s.current_values.empty());
  EXPECT_TRUE(s.prev_bar_values.empty());
  auto u = s.update(bar(-5, 10, 12, 9, 11), false);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->new_bar && u->changed && u->fresh);
  // No earlier tick tells how the price moved, so the range is the close 11 alone and not the
  // bar's 9 to 12.
  EXPECT_EQ(u->path_low, 11);
  EXPECT_EQ(u->path_high, 11);
  EXPECT_TRUE(u->prev_tick_values.empty());
  EXPECT_TRUE(u->prev_bar_values.empty());
  EXPECT_EQ(u->values.get(vr("price:last")), 11);
  // The flag is handed to the first update and cleared in the series, so only that update reports
  // fresh.
  EXPECT_FALSE(s.fresh);

  // One history bar is fed as forming: no previous bar values yet.
  std::vector<Bar> one = {bar(kT0, 10, 12, 9, 11)};
  PlanSeries single = make({vr("bar:close")}, one);
  EXPECT_EQ(single.current_values.get(vr("bar:close")), 11);
  EXPECT_TRUE(single.prev_bar_values.empty());
  // The second member says whether the bar is finished; history leaves it false, so the same bar
  // may still be updated.
  EXPECT_EQ(single.last_bar, (std::pair<Bar, bool>{one[0], false}));
}

// One series is carried through the whole test. Every refusal below depends on the last accepted
// bar and on whether it was finished.
TEST(PlanSeries, OrderAndFlagsOfLiveBars) {
  std::vector<Bar> history = hourly(5);
  PlanSeries s = make({vr("bar:close"), vr("bar:volume")}, history);
  const Bar forming = history.back();
  // The closes are 97, 98, 99, 100, 101. The last bar counts as forming, so the previous bar is
  // index 3 with close 100.
  EXPECT_EQ(s.prev_bar_values.get(vr("bar:close")), history[3].close);
  EXPECT_EQ(s.bar_times.size(), 5u);

  // Finishing the forming bar is accepted even with equal values.
  auto done = s.update(forming, true);
  ASSERT_TRUE(done);
  // The values are equal, so changed stays false, yet the update is accepted because the bar goes
  // from forming to finished.
  EXPECT_FALSE(done->changed);
  EXPECT_FALSE(done->new_bar);
  EXPECT_TRUE(done->fresh);
  EXPECT_EQ(done->prev_bar_values.get(vr("bar:close")), history[3].close);
  // Once the bar is finished, its values move into the series as those of the previous bar for the
  // next update. The update just returned still carries those of history[3]. shares checks that
  // both maps use one storage, not just equal numbers.
  EXPECT_TRUE(s.prev_bar_values.shares(done->values));
  EXPECT_FALSE(s.update(forming, true));   // a finished bar is not repeated
  EXPECT_FALSE(s.update(forming, false));
  EXPECT_FALSE(s.update(history[2], false));  // older

  // A forming bar fed twice: the repeat is refused unless its volume is NaN.
  const std::int64_t t = forming.time + kH;
  ASSERT_TRUE(s.update(bar(t, 100, 101, 99, 100.5), false));
  EXPECT_FALSE(s.update(bar(t, 100, 101, 99, 100.5), false));
  // The first pass differs from the stored bar anyway, as its volume was finite. Only the second
  // pass is a true repeat, and it counts as changed because NaN is not equal to itself.
  for (int i = 0; i < 2; ++i) {
    auto nan_volume = s.update(bar(t, 100, 101, 99, 100.5, kNan), false);
    ASSERT_TRUE(nan_volume);
    EXPECT_TRUE(nan_volume->changed);
    EXPECT_TRUE(std::isnan(*nan_volume->values.get(vr("bar:volume"))));
  }

  // A later forming bar after a forming bar: the earlier bar's last values become the
  // previous bar's.
  auto next = s.update(bar(t + kH, 100.5, 100.5, 100.5, 100.5), false);
  ASSERT_TRUE(next);
  // The bar at t was never marked finished, so its last tick is the best record of its end; the
  // two maps are one and the same.
  EXPECT_TRUE(next->prev_bar_values.shares(next->prev_tick_values));
  EXPECT_TRUE(next->new_bar);

  // Unsound bars are refused and change nothing.
  const auto before_times = s.bar_times;
  // In turn: negative volume, infinite volume, a low of 1.5 above the open of 1, and a NaN high.
  // All are later than the last bar, so their time can't be the reason for the refusal.
  for (const Bar& b : {bar(t + 2 * kH, 1, 1, 1, 1, -1), bar(t + 2 * kH, 1, 1, 1, 1, INFINITY),
                       bar(t + 2 * kH, 1, 2, 1.5, 1.8), bar(t + 2 * kH, 1, kNan, 1, 1)})
    EXPECT_FALSE(s.update(b, false));
  EXPECT_EQ(s.bar_times, before_times);
}

// The range of an update covers the prices passed since the previous tick. It spans the previous
// close and the new one, and is stretched to the bar's high or low only when that extreme is new.
TEST(PlanSeries, TraversedRangeWithinABar) {
  PlanSeries s = make({vr("price:last")}, {});
  // The rows go to one series in order. In the fourth, the low falls from 100 to 98, so the range
  // starts there, while its upper end is the previous close 100.5 and not the old high 102.
  struct Step {
    Bar b;
    double low, high;
  } steps[] = {
      {bar(kT0, 100, 100, 100, 100), 100, 100},        // first bar: its close
      {bar(kT0, 100, 102, 100, 101), 100, 102},        // new high
      {bar(kT0, 100, 102, 100, 100.5), 100.5, 101},    // between the closes
      {bar(kT0, 100, 102, 98, 99), 98, 100.5},         // new low
      {bar(kT0 + kH, 99, 99.5, 97, 98), 97, 99.5},     // new bar: its whole range
  };
  for (const auto& st : steps) {
    auto u = s.update(st.b, false);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->path_low, st.low) << st.b.close;
    EXPECT_EQ(u->path_high, st.high) << st.b.close;
  }
}

TEST(PlanSeries, IndicatorEnginesAreSharedPerSpecKey) {
  const std::string dif = ind(MacdSpec{}, "dif");
  const std::string dea = ind(MacdSpec{}, "dea");
  // Four references but three engines: both MACD outputs come from one spec, while the two EMA
  // texts are different keys and are not merged.
  std::unordered_set<ValueRef> refs{vr(dif), vr(dea), vr("indicator:ema_20:value"),
                                    vr("indicator:ema_20_close:value")};
  std::vector<Bar> history = hourly(60);
  PlanSeries s = make(refs, history);
  EXPECT_EQ(s.indicator_entries.size(), 3u);  // MACD once; the EMA under two key texts
  // One target for each output that is referenced, so a single MACD step serves both dif and dea.
  EXPECT_EQ(s.indicator_entries.at(IndicatorSpec(MacdSpec{}).hash()).targets.size(), 2u);
  // Separate engines fed the same bars must still agree exactly.
  EXPECT_EQ(s.current_values.get(vr("indicator:ema_20:value")), s.current_values.get(vr("indicator:ema_20_close:value")));
  EXPECT_TRUE(s.current_values.finite(vr(dif)));
}

TEST(PlanSeries, VwapTakesTheCallersAnchor) {
  const std::string vwap = ind(VwapSpec{}, "value");
  // Four hours of one UTC day, after earlier trades of that day: 1000 units at 50.
  std::vector<Bar> history;
  // Moved from kT0 to kDay so that all four bars fall in one UTC day; from kT0 they would cross
  // midnight, where a daily VWAP starts anew.
  for (const Bar& b : hourly(4)) history.push_back(Bar{b.time - kT0 + kDay, b.open, b.high, b.low, b.close, b.volume});
  // Carries the turnover and the volume traded before the first bar, 50 x 1000 = 50000 and 1000.
  const VwapAnchor anchor{true, history[0].time, 50.0 * 1000, 1000};
  auto with = PlanSeries::build({vr(vwap)}, {}, Timeframe::H1, std::nullopt, history, {}, Market::CRYPTO, anchor);
  auto without =
      PlanSeries::build({vr(vwap)}, {}, Timeframe::H1, std::nullopt, history, {}, Market::CRYPTO, VwapAnchor{});
  ASSERT_TRUE(with && without);
  // A separate engine with the same anchor gives the expected value, so the test covers the
  // handing over of the anchor and not the formula.
  auto engine = create_indicator_engine_plain(IndicatorSpec(VwapSpec{}), Market::CRYPTO, anchor);
  const double expected_value = engine->compute(history).back().values[0];
  EXPECT_EQ(with->current_values.get(vr(vwap)), expected_value);
  // Bars alone average 98.5, from closes 97 to 100 at volume 10 each. With the anchor it is (50000
  // + 3940) / 1040, about 51.9, so the margin of 1 can't be met by rounding.
  EXPECT_LT(*with->current_values.get(vr(vwap)), *without->current_values.get(vr(vwap)) - 1);
}

// Separates two outcomes: a reference that can't be understood fails the whole build, while one
// that is well formed but has nothing to serve it merely stays without a value.
TEST(PlanSeries, BuildFailuresAndReferencesWithoutValue) {
  struct Case {
    const char* ref;
    const char* error;
  } cases[] = {
      {"indicator:nonsense_1:value", "invalid indicator spec hash 'nonsense_1'"},
      {"indicator:sma_20_close:upper", "unknown output key 'upper' for indicator 'sma_20_close'"},
  };
  std::vector<Bar> history = hourly(3);
  for (const auto& c : cases) {
    // The valid bar:close beside the bad reference doesn't rescue the build.
    auto s = PlanSeries::build({vr(c.ref), vr("bar:close")}, {}, Timeframe::H1, std::nullopt, history, {},
                               Market::US, VwapAnchor{});
    ASSERT_FALSE(s) << c.ref;
    EXPECT_EQ(s.error().message(), c.error);
  }

  // A relative-strength output, a drawing that is missing or has no lines: built, and
  // never a value, while the other references keep theirs.
  const std::string rs = ind(RsSpec{}, "value");
  std::vector<DrawingObject> drawings = {drawing("v", DrawingKind::VLine, {{kT0, 100, {}}}),
                                         drawing("h", DrawingKind::HLine, {{kT0, 105, {}}})};
  PlanSeries s = make({vr(rs), vr("drawing:v:main"), vr("drawing:gone:main"), vr("drawing:h:main"),
                       vr("drawing:h:upper"), vr("bar:close")},
                      history, drawings);
  // No engine is created for the relative strength, although its reference parses as an indicator.
  EXPECT_TRUE(s.indicator_entries.empty());
  // Only the horizontal line gets an entry. Its line upper does not exist, but the drawing does,
  // so drawing:h:upper is missing from the unserved list and just has no value.
  EXPECT_EQ(s.drawing_levels.size(), 1u);
  std::vector<ValueRef> unserved = {vr(rs), vr("drawing:v:main"), vr("drawing:gone:main")};
  // Sorted because the series keeps its list in order, while the references came from an unordered
  // set.
  std::sort(unserved.begin(), unserved.end());
  EXPECT_EQ(s.unserved_refs, unserved);

  // A plan reading the relative strength is stepped without effect: the value is missing.
  TradePlan plan = base_plan();
  plan.logic = cmp(Comparison::GT, ref(rs.c_str()), num(0));
  PlanState state;
  for (int i = 0; i < 3; ++i) {
    // The three history bars take hours 0 to 2, so these start at hour 3 and each is a new
    // finished bar.
    auto u = s.update(bar(kT0 + (3 + i) * kH, 100, 101, 99, 100), true);
    ASSERT_TRUE(u);
    // Just drawing:h:main and bar:close; references without a value are absent from the map, not
    // stored as NaN.
    EXPECT_EQ(u->values.size(), 2u);
    EXPECT_EQ(u->values.get(vr("drawing:h:main")), 105);
    EXPECT_FALSE(u->values.contains(vr(rs)));
    EXPECT_FALSE(inputs_ready(plan.logic, *u, u->prev_tick_values));
    EXPECT_TRUE(plan_step(state, plan, *u, kT0).empty());
  }
  // Not even a checkpoint is left behind, so the plan can be evaluated in full once the value
  // exists.
  EXPECT_EQ(state, PlanState{});
}

TEST(PlanSeries, DrawingAnchorsAndAdjustmentRatio) {
  // Anchor 1 lies five hours after the first bar: extrapolated by the timeframe until
  // the series reaches it, then kept.
  std::vector<DrawingObject> drawings = {
      drawing("line", DrawingKind::ExtendedLine, {{kT0, 100, {}}, {kT0 + 5 * kH, 110, {}}})};
  std::vector<Bar> history = {bar(kT0, 100, 100, 100, 100)};
  PlanSeries s = make({vr("drawing:line:main")}, history, drawings);
  // A reference into the series, so the checks below see the anchors as each update leaves them.
  const DrawingLevels& d = s.drawing_levels[0];
  EXPECT_EQ(d.anchor_index, (std::vector<double>{0, 5}));
  EXPECT_EQ(d.anchor_fixed, (std::vector<bool>{true, false}));

  // This bar gets index 1, and the anchor is still two hours away, so it is estimated at 1 + 2 =
  // 3. The line then rises 10 over 3 bars and stands at 100 + 10/3.
  auto u = s.update(bar(kT0 + 3 * kH, 100, 100, 100, 100), true);  // two hours skipped
  ASSERT_TRUE(u);
  EXPECT_EQ(d.anchor_index, (std::vector<double>{0, 3}));  // now two bars ahead of index 1
  EXPECT_EQ(u->values.get(vr("drawing:line:main")), 100 + 10.0 / 3);
  // The bar takes index 2 and has the anchor's own time, so the estimate gives way to a real
  // index, which later bars no longer move.
  u = s.update(bar(kT0 + 5 * kH, 100, 100, 100, 100), true);
  EXPECT_EQ(d.anchor_index, (std::vector<double>{0, 2}));
  EXPECT_EQ(d.anchor_fixed, (std::vector<bool>{true, true}));
  EXPECT_EQ(u->values.get(vr("drawing:line:main")), 110);
  u = s.update(bar(kT0 + 6 * kH, 100, 100, 100, 100), true);
  EXPECT_EQ(d.anchor_index, (std::vector<double>{0, 2}));
  // Index 3 on a line rising 10 over 2 bars: 100 + 10 x 3 / 2 = 115, past the second anchor.
  EXPECT_EQ(u->values.get(vr("drawing:line:main")), 115);

  // An anchor before the first history bar is placed on the caller's earlier times.
  std::vector<std::int64_t> earlier = {kT0 - 2 * kH, kT0 - kH};
  std::vector<DrawingObject> early = {drawing("e", DrawingKind::ExtendedLine, {{kT0 - 2 * kH, 90, {}}, {kT0, 100, {}}})};
  PlanSeries with_earlier = make({vr("drawing:e:main")}, history, early, std::nullopt, earlier);
  // The earlier times take indices 0 and 1, so the only history bar is index 2, where the second
  // anchor puts the line at 100.
  EXPECT_EQ(with_earlier.drawing_levels[0].anchor_index, (std::vector<double>{0, 2}));
  EXPECT_EQ(with_earlier.current_values.get(vr("drawing:e:main")), 100);

  // The price is scaled by series / drawing, 105 x 4 / 2 = 210, only if both baselines are usable.
  // A missing, NaN or nearly zero one on either side leaves the price as drawn.
  struct Case {
    std::optional<double> series, drawing;
    double price;
  } cases[] = {
      {4, 2, 210}, {std::nullopt, 2, 105}, {4, std::nullopt, 105}, {4, 1e-12, 105}, {1e-13, 2, 105}, {kNan, 2, 105},
  };
  for (const auto& c : cases) {
    std::vector<DrawingObject> h = {drawing("h", DrawingKind::HLine, {{kT0, 105, {}}})};
    h[0].adj_baseline = c.drawing;
    PlanSeries adj = make({vr("drawing:h:main")}, history, h, c.series);
    EXPECT_EQ(adj.current_values.get(vr("drawing:h:main")), c.price);
  }
}

// The line rises 1 per bar from 100, so its value shows directly which index the series believes
// it is at.
TEST(PlanSeries, TimeAxisIsCutButIndicesStayAbsolute) {
  std::vector<Bar> history = hourly(kBarTimesMax + 1);
  std::vector<DrawingObject> drawings = {
      drawing("x", DrawingKind::ExtendedLine, {{history[0].time, 100, {}}, {history[1].time, 101, {}}})};
  PlanSeries s = make({vr("drawing:x:main")}, history, drawings);
  EXPECT_EQ(s.bar_times.size(), kBarTimesKeep);
  // Counts the times dropped from the front. An absolute index is this number plus the position in
  // bar_times, which is how the line keeps its slope and place after the cut.
  EXPECT_EQ(s.trimmed, kBarTimesMax + 1 - kBarTimesKeep);
  EXPECT_EQ(s.bar_times.front(), history[s.trimmed].time);
  EXPECT_EQ(s.current_values.get(vr("drawing:x:main")), 100 + 10000.0);  // the bar at index 10000
  for (int i = 1; i <= 3; ++i) {
    auto u = s.update(bar(history.back().time + i * kH, 100, 100, 100, 100), true);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->values.get(vr("drawing:x:main")), 100 + 10000.0 + i);
  }
  // Anchor indices are not reduced by the cut. Shifting only one side of this pair would move
  // every drawing.
  EXPECT_EQ(s.drawing_levels[0].anchor_index, (std::vector<double>{0, 1}));
}

TEST(PlanSeries, TakeProfitsReached) {
  TradePlan plan = base_plan();
  // One fixed level, one level read from an indicator, and one leg that has already been resolved.
  plan.takeProfits = {TakeProfitLeg{"n", num(105), TakeProfitSizeMode::REMAINING, 0, {}},
                      TakeProfitLeg{"r", ref("indicator:sma_20_close:value"), TakeProfitSizeMode::REMAINING, 0, {}},
                      TakeProfitLeg{"done", num(101), TakeProfitSizeMode::REMAINING, 0, {}}};
  PlanState state;
  // Its level 101 lies below every price used for the long side, so only this entry keeps the leg
  // out of the results.
  state.resolvedTakeProfits = {"done"};
  // A tick closing at 103 whose traversed range reached 105.
  SeriesUpdate u = tick(bar(kT0, 100, 105.5, 100, 103), values({{"indicator:sma_20_close:value", 104}}));
  u.path_low = 102;
  u.path_high = 105;

  // Captures state and u by reference, so each call sees the edits made to the update in between.
  auto legs = [&](const TradePlan& p) {
    std::vector<std::string> ids;
    for (const auto& h : take_profits_reached(p, state, u)) ids.push_back(p.takeProfits[h.leg].id);
    return ids;
  };
  EXPECT_TRUE(legs(plan).empty());  // sampled: the close 103 reaches neither
  plan.exitMode = ExitMode::TOUCH;
  EXPECT_EQ(legs(plan), std::vector<std::string>{"n"});  // the reference level still needs the close

  // A close equal to the level counts as reached.
  u.bar.close = 104;
  auto hits = take_profits_reached(plan, state, u);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].level, 104);
  // A hit names the references its level was read from; the fixed level of the other hit has none.
  EXPECT_EQ(hits[1].refs, std::vector<ValueRef>{vr("indicator:sma_20_close:value")});
  EXPECT_TRUE(hits[0].refs.empty());

  plan.side = Side::SHORT;
  plan.takeProfits[0].level = num(102);
  EXPECT_EQ(legs(plan), (std::vector<std::string>{"n", "r"}));  // short: the range low, and the close at 104
  // One hundredth short of 102 and of 104 is enough for neither leg to be reached.
  u.path_low = 102.01;
  u.bar.close = 104.01;
  EXPECT_TRUE(legs(plan).empty());
}

// ---- updates against a full recompute on random data -------------------------------

struct Recompute {
  std::vector<DrawingObject> drawings;
  std::unordered_set<ValueRef> refs;
};

// What every referenced value must be after `bars` (the last possibly forming),
// computed from scratch without the series.
ValueMap recompute(const Recompute& r, std::span<const Bar> bars) {
  ValueMap::Map out;
  std::vector<std::int64_t> times;
  for (const Bar& b : bars) times.push_back(b.time);
  const Bar& last = bars.back();
  for (const ValueRef& ref : r.refs) {
    if (ref.is_indicator()) {
      // A new engine for every call, so no state can leak from one bar to the next.
      auto resolved = resolve_indicator_ref(ref, Market::CRYPTO);
      if (!resolved) continue;
      const IndicatorValues v = resolved->engine->compute(bars).back();
      // Values not yet defined are left out of the map, as the series does, instead of being
      // compared as NaN.
      if (resolved->index < v.count && std::isfinite(v.values[resolved->index])) out[ref] = v.values[resolved->index];
    } else if (ref.is_drawing()) {
      for (const DrawingObject& d : r.drawings) {
        if (d.id != ref.drawing_id()) continue;
        std::vector<double> anchors;
        // Indices are looked up again in all times seen so far; an anchor beyond the last bar is
        // extrapolated by one hour per index, so it may move from bar to bar.
        for (const auto& a : d.anchors) anchors.push_back(*bar_index_at_time(times, a.utc_ms, kH));
        auto lines = drawing_price_at(d, static_cast<double>(bars.size() - 1), anchors, 1);
        if (auto it = lines.find(ref.line()); it != lines.end()) out[ref] = it->second;
      }
    } else {
      const ValueRef::Kind k = ref.kind();
      // Kinds not named here, price:last among them, read the close.
      out[ref] = k == ValueRef::Kind::BarOpen   ? last.open
                 : k == ValueRef::Kind::BarHigh ? last.high
                 : k == ValueRef::Kind::BarLow  ? last.low
                 : k == ValueRef::Kind::BarVolume ? last.volume
                                                  : last.close;
    }
  }
  return ValueMap(std::move(out));
}

// Sorted by text so that two dumps can be compared by eye. to_string prints six decimals, so a
// smaller difference looks the same in both.
std::string describe(const ValueMap& m) {
  std::map<std::string, double> sorted;
  for (const auto& [ref, v] : m) sorted[ref.to_string()] = v;
  std::string s;
  for (const auto& [k, v] : sorted) s += k + "=" + std::to_string(v) + " ";
  return s;
}

TEST(PlanSeries, UpdatesMatchAFullRecomputeOnRandomBars) {
  // A fixed seed makes a failing bar come back on the next run.
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> step(-1.5, 1.5);
  std::uniform_real_distribution<double> unit(0, 1);

  // Finished bars of a random walk; each live bar is also shown forming up to 3 times.
  std::vector<Bar> finished;
  double price = 100;
  for (int i = 0; i < 220; ++i) {
    const double open = price;
    // Closes are held at 1 or more and lows at 0.5 or more, so the low can't rise above open or
    // close and each bar stays sound.
    const double close = std::max(1.0, open + step(rng));
    const double high = std::max(open, close) + unit(rng);
    const double low = std::max(0.5, std::min(open, close) - unit(rng));
    // Every 40th bar follows a missing hour, so drawings meet an irregular axis.
    const std::int64_t t = kT0 + (i + i / 40) * kH;
    finished.push_back(Bar{t, open, high, low, close, std::floor(unit(rng) * 1000)});
    price = close;
  }

  Recompute r;
  // All but one of the six anchors lie beyond the 40 history bars. They are first extrapolated and
  // settle only when the live bars reach them.
  r.drawings = {drawing("tl", DrawingKind::TrendLine, {{finished[10].time, 95, {}}, {finished[150].time, 110, {}}}),
                drawing("fib", DrawingKind::Fib, {{finished[50].time, 90, {}}, {finished[90].time, 115, {}}}),
                drawing("ray", DrawingKind::Ray, {{finished[60].time, 100, {}}, {finished[200].time + 5 * kH, 104, {}}})};
  r.refs = {vr("price:last"), vr("bar:open"), vr("bar:high"), vr("bar:low"), vr("bar:volume"),
            vr(ind(SmaSpec{10}, "value")), vr(ind(EmaSpec{12}, "value")), vr(ind(RsiSpec{}, "value")),
            vr(ind(MacdSpec{}, "dif")), vr(ind(MacdSpec{}, "hist")), vr(ind(BollSpec{}, "upper")),
            vr(ind(BollSpec{}, "lower")), vr(ind(AtrSpec{}, "value")), vr(ind(KdjSpec{}, "j")),
            vr(ind(VwapSpec{}, "value")), vr(ind(DonchianSpec{}, "upper")), vr("drawing:tl:main"),
            vr("drawing:fib:fib_0.618"), vr("drawing:ray:main")};

  constexpr std::size_t kHistory = 40;
  PlanSeries s = make(r.refs, std::span<const Bar>(finished).first(kHistory), r.drawings);
  ASSERT_TRUE(s.current_values.same_values(recompute(r, std::span<const Bar>(finished).first(kHistory))));

  std::vector<Bar> seen(finished.begin(), finished.begin() + kHistory);
  std::size_t checked = 0;
  std::unordered_set<ValueRef> with_value;
  for (std::size_t i = kHistory; i < finished.size(); ++i) {
    const Bar& full = finished[i];
    // Gives 0 to 3, so some bars arrive only in finished form.
    const int ticks = static_cast<int>(unit(rng) * 4);
    for (int k = 1; k <= ticks; ++k) {
      // A forming bar that has reached part of its final range.
      const double f = static_cast<double>(k) / (ticks + 1);
      const double close = full.open + (full.close - full.open) * f;
      // Open and close are included in both extremes because the blended high or low alone could
      // fall inside them, and the series would refuse the bar.
      Bar forming{full.time, full.open, std::max({full.open, close, full.high * f + full.open * (1 - f)}),
                  std::min({full.open, close, full.low * f + full.open * (1 - f)}), close, full.volume * f};
      auto u = s.update(forming, false);
      ASSERT_TRUE(u) << i;
      // seen holds finished bars only, so the forming one is added to a copy and replaced by the
      // next tick.
      std::vector<Bar> upto = seen;
      upto.push_back(forming);
      ASSERT_TRUE(u->values.same_values(recompute(r, upto)))
          << "forming bar " << i << "\nseries:  " << describe(u->values) << "\nscratch: " << describe(recompute(r, upto));
      ++checked;
    }
    auto u = s.update(full, true);
    ASSERT_TRUE(u) << i;
    seen.push_back(full);
    ASSERT_TRUE(u->values.same_values(recompute(r, seen)))
        << "bar " << i << "\nseries:  " << describe(u->values) << "\nscratch: " << describe(recompute(r, seen));
    ++checked;
    for (const auto& [ref, v] : u->values) with_value.insert(ref);

    // A series built afresh on the same bars agrees on the values now and at the
    // previous bar's end.
    if (i % 25 == 0) {
      // Here the last bar counts as forming, while the live series has finished it. The current
      // values and those of the bar before must agree all the same.
      PlanSeries rebuilt = make(r.refs, seen, r.drawings);
      EXPECT_TRUE(rebuilt.current_values.same_values(u->values)) << i;
      EXPECT_TRUE(rebuilt.prev_bar_values.same_values(u->prev_bar_values)) << i;
    }
  }
  // Each live bar is checked once when finished, so exceeding their number proves that forming
  // bars were compared too.
  EXPECT_GT(checked, finished.size() - kHistory);
  EXPECT_EQ(with_value, r.refs);  // the comparison was never vacuous for any reference
}

}  // namespace
}  // namespace qx::rules
