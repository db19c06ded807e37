#pragma once
// Desktop notifications: org.freedesktop.Notifications over the session bus. The body
// is sent with its markup escaped, so text from a plan or a market cannot format or
// link anything. A click on a notification's default action reaches the core as the
// action "tap" together with the notification's extra data.
//
//   auto n = platform::make_desktop_notifier();
//   n->on_action("plan-signal", [](std::string_view action, std::string_view extra) {…});
//   n->show({.title = "Orvex", .body = "…", .action_type = "plan-signal", .extra = "{…}"});
//
// GLib types stay in the .cpp; the notifier runs its own GLib main context on a thread
// of its own, so it works the same with or without a GTK main loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/notify_error.hpp"

namespace qx::platform {

struct Notification {
  std::string title;
  std::string body;
  // A sound theme name ("message-new-instant"); none: silent.
  std::optional<std::string> sound;
  // A registered action type: clicks on this notification are reported to its handler.
  std::optional<std::string> action_type;
  // Handed back with a click.
  std::string extra;
};

// ("tap", extra) for a click on the notification itself.
using NotificationActionHandler = std::function<void(std::string_view action, std::string_view extra)>;

// Which way a shown notification reached the user: the desktop's notification service,
// or, where there is none, an open page as a browser notification (with a toast in the
// page) or as an in-page toast alone.
enum class NotificationRoute { Desktop, Browser, Toast };

using ShowResult = tl::expected<NotificationRoute, NotifyError>;
// Gets the outcome of one notification, once.
using ShowDone = std::function<void(ShowResult)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Blocks until the notification was handed over; the error says why nothing shows.
  virtual ShowResult show(const Notification& n) = 0;
  // Hands the outcome to `done` instead of waiting for it, where the notifier can: one
  // that waits on someone slow to answer (a page) must not hold up its caller's thread
  // meanwhile. By default the outcome of show(), at once on the caller's thread.
  virtual void show_async(const Notification& n, ShowDone done) { done(show(n)); }
  // Handlers run on the notifier's own thread.
  virtual void on_action(std::string action_type, NotificationActionHandler handler) = 0;
  // False while no notification service can be reached at all (no session bus, or
  // nothing owns the service's name); a service that answers with an error is present.
  virtual bool service_present() const { return true; }
};

// The session bus by default; `bus_address` replaces it (tests). Never fails: without a
// bus, `show` answers the reason.
std::shared_ptr<Notifier> make_desktop_notifier(std::optional<std::string> bus_address = std::nullopt);

// The text with "&", "<", ">", '"' and "'" written as entities, for bodies that the
// notification service reads as markup.
std::string escape_markup(std::string_view text);

}  // namespace qx::platform
