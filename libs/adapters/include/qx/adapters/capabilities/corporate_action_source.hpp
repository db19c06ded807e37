#pragma once
// Splits and dividends of a symbol, for providers that report them.

#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class CorporateActionSource {
 public:
  virtual ~CorporateActionSource() = default;
  virtual AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(
      SymbolId symbol, RequestPriority p = RequestPriority::High) const = 0;
};

}  // namespace qx::adapters
