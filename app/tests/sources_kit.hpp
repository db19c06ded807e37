#pragma once
// The data-source command tests: an application after set-up (every built-in source,
// switched off), fake sources from the hub's test kit registered next to them, short
// time limits, and a plan monitor that counts its resets.

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "command_calls.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/hub.hpp"
#include "sources/sources.hpp"

namespace qx::test {

class CountingPlanMonitor final : public app::PlanMonitorHook {
 public:
  tl::expected<void, app::sources::SourceError> reset() override {
    ++resets;
    if (failure) return tl::unexpected(app::sources::SourceError::plan_feeds(*failure));
    return {};
  }
  std::atomic<int> resets{0};
  std::optional<std::string> failure;
};

class SourcesFixture : public CommandFixture {
 protected:
  SourcesFixture() {
    timings->search_limit = std::chrono::milliseconds(300);
    timings->probe_timeout = std::chrono::milliseconds(1500);
    timings->studies_timeout = std::chrono::milliseconds(1500);
    timings->detection_deadline = std::chrono::milliseconds(15000);
    h.app.objects().source_timings.set(timings);
    h.app.objects().plan_monitor_hook.set(monitor);
  }


  // A fake source registered after the built-ins; sources without settings are enabled.
  std::shared_ptr<hubtest::FakeAdapter> add_fake(const std::string& id, std::vector<Market> markets,
                                                 std::vector<RouteKey> routes = {}) {
    auto a = hubtest::FakeAdapter::make(id, std::move(markets));
    a->catalog = adapters::CatalogMode::Live;
    h.hub()->providers().write_registry([&](SourceRegistry& r) { r.register_adapter(a, routes); });
    return a;
  }

  // A call of the source service itself, run to its end on the application's runtime.
  template <class T>
  T run_service(rt::Task<T> task) {
    std::promise<T> done;
    auto answer = done.get_future();
    h.app.runtime().spawn_detached([](rt::Task<T> t, std::promise<T>* out) -> rt::Task<void> {
      out->set_value(co_await std::move(t));
    }(std::move(task), &done));
    return answer.get();
  }

  // Read by each command as it starts: a test may change them between calls.
  std::shared_ptr<app::SourceTimings> timings = std::make_shared<app::SourceTimings>();
  std::shared_ptr<CountingPlanMonitor> monitor = std::make_shared<CountingPlanMonitor>();
};

inline SymbolInfo info(const std::string& id, const std::string& name = "x") {
  SymbolInfo s;
  s.id = *SymbolId::parse(id);
  s.displayName = name;
  s.meta.market = s.id.market;
  s.meta.timezone = "UTC";
  return s;
}

// The ids of a JSON array of symbols, in order.
inline std::vector<std::string> ids_of(const std::string& answer) {
  std::vector<std::string> out;
  auto v = json::parse_json(answer);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array())
    if (e.is_object() && e.get("id") && e.get("id")->is_string()) out.push_back(e.get("id")->as_string());
  return out;
}

}  // namespace qx::test
