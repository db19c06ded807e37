/*
 * Turns bars of a source timeframe into bars of a target timeframe, one live event at a time. The
 * state's watermark is the time of the last closed source bar taken in, and the next bar must
 * follow it without a hole inside the bucket. Closed bars move the running high, low and volume,
 * while a forming bar only gives a preview. On a hole merge_live_bar yields nothing;
 * missing_source_range tells which bars are lacking and fold_source_bars takes them in.
 */
#include "qx/datahub/live_bucket.hpp"

#include <algorithm>

#include "qx/math/market_clock.hpp"

namespace qx {

namespace {

// Maximum and minimum that keep the stored value when the incoming one is NaN.
double keep_max(double stored, double incoming) { return incoming > stored ? incoming : stored; }
double keep_min(double stored, double incoming) { return incoming < stored ? incoming : stored; }

void open_bucket(LiveBucketState& s, std::int64_t start, double open) {
  s.bucket_open = true;
  s.bucket_start = start;
  s.open = open;
  // The infinities lose to the first real number compared with them; a NaN leaves them in place.
  s.high = -std::numeric_limits<double>::infinity();
  s.low = std::numeric_limits<double>::infinity();
  s.volume = 0.0;
}

// Source bars missed before the bucket do not count. With one-minute bars and a bucket at 10:05, a
// watermark of 09:50 expects 10:05, and one of 10:06 expects 10:07.
std::int64_t expected_source(const LiveBucketState& s, std::int64_t bucket) {
  return std::max(bucket, math::add_timeframe(s.watermark, s.source));
}

}  // namespace

bool same_bar_values(const LiveBucketState& state, const Bar& bar) {
  if (state.last_state == 2) return false;
  return bar == state.last_bar;
}

std::optional<std::pair<std::int64_t, std::int64_t>> missing_source_range(const LiveBucketState& state,
                                                                          std::int64_t t) {
  if (state.source == state.target) return std::nullopt;
  if (t <= state.watermark) return std::nullopt;
  const std::int64_t bucket = math::floor_to_timeframe_utc(t, state.target);
  const std::int64_t expected = expected_source(state, bucket);
  // The pair is the bucket's start and the first missing bar. From one to five minutes, with the
  // watermark at 10:05 and t at 10:08, it is 10:05 and 10:06.
  if (expected < t) return std::pair{bucket, expected};
  return std::nullopt;
}

// The bars must be closed and in rising order. What was folded before a hole is kept.
void fold_source_bars(LiveBucketState& state, std::int64_t bucket_start, std::span<const Bar> bars) {
  const std::int64_t end = math::add_timeframe(bucket_start, state.target);
  for (const auto& bar : bars) {
    if (bar.time < bucket_start || bar.time >= end) continue;
    const std::int64_t step = math::add_timeframe(state.watermark, state.source);
    if (step > bar.time) continue;  // already folded
    if (bar.time != std::max(step, bucket_start)) return;  // a hole: the rest cannot join
    if (!state.bucket_open || state.bucket_start != bucket_start) open_bucket(state, bucket_start, bar.open);
    if (bar.time == bucket_start) state.open = bar.open;
    state.high = keep_max(state.high, bar.high);
    state.low = keep_min(state.low, bar.low);
    state.volume += bar.volume;
    state.watermark = bar.time;
  }
}

void adopt_held_bucket(LiveBucketState& state, const Bar& held, std::int64_t t) {
  open_bucket(state, held.time, held.open);
  state.high = held.high;
  state.low = held.low;
  // With t at 10:07 and one-minute bars the watermark becomes 10:06, so the bar at t is the next
  // one expected.
  state.watermark = math::floor_to_timeframe_utc(t - 1, state.source);
}

std::vector<StreamEvent> merge_live_bar(LiveBucketState& state, const StreamEvent& event) {
  const Bar* source_bar = nullptr;
  bool closed = false;
  if (auto* u = std::get_if<BarUpdated>(&event)) {
    source_bar = &u->bar;
  } else if (auto* c = std::get_if<BarClosed>(&event)) {
    source_bar = &c->bar;
    closed = true;
  } else {
    return {};
  }
  const Bar& b = *source_bar;
  std::vector<StreamEvent> out;

  if (state.source == state.target) {
    if (b.time < state.watermark) return out;
    // A bar at the time of the last closed one corrects a closed bar.
    const bool now_closed = closed || b.time == state.watermark;
    // An unchanged repeat is dropped, but a close with the values of the last update passes, since
    // its state differs.
    if (state.last_state != 2 && b == state.last_bar && state.last_state == (now_closed ? 1 : 0)) {
      return out;
    }
    state.last_bar = b;
    state.last_state = now_closed ? 1 : 0;
    if (now_closed) {
      state.watermark = b.time;
      out.emplace_back(BarClosed{state.symbol, state.target, b});
    } else {
      out.emplace_back(BarUpdated{state.symbol, state.target, b});
    }
    return out;
  }

  if (b.time <= state.watermark) return out;
  const std::int64_t bucket = math::floor_to_timeframe_utc(b.time, state.target);
  if (expected_source(state, bucket) < b.time) return out;  // a hole; see missing_source_range
  // A bucket left open without its close is discarded here.
  if (!state.bucket_open || state.bucket_start != bucket) open_bucket(state, bucket, b.open);
  if (b.time == bucket) state.open = b.open;
  const double high = keep_max(state.high, b.high);
  const double low = keep_min(state.low, b.low);
  // The sums stay local until the bar closes, or repeated updates would count twice: with 100
  // stored, updates of 5 and then 8 show 105 and 108.
  const double volume = state.volume + b.volume;
  const Bar merged{bucket, state.open, high, low, b.close, volume};
  if (closed) {
    state.high = high;
    state.low = low;
    state.volume = volume;
    state.watermark = b.time;
    // The 10:09 one-minute bar ends at 10:10, as does the five-minute bucket of 10:05, so it
    // closes the bucket.
    if (math::add_timeframe(b.time, state.source) >= math::add_timeframe(bucket, state.target)) {
      state.bucket_open = false;
      state.volume = 0.0;
      out.emplace_back(BarClosed{state.symbol, state.target, merged});
      return out;
    }
  }
  out.emplace_back(BarUpdated{state.symbol, state.target, merged});
  return out;
}

}  // namespace qx
