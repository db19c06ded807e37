#pragma once
// The quote-list service's batch walk, shared by the A-share and the US adapters: the
// listings go `chunk` at a time, one request each; a row answers the listing whose
// secid it names (the first of a repeated listing wins), and a row without a positive,
// finite last price is passed over. Each adapter brings its own row record, its
// secids and what a row means as a quote.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/model/percent_encoding.hpp"

namespace qx::adapters {

// A JSON number of any of the three kinds, as a double.
std::optional<double> em_quote_number(const json::JsonValue& v);
// The value when it is finite.
std::optional<double> em_finite(std::optional<double> v);
// Unix seconds as ms: a whole number from 1 whose product stays in range.
std::optional<std::int64_t> em_quote_time_ms(const json::JsonValue& v);

// `secid_of(symbol)` names a listing as the service does; `read(body)` reads a reply
// into a record with `data->diff` rows; `key_of(row)` is the secid a row answers;
// `quote_of(row, symbol, last)` the quote it gives.
template <class SecidOf, class Read, class KeyOf, class QuoteOf>
AsyncMarketResult<std::vector<QuotePtr>> fetch_em_quote_list(const MarketHttp& http, std::span<const SymbolId> symbols,
                                                          std::size_t chunk_size, SecidOf secid_of, Read read,
                                                          KeyOf key_of, QuoteOf quote_of, RequestPriority p) {
  std::vector<QuotePtr> out;
  if (symbols.empty()) co_return out;
  out.reserve(symbols.size());
  for (std::size_t first = 0; first < symbols.size(); first += chunk_size) {
    const auto chunk = symbols.subspan(first, std::min(chunk_size, symbols.size() - first));
    std::unordered_map<std::string, SymbolId> by_secid;
    std::vector<std::string> secids;
    for (const SymbolId& s : chunk) {
      std::string secid = secid_of(s);
      if (by_secid.contains(secid)) continue;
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
    auto reply = read(*body);
    if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
    if (!reply->data || !reply->data->diff) continue;
    for (const auto& row : *reply->data->diff) {
      const auto it = by_secid.find(key_of(row));
      if (it == by_secid.end()) continue;
      const auto last = em_quote_number(row.f2);
      if (!last || !(*last > 0) || !std::isfinite(*last)) continue;
      out.push_back(std::make_shared<const QuoteSnapshot>(quote_of(row, it->second, *last)));
    }
  }
  co_return out;
}

}  // namespace qx::adapters
