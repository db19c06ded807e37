/*
 * Sends desktop notifications over D-Bus and passes clicks on them back to registered handlers. A
 * thread of its own connects before the constructor returns, then runs a GLib main loop on which
 * the signals arrive, while showing a notification blocks the caller's thread. A notification with
 * an action type is recorded under the id the service gave it; a click looks up that id, then the
 * handler of its type, and the closing signal drops the record. One mutex guards the records and
 * handlers, which both sides use.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace qx::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(std::optional<std::string> address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address = std::move(address), &ready] {
      // Has to come before connect: GDBus delivers a subscription's signals in the context that is
      // the thread's default when subscribing. It also makes this thread the context's owner.
      g_main_context_push_thread_default(context_);
      connect(address);
      ready.set_value();
      g_main_loop_run(loop_);
      if (conn_) {
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(conn_, id);
        g_object_unref(conn_);
        conn_ = nullptr;
      }
      g_main_context_pop_thread_default(context_);
    });
    // Without this wait, ready could go out of scope while the thread still refers to it, and
    // conn_ and unavailable_ could be read before connect had written them.
    started.wait();
  }

  ~DesktopNotifier() override {
    // The notifier thread has owned the context since before the constructor returned, so the quit
    // is queued for it instead of running here. Even when destruction follows at once, it takes
    // effect only after the loop has started.
    g_main_context_invoke(
        context_, [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // With a connection this is true until a call finds the service's name without an owner; a later
  // call that succeeds, or fails in another way, makes it true again.
  bool service_present() const override { return conn_ && !service_missing_.load(); }

  tl::expected<NotificationRoute, NotifyError> show(const Notification& n) override {
    if (!conn_)
      return tl::unexpected(NotifyError::unavailable("desktop notifications are unavailable: " + unavailable_));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (n.action_type) {
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (n.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound->c_str()));
    // The service may read the body as markup, so a plain "<" has to be escaped; the title goes
    // out as it is.
    const std::string body = escape_markup(n.body);
    GError* error = nullptr;
    // Waits at most five seconds. The 0 asks for a new notification instead of replacing one, and
    // -1 leaves the expiry to the service. g_variant_new consumes both builders, so neither is
    // cleared here.
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, kService, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", "Orvex", 0u, "", n.title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      std::string why = error ? error->message : "no answer";
      // Only these two errors mean that the service is absent; a timeout, for one, is reported as
      // failed.
      const bool missing = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
      service_missing_ = missing;
      if (error) g_error_free(error);
      std::string text = "desktop notification failed: " + why;
      return tl::unexpected(missing ? NotifyError::no_service(std::move(text)) : NotifyError::failed(std::move(text)));
    }
    service_missing_ = false;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (n.action_type) {
      std::lock_guard lock(mutex_);
      shown_[id] = Shown{*n.action_type, n.extra};
    }
    return NotificationRoute::Desktop;
  }

  void on_action(std::string action_type, NotificationActionHandler handler) override {
    std::lock_guard lock(mutex_);
    handlers_[std::move(action_type)] = std::move(handler);
  }

 private:
  struct Shown {
    std::string action_type;
    std::string extra;
  };

  void connect(const std::optional<std::string>& address) {
    GError* error = nullptr;
    std::string where;
    if (address) {
      where = *address;
    } else {
      gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!a) {
        // Kept for show, which adds it to its error on each call, since connecting is not tried
        // again.
        unavailable_ = std::string("no session bus (") + (error ? error->message : "no address") + ")";
        if (error) g_error_free(error);
        return;
      }
      where = a;
      g_free(a);
    }
    conn_ = g_dbus_connection_new_for_address_sync(
        where.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!conn_) {
      unavailable_ = std::string("cannot connect to the session bus (") + (error ? error->message : "unknown") + ")";
      if (error) g_error_free(error);
      return;
    }
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, kInterface, "ActionInvoked", kPath,
                                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked,
                                                                this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, kInterface, "NotificationClosed",
                                                                kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed,
                                                                this, nullptr));
  }

  static void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<DesktopNotifier*>(self_ptr);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    // The & borrows the string from params, so key is not freed and must not outlive this
    // callback.
    g_variant_get(params, "(u&s)", &id, &key);
    // Only a click on the notification itself counts; other services' ids are unknown
    // to us and fall through.
    if (std::string_view(key) != "default") return;
    NotificationActionHandler handler;
    std::string extra;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->shown_.find(id);
      if (it == self->shown_.end()) return;
      auto h = self->handlers_.find(it->second.action_type);
      if (h == self->handlers_.end()) return;
      // Copied so that the handler runs, on the notifier thread, with the mutex released: it may
      // then call on_action, which takes the same mutex, without deadlocking.
      handler = h->second;
      extra = it->second.extra;
    }
    handler("tap", extra);
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer self_ptr) {
    auto* self = static_cast<DesktopNotifier*>(self_ptr);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    std::lock_guard lock(self->mutex_);
    // Erasing an id that was never recorded does nothing, as for a notification without an action.
    self->shown_.erase(id);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* conn_ = nullptr;  // set once on the notifier thread, before the constructor returns
  std::string unavailable_;
  // The last call found no one owning the service's name.
  std::atomic<bool> service_missing_{false};
  std::vector<guint> subscriptions_;
  std::mutex mutex_;
  std::map<guint32, Shown> shown_;                          // guarded by mutex_
  std::map<std::string, NotificationActionHandler> handlers_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<Notifier> make_desktop_notifier(std::optional<std::string> bus_address) {
  return std::make_shared<DesktopNotifier>(std::move(bus_address));
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the ampersand of an escape just written is not escaped again: "a<b" becomes
  // "a&lt;b". Input that is already escaped gets escaped once more.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace qx::platform
