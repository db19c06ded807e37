/*
 * Runs a small D-Bus service on its own GLib loop thread, so that a test can block while Notify
 * calls are answered. The constructor returns once start() has finished on that thread, and ok()
 * then tells whether the object is registered and the name owned. Each Notify call is recorded
 * under the mutex and wakes wait_for, which returns copies; click sends a signal with an id,
 * usually taken from such a copy. The destructor quits the loop and joins the thread before it
 * releases the loop and context.
 */
#pragma once
// A stand-in org.freedesktop.Notifications service on the test's private session bus
// (the desktop tests run under dbus-run-session): takes notifications, hands out ids
// and reports the user's clicks as ActionInvoked signals.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::test {

inline constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// What a notification daemon would do: take notifications, hand out ids, and report
// the user's clicks as ActionInvoked signals.
class FakeNotificationService {
 public:
  struct Received {
    std::string app, summary, body;
    std::vector<std::string> actions;
    std::string sound;
    // The id answered to the client, and the one to pass to click.
    guint32 id = 0;
    guint32 replaces = 0;  // the replaces_id the client sent
  };

  FakeNotificationService() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      // Must come before start(): GLib delivers calls on a registered object to the context that
      // is the thread's default at registration. Otherwise they would go to a context that this
      // loop does not run.
      g_main_context_push_thread_default(context_);
      ready.set_value(start());
      // Runs even when start() failed, so the destructor has a loop to quit in either case.
      g_main_loop_run(loop_);
      if (conn_) {
        g_dbus_connection_unregister_object(conn_, registration_);
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
      }
      g_main_context_pop_thread_default(context_);
    });
    ok_ = started.get();
  }
  ~FakeNotificationService() {
    // The quit is queued on the loop's own context, so it runs inside the loop. A direct
    // g_main_loop_quit before the thread reached g_main_loop_run would be lost and the join would
    // hang.
    g_main_context_invoke(
        context_, [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }

  // Waits until `n` notifications came; the bound only guards against a hang.
  std::vector<Received> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // On a time-out the list is shorter than `n`, and it can also be longer, so callers check the
    // size.
    cv_.wait_for(lock, std::chrono::minutes(2), [&] { return received_.size() >= n; });
    return received_;
  }

  void click(guint32 id, const char* action) {
    // The null destination broadcasts the signal, and `id` is not checked against the received
    // ones, so tests can also click on ids that were never handed out.
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  bool start() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    // A connection of its own, not GLib's shared one, so closing it makes the bus release the name
    // and later tests find it free.
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!conn_) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The name is requested after the object is registered, so a client that sees the name owned
    // can already reach Notify.
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // A registration id of 0 means that the object was not exported.
    return registration_ != 0 && result == 1;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationService*>(self_ptr);
    if (std::string_view(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The `&s` strings point into `params` and are copied into Received; the iterator and the
    // hints are owned here and released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    Received r{app, summary, body, {}, {}, 0, replaces};
    const gchar* a = nullptr;
    while (g_variant_iter_next(actions, "&s", &a)) r.actions.emplace_back(a);
    g_variant_iter_free(actions);
    const gchar* sound = nullptr;
    if (g_variant_lookup(hints, "sound-name", "&s", &sound)) r.sound = sound;
    g_variant_unref(hints);
    {
      std::lock_guard lock(self->mutex_);
      // Counts up before use, so the first id is 101 and the next 102, also when the client asked
      // to replace an earlier notification.
      r.id = ++self->next_id_;
      self->received_.push_back(r);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.id));
    self->cv_.notify_all();
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
  guint32 next_id_ = 100;
};

}  // namespace qx::test
