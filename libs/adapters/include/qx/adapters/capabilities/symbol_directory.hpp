#pragma once
// The symbols a provider lists: searched, or loaded whole as a directory.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class SymbolDirectory {
 public:
  virtual ~SymbolDirectory() = default;
  virtual AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                                 RequestPriority p = RequestPriority::High) const = 0;
  // Default: one search with the empty query and no market filter.
  virtual AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p = RequestPriority::High) const;
  virtual CatalogMode catalog_mode() const { return CatalogMode::SearchCache; }
  virtual bool allows_empty_directory() const { return false; }
  // Entries the catalog holds before the first directory load.
  virtual std::span<const SymbolInfo> seed_symbols() const { return {}; }
  virtual Duration search_timeout() const { return kDefaultSearchTimeout; }
};

}  // namespace qx::adapters
