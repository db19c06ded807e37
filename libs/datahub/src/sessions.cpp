/*
 * Answers when a market trades, whether a run of bars has holes in its regular hours, and whether
 * a bar is closed or outdated. Provider session windows become a SessionCalendar, a map from start
 * time to end time and kind, which is preferred over fixed market hours. find_regular_session_gap
 * walks neighbouring bars and hands uneven intraday steps to check_bar_continuity, which walks the
 * local days between them. The DataHub methods at the end resolve the symbol's adapter, then ask
 * the same calendar, merged with the stored windows where a store exists. Times are UTC
 * milliseconds; local days are day counts from 1970-01-01 in the market's zone.
 */
#include "qx/datahub/sessions.hpp"

#include "qx/math/time_zone.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx {

namespace {

using math::kMsPerDay;

// Times outside years 1..9999 have no local date here.
constexpr std::int64_t kFirstLocalMs = -62135596800000;
constexpr std::int64_t kLastLocalMs = 253402300799999;
// Bounds the day walk in check_bar_continuity: a distance of 32 local days or more is left
// undetermined.
constexpr std::int64_t kMaxWalkDays = 32;
constexpr std::int64_t kThirtyDaysMs = 2592000000;

const math::TimeZone* locate(const char* name) {
  const math::TimeZone* zone = math::find_time_zone(name);
  if (zone == nullptr) std::fprintf(stderr, "[Orvex] time zone %s is missing from the system database; using UTC\n", name);
  return zone;
}

// Each zone is looked up once and kept in a static, so a missing zone is reported once rather than
// on each call. Callers must handle null, which they treat as UTC.
const math::TimeZone* zone_rules(MarketZone zone) {
  if (zone == MarketZone::Shanghai) {
    static const math::TimeZone* shanghai = locate("Asia/Shanghai");
    return shanghai;
  }
  static const math::TimeZone* new_york = locate("America/New_York");
  return new_york;
}

std::int64_t utc_offset_ms(MarketZone zone, std::int64_t utc_ms) {
  const auto* tz = zone_rules(zone);
  if (tz == nullptr) return 0;
  // Floor division keeps times before 1970 in the right second: -1 ms belongs to second -1, not 0.
  return tz->at_utc(math::floor_div(utc_ms, 1000)).offset_s * 1000;
}

// 0 Sunday .. 6 Saturday; 1970-01-01 was a Thursday.
bool weekend(std::int64_t day) {
  // Day 0 gives 4, Thursday, and day 2 gives 6, Saturday. The floored remainder also holds before
  // 1970: day -4 gives 0, Sunday.
  const std::int64_t wd = math::floor_mod(day + 4, 7);
  return wd == 0 || wd == 6;
}

bool extended_kind(SessionKind k) {
  return k == SessionKind::OVERNIGHT || k == SessionKind::PRE || k == SessionKind::POST;
}

// Only moves a verdict upwards. RegularGap and Undetermined share the top rank, so neither is
// replaced by the other or by an extended gap.
ContinuityVerdict raise(ContinuityVerdict v, ContinuityVerdict to) {
  auto rank = [](ContinuityVerdict x) {
    switch (x) {
      case ContinuityVerdict::Continuous: return 0;
      case ContinuityVerdict::ExtendedGap: return 1;
      default: return 2;
    }
  };
  return rank(to) > rank(v) ? to : v;
}

}  // namespace

std::string missing_candles_after(Market market, const Timeframe& tf, std::int64_t time) {
  return "Missing regular-session candles after " + math::market_time_text(time, market, !is_intraday(tf));
}

// Windows are keyed by start, so of two spans with the same start the later one in the list stays.
SessionCalendar calendar_from_spans(const std::vector<adapters::SessionSpan>& spans) {
  SessionCalendar out;
  for (const auto& s : spans) out[s.start_ms] = {s.end_ms, s.kind};
  return out;
}

// Finds the last window that starts at or before t and tests only that one, so windows are
// expected not to overlap. The end is exclusive: a window from 100 to 200 covers 100 and 199 but
// not 200.
std::optional<SessionKind> calendar_kind_at(const SessionCalendar& calendar, std::int64_t t) {
  auto it = calendar.upper_bound(t);
  if (it == calendar.begin()) return std::nullopt;
  --it;
  if (t < it->second.first) return it->second.second;
  return std::nullopt;
}

// Empty and single-bar runs count as even.
bool bars_step_evenly(std::span<const Bar> bars, const Timeframe& tf) {
  for (std::size_t i = 1; i < bars.size(); ++i) {
    if (math::add_timeframe(bars[i - 1].time, tf) != bars[i].time) return false;
  }
  return true;
}

// Moves n steps forward but stops at end. With n at 0 start comes back unchanged, even when it
// lies past end.
std::int64_t step_timeframe(std::int64_t start, std::int64_t end, const Timeframe& tf, std::uint64_t n) {
  std::int64_t t = start;
  for (std::uint64_t i = 0; i < n; ++i) {
    t = math::add_timeframe(t, tf);
    if (t >= end) return end;
  }
  return t;
}

// Every market other than CN reads New York's clock here, crypto included.
MarketZone market_zone(Market market) { return market == Market::CN ? MarketZone::Shanghai : MarketZone::NewYork; }

// The local calendar day as a day count, or nothing outside the supported years.
std::optional<std::int64_t> local_day(MarketZone zone, std::int64_t utc_ms) {
  if (utc_ms < kFirstLocalMs || utc_ms > kLastLocalMs) return std::nullopt;
  return math::floor_div(utc_ms + utc_offset_ms(zone, utc_ms), kMsPerDay);
}

// Turns a wall time on a local day into a UTC instant by taking the zone's offset away. For 9:30
// in New York at an offset of -4 hours this gives 13:30 UTC. Without zone rules the wall time is
// taken as UTC, matching the zero offset in utc_offset_ms.
std::int64_t local_time_ms(MarketZone zone, std::int64_t day, int hour, int minute) {
  const std::int64_t local = day * kMsPerDay + hour * kMsPerHour + minute * kMsPerMinute;
  const auto* tz = zone_rules(zone);
  if (tz == nullptr) return local;
  const std::int64_t local_s = math::floor_div(local, 1000);
  const math::LocalZoneInfo info = tz->at_local(local_s);
  // A skipped wall time answers the change itself; a repeated one its earlier instant.
  if (info.kind == math::LocalZoneInfo::Kind::Skipped) return info.first.end_s * 1000;
  return (local_s - info.first.offset_s) * 1000;
}

// Despite their names, day1 and day2 are instants, turned into local days first. Friday to Monday
// is adjacent, Thursday to Monday is not, as Friday lies between. The same day or a reversed order
// is never adjacent.
bool trading_days_adjacent(Market market, std::int64_t day1, std::int64_t day2) {
  const MarketZone zone = market_zone(market);
  auto first = local_day(zone, day1);
  auto second = local_day(zone, day2);
  if (!first || !second || *second <= *first) return false;
  // Adjacent when no weekday lies between: a source that also sends weekend days (as
  // the bridge starter does) steps from Friday to Saturday and Sunday without a gap.
  for (std::int64_t d = *first + 1; d < *second; ++d)
    if (!weekend(d)) return false;
  return true;
}

// Tries the weekday rule, then the provider's calendar, then its daily bars, so a holiday the
// first rule can't know may still be accepted.
bool trading_days_adjacent_for(const MarketAdapter& adapter, const SymbolId& symbol, std::int64_t day1,
                               std::int64_t day2) {
  if (trading_days_adjacent(symbol.market, day1, day2)) return true;
  if (adapters::calendar_of(adapter).trading_days_adjacent(symbol, day1, day2)) return true;
  auto daily = adapters::daily_bars_for(adapter, symbol);
  if (!daily) return false;
  // The search needs the daily bars in ascending time. A bar must stand exactly at day1 and the
  // one right after it exactly at day2, so both arguments must use the daily bars' own timestamps.
  auto it = std::lower_bound(daily->begin(), daily->end(), day1,
                             [](const Bar& b, std::int64_t t) { return b.time < t; });
  if (it == daily->end() || it->time != day1) return false;
  ++it;
  return it != daily->end() && it->time == day2;
}

// Judges the stretch from where the bar after prev was due to where next really opens. Missing
// regular hours on a day that holds one of the two bars are a RegularGap; missing extended hours
// alone are an ExtendedGap. A whole missing weekday stays Undetermined unless the daily check at
// the end explains it.
ContinuityVerdict check_bar_continuity(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                                       std::int64_t prev, std::int64_t next, const SessionCalendar& calendar) {
  if (!is_intraday(tf)) return ContinuityVerdict::Undetermined;
  const Market market = symbol.market;
  std::int64_t expected;
  // The provider's own answer comes first; the fixed rules below serve only when it has none.
  if (auto open = adapters::calendar_of(adapter).next_bar_open(symbol, tf, prev)) {
    expected = *open;
  } else if (market == Market::CN) {
    // The close of the previous bar knows the 15:00 close and the lunch break.
    expected = math::bucket_close_ms(prev, tf, market);
  } else {
    expected = math::add_timeframe(prev, tf);
  }
  if (expected >= next) return ContinuityVerdict::Continuous;

  const MarketZone zone = market_zone(market);
  const auto expected_day = local_day(zone, expected);
  const auto next_day = local_day(zone, next);
  const auto prev_day = local_day(zone, prev);
  if (!expected_day || !next_day || !prev_day) return ContinuityVerdict::Undetermined;
  if (*next_day - *expected_day >= kMaxWalkDays) return ContinuityVerdict::Undetermined;

  // True when the wall-time window touches the missing stretch. Both comparisons are strict: with
  // a bar due at 11:30 and the next at 13:00, neither CN session overlaps, so the lunch break is
  // no gap.
  auto overlaps = [&](std::int64_t day, int h1, int m1, int h2, int m2) {
    return local_time_ms(zone, day, h1, m1) < next && local_time_ms(zone, day, h2, m2) > expected;
  };

  ContinuityVerdict verdict = ContinuityVerdict::Continuous;
  for (std::int64_t day = *expected_day; day <= *next_day; ++day) {
    const std::int64_t day_first = local_time_ms(zone, day, 0, 0);
    const std::int64_t day_last = local_time_ms(zone, day, 23, 59);
    // Windows are assigned to the local day on which they start, up to 23:59.
    auto lo = calendar.lower_bound(day_first);
    auto hi = calendar.upper_bound(day_last);
    const bool has_regular =
        std::any_of(lo, hi, [](const auto& w) { return w.second.second == SessionKind::REGULAR; });
    // One regular window is enough to make the calendar decide this day; without one the fixed
    // hours below apply.
    if (has_regular) {
      // The provider's own windows judge the day, weekend or not.
      for (auto it = lo; it != hi; ++it) {
        if (!(it->first < next && it->second.first > expected)) continue;
        // A regular gap settles the answer at once. An extended gap is only noted, because a later
        // window or day may still show a regular one.
        if (it->second.second == SessionKind::REGULAR) return ContinuityVerdict::RegularGap;
        verdict = raise(verdict, ContinuityVerdict::ExtendedGap);
      }
      continue;
    }
    if (weekend(day)) continue;
    // A bar stands on this day, so the market was open and missing regular hours can't be put down
    // to a holiday.
    const bool own_day = day == *prev_day || day == *next_day;
    if (market == Market::CN) {
      if (overlaps(day, 9, 30, 11, 30) || overlaps(day, 13, 0, 15, 0)) {
        if (own_day) return ContinuityVerdict::RegularGap;
        verdict = ContinuityVerdict::Undetermined;
      }
    } else {
      if (overlaps(day, 9, 30, 16, 0)) {
        if (own_day) return ContinuityVerdict::RegularGap;
        // A whole weekday between the bars: a holiday, or missing bars. Decided below.
        verdict = ContinuityVerdict::Undetermined;
        continue;
      }
      // Regular hours were ruled out just above, so an overlap with 4:00 to 20:00 can only be
      // pre-market or post-market time. The test for Continuous keeps an earlier Undetermined from
      // being lowered.
      if (market == Market::US && verdict == ContinuityVerdict::Continuous && overlaps(day, 4, 0, 20, 0)) {
        verdict = ContinuityVerdict::ExtendedGap;
      }
    }
  }

  // Both bars are brought to their daily bucket starts, the form the daily-bar comparison needs.
  // If those days follow each other for the provider, the weekday between was a day without
  // trading.
  if (verdict == ContinuityVerdict::Undetermined) {
    const std::int64_t d1 = math::floor_to_session_bucket(prev, Timeframe::D1, market);
    const std::int64_t d2 = math::floor_to_session_bucket(next, Timeframe::D1, market);
    if (trading_days_adjacent_for(adapter, symbol, d1, d2)) return ContinuityVerdict::Continuous;
  }
  return verdict;
}

// Finds the latest gap, not the first: gap_after is the index of the last bar before it. Gaps
// after bars 2 and 7 give 7. The breaks returned are the accepted jumps after that gap whose
// earlier bar lies before cutoff.
SessionGapScan find_regular_session_gap(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                                        std::span<const Bar> bars, std::optional<std::int64_t> tail,
                                        std::int64_t cutoff) {
  SessionGapScan scan;
  if (bars.empty()) return scan;
  std::optional<SessionCalendar> calendar;
  auto load_calendar = [&]() -> const SessionCalendar& {
    // Loaded at the first uneven intraday step and kept for the rest of the scan, so evenly spaced
    // bars never ask for a calendar. It spans the first bar to the tail, or to the last bar
    // without one.
    if (!calendar) {
      const std::int64_t to = tail ? *tail : bars.back().time;
      auto spans = adapters::calendar_of(adapter).session_calendar(symbol, bars.front().time, to);
      calendar = spans ? calendar_from_spans(*spans) : SessionCalendar{};
    }
    return *calendar;
  };

  // A tail adds one pair, from the last bar to the tail: three bars make two pairs, or three with
  // a tail.
  const std::size_t pairs = bars.size() - 1 + (tail ? 1 : 0);
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::int64_t prev = bars[i].time;
    const std::int64_t next = i + 1 < bars.size() ? bars[i + 1].time : *tail;
    // Repeated or backward times are passed over, including a tail not later than the last bar. A
    // plain step needs no further check.
    if (next <= prev || math::add_timeframe(prev, tf) == next) continue;

    bool gap = false;
    // Crypto has no closed hours here, so any other forward step is a gap.
    if (symbol.market == Market::CRYPTO) {
      gap = true;
    } else if (tf == Timeframe::W1 || tf == Timeframe::Mo1) {
      continue;
    } else if (tf == Timeframe::D1) {
      gap = !trading_days_adjacent_for(adapter, symbol, prev, next);
    } else if (!is_intraday(tf)) {
      continue;
    } else {
      switch (check_bar_continuity(adapter, symbol, tf, prev, next, load_calendar())) {
        case ContinuityVerdict::RegularGap:
        // An undecided step counts as a gap, so doubtful history is not passed off as complete.
        case ContinuityVerdict::Undetermined: gap = true; break;
        // Missing extended hours are tolerated but not recorded as a break, unlike a jump over
        // closed hours.
        case ContinuityVerdict::ExtendedGap: continue;
        case ContinuityVerdict::Continuous: break;
      }
    }
    if (gap) {
      scan.gap_after = i;
      // Breaks before the gap are dropped; only those in the unbroken run after it count.
      scan.breaks.clear();
    } else if (prev < cutoff) {
      scan.breaks.emplace_back(prev, next);
    }
  }
  return scan;
}

// Turns a found gap into an incomplete-history error naming the bar before it; otherwise the
// breaks are handed on. Empty input succeeds with no breaks.
MarketResult<std::vector<std::pair<std::int64_t, std::int64_t>>> require_regular_session_candles(
    const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf, std::span<const Bar> bars,
    std::optional<std::int64_t> tail, std::int64_t cutoff) {
  auto scan = find_regular_session_gap(adapter, symbol, tf, bars, tail, cutoff);
  if (scan.gap_after) {
    return tl::unexpected(
        MarketError::incomplete_history(missing_candles_after(symbol.market, tf, bars[*scan.gap_after].time)));
  }
  return std::move(scan.breaks);
}

// Bars that open before closed_before count as closed. kTimeMax therefore closes the newest bar
// too, its own time leaves just that bar open, and kTimeMin closes none. An hourly crypto bar from
// 10:00 is open at 10:59 and closed at 11:00.
CloseState last_bar_close_state(const MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& tf,
                                const std::optional<Bar>& newest, std::optional<std::int64_t> observed,
                                std::int64_t now) {
  if (!newest) return CloseState{math::kTimeMin, std::nullopt};
  const std::int64_t next_open = adapters::calendar_of(adapter)
                                     .next_bar_open(symbol, tf, newest->time)
                                     .value_or(math::add_timeframe(newest->time, tf));
  // An equity bar stays open until something was seen past its end; a crypto bar
  // closes by the clock.
  std::optional<std::int64_t> seen = symbol.market == Market::CRYPTO ? std::optional<std::int64_t>(now) : observed;
  const std::int64_t closed_before = seen && *seen >= next_open ? math::kTimeMax : newest->time;
  return CloseState{closed_before, next_open};
}

// For a US hourly bar opening at 15:30 this gives 16:30, not the 16:00 close.
std::int64_t stored_bar_period_end(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time) {
  // US intraday bars run through the extended hours, past the regular close that the
  // session clock would cut them at.
  const bool plain_step = symbol.market == Market::CRYPTO || (symbol.market == Market::US && is_intraday(tf));
  return plain_step ? math::add_timeframe(bar_time, tf) : math::bucket_close_ms(bar_time, tf, symbol.market);
}

// Only a bar last observed before its period ended can be outdated, and only once that observation
// is at least kStoredBarFreshMs old. The saturating subtraction keeps extreme times from
// overflowing.
bool stored_bar_outdated(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time, bool is_closed,
                         std::int64_t observed_at, std::int64_t now) {
  if (is_closed) return false;
  if (observed_at >= stored_bar_period_end(symbol, tf, bar_time)) return false;
  return math::sat_sub(now, observed_at) >= kStoredBarFreshMs;
}

// Groups neighbouring bars of the same extended session into bands of inclusive bar indices. PRE,
// PRE, REGULAR, POST gives 0 to 1 for PRE and 3 to 3 for POST. If the provider has no spans, fixed
// market hours decide instead.
std::vector<SessionBand> session_bands_for_bars(storage::MarketCache* store, const MarketAdapter& adapter,
                                                const SymbolId& symbol, const Timeframe& tf,
                                                std::span<const Bar> bars) {
  if (bars.empty() || symbol.market == Market::CRYPTO || !is_intraday(tf)) return {};
  auto spans = adapters::calendar_of(adapter).session_calendar(symbol, bars.front().time, bars.back().time);
  if (!spans) return math::extended_session_bands(symbol.market, bars, tf.duration_ms());
  const SessionCalendar calendar =
      merge_calendar(store, adapter, symbol, bars.front().time, bars.back().time, calendar_from_spans(*spans));

  std::vector<SessionBand> bands;
  std::optional<SessionBand> run;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::int64_t t = bars[i].time;
    // A bar outside all known windows falls back to the market's usual phase.
    const SessionKind kind = calendar_kind_at(calendar, t).value_or(math::market_phase_at(symbol.market, t));
    if (run && run->kind == kind) {
      run->endIndex = i;
      continue;
    }
    // A change of kind closes the running band; a new one starts only for an extended kind, so
    // regular bars just separate bands.
    if (run) bands.push_back(*run);
    run.reset();
    if (extended_kind(kind)) run = SessionBand{i, i, kind};
  }
  // The last band has no following change of kind to close it.
  if (run) bands.push_back(*run);
  return bands;
}

// The store's merged answer replaces the given calendar; without a store, or when the merge fails,
// the calendar comes back as it was.
SessionCalendar merge_calendar(storage::MarketCache* store, const MarketAdapter& adapter, const SymbolId& symbol,
                               std::int64_t from, std::int64_t to, const SessionCalendar& calendar) {
  if (store == nullptr) return calendar;
  auto stored = store->merge_sessions(adapter.source_key(), symbol, from, to, calendar);
  return stored ? std::move(*stored) : calendar;
}

// ---- the hub's session questions about a symbol ------------------------------------------

std::optional<SessionKind> DataHub::session_kind_at(const SymbolId& symbol, const Timeframe& tf,
                                                    std::int64_t time) const {
  if (symbol.market == Market::CRYPTO || !is_intraday(tf)) return std::nullopt;
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return std::nullopt;
  if (adapters::calendar_of(**adapter).has_session_calendar()) {
    if (auto spans = adapters::calendar_of(**adapter).session_calendar(symbol, time, time)) {
      const auto calendar =
          merge_calendar(market_cache_.get(), **adapter, symbol, time, time, calendar_from_spans(*spans));
      // A time outside the merged windows is not final: the provider's own rule below gets the
      // last word.
      if (auto kind = calendar_kind_at(calendar, time)) return kind;
    }
  }
  return adapters::calendar_of(**adapter).session_kind_at(symbol, time);
}

bool DataHub::bar_in_session(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time,
                             std::optional<SessionKind> wanted) const {
  if (!wanted) return true;
  // Bars of a day or longer count as regular, so a wish for an extended kind rejects them.
  if (!is_intraday(tf)) return *wanted == SessionKind::REGULAR;
  // An unknown kind never equals the wanted one, so such a bar is left out.
  return session_kind_at(symbol, tf, bar_time) == wanted;
}

// Lists the kinds a websocket provider can offer, regular first. Extended kinds are added only for
// US intraday bars, and only if a window of that kind lies between 30 days ago and one day ahead.
std::vector<SessionKind> DataHub::session_kinds_for(const SymbolId& symbol, const Timeframe& tf) const {
  if (symbol.market == Market::CRYPTO) return {};
  auto adapter = resolve_adapter(symbol);
  if (!adapter || !adapters::supports_websocket(**adapter)) return {};
  std::vector<SessionKind> kinds{SessionKind::REGULAR};
  if (symbol.market != Market::US || !is_intraday(tf)) return kinds;

  const std::int64_t now = clock_->wall_ms();
  const std::int64_t from = math::sat_sub(now, kThirtyDaysMs);
  const std::int64_t to = math::sat_add(now, kMsPerDay);
  auto spans = adapters::calendar_of(**adapter).session_calendar(symbol, from, to);
  if (!spans) return kinds;
  const auto calendar = merge_calendar(market_cache_.get(), **adapter, symbol, from, to, calendar_from_spans(*spans));
  auto any = [&](SessionKind k) {
    return std::any_of(calendar.begin(), calendar.end(), [&](const auto& w) { return w.second.second == k; });
  };
  if (any(SessionKind::PRE)) kinds.push_back(SessionKind::PRE);
  if (any(SessionKind::POST)) kinds.push_back(SessionKind::POST);
  if (adapters::calendar_of(**adapter).has_session_calendar() && any(SessionKind::OVERNIGHT))
    kinds.push_back(SessionKind::OVERNIGHT);
  return kinds;
}

std::optional<SessionCalendar> DataHub::sessions_between(const SymbolId& symbol, std::int64_t from,
                                                         std::int64_t to) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return std::nullopt;
  // For a single instant, a provider window that covers it is answered without touching the store.
  // Otherwise the general path runs, where stored windows may still cover it.
  if (from == to) {
    if (auto spans = adapters::calendar_of(**adapter).session_calendar(symbol, from, from)) {
      auto calendar = calendar_from_spans(*spans);
      if (calendar_kind_at(calendar, from)) return calendar;
    }
  }
  auto spans = adapters::calendar_of(**adapter).session_calendar(symbol, from, to);
  if (!spans) return std::nullopt;
  return merge_calendar(market_cache_.get(), **adapter, symbol, from, to, calendar_from_spans(*spans));
}

std::vector<SessionBand> DataHub::session_bands(const SymbolId& symbol, const Timeframe& tf,
                                                std::span<const Bar> bars) const {
  auto adapter = resolve_adapter(symbol);
  if (!adapter) return {};
  return session_bands_for_bars(market_cache_.get(), **adapter, symbol, tf, bars);
}

// Still answers without an adapter or a provider rule, by one plain timeframe step that knows no
// closed hours.
std::int64_t DataHub::next_bar_open(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time) const {
  if (auto adapter = resolve_adapter(symbol)) {
    if (auto open = adapters::calendar_of(**adapter).next_bar_open(symbol, tf, bar_time)) return *open;
  }
  return math::add_timeframe(bar_time, tf);
}

}  // namespace qx
