#pragma once
// The HTTP context every web-service adapter holds: provider name, base address,
// the user's key, the provider's rate limiter and a client that follows the proxy
// setting. Copies and reconfigured contexts share the limiter and the client cell,
// so tokens, back-off and pooled connections survive a settings change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/model/json_value.hpp"
#include "qx/runtime/task.hpp"

namespace qx::adapters {

inline constexpr std::string_view kMarketUserAgent = "Orvex/0.1";
inline constexpr std::chrono::milliseconds kMarketTimeout{12000};

class MarketHttp {
 public:
  // Builds the client (fatal when it cannot be built) and a fresh limiter.
  static MarketHttp create(std::string provider, double capacity, double refill_per_second);

  // A new context for these settings sharing limiter and client; the receiver is
  // unchanged. No (or a blank) address gives a context without address and key.
  tl::expected<MarketHttp, MarketError> configure(std::optional<std::string_view> api_key,
                                               std::optional<std::string_view> base_url) const;

  // The client for the proxy setting in force, rebuilt once per setting change.
  HttpClient client() const;

  // GET base address + path (plain concatenation); InvalidConfig without an address.
  tl::expected<PreparedRequest, MarketError> get(std::string_view path) const;
  // The same with "Authorization: Bearer <key>" when a key is set.
  tl::expected<PreparedRequest, MarketError> authorized_get(std::string_view path) const;

  rt::Task<tl::expected<HttpResponse, HttpError>> send(PreparedRequest request,
                                                       RequestPriority priority = RequestPriority::High) const;
  // One JSON document: transport failures, 429 (and 418 for "binance") as
  // RateLimited, other failed statuses as Network "Market API returned HTTP ...",
  // unreadable bodies as Parse "Invalid market data (...)".
  rt::Task<tl::expected<json::JsonValue, MarketError>> get_json(PreparedRequest request,
                                                             RequestPriority priority = RequestPriority::High) const;
  // The status and body checks of `get_json` on a response already received.
  tl::expected<std::string, MarketError> checked_body(tl::expected<HttpResponse, HttpError> response) const;

  const std::string& source_key() const { return source_key_; }
  const std::optional<std::string>& base_url() const { return base_url_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::string& provider() const { return provider_; }
  const std::shared_ptr<RateLimiter>& limiter() const { return limiter_; }

  struct ClientCell;

 private:
  MarketHttp() = default;

  std::string source_key_;
  std::optional<std::string> base_url_;
  std::optional<std::string> api_key_;
  std::string provider_;
  std::shared_ptr<ClientCell> cell_;
  std::shared_ptr<RateLimiter> limiter_;
};

}  // namespace qx::adapters
