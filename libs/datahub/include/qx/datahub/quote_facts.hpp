#pragma once
// The rules by which a quote's facts are completed and carried from one quote of a
// symbol to the next. The operations that use them (quote_facts_for,
// refresh_quote_facts, ensure_crypto_day_base, quote_round) are members of QuoteService
// (quotes.hpp).

#include <cstddef>
#include <cstdint>

#include "qx/model/chart_answer.hpp"

namespace qx::adapters {
class MarketAdapter;
}

namespace qx {

using adapters::MarketAdapter;

// Symbols per upstream quote request of a batch refresh.
inline constexpr std::size_t kQuoteBatchChunk = 20;

// The symbols of one chunk of a batch refresh with this adapter: kQuoteBatchChunk, or
// fewer when the source asks for fewer symbols per request. A chunk's quotes are stored
// once all of them have come, so a source that asks one symbol at a time gets chunks of
// one: on a slow source a quote would otherwise wait for the requests of nineteen others.
std::size_t quote_chunk_size(const MarketAdapter& adapter);

// Whether the symbol's market is shut at the time by the adapter's calendar (the market
// clocks where it keeps none); for a source without extended hours, a US market is also
// shut in the pre-market, the after-hours and overnight. Every writer of a quote takes its
// "market closed" from here, so that quotes of one moment, however they came, agree on it.
bool market_closed_at(const MarketAdapter& adapter, const SymbolId& symbol, std::int64_t now_ms);

// The UTC midnight at or before the time.
std::int64_t utc_day_start(std::int64_t ms);

// True when b is not after a, or at most 7 days after it with no US regular open
// (09:30 New York, Monday to Friday) after a and at or before b. Holidays are ignored.
bool same_us_trading_day(std::int64_t a, std::int64_t b);

// Whether a regular-session quote that supersedes a cached extended-hours one is merged
// into it instead (US only).
bool prefer_cached_extended_quote(const QuoteSnapshot& fresh, const QuoteSnapshot& cached);

// Copies to a quote about to replace a cached one what the cached one knew about the
// same trading day: the US bases (same_us_trading_day), a CN base of the same Shanghai
// trading day, a crypto base of the day that begins at the base's time (the UTC day of
// an exchange, the bridge's own day), or any other market's base of the same UTC day.
void carry_quote_day_base(QuoteSnapshot& fresh, const QuoteSnapshot& cached);

// Outside the US (whose facts merge_quote_facts completes): gives a cached quote without
// a day base the base of an older quote that lost to it, when both belong to the same
// trading day by the rules of carry_quote_day_base. True when the cached quote took it.
bool take_older_day_base(QuoteSnapshot& cached, const QuoteSnapshot& older);

}  // namespace qx
