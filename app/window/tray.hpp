#pragma once
// The tray icon: a StatusNotifierItem (libayatana-appindicator3) with the menu items
// "tray-show" and "tray-quit". GTK types stay in the .cpp; build it on the GTK thread.
// Part of the window-mode module.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx::platform {

class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;
  // None when the icon cannot be built; the program then runs without a tray. The icon
  // is the application's PNG.
  static std::unique_ptr<Tray> build(MenuHandler on_menu, const std::string& icon_png);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray host (a StatusNotifierWatcher on the session bus) shows the icon,
  // so that a hidden window can be brought back from it.
  bool host_present() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::string_view kTrayId = "orvex-tray";
inline constexpr std::string_view kTrayTooltip = "Orvex · Local-First Trading Terminal";
inline constexpr std::string_view kTrayShowId = "tray-show";
inline constexpr std::string_view kTrayShowText = "显示 Orvex / Show Orvex";
inline constexpr std::string_view kTrayQuitId = "tray-quit";
inline constexpr std::string_view kTrayQuitText = "退出 Orvex / Quit";

}  // namespace qx::platform
