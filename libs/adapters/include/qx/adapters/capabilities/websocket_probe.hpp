#pragma once
// The health check of a provider's WebSocket service.

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class WebSocketProbe {
 public:
  virtual ~WebSocketProbe() = default;
  // How long the service took to answer.
  virtual AsyncMarketResult<Duration> probe_websocket() const = 0;
};

}  // namespace qx::adapters
