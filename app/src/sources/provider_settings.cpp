// Provider settings: the list the data-source manager shows, and the one step every
// settings change goes through, from the manager or from a recognised market address.
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/json_write.hpp"
#include "sources/sources.hpp"

namespace qx::app::sources {

namespace {

constexpr std::string_view kProviderChanged = "market-provider-changed";

}  // namespace

SourceService::SourceService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store,
                             platform::Runtime& runtime, SourceWiring wiring)
    : hub_(std::move(hub)), store_(std::move(store)), runtime_(runtime), wiring_(std::move(wiring)) {}

std::uint64_t SourceService::place_change(std::optional<std::string_view> provider_id) {
  std::lock_guard lock(places_mutex_);
  const auto ticket = ++last_place_;
  if (provider_id) {
    if (auto it = placed_.find(*provider_id); it != placed_.end()) it->second = ticket;
    else placed_.emplace(std::string(*provider_id), ticket);
  }
  return ticket;
}

bool SourceService::changed_since(const std::string& provider_id, std::uint64_t ticket) const {
  std::lock_guard lock(places_mutex_);
  auto it = placed_.find(provider_id);
  return it != placed_.end() && it->second > ticket;
}

SourceTimings SourceService::timings() const { return wiring_.timings ? wiring_.timings() : SourceTimings{}; }

tl::expected<void, SourceError> SourceService::reset_plan_feeds() {
  auto feeds = wiring_.plan_feeds ? wiring_.plan_feeds() : nullptr;
  if (!feeds) return {};  // no plan monitor: no feeds to rebuild
  return feeds->reset();
}

std::vector<ProviderStatus> SourceService::statuses() {
  hub_->connection_statuses();
  return hub_->provider_statuses();
}

rt::Task<tl::expected<ProviderStatus, SourceError>> SourceService::apply_change(ProviderChange change) {
  auto hub = hub_;
  // Closure and job are named locals: GCC 12 destroys a capturing closure twice when it is
  // a temporary of a co_await expression.
  auto store_change = [hub, change] {
    return hub->update_provider_config(change.provider_id, change.enabled, change.api_key, change.clear_api_key,
                                       change.endpoint_url);
  };
  auto pending = platform::run_job(runtime_.blocking(), std::move(store_change));
  auto job = co_await std::move(pending);
  if (!job) co_return tl::unexpected(SourceError::internal(job.error().message()));
  if (!*job) co_return tl::unexpected(SourceError::market(job->error()));
  ProviderStatus status = std::move(**job);
  // The new directory loads in the background; the answer does not wait for it.
  if (status.enabled) runtime_.spawn_detached(hub->catalog().refresh(status.id));
  std::string payload;
  json::write_string(payload, status.id);
  if (wiring_.emit) wiring_.emit(kProviderChanged, payload);
  if (auto reset = reset_plan_feeds(); !reset) co_return tl::unexpected(reset.error());
  co_return status;
}

}  // namespace qx::app::sources
