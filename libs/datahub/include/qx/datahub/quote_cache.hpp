#pragma once
// The hub's memory of the latest quote of every symbol anything asked about. Every
// writer applies the same rules:
//
//   if (quote_snapshot_supersedes(cached, candidate)) replace ...;
//   else merge_quote_facts(cached, candidate);    // US quotes only; fills gaps
//   prune_quote_cache(map, watched) before an insert keeps it under 2000 entries.
//
// Nothing here is stored on disk; the cache lives as long as the quote service
// (quotes.hpp) that owns it, that is as long as the hub.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "qx/model/chart_answer.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

inline constexpr std::size_t kQuoteCacheBound = 2000;

using QuoteMap = std::unordered_map<SymbolId, QuoteSnapshot>;

// The cache: one snapshot per symbol behind one mutex.
struct QuoteCache {
  std::mutex m;
  QuoteMap map;
};

// Whether the candidate may replace the cached entry: a quote built from stored bars
// never replaces a provider's, and a provider's always replaces one built from stored
// bars, whatever their times; a quote read from the day's bar and a candle of that day
// go by when they were fetched (day_bar_and_candle_of_its_day); otherwise the later
// exchange time wins, and without two distinct times the later (or equal) arrival. An
// exchange time more than a day ahead of `now_ms` counts as none, so one bad time
// cannot freeze the entry.
bool quote_snapshot_supersedes(const QuoteSnapshot* cached, const QuoteSnapshot& candidate, std::int64_t now_ms);

// Whether one of the two quotes was read from its source's day bar (`dayBar`) and the
// other from an intraday candle of the day that bar covers: from the bar's own open
// (`ts`, whatever clock the source keeps its days on) for one day, outside the extended
// hours, which the day's bar does not hold. Such quotes are ordered by when they were
// fetched (`receivedAt`): the day's bar is timed at the day's open, before every candle
// of the day, yet holds the day up to its fetch.
bool day_bar_and_candle_of_its_day(const QuoteSnapshot& a, const QuoteSnapshot& b);

// Merges what a newer, non-superseding quote of a US symbol knows into the cached one;
// true when the target changed (its change is then recomputed and its arrival moved
// past the old one).
bool merge_quote_facts(QuoteSnapshot& target, const QuoteSnapshot& source, std::int64_t now_ms);

// Keeps the map under the bound: from 2000 entries on, drops every symbol nobody
// watches, and everything when the watched ones alone reach the bound.
void prune_quote_cache(QuoteMap& cache, const std::unordered_set<SymbolId>& watched);

// |a - b| / max(|a|, |b|, 1e-9) < 1e-4.
bool prices_relatively_equal(double a, double b);

// OVERNIGHT, PRE or POST.
bool extended_session(const std::optional<SessionKind>& session);

// The change in percent against the day base: the regular price in the extended
// sessions, the last price otherwise; none without a positive base or, in an extended
// session, without a regular price.
std::optional<double> quote_change_pct(const QuoteSnapshot& q);

}  // namespace qx
