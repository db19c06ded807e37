#pragma once
// Window mode: the GTK main loop on the main thread, the "main" window and detached
// chart windows as GTK windows holding a WebKitGTK web view that loads the front end
// from the bridge server, the tray and the window events. GTK, WebKit and the tray live
// in the window-mode module, loaded by open_display() (platform/desktop_shell.hpp); this
// header is all that the shell sees, and nothing of the desktop is loaded before it.
//
//   platform::WindowMode mode(wiring, handler);
//   if (!mode.open_display()) … fall back to browser mode (no module, or no display) …
//   mode.start(port);   // bridge server, "main", set-up, tray
//   return mode.run();  // until "tray-quit", a quit signal or the last window closed

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/start_error.hpp"
#include "platform/windows.hpp"

namespace qx::platform {

class BridgeServer;
class CommandHandler;
class EventSink;
class PageNotifier;
class UrlOpener;

// What window mode takes from the program above it.
struct WindowModeWiring {
  WindowLifecycle lifecycle;
  // Opens links the pages leave our origin for; none opens nothing.
  std::shared_ptr<UrlOpener> opener;
  // Shows notifications in the open pages where the desktop has no service for them.
  std::shared_ptr<PageNotifier> notifier;
  // The pages' local storage is kept under it from one start to the next.
  std::optional<std::filesystem::path> data_dir;
  // "main" is open: the host serves the window commands from now on, and application
  // events go to `events` (null again once the main loop has ended).
  std::function<void(std::shared_ptr<WindowHost>)> host_ready;
  std::function<void(EventSink* events)> event_sink;
  // Asked after set-up: whether there is anything for a tray to watch over.
  std::function<bool()> wants_tray;
};

class WindowMode {
 public:
  WindowMode(WindowModeWiring wiring, CommandHandler& handler);
  ~WindowMode();
  WindowMode(const WindowMode&) = delete;
  WindowMode& operator=(const WindowMode&) = delete;

  // Whether GTK can open the display; without one there is no window mode.
  bool open_display();
  // Starts the bridge server (on `port`, or with `port` 0 on `preferred_port` when it is
  // free), creates "main", runs set-up (through `setup`) and builds the tray. The error
  // says what failed; the program cannot go on without it.
  tl::expected<void, StartError> start(std::uint16_t port, const std::function<tl::expected<void, StartError>()>& setup,
                                       std::uint16_t preferred_port = 0);
  // Runs the main loop; answers the exit code.
  int run();
  // Leaves the main loop with `code`; safe from any thread.
  void quit(int code);

  // Runs `fn` on the main thread (where GTK lives), in the order posted.
  void post(std::function<void()> fn);

  std::shared_ptr<WindowHost> host() const;
  BridgeServer* server() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::platform
