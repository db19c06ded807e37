// Desktop notifications against a stand-in org.freedesktop.Notifications service on
// a private session bus (the test runs under dbus-run-session).
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notifications.hpp"

namespace qx::platform {
namespace {

constexpr const char* kIntrospection =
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
    guint32 id = 0;
  };

  FakeNotificationService() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      ready.set_value(start());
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

  std::vector<Received> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= n; });
    return received_;
  }

  void click(guint32 id, const char* action) {
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  bool start() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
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
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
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
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    Received r{app, summary, body, {}, {}, 0};
    const gchar* a = nullptr;
    while (g_variant_iter_next(actions, "&s", &a)) r.actions.emplace_back(a);
    g_variant_iter_free(actions);
    const gchar* sound = nullptr;
    if (g_variant_lookup(hints, "sound-name", "&s", &sound)) r.sound = sound;
    g_variant_unref(hints);
    {
      std::lock_guard lock(self->mutex_);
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

struct Taps {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> got;
  void add(std::string_view action, std::string_view extra) {
    std::lock_guard lock(m);
    got.emplace_back(action, extra);
    cv.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    cv.wait_for(lock, limit, [&] { return got.size() >= n; });
    return got;
  }
};

TEST(Notifications, AClickOnANotificationReachesTheCoreAsTap) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  FakeNotificationService service;
  ASSERT_TRUE(service.ok());
  auto notifier = make_desktop_notifier();
  Taps taps;
  notifier->on_action("plan-signal", [&](std::string_view a, std::string_view e) { taps.add(a, e); });

  Notification signal{"BTCUSDT entry", "<b>Price</b> crossed 65,000 & \"rose\"", "message-new-instant", "plan-signal",
                      R"({"planId":"p-1","signalId":7})"};
  ASSERT_TRUE(notifier->show(signal).has_value());
  ASSERT_TRUE(notifier->show({"Orvex", "plain notice", std::nullopt, std::nullopt, {}}).has_value());
  auto got = service.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].app, "Orvex");
  EXPECT_EQ(got[0].summary, "BTCUSDT entry");
  EXPECT_EQ(got[0].body, "&lt;b&gt;Price&lt;/b&gt; crossed 65,000 &amp; &quot;rose&quot;");
  EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(got[0].sound, "message-new-instant");
  EXPECT_TRUE(got[1].actions.empty()) << "a notification without an action type offers no click";
  EXPECT_EQ(got[1].sound, "");

  // Clicks that are not ours, or not on the notification itself, reach nobody; then
  // the real click arrives, and only it.
  service.click(got[1].id, "default");
  service.click(got[0].id, "dismiss");
  service.click(9999, "default");
  service.click(got[0].id, "default");
  auto tapped = taps.wait_for(1, std::chrono::seconds(10));
  ASSERT_EQ(tapped.size(), 1u);
  EXPECT_EQ(tapped[0].first, "tap");
  EXPECT_EQ(tapped[0].second, R"({"planId":"p-1","signalId":7})");
}

TEST(Notifications, WithoutAServiceShowingAnswersTheBusError) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  auto notifier = make_desktop_notifier();
  auto r = notifier->show({"Orvex", "nobody listens", std::nullopt, std::nullopt, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("desktop notification failed: ", 0), 0u) << r.error();
}

TEST(Notifications, WithoutASessionBusShowingFailsWithAClearText) {
  auto notifier = make_desktop_notifier("unix:path=/nonexistent/orvex-test-bus");
  auto r = notifier->show({"Orvex", "x", std::nullopt, std::nullopt, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("desktop notifications are unavailable: cannot connect to the session bus", 0), 0u)
      << r.error();
}

TEST(Notifications, MarkupIsEscaped) {
  EXPECT_EQ(escape_markup("a<i>&'\"</i>"), "a&lt;i&gt;&amp;&apos;&quot;&lt;/i&gt;");
  EXPECT_EQ(escape_markup("价格 · plain"), "价格 · plain");
}

}  // namespace
}  // namespace qx::platform
