#include <cmath>

#include "qx/adapters/yahoo/yahoo_streamer.hpp"
#include "qx/math/adjustment.hpp"

namespace qx::adapters {

namespace {

// The US clock's session at `t`, with its not-trading answer read as the overnight.
SessionKind us_clock_session(std::int64_t t) {
  const SessionKind kind = math::market_phase_at(Market::US, t);
  return kind == SessionKind::LUNCH_BREAK ? SessionKind::OVERNIGHT : kind;
}

SessionKind streamer_session(const StreamerQuote& q) {
  if (!q.market_hours || *q.market_hours > 4) return us_clock_session(q.time);
  switch (*q.market_hours) {
    case 0: return SessionKind::PRE;
    case 1: return SessionKind::REGULAR;
    case 2:
      // The streamer keeps saying "post" through the night and the weekend.
      if (q.time > 0 && math::market_phase_at(Market::US, q.time) == SessionKind::LUNCH_BREAK)
        return SessionKind::OVERNIGHT;
      return SessionKind::POST;
    default: return SessionKind::OVERNIGHT;
  }
}

// The price the quote's change refers to: from the absolute change when that leaves a
// positive price, else from the percentage unless it claims a loss of 99 % or more.
std::optional<double> base_price(const StreamerQuote& q) {
  if (q.change && std::isfinite(*q.change)) {
    const double base = q.price - *q.change;
    if (std::isfinite(base) && base > 0) return base;
  }
  if (q.change_percent && std::isfinite(*q.change_percent)) {
    const double factor = 1 + *q.change_percent / 100;
    if (factor > 0.01) return q.price / factor;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QuoteSnapshot> quote_snapshot_from_streamer(const StreamerQuote& quote, const SymbolId& symbol,
                                                          std::int64_t now_ms) {
  if (!std::isfinite(quote.price) || !(quote.price > 0)) return std::nullopt;
  const SessionKind session = streamer_session(quote);
  const auto base = PricePoint::checked(base_price(quote), std::nullopt);

  QuoteSnapshot out;
  out.facts.session = session;
  switch (session) {
    case SessionKind::REGULAR:
      out.facts.dayBase = base;
      if (quote.change_percent && std::isfinite(*quote.change_percent)) out.changePct = quote.change_percent;
      break;
    case SessionKind::PRE:
    case SessionKind::POST:
    case SessionKind::OVERNIGHT:
      out.facts.regular = base;
      out.facts.extendedBase = base;
      break;
    default: break;
  }
  out.symbol = symbol;
  out.last = quote.price;
  out.volume = quote.day_volume;
  if (quote.time > 0) out.ts = quote.time;
  out.receivedAt = now_ms < 0 ? 0 : now_ms;
  out.source = QuoteSource::Ticker;
  return out;
}

}  // namespace qx::adapters
