#pragma once
// The request of one history load, handed by value to an adapter's history operations.

#include <cstdint>
#include <optional>

#include "qx/model/symbol.hpp"

namespace qx {

struct HistoryRequest {
  SymbolId symbol;
  Timeframe timeframe;
  std::uint64_t limit = 0;            // bars wanted
  std::optional<std::int64_t> start;  // earliest bar time wanted, UTC milliseconds
  std::optional<std::int64_t> end;    // latest bar time wanted, UTC milliseconds

  bool operator==(const HistoryRequest&) const = default;
};

}  // namespace qx
