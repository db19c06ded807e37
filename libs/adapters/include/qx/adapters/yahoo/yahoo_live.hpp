#pragma once
// Live bars and quotes of the Yahoo adapter on its public endpoint, made of three and
// two tasks chained by bounded channels:
//
//   bars:   streamer session -> tick relay -> bar feed -> the hub's sink
//   quotes: streamer session -> quote relay -> the hub's sink
//
// The session is the shared trade-stream task speaking the streamer's protocol
// (yahoo_streamer.hpp). The hub holds the handle of the last task; dropping it ends
// that task, which drops the handle of the task before it, and so on back to the
// session, which says goodbye to the streamer with a Close. Both relays offer
// overnight prices to the adapter's learned day values, since the chart service does
// not report overnight trading.

#include <memory>

#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_streamer.hpp"

namespace qx::adapters {

inline constexpr Duration kYahooStreamActivePeriod = std::chrono::seconds(3);
inline constexpr Duration kYahooStreamQuietPeriod = std::chrono::seconds(15);
inline constexpr Duration kYahooPollStreamInterval = std::chrono::seconds(3);

// The session options an adapter's streams use: its config's, or the defaults.
std::shared_ptr<const TradeStreamOptions> yahoo_streamer_options(const YahooConfig& config);

}  // namespace qx::adapters
