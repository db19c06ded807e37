#pragma once
// Price-adjusted copies of a provider's history, for providers that serve adjusted
// prices themselves.

#include <memory>
#include <optional>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class MarketAdapter;

class PriceAdjustment {
 public:
  virtual ~PriceAdjustment() = default;
  // The copy that serves prices adjusted by `mode`; none for a mode it lacks.
  virtual std::shared_ptr<const MarketAdapter> adjusted_variant(AdjustmentMode mode) const = 0;
  // False once a copy's adjustment is no longer the provider's current one.
  virtual bool adjusted_variant_current() const = 0;
  virtual AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(
      SymbolId symbol, RequestPriority p = RequestPriority::High) const = 0;
};

}  // namespace qx::adapters
