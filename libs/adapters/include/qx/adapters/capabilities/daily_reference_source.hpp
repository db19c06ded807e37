#pragma once
// A provider that keeps each symbol's daily bars as the reference for its quotes and
// price adjustment.

#include <memory>
#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class DailyReferenceSource {
 public:
  virtual ~DailyReferenceSource() = default;
  // The daily bars the provider holds for the symbol, without a request; none yet.
  virtual std::shared_ptr<const std::vector<Bar>> daily_bars_for(const SymbolId& symbol) const = 0;
};

}  // namespace qx::adapters
