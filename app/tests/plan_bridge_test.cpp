// The plan service's commands as a page reaches them: over the real bridge socket, with
// the answers, the exact error texts and the events ("plans-changed",
// "account-profile-changed") arriving at a WebSocket client unchanged. The commands'
// own rules are covered case by case in plan_commands_test.cpp; here each kind of
// answer makes the trip once.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "harness.hpp"
#include "plan_test_kit.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/bridge_server.hpp"
#include "platform/runtime.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/storage/store.hpp"
#include "shell/platform_wiring.hpp"

namespace qx::test {
namespace {

// Both a stale save and a stale delete must answer with this exact text, so the comparisons below
// are for equality, not for a prefix.
const std::string kChanged = "invalid storage input: The plan changed in another window. Reopen it to edit.";

// Expected and received values both go through this one writer before they are compared, so
// spacing and number form cannot make equal values differ.
std::string text_of(const json::JsonValue& v) {
  std::string s;
  json::write_json_value_text(v, s);
  return s;
}

// EXPECT only records a failure and runs on, so the same condition is tested again before the
// pointer is used; null or a non-number then yields -1. Unsigned values need their own branch
// because the reader keeps them as a separate kind.
std::int64_t whole(const json::JsonValue* v) {
  EXPECT_TRUE(v && v->is_number());
  if (!v || !v->is_number()) return -1;
  return v->kind() == json::JsonKind::Unsigned ? static_cast<std::int64_t>(v->as_u64()) : v->as_i64();
}

// `logic_right` is pasted in as raw JSON, so a string there needs its own quotes. `extra` lands
// right after the stop loss and must begin with a comma. The plan is enabled, which is why saving
// it starts a feed.
std::string plan_text(const std::string& id, const std::string& logic_right = R"({"value":100})",
                      const std::string& extra = "") {
  return R"({"id":")" + id +
         R"(","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
         R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
         R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":)" +
         logic_right + R"(},"stopLoss":{"value":90})" + extra + "}";
}

// What came back for one call: its value, or its error text.
struct Answer {
  // Starts false so that the empty Answer returned when the connection ends counts as a refusal
  // with no text.
  bool ok = false;
  std::string value;  // JSON text of the value
  std::string error;
};

struct Event {
  std::string name, payload;
  std::size_t feeds = 0;  // the monitor's feeds when the client read the event
};

class PlanBridge : public ::testing::Test {
 protected:
  // The event sink is set before the client connects, so events raised by its calls have somewhere
  // to go. The binance provider is configured from the local listener before a test saves a
  // BINANCE plan, and the events read during that call are dropped so that each test starts with
  // an empty list.
  void SetUp() override {
    auto o = test::dispatching_server_options(h);
    auto s = platform::BridgeServer::start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    h.app.set_event_sink(server.get());
    const auto port = server->port();
    // Cuts scheme, host and port off the launch address, leaving the part from the path on, which
    // is what the login request needs.
    const auto target = server->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size());
    ASSERT_TRUE(ws.connect(port, login(port, target)));
    value("update_provider_config", silent.provider_args("binance"));
    take_events();
  }
  // The application holds only a raw pointer to the server, so the sink is cleared before the
  // server stops. The server is null when SetUp failed to start it.
  void TearDown() override {
    ws.close();
    h.app.set_event_sink(nullptr);
    if (server) server->stop();
    h.app.shutdown();
  }

  std::shared_ptr<storage::Store> store() { return h.app.objects().store.get(); }
  std::shared_ptr<app::PlanMonitor> monitor() { return h.app.objects().plan_monitor.get(); }

  // Sends one call and reads frames until its reply; events read meanwhile are kept.
  Answer call(const std::string& cmd, const std::string& args = "{}") {
    // One call is in flight at a time and ids only rise, so a reply can be matched by its id
    // alone.
    const auto id = next_id++;
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    for (;;) {
      auto m = ws.read();
      if (!m) {
        ADD_FAILURE() << "no reply to " << cmd;
        return {};
      }
      auto v = parse(m->data);
      const auto kind = v.get("t")->as_string();
      if (kind == "event") {
        // The feed count is taken here, at the moment of reading, because the tests claim that the
        // feeds have already followed the change when the page hears of it.
        events.push_back({std::string(v.get("name")->as_string()), text_of(*v.get("payload")),
                          monitor()->feeds().size()});
        continue;
      }
      // Frames with no id or with another call's id are passed over; what remains is this call's
      // `ok` or its error.
      if (!v.get("id") || v.get("id")->as_u64() != id) continue;
      if (kind == "ok") return {true, text_of(*v.get("value")), {}};
      return {false, {}, std::string(v.get("error")->as_string())};
    }
  }
  // Returns JSON text, not the bare value: a null answer is the word null, and a string would keep
  // its quotes.
  std::string value(const std::string& cmd, const std::string& args = "{}") {
    auto a = call(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args << ": " << a.error;
    return a.value;
  }
  std::string error(const std::string& cmd, const std::string& args) {
    auto a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args << " answered " << a.value;
    return a.error;
  }
  // `expected` is JSON text: null for a plan not stored yet, otherwise the digits of the revision
  // the caller last saw. The number returned is the new revision, to be passed to the next save or
  // delete; an answer that is not a number gives -1.
  std::int64_t save(const std::string& plan, const std::string& expected = "null", bool restart = false) {
    auto v = parse(value("save_trade_plan", R"({"plan":)" + plan + R"(,"expectedRevision":)" + expected +
                                                R"(,"restart":)" + (restart ? "true" : "false") + "}"));
    return v.is_number() ? whole(&v) : -1;
  }
  // Hands over the events and leaves the list empty, so each check sees only what arrived since
  // the previous take.
  std::vector<Event> take_events() { return std::exchange(events, {}); }

  // Members are destroyed in reverse order, so the server and socket go before the application,
  // and the listener and the directory outlive it. `dir` must also come before `h`, which is built
  // from its path.
  SilentListener silent;
  TempDir dir;
  AppHarness h{dir.path() / "data", /*test_hooks=*/false};
  std::unique_ptr<platform::BridgeServer> server;
  WsClient ws;
  std::uint64_t next_id = 1;
  std::vector<Event> events;
};

TEST_F(PlanBridge, SavesRefusesAndAnnouncesPlansAfterTheFeedsFollow) {
  const auto first = save(plan_text("p1"));
  auto seen = take_events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "plans-changed");
  EXPECT_EQ(seen[0].payload, "null");
  EXPECT_EQ(seen[0].feeds, 1u) << "the feed runs by the time the page hears of the plan";

  // This save moves the revision on, which makes `first` stale for the two refusals that follow.
  const auto second = save(plan_text("p1"), std::to_string(first));
  take_events();
  EXPECT_EQ(error("save_trade_plan", R"({"plan":)" + plan_text("p1") + R"(,"expectedRevision":)" +
                                         std::to_string(first) + R"(,"restart":false})"),
            kChanged);
  EXPECT_EQ(error("delete_trade_plan", R"({"id":"p1","revision":)" + std::to_string(first) + "}"), kChanged);
  EXPECT_EQ(error("save_trade_plan",
                  R"({"plan":)" + plan_text("p1") + R"(,"expectedRevision":)" + std::to_string(second) + "}"),
            "invalid args `restart` for command `save_trade_plan`: command save_trade_plan missing required key "
            "restart");

  // A plan that has fired refuses a changed stop unless it is restarted.
  auto rows = store()->load_trade_plans();
  ASSERT_TRUE(rows && rows->size() == 1u);
  // The fired stage is written straight to the store instead of waiting for a price. The write
  // does not use up the revision: the restart below still succeeds with `second`.
  PlanState managing = (*rows)[0].state;
  managing.stage = PlanStage::MANAGING;
  ASSERT_TRUE(store()->apply_plan_progress((*rows)[0], managing, {}, std::nullopt));
  std::string lower_stop = plan_text("p1");
  // 23 is the length of the replaced text, from the quote before stopLoss to its closing brace;
  // the plan's own last brace stays.
  lower_stop.replace(lower_stop.find(R"("stopLoss":{"value":90})"), 23, R"("stopLoss":{"value":85})");
  EXPECT_EQ(error("save_trade_plan", R"({"plan":)" + lower_stop + R"(,"expectedRevision":)" + std::to_string(second) +
                                         R"(,"restart":false})"),
            "invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP "
            "groups.");
  EXPECT_TRUE(take_events().empty()) << "refusals announce nothing";
  const auto restarted = save(lower_stop, std::to_string(second), true);
  auto listed = parse(value("list_trade_plans"));
  // The restart put the plan back from MANAGING to WAITING.
  EXPECT_EQ(listed.as_array()[0].get("state")->get("stage")->as_string(), "WAITING");

  EXPECT_EQ(value("delete_trade_plan", R"({"id":"p1","revision":)" + std::to_string(restarted) + "}"), "null");
  seen = take_events();
  // The list also holds what the restarting save announced, so only the last event is checked as
  // the delete's.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().name, "plans-changed");
  EXPECT_EQ(seen.back().feeds, 0u) << "the feed is gone by the time the page hears of the delete";
  EXPECT_EQ(value("list_trade_plans"), "[]");
}

TEST_F(PlanBridge, ListsStatusesAndMissingDrawingsPagesSignalsAndAnswersAnEmptyRunLog) {
  // Two references, one in the logic and one in a take profit, name the same absent drawing; it
  // must be listed once.
  save(plan_text("drawn", R"({"ref":"drawing:gone:tp"})",
                 R"(,"takeProfits":[{"id":"t1","level":{"ref":"drawing:gone:sl"},"sizeMode":"PERCENT","sizeValue":100}])"));
  save(plan_text("mixed"));
  save(plan_text("reviewed"));
  // Rows written before the save checks: one mixing units, one marked for a basis review.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data" / "orvex.sqlite").c_str(), &db), SQLITE_OK);
  // The application has the same file open, so this second connection waits up to five seconds for
  // a lock instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db,
                         R"(UPDATE trade_plans SET plan_json=json_set(plan_json,'$.logic.right',
                              json('{"ref":"drawing:gone:TP"}')) WHERE id IN ('mixed','reviewed');
                            UPDATE trade_plans SET review_price_basis=1 WHERE id='reviewed')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto listed = parse(value("list_trade_plans"));
  std::map<std::string, const json::JsonValue*> by_id;
  // The map points into `listed`, which must stay alive and unchanged while it is used. The size
  // check comes first because looking up a missing id would insert a null pointer.
  for (const auto& e : listed.as_array()) by_id[std::string(e.get("plan")->get("id")->as_string())] = &e;
  ASSERT_EQ(by_id.size(), 3u);
  // This row carries the unsupported reference as well, so the review mark takes precedence over
  // it.
  EXPECT_EQ(by_id["reviewed"]->get("feedStatus")->as_string(), "REVIEW_PRICE_BASIS");
  EXPECT_EQ(by_id["mixed"]->get("feedStatus")->as_string(), "UNSUPPORTED_REFERENCE");
  EXPECT_EQ(text_of(*by_id["drawn"]->get("missingDrawings")), R"(["gone"])");

  // 250 stored signals page as 100, 100, 50.
  auto rows = store()->load_trade_plans();
  ASSERT_TRUE(rows.has_value());
  const auto drawn = std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.plan.id == "drawn"; });
  ASSERT_NE(drawn, rows->end());
  std::vector<Signal> signals(250);
  for (int i = 0; i < 250; ++i) {
    signals[i].planId = "drawn";
    signals[i].name = "Breakout";
    signals[i].scope = drawn->plan.scope;
    signals[i].price = 100 + i;
    signals[i].barTime = signals[i].atMs = 1000 + i;
  }
  ASSERT_TRUE(store()->apply_plan_progress(*drawn, drawn->state, signals, std::nullopt));
  std::vector<std::size_t> pages;
  std::string before = "null";
  // Each page's last id becomes the bound for the next, and only an empty page ends the loop: the
  // 250 rows take four calls.
  for (;;) {
    auto page = parse(value("list_plan_signals", R"({"before":)" + before + "}"));
    if (page.as_array().empty()) break;
    pages.push_back(page.as_array().size());
    before = std::to_string(whole(page.as_array().back().get("id")));
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
  // Zero is a real bound, not another way to write null: it lists nothing although 250 signals are
  // stored.
  EXPECT_EQ(value("list_plan_signals", R"({"before":0})"), "[]");
  // An id that was never saved answers with empty lists, not with an error.
  EXPECT_EQ(value("plan_run_log", R"({"id":"never-saved"})"), R"({"coverage":[],"signals":[]})");
}

TEST_F(PlanBridge, ChannelsProfilesAndJournalLimitsReachThePageAsStored) {
  auto channel = parse(value(
      "save_notification_channel",
      R"({"channel":{"id":"  tg  ","kind":" telegram ","name":" Desk bot ","enabled":true,"configJson":"{}","updatedAtMs":5}})"));
  EXPECT_EQ(channel.get("id")->as_string(), "tg");
  EXPECT_EQ(channel.get("kind")->as_string(), "TELEGRAM");
  EXPECT_EQ(channel.get("name")->as_string(), "Desk bot");

  struct Row {
    std::string sent, stored;
  };
  // Equity is rounded to cents (5000.456 to 5000.46) and the currency is trimmed and upper-cased,
  // where ß grows to two letters. A risk of 100.5 is stored as 2.0, not cut to 100.
  const std::vector<Row> profiles = {
      {R"({"equity":5000.456,"currency":" eur ","maxRiskPct":1.5})",
       R"({"equity":5000.46,"currency":"EUR","maxRiskPct":1.5})"},
      {R"({"equity":100,"currency":"ß","maxRiskPct":100.5})", R"({"equity":100.0,"currency":"SS","maxRiskPct":2.0})"},
  };
  take_events();
  for (const auto& row : profiles) {
    // Compared as read back by the client, which writes objects in its own key order.
    const std::string stored = text_of(parse(row.stored));
    EXPECT_EQ(value("save_plan_account_profile", R"({"profile":)" + row.sent + "}"), stored);
    // The event may trail the reply on the socket; the next call's read picks it up.
    EXPECT_EQ(value("get_plan_account_profile"), stored);
    auto seen = take_events();
    ASSERT_EQ(seen.size(), 1u) << row.sent;
    EXPECT_EQ(seen[0].name, "account-profile-changed");
    EXPECT_EQ(seen[0].payload, stored);
  }

  // 501 entries are one more than the largest page, so the cap of 500 shows.
  for (int i = 0; i < 501; ++i) {
    JournalEntryRecord e;
    e.id = "e" + std::to_string(i);
    e.planId = "p1";
    e.symbol = "CRYPTO:BINANCE:BTCUSDT";
    e.timeframe = "1h";
    e.side = "LONG";
    e.planName = "Breakout";
    e.outcome = "OPEN";
    e.openedAtMs = 1000 + i;
    ASSERT_TRUE(store()->upsert_journal_entry(e));
  }
  struct Limit {
    std::string args;
    std::size_t listed;
  };
  // No limit means 200, 0 is raised to 1 and 1000 is lowered to 500.
  for (const auto& l : std::vector<Limit>{{"{}", 200}, {R"({"limit":0})", 1}, {R"({"limit":1000})", 500}})
    EXPECT_EQ(parse(value("list_journal_entries", l.args)).as_array().size(), l.listed) << l.args;
  // A negative limit is not raised to 1 as zero is; it is refused as a bad argument. Only the
  // start of the message is compared.
  EXPECT_EQ(error("list_journal_entries", R"({"limit":-1})").rfind("invalid args `limit` for command `list_journal_entries`", 0),
            0u);
}

TEST_F(PlanBridge, ClosingMainHidesItWhileAPlanSavedOverTheSocketIsActive) {
  test::HidingMainWindow host;
  platform::WindowEvents window_events(app::window_lifecycle(h.app));
  EXPECT_FALSE(window_events.on_close_requested(host, "main")) << "no plan: main closes";
  const auto rev = save(plan_text("p1"));
  // True means the close was turned into hiding; false lets the window close.
  EXPECT_TRUE(window_events.on_close_requested(host, "main"));
  EXPECT_TRUE(host.hidden);
  value("delete_trade_plan", R"({"id":"p1","revision":)" + std::to_string(rev) + "}");
  // `hidden` is still set from the earlier close, so this check relies on the returned value
  // alone.
  EXPECT_FALSE(window_events.on_close_requested(host, "main"));
}

}  // namespace
}  // namespace qx::test
