#include "platform/windows.hpp"

#include <boost/asio/post.hpp>

#include "platform/notifications.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"
#include "shell/runtime.hpp"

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

namespace {

// The notice goes out on the blocking pool: the notification service may be slow, and
// the window events must not wait for it. Its outcome is of no consequence.
void spawn_tray_notice(app::App& app) {
  auto notifier = app.objects().get<Notifier>();
  if (!notifier) return;
  boost::asio::post(app.runtime().blocking().executor(), [notifier] {
    (void)notifier->show({std::string(kTrayNoticeTitle), std::string(kTrayNoticeBody), std::nullopt, std::nullopt, {}});
  });
}

}  // namespace

bool WindowEvents::on_close_requested(WindowHost& host, std::string_view label) {
  if (label != kMainLabel) return false;
  auto state = app_.objects().get<app::AppState>();
  const auto active = state ? state->active_plan_count() : std::nullopt;
  if (!active || *active == 0) return false;
  // Plans are watched for as long as the program runs: keep it alive in the tray. Where
  // no tray can bring a hidden window back, minimising is the only way it stays
  // reachable.
  if (!host.tray_available() || !host.hide(label)) (void)host.minimize(label);
  if (!tray_notice_shown_.exchange(true)) spawn_tray_notice(app_);
  return true;
}

void WindowEvents::on_destroyed(WindowHost& host, std::string_view label) {
  const std::string copy(label);
  if (auto state = app_.objects().get<app::AppState>()) app::release_window_sessions(*state, copy);
  if (copy != kMainLabel) return;
  for (const auto& other : host.labels())
    if (other != kMainLabel) (void)host.close(other);
}

void WindowEvents::on_page_replaced(std::string_view label) {
  const std::string copy(label);
  if (auto state = app_.objects().get<app::AppState>()) app::release_window_sessions(*state, copy);
}

}  // namespace qx::platform
