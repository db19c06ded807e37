/*
 * Finds US listings through Yahoo's search service and builds the adapter's symbol directory. A
 * search matches the default symbols locally first, then appends the service's hits that pass the
 * listing tests and are not in the list yet. The directory is the defaults plus the hits of one
 * fixed search, so it needs the service to answer. A foreign market or a blank query is settled
 * without a request.
 */
#include "qx/adapters/yahoo/yahoo_search.hpp"

#include <algorithm>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_chart.hpp"
#include "qx/adapters/yahoo/yahoo_quotes.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

// The comparison is exact and case-sensitive, and a hit without a type is turned down.
bool listed_kind(const std::optional<std::string>& quote_type) {
  return quote_type && (*quote_type == "EQUITY" || *quote_type == "ETF" || *quote_type == "INDEX");
}

// A hit as a US listing, or none when it fails one of the tests; the code test and
// the repeat test against `list` come before the identifier is built.
std::optional<SymbolInfo> listing_of(const YahooSearchQuote& hit, const std::vector<SymbolInfo>& list) {
  if (!hit.symbol || !listed_kind(hit.quoteType) || !hit.exchange) return std::nullopt;
  const auto exchange = yahoo_exchange_for_code(*hit.exchange);
  if (!exchange) return std::nullopt;
  // Futures (ES=F) and currency pairs (BTC:USD) share the search with stocks.
  const std::string code = yahoo_symbol(*hit.symbol);
  if (code.empty() || code.find_first_of(":=") != std::string::npos) return std::nullopt;
  // The list already holds the matching defaults and the hits accepted before this one. Only the
  // code is compared, so a second hit with the same code on another exchange counts as a repeat
  // and the first one stays.
  if (std::any_of(list.begin(), list.end(), [&](const SymbolInfo& s) { return s.id.code == code; }))
    return std::nullopt;
  auto id = SymbolId::create(Market::US, *exchange, code);
  if (!id) return std::nullopt;
  SymbolInfo info;
  info.id = std::move(*id);
  // The short name comes first, then the long name, then the code itself, so the display name is
  // set even when the service sends neither.
  info.displayName = hit.shortname ? *hit.shortname : hit.longname ? *hit.longname : code;
  info.meta = us_market_meta();
  info.baseAsset = code;
  info.quoteAsset = "USD";
  return info;
}

}  // namespace

// Several service codes lead to one listing exchange: NMS, NGM and NCM all give NASDAQ, for
// example. A code outside the table gives none, and `listing_of` then drops the hit. The returned
// view points at a string literal, so it stays valid after the call.
std::optional<std::string_view> yahoo_exchange_for_code(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"NASDAQ", "NASDAQ"}, {"NMS", "NASDAQ"}, {"NGM", "NASDAQ"}, {"NCM", "NASDAQ"},
      {"NAS", "NASDAQ"},    {"NYSE", "NYSE"},  {"NYQ", "NYSE"},   {"SNP", "NYSE"},
      {"DJI", "NYSE"},      {"NIM", "NYSE"},   {"ARCA", "ARCA"},  {"BATS", "ARCA"},
      {"PCX", "ARCA"},      {"BTS", "ARCA"},   {"AMEX", "AMEX"},  {"ASE", "AMEX"},
  };
  const std::string key = yahoo_symbol(code);
  for (const auto& [yahoo, listing] : kCodes)
    if (key == yahoo) return listing;
  return std::nullopt;
}

// The query must already be upper-cased, because only the display name is converted here and the
// code is compared as stored. Matches may start anywhere in the text, so `APL` finds `AAPL`; the
// defaults keep their order.
std::vector<SymbolInfo> match_default_symbols(std::span<const SymbolInfo> defaults, std::string_view upper_query) {
  std::vector<SymbolInfo> out;
  for (const SymbolInfo& s : defaults)
    if (s.id.code.find(upper_query) != std::string::npos ||
        unicode::to_upper(s.displayName).find(upper_query) != std::string::npos)
      out.push_back(s);
  return out;
}

AsyncMarketResult<std::vector<SymbolInfo>> search_yahoo_symbols(const YahooAdapter& adapter, std::string query,
                                                             std::optional<Market> market, RequestPriority priority) {
  if (market && *market != Market::US) co_return std::vector<SymbolInfo>{};
  const std::string trimmed(trim_unicode_ws(query));
  const auto defaults = adapter.default_symbols();
  // A blank query returns the defaults in full, without the cap applied to searches below.
  if (trimmed.empty()) co_return std::vector<SymbolInfo>(defaults.begin(), defaults.end());

  std::vector<SymbolInfo> list = match_default_symbols(defaults, unicode::to_upper(trimmed));
  auto body = co_await send_yahoo_get(
      adapter, "/v1/finance/search?q=" + percent_encode(trimmed) + "&quotesCount=25&newsCount=0&enableFuzzyQuery=false",
      priority);
  // A failed request fails the whole search; the local matches are not returned in its place.
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto answer = read_yahoo_search_response_json(*body);
  if (!answer) co_return tl::unexpected(market_parse_error(answer.error()));
  for (const YahooSearchQuote& hit : answer->quotes)
    if (auto info = listing_of(hit, list)) list.push_back(std::move(*info));
  // The default matches stand at the front, so the cut takes the service's last hits first.
  if (list.size() > kYahooSearchCap) list.resize(kYahooSearchCap);
  co_return list;
}

AsyncMarketResult<std::vector<SymbolInfo>> load_yahoo_directory(const YahooAdapter& adapter, RequestPriority priority) {
  const auto defaults = adapter.default_symbols();
  std::vector<SymbolInfo> list(defaults.begin(), defaults.end());
  auto hits = co_await search_yahoo_symbols(adapter, "AAPL", Market::US, priority);
  if (!hits) co_return tl::unexpected(std::move(hits.error()));
  // The search result repeats the defaults that match the query, so they are filtered out here.
  // The whole identifier is compared, not the code alone as in `listing_of`.
  for (SymbolInfo& hit : *hits)
    if (std::none_of(list.begin(), list.end(), [&](const SymbolInfo& s) { return s.id == hit.id; }))
      list.push_back(std::move(hit));
  co_return list;
}

}  // namespace qx::adapters

namespace qx::adapters {

AsyncMarketResult<std::vector<SymbolInfo>> YahooAdapter::load_symbol_directory(RequestPriority p) const {
  return load_yahoo_directory(*this, p);
}

AsyncMarketResult<std::vector<SymbolInfo>> YahooAdapter::search_symbols(std::string query, std::optional<Market> market,
                                                                     RequestPriority p) const {
  return search_yahoo_symbols(*this, std::move(query), market, p);
}

}  // namespace qx::adapters
