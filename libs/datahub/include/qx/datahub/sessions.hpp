#pragma once
// Trading sessions of equity symbols and whether a bar series is complete.
//
// Session knowledge comes from three places, best first: a provider's own session
// calendar (merged into the store's provider_sessions and read back), the adapter's
// own answers (session kind, next bar open, trading-day adjacency, its daily bars),
// and the fixed exchange hours (CN Asia/Shanghai 09:30-11:30 and 13:00-15:00; US
// America/New_York 09:30-16:00 regular, 04:00-20:00 extended). Crypto has no sessions:
// every uneven step in a crypto series is a gap.
//
// A gap scan walks consecutive bars: an even step is fine; an uneven step is a "break"
// when nothing of the regular session is missing in between (a night, a weekend, the
// lunch break), and a gap otherwise:
//
//   auto scan = find_regular_session_gap(hub, *adapter, symbol, Timeframe::M5, bars,
//                                        std::nullopt, closed_before);
//   if (scan.gap_after) ... bars after *scan.gap_after cannot be trusted
//
// The DataHub members that answer session questions about a symbol (session_kind_at,
// session_kinds_for, session_bands, ...) are declared with the hub (hub.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/market_adapter.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/chart_meta.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"

namespace qx::storage {
class MarketCache;
}

namespace qx {

using adapters::MarketError;
using adapters::MarketResult;
using adapters::MarketAdapter;

// Session windows of one symbol: start (UTC ms) -> (end, exclusive; kind). The kind
// of a time is that of the window with the greatest start at or before it, when the
// time lies before that window's end.
using SessionCalendar = std::map<std::int64_t, std::pair<std::int64_t, SessionKind>>;

SessionCalendar calendar_from_spans(const std::vector<adapters::SessionSpan>& spans);
std::optional<SessionKind> calendar_kind_at(const SessionCalendar& calendar, std::int64_t t);

enum class ContinuityVerdict : std::uint8_t { Continuous, ExtendedGap, RegularGap, Undetermined };

struct SessionGapScan {
  std::optional<std::size_t> gap_after;  // earlier bar of the last gap; none: complete
  std::vector<std::pair<std::int64_t, std::int64_t>> breaks;  // (bar time, next time) judged complete
  bool operator==(const SessionGapScan&) const = default;
};

struct CloseState {
  // Bars before this time are closed: the largest time closes every bar, the smallest
  // means there is no bar.
  std::int64_t closed_before = 0;
  std::optional<std::int64_t> next_open;  // open of the bar after the newest; none without bars
  bool operator==(const CloseState&) const = default;
};

// True for fewer than two bars, else every step is exactly one timeframe.
bool bars_step_evenly(std::span<const Bar> bars, const Timeframe& tf);
// `n` timeframe steps from `start`, stopping at `end` once a step reaches or passes it.
std::int64_t step_timeframe(std::int64_t start, std::int64_t end, const Timeframe& tf, std::uint64_t n);

// The market's exchange zone: Asia/Shanghai for CN, America/New_York otherwise.
enum class MarketZone : std::uint8_t { Shanghai, NewYork };
MarketZone market_zone(Market market);
// Local calendar day (days since 1970-01-01) of a UTC time; none out of range.
std::optional<std::int64_t> local_day(MarketZone zone, std::int64_t utc_ms);
// UTC ms of hour:minute:00 on a local day.
std::int64_t local_time_ms(MarketZone zone, std::int64_t local_day, int hour, int minute);

// Whether the second time's local date follows the first's with no weekday between.
bool trading_days_adjacent(Market market, std::int64_t day1, std::int64_t day2);
// That, or the adapter's own records, or its daily bars holding the two days in a row.
bool trading_days_adjacent_for(const MarketAdapter& adapter, const SymbolId& symbol, std::int64_t day1,
                               std::int64_t day2);

ContinuityVerdict check_bar_continuity(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                                       std::int64_t prev, std::int64_t next, const SessionCalendar& calendar);

// `tail`: a time the series must reach after its last bar. Breaks are recorded only for
// steps that start before `cutoff` (the smallest time records none).
SessionGapScan find_regular_session_gap(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                                        std::span<const Bar> bars, std::optional<std::int64_t> tail,
                                        std::int64_t cutoff);
// "Missing regular-session candles after " and the bar's time on the market's clock
// (its date alone for daily and longer bars).
std::string missing_candles_after(Market market, const Timeframe& tf, std::int64_t time);
// The breaks, or IncompleteHistory with the text above.
adapters::MarketResult<std::vector<std::pair<std::int64_t, std::int64_t>>> require_regular_session_candles(
    const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf, std::span<const Bar> bars,
    std::optional<std::int64_t> tail, std::int64_t cutoff);

// `observed`: a time something was seen past the newest bar (equities keep their newest
// bar open until then).
CloseState last_bar_close_state(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                                const std::optional<Bar>& newest, std::optional<std::int64_t> observed,
                                std::int64_t now);

// How long a stored forming bar stands for the present: the same span within which a
// streamed quote is not asked for again.
inline constexpr std::int64_t kStoredBarFreshMs = 15'000;

// When the period of a stored bar ends by the market's clock.
std::int64_t stored_bar_period_end(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time);

// Whether a stored bar's values may fall short of its period: written as forming, observed
// before the period ended by the market's clock, and not observed within
// `kStoredBarFreshMs` of `now`. Such a bar holds the period as it was when fetched, not
// as it is or as it closed.
bool stored_bar_outdated(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time, bool is_closed,
                         std::int64_t observed_at, std::int64_t now);

// The adapter's calendar merged into the store's provider sessions and read back; the
// adapter's own when there is no store or it fails.
SessionCalendar merge_calendar(storage::MarketCache* store, const MarketAdapter& adapter, const SymbolId& symbol,
                               std::int64_t from, std::int64_t to, const SessionCalendar& calendar);

// Extended-hours runs of a series for a resolved adapter.
std::vector<SessionBand> session_bands_for_bars(storage::MarketCache* store, const MarketAdapter& adapter,
                                                const SymbolId& symbol, const Timeframe& tf, std::span<const Bar> bars);

}  // namespace qx
