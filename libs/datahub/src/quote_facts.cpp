#include "qx/datahub/quote_facts.hpp"

#include <algorithm>
#include <cmath>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/quotes.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/runtime/cancellation.hpp"

namespace qx {

namespace {

constexpr std::int64_t kHalfDayMs = 43'200'000;

bool is_weekday(std::int64_t utc_ms) {
  const std::int64_t wd = math::floor_mod(math::floor_div(utc_ms, math::kMsPerDay) + 4, 7);  // 0 = Sunday
  return wd >= 1 && wd <= 5;
}

std::int64_t us_day(std::int64_t t) { return math::floor_to_session_bucket(t, Timeframe::D1, Market::US); }
std::int64_t cn_day(std::int64_t t) { return math::floor_to_session_bucket(t, Timeframe::D1, Market::CN); }

// Whether a crypto base, timed at the open of the day it is the base of, belongs to the
// day of time t. That day is the source's: a UTC day for an exchange, the day of its own
// daily bars for a bridge (which may begin at 16:00 UTC).
bool crypto_base_of_day(const PricePoint& base, std::int64_t t) {
  return base.time && *base.time <= t && t < math::sat_add(*base.time, math::kMsPerDay);
}

}  // namespace

std::size_t quote_chunk_size(const MarketAdapter& adapter) {
  const adapters::QuoteFeed* feed = adapter.quotes();
  const std::size_t per_request = feed ? feed->symbols_per_request() : 0;
  return per_request == 0 ? kQuoteBatchChunk : std::min(per_request, kQuoteBatchChunk);
}

bool market_closed_at(const MarketAdapter& adapter, const SymbolId& symbol, std::int64_t now_ms) {
  const adapters::TradingSessions& calendar = adapters::calendar_of(adapter);
  const SessionKind kind = calendar.session_kind_at(symbol, now_ms);
  if (kind == SessionKind::LUNCH_BREAK) return true;
  // A source without extended hours has no session outside the regular one: for its
  // quotes the US market is shut from the close on, whatever trades elsewhere after hours.
  return symbol.market == Market::US && extended_session(kind) && !calendar.supports_extended_hours();
}

std::int64_t utc_day_start(std::int64_t ms) { return math::floor_to_step(ms, math::kMsPerDay); }

bool same_us_trading_day(std::int64_t a, std::int64_t b) {
  if (a >= b) return true;
  if (b - a > kMsPerWeek) return false;
  // Half-day steps visit every local day, also across the short and long days of a
  // daylight-saving change.
  for (std::int64_t t = a;; t += kHalfDayMs) {
    const std::int64_t probe = std::min(t, b);
    const std::int64_t open = us_day(probe);
    if (open > a && open <= b && is_weekday(open)) return false;
    if (t >= b) break;
  }
  return true;
}

bool prefer_cached_extended_quote(const QuoteSnapshot& n, const QuoteSnapshot& e) {
  if (n.symbol.market != Market::US) return false;
  if (n.facts.session != SessionKind::REGULAR || !extended_session(e.facts.session)) return false;
  const bool n_in_regular = n.ts && math::market_phase_at(Market::US, *n.ts) == SessionKind::REGULAR;
  const bool e_before_open =
      e.facts.session == SessionKind::PRE || !e.ts || (n.ts && !same_us_trading_day(*e.ts, *n.ts));
  return !(n_in_regular && e_before_open);
}

void carry_quote_day_base(QuoteSnapshot& n, const QuoteSnapshot& e) {
  if (n.symbol.market != Market::US) {
    if (n.facts.dayBase || !n.ts || !e.facts.dayBase) return;
    const bool same_base_day = n.symbol.market == Market::CRYPTO
                                   ? crypto_base_of_day(*e.facts.dayBase, *n.ts)
                                   : e.facts.dayBase->time && *e.facts.dayBase->time == utc_day_start(*n.ts);
    // A CN base is the previous close, often without a time of its own: the cached
    // quote's time says which trading day it belongs to.
    const bool same_cn_day = n.symbol.market == Market::CN && e.ts && cn_day(*e.ts) == cn_day(*n.ts);
    if (!same_base_day && !same_cn_day) return;
    n.facts.dayBase = e.facts.dayBase;
    if (!n.changePct) n.changePct = quote_change_pct(n);
    return;
  }
  if (extended_session(e.facts.session) && n.facts.session == SessionKind::REGULAR) return;
  if (n.ts && e.ts && !same_us_trading_day(*e.ts, *n.ts)) return;
  if (!n.facts.dayBase) n.facts.dayBase = e.facts.dayBase;
  if (extended_session(n.facts.session)) {
    auto& reg = n.facts.regular;
    if (!reg) {
      reg = e.facts.regular;
    } else if (e.facts.regular && e.facts.regular->time && !reg->time &&
               prices_relatively_equal(reg->price, e.facts.regular->price)) {
      reg = e.facts.regular;
    }
    auto& ext = n.facts.extendedBase;
    if (!ext) {
      ext = reg ? reg : e.facts.extendedBase;
    } else if (!ext->time && reg && reg->time && prices_relatively_equal(ext->price, reg->price)) {
      ext = reg;
    }
  }
  if (!n.facts.requestMs && !(e.facts.session == SessionKind::REGULAR && extended_session(n.facts.session))) {
    n.facts.requestMs = e.facts.requestMs;
  }
  if (!n.changePct) n.changePct = quote_change_pct(n);
}

bool take_older_day_base(QuoteSnapshot& cached, const QuoteSnapshot& older) {
  if (cached.symbol.market == Market::US || cached.facts.dayBase) return false;
  carry_quote_day_base(cached, older);
  return cached.facts.dayBase.has_value();
}

// ---- the service's side ---------------------------------------------------------------------------

void QuoteService::quote_facts_for(const MarketAdapter& adapter, QuoteSnapshot& q) {
  if (q.symbol.market != Market::US || !adapter.daily_reference() || !q.ts) return;
  auto reference = daily_reference_(adapter, q.symbol);
  if (!reference || !*reference) return;
  const auto& bars = (*reference)->daily_bars();
  const std::int64_t day = us_day(*q.ts);
  const std::size_t d = static_cast<std::size_t>(
      std::lower_bound(bars.begin(), bars.end(), day, [](const Bar& b, std::int64_t t) { return b.time < t; }) -
      bars.begin());
  if (d == 0) return;
  const Bar& prev = bars[d - 1];
  const Bar* today = d < bars.size() && bars[d].time == day ? &bars[d] : nullptr;

  auto base = [&](std::size_t i) -> std::optional<PricePoint> {
    std::vector<Bar> one{bars[i]};
    auto adjusted = (*reference)->adjust_bars(one, Timeframe::D1, q.symbol.market, AdjustmentMode::QFQ);
    if (adjusted.empty()) return std::nullopt;
    return PricePoint::checked(adjusted.front().close,
                               adapters::calendar_of(adapter).next_bar_open(q.symbol, Timeframe::D1, bars[i].time));
  };
  auto regular_from = [&](const Bar& b) {
    return PricePoint{b.close, adapters::calendar_of(adapter).next_bar_open(q.symbol, Timeframe::D1, b.time)};
  };

  bool matches = true;
  if (q.facts.regular) {
    if (q.facts.regular->time) {
      matches = us_day(*q.facts.regular->time) == prev.time;
    } else {
      matches = std::fabs(prev.close - q.facts.regular->price) <= 0.002 * q.facts.regular->price + 0.02;
    }
  }
  const auto s = q.facts.session;
  if (s == SessionKind::PRE) {
    if (today) {
      if (auto b = base(d - 1)) q.facts.extendedBase = b;
    }
    if (matches) {
      if (!q.facts.regular) q.facts.regular = regular_from(prev);
      if (d >= 2) q.facts.dayBase = base(d - 2);
    }
  } else if (today) {
    q.facts.dayBase = base(d - 1);
    if (s == SessionKind::OVERNIGHT || s == SessionKind::LUNCH_BREAK || s == SessionKind::POST) {
      if (!q.facts.regular) q.facts.regular = regular_from(*today);
      if (s == SessionKind::OVERNIGHT || s == SessionKind::POST) q.facts.extendedBase = q.facts.regular;
    }
  } else if ((s == SessionKind::OVERNIGHT || s == SessionKind::LUNCH_BREAK) && matches) {
    if (!q.facts.regular) q.facts.regular = regular_from(prev);
    if (s == SessionKind::OVERNIGHT && !q.facts.extendedBase) q.facts.extendedBase = q.facts.regular;
    if (d >= 2) q.facts.dayBase = base(d - 2);
  }
  if (!q.changePct) q.changePct = quote_change_pct(q);
}

void QuoteService::store_refreshed_quote(QuoteSnapshot n, std::vector<QuoteSnapshot>& answer) {
  auto watched = watched_symbols();
  std::optional<QuoteSnapshot> send;
  {
    std::lock_guard lock(cache_.m);
    auto it = cache_.map.find(n.symbol);
    bool insert = true;
    if (it != cache_.map.end()) {
      if (!quote_snapshot_supersedes(&it->second, n, clock_->wall_ms()) || prefer_cached_extended_quote(n, it->second)) {
        insert = false;
        // The source answered: an error of its earlier rounds no longer holds, even when
        // its answer is not newer than the quote on view.
        const bool cleared = it->second.facts.error.has_value();
        it->second.facts.error.reset();
        if (merge_quote_facts(it->second, n, clock_->wall_ms())) {
          send = it->second;
        } else if (cleared) {
          take_older_day_base(it->second, n);
          send = it->second;
        } else if (take_older_day_base(it->second, n)) {
          // A chart's live candle fetched after the day's bar knows no base of its own:
          // only the bar's quote can give it one, or the day's change would read "—" until
          // the next trading day. Its arrival stays when it was fetched, which orders it
          // against the day's next bar.
          send = it->second;
        }
      } else {
        carry_quote_day_base(n, it->second);
      }
    }
    if (insert) {
      if (it == cache_.map.end()) {
        prune_quote_cache(cache_.map, watched);
        cache_.map.emplace(n.symbol, n);
      } else {
        it->second = n;
      }
      send = std::move(n);
    }
  }
  if (send) {
    answer.push_back(*send);
    broadcast_quote(*send);
  }
}

void QuoteService::mark_quote_errors(const std::vector<SymbolId>& symbols, const MarketError& error) {
  std::lock_guard lock(cache_.m);
  for (const auto& symbol : symbols) {
    auto it = cache_.map.find(symbol);
    if (it == cache_.map.end()) continue;
    it->second.facts.error = error.message();
    broadcast_quote(it->second);
  }
}

namespace {

// The quote request of a chunk, timed from when it starts: the wait for the gate is not
// the source's time.
rt::Task<MarketResult<adapters::QuoteAnswer>> timed_quote_request(ConstAdapterPtr adapter, std::vector<SymbolId> chunk,
                                                                  std::shared_ptr<const HubClock> clock,
                                                                  std::uint64_t& request_ms) {
  const auto began = clock->steady();
  auto fetched = co_await adapters::fetch_quotes(*adapter, std::move(chunk), adapters::RequestPriority::Normal);
  request_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady() - began).count()));
  co_return fetched;
}

}  // namespace

rt::Task<QuoteRound> QuoteService::refresh_quote_facts(std::string provider_id, ConstAdapterPtr adapter,
                                                       std::vector<SymbolId> symbols) {
  auto self = self_.lock();
  QuoteRound answer;
  if (auto limiter = providers_.rate_limiter(provider_id); limiter && limiter->remaining_at(clock_->steady())) {
    // Not asked while it backs off: no request was made for these symbols.
    for (const auto& symbol : symbols) answer.failed.insert_or_assign(symbol, MarketError::rate_limited(provider_id));
    co_return answer;
  }
  const std::string source_key(adapter->source_key());
  const std::size_t chunk_size = quote_chunk_size(*adapter);
  for (std::size_t start = 0; start < symbols.size(); start += chunk_size) {
    std::vector<SymbolId> chunk(
        symbols.begin() + static_cast<std::ptrdiff_t>(start),
        symbols.begin() + static_cast<std::ptrdiff_t>(std::min(symbols.size(), start + chunk_size)));
    std::uint64_t request_ms = 0;
    auto fetched = co_await call_adapter_gated<adapters::QuoteAnswer>(
        providers_, adapter, timed_quote_request(adapter, chunk, clock_, request_ms),
        adapters::RequestPriority::Normal);
    // Given up on by its caller: what did not come says nothing of the source.
    if (!fetched && co_await rt::cancellation_requested()) co_return answer;
    std::vector<QuoteSnapshot> quotes;
    if (fetched) {
      for (const auto& p : fetched->quotes) {
        if (!p) continue;
        QuoteSnapshot q = *p;
        quote_facts_for(*adapter, q);
        co_await ensure_crypto_day_base(adapter, q);
        quotes.push_back(std::move(q));
      }
    }
    bool current = false;
    {
      auto registry = providers_.registry();
      auto found = registry->adapter_by_id(provider_id);
      current = !registry->is_disabled(provider_id) && found && found->get() == adapter.get();
    }
    if (!current) {
      // What the source answered is no longer this symbol's source's word; the caller is
      // told that nothing came, and why.
      for (const auto& symbol : chunk)
        answer.failed.insert_or_assign(symbol, MarketError::invalid_config(std::string(kSourceChangedDuringRound)));
      continue;
    }
    if (fetched) {
      if (fetched->read) providers_.record_success(source_key);
      // Symbols whose own answer was not data: the source is up, but failed them.
      for (const auto& [symbol, error] : fetched->failed) {
        if (std::find(chunk.begin(), chunk.end(), symbol) == chunk.end()) continue;
        mark_quote_errors({symbol}, error);
        providers_.record_failure(source_key, error);
        answer.failed.insert_or_assign(symbol, error);
      }
      for (auto& q : quotes) {
        if (std::find(chunk.begin(), chunk.end(), q.symbol) == chunk.end()) continue;
        q.facts.provider = provider_id;
        q.facts.requestMs = request_ms;
        if (market_closed_at(*adapter, q.symbol, clock_->wall_ms())) q.facts.marketClosed = true;
        if (!std::isfinite(q.last)) continue;
        if (q.changePct && !std::isfinite(*q.changePct)) continue;
        if (q.volume && !std::isfinite(*q.volume)) continue;
        store_refreshed_quote(std::move(q), answer.quotes);
      }
      continue;
    }
    const MarketError error = fetched.error();
    if (error.answer == adapters::SourceAnswer::NotServed) continue;
    // A source that could not answer at all (not reached, too slow, refusing for load)
    // would answer the rest of the batch the same way: when it is asked one symbol at a
    // time, or refuses for load, the rest fails with this request and is not asked. A
    // source that answered this request with something that is not data is still asked
    // for the others.
    const bool rate_limited = error.kind == adapters::MarketErrorKind::RateLimited;
    const bool batch_ends = rate_limited || (chunk_size == 1 && adapters::source_unreachable(error));
    const std::vector<SymbolId> failed =
        batch_ends ? std::vector<SymbolId>(symbols.begin() + static_cast<std::ptrdiff_t>(start), symbols.end()) : chunk;
    mark_quote_errors(failed, error);
    for (const auto& symbol : failed) answer.failed.insert_or_assign(symbol, error);
    if (rate_limited) {
      auto limiter = providers_.rate_limiter(provider_id);
      if (!adapter->rate_limiter() && limiter) limiter->note_rate_limited_at(std::nullopt, clock_->steady());
      std::int64_t seconds = 2;
      if (limiter) {
        if (auto left = limiter->remaining_at(clock_->steady())) {
          seconds = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(*left).count());
        }
      }
      providers_.record_error(source_key, "rate limited (backing off " + std::to_string(seconds) + "s)");
      providers_.record_unavailable(source_key, clock_->wall_ms());
      break;
    }
    providers_.record_failure(source_key, error);
    if (batch_ends) break;
  }
  co_return answer;
}

}  // namespace qx
