#pragma once
// The application handle: the objects its parts share, the runtime, application-wide
// events and the platform's paths. Commands receive it as `app`.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_objects.hpp"
#include "platform/bridge.hpp"

namespace qx::platform {
class Runtime;
}

namespace qx::app {

struct AppOptions {
  std::size_t workers = 4;
  std::size_t blocking_threads = 8;
  // The diagnostic commands (qx_test_*) exist only when this is set at start.
  bool test_hooks = false;
  // Where the database lives; none when it cannot be resolved (set-up records why).
  std::optional<std::filesystem::path> data_dir;
  std::string data_dir_error;
};

class App {
 public:
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppObjects& objects() { return objects_; }
  platform::Runtime& runtime() { return *runtime_; }
  const AppOptions& options() const { return options_; }

  // Events go to the platform's sink once one is attached; before that they are dropped
  // (no page can be listening yet).
  void set_event_sink(platform::EventSink* sink);
  void emit(std::string_view name, std::string_view payload_json, bool main_only = false);

  // Gives back everything the page (`Page::serial`) held: its chart panes and live
  // streams, its sync-bus subscription, quote watchers and viewports, and the crosshairs
  // and previews it showed the other pages. Other pages of the same window keep theirs.
  // Safe to run again for the same page.
  void release_page(std::uint64_t page);

  // Start-up findings that do not stop the program, kept for diagnostics.
  void note(std::string text);
  std::vector<std::string> notes() const;

  // Stops the runtime; called once at exit, before the objects go. Blocking jobs still
  // running (an import) see `quitting` from then on and end at their next step, and so
  // does the reading of a long argument (see json::StopReading).
  void shutdown();
  bool quitting() const { return quitting_.load(); }
  const std::atomic<bool>& quitting_flag() const { return quitting_; }
  // The first step of shutdown() alone: from now on work that runs for long ends at its
  // next step, while the runtime still runs and its answers still go out.
  void begin_quitting() { quitting_.store(true); }

 private:
  AppOptions options_;
  AppObjects objects_;
  // Before the runtime, so that it outlives the blocking jobs the runtime waits for.
  std::atomic<bool> quitting_{false};
  std::unique_ptr<platform::Runtime> runtime_;
  std::atomic<platform::EventSink*> sink_{nullptr};
  mutable std::mutex notes_mutex_;
  std::vector<std::string> notes_;
};

}  // namespace qx::app
