#pragma once
// Folding a live stream's bars into a subscriber's own timeframe.
//
//   LiveBucketState state(symbol, Timeframe::M1, Timeframe::M15);
//   if (auto hole = missing_source_range(state, bar.time))       // source bars missing
//     fold_source_bars(state, hole->first, fetched_minutes);      // fill them first
//   for (auto& e : merge_live_bar(state, event)) deliver(e);      // 0 or 1 event
//
// With equal timeframes the merge only drops repeats and stale bars (a bar at the time
// of the last closed one is a correction and goes out as closed again). With different
// timeframes closed source bars are folded into the open bucket and a forming source bar
// only shapes the bucket's `BarUpdated`; the source bar that ends the bucket gives its
// `BarClosed`. A merge never builds a bucket over a hole in its source bars: it answers
// nothing until the hole is filled. Pure; no clock, no locks.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

struct LiveBucketState {
  LiveBucketState(SymbolId symbol_, Timeframe source_, Timeframe target_)
      : symbol(std::move(symbol_)), source(source_), target(target_) {}

  bool bucket_open = false;
  std::int64_t bucket_start = 0;
  SymbolId symbol;
  // Equal timeframes: the last bar emitted, and 0 forming, 1 closed, 2 nothing yet.
  Bar last_bar;
  std::uint8_t last_state = 2;
  Timeframe source;
  Timeframe target;
  double open = 0.0;
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  double volume = 0.0;
  // Equal timeframes: the last bar emitted as closed; else the newest closed source bar
  // folded.
  std::int64_t watermark = std::numeric_limits<std::int64_t>::min();
};

std::vector<StreamEvent> merge_live_bar(LiveBucketState& state, const StreamEvent& event);

// (bucket start, first missing source time) when source bars before `t` are missing
// from t's bucket.
std::optional<std::pair<std::int64_t, std::int64_t>> missing_source_range(const LiveBucketState& state,
                                                                          std::int64_t t);

// Folds closed source bars (ascending) of the bucket starting at `bucket_start`; stops
// at the first hole; bars already folded are passed over.
void fold_source_bars(LiveBucketState& state, std::int64_t bucket_start, std::span<const Bar> bars);

// Takes `held`, a bar of the target timeframe that the subscriber already shows, as its
// bucket folded through the source bar before `t`: for a bucket whose earlier source
// bars the provider cannot give. Its range and open are taken; its volume is not (the
// subscriber keeps the held volume itself), so the source bars folded afterwards count
// from zero.
void adopt_held_bucket(LiveBucketState& state, const Bar& held, std::int64_t t);

// Whether `bar` repeats the last emitted bar exactly (a NaN never repeats).
bool same_bar_values(const LiveBucketState& state, const Bar& bar);

}  // namespace qx
