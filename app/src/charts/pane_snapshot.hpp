#pragma once
// A pane's chart state as it stands, without loading anything.

#include <string>

#include "charts/chart_service.hpp"
#include "platform/bridge.hpp"

namespace qx::app::charts {

// The pane's bars (with their market revision) and meta as one chart page; the session
// bands of an intraday non-crypto pane are computed for it. A pane without a session
// answers an empty page.
platform::Reply snapshot_pane(const ChartService& charts, const std::string& key);

}  // namespace qx::app::charts
