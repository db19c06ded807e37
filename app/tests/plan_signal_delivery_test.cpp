// Delivery of stored plan signals: the texts of notifications and push messages, the
// notification identifier, the pending plan focus, and the events, journal and receipt
// of delivered and recovered signals, through the dispatcher and the real bridge.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "command_calls.hpp"
#include "plans/plan_focus.hpp"
#include "plans/signal_delivery.hpp"
#include "platform/bridge_server.hpp"
#include "platform/browser_windows.hpp"
#include "platform/runtime.hpp"
#include "qx/model/json_read.hpp"
#include "qx/storage/store.hpp"
#include "shell/platform_wiring.hpp"

namespace qx::app {
namespace {

using test::quoted;

// Every signal in these tests starts from this one. Fields not set here keep the defaults of
// Signal, and the first row of the texts test shows what those amount to: a long entry with the
// "default" sound.
Signal base_signal() {
  Signal s;
  s.planId = "p1";
  s.name = "BTC 突破监控";
  s.scope.symbol = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  s.scope.timeframe = *Timeframe::parse("15m");
  s.price = 95200;
  s.atMs = 1700000000000;
  return s;
}

TEST(PlanSignalTexts, TitleBodyAndSoundFollowTheSignal) {
  struct Row {
    std::string name;
    // A plain function pointer, so the lambdas in the rows must not capture anything.
    void (*edit)(Signal&);
    std::string title, body;
    std::optional<std::string> sound;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"long entry",
       [](Signal& s) { s.qty = 1, s.positionQtyAfter = 1, s.avgEntryAfter = 95200; },
       "做多首仓 · Long entry · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 95200 · +1 股 → 持仓 1 股 (均价 95200)", "default"},
      {"short entry at its threshold",
       [](Signal& s) { s.side = Side::SHORT, s.exitThreshold = 95000.5, s.sound = Sound::bell(); },
       "做空首仓 · Short entry · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 95000.5", "Ping"},
      {"scale-in without an average",
       [](Signal& s) { s.kind = SignalKind::SCALE_IN, s.qty = 0.5, s.positionQtyAfter = 1.5, s.sound = Sound::glass(); },
       "分批加仓 · Scale-in · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 95200", "Glass"},
      {"touch take-profit",
       [](Signal& s) {
         // A touch exit is quoted at its threshold, 110, with the sampled 110.4 in brackets behind
         // it. The gain of 20.8 gets a plus sign and two decimals.
         s.kind = SignalKind::TAKE_PROFIT, s.exitMode = ExitMode::TOUCH, s.exitThreshold = 110, s.price = 110.4;
         s.qty = 2, s.positionQtyAfter = 1, s.realizedPnlDelta = 20.8, s.sound = Sound::custom("Submarine");
       },
       "止盈 · TP · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 110 (采样 110.4) · 平 2 股 (余 1) · +20.80", "Submarine"},
      {"sampled stop with a loss",
       [](Signal& s) {
         // With the exit mode left alone, the body quotes the sampled price and not the threshold
         // of 90. The tiny price checks that no exponent appears, and a silent sound comes out as
         // no sound name at all.
         s.kind = SignalKind::STOP_LOSS, s.exitThreshold = 90, s.price = 0.0000001, s.qty = 1, s.positionQtyAfter = 0;
         s.realizedPnlDelta = -3, s.sound = Sound::silent();
       },
       "止损 · SL · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 0.0000001 · 平 1 股 (余 0) · -3.00", std::nullopt},
      {"stop without a quantity", [](Signal& s) { s.kind = SignalKind::STOP_LOSS, s.positionQtyAfter = 0; },
       "止损 · SL · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 95200", "default"},
      {"unknown exit order",
       [](Signal& s) { s.kind = SignalKind::EXIT_INDETERMINATE, s.qty = 1, s.positionQtyAfter = 0, s.realizedPnlDelta = 4; },
       "退出顺序不明 · Exit order unknown · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 95200", "default"},
  };
  // clang-format on
  for (const auto& row : rows) {
    // A fresh copy for each row, so that one row's edits never reach the next.
    Signal s = base_signal();
    row.edit(s);
    const auto t = plan_signal_texts(s);
    EXPECT_EQ(t.title, row.title) << row.name;
    // Parts of the body drop out as a whole when their values do not suffice: the scale-in has
    // quantities but no average, so its position part is missing, and the stop without a quantity
    // shows no closed amount. An unknown exit order shows neither quantity nor profit, though its
    // signal carries both.
    EXPECT_EQ(t.body, row.body) << row.name;
    EXPECT_EQ(t.sound, row.sound) << row.name;
  }
  // Large numbers are written out in full, here a 1 and 21 zeros, where common formatting would
  // switch to an exponent.
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_number(-0.5), "-0.5");
}

TEST(PlanSignalTexts, IdentifierAndDesktopSound) {
  // Record ids are 64-bit, identifiers are held to 1 through 2147483647: 0 and -7 become 1, and
  // 2147483648 becomes 2147483647. Ids past the upper bound therefore share one identifier.
  const std::vector<std::pair<std::int64_t, std::uint32_t>> ids = {
      {0, 1},
      {-7, 1},
      {1, 1},
      {5, 5},
      {2147483647, 2147483647},
      {2147483648LL, 2147483647},
      {std::numeric_limits<std::int64_t>::max(), 2147483647}};
  for (const auto& [id, expected] : ids) EXPECT_EQ(notification_identifier(id), expected) << id;
  EXPECT_EQ(desktop_sound_hint("default"), "message-new-instant");
  EXPECT_EQ(desktop_sound_hint("Ping"), "bell");
  EXPECT_EQ(desktop_sound_hint("Glass"), "complete");
  // A name without a mapping of its own passes through unchanged.
  EXPECT_EQ(desktop_sound_hint("Submarine"), "Submarine");
}

// A plan with stored signals, as the plan monitor leaves them.
std::vector<HistoryItem> store_signals(storage::Store& store, const std::vector<Signal>& signals) {
  auto plan = json::read_trade_plan_json(
      R"({"id":"p1","name":"BTC 突破监控","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90}})");
  EXPECT_TRUE(plan) << plan.error().text();
  // A test may call this twice to add later signals to the same plan, so the plan is saved only
  // while the store has none.
  if (store.load_trade_plans()->empty()) {
    EXPECT_TRUE(store.save_trade_plan(*plan, std::nullopt, false));
  }
  // Progress is applied to the plan as read back from the store, not to the parsed text, so a
  // second call continues from what the first one left.
  auto stored = store.load_trade_plans()->at(0);
  auto applied = store.apply_plan_progress(stored, stored.state, signals, std::nullopt);
  // Two things can go wrong: the call itself may fail, or it may succeed with nothing applied.
  // Both fail the expectation here and give the caller an empty list.
  EXPECT_TRUE(applied && *applied);
  return applied && *applied ? **applied : std::vector<HistoryItem>{};
}

// The caller keeps the running position itself and passes it as `after`. All steps share the time
// of base_signal, so nothing can tell their order by time.
Signal step(SignalKind kind, double price, double qty, double after) {
  Signal s = base_signal();
  s.kind = kind;
  s.price = price;
  s.qty = qty;
  s.positionQtyAfter = after;
  return s;
}

class Delivery : public test::CommandFixture {
 protected:
  Delivery() { h.app.objects().signal_delivery.get()->listen_for_clicks(); }

  // Waits until `n` events named `name` have been seen (the bound only guards against a
  // hang); answers every event seen so far, in order.
  std::vector<std::pair<std::string, std::string>> wait_events(const std::string& name, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    for (;;) {
      // Events move into `seen` and stay there, so counts include those of earlier waits. A test
      // that waits for the same name again must clear `seen` first.
      for (auto& e : events.take()) seen.push_back(std::move(e));
      std::size_t count = 0;
      for (const auto& e : seen) count += e.first == name;
      // Running out of time is not reported here: the caller gets what came so far and notices by
      // its own checks. With `n` 0 this returns after a single look, without waiting.
      if (count >= n || std::chrono::steady_clock::now() > deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The application's own store, so the tests read back what delivery wrote.
  std::shared_ptr<storage::Store> store = h.app.objects().store.get();
  std::vector<std::pair<std::string, std::string>> seen;
};

TEST_F(Delivery, TwentySignalsOfOnePlanAreJournaledOneByOne) {
  std::vector<Signal> signals = {step(SignalKind::ENTRY, 100, 1, 1)};
  // Prices run from 101 to 118 and the position from 2 to 19, which together with the entry makes
  // the 19 units that the stop closes.
  for (int i = 1; i <= 18; ++i) signals.push_back(step(SignalKind::SCALE_IN, 100 + i, 1, 1 + i));
  signals.push_back(step(SignalKind::STOP_LOSS, 90, 19, 0));
  const auto records = store_signals(*store, signals);
  ASSERT_EQ(records.size(), 20u);
  for (const auto& r : records) h.app.objects().signal_delivery.get()->deliver(r);
  // One such event ends each delivery, so the twentieth means that the journal can be read.
  wait_events("plan-history-recovered", 20);

  auto entries = *store->list_journal_entries(10);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].executions.size(), 20u);
  // Executions keep the order of delivery, and each is named after the record it came from.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(entries[0].executions[i].id, "ex-" + std::to_string(records[i].id));
  EXPECT_EQ(entries[0].outcome, "LOSS");
  // 19 units at an average of (100 + 101 + … + 118) / 19 = 109, closed at 90.
  EXPECT_EQ(entries[0].entryPrice, 109);
  // 19 units times (90 - 109) is -361.
  EXPECT_EQ(entries[0].realizedPnl, -361);
}

TEST_F(Delivery, EventsComeInOrderAndTheReceiptSaysWhyNothingShowed) {
  const auto records = store_signals(*store, {step(SignalKind::ENTRY, 100, 1, 1)});
  ASSERT_EQ(records.size(), 1u);
  h.app.objects().signal_delivery.get()->deliver(records[0]);
  auto got = wait_events("plan-history-recovered", 1);
  ASSERT_EQ(got.size(), 3u);
  std::string payload;
  json::write_plan_signal_record_json(payload, records[0]);
  EXPECT_EQ(got[0], std::make_pair(std::string("plan-signal"), payload));
  EXPECT_EQ(got[1], std::make_pair(std::string("journal-changed"), std::string("null")));
  EXPECT_EQ(got[2], std::make_pair(std::string("plan-history-recovered"), std::string("null")));
  // This application has no notification service.
  auto stored = store->list_plan_signals(std::nullopt, std::nullopt, 10)->at(0);
  // The receipt is read straight after the last event with no further wait, so it must be stored
  // before that event goes out.
  EXPECT_EQ(stored.notification, "FAILED desktop notifications are unavailable: no notification service");
  // The command answers with the same reason, without the receipt's "FAILED" prefix.
  EXPECT_EQ(call("test_plan_notification"), quoted("desktop notifications are unavailable: no notification service"));
}

TEST_F(Delivery, ARecoveredStopLossClosesTheOpenEntryWithoutAReceipt) {
  auto records = store_signals(*store, {step(SignalKind::ENTRY, 100, 2, 2)});
  h.app.objects().signal_delivery.get()->deliver(records[0]);
  wait_events("plan-history-recovered", 1);
  // Without this the event of the first delivery would satisfy the next wait at once.
  seen.clear();

  Signal stop = step(SignalKind::STOP_LOSS, 95, 2, 0);
  stop.recovered = true;
  auto recovered = store_signals(*store, {stop});
  h.app.objects().signal_delivery.get()->history_recovered(recovered);
  auto got = wait_events("plan-history-recovered", 1);
  // Two events and not three: a recovered signal is not announced as a "plan-signal".
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "journal-changed");
  EXPECT_EQ(got[1].first, "plan-history-recovered");

  auto entries = *store->list_journal_entries(10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, "LOSS");
  // 2 units times (95 - 100) is -10.
  EXPECT_EQ(entries[0].realizedPnl, -10);
  // The entry closes at the time of the signal itself, not at the time of its recovery.
  EXPECT_EQ(entries[0].closedAtMs, stop.atMs);
  auto newest = store->list_plan_signals(std::nullopt, std::nullopt, 1)->at(0);
  EXPECT_EQ(newest.id, recovered[0].id);
  EXPECT_FALSE(newest.notification.has_value()) << "recovered signals show no notification";
}

TEST_F(Delivery, TakePlanFocusAnswersTheLastClickOnceAndOnlyToMain) {
  auto focus = h.app.objects().plan_focus.get();
  ASSERT_TRUE(focus);
  HistoryItem first{1, base_signal(), std::nullopt}, second{2, base_signal(), std::string("SUBMITTED")};
  put_plan_focus(*focus, first);
  // Only one focus is held, so the second click replaces the first.
  put_plan_focus(*focus, second);

  auto detached = std::make_shared<test::RecordingPage>("qx-win-1");
  h.dispatcher.handle(test::make_call(900, "take_plan_focus", "{}", detached));
  // A detached window gets null and must leave the focus in place, which the next call from the
  // main page proves.
  EXPECT_EQ(detached->wait(900).body, "null");

  std::string expected;
  json::write_plan_signal_record_json(expected, second);
  EXPECT_EQ(call("take_plan_focus"), expected);
  // The call before took the focus away, so a second one finds nothing.
  EXPECT_EQ(call("take_plan_focus"), "null");
}

TEST_F(Delivery, OnlyAReadableTapWhileMainExistsIsKept) {
  auto focus = h.app.objects().plan_focus.get();
  const HistoryItem record{5, base_signal(), std::nullopt};
  const std::string entry = json::to_json_text(json::write_plan_signal_record_json_value(record));
  // The parse result is used unchecked, so `extra` must be valid JSON even in the cases meant to
  // be dropped.
  auto activation = [](std::string action, const std::string& extra) {
    return NotificationActivation{std::move(action), *json::parse_json(extra)};
  };

  // No windows yet: the click is dropped.
  h.app.objects().signal_delivery.get()->on_action(activation("tap", R"({"tradePlanSignal":)" + entry + "}"));
  EXPECT_FALSE(focus->item.has_value());

  platform::WindowEvents window_events(app::window_lifecycle(h.app));
  auto host = platform::BrowserWindowHost::create(
      window_events, [this](std::function<void()> fn) { h.app.runtime().post_shell(std::move(fn)); });
  h.app.objects().window_host.set(host);  // with its "main" tab
  // Each case breaks one condition: another action, another key, a record whose signal is empty,
  // and a string in place of a record.
  const std::vector<std::pair<std::string, std::string>> dropped = {
      {"dismiss", R"({"tradePlanSignal":)" + entry + "}"},
      {"tap", R"({"otherEntry":)" + entry + "}"},
      {"tap", R"({"tradePlanSignal":{"signal":{}}})"},
      {"tap", R"({"tradePlanSignal":"p1"})"},
  };
  for (const auto& [action, extra] : dropped) {
    h.app.objects().signal_delivery.get()->on_action(activation(action, extra));
    EXPECT_FALSE(focus->item.has_value()) << action << " " << extra;
  }
  // This looks once and does not wait. A late event would still be caught below, since `seen` is
  // never cleared and exactly one event is expected there.
  EXPECT_TRUE(wait_events("plan-focus", 0).empty());

  h.app.objects().signal_delivery.get()->on_action(activation("tap", R"({"tradePlanSignal":)" + entry + "}"));
  // Checked before any wait, so on_action must have stored the record by the time it returns.
  EXPECT_EQ(focus->item, record);
  auto got = wait_events("plan-focus", 1);
  ASSERT_EQ(got.size(), 1u);
  // The event carries no record; a page fetches it with take_plan_focus.
  EXPECT_EQ(got[0].second, "null");
  host->stop();
}

// The data a notification carries comes back whole with its click.
TEST(PlanNotificationData, RoundTripsTheExtraEntries) {
  // Chinese text and angle brackets show that the data is neither escaped nor altered on the way.
  const auto extra = *json::parse_json(R"({"tradePlanSignal":{"id":9,"note":"价格 <b>"}})");
  const auto text = encode_notification_data(2147483647u, extra);
  EXPECT_EQ(text, R"({"extra":{"tradePlanSignal":{"id":9,"note":"价格 <b>"}},"identifier":2147483647})");
  // The action is not part of the encoded text; it is handed in beside it.
  auto back = decode_notification_data("tap", text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->action, "tap");
  EXPECT_EQ(back->extra, extra);
  // Valid JSON without an "extra" entry is refused just like text that is no JSON.
  EXPECT_FALSE(decode_notification_data("tap", R"({"planId":"p-1","signalId":7})").has_value());
  EXPECT_FALSE(decode_notification_data("tap", "not json").has_value());
}

// The same delivery seen by a page over the real bridge socket.
TEST(DeliveryBridge, ThePageSeesSignalJournalAndRecoveredInOrder) {
  // Declared before the harness, so that the folder outlives the application working in it.
  test::TempDir dir;
  test::AppHarness h{dir.path()};
  h.app.objects().signal_delivery.get()->listen_for_clicks();
  auto o = test::dispatching_server_options(h);
  auto server = platform::BridgeServer::start(std::move(o));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  h.app.set_event_sink(server->get());
  const auto port = (*server)->port();
  // Cutting the origin off the launch address leaves the path that the login needs.
  const auto cookie =
      test::login(port, (*server)->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()));
  test::WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  // A call answered proves the socket is registered before the events go out.
  ws.send_text(R"({"t":"call","id":1,"cmd":"take_plan_focus","args":{}})");
  auto first = ws.read();
  ASSERT_TRUE(first.has_value());

  auto store = h.app.objects().store.get();
  const auto records = store_signals(*store, {step(SignalKind::ENTRY, 100, 1, 1)});
  h.app.objects().signal_delivery.get()->deliver(records[0]);
  std::vector<std::string> names;
  std::string signal_frame;
  while (names.size() < 3) {
    auto m = ws.read();
    ASSERT_TRUE(m.has_value());
    auto v = json::parse_json(m->data);
    ASSERT_TRUE(v.has_value());
    // Frames other than events may come in between and are skipped. A read that fails ends the
    // test, so the loop cannot spin.
    if (v->get("t")->as_string() != "event") continue;
    names.push_back(v->get("name")->as_string());
    if (names.size() == 1) signal_frame = m->data;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"plan-signal", "journal-changed", "plan-history-recovered"}));
  std::string payload;
  json::write_plan_signal_record_json(payload, records[0]);
  // The record sits in the frame as a JSON object, not as a quoted string.
  EXPECT_EQ(signal_frame, R"({"t":"event","name":"plan-signal","payload":)" + payload + "}");
  // The sink is a bare pointer to the server, so it is taken away before the server stops.
  h.app.set_event_sink(nullptr);
  (*server)->stop();
  h.app.shutdown();
}

}  // namespace
}  // namespace qx::app
