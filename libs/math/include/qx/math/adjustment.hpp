#pragma once
// Dividend and split adjustment of bar series, the trading phase of an equity market
// by its fixed exchange hours, and the pre/post-market runs a chart shades.
//
// QFQ keeps the newest prices and scales earlier bars by the ratios of later actions;
// HFQ keeps the oldest prices and scales later bars. A bar's price factor multiplies
// open, high, low and close, its volume factor multiplies volume; 1.0 is unadjusted.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/chart_meta.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"

namespace qx::math {

struct AdjustmentFactors {
  std::vector<double> price;   // one per bar
  std::vector<double> volume;  // one per bar
};

// Bars ascending by time; actions in any order. Actions dated on or before the first
// bar or after the last, or with a non-finite dividend or split, change nothing.
AdjustmentFactors adjustment_factors(std::span<const Bar> bars, std::span<const CorporateAction> actions,
                                     AdjustmentMode mode);

// A new list of the same length and times with the factors applied.
std::vector<Bar> adjust_bars(std::span<const Bar> bars, std::span<const CorporateAction> actions, AdjustmentMode mode);

// (price, volume) factors of the last bar under HFQ; (1, 1) for any other mode.
std::pair<double, double> latest_hfq_factors(std::span<const Bar> bars, std::span<const CorporateAction> actions,
                                             AdjustmentMode mode);

// QFQ price factor of the first bar; 1.0 when it would be non-finite or not positive.
double first_qfq_factor(std::span<const Bar> bars, std::span<const CorporateAction> actions);

// The first bar's QFQ factor times the splits dated at or before it, which the per-bar
// factors cannot see because they happened before the loaded history begins.
double adjustment_scale_at_first_bar(std::span<const Bar> bars, std::span<const CorporateAction> actions);

// The factor that carries a drawing's native anchor prices onto adjusted bars: the
// scale at the first of `scale_bars` (the daily bars when known, else the chart's), and
// for HFQ that divided by the first chart bar's QFQ factor. Both are sanitised to 1 so a
// broken action can never collapse the drawings. None for unadjusted prices.
std::optional<double> drawing_price_scale(std::span<const Bar> scale_bars, std::span<const Bar> bars,
                                          std::span<const CorporateAction> actions, AdjustmentMode mode);

// PRE, REGULAR, POST, CONTINUOUS, or LUNCH_BREAK whenever an equity market does not
// trade (the China midday break, nights and weekends alike). No holiday calendar.
SessionKind market_phase_at(Market market, std::int64_t time);

// Maximal runs of consecutive PRE bars and of consecutive POST bars, in order. Empty for
// crypto and for bars of a day or longer.
std::vector<SessionBand> extended_session_bands(Market market, std::span<const Bar> bars, std::int64_t timeframe_ms);

}  // namespace qx::math
