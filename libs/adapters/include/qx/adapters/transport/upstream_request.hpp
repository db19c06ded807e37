#pragma once
// The one way a market request leaves the program: a token from the provider's
// limiter at the caller's class, then the exchange; a 418 or 429 answer blocks the
// provider for its back-off or the service's "retry-after", whichever is longer.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/model/json_read.hpp"
#include "qx/runtime/task.hpp"

namespace qx::adapters {

// A request built on a particular client.
struct PreparedRequest {
  HttpClient client;
  HttpRequest request;

  PreparedRequest& header(std::string name, std::string value) {
    request.header(std::move(name), std::move(value));
    return *this;
  }
  PreparedRequest& timeout(std::chrono::milliseconds t) {
    request.timeout(t);
    return *this;
  }
};

// The wait a "retry-after" value asks for: whole seconds ("+" allowed), or an
// RFC 2822 date in the future measured from `now`. None for anything else.
std::optional<Duration> parse_retry_after(std::string_view value,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Takes a token, sends, and registers a 418/429 refusal with the limiter. The
// response is answered whatever its status; a transport failure unchanged. A request
// given up on before it went out gives its token back; once sent, it keeps it.
rt::Task<tl::expected<HttpResponse, HttpError>> send_rate_limited(std::shared_ptr<RateLimiter> limiter,
                                                                  PreparedRequest request, RequestPriority priority);

// A transport failure as the market layer reports it: RequestTimedOut for a
// time-out, else Network with the client's text (which never names the address).
MarketError http_error_to_market_error(const HttpError& e);

// A status outside 2xx as the market layer reports it: Network with the source's own
// wording of it, marked as an answer of a source that is up but gave no data. It counts
// against the source as a failure, yet does not say that the source is unreachable.
MarketError status_error(Refusal why);

}  // namespace qx::adapters
