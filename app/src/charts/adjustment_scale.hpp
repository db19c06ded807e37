#pragma once
// The price mapping that drawings need to keep meaning native price levels on an
// adjusted pane.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "charts/chart_service.hpp"
#include "platform/bridge.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::charts {

struct ScaleArgs {
  std::string symbol_id;  // read here
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::string session_key;
  std::optional<std::int64_t> as_of;  // UTC ms the history must reach; none: the pane's newest bar
};

// The symbol's native price-basis history where the provider keeps one (A-shares with a
// forward-adjusted companion), else one factor from corporate actions; null for crypto
// and unadjusted panes.
rt::Task<platform::Reply> fetch_adjustment_scale(std::shared_ptr<ChartService> charts, ScaleArgs args);

}  // namespace qx::app::charts
