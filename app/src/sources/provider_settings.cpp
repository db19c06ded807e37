// Provider settings: the list the data-source manager shows, and the one step every
// settings change goes through, from the manager or from a recognised market address.
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/json_write.hpp"
#include "sources/sources.hpp"

namespace qx::app {

namespace {

constexpr std::string_view kProviderChanged = "market-provider-changed";

// No plan monitor (the database did not open): there are no plan feeds to rebuild.
class NoPlanFeeds final : public PlanMonitorHook {
 public:
  tl::expected<void, std::string> reset() override { return {}; }
};

}  // namespace

SourceTimings source_timings(App& app) {
  auto t = app.objects().source_timings.get();
  return t ? *t : SourceTimings{};
}

std::shared_ptr<PlanMonitorHook> plan_monitor_hook(App& app) {
  if (auto hook = app.objects().plan_monitor_hook.get()) return hook;
  if (auto monitor = app.objects().plan_monitor.get()) return monitor;
  return std::make_shared<NoPlanFeeds>();
}

rt::Task<tl::expected<ProviderStatus, std::string>> apply_provider_change(App& app, std::shared_ptr<DataHub> hub,
                                                                         ProviderChange change) {
  // Closure and job are named locals: GCC 12 destroys a capturing closure twice when it is
  // a temporary of a co_await expression.
  auto store_change = [hub, change] {
    return hub->update_provider_config(change.provider_id, change.enabled, change.api_key, change.clear_api_key,
                                       change.endpoint_url);
  };
  auto pending = platform::run_job(app.runtime().blocking(), std::move(store_change));
  auto job = co_await std::move(pending);
  if (!job) co_return tl::unexpected(job.error());
  if (!*job) co_return tl::unexpected(job->error().message());
  ProviderStatus status = std::move(**job);
  // The new directory loads in the background; the answer does not wait for it.
  if (status.enabled) app.runtime().spawn_detached(hub->refresh_symbol_catalogs(status.id));
  std::string payload;
  json::write_string(payload, status.id);
  app.emit(kProviderChanged, payload);
  if (auto reset = plan_monitor_hook(app)->reset(); !reset) co_return tl::unexpected(reset.error());
  co_return status;
}

namespace bodies {

rt::Task<platform::Reply> list_provider_statuses(CommandContext& ctx) {
  auto hub = ctx.hub();
  hub->connection_statuses();
  co_return platform::Reply::json(encode_provider_status_list_json(hub->provider_statuses()));
}

rt::Task<platform::Reply> update_provider_config(CommandContext& ctx) {
  ProviderChange change;
  change.provider_id = ctx.arg<std::string>("providerId");
  change.enabled = ctx.arg<bool>("enabled");
  change.api_key = ctx.opt_arg<std::string>("apiKey");
  change.clear_api_key = ctx.opt_arg<bool>("clearApiKey").value_or(false);
  change.endpoint_url = ctx.opt_arg<std::string>("endpointUrl");
  auto r = co_await apply_provider_change(ctx.app, ctx.hub(), std::move(change));
  if (!r) co_return platform::Reply::error(r.error());
  co_return platform::Reply::json(encode_provider_status_json(*r));
}

}  // namespace bodies

}  // namespace qx::app
