#pragma once
// The application's windows as the core sees them: a host that owns the real windows
// (GTK windows in window mode, browser tabs in browser mode) and answers requests by
// label, and the window-event handling that every host feeds: closing "main" while
// trade plans are active keeps the program in the tray, a page that goes gives back
// what it held, and the end of "main" closes every other window.
//
// What a window holds is held by its pages, one page per socket: a reload brings a new
// page to the same window, and in browser mode several tabs may show one window under
// one label. So holdings go with the page that made them, when its socket closes, and
// never by label: a page that stays keeps all of its own.
//
// The shell keeps the host for the window commands. Every request names the window by its label, compared byte
// for byte; a failing request answers the host's WindowError.
//
//   if (host->exists("main")) host->show("main");

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/window_error.hpp"

namespace qx::platform {

class Page;

using WindowResult = tl::expected<void, WindowError>;

// The window a detached chart opens in: its label, title and page address on our
// origin ("/index.html?windowId=…").
struct DetachedWindow {
  std::string label;
  std::string title;
  std::string address;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Every open window, in no particular order.
  virtual std::vector<std::string> labels() const = 0;
  virtual bool exists(std::string_view label) const = 0;
  // None when the host cannot report the title.
  virtual std::optional<std::string> title(std::string_view label) const = 0;

  virtual WindowResult show(std::string_view label) = 0;
  virtual WindowResult hide(std::string_view label) = 0;
  virtual WindowResult minimize(std::string_view label) = 0;
  virtual WindowResult unminimize(std::string_view label) = 0;
  virtual WindowResult set_focus(std::string_view label) = 0;
  virtual WindowResult set_title(std::string_view label, std::string_view title) = 0;
  // Asks the window to close: a close request that the window-event handling may turn
  // down (closing "main" while plans are active).
  virtual WindowResult close(std::string_view label) = 0;

  // Creates a detached window. `caller` is the page that asked (browser mode opens the
  // tab from there).
  virtual WindowResult create(const DetachedWindow& window, const std::shared_ptr<Page>& caller) = 0;

  // Whether a tray can bring a hidden window back; without one, closing "main" while
  // plans are active minimises it instead.
  virtual bool tray_available() const { return false; }
};

// The byte-exact label of the main window.
inline constexpr std::string_view kMainLabel = "main";

// What the window-event handling asks of the program above it. Each may be empty: no
// plan is then active, nothing is released and no notice is shown.
struct WindowLifecycle {
  // The count of active trade plans; none while no plan monitor runs.
  std::function<std::optional<std::size_t>()> active_plans;
  // Gives back everything the page (`Page::serial`) held.
  std::function<void(std::uint64_t page)> release_page;
  // Shows the tray notice without holding up the window events.
  std::function<void()> tray_notice;
};

// The window-event handling shared by every host. Hosts call it on the thread on which
// they run window events (the shell strand).
class WindowEvents {
 public:
  explicit WindowEvents(WindowLifecycle lifecycle) : lifecycle_(std::move(lifecycle)) {}

  // A close request on `label`: true when the close is refused (the window has been
  // hidden, or minimised, instead).
  bool on_close_requested(WindowHost& host, std::string_view label);
  // `label` was destroyed: for "main", asks every other window to close. What its pages
  // held went with each page.
  void on_destroyed(WindowHost& host, std::string_view label);
  // The page's socket closed (a tab or window closed, a reload, a lost connection): what
  // the page held goes. A page never takes up its holdings again: one that finds its
  // socket back reloads.
  void on_page_closed(std::uint64_t page);

  bool tray_notice_shown() const { return tray_notice_shown_.load(); }

 private:
  WindowLifecycle lifecycle_;
  std::atomic<bool> tray_notice_shown_{false};
};

// Brings "main" back: show, un-minimise, focus; each failure is ignored and the next
// step still tried. Does nothing without a main window.
void show_main_window(WindowHost& host);

// A click on a tray menu item: "tray-show" brings "main" back, "tray-quit" ends the
// program with status 0 without asking any window to close first (so closing "main"
// cannot turn it down); any other item does nothing.
void on_tray_menu_event(WindowHost& host, std::string_view item_id, const std::function<void(int)>& quit);

// The text of the tray notice, shown the first time "main" goes to the tray.
inline constexpr std::string_view kTrayNoticeTitle = "Orvex";
inline constexpr std::string_view kTrayNoticeBody =
    "活跃交易计划仍在后台托盘监控中 · Active trade plans remain monitored in the system tray";

}  // namespace qx::platform
