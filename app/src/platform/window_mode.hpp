#pragma once
// Window mode: the GTK main loop on the main thread, the "main" window and detached
// chart windows as GTK windows holding a WebKitGTK web view that loads the front end
// from the bridge server, the tray and the window events. GTK, WebKit and the tray live
// in the window-mode module, loaded by open_display() (platform/desktop_shell.hpp); this
// header is all that the shell sees, and nothing of the desktop is loaded before it.
//
//   platform::WindowMode mode(app, dispatcher);
//   if (!mode.open_display()) … fall back to browser mode (no module, or no display) …
//   mode.start(port);   // bridge server, "main", set-up, tray
//   return mode.run();  // until "tray-quit", a quit signal or the last window closed

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace qx::app {
class App;
class Dispatcher;
}  // namespace qx::app

namespace qx::platform {

class BridgeServer;
class WindowHost;

class WindowMode {
 public:
  WindowMode(app::App& app, app::Dispatcher& dispatcher);
  ~WindowMode();
  WindowMode(const WindowMode&) = delete;
  WindowMode& operator=(const WindowMode&) = delete;

  // Whether GTK can open the display; without one there is no window mode.
  bool open_display();
  // Starts the bridge server, creates "main", runs set-up (through `setup`) and builds
  // the tray. The error says what failed; the program cannot go on without it.
  tl::expected<void, std::string> start(std::uint16_t port, const std::function<tl::expected<void, std::string>()>& setup);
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
