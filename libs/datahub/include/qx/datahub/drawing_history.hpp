#pragma once
// A China A-share's native price-basis history, which drawings on an adjusted chart keep
// their price levels in: read from the market cache, else verified with the provider's
// forward-adjusted companion and stored, once per source and symbol.
//
//   auto history = co_await native_drawing_history(hub, companion, symbol, needed_day);
//   // none: the provider keeps no native history (map drawings by one factor instead)
//
// Chart panes and the plan monitor ask at once; one of them verifies with the provider
// and the others find the stored history behind the symbol's gate. The verification
// belongs to the gate, not to the caller that started it: a caller that gives up leaves
// it running for the callers behind it, and with nobody left at the gate it is cancelled.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/model/drawing.hpp"
#include "qx/runtime/task.hpp"

namespace qx {

class DataHub;

inline constexpr std::string_view kWaitingForDrawingHistory = "Waiting for the current A-share drawing price history";
inline constexpr std::string_view kMissingDrawingHistory = "Missing native drawing price history";

using NativeDrawingHistory = tl::expected<std::optional<DrawingBasisHistory>, adapters::MarketError>;

// The history through `needed_day` (an exchange-local day's start) when given: a stored
// one that ends before it, or holds no bases, is verified again. A verified history that
// ends before it fails with kWaitingForDrawingHistory, one without bases with
// kMissingDrawingHistory; neither is stored.
rt::Task<NativeDrawingHistory> native_drawing_history(std::shared_ptr<DataHub> hub, ConstAdapterPtr companion,
                                                      SymbolId symbol, std::optional<std::int64_t> needed_day);

}  // namespace qx
