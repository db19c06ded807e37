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
#include <thread>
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

// Every notification is worked on by the notifier's own thread: the desktop's service
// is asked there, one notification after the other, and a page is asked by sending it
// the notification and noting what it waits for, so no thread waits for a page's
// answer. A page that never answers (a frozen background tab) costs each notification
// its answer time and nothing else: signals are stored, pushed and evaluated as usual.
class PageNotifier final : public Notifier {
 public:
  using Pages = std::function<std::vector<std::shared_ptr<Page>>()>;

  // `desktop` may be null (no desktop service at all). A page that has not answered
  // within `answer_within` counts as unable to show the notification.
  explicit PageNotifier(std::shared_ptr<Notifier> desktop,
                        std::chrono::milliseconds answer_within = std::chrono::seconds(10));
  ~PageNotifier() override;

  ShowResult show(const Notification& n) override;
  // Returns at once; `done` runs on the notifier's thread and must not hold the last
  // reference to the notifier. Notifications still on their way when the notifier goes
  // are dropped unanswered.
  void show_async(const Notification& n, ShowDone done) override;
  void on_action(std::string action_type, NotificationActionHandler handler) override;
  bool service_present() const override { return true; }

  // The open pages, "main" first; null: none (the server is gone). A notification
  // waiting for a page's answer then fails at once.
  void set_pages(Pages pages);
  // A page's {"t":"notified","id":N,"via":…} or {"t":"notice-click","id":N}.
  void on_page_frame(const Page& page, const json::JsonValue& frame);

 private:
  using Clock = std::chrono::steady_clock;
  // One notification on its way: the pages it may still be shown on, in order.
  struct Delivery {
    Notification notification;
    ShowDone done;
    std::string desktop_why;
    std::vector<std::shared_ptr<Page>> pages;
    std::size_t next_page = 0;
  };
  // A page asked and not yet settled.
  struct Waiting {
    std::string label;  // the page asked
    std::shared_ptr<Delivery> delivery;
    Clock::time_point deadline;
    std::optional<std::string> via;  // its answer
    bool ended = false;              // the pages were replaced: no answer counts any more
  };
  struct Shown {
    std::string label;
    std::string action_type;
    std::string extra;
  };
  void run();
  // On the notifier's thread.
  void try_desktop(const std::shared_ptr<Delivery>& d);
  void ask_next_page(const std::shared_ptr<Delivery>& d);
  void settle(std::uint64_t id, Waiting w);

  std::shared_ptr<Notifier> desktop_;
  std::chrono::milliseconds answer_within_;
  std::mutex pages_mutex_;
  Pages pages_;  // guarded by pages_mutex_

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                              // guarded by mutex_
  std::deque<std::shared_ptr<Delivery>> arrived_;      // guarded by mutex_; not yet tried anywhere
  std::uint64_t next_id_ = 1;                          // guarded by mutex_
  std::map<std::uint64_t, Waiting> waiting_;           // guarded by mutex_
  std::map<std::uint64_t, Shown> shown_;               // guarded by mutex_; the newest with an action
  std::deque<std::uint64_t> shown_order_;              // guarded by mutex_
  std::map<std::string, NotificationActionHandler> handlers_;  // guarded by mutex_
  std::thread thread_;  // last: it starts once everything it reads exists
};

// The receipt's word for a route: none for the desktop ("SUBMITTED" alone), else
// "BROWSER_NOTIFICATION" or "PAGE_TOAST".
std::optional<std::string> notification_route_name(NotificationRoute route);

}  // namespace qx::platform
