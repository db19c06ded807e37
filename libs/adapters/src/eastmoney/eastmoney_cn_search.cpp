// A-share symbol search (local matches from the default list, then the suggestion
// service's hits) and the symbol directory built on it.

#include <algorithm>

#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn_records.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

// A fixed search text for load_em_cn_directory, which needs some query to get hits from the
// service.
constexpr std::string_view kDirectoryQuery = "600519";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The class or the board admits a hit; the market number must be exactly "1" or "0".
std::optional<std::string_view> admitted_exchange(const EmSuggestItem& hit) {
  // A missing class or board becomes empty text, which matches none of the known names, so the hit
  // needs the other one to be admitted.
  const std::string_view classify = hit.Classify ? std::string_view(*hit.Classify) : "";
  const std::string_view board = hit.SecurityTypeName ? std::string_view(*hit.SecurityTypeName) : "";
  const bool known_class = classify == "AStock" || classify == "Index" || classify == "Fund";
  const bool known_board = contains(board, "沪") || contains(board, "深") || contains(board, "京") ||
                           contains(board, "创业板") || contains(board, "科创板");
  if (!known_class && !known_board) return std::nullopt;
  if (!hit.MktNum) return std::nullopt;
  if (*hit.MktNum == "1") return "SSE";
  // Market "0" covers both Shenzhen and Beijing, so the board decides: one containing 京 gives BSE,
  // any other SZSE.
  if (*hit.MktNum == "0") return contains(board, "京") ? "BSE" : "SZSE";
  return std::nullopt;
}

}  // namespace

// Puts local matches first and appends the service's hits that are new. Another market gives an
// empty list and a blank query the full default list, both without a request. If the request
// fails, the error is returned and the local matches are dropped.
AsyncMarketResult<std::vector<SymbolInfo>> search_em_cn_symbols(const EastmoneyCnAdapter& adapter, std::string query,
                                                             std::optional<Market> market, RequestPriority p) {
  if (market && *market != Market::CN) co_return std::vector<SymbolInfo>{};
  const std::string trimmed(unicode::trim_white_space(query));
  const auto defaults = adapter.default_symbols();
  if (trimmed.empty()) co_return std::vector<SymbolInfo>(defaults.begin(), defaults.end());

  // The query and display names are compared in upper case, so letter case does not matter there;
  // codes are compared as stored.
  const std::string upper = unicode::to_upper(trimmed);
  std::vector<SymbolInfo> out;
  for (const SymbolInfo& s : defaults)
    if (contains(s.id.code, upper) || contains(unicode::to_upper(s.displayName), upper)) out.push_back(s);

  const MarketHttp& http = adapter.search_api();
  // Encoding keeps characters such as & or a space in the user's text from changing the query
  // string.
  auto request = http.authorized_get("/api/suggest/get?input=" + percent_encode(trimmed) + "&type=14&count=25");
  if (!request) co_return tl::unexpected(std::move(request.error()));
  auto body = http.checked_body(co_await http.send(std::move(*request), p));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto reply = read_em_suggest_response_json(*body);
  if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
  const EmSuggestTable& table = reply->QuotationCodeTable;
  // A missing status counts as success, just as 0 does.
  if (table.Status && *table.Status != 0)
    co_return tl::unexpected(status_error(refusals::symbol_search_status(std::to_string(*table.Status))));

  if (table.Data.items) {
    for (const EmSuggestItem& hit : *table.Data.items) {
      const auto exchange = admitted_exchange(hit);
      if (!exchange) continue;
      const std::string code = unicode::to_upper(unicode::trim_white_space(hit.Code));
      if (contains(code, ":")) continue;
      auto id = SymbolId::create(Market::CN, *exchange, code);
      // A code that makes no valid id costs only that hit, not the search.
      if (!id) continue;
      // The list already holds the local matches and earlier hits, so a repeat is dropped and the
      // first entry keeps its name.
      if (std::any_of(out.begin(), out.end(), [&](const SymbolInfo& s) { return s.id == *id; })) continue;
      out.push_back(SymbolInfo{std::move(*id), hit.Name.empty() ? code : hit.Name, code, std::string("CNY"),
                               cn_market_meta()});
    }
  }
  // The cut comes after merging, so the service's hits at the end go before any local match.
  if (out.size() > kEmCnSearchLimit) out.resize(kEmCnSearchLimit);
  co_return out;
}

// Starts from all defaults and adds what the fixed query finds. The search also returns defaults
// that match, hence the check by id. A failed search fails the directory.
AsyncMarketResult<std::vector<SymbolInfo>> load_em_cn_directory(const EastmoneyCnAdapter& adapter, RequestPriority p) {
  const auto defaults = adapter.default_symbols();
  std::vector<SymbolInfo> out(defaults.begin(), defaults.end());
  auto found = co_await search_em_cn_symbols(adapter, std::string(kDirectoryQuery), Market::CN, p);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  for (SymbolInfo& s : *found) {
    if (std::any_of(out.begin(), out.end(), [&](const SymbolInfo& e) { return e.id == s.id; })) continue;
    out.push_back(std::move(s));
  }
  co_return out;
}

}  // namespace qx::adapters
