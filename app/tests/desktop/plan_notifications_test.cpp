// Plan signal notifications on a private session bus with a stand-in notification
// service: what the desktop is shown, the receipt, and a click that brings the plan up
// in the main window. Runs under dbus-run-session (ctest: orvex_desktop_notifications).
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fake_notification_service.hpp"
#include "harness.hpp"
#include "plans/plan_focus.hpp"
#include "plans/signal_delivery.hpp"
#include "platform/browser_windows.hpp"
#include "platform/notifications.hpp"
#include "platform/runtime.hpp"
#include "qx/model/json_read.hpp"
#include "qx/storage/store.hpp"
#include "shell/platform_wiring.hpp"

namespace qx::app {
namespace {

// Events with their target: (name, payload, to "main" only).
class TargetedEvents final : public platform::EventSink {
 public:
  // Copies both views, since the text behind them need not outlive the call.
  void emit(std::string_view name, std::string_view payload, bool main_only) override {
    std::lock_guard lock(m_);
    got_.emplace_back(std::string(name), std::string(payload), main_only);
  }
  bool saw(const std::string& name) {
    std::lock_guard lock(m_);
    for (const auto& e : got_)
      if (std::get<0>(e) == name) return true;
    return false;
  }
  std::vector<std::tuple<std::string, std::string, bool>> all() {
    // Hands out a copy, so tests can loop over the events while new ones are still being added.
    std::lock_guard lock(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::vector<std::tuple<std::string, std::string, bool>> got_;
};

// Waits until `done` holds; the bound only guards against a hang.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The condition is tested before the deadline, so one that already holds returns at once,
  // without a sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Stores one more signal for plan p1 and returns its history item, whose id the receipt is looked
// up by. The plan is saved on the first call only, so a test can call this again for a second
// signal of the same plan.
HistoryItem stored_signal(storage::Store& store, Sound sound) {
  auto plan = json::read_trade_plan_json(
      R"({"id":"p1","name":"BTC <突破>","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90}})");
  EXPECT_TRUE(plan);
  if (store.load_trade_plans()->empty()) {
    EXPECT_TRUE(store.save_trade_plan(*plan, std::nullopt, false));
  }
  // Read back from the store because apply_plan_progress takes the stored row; its state is passed
  // on unchanged, so the call adds just the signal.
  auto row = store.load_trade_plans()->at(0);
  Signal s;
  s.planId = "p1";
  s.name = "BTC <突破>";
  s.scope = row.plan.scope;
  // One unit bought at 95200 from a flat position: quantity 1, position 1 and average 95200 are
  // the numbers expected later in the notification body.
  s.price = 95200;
  s.qty = 1;
  s.positionQtyAfter = 1;
  s.avgEntryAfter = 95200;
  s.atMs = 1700000000000;
  s.sound = std::move(sound);
  auto stored = store.apply_plan_progress(row, row.state, {s}, std::nullopt);
  // Two levels are checked: the outer result for a failure, the inner optional for whether it
  // holds the stored items.
  EXPECT_TRUE(stored && *stored);
  return stored->value().at(0);
}

// Answers nullopt both for an id not among the 50 listed signals and for a signal without a
// receipt yet, so tests can poll it until the receipt is written.
std::optional<std::string> receipt(storage::Store& store, std::int64_t id) {
  auto listed = store.list_plan_signals(std::nullopt, std::nullopt, 50);
  for (const auto& r : *listed)
    if (r.id == id) return r.notification;
  return std::nullopt;
}

class NotificationsPlanSignals : public ::testing::Test {
 protected:
  // Called by each test rather than by the constructor, because the tests differ in their bus:
  // nullopt takes the default session bus, a text is used as the address.
  void start(std::optional<std::string> bus) {
    h.app.objects().notifier.set(platform::make_desktop_notifier(std::move(bus)));
    h.app.objects().signal_delivery.get()->listen_for_clicks();
    // The host's work is posted to the application's shell queue instead of running on the calling
    // thread.
    host = platform::BrowserWindowHost::create(
        window_events, [this](std::function<void()> fn) { h.app.runtime().post_shell(std::move(fn)); });
    h.app.objects().window_host.set(host);
    host->page_opened(main_page);
    h.app.set_event_sink(&events);
  }
  void TearDown() override {
    // The sink is detached first: `events` is declared after `h` and so destroyed before it, and
    // the application must not keep a pointer to it.
    h.app.set_event_sink(nullptr);
    // `host` is still null when a test stopped at an assertion before start().
    if (host) host->stop();
    h.app.shutdown();
  }
  int count(const std::string& name) {
    int n = 0;
    for (const auto& e : events.all()) n += std::get<0>(e) == name;
    return n;
  }
  std::string call(const std::shared_ptr<test::RecordingPage>& page, const std::string& cmd) {
    // One counter serves both pages, so no two calls in a test share an id.
    const auto id = next_id++;
    h.dispatcher.handle(test::make_call(id, cmd, "{}", page));
    return page->wait(id).body;
  }

  // Declared before `h`, so the folder outlives the application that keeps its data there.
  test::TempDir dir;
  test::AppHarness h{dir.path()};
  platform::WindowEvents window_events{app::window_lifecycle(h.app)};
  std::shared_ptr<platform::BrowserWindowHost> host;
  std::shared_ptr<test::RecordingPage> main_page = std::make_shared<test::RecordingPage>("main");
  TargetedEvents events;
  std::uint64_t next_id = 1;
};

TEST_F(NotificationsPlanSignals, AClickBringsThePlanToTheMainWindowOnce) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  // Held by pointer so that the test can take the service off the bus midway.
  auto service = std::make_unique<test::FakeNotificationService>();
  ASSERT_TRUE(service->ok());
  start(std::nullopt);
  auto store = h.app.objects().store.get();
  const auto record = stored_signal(*store, Sound::bell());
  h.app.objects().signal_delivery.get()->deliver(record);

  auto shown = service->wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "做多首仓 · Long entry · BTC <突破>");
  EXPECT_EQ(shown[0].body, "BTCUSDT · BINANCE · 15m @ 95200 · +1 股 → 持仓 1 股 (均价 95200)");
  EXPECT_EQ(shown[0].sound, "bell");
  EXPECT_EQ(shown[0].replaces, 0u) << "a new signal never replaces an earlier notification";
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Open"}));
  // Polled, because the service records the notification before its answer reaches the
  // application, which writes the receipt after that.
  ASSERT_TRUE(eventually([&] { return receipt(*store, record.id).has_value(); }));
  EXPECT_EQ(receipt(*store, record.id), "SUBMITTED");

  // Two notifications clicked before the main window asks: the later click wins.
  const auto later = stored_signal(*store, Sound::silent());
  h.app.objects().signal_delivery.get()->deliver(later);
  shown = service->wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].sound, "") << "a silent plan's notification has no sound";
  // The service sees the notification before the core has its id; a click before then
  // would be a click on a stranger's notification.
  ASSERT_TRUE(eventually([&] { return receipt(*store, later.id).has_value(); }));
  service->click(shown[0].id, "default");
  // Waiting for the first event before the second click fixes the order, so `later` is certain to
  // be the last one clicked.
  ASSERT_TRUE(eventually([&] { return count("plan-focus") == 1; }));
  service->click(shown[1].id, "default");
  ASSERT_TRUE(eventually([&] { return count("plan-focus") == 2; }));
  for (const auto& [name, payload, main_only] : events.all())
    if (name == "plan-focus") {
      // The event carries no plan; it only tells the main window to ask, and the signal itself is
      // fetched with take_plan_focus.
      EXPECT_EQ(payload, "null");
      EXPECT_TRUE(main_only);
    }

  auto detached = std::make_shared<test::RecordingPage>("qx-win-1");
  // Asked before the main page on purpose: a detached window gets nothing and must not use up the
  // focus, which the main page still receives below.
  EXPECT_EQ(call(detached, "take_plan_focus"), "null");
  std::string text;
  json::write_plan_signal_record_json(text, later);
  EXPECT_EQ(call(main_page, "take_plan_focus"), text);
  // Taking the focus clears it, so the same click is not acted on twice.
  EXPECT_EQ(call(main_page, "take_plan_focus"), "null");

  // The receipt is written once: a second delivery that cannot show keeps the first.
  service.reset();
  h.app.objects().signal_delivery.get()->deliver(record);
  // The third of these events, after three deliveries (record, later, record again), marks the end
  // of the failed one. Checking the receipt earlier could pass before that delivery had a chance
  // to overwrite it.
  ASSERT_TRUE(eventually([&] { return count("plan-history-recovered") == 3; }));
  EXPECT_EQ(receipt(*store, record.id), "SUBMITTED");
}

TEST_F(NotificationsPlanSignals, WithoutABusTheReceiptSaysWhy) {
  // Nothing listens at this path, so the notifier cannot connect and the delivery takes its
  // failure path.
  start("unix:path=/nonexistent/orvex-test-bus");
  auto store = h.app.objects().store.get();
  const auto record = stored_signal(*store, Sound::silent());
  h.app.objects().signal_delivery.get()->deliver(record);
  ASSERT_TRUE(eventually([&] { return receipt(*store, record.id).has_value(); }));
  const auto text = *receipt(*store, record.id);
  // The receipt is "FAILED " followed by the notifier's own error text; only the start is
  // compared, as the rest depends on the system.
  EXPECT_EQ(text.rfind("FAILED desktop notifications are unavailable: cannot connect to the session bus", 0), 0u)
      << text;
  // The pages are told about the signal even though the desktop could not show it.
  ASSERT_TRUE(eventually([&] { return events.saw("plan-history-recovered"); }));
  EXPECT_TRUE(events.saw("journal-changed"));
}

}  // namespace
}  // namespace qx::app
