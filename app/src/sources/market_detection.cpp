// A market API address the user typed: which known provider speaks there is found by
// the adapters' probes; the first provider recognised takes the address and key.
#include "qx/adapters/detect.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/transport/url.hpp"
#include "sources/sources.hpp"

namespace qx::app::sources {

rt::Task<tl::expected<ProviderStatus, SourceError>> SourceService::add_market_api(Market market, std::string address,
                                                                                  std::optional<std::string> api_key,
                                                                                  std::optional<std::string> hint,
                                                                                  std::uint64_t placed) {
  const auto limits = timings();
  std::optional<std::string> probe_key;
  if (api_key) {
    auto trimmed = adapters::trim_unicode_ws(*api_key);
    if (!trimmed.empty()) probe_key = std::string(trimmed);
  }
  // The probes append their paths to this checked form; it is also what is stored.
  auto base = adapters::validate_api_base_url(address);
  if (!base) co_return tl::unexpected(SourceError::detection(std::string(adapters::kDetectInvalidAddress)));

  adapters::DetectOptions options;
  options.probe_timeout = limits.probe_timeout;
  options.deadline = limits.detection_deadline;
  auto found = co_await adapters::detect_market_api(market, *base, probe_key, hint, options);
  if (!found) co_return tl::unexpected(SourceError::detection(found.error().message()));

  ProviderChange change;
  change.provider_id = *found;
  change.enabled = true;
  change.api_key = api_key;  // as received: the hub trims it
  change.endpoint_url = *base;
  // A change of this provider the page sent after the address, and that took effect
  // while the probes waited, stands.
  co_return co_await apply_change(std::move(change), placed, true);
}

}  // namespace qx::app::sources
