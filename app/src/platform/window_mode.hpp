#pragma once
// Window mode: the GTK main loop on the main thread, the "main" window and detached
// chart windows as GTK windows holding a WebKitGTK web view that loads the front end
// from the bridge server, the tray and the window events. GTK and WebKit types stay in
// the .cpp files; this header is all that the shell sees.
//
//   platform::WindowMode mode(app, dispatcher);
//   if (!mode.open_display()) … fall back to browser mode …
//   mode.start(port);   // bridge server, "main", set-up, tray
//   return mode.run();  // until "tray-quit", a quit signal or the last window closed

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  // Starts the bridge server (on `port`, or with `port` 0 on `preferred_port` when it is
  // free), creates "main", runs set-up (through `setup`) and builds the tray. The error
  // says what failed; the program cannot go on without it.
  tl::expected<void, std::string> start(std::uint16_t port, const std::function<tl::expected<void, std::string>()>& setup,
                                        std::uint16_t preferred_port = 0);
  // Runs the main loop; answers the exit code.
  int run();
  // Leaves the main loop with `code`; safe from any thread.
  void quit(int code);

  // Runs `fn` on the main thread (where GTK lives), in the order posted.
  void post(std::function<void()> fn);

  std::shared_ptr<WindowHost> host() const;
  BridgeServer* server() const;

  // Tests only, on the GTK thread: evaluates `script` in the page of window `label`;
  // `done` gets the result as JSON text, or none when it failed (later, on this thread).
  void evaluate_for_testing(const std::string& label, const std::string& script,
                            std::function<void(std::optional<std::string>)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::platform
