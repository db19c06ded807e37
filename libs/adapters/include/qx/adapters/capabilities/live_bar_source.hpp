#pragma once
// Live bars of a provider, streamed or polled.

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class LiveBarSource {
 public:
  virtual ~LiveBarSource() = default;
  virtual AsyncMarketResult<StreamHandle> stream_bars(StreamRequest request, EventSink sink) const = 0;
  // The timeframe the stream runs at for `requested`; default: the hub's base.
  virtual Timeframe stream_timeframe(const Timeframe& requested, const Timeframe& base) const { return base; }
  // False for a provider whose live bars only come from polling its history.
  virtual bool supports_websocket() const { return true; }
};

}  // namespace qx::adapters
