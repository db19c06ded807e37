// US batch quotes from Eastmoney's quote-list service, 30 listings a request.

#include <cmath>
#include <limits>
#include <unordered_map>

#include "qx/adapters/eastmoney_us.hpp"
#include "qx/adapters/eastmoney_us_records.hpp"
#include "qx/adapters/upstream_request.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/percent_encoding.hpp"

namespace qx::adapters {

namespace {

// A JSON number of any of the three kinds, as a double.
std::optional<double> number_of(const json::JsonValue& v) {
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

std::string row_key(const EmUsQuoteRow& row) {
  std::string key = std::to_string(row.f13);
  key += '.';
  for (char c : row.f12) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

QuoteSnapshot quote_of_row(const EmUsQuoteRow& row, const SymbolId& symbol, double last, std::int64_t now) {
  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = last;
  q.changePct = finite(number_of(row.f3));
  const auto volume = finite(number_of(row.f5));
  if (volume && *volume >= 0) q.volume = volume;
  q.ts = quote_time_ms(row.f124);
  q.receivedAt = now;
  q.source = QuoteSource::Ticker;
  q.facts.session = SessionKind::REGULAR;
  q.facts.marketClosed = math::market_phase_at(Market::US, now) != SessionKind::REGULAR;
  q.facts.regular = PricePoint{last, q.ts};
  q.facts.dayBase = PricePoint::checked(number_of(row.f18), std::nullopt);
  return q;
}

}  // namespace

AsyncHubResult<std::vector<QuotePtr>> fetch_em_us_quotes(const EastmoneyUsAdapter& adapter,
                                                         std::span<const SymbolId> symbols, RequestPriority p) {
  std::vector<QuotePtr> out;
  if (symbols.empty()) co_return out;
  out.reserve(symbols.size());
  const MarketHttp& http = adapter.quote_api();
  for (std::size_t first = 0; first < symbols.size(); first += kEmUsQuoteChunk) {
    const auto chunk = symbols.subspan(first, std::min(kEmUsQuoteChunk, symbols.size() - first));
    std::unordered_map<std::string, SymbolId> by_secid;
    std::vector<std::string> secids;
    for (const SymbolId& s : chunk) {
      // The listing that last answered history or search, else the exchange's market.
      std::string secid = adapter.cached_listing(s).value_or(em_us_secid_prefix(s)[0]);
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
    auto reply = read_em_us_quote_resp_json(*body);
    if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
    if (!reply->data || !reply->data->diff) continue;
    for (const EmUsQuoteRow& row : *reply->data->diff) {
      const auto it = by_secid.find(row_key(row));
      if (it == by_secid.end()) continue;
      const auto last = number_of(row.f2);
      if (!last || !(*last > 0) || !std::isfinite(*last)) continue;
      out.push_back(std::make_shared<const QuoteSnapshot>(quote_of_row(row, it->second, *last, adapter.now_ms())));
    }
  }
  co_return out;
}

}  // namespace qx::adapters
