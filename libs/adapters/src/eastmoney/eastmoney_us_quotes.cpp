// US batch quotes from Eastmoney's quote-list service, 30 listings a request.

#include <string>

#include "eastmoney/eastmoney_quote_list.hpp"
#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/adapters/eastmoney/eastmoney_us_records.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/model/chart_answer.hpp"

namespace qx::adapters {

namespace {

// Must spell the secid as the request did, or the row finds no listing and is passed over. Market
// 105 and code "aapl" give 105.AAPL, matching the upper case of em_us_secid_prefix.
std::string row_key(const EmUsQuoteRow& row) {
  std::string key = std::to_string(row.f13);
  key += '.';
  for (char c : row.f12) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

// fetch_em_quote_list calls this only with a positive, finite last.
QuoteSnapshot quote_of_row(const EmUsQuoteRow& row, const SymbolId& symbol, double last, std::int64_t now) {
  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = last;
  q.changePct = em_finite(em_quote_number(row.f3));
  const auto volume = em_finite(em_quote_number(row.f5));
  // A negative volume is left unset rather than turned into 0; a real 0 is kept.
  if (volume && *volume >= 0) q.volume = volume;
  q.ts = em_quote_time_ms(row.f124);
  q.receivedAt = now;
  q.source = QuoteSource::Ticker;
  q.facts.session = SessionKind::REGULAR;
  // Judged by the present time, not the quote's own, and every phase other than the regular
  // session counts as closed.
  q.facts.marketClosed = math::market_phase_at(Market::US, now) != SessionKind::REGULAR;
  q.facts.regular = PricePoint{last, q.ts};
  q.facts.dayBase = PricePoint::checked(em_quote_number(row.f18), std::nullopt);
  return q;
}

}  // namespace

AsyncMarketResult<std::vector<QuotePtr>> fetch_em_us_quotes(const EastmoneyUsAdapter& adapter,
                                                         std::span<const SymbolId> symbols, RequestPriority p) {
  // The adapter and the symbols are held by reference while requests run, so both must outlive the
  // call.
  return fetch_em_quote_list(
      adapter.quote_api(), symbols, kEmUsQuoteChunk,
      // The listing that last answered history or search, else the exchange's market.
      [&adapter](const SymbolId& s) { return adapter.cached_listing(s).value_or(em_us_secid_prefix(s)[0]); },
      [](std::string_view body) { return read_em_us_quote_resp_json(body); }, row_key,
      [&adapter](const EmUsQuoteRow& row, const SymbolId& symbol, double last) {
        // The clock is read for each row, so receivedAt can differ within one batch.
        return quote_of_row(row, symbol, last, adapter.now_ms());
      },
      p);
}

}  // namespace qx::adapters
