#pragma once
// Turning a batch of live bars into the events a stream has not delivered yet.
//
// Live bars arrive in batches (a driver's run of candles, a poll's newest bars). Each
// stream keeps the last bar it emitted; a batch yields `BarClosed` for every newer bar
// but the newest, and `BarUpdated` (or `BarClosed`, when the caller says the newest has
// closed) for the newest. A first batch emits only its newest bar; a stale batch
// emits nothing; an unchanged newest bar emits nothing; a closed bar stays closed.
//
//   LastBar last;  // nothing emitted yet
//   for (auto& e : bars_to_stream_events(last, symbol, tf, batch, newest_closed)) send(e);

#include <cstdint>
#include <span>
#include <vector>

#include "qx/model/bar.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

struct LastBar {
  enum State : std::uint8_t { Forming = 0, Closed = 1, Nothing = 2 };
  Bar bar;
  std::uint8_t state = Nothing;
  bool operator==(const LastBar&) const = default;
};

// Bars ascending by time; `last` is updated in place.
std::vector<StreamEvent> bars_to_stream_events(LastBar& last, const SymbolId& symbol, const Timeframe& timeframe,
                                               std::span<const Bar> bars, bool newest_closed);

}  // namespace qx
