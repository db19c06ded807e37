#include "qx/datahub/quote_cache.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qx/datahub/quote_facts.hpp"
#include "qx/datahub/quotes.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx {

namespace {


// A quote time more than a day ahead of the clock is a provider's mistake; counting it
// would let that quote outrank every later one for good.
std::optional<std::int64_t> plausible_ts(const QuoteSnapshot& q, std::int64_t now_ms) {
  if (!q.ts) return std::nullopt;
  if (now_ms < INT64_MAX - kMsPerDay && *q.ts > now_ms + kMsPerDay) return std::nullopt;
  return q.ts;
}

std::int64_t saturating_inc(std::int64_t v) { return v == INT64_MAX ? v : v + 1; }

// `candle` is an intraday candle's quote of the day that `day`, read from the day's
// bar, covers.
bool candle_of_the_day(const QuoteSnapshot& day, const QuoteSnapshot& candle) {
  if (!day.dayBar || !day.ts || candle.dayBar || candle.source != QuoteSource::Candle || !candle.ts) return false;
  return *candle.ts >= *day.ts && *candle.ts < math::sat_add(*day.ts, kMsPerDay) &&
         !extended_session(candle.facts.session);
}

}  // namespace

bool prices_relatively_equal(double a, double b) {
  return std::fabs(a - b) / std::max(std::max(std::fabs(a), std::fabs(b)), 1e-9) < 1e-4;
}

bool extended_session(const std::optional<SessionKind>& s) {
  return s && (*s == SessionKind::OVERNIGHT || *s == SessionKind::PRE || *s == SessionKind::POST);
}

std::optional<double> quote_change_pct(const QuoteSnapshot& q) {
  double price = q.last;
  if (extended_session(q.facts.session)) {
    if (!q.facts.regular) return std::nullopt;
    price = q.facts.regular->price;
  }
  if (!q.facts.dayBase || !(q.facts.dayBase->price > 0)) return std::nullopt;
  return (price / q.facts.dayBase->price - 1.0) * 100.0;
}

bool quote_snapshot_supersedes(const QuoteSnapshot* cached, const QuoteSnapshot& candidate, std::int64_t now_ms) {
  if (!cached) return true;
  // A quote built from stored bars stands in only until the source speaks. Its time is
  // no measure against the source's: a day's bar is timed at the day's open, so a stored
  // bar of the same day would outrank every quote the source gives that day.
  const bool candidate_stored = candidate.source == QuoteSource::Cache;
  const bool cached_stored = cached->source == QuoteSource::Cache;
  if (candidate_stored != cached_stored) return cached_stored;
  auto a = plausible_ts(*cached, now_ms);
  auto b = plausible_ts(candidate, now_ms);
  if (a && b && *a != *b && !day_bar_and_candle_of_its_day(*cached, candidate)) return *b > *a;
  return candidate.receivedAt >= cached->receivedAt;
}

bool day_bar_and_candle_of_its_day(const QuoteSnapshot& a, const QuoteSnapshot& b) {
  return candle_of_the_day(a, b) || candle_of_the_day(b, a);
}

bool merge_quote_facts(QuoteSnapshot& t, const QuoteSnapshot& s, std::int64_t now_ms) {
  if (t.symbol.market != Market::US) return false;
  bool changed = false;
  if (!t.facts.dayBase && s.facts.dayBase) {
    t.facts.dayBase = s.facts.dayBase;
    changed = true;
  }
  if (extended_session(t.facts.session)) {
    auto& reg = t.facts.regular;
    if (!reg && s.facts.regular) {
      reg = s.facts.regular;
      changed = true;
    } else if (reg && s.facts.regular && s.facts.regular->time && !reg->time &&
               prices_relatively_equal(reg->price, s.facts.regular->price)) {
      reg = s.facts.regular;
      changed = true;
    }
    auto& ext = t.facts.extendedBase;
    if (!ext) {
      if (reg) {
        ext = reg;
        changed = true;
      } else if (s.facts.extendedBase) {
        ext = s.facts.extendedBase;
        changed = true;
      }
    } else if (!ext->time && reg && reg->time && prices_relatively_equal(ext->price, reg->price)) {
      ext = reg;
      changed = true;
    }
  }
  if (!t.facts.requestMs && s.facts.requestMs) t.facts.requestMs = s.facts.requestMs;
  if (!changed) return false;
  const bool extended = extended_session(t.facts.session);
  if (!(extended && !t.facts.regular)) {
    const double price = extended ? t.facts.regular->price : t.last;
    if (t.facts.dayBase && t.facts.dayBase->price > 0) t.changePct = (price / t.facts.dayBase->price - 1.0) * 100.0;
  }
  t.receivedAt = std::max(now_ms, saturating_inc(t.receivedAt));
  return true;
}

void prune_quote_cache(QuoteMap& cache, const std::unordered_set<SymbolId>& watched) {
  if (cache.size() < kQuoteCacheBound) return;
  std::erase_if(cache, [&](const auto& entry) { return watched.find(entry.first) == watched.end(); });
  if (cache.size() >= kQuoteCacheBound) cache.clear();
}

// ---- the service's cache -----------------------------------------------------------------------

std::unordered_set<SymbolId> QuoteService::watched_symbols() const {
  std::unordered_set<SymbolId> out;
  std::lock_guard lock(viewports_mutex_);
  for (const auto& [_, symbols] : viewports_) out.insert(symbols.begin(), symbols.end());
  return out;
}

void QuoteService::broadcast_quote(const QuoteSnapshot& quote) {
  watchlist_quotes_.send(std::make_shared<const QuoteSnapshot>(quote));
}

bool QuoteService::quote_streamed_recently(std::string_view provider_id, const SymbolId& symbol) const {
  const auto now = clock_->steady();
  std::lock_guard lock(quote_streams_mutex_);
  auto it = quote_streams_.find(std::string(provider_id));
  if (it == quote_streams_.end() || !it->second.last_streamed) return false;
  std::lock_guard inner(it->second.last_streamed->m);
  auto at = it->second.last_streamed->at.find(symbol);
  if (at == it->second.last_streamed->at.end()) return false;
  return now - at->second < timings_.quote_stream_recent;
}

namespace {

// The day's change needs the day's own series: a bar of another timeframe has one only
// when it lies in the newest stored day.
bool in_newest_stored_day(const Bar& newest, Timeframe timeframe, const std::vector<Bar>& daily, Market market) {
  return !daily.empty() && (timeframe == Timeframe::D1
                                ? daily.back().time == newest.time
                                : math::floor_to_session_bucket(newest.time, Timeframe::D1, market) ==
                                      daily.back().time);
}

// The close before the newest of the two stored days, adjusted forward to the newest day
// by the reference's series; none when the reference does not hold both days side by side.
std::optional<double> adjusted_close_before(const math::DailyReference& reference, const std::vector<Bar>& daily,
                                            Market market) {
  const auto& bars = reference.daily_bars();
  const std::int64_t day = daily.back().time;
  auto at = std::find_if(bars.begin(), bars.end(), [&](const Bar& b) { return b.time == day; });
  if (at == bars.end() || at == bars.begin() || std::prev(at)->time != daily.front().time) return std::nullopt;
  std::vector<Bar> pair{*std::prev(at), *at};
  auto adjusted = reference.adjust_bars(pair, Timeframe::D1, market, AdjustmentMode::QFQ);
  if (adjusted.empty() || !(adjusted.front().close > 0)) return std::nullopt;
  return adjusted.front().close;
}

}  // namespace

std::vector<QuoteSnapshot> QuoteService::cached_quotes(const std::vector<SymbolId>& symbols) {
  std::vector<QuoteSnapshot> hits;
  const auto misses = take_cached_quotes(symbols, hits);
  for (const auto& [symbol, adapter] : misses) {
    const std::string source_key(adapter->source_key());
    auto stand_in = stored_stand_in(*adapter, source_key, symbol);
    if (!stand_in) continue;
    if (auto kept = keep_stand_in(*adapter, source_key, std::move(*stand_in))) hits.push_back(std::move(*kept));
  }
  return hits;
}

std::vector<std::pair<SymbolId, AdapterPtr>> QuoteService::take_cached_quotes(const std::vector<SymbolId>& symbols,
                                                                              std::vector<QuoteSnapshot>& hits) {
  std::vector<std::pair<SymbolId, AdapterPtr>> misses;
  auto registry = providers_.registry();
  std::lock_guard cache(cache_.m);
  for (const auto& symbol : symbols) {
    auto adapter = registry->resolve_route_adapter(symbol);
    if (!adapter || !providers_.provider_enabled((*adapter)->id())) continue;
    auto it = cache_.map.find(symbol);
    if (it != cache_.map.end()) {
      hits.push_back(it->second);
    } else {
      misses.emplace_back(symbol, *adapter);
    }
  }
  return misses;
}

std::optional<QuoteSnapshot> QuoteService::stored_stand_in(const MarketAdapter& adapter, const std::string& source_key,
                                                            const SymbolId& symbol) {
  if (!market_cache_) return std::nullopt;
  // The stand-in is the newest price the store holds, whichever chart stored it: the
  // row shows what was last seen, marked as a stand-in, until the source speaks.
  const auto seed = newest_stored_price(source_key, symbol);
  if (!seed) return std::nullopt;
  const Bar& newest = seed->bar;
  const std::optional<double> previous_close = stored_previous_close(adapter, source_key, symbol, *seed);
  QuoteSnapshot q;
  q.symbol = symbol;
  q.facts.provider = std::string(adapter.id());
  q.facts.session = SessionKind::REGULAR;
  q.facts.marketClosed = market_closed_at(adapter, symbol, clock_->wall_ms());
  if (previous_close) q.facts.dayBase = PricePoint{*previous_close, std::nullopt};
  q.last = newest.close;
  if (previous_close) q.changePct = (q.last / *previous_close - 1.0) * 100.0;
  // A bar of another timeframe holds its own span's volume, not the day's.
  if (seed->timeframe == Timeframe::D1) q.volume = newest.volume;
  q.ts = newest.time;
  q.receivedAt = clock_->wall_ms();
  q.source = QuoteSource::Cache;
  quote_facts_for(adapter, q);
  return q;
}

std::optional<double> QuoteService::stored_previous_close(const MarketAdapter& adapter, const std::string& source_key,
                                                          const SymbolId& symbol, const StoredPrice& seed) {
  std::vector<Bar> daily;
  if (auto r = market_cache_->latest_bars(source_key, symbol, Timeframe::D1, 2)) daily = std::move(*r);
  if (!in_newest_stored_day(seed.bar, seed.timeframe, daily, symbol.market)) return std::nullopt;
  if (symbol.market == Market::CRYPTO || daily.size() != 2 || !(daily.front().close > 0)) return std::nullopt;
  auto reference = daily_reference_(adapter, symbol);
  if (!reference || !*reference) return std::nullopt;
  return adjusted_close_before(**reference, daily, symbol.market);
}

std::optional<QuoteSnapshot> QuoteService::keep_stand_in(const MarketAdapter& adapter, const std::string& source_key,
                                                         QuoteSnapshot stand_in) {
  auto registry = providers_.registry();
  auto again = registry->resolve_route_adapter(stand_in.symbol);
  if (!again || (*again)->source_key() != source_key || !providers_.provider_enabled(adapter.id())) return std::nullopt;
  auto watched = watched_symbols();
  std::lock_guard cache(cache_.m);
  auto it = cache_.map.find(stand_in.symbol);
  if (it == cache_.map.end()) {
    prune_quote_cache(cache_.map, watched);
    const SymbolId symbol = stand_in.symbol;
    it = cache_.map.emplace(symbol, std::move(stand_in)).first;
  }
  return it->second;
}

namespace {

// The timeframes whose stored bars may hold a symbol's newest price: the daily series and
// the charts' usual intraday ones.
const Timeframe kSeedTimeframes[] = {Timeframe::D1,  Timeframe::M1, Timeframe::M3, Timeframe::M5, Timeframe::M15,
                                     Timeframe::M30, Timeframe::H1, Timeframe::H2, Timeframe::H4};

// How recent a stored bar's close is as the symbol's price: a closed bar's holds to its
// end, a forming one's to when it was observed.
std::int64_t price_as_of(const SymbolId& symbol, const Timeframe& tf, std::int64_t bar_time,
                         const storage::BarState& state) {
  const std::int64_t end = stored_bar_period_end(symbol, tf, bar_time);
  if (!state.is_closed) return state.observed_at_ms;
  return state.observed_at_ms > 0 ? std::min(end, state.observed_at_ms) : end;
}

}  // namespace

std::optional<QuoteService::StoredPrice> QuoteService::newest_stored_price(const std::string& source_key,
                                                                           const SymbolId& symbol) const {
  std::optional<StoredPrice> best;
  for (const Timeframe& tf : kSeedTimeframes) {
    auto bars = market_cache_->latest_bars(source_key, symbol, tf, 2);
    if (!bars || bars->empty()) continue;
    for (std::size_t back = 0; back < bars->size(); ++back) {
      const Bar& bar = (*bars)[bars->size() - 1 - back];
      // Before a stale bar of an intraday chart, the bar that closed before it on the
      // same day is that day's latest final price. A day's bar before a stale one is
      // another day's price, which must not stand in for the day the store knows of.
      if (back > 0 && (!is_intraday(tf) || math::floor_to_session_bucket(bar.time, Timeframe::D1, symbol.market) !=
                                               math::floor_to_session_bucket(bars->back().time, Timeframe::D1,
                                                                             symbol.market)))
        break;
      auto state = market_cache_->bar_state(source_key, symbol, tf, bar.time);
      // Unreadable, or gone since the bars were read: as good as no bar.
      if (!state || !*state) break;
      // A bar stored while it was forming holds its span as it was when fetched, which
      // may be long before now: answered as the symbol's price it would pass for the
      // price of the moment.
      if (stored_bar_outdated(symbol, tf, bar.time, (*state)->is_closed, (*state)->observed_at_ms, clock_->wall_ms()))
        continue;
      const std::int64_t as_of = price_as_of(symbol, tf, bar.time, **state);
      if (!best || as_of > best->as_of) best = StoredPrice{bar, tf, as_of};
      break;
    }
  }
  return best;
}

std::map<SymbolId, std::string> QuoteService::quote_issues(const std::vector<SymbolId>& symbols) const {
  std::map<SymbolId, std::string> out;
  for (const auto& symbol : symbols) {
    auto adapter = providers_.resolve_adapter(symbol);
    if (!adapter) {
      out[symbol] = adapter.error().kind == adapters::MarketErrorKind::ProviderDisabled ? std::string("DISABLED")
                                                                                      : adapter.error().message();
      continue;
    }
    // A source's failure is the rule's, as in every other view of its data: a round it
    // failed once is no problem of the row's yet, and the row must not say otherwise
    // than the pane and the plans of the same source.
    const std::string key((*adapter)->source_key());
    if (providers_.source_failing(key, clock_->wall_ms())) {
      out[symbol] = providers_.last_error(key).value_or(refusals::source_not_answering().text);
    } else {
      out.erase(symbol);
    }
  }
  return out;
}

bool QuoteService::market_closed_now(std::string_view provider_id, const SymbolId& symbol) const {
  const std::int64_t now = clock_->wall_ms();
  if (auto adapter = providers_.registry()->adapter_by_id(provider_id)) return market_closed_at(**adapter, symbol, now);
  return math::market_phase_at(symbol.market, now) == SessionKind::LUNCH_BREAK;
}

void QuoteService::ingest_live_quote(const SymbolId& symbol, const Bar& bar, std::string_view provider_id) {
  if (!std::isfinite(bar.close) || !std::isfinite(bar.volume)) return;
  QuoteSnapshot q;
  q.symbol = symbol;
  q.facts.provider = std::string(provider_id);
  q.facts.session = math::market_phase_at(symbol.market, bar.time);
  q.facts.marketClosed = market_closed_now(provider_id, symbol);
  q.last = bar.close;
  q.ts = bar.time;
  q.receivedAt = clock_->wall_ms();
  q.source = QuoteSource::Candle;
  // The volume of a bar is the bucket's, not the day's: keep what the cache knows.
  {
    std::lock_guard lock(cache_.m);
    auto it = cache_.map.find(symbol);
    if (it != cache_.map.end()) q.volume = it->second.volume;
  }
  store_if_newer(q);
}

bool QuoteService::store_if_newer(const QuoteSnapshot& candidate) {
  auto watched = watched_symbols();
  QuoteSnapshot q = candidate;
  {
    std::lock_guard lock(cache_.m);
    auto it = cache_.map.find(q.symbol);
    if (it != cache_.map.end()) {
      if (!quote_snapshot_supersedes(&it->second, q, q.receivedAt)) return false;
      // A candle or a streamed price knows nothing of the day's base: without the cached
      // one the day's change would vanish until the next quote round brought it back.
      carry_quote_day_base(q, it->second);
      // A source that called its market shut is not gainsaid by a candle or a price that
      // holds no later trade: on a day the calendar takes for a trading day (a holiday),
      // the chart's poll of the last session's bar would call it open again every time.
      if (it->second.facts.marketClosed && q.ts && it->second.ts && *q.ts <= *it->second.ts)
        q.facts.marketClosed = true;
      it->second = q;
    } else {
      // Dropping only the unwatched symbols, not the whole cache, keeps the watchlists'
      // quotes when a chart streams a symbol nobody watches.
      prune_quote_cache(cache_.map, watched);
      cache_.map.emplace(q.symbol, q);
    }
  }
  broadcast_quote(q);
  return true;
}

}  // namespace qx
