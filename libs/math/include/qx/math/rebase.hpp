#pragma once
// Re-expressing drawing prices across price bases. A basis {scale, offset} displays a
// reference (back-adjusted) price x as scale * x + offset; China A-share providers move
// their displayed price space whenever they re-adjust for dividends and splits, so a
// drawing keeps each anchor's reference price and is re-displayed through the basis in
// force now.
//
// Prices on the symbol's decimal grid (10^precision steps) are snapped back onto it
// after conversion, so a grid price converted to the reference space and back is
// reproduced exactly.

#include "qx/model/drawing.hpp"

namespace qx::math {

// Fixes every anchor's reference price and recomputes its displayed price in the
// history's target basis, then records that basis as the drawing's native one and
// clears its adjustment baseline. An empty segment list, a grid factor that is not
// finite, or a target basis without a finite positive scale leave the drawing as it is.
void rebase_anchors(DrawingObject& drawing, const TargetedDrawingBasisHistory& history);

// `price` from basis (from_scale, from_offset) to basis (to_scale, to_offset), snapped
// to the grid of factor `grid` when the price lies on it. Unusable bases or grid leave
// the price unchanged.
double rebase_price(double price, double from_scale, double from_offset, double to_scale, double to_offset,
                    double grid);

}  // namespace qx::math
