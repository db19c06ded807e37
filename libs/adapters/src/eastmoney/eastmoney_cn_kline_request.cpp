// The k-line call itself; the path it asks for and the reading of its answer live with
// the other k-line functions, which the fuzz build links without the transport.
#include "qx/adapters/eastmoney/eastmoney_cn_klines.hpp"

#include "qx/adapters/transport/upstream_request.hpp"

namespace qx::adapters {

MarketResult<PreparedRequest> em_cn_kline_request(const EmCnKlineQuery& query) {
  auto request = query.http.authorized_get(em_cn_kline_path(query));
  if (request && query.limit >= kEmCnLongRequestRows) request->timeout(kEmCnLongRequestTimeout);
  return request;
}

AsyncMarketResult<EmKlineAnswer> request_em_cn_klines(EmCnKlineQuery query, RequestPriority priority) {
  auto request = em_cn_kline_request(query);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  auto body = query.http.checked_body(co_await query.http.send(std::move(*request), priority));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return parse_em_cn_kline_body(*body, query.klt);
}

}  // namespace qx::adapters
