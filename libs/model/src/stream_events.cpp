#include "qx/model/stream_events.hpp"

namespace qx {

namespace {

// Float comparison on purpose: a NaN never equals anything, so it counts as a change.
bool same_values(const Bar& a, const Bar& b) {
  return a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close && a.volume == b.volume;
}

StreamEvent event_for(const SymbolId& symbol, const Timeframe& tf, const Bar& bar, bool closed) {
  if (closed) return BarClosed{symbol, tf, bar};
  return BarUpdated{symbol, tf, bar};
}

}  // namespace

std::vector<StreamEvent> bars_to_stream_events(LastBar& last, const SymbolId& symbol, const Timeframe& timeframe,
                                               std::span<const Bar> bars, bool newest_closed) {
  std::vector<StreamEvent> events;
  if (bars.empty()) return events;
  const Bar& newest = bars.back();

  // A stream's first batch may carry hundreds of bars of history; only the newest is live.
  if (last.state == LastBar::Nothing) {
    last.bar = newest;
    last.state = newest_closed ? LastBar::Closed : LastBar::Forming;
    events.push_back(event_for(symbol, timeframe, newest, newest_closed));
    return events;
  }
  if (newest.time < last.bar.time) return events;

  // Every earlier bar is judged against the last bar as it was when the batch came in.
  for (const Bar& b : bars.first(bars.size() - 1)) {
    if (b.time < last.bar.time) continue;
    if (b.time == last.bar.time && last.state == LastBar::Closed && same_values(b, last.bar)) continue;
    events.push_back(BarClosed{symbol, timeframe, b});
  }

  bool closed = newest_closed;
  if (newest.time == last.bar.time) {
    const bool closes_now = newest_closed && last.state == LastBar::Forming;
    if (same_values(newest, last.bar) && !closes_now) return events;
    closed = newest_closed || last.state == LastBar::Closed;
  }
  last.bar = newest;
  last.state = closed ? LastBar::Closed : LastBar::Forming;
  events.push_back(event_for(symbol, timeframe, newest, closed));
  return events;
}

}  // namespace qx
