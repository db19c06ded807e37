// Price structure: fair value gaps and confirmed swing points.

#include <algorithm>
#include <optional>

#include "indicators/engine_base.hpp"

namespace qx::indicators_detail {
namespace {

// Limit for each side separately; add drops the oldest zones beyond it.
constexpr std::size_t kMaxFvgZones = 256;

struct FvgZone {
  double bottom;
  double top;
  double mid;
};

// Keeps open gap zones per side, oldest first, and reports the midpoint of the newest one that
// price has not yet mitigated. push removes mitigated zones, then adds a new gap, then shifts the
// two remembered bars; preview works out the same answer without changing anything.
class FairValueGapEngine final : public EngineBase<FairValueGapEngine, 2> {
 public:
  static constexpr std::array<std::string_view, 2> kKeys{"bull", "bear"};

  explicit FairValueGapEngine(FvgSpec s)
      : EngineBase(normalise(s)), min_gap_pct_(spec_.get<FvgSpec>()->min_gap_pct), mitigation_(s.mitigation) {
    // One spare slot for the moment a new zone exceeds the cap.
    bull_.reserve(kMaxFvgZones + 1);
    bear_.reserve(kMaxFvgZones + 1);
  }

  // Written by hand because copying a vector need not copy its spare capacity. Reserving first and
  // assigning afterwards gives the copy the same room for kMaxFvgZones + 1 zones.
  FairValueGapEngine(const FairValueGapEngine& o)
      : EngineBase(o),
        min_gap_pct_(o.min_gap_pct_),
        mitigation_(o.mitigation_),
        before_previous_(o.before_previous_),
        previous_(o.previous_),
        bull_edge_(o.bull_edge_),
        bear_edge_(o.bear_edge_) {
    bull_.reserve(kMaxFvgZones + 1);
    bear_.reserve(kMaxFvgZones + 1);
    bull_ = o.bull_;
    bear_ = o.bear_;
  }

  void reset() override {
    before_previous_.reset();
    previous_.reset();
    bull_.clear();
    bear_.clear();
    bull_edge_ = -std::numeric_limits<double>::infinity();
    bear_edge_ = std::numeric_limits<double>::infinity();
  }

  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    // An unusable bar neither mitigates nor creates a zone, so the stored zones answer as they
    // are.
    if (!valid(bar)) {
      r.values[0] = newest_mid(bull_);
      r.values[1] = newest_mid(bear_);
      return r;
    }
    const Gap gap = detect(bar);
    // A gap made by this bar is reported without a mitigation test, matching push, which adds it
    // after the removal pass.
    if (gap.bull) {
      r.values[0] = gap.bull->mid;
    } else {
      // Walking from the back finds the newest survivor, the zone that would be last in the list
      // after push erased the mitigated ones.
      for (auto it = bull_.rbegin(); it != bull_.rend(); ++it)
        if (!mitigates_bull(bar, *it)) {
          r.values[0] = it->mid;
          break;
        }
    }
    if (gap.bear) {
      r.values[1] = gap.bear->mid;
    } else {
      for (auto it = bear_.rbegin(); it != bear_.rend(); ++it)
        if (!mitigates_bear(bar, *it)) {
          r.values[1] = it->mid;
          break;
        }
    }
    return r;
  }

  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    if (valid(bar)) {
      // A bar that reaches no zone's edge removes nothing, so most bars skip the scan.
      if (!bull_.empty() && mitigates_bull(bar, FvgZone{bull_edge_, bull_edge_, 0})) {
        std::erase_if(bull_, [&](const FvgZone& z) { return mitigates_bull(bar, z); });
        bull_edge_ = -std::numeric_limits<double>::infinity();
        for (const FvgZone& z : bull_) bull_edge_ = std::max(bull_edge_, bull_edge(z));
      }
      if (!bear_.empty() && mitigates_bear(bar, FvgZone{bear_edge_, bear_edge_, 0})) {
        std::erase_if(bear_, [&](const FvgZone& z) { return mitigates_bear(bar, z); });
        bear_edge_ = std::numeric_limits<double>::infinity();
        for (const FvgZone& z : bear_) bear_edge_ = std::min(bear_edge_, bear_edge(z));
      }
      // Detection has to follow the removal. A new bull zone's top is this bar's own low, so under
      // Touch the bar would mitigate the zone it has just created.
      const Gap gap = detect(bar);
      if (gap.bull) {
        add(bull_, *gap.bull);
        bull_edge_ = bull_.size() == 1 ? bull_edge(*gap.bull) : std::max(bull_edge_, bull_edge(*gap.bull));
      }
      if (gap.bear) {
        add(bear_, *gap.bear);
        bear_edge_ = bear_.size() == 1 ? bear_edge(*gap.bear) : std::min(bear_edge_, bear_edge(*gap.bear));
      }
    }
    // Unusable bars shift the history too, so "two places before" counts pushed bars; detect
    // checks the older bar's prices for itself.
    before_previous_ = previous_;
    previous_ = bar;
    r.values[0] = newest_mid(bull_);
    r.values[1] = newest_mid(bear_);
    return r;
  }

 private:
  struct Gap {
    std::optional<FvgZone> bull;
    std::optional<FvgZone> bear;
  };

  static FvgSpec normalise(FvgSpec s) {
    // The finite test comes first because std::clamp would let a NaN through, and every width
    // comparison with NaN is false.
    s.min_gap_pct = std::isfinite(s.min_gap_pct) ? std::clamp(s.min_gap_pct, 0.0, 10.0) : 0.0;
    s.max_zones = std::clamp<std::uint64_t>(s.max_zones, 1, 100);
    return s;
  }
  // The open is not checked, since no rule here reads it.
  static bool valid(const Bar& b) { return finite(b.high) && finite(b.low) && finite(b.close); }
  static double newest_mid(const std::vector<FvgZone>& zones) { return zones.empty() ? kNaN : zones.back().mid; }
  static void add(std::vector<FvgZone>& zones, const FvgZone& z) {
    zones.push_back(z);
    if (zones.size() > kMaxFvgZones) zones.erase(zones.begin(), zones.begin() + (zones.size() - kMaxFvgZones));
  }

  // The edge of a zone that the mitigation rule compares with. Kept as the highest
  // bull edge and the lowest bear edge over all zones (after the cap drops old zones it
  // may be stale, which only costs an extra scan).
  double bull_edge(const FvgZone& z) const { return mitigation_ == FvgMitigation::Touch ? z.top : z.bottom; }
  double bear_edge(const FvgZone& z) const { return mitigation_ == FvgMitigation::Touch ? z.bottom : z.top; }

  // For a zone from 100 to 102, a low of 101 mitigates under Touch but not under Fill, which needs
  // a low of 100 or less. Close needs the closing price itself at 100 or less. The bear rules
  // mirror this with highs and the opposite bounds.
  bool mitigates_bull(const Bar& b, const FvgZone& z) const {
    switch (mitigation_) {
      case FvgMitigation::Fill: return b.low <= z.bottom;
      case FvgMitigation::Close: return b.close <= z.bottom;
      case FvgMitigation::Touch: return b.low <= z.top;
    }
    return false;
  }
  bool mitigates_bear(const Bar& b, const FvgZone& z) const {
    switch (mitigation_) {
      case FvgMitigation::Fill: return b.high >= z.top;
      case FvgMitigation::Close: return b.close >= z.top;
      case FvgMitigation::Touch: return b.high >= z.bottom;
    }
    return false;
  }
  std::optional<FvgZone> zone_if_wide(double bottom, double top) const {
    // The width is measured as a percentage of the midpoint: 100 to 102 has midpoint 101 and width
    // 2 / 101 * 100, about 1.98, so a minimum of 1 accepts it and a minimum of 2 rejects it. The
    // test on mid comes first to avoid dividing by zero.
    const double mid = (bottom + top) / 2.0;
    if (mid > 0.0 && (top - bottom) / mid * 100.0 >= min_gap_pct_) return FvgZone{bottom, top, mid};
    return std::nullopt;
  }
  // The gap between `b` and the bar two places before it; the previous bar itself is
  // not examined.
  Gap detect(const Bar& b) const {
    Gap g;
    // No gap can exist until two bars have been pushed.
    if (!before_previous_ || !previous_) return g;
    const Bar& p2 = *before_previous_;
    if (!finite(p2.high) || !finite(p2.low)) return g;
    // The comparison is strict, so bars that merely touch leave no gap. An older high of 100 and a
    // current low of 102 give a bull zone from 100 to 102; one bar cannot yield both kinds.
    if (b.low > p2.high) g.bull = zone_if_wide(p2.high, b.low);
    else if (b.high < p2.low) g.bear = zone_if_wide(b.high, p2.low);
    return g;
  }

  double min_gap_pct_;
  FvgMitigation mitigation_;
  std::optional<Bar> before_previous_;
  std::optional<Bar> previous_;
  std::vector<FvgZone> bull_;
  std::vector<FvgZone> bear_;
  // The infinities are neutral for max and min, so the first zone added sets the edge.
  double bull_edge_ = -std::numeric_limits<double>::infinity();
  double bear_edge_ = std::numeric_limits<double>::infinity();
};

// Confirms a swing point once l_ bars have followed it and holds that level until a newer one is
// confirmed. The ring keeps the 2 * l_ bars before the current one, and swing_levels judges the
// bar in the middle of that span.
class SmartMoneyEngine final : public EngineBase<SmartMoneyEngine, 2> {
 public:
  static constexpr std::array<std::string_view, 2> kKeys{"bull", "bear"};

  // l_ comes from the normalised spec, not the raw argument. Its range of 2 to 50 keeps 2 * l_
  // within the ring's capacity.
  explicit SmartMoneyEngine(SmcSpec s) : EngineBase(normalise(s)), l_(spec_.get<SmcSpec>()->swing_length) {}

  void reset() override {
    head_ = 0;
    size_ = 0;
    swing_high_ = kNaN;
    swing_low_ = kNaN;
  }
  IndicatorValues preview(const Bar& bar) const override {
    IndicatorValues r = record(bar.time);
    const auto [h, l] = swing_levels(bar.high, bar.low);
    r.values[0] = h;
    r.values[1] = l;
    return r;
  }
  IndicatorValues push(const Bar& bar) override {
    IndicatorValues r = record(bar.time);
    // The levels are computed before the bar enters the ring, because swing_levels expects the
    // current bar apart from the stored ones.
    const auto [h, l] = swing_levels(bar.high, bar.low);
    swing_high_ = h;
    swing_low_ = l;
    // Dropping the oldest pair first keeps the size at 2 * l_, so index l_ stays the candidate on
    // every later bar.
    if (size_ == 2 * l_) {
      head_ = (head_ + 1) % kCapacity;
      --size_;
    }
    ring_[(head_ + size_) % kCapacity] = Pair{bar.high, bar.low};
    ++size_;
    r.values[0] = h;
    r.values[1] = l;
    return r;
  }

 private:
  struct Pair {
    double high;
    double low;
  };
  // 2L pairs at most, L up to 50, with one spare slot.
  static constexpr std::size_t kCapacity = 101;

  static SmcSpec normalise(SmcSpec s) {
    s.swing_length = std::clamp<std::uint64_t>(s.swing_length, 2, 50);
    s.max_order_blocks = std::clamp<std::uint64_t>(s.max_order_blocks, 1, 30);
    return s;
  }
  // Index 0 is the oldest stored pair, wherever head_ happens to be.
  const Pair& at(std::size_t i) const { return ring_[(head_ + i) % kCapacity]; }

  std::pair<double, double> swing_levels(double bar_high, double bar_low) const {
    double sh = swing_high_;
    double sl = swing_low_;
    // Until the ring is full, or when the current bar is unusable, the levels already held are
    // returned.
    if (size_ < 2 * l_ || !finite(bar_high) || !finite(bar_low)) return {sh, sl};
    // Indices below l_ are earlier bars, those above it later ones, and the current bar is the
    // last later one. With l_ = 2, stored highs 10, 12, 12, 11 and a current high of 9, the
    // candidate is the second 12: the equal earlier high is allowed, 11 and 9 are lower, so the
    // swing high becomes 12.
    const Pair& c = at(l_);
    // Ties with earlier bars are allowed, ties with later bars are not.
    if (finite(c.high) && bar_high < c.high) {
      bool ok = true;
      // One non-finite high anywhere in the span rejects the candidate.
      for (std::size_t i = 0; ok && i < l_; ++i) ok = finite(at(i).high) && at(i).high <= c.high;
      for (std::size_t i = l_ + 1; ok && i < 2 * l_; ++i) ok = finite(at(i).high) && at(i).high < c.high;
      if (ok) sh = c.high;
    }
    // Lows are judged independently of highs, so one bar can confirm both levels.
    if (finite(c.low) && bar_low > c.low) {
      bool ok = true;
      for (std::size_t i = 0; ok && i < l_; ++i) ok = finite(at(i).low) && at(i).low >= c.low;
      for (std::size_t i = l_ + 1; ok && i < 2 * l_; ++i) ok = finite(at(i).low) && at(i).low > c.low;
      if (ok) sl = c.low;
    }
    return {sh, sl};
  }

  std::size_t l_;
  std::array<Pair, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  double swing_high_ = kNaN;
  double swing_low_ = kNaN;
};

}  // namespace

std::unique_ptr<IndicatorEngine> make_fvg(const FvgSpec& s) { return std::make_unique<FairValueGapEngine>(s); }
std::unique_ptr<IndicatorEngine> make_smc(const SmcSpec& s) { return std::make_unique<SmartMoneyEngine>(s); }

}  // namespace qx::indicators_detail
