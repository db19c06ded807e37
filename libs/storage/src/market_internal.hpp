#pragma once
// Helpers shared by the market-cache operations, which run with the store's lock held
// and, for writes, inside the caller's transaction.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/storage/market_cache.hpp"
#include "sqlite.hpp"

namespace qx::storage {

inline constexpr std::int64_t kMinTime = std::numeric_limits<std::int64_t>::min();

// Writes bars by the overwrite rule: a closed bar beats a forming one, and of two equally
// closed bars the one observed later (or at the same time) wins. Returns one outcome per
// bar in order. Never begins or ends a transaction.
sql::Result<std::vector<BarUpsertOutcome>> upsert_raw_bars(sql::Connection& conn, std::string_view provider_id,
                                                           const std::string& symbol, const std::string& timeframe,
                                                           std::span<const Bar> bars, std::int64_t closed_before_ms,
                                                           const ClosedFlags& closed_flags,
                                                           std::int64_t observed_at_ms);

// Replaces the stored actions of every ex-date the list mentions, keeping the list's
// order within a date. Never begins or ends a transaction.
sql::Status replace_actions_by_date(sql::Connection& conn, std::string_view provider_id, const std::string& symbol,
                                    std::span<const CorporateAction> actions);

}  // namespace qx::storage
