#pragma once
// Turning bars of one timeframe into bars of a longer one, on the UTC clock (crypto)
// or on an exchange clock (equities). Inputs are sorted by time, ascending, and so are
// the outputs. Runs of bars sharing a bucket are found by binary search on the
// monotone bucket key; an unsorted input gives meaningless groups but every run still
// takes at least one bar, so the walk always ends.

#include <cstdint>
#include <span>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/history_request.hpp"
#include "qx/model/symbol.hpp"

namespace qx::math {

// One bar stamped `time` from a run: first open, highest high and lowest low (values
// that are not numbers are skipped), last close, summed volume. The run must not be
// empty; an empty one gives a bar of NaN prices and zero volume.
Bar fold_bar_run(std::int64_t time, std::span<const Bar> run);

// UTC buckets of `target` from bars of `base`. A bucket is emitted only when it starts
// with its first bar, has no hole, and is either still open at `now` or complete.
std::vector<Bar> aggregate_bars_utc(std::span<const Bar> bars, const Timeframe& base, const Timeframe& target,
                                    std::int64_t now);

// Exchange-clock buckets. For intraday timeframes a partial leading bucket is dropped;
// a partial last one is kept.
std::vector<Bar> aggregate_bars_session(std::span<const Bar> bars, const Timeframe& tf, Market market);

// At most `request.limit` exchange-clock buckets between the request's start and end
// (both compared with bucket starts): the first ones from the start when one is given,
// else the newest ones. 1d bars are selected, not folded.
std::vector<Bar> aggregate_bars_in_window(std::span<const Bar> bars, const HistoryRequest& request);

}  // namespace qx::math
