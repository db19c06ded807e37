// A market API address the user typed: which known provider speaks there is found by
// the adapters' probes; the first provider recognised takes the address and key.
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/detect.hpp"
#include "qx/adapters/transport/url.hpp"
#include "sources/sources.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> add_market_api(CommandContext& ctx) {
  const auto market = ctx.arg<Market>("market");
  const auto address = ctx.arg<std::string>("endpointUrl");
  const auto api_key = ctx.opt_arg<std::string>("apiKey");
  const auto hint = ctx.opt_arg<std::string>("providerHint");
  const auto timings = source_timings(ctx.app);

  std::optional<std::string> probe_key;
  if (api_key) {
    auto trimmed = adapters::trim_unicode_ws(*api_key);
    if (!trimmed.empty()) probe_key = std::string(trimmed);
  }
  // The probes append their paths to this checked form; it is also what is stored.
  auto base = adapters::validate_api_base_url(address);
  if (!base) co_return platform::Reply::error(adapters::kDetectInvalidAddress);

  adapters::DetectOptions options;
  options.probe_timeout = timings.probe_timeout;
  options.deadline = timings.detection_deadline;
  auto found = co_await adapters::detect_market_api(market, *base, probe_key, hint, options);
  if (!found) co_return platform::Reply::error(found.error());

  ProviderChange change;
  change.provider_id = *found;
  change.enabled = true;
  change.api_key = api_key;  // as received: the hub trims it
  change.endpoint_url = *base;
  auto r = co_await apply_provider_change(ctx.app, ctx.hub(), std::move(change));
  if (!r) co_return platform::Reply::error(r.error());
  co_return platform::Reply::json(encode_provider_status_json(*r));
}

}  // namespace qx::app::bodies
