// US symbol search over Eastmoney: local matches from the default list, then the
// suggestion service's hits, whose secids feed the listing cache. Once the request is
// built the search never fails: a broken service leaves the local matches.

#include <algorithm>

#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/adapters/eastmoney/eastmoney_us_records.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::string_view> exchange_of(std::string_view mkt_num) {
  if (mkt_num == "105") return "NASDAQ";
  if (mkt_num == "106") return "NYSE";
  if (mkt_num == "107") return "ARCA";
  return std::nullopt;
}

}  // namespace

AsyncMarketResult<std::vector<SymbolInfo>> search_em_us_symbols(const EastmoneyUsAdapter& adapter, std::string query,
                                                             std::optional<Market> market, RequestPriority p) {
  if (market && *market != Market::US) co_return std::vector<SymbolInfo>{};
  const std::string trimmed(unicode::trim_white_space(query));
  const auto defaults = adapter.default_symbols();
  if (trimmed.empty()) co_return std::vector<SymbolInfo>(defaults.begin(), defaults.end());

  const std::string upper = ascii::to_upper(trimmed);
  std::vector<SymbolInfo> out;
  for (const SymbolInfo& s : defaults)
    if (contains(s.id.code, upper) || contains(ascii::to_upper(s.displayName), upper)) out.push_back(s);

  const MarketHttp& http = adapter.search_api();
  auto request = http.authorized_get("/api/suggest/get");
  if (!request) co_return tl::unexpected(std::move(request.error()));
  request->request.query("input", trimmed)
      .query("type", "14")
      .query("token", adapter.config().search_token)
      .query("count", "20");
  auto body = http.checked_body(co_await http.send(std::move(*request), p));
  std::optional<EmUsSearchResp> reply;
  if (body) {
    if (auto read = read_em_us_search_resp_json(*body)) reply = std::move(*read);
  }
  // A failed or unreadable answer only costs the remote hits.
  if (reply && reply->QuotationCodeTable && reply->QuotationCodeTable->Data) {
    for (const EmUsSearchItem& hit : *reply->QuotationCodeTable->Data) {
      const std::string_view mkt_num = unicode::trim_white_space(hit.MktNum);
      const auto exchange = exchange_of(mkt_num);
      if (!exchange) continue;
      const std::string_view raw_code = unicode::trim_white_space(hit.Code);
      if (raw_code.empty()) continue;
      const std::string upper_code = ascii::to_upper(raw_code);
      std::string code = upper_code;
      std::replace(code.begin(), code.end(), '_', '-');
      if (contains(code, ":")) continue;
      if (std::any_of(out.begin(), out.end(), [&](const SymbolInfo& s) { return s.id.code == code; })) continue;
      auto id = SymbolId::create(Market::US, *exchange, code);
      if (!id) continue;
      // The service's own secid is kept only when it reads as one: it is written into
      // later kline and quote requests.
      std::string secid = hit.QuoteID && is_em_us_secid(*hit.QuoteID) ? *hit.QuoteID
                                                                       : std::string(mkt_num) + "." + upper_code;
      remember_em_us_listing(adapter, *id, std::move(secid));
      out.push_back(SymbolInfo{std::move(*id), hit.Name, code, std::string("USD"), us_market_meta()});
    }
  }
  if (out.size() > kEmUsSearchLimit) out.resize(kEmUsSearchLimit);
  co_return out;
}

}  // namespace qx::adapters
