#pragma once
// Where the core meets the window-mode module (liborvex-window.so, built from app/window/):
// GTK's main loop, the WebKit windows and the tray live in that module, which window mode
// loads with dlopen, so that browser mode and the core start without GTK, WebKitGTK, the
// indicator library or GStreamer. Only standard types, this header's interfaces and
// WindowHost cross the line, through virtual calls and std::function: the module links
// against nothing of the core, and the core against nothing of the desktop.
//
//   auto shell = load_desktop_shell();          // the module, or why it cannot be had
//   if (shell && (*shell)->open_display()) …    // window mode
//   auto windows = (*shell)->make_windows(hooks);
//   windows->open(main_spec);
//   (*shell)->run();                            // until quit()

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/start_error.hpp"
#include "platform/windows.hpp"

namespace qx::platform {

// A window to open: its label, title, absolute address on our origin and sizes.
struct DesktopWindowSpec {
  std::string label;
  std::string title;
  std::string uri;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool dark_background = false;
};

// What the module asks of the core. The window hooks run on the GTK thread.
struct DesktopHooks {
  // A close request: true when the core turns it down (the window hides instead).
  std::function<bool(WindowHost& host, std::string_view label)> close_requested;
  // The window is gone and the module has forgotten it.
  std::function<void(WindowHost& host, std::string_view label)> destroyed;
  // The last window has closed.
  std::function<void()> last_window_gone;
  // A link the user followed away from our origin.
  std::function<void(std::string_view uri)> open_external;
  // A fresh per-window key; throws when no randomness can be had.
  std::function<std::string()> new_key;
  // The script that tells the page of `label`, on `origin`, that it runs inside the
  // shell and which key its socket presents.
  std::function<std::string(std::string_view label, std::string_view origin, std::string_view key)> page_script;
  // Where the pages keep what they store (local storage) from one start to the next;
  // empty keeps nothing once the program ends.
  std::string web_data_dir;
};

// The windows of window mode, with what only the module can do.
class DesktopWindows : public WindowHost {
 public:
  // Any thread: the key that the page of `label` must present.
  virtual std::optional<std::string> key_of(std::string_view label) const = 0;
  // The origin of our pages ("http://127.0.0.1:PORT"); set before the first window.
  virtual void set_origin(std::string origin) = 0;
  // Opens a window on the GTK thread.
  virtual WindowResult open(const DesktopWindowSpec& spec) = 0;
  // Builds the tray icon from the PNG bytes; false when it cannot be built. Menu clicks
  // come to `on_menu` with the item's id.
  virtual bool build_tray(std::string icon_png, std::function<void(std::string_view item_id)> on_menu) = 0;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Whether GTK can open the display.
  virtual bool open_display() = 0;
  virtual std::shared_ptr<DesktopWindows> make_windows(DesktopHooks hooks) = 0;
  // Runs `fn` on the GTK thread, in the order posted; safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Turns the main loop until quit(); quit() is safe from any thread.
  virtual void run() = 0;
  virtual void quit() = 0;
};

// The module's one exported symbol, and the interface version both sides were built for.
inline constexpr const char* kDesktopModuleEntry = "qx_desktop_shell_create";
inline constexpr int kDesktopModuleVersion = 3;
using DesktopModuleEntry = DesktopShell* (*)(int version);
// The module's file name, looked for beside the running program.
inline constexpr const char* kDesktopModuleFile = "liborvex-window.so";

// Loads the module (once per process; it is never unloaded) and makes its shell.
tl::expected<std::unique_ptr<DesktopShell>, StartError> load_desktop_shell();

}  // namespace qx::platform
