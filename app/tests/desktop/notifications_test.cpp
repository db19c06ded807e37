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

#include "fake_notification_service.hpp"
#include "platform/notifications.hpp"

namespace qx::platform {
namespace {

using test::FakeNotificationService;

// Collects the notifier's callbacks; the lock lets them arrive on another thread than the one
// waiting in wait_for.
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
    // Returns early once `n` taps are there; after `limit` the caller gets whatever came, possibly
    // nothing.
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

  // The body carries `<`, `>`, `&` and double quotes, so the text the service receives shows
  // whether each was escaped.
  Notification signal{"BTCUSDT entry", "<b>Price</b> crossed 65,000 & \"rose\"", "message-new-instant", "plan-signal",
                      R"({"planId":"p-1","signalId":7})"};
  ASSERT_TRUE(notifier->show(signal).has_value());
  ASSERT_TRUE(notifier->show({"Orvex", "plain notice", std::nullopt, std::nullopt, {}}).has_value());
  // The second show starts after the first has answered, so got[0] is the signal with id 101 and
  // got[1] the plain notice with id 102.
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
  // An id the service never handed out in this test, as another program's notification would have.
  service.click(9999, "default");
  // Sent last on purpose: D-Bus keeps the order of one sender's signals, so once this tap is in,
  // the three clicks before it have already reached the client. That makes the size check below
  // meaningful without a sleep.
  service.click(got[0].id, "default");
  auto tapped = taps.wait_for(1, std::chrono::minutes(2));
  ASSERT_EQ(tapped.size(), 1u);
  EXPECT_EQ(tapped[0].first, "tap");
  EXPECT_EQ(tapped[0].second, R"({"planId":"p-1","signalId":7})");
}

TEST(Notifications, WithoutAServiceShowingAnswersTheBusError) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  auto notifier = make_desktop_notifier();
  // The bus is reachable here, but this test starts no service to own the notification name.
  auto r = notifier->show({"Orvex", "nobody listens", std::nullopt, std::nullopt, {}});
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 is a prefix test; the rest of the text comes from the bus and is left
  // open.
  EXPECT_EQ(r.error().message().rfind("desktop notification failed: ", 0), 0u) << r.error().message();
  // Nobody owns the name: the pages may take over, as they may without a bus at all.
  EXPECT_EQ(r.error().kind, NotifyError::Kind::NoService);
  EXPECT_FALSE(notifier->service_present());
}

TEST(Notifications, WithoutASessionBusShowingFailsWithAClearText) {
  // The explicit address is used in place of the session's, so this test needs no
  // DBUS_SESSION_BUS_ADDRESS. The connection itself fails, which gives Unavailable and not
  // NoService.
  auto notifier = make_desktop_notifier("unix:path=/nonexistent/orvex-test-bus");
  auto r = notifier->show({"Orvex", "x", std::nullopt, std::nullopt, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("desktop notifications are unavailable: cannot connect to the session bus", 0),
            0u)
      << r.error().message();
  EXPECT_EQ(r.error().kind, NotifyError::Kind::Unavailable);
}

TEST(Notifications, MarkupIsEscaped) {
  // Each character is escaped once: `<` becomes `&lt;`, not `&amp;lt;`.
  EXPECT_EQ(escape_markup("a<i>&'\"</i>"), "a&lt;i&gt;&amp;&apos;&quot;&lt;/i&gt;");
  // Multi-byte UTF-8 text must pass through unchanged.
  EXPECT_EQ(escape_markup("价格 · plain"), "价格 · plain");
}

}  // namespace
}  // namespace qx::platform
