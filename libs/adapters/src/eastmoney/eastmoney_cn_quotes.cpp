// A-share batch quotes from the quote-list service, and the REST health probe.

#include <string>

#include "eastmoney/eastmoney_quote_list.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn_records.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/model/chart_answer.hpp"

namespace qx::adapters {

namespace {

// The last price comes from the caller, not from the row, and now stamps the moment of conversion,
// apart from the row's own time in f124.
QuoteSnapshot quote_of_row(const EmQuoteRow& row, const SymbolId& symbol, double last, std::int64_t now) {
  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = last;
  q.changePct = em_finite(em_quote_number(row.f3));
  q.volume = em_finite(em_quote_number(row.f5));
  q.ts = em_quote_time_ms(row.f124);
  q.receivedAt = now;
  q.source = QuoteSource::Ticker;
  q.facts.session = SessionKind::REGULAR;
  q.facts.marketClosed = false;
  q.facts.dayBase = PricePoint::checked(em_quote_number(row.f18), std::nullopt);
  // A negative volume stays in q.volume but is not passed on as the day's lots.
  if (q.volume && *q.volume >= 0) q.facts.dayLots = q.volume;
  return q;
}

}  // namespace

AsyncMarketResult<std::vector<QuotePtr>> fetch_em_cn_quotes(const EastmoneyCnAdapter& adapter,
                                                         std::span<const SymbolId> symbols, RequestPriority p) {
  // Rows are matched to symbols by key: f13 of 1 and f12 of 600519 give "1.600519", which must
  // equal the form em_cn_secid produces. The last callback refers to the adapter, which must
  // outlive the task.
  return fetch_em_quote_list(
      adapter.quote_api(), symbols, kEmCnQuoteChunk, [](const SymbolId& s) { return em_cn_secid(s); },
      [](std::string_view body) { return read_em_quote_list_response_json(body); },
      [](const EmQuoteRow& row) { return std::to_string(row.f13) + "." + row.f12; },
      [&adapter](const EmQuoteRow& row, const SymbolId& symbol, double last) {
        return quote_of_row(row, symbol, last, adapter.now_ms());
      },
      p);
}

// Times one daily bar from request to parsed answer on a clock that wall-time changes do not
// affect. Length 101 avoids the one-minute path, so a single request is measured.
AsyncMarketResult<Duration> probe_em_cn(const EastmoneyCnAdapter& adapter, RequestPriority p) {
  const auto start = SteadyClock::now();
  auto answer =
      co_await fetch_em_cn_adjusted_klines(adapter, "1.600519", std::string(kEmCnOpenEndDate), 1, 101, p);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  // A reply that parses but holds no bar counts as a failed probe.
  if (answer->bars.empty()) co_return tl::unexpected(MarketError::parse(std::string(kEmCnNoQuoteData)));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

}  // namespace qx::adapters
