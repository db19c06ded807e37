#pragma once
// Notifications that reach the user even without a desktop notification service: a
// browser tab on a machine without a session bus, or a desktop whose bus has no
// notification daemon. The desktop's service comes first; where it cannot be reached,
// the notification goes to an open page ("main" first), which shows it as a browser
// notification (once the user allowed them) together with a toast, or as the toast
// alone, and answers which it did. A click on the browser notification comes back like
// a click on a desktop one.
//
//   auto n = std::make_shared<PageNotifier>(make_desktop_notifier());
//   server_options.on_notice = [n](auto& page, auto& frame) { n->on_page_frame(*page, frame); };
//   n->set_pages([server] { return server->pages(); });   // once the server runs
//   …
//   n->set_pages(nullptr);                                  // before the server stops

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.hpp"

namespace qx::json {
class JsonValue;
}

namespace qx::platform {

class Page;

// The failure when neither the desktop nor any page could show a notification.
inline constexpr std::string_view kNoWayToNotify =
    "没有桌面通知服务，也没有能显示通知的 Orvex 页面 · No desktop notification service, and no open Orvex page "
    "could show it";

class PageNotifier final : public Notifier {
 public:
  using Pages = std::function<std::vector<std::shared_ptr<Page>>()>;

  // `desktop` may be null (no desktop service at all). A page that has not answered
  // within `answer_within` counts as unable to show the notification.
  explicit PageNotifier(std::shared_ptr<Notifier> desktop,
                        std::chrono::milliseconds answer_within = std::chrono::seconds(10));
  ~PageNotifier() override;

  tl::expected<NotificationRoute, NotifyError> show(const Notification& n) override;
  void on_action(std::string action_type, NotificationActionHandler handler) override;
  bool service_present() const override { return true; }

  // The open pages, "main" first; null: none (the server is gone). Waiting shows end.
  void set_pages(Pages pages);
  // A page's {"t":"notified","id":N,"via":…} or {"t":"notice-click","id":N}.
  void on_page_frame(const Page& page, const json::JsonValue& frame);

 private:
  struct Waiting {
    std::string label;  // the page asked
    std::optional<std::string> via;
  };
  struct Shown {
    std::string label;
    std::string action_type;
    std::string extra;
  };
  tl::expected<NotificationRoute, NotifyError> show_on_pages(const Notification& n, const std::string& desktop_why);
  // Asks one page; none when it did not show the notification.
  std::optional<NotificationRoute> ask(Page& page, const Notification& n);

  std::shared_ptr<Notifier> desktop_;
  std::chrono::milliseconds answer_within_;
  std::mutex pages_mutex_;
  Pages pages_;  // guarded by pages_mutex_

  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint64_t next_id_ = 1;                       // guarded by mutex_
  std::uint64_t generation_ = 0;                    // guarded by mutex_; set_pages ends every wait
  std::map<std::uint64_t, Waiting> waiting_;        // guarded by mutex_
  std::map<std::uint64_t, Shown> shown_;            // guarded by mutex_; the newest with an action
  std::deque<std::uint64_t> shown_order_;           // guarded by mutex_
  std::map<std::string, NotificationActionHandler> handlers_;  // guarded by mutex_
};

// The receipt's word for a route: none for the desktop ("SUBMITTED" alone), else
// "BROWSER_NOTIFICATION" or "PAGE_TOAST".
std::optional<std::string> notification_route_name(NotificationRoute route);

}  // namespace qx::platform
