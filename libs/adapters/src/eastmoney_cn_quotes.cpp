// A-share batch quotes from the quote-list service, and the REST health probe.

#include <cmath>
#include <limits>
#include <unordered_map>

#include "qx/adapters/eastmoney_cn.hpp"
#include "qx/adapters/eastmoney_cn_records.hpp"
#include "qx/adapters/upstream_request.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/percent_encoding.hpp"

namespace qx::adapters {

namespace {

// A JSON number of any of the three kinds, as a double.
std::optional<double> em_quote_number(const json::JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  return v.number_as_f64();
}

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// Unix seconds as ms: a whole number from 1 whose product stays in range.
std::optional<std::int64_t> quote_time_ms(const json::JsonValue& v) {
  if (v.kind() != json::JsonKind::Unsigned) return std::nullopt;
  const std::uint64_t s = v.as_u64();
  if (s < 1 || s > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) return std::nullopt;
  return static_cast<std::int64_t>(s) * 1000;
}

QuoteSnapshot quote_of_row(const EmQuoteRow& row, const SymbolId& symbol, double last, std::int64_t now) {
  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = last;
  q.changePct = finite(em_quote_number(row.f3));
  q.volume = finite(em_quote_number(row.f5));
  q.ts = quote_time_ms(row.f124);
  q.receivedAt = now;
  q.source = QuoteSource::Ticker;
  q.facts.session = SessionKind::REGULAR;
  q.facts.marketClosed = false;
  q.facts.dayBase = PricePoint::checked(em_quote_number(row.f18), std::nullopt);
  if (q.volume && *q.volume >= 0) q.facts.dayLots = q.volume;
  return q;
}

}  // namespace

AsyncHubResult<std::vector<QuotePtr>> fetch_em_cn_quotes(const EastmoneyCnAdapter& adapter,
                                                         std::span<const SymbolId> symbols, RequestPriority p) {
  std::vector<QuotePtr> out;
  if (symbols.empty()) co_return out;
  out.reserve(symbols.size());
  const MarketHttp& http = adapter.quote_api();
  for (std::size_t first = 0; first < symbols.size(); first += kEmCnQuoteChunk) {
    const auto chunk = symbols.subspan(first, std::min(kEmCnQuoteChunk, symbols.size() - first));
    std::unordered_map<std::string, SymbolId> by_secid;
    std::vector<std::string> secids;
    for (const SymbolId& s : chunk) {
      std::string secid = em_cn_secid(s);
      if (by_secid.contains(secid)) continue;  // the first of a repeated listing wins
      by_secid.emplace(secid, s);
      secids.push_back(std::move(secid));
    }
    if (secids.empty()) continue;
    std::string path = "/api/qt/ulist.np/get?fltt=2&secids=";
    for (std::size_t i = 0; i < secids.size(); ++i) {
      if (i) path += ',';
      path += percent_encode(secids[i]);
    }
    path += "&fields=f12,f14,f2,f3,f5,f13,f124,f18";
    auto request = http.authorized_get(path);
    if (!request) co_return tl::unexpected(std::move(request.error()));
    auto body = http.checked_body(co_await http.send(std::move(*request), p));
    if (!body) co_return tl::unexpected(std::move(body.error()));
    auto reply = read_em_quote_list_response_json(*body);
    if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
    if (!reply->data || !reply->data->diff) continue;
    for (const EmQuoteRow& row : *reply->data->diff) {
      const auto it = by_secid.find(std::to_string(row.f13) + "." + row.f12);
      if (it == by_secid.end()) continue;
      const auto last = em_quote_number(row.f2);
      if (!last || !(*last > 0) || !std::isfinite(*last)) continue;
      out.push_back(std::make_shared<const QuoteSnapshot>(quote_of_row(row, it->second, *last, adapter.now_ms())));
    }
  }
  co_return out;
}

AsyncHubResult<Duration> probe_em_cn(const EastmoneyCnAdapter& adapter, RequestPriority p) {
  const auto start = SteadyClock::now();
  auto answer =
      co_await fetch_em_cn_adjusted_klines(adapter, "1.600519", std::string(kEmCnOpenEndDate), 1, 101, p);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  if (answer->bars.empty()) co_return tl::unexpected(HubError::parse(std::string(kEmCnNoQuoteData)));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

}  // namespace qx::adapters
