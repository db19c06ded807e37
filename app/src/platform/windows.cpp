#include "platform/windows.hpp"

namespace qx::platform {

void show_main_window(WindowHost& host) {
  if (!host.exists(kMainLabel)) return;
  (void)host.show(kMainLabel);
  (void)host.unminimize(kMainLabel);
  (void)host.set_focus(kMainLabel);
}

void on_tray_menu_event(WindowHost& host, std::string_view item_id, const std::function<void(int)>& quit) {
  if (item_id == "tray-show") show_main_window(host);
  else if (item_id == "tray-quit") quit(0);
}

bool WindowEvents::on_close_requested(WindowHost& host, std::string_view label) {
  if (label != kMainLabel) return false;
  const auto active = lifecycle_.active_plans ? lifecycle_.active_plans() : std::nullopt;
  if (!active || *active == 0) return false;
  // Plans are watched for as long as the program runs: keep it alive in the tray. Where
  // no tray can bring a hidden window back, minimising is the only way it stays
  // reachable.
  if (!host.tray_available() || !host.hide(label)) (void)host.minimize(label);
  if (!tray_notice_shown_.exchange(true) && lifecycle_.tray_notice) lifecycle_.tray_notice();
  return true;
}

void WindowEvents::on_destroyed(WindowHost& host, std::string_view label) {
  if (label != kMainLabel) return;
  for (const auto& other : host.labels())
    if (other != kMainLabel) (void)host.close(other);
}

void WindowEvents::on_page_closed(std::uint64_t page) {
  if (lifecycle_.release_page) lifecycle_.release_page(page);
}

}  // namespace qx::platform
