// Provider settings: the list the data-source manager shows, and the one step every
// settings change goes through, from the manager or from a recognised market address.
#include <algorithm>

#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/json_write.hpp"
#include "sources/sources.hpp"

namespace qx::app::sources {

namespace {

using adapters::MarketError;

constexpr std::string_view kProviderChanged = "market-provider-changed";

}  // namespace

// The place of the change of each provider that took effect last. Only a change that
// took effect is filed, so no more providers are named here than are registered.
struct SourceService::Filed {
  // Held across a change in the hub, so that a change takes effect and files its place as
  // one step, and a change that yields to a later one sees it whole.
  std::mutex mutex;
  std::map<std::string, std::uint64_t, std::less<>> places;  // guarded by mutex

  void file(const std::string& provider_id, std::uint64_t place) {
    auto [at, added] = places.try_emplace(provider_id, place);
    if (!added) at->second = std::max(at->second, place);
  }
  bool filed_after(const std::string& provider_id, std::uint64_t place) const {
    auto at = places.find(provider_id);
    return at != places.end() && at->second > place;
  }
};

SourceService::SourceService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store,
                             platform::Runtime& runtime, SourceWiring wiring)
    : hub_(std::move(hub)),
      store_(std::move(store)),
      runtime_(runtime),
      wiring_(std::move(wiring)),
      filed_(std::make_shared<Filed>()) {}

std::uint64_t SourceService::place_change() { return ++last_place_; }

std::size_t SourceService::filed_changes_for_testing() const {
  std::lock_guard lock(filed_->mutex);
  return filed_->places.size();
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

rt::Task<tl::expected<ProviderStatus, SourceError>> SourceService::apply_change(ProviderChange change,
                                                                                std::uint64_t place, bool yields) {
  auto hub = hub_;
  // None: a later change of the provider took effect, and stands.
  using Applied = std::optional<adapters::MarketResult<ProviderStatus>>;
  // Closure and job are named locals: GCC 12 destroys a capturing closure twice when it is
  // a temporary of a co_await expression.
  auto store_change = [hub, filed = filed_, change, place, yields]() -> Applied {
    std::lock_guard lock(filed->mutex);
    if (yields && filed->filed_after(change.provider_id, place)) return std::nullopt;
    auto status = hub->update_provider_config(change.provider_id, change.enabled, change.api_key, change.clear_api_key,
                                              change.endpoint_url);
    if (status) filed->file(change.provider_id, place);
    return status;
  };
  auto pending = platform::run_job(runtime_.blocking(), std::move(store_change));
  auto job = co_await std::move(pending);
  if (!job) co_return tl::unexpected(SourceError::internal(job.error().refusal()));
  if (!*job) {
    for (auto& status : statuses())
      if (status.id == change.provider_id) co_return std::move(status);
    co_return tl::unexpected(SourceError::market(MarketError::adapter_not_found(change.provider_id)));
  }
  if (!**job) co_return tl::unexpected(SourceError::market((**job).error()));
  ProviderStatus status = std::move(***job);
  // The new directory loads in the background; the answer does not wait for it.
  if (status.enabled) runtime_.spawn_detached(hub->catalog().refresh(status.id));
  std::string payload;
  json::write_string(payload, status.id);
  if (wiring_.emit) wiring_.emit(kProviderChanged, payload);
  if (auto reset = reset_plan_feeds(); !reset) co_return tl::unexpected(reset.error());
  co_return status;
}

tl::expected<void, MarketError> SourceService::forget_saved_endpoint(const std::string& provider_id,
                                                                     const std::string& endpoint, std::uint64_t place) {
  std::lock_guard lock(filed_->mutex);
  // Only the provider's own address is a change of its settings; another saved one is a
  // row of the list, which no change of the provider stands aside for.
  const auto settings = hub_->providers().settings(provider_id);
  const bool own = settings && settings->endpoint_url == endpoint;
  auto done = hub_->forget_saved_endpoint(provider_id, endpoint);
  if (done && own) filed_->file(provider_id, place);
  return done;
}

}  // namespace qx::app::sources
