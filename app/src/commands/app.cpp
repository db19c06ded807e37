#include "commands/app.hpp"

#include "charts/chart_service.hpp"
#include "platform/runtime.hpp"
#include "sync/sync_service.hpp"

namespace qx::app {

App::App(AppOptions options)
    : options_(std::move(options)),
      runtime_(std::make_unique<platform::Runtime>(options_.workers, options_.blocking_threads)) {}

// The objects go before the runtime does: tasks parked on their channels and
// broadcasts are woken as those close, and the wake-up must find the runtime's context
// still there (stopped, so nothing runs, but able to take and drop the work).
App::~App() {
  shutdown();
  objects_.clear();
}

void App::set_event_sink(platform::EventSink* sink) { sink_.store(sink); }

void App::emit(std::string_view name, std::string_view payload_json, bool main_only) {
  if (auto* s = sink_.load()) s->emit(name, payload_json, main_only);
}

void App::release_page(std::uint64_t page) {
  if (auto charts = objects_.charts.get()) charts->release_page(page);
  if (auto sync = objects_.sync.get()) sync->release_page(page);
}

void App::note(std::string text) {
  std::lock_guard lock(notes_mutex_);
  notes_.push_back(std::move(text));
}

std::vector<std::string> App::notes() const {
  std::lock_guard lock(notes_mutex_);
  return notes_;
}

void App::shutdown() {
  begin_quitting();
  sink_.store(nullptr);
  if (runtime_) runtime_->shutdown();
}

}  // namespace qx::app
