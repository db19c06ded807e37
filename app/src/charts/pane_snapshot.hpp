#pragma once
// A pane's chart state as it stands, without loading anything.

#include <string>

#include "charts/chart_service.hpp"
#include "platform/bridge.hpp"
#include "qx/model/symbol.hpp"

namespace qx::app::charts {

// The pane's bars as a bars payload with their market revision; the session bands of an
// intraday non-crypto pane are computed again for its meta. A pane without a session
// answers a payload of no bars.
platform::Reply snapshot_pane(const ChartService& charts, const std::string& key);

// The meta the pane's last load stored, while the pane shows that symbol (compared as
// parsed ids) and timeframe; null otherwise, also for a symbol text that does not read,
// and while a load of the pane is still running.
platform::Reply last_load_meta(const ChartService& charts, const std::string& key, const std::string& symbol_id,
                               const Timeframe& timeframe);

}  // namespace qx::app::charts
