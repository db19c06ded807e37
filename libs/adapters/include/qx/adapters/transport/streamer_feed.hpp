#pragma once
// Live bars from a stream of price ticks, corrected by short history polls. One feed
// runs per live bar subscription, over any adapter: the quote streamer of Yahoo feeds
// it, and so may any other trade stream.
//
//   StreamerFeedSettings settings("us-equities", 3s, 15s);
//   auto handle = start_streamer_feed(spawn, adapter, request, sink, std::move(ticks),
//                                     std::move(upstream), settings);
//   // dropping the handle ends the feed, which drops `upstream` and so its producer
//
// Ticks keep the newest bar moving between polls; every poll asks the adapter for the
// three newest bars and takes their open, volume and closed state as authoritative.
// A bar exists only after the first poll that found one; ticks before it are dropped.
// Polls run at `active_period` in the pre-market, regular and post-market sessions and
// at `quiet_period` otherwise.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/trade_stream.hpp"

namespace qx::adapters {

struct StreamerFeedSettings {
  StreamerFeedSettings() {}
  StreamerFeedSettings(std::string provider, Duration active, Duration quiet)
      : provider_id(std::move(provider)), active_period(active), quiet_period(quiet) {}

  std::string provider_id;  // named when a seconds timeframe is refused
  Duration active_period = std::chrono::seconds(3);
  Duration quiet_period = std::chrono::seconds(15);
  StreamerClock clock;      // the waits between polls and the clocks of the feed
};

// Length of one bar in ms (custom months count 30 days); none when it overflows.
std::optional<std::int64_t> stream_bar_length_ms(const Timeframe& tf);
// 1d, 1w, 1M, or a custom frame of at least a day (or one too long to count).
bool is_daily_or_longer(const Timeframe& tf);

// The open of the bar bucket a tick at `t` belongs to: daily and longer frames on the
// US exchange clock; shorter ones (by the minute at least) from the start of the
// adapter's calendar span around `t`, else the US overnight window, else the New York
// open of `t`'s trading day, else plain multiples of the bar length.
std::int64_t quote_bucket_open(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                               std::int64_t t);

// Refuses a timeframe counted in seconds with UnsupportedTimeframe naming the
// settings' provider; everything handed in is then released (so `upstream` stops its
// producer). Otherwise spawns the feed and answers its handle.
MarketResult<StreamHandle> start_streamer_feed(const StreamerSpawner& spawn, std::shared_ptr<const MarketAdapter> adapter,
                                            StreamRequest request, EventSink sink,
                                            rt::ChannelReceiver<StreamerTick> ticks, std::shared_ptr<void> upstream,
                                            StreamerFeedSettings settings);

}  // namespace qx::adapters
