#pragma once
// Repair of 1-minute volumes that a provider over-reports in its minute bars.
//
// Some providers (the US equities feed) report minute volumes that can exceed the whole
// 5-minute bar they belong to. Against that provider's own closed 5-minute bars, a
// regular-session minute whose volume is more than twice its bucket's is given the
// bucket's volume minus the other four minutes, or NaN ("unknown") when those cannot be
// summed or already exceed the bucket. Nothing else is touched: other timeframes, other
// providers, extended hours, a bucket still forming.
//
//   co_await hub->history().reported_volumes(adapter, symbol, Timeframe::M1, bars, true);  // may fetch 5m bars
//   repair_minute_volumes(hub->history(), *adapter, symbol, Timeframe::M1, bars);          // cache only

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx {

class HistoryService;

inline constexpr std::int64_t kFiveMinutesMs = 5 * kMsPerMinute;

// (bucket start, bucket number) of the 5-minute bucket holding `t`, floored toward minus
// infinity.
std::pair<std::int64_t, std::int64_t> floor_to_5m(std::int64_t t);

// The adapter's flag, asked for 1m only.
bool adapter_extended_volume_incomplete(const adapters::MarketAdapter& adapter, const Timeframe& tf);

// One bucket: `minutes` are the series' bars of the bucket (changed in place), `five`
// the bucket's 5m bar, `cached` closed 1m bars of the bucket from the cache (the
// series' own minutes win over them).
void repair_bucket_minute_volumes(std::span<Bar> minutes, const Bar& five, std::span<const Bar> cached);

// Every regular-session bucket of `minutes` (ascending 1m bars) against `fives`.
void merge_session_volumes(const HistoryService& history, const adapters::MarketAdapter& adapter,
                           const SymbolId& symbol, std::vector<Bar>& minutes, std::span<const Bar> fives);

// Cache-only repair of a series: 1m bars of a provider with incomplete extended volumes.
void repair_minute_volumes(const HistoryService& history, const adapters::MarketAdapter& adapter,
                           const SymbolId& symbol, const Timeframe& tf, std::vector<Bar>& bars);

// A live bar event scaled by adjustment factors; unchanged when both are within 1e-12
// of 1 or the event carries no bar.
StreamEvent scale_bar_event(const StreamEvent& event, double price_factor, double volume_factor);

}  // namespace qx
