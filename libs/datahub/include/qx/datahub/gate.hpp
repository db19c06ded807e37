#pragma once
// The one gate every upstream request of the hub passes: the provider's token bucket at
// the caller's request class.
//
//   auto page = co_await call_adapter_gated<HistoryPage>(
//       hub->providers(), adapter, adapters::fetch_history(*adapter, request, priority), priority);
//
// The class travels explicitly: the request is built with it (so an adapter with its
// own limiter charges each of its HTTP requests at that class) and the gate is told it
// (so an adapter without one takes exactly one hub token for the whole request). Never
// both: an adapter with its own limiter already charges the bucket that the hub keeps
// for it, and a hub token on top would count every request twice.
//
// Requests are lazy coroutines: building one sends nothing, so a request handed to the
// gate starts only once the gate lets it through. The gate adds no error and no time
// limit; dropping the gated call drops a pending token wait without taking a token, and
// gives back the hub's token of a request dropped before it started. A request that
// started keeps its token: the adapter may have sent it, and the provider counts it.

#include <memory>
#include <string>
#include <utility>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/runtime/task.hpp"

namespace qx {

using adapters::RequestPriority;

// Builds the operation at the class and runs it: `make(priority)` answers the task.
// The class reaches every request the operation sends because each takes it as an
// argument; there is no ambient class to forget to restore.
template <class MakeOperation>
auto with_request_priority(RequestPriority priority, MakeOperation&& make) {
  return std::forward<MakeOperation>(make)(priority);
}

// The bucket whose token the gate takes for the adapter, or none: an adapter with its
// own limiter charges each of its HTTP requests at the request's class.
inline std::shared_ptr<adapters::RateLimiter> gate_limiter(const ProviderConfig& providers,
                                                           const adapters::MarketAdapter& adapter) {
  if (adapter.rate_limiter() != nullptr) return nullptr;
  return providers.rate_limiter(std::string(adapter.id()));
}

// One upstream request behind the gate's permit. The request's result passes unchanged.
template <class T>
rt::Task<adapters::MarketResult<T>> call_adapter_gated(const ProviderConfig& providers, ConstAdapterPtr adapter,
                                                       rt::Task<adapters::MarketResult<T>> request,
                                                       RequestPriority priority) {
  // Looked up once, so that the token goes back to the bucket it came from.
  auto limiter = gate_limiter(providers, *adapter);
  if (limiter) co_await limiter->acquire(priority);
  adapters::RequestToken token(std::move(limiter));
  if (!co_await token.hand_on()) co_return tl::unexpected(adapters::MarketError::network("request cancelled"));
  co_return co_await std::move(request);
}

}  // namespace qx
