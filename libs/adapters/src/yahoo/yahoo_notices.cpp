/*
 * Explains why there are no bars before a given time: "start" when the symbol's daily history
 * begins there, "retention" when the chart service keeps nothing older. It works from the cached
 * daily reference, the minute request log and the clock, and sends no request.
 */
#include <algorithm>

#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_history.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {


bool request_log_entry_covers(const RequestLogEntry& entry, const SymbolId& symbol, std::int64_t time,
                              std::int64_t mono_now_ms) {
  if (!(entry.symbol == symbol) || !entry.at_retention_edge) return false;
  // Whole seconds are compared, so an entry counts up to 299999 ms of age and drops out at 300000
  // ms.
  if ((mono_now_ms - entry.fetched_at_ms) / 1000 > 299) return false;
  // An empty window at the edge shows that nothing exists up to its end, so the end stands in for
  // the first bar.
  const std::int64_t earliest = entry.bars.empty() ? entry.window_end_ms : entry.bars.front().time;
  return time <= earliest;
}

std::optional<std::string_view> YahooAdapter::history_edge_notice(const SymbolId& symbol, const Timeframe& tf,
                                                                   std::int64_t time) const {
  // Checked first, so "start" wins where both reasons hold. Without a cached reference this test
  // is skipped.
  if (auto reference = cached_daily_reference(symbol)) {
    const auto& days = reference->daily_bars();
    if (!days.empty() && days.front().time >= time) return "start";
  }
  auto interval = yahoo_interval(tf);
  if (!interval) return std::nullopt;
  if (tf == Timeframe::M1) {
    const std::int64_t mono = config_->mono_ms();
    std::lock_guard lock(request_log_->m);
    for (const auto& e : request_log_->entries)
      if (request_log_entry_covers(*e, symbol, time, mono)) return "retention";
  }
  const std::int64_t now = std::max<std::int64_t>(config_->now_ms(), 0) / 1000;
  const std::int64_t window_start = interval->lookback_s == kYahooMinuteLookbackS
                                        ? (now - kYahooMinuteLookbackS) / 60 * 60 + 60
                                        : now - interval->lookback_s;
  // Frames of a day or longer can report "start" above, but not "retention".
  if (tf.duration_ms() >= math::kMsPerDay) return std::nullopt;
  if (time / 1000 <= window_start) return "retention";
  return std::nullopt;
}

}  // namespace qx::adapters
