/*
 * Finds the opening time of the bar that a live quote falls into. Daily and longer frames go to
 * the US session bucket; shorter ones are counted in steps from an anchor, taken from the
 * adapter's calendar, then the overnight window, then the US session open. With no anchor, steps
 * count from the epoch.
 */
#include <limits>

#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerMinute;

std::int64_t clamped_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Rounds toward minus infinity, so times before 1970 also get the bucket that starts at or before
// them: -1 over 60000 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<std::int64_t> stream_bar_length_ms(const Timeframe& tf) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(tf.count), time_unit_ms(tf.unit), &out)) return std::nullopt;
  return out;
}

bool is_daily_or_longer(const Timeframe& tf) {
  if (tf == Timeframe::D1 || tf == Timeframe::W1 || tf == Timeframe::Mo1) return true;
  if (!tf.is_custom()) return false;
  auto length = stream_bar_length_ms(tf);
  // A length too large for 64 bits counts as daily or longer.
  return !length || *length >= kMsPerDay;
}

std::int64_t quote_bucket_open(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                               std::int64_t t) {
  // Daily bars follow the US exchange day whatever market the symbol is listed on.
  if (is_daily_or_longer(tf)) return math::floor_to_session_bucket(t, tf, Market::US);
  // The one-minute minimum also keeps the divisor below from being zero.
  const std::int64_t step = std::max(stream_bar_length_ms(tf).value_or(kMsPerMinute), kMsPerMinute);

  std::optional<std::int64_t> anchor;
  // A day either side of the quote lets the calendar return a session that opened before it.
  if (auto calendar =
          calendar_of(adapter).session_calendar(symbol, clamped_add(t, -kMsPerDay), clamped_add(t, kMsPerDay))) {
    // Only the span that starts last before `t` may hold it; an older span never does
    // once a later one has begun.
    const SessionSpan* around = nullptr;
    for (const auto& span : *calendar)
      if (span.start_ms <= t && (!around || span.start_ms > around->start_ms)) around = &span;
    if (around && t < around->end_ms) anchor = around->start_ms;
  }
  if (!anchor) {
    if (auto window = overnight_window_at(t)) anchor = window->start_ms;
  }
  if (!anchor) {
    // The open may still lie ahead of the quote, and anchoring there would make the remainder
    // negative.
    if (auto open = math::us_session_open_for(t); open && t >= *open) anchor = *open;
  }
  if (!anchor) return floor_div(t, step) * step;
  // With an hourly step anchored at 09:30, a quote at 11:10 is 100 minutes in; the remainder of 40
  // puts its bar at 10:30.
  return t - (t - *anchor) % step;
}

}  // namespace qx::adapters
