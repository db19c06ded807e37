// The data-source settings of the front end: the network proxy every upstream request
// goes through, and the sources behind each market.
#include "commands/bodies.hpp"

#include "qx/adapters/transport/proxy.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/json_write.hpp"
#include "sources/sources.hpp"

namespace qx::app::bodies {

namespace {

constexpr std::string_view kProxySetting = "network_proxy_url";
constexpr std::string_view kProviderChanged = "market-provider-changed";

platform::Reply optional_text(const std::optional<std::string>& text) {
  if (!text) return platform::Reply::null();
  std::string s;
  json::write_string(s, *text);
  return platform::Reply::json(std::move(s));
}

}  // namespace

// What requests use now; the stored value only when none is in force.
platform::Reply get_network_proxy(CommandContext& ctx) {
  if (auto current = adapters::current_proxy_url()) return optional_text(current);
  auto stored = ctx.store->get_setting(kProxySetting);
  if (!stored) return platform::Reply::error(stored.error().refusal());
  return optional_text(*stored);
}

platform::Reply set_network_proxy(CommandContext& ctx) {
  const auto requested = ctx.opt_arg<std::string>("proxyUrl");
  const auto previous = adapters::current_proxy_url();
  auto applied = adapters::set_proxy_url(requested ? std::optional<std::string_view>(*requested) : std::nullopt);
  if (!applied) return platform::Reply::error(applied.error().refusal());
  if (auto st = ctx.store->set_setting(kProxySetting, *applied); !st) {
    // A proxy that could not be stored is taken back: the user was told the change
    // failed, so requests must not quietly go a way the settings page does not show
    // and the next start would not know.
    (void)adapters::set_proxy_url(previous ? std::optional<std::string_view>(*previous) : std::nullopt);
    return platform::Reply::error(st.error().refusal());
  }
  // Every source's health is measured anew, through the new way out.
  ctx.hub()->reset_connection_checks();
  ctx.app.emit(kProviderChanged, "\"network-proxy\"");
  return optional_text(*applied);
}

// The preferred chart source of a market: every route of the market on which the
// provider is one of several candidates serves charts from it from now on.
platform::Reply prefer_chart_source(CommandContext& ctx) {
  const auto market = ctx.arg<Market>("market");
  const auto provider = ctx.arg<std::string>("providerId");
  if (auto st = ctx.hub()->prefer_chart_source(market, provider); !st)
    return platform::Reply::error(st.error().refusal());
  std::string payload;
  json::write_string(payload, provider);
  ctx.app.emit(kProviderChanged, payload);
  // The plan feeds of the market stream through the new source from now on.
  if (auto reset = ctx.sources()->reset_plan_feeds(); !reset) return platform::Reply::error(reset.error().refusal());
  return platform::Reply::null();
}

platform::Reply forget_saved_endpoint(CommandContext& ctx) {
  const auto provider = ctx.arg<std::string>("providerId");
  const auto endpoint = ctx.arg<std::string>("endpointUrl");
  auto sources = ctx.sources();
  const auto place = sources->place_change();
  if (auto st = sources->forget_saved_endpoint(provider, endpoint, place); !st)
    return platform::Reply::error(st.error().refusal());
  return platform::Reply::null();
}

}  // namespace qx::app::bodies
