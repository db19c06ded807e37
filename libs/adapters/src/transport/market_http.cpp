/*
 * Prepares, sends and checks HTTP requests to one market data provider. An instance from create
 * has a limiter and a client cell but no address; configure derives one with an address and key
 * that shares both. A request goes from get or authorized_get to send, which waits at the limiter,
 * and its answer through checked_body to the JSON parser. The cached client is replaced once the
 * proxy generation has moved, so a new proxy setting reaches later requests.
 */
#include "qx/adapters/transport/market_http.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

// Create fills the client before the cell is shared, which is why client() may dereference the
// optional unchecked. The generation is the proxy count read before that client was built.
struct MarketHttp::ClientCell {
  // std::shared_mutex has no poisoned state; a failing holder releases it.
  mutable std::shared_mutex m;
  std::uint64_t generation = 0;
  std::optional<HttpClient> client;
};

namespace {

// There is no way to go on without a client, so a failed build ends the process, also when
// client() rebuilds after a proxy change.
HttpClient build_market_client() {
  auto c = build_http_client(kMarketTimeout, std::string(kMarketUserAgent));
  if (!c) {
    std::fprintf(stderr, "[Orvex] fatal: market API HTTP client %s\n", c.error().message().c_str());
    std::abort();
  }
  return *c;
}

}  // namespace

MarketHttp MarketHttp::create(std::string provider, double capacity, double refill_per_second) {
  MarketHttp h;
  auto cell = std::make_shared<ClientCell>();
  // Read before the build: if the proxy changes in between, the stored count is already old and
  // the next client() call builds again.
  cell->generation = proxy_generation();
  cell->client = build_market_client();
  h.cell_ = std::move(cell);
  h.limiter_ = RateLimiter::create(capacity, refill_per_second);
  h.source_key_ = provider;
  h.provider_ = std::move(provider);
  return h;
}

tl::expected<MarketHttp, MarketError> MarketHttp::configure(std::optional<std::string_view> api_key,
                                                         std::optional<std::string_view> base_url) const {
  MarketHttp h;
  h.provider_ = provider_;
  h.source_key_ = provider_;
  h.cell_ = cell_;
  h.limiter_ = limiter_;
  // Without an address the key is ignored too, and get() on the result then refuses.
  if (!base_url || trim_unicode_ws(*base_url).empty()) return h;
  auto normalized = validate_api_base_url(*base_url);
  if (!normalized) return tl::unexpected(normalized.error());
  h.source_key_ = provider_ + "@" + *normalized;
  h.base_url_ = std::move(*normalized);
  if (api_key && !api_key->empty()) h.api_key_ = std::string(*api_key);
  return h;
}

HttpClient MarketHttp::client() const {
  const std::uint64_t generation = proxy_generation();
  {
    std::shared_lock lock(cell_->m);
    // The client is copied out under the lock, since a rebuild may replace the one in the cell.
    if (cell_->generation == generation) return *cell_->client;
  }
  std::unique_lock lock(cell_->m);
  // Look again under the exclusive lock: another thread may have rebuilt while this one waited for
  // it.
  if (cell_->generation != generation) {
    cell_->client = build_market_client();
    cell_->generation = generation;
  }
  return *cell_->client;
}

tl::expected<PreparedRequest, MarketError> MarketHttp::get(std::string_view path) const {
  if (!base_url_) return tl::unexpected(MarketError::invalid_config(refusals::no_api_address()));
  return PreparedRequest{client(), HttpRequest("GET", *base_url_ + std::string(path))};
}

tl::expected<PreparedRequest, MarketError> MarketHttp::authorized_get(std::string_view path) const {
  auto r = get(path);
  if (r && api_key_) r->header("Authorization", "Bearer " + *api_key_);
  return r;
}

rt::Task<tl::expected<HttpResponse, HttpError>> MarketHttp::send(PreparedRequest request,
                                                                 RequestPriority priority) const {
  return send_rate_limited(limiter_, std::move(request), priority);
}

tl::expected<std::string, MarketError> MarketHttp::checked_body(tl::expected<HttpResponse, HttpError> response) const {
  if (!response) return tl::unexpected(http_error_to_market_error(response.error()));
  const std::uint16_t status = response->status;
  // Status 418 counts as a rate limit for this one provider; from others it ends as a status
  // error.
  if (status == 429 || (status == 418 && provider_ == "binance"))
    return tl::unexpected(MarketError::rate_limited(provider_));
  if (status < 200 || status > 299)
    return tl::unexpected(status_error(refusals::market_api_status(status_with_reason(status))));
  // Tested after the status, so a 500 with a broken body reports the 500.
  if (response->body_error) return tl::unexpected(http_error_to_market_error(*response->body_error));
  return std::move(response->body);
}

// The coroutine reads provider_ after the wait, so this object must outlive the task.
rt::Task<tl::expected<json::JsonValue, MarketError>> MarketHttp::get_json(PreparedRequest request,
                                                                       RequestPriority priority) const {
  auto response = co_await send(std::move(request), priority);
  auto body = checked_body(std::move(response));
  if (!body) co_return tl::unexpected(body.error());
  auto value = json::parse_json(*body);
  if (!value) co_return tl::unexpected(market_parse_error(value.error()));
  co_return std::move(*value);
}

}  // namespace qx::adapters
