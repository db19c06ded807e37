#pragma once
// When a provider's symbols trade. A provider without a calendar of its own is read
// with this class's answers: the market's fixed trading hours, days starting at UTC
// midnight, no extended hours.

#include <cstdint>
#include <optional>
#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

class TradingSessions {
 public:
  virtual ~TradingSessions() = default;

  // Default: the market's fixed trading hours.
  virtual SessionKind session_kind_at(const SymbolId& symbol, std::int64_t time) const;
  // The open of the bar after the one at `time`, when the provider knows it.
  virtual std::optional<std::int64_t> next_bar_open(const SymbolId&, const Timeframe&, std::int64_t) const {
    return std::nullopt;
  }
  // True when session_calendar answers from what the provider learned.
  virtual bool has_session_calendar() const { return false; }
  virtual std::optional<std::vector<SessionSpan>> session_calendar(const SymbolId&, std::int64_t, std::int64_t) const {
    return std::nullopt;
  }
  virtual bool trading_days_adjacent(const SymbolId&, std::int64_t, std::int64_t) const { return false; }
  // The day of a daily bar starts at UTC midnight.
  virtual bool uses_utc_day() const { return true; }
  virtual bool supports_extended_hours() const { return false; }
  // Minute volumes outside the regular session miss trades.
  virtual bool extended_volume_incomplete() const { return false; }
  virtual bool marks_extended_volume_incomplete() const { return false; }
};

}  // namespace qx::adapters
