// The plan service's commands as the front end calls them: trade plans with their
// revisions and the monitor refresh before "plans-changed", signals and run logs, push
// channels, the account profile, the journal and the workspace backup import.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "commands/plan_commands.hpp"
#include "plan_test_kit.hpp"
#include "plans/plan_inputs.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/storage/store.hpp"
#include "shell/platform_wiring.hpp"

namespace qx::app {
namespace {

using test::parse;
using test::quoted;

// The answer to a stale or unexpected revision, shared by saving and deleting. Tests compare it
// through quoted, since an error comes back as a JSON string.
const std::string kChanged = "invalid storage input: The plan changed in another window. Reopen it to edit.";

// Builds the smallest plan these tests save. logic_right is a whole JSON value for the right side
// of the comparison, and extra goes in after the stop loss, so it must begin with a comma. Several
// tests find and replace pieces of this text by exact spelling and byte length, so a change of its
// wording here has to be carried over to them.
std::string plan_text(const std::string& id, const std::string& logic_right = R"({"value":100})",
                      const std::string& extra = "") {
  return R"({"id":")" + id +
         R"(","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
         R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
         R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":)" +
         logic_right + R"(},"stopLoss":{"value":90})" + extra + "}";
}

// Whole numbers of the answers, positive (read as unsigned) or not.
std::int64_t whole(const json::JsonValue* v) {
  // EXPECT and not ASSERT, because ASSERT can only return from a void function. The next line
  // therefore guards against reading a missing or non-number value and gives -1 instead.
  EXPECT_TRUE(v && v->is_number());
  if (!v || !v->is_number()) return -1;
  return v->kind() == json::JsonKind::Unsigned ? static_cast<std::int64_t>(v->as_u64()) : v->as_i64();
}

// Records the events, and how many feeds the monitor ran when "plans-changed" went out.
class PlanEvents final : public platform::EventSink {
 public:
  explicit PlanEvents(App& app) : app_(app) {}
  // The lock covers both lists, so an event may arrive on another thread than the one reading
  // them.
  void emit(std::string_view name, std::string_view payload, bool) override {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(name), std::string(payload));
    // The feeds are counted inside the event itself. A count taken after the command has answered
    // could not tell whether the monitor was refreshed before or after the announcement.
    if (name == kPlansChanged) feeds_at_event_.push_back(app_.objects().plan_monitor.get()->feeds().size());
  }
  // Hands the events over and leaves the list empty, so a test calls it to drop what its setup
  // announced and then checks only what follows.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(m_);
    return std::exchange(events_, {});
  }
  // Drains the list as take does: a second call in a row gives nothing.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : take()) out.push_back(e.first);
    return out;
  }
  // Unlike take, this keeps its history for the whole test, so a check of the latest announcement
  // has to look at the last element.
  std::vector<std::size_t> feeds_at_event() {
    std::lock_guard lock(m_);
    return feeds_at_event_;
  }

 private:
  App& app_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events_;
  // Gets an entry for "plans-changed" alone, so its positions do not line up with those of
  // events_.
  std::vector<std::size_t> feeds_at_event_;
};

// Runs the plan commands against the fixture's app with a recording event sink. Tests go through
// call where the command is under test, and through the store or raw SQL where they need a state
// the commands would refuse or would be slow to reach.
class PlanCommands : public test::CommandFixture {
 protected:
  PlanCommands() {
    call("update_provider_config", silent.provider_args("binance"));
    // Attached after the provider settings are saved, so whatever that call announces is not
    // recorded.
    h.app.set_event_sink(&plan_events);
  }
  // plan_events is a member of this class and is destroyed before the base fixture that holds the
  // app. The app must let go of the sink first, or a late event would reach a dead object.
  ~PlanCommands() override { h.app.set_event_sink(nullptr); }
  std::shared_ptr<storage::Store> store() { return h.app.objects().store.get(); }
  std::shared_ptr<PlanMonitor> monitor() { return h.app.objects().plan_monitor.get(); }
  // expected is JSON text, not a number: "null" for a plan not stored yet, otherwise the revision
  // last answered. Gives the new revision, or -1 with a recorded failure when the answer is an
  // error.
  std::int64_t save(const std::string& plan, const std::string& expected = "null", bool restart = false) {
    const auto answer = call("save_trade_plan", R"({"plan":)" + plan + R"(,"expectedRevision":)" + expected +
                                                    R"(,"restart":)" + (restart ? "true" : "false") + "}");
    auto v = parse(answer);
    EXPECT_TRUE(v.is_number()) << answer;
    return v.is_number() ? whole(&v) : -1;
  }
  // Reads one number through a connection of its own, so it sees what has been committed to the
  // file and not what the store may hold in memory. Gives -1 when the query fails or has no row,
  // which a count(*) cannot give itself.
  std::int64_t count(const std::string& query) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a file that is missing, so a wrong file name would show up at the
    // prepare below as a missing table, not here.
    EXPECT_EQ(sqlite3_open((dir.path() / "data" / "orvex.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::int64_t n = -1;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    // The statement goes before the connection: sqlite3_close refuses to close while a statement
    // is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }
  PlanEvents plan_events{h.app};
  test::SilentListener silent;
};

TEST_F(PlanCommands, SavesAndDeletesByRevisionAndAnnounceOnlyAfterTheFeedsFollow) {
  EXPECT_EQ(call("list_trade_plans"), "[]");
  const auto first = save(plan_text("p1"));
  EXPECT_EQ(plan_events.names(), std::vector<std::string>{"plans-changed"});
  EXPECT_EQ(plan_events.feeds_at_event(), std::vector<std::size_t>{1}) << "the new plan's feed runs before the event";
  EXPECT_EQ(monitor()->active_plans(), 1u);

  // Saving over a stored plan takes its current revision and gives a higher one, which makes the
  // first revision stale for the checks below.
  const auto second = save(plan_text("p1"), std::to_string(first));
  EXPECT_GT(second, first);
  plan_events.take();
  struct Refusal {
    std::string args, error;
  };
  // In order: a revision that has been replaced, a revision given for a plan that was never
  // stored, and a current revision with the restart key left out. The last one fails while the
  // arguments are read, so its error is of another kind.
  const std::vector<Refusal> refusals = {
      {R"({"plan":)" + plan_text("p1") + R"(,"expectedRevision":)" + std::to_string(first) + R"(,"restart":false})",
       kChanged},
      {R"({"plan":)" + plan_text("p2") + R"(,"expectedRevision":)" + std::to_string(second) + R"(,"restart":false})",
       kChanged},
      {R"({"plan":)" + plan_text("p1") + R"(,"expectedRevision":)" + std::to_string(second) + "}",
       "invalid args `restart` for command `save_trade_plan`: command save_trade_plan missing required key restart"},
  };
  for (const auto& r : refusals) EXPECT_EQ(call("save_trade_plan", r.args), quoted(r.error)) << r.args;
  // Deleting checks the revision too, so a window with an old copy cannot remove a plan it has not
  // seen in its present form.
  EXPECT_EQ(call("delete_trade_plan", R"({"id":"p1","revision":)" + std::to_string(first) + "}"), quoted(kChanged));
  // The list was emptied after the second save, so this covers the three refused saves and the
  // refused delete.
  EXPECT_TRUE(plan_events.take().empty());

  auto listed = parse(call("list_trade_plans"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  const auto& entry = listed.as_array()[0];
  // The refused calls left the plan at its second revision.
  EXPECT_EQ(whole(entry.get("revision")), second);
  EXPECT_EQ(entry.get("feedStatus")->as_string(), "CONNECTING");
  EXPECT_TRUE(entry.get("transportMs")->is_null());
  EXPECT_TRUE(entry.get("missingDrawings")->as_array().empty());

  EXPECT_EQ(call("delete_trade_plan", R"({"id":"p1","revision":)" + std::to_string(second) + "}"), "null");
  EXPECT_EQ(plan_events.names(), std::vector<std::string>{"plans-changed"});
  // The history still holds the counts of the two saves, so the delete's count is the last one.
  EXPECT_EQ(plan_events.feeds_at_event().back(), 0u) << "the feed is gone before the event";
  EXPECT_EQ(call("list_trade_plans"), "[]");
  EXPECT_EQ(monitor()->active_plans(), 0u);
}

TEST_F(PlanCommands, AManagingPlanRefusesAMaterialChangeWithoutRestart) {
  const auto rev = save(plan_text("p1"));
  // The stored row is moved to MANAGING through the store, in place of prices that would make the
  // entry fire. The progress is applied against the row just loaded, with no signals.
  auto rows = store()->load_trade_plans();
  ASSERT_TRUE(rows && rows->size() == 1u);
  PlanState managing = (*rows)[0].state;
  managing.stage = PlanStage::MANAGING;
  ASSERT_TRUE(store()->apply_plan_progress((*rows)[0], managing, {}, std::nullopt));
  // Drops the announcement of the save, so the check after the refusal sees only what the refused
  // call sent.
  plan_events.take();

  const std::string moved_stop = plan_text("p1", R"({"value":100})", "");
  std::string lower_stop = moved_stop;
  // The replaced piece, "stopLoss":{"value":90}, is 23 bytes long. A stop moved from 90 to 85 is
  // the material change of this test.
  lower_stop.replace(lower_stop.find(R"("stopLoss":{"value":90})"), 23, R"("stopLoss":{"value":85})");
  EXPECT_EQ(call("save_trade_plan", R"({"plan":)" + lower_stop + R"(,"expectedRevision":)" + std::to_string(rev) +
                                        R"(,"restart":false})"),
            quoted("invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP "
                   "groups."));
  EXPECT_TRUE(plan_events.take().empty());

  std::string renamed = plan_text("p1");
  renamed.replace(renamed.find("Breakout"), 8, "Renamed");
  // A new name alone is no material change: it is taken without restart and the plan stays in
  // MANAGING. The revision moves on all the same, so the next save has to give this one.
  const auto kept = save(renamed, std::to_string(rev));
  auto listed = parse(call("list_trade_plans"));
  EXPECT_EQ(listed.as_array()[0].get("state")->get("stage")->as_string(), "MANAGING");
  // The same text that was refused above is taken once restart is true, and the plan goes back to
  // WAITING.
  const auto restarted = save(lower_stop, std::to_string(kept), true);
  listed = parse(call("list_trade_plans"));
  EXPECT_EQ(whole(listed.as_array()[0].get("revision")), restarted);
  EXPECT_EQ(listed.as_array()[0].get("state")->get("stage")->as_string(), "WAITING");
}

TEST_F(PlanCommands, ListShowsReviewBeforeUnsupportedAndEachMissingDrawingOnce) {
  // Two lines of one deleted drawing, and a line of a drawing stored under another symbol.
  ASSERT_TRUE(store()->upsert_drawing(test::trend_line("eth-line", "CRYPTO:BINANCE:ETHUSDT")));
  // The plan is on BTCUSDT, so eth-line exists but not for this plan, and gone is named twice
  // under different lines. Both count as missing, and gone must be listed once.
  save(plan_text("drawn", R"({"ref":"drawing:gone:tp"})",
                 R"(,"takeProfits":[{"id":"t1","level":{"ref":"drawing:gone:sl"},"sizeMode":"PERCENT","sizeValue":100},)"
                 R"({"id":"t2","level":{"ref":"drawing:eth-line:main"},"sizeMode":"PERCENT","sizeValue":100}])"));
  // Plans that mix units are refused when saved; older rows can still hold them.
  save(plan_text("mixed"));
  save(plan_text("reviewed"));
  // Written past the command's check, straight into the stored JSON. The inner json() makes the
  // new value an object; without it json_set would store the braces as a plain string.
  sql(R"(UPDATE trade_plans SET plan_json=json_set(plan_json,'$.logic.right',json('{"ref":"drawing:gone:TP"}'))
         WHERE id IN ('mixed','reviewed'))");
  std::string off = plan_text("off");
  // Replaces the 14 bytes of "enabled":true. A disabled plan is listed with a null feed status and
  // is not counted as active.
  off.replace(off.find(R"("enabled":true)"), 14, R"("enabled":false)");
  save(off);
  // reviewed now has both the review mark and the same unsupported reference as mixed. The two
  // differ in nothing else that matters here, so their statuses show which reason comes first.
  sql("UPDATE trade_plans SET review_price_basis=1 WHERE id='reviewed'");

  auto listed = parse(call("list_trade_plans"));
  std::map<std::string, const json::JsonValue*> by_id;
  // The map points into listed, which must stay alive and unchanged while by_id is used. Looking
  // up an id that is not there would add a null pointer, hence the size check before the lookups.
  for (const auto& e : listed.as_array()) by_id[std::string(e.get("plan")->get("id")->as_string())] = &e;
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id["reviewed"]->get("feedStatus")->as_string(), "REVIEW_PRICE_BASIS");
  EXPECT_EQ(by_id["mixed"]->get("feedStatus")->as_string(), "UNSUPPORTED_REFERENCE");
  EXPECT_EQ(by_id["drawn"]->get("feedStatus")->as_string(), "CONNECTING");
  EXPECT_TRUE(by_id["off"]->get("feedStatus")->is_null());
  std::vector<std::string> missing;
  for (const auto& m : by_id["drawn"]->get("missingDrawings")->as_array()) missing.emplace_back(m.as_string());
  // Sorted so that the test does not depend on the order in which the missing drawings are found.
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, (std::vector<std::string>{"eth-line", "gone"}));
  EXPECT_EQ(by_id["mixed"]->get("missingDrawings")->as_array().size(), 1u);
  // Listed newest first; the review-marked and mixed-unit plans count as active all the same.
  EXPECT_EQ(listed.as_array()[0].get("plan")->get("id")->as_string(), "off");
  // drawn, mixed and reviewed count; off is disabled. The plans all have the same symbol and
  // timeframe, and one feed is running for them.
  EXPECT_EQ(monitor()->active_plans(), 3u);
  EXPECT_EQ(monitor()->feeds().size(), 1u);
}

TEST_F(PlanCommands, SignalsPageByHundredsAndAnUnknownRunLogIsEmpty) {
  EXPECT_EQ(call("list_plan_signals"), "[]");
  save(plan_text("p1"));
  auto rows = store()->load_trade_plans();
  ASSERT_TRUE(rows && rows->size() == 1u);
  std::vector<Signal> signals;
  // 250 signals give two full pages and a half one. Price and time go up with i, so no two are
  // alike.
  for (int i = 0; i < 250; ++i) {
    Signal s;
    s.planId = "p1";
    s.name = "Breakout";
    s.scope = (*rows)[0].plan.scope;
    s.price = 100 + i;
    s.barTime = 1000 + i;
    s.atMs = 1000 + i;
    signals.push_back(s);
  }
  // Writes all the signals in one step and leaves the plan's state as it was.
  ASSERT_TRUE(store()->apply_plan_progress((*rows)[0], (*rows)[0].state, signals, std::nullopt));

  std::vector<std::size_t> pages;
  // JSON text for the cursor: null asks for the newest page, and later rounds put in the smallest
  // id seen so far.
  std::string before = "null";
  std::int64_t last_smallest = INT64_MAX;
  // Goes on until a page comes back empty. The cursor is exclusive: were the signal with that id
  // given again, the second check in the loop would fail.
  for (;;) {
    auto page = parse(call("list_plan_signals", R"({"before":)" + before + "}"));
    if (page.as_array().empty()) break;
    pages.push_back(page.as_array().size());
    // INT64_MAX lets the first item of the page pass the comparison. last_smallest starts the same
    // way for the first page.
    std::int64_t prev = INT64_MAX;
    for (const auto& item : page.as_array()) {
      EXPECT_LT(whole(item.get("id")), prev) << "newest first";
      EXPECT_LT(whole(item.get("id")), last_smallest) << "no signal twice";
      prev = whole(item.get("id"));
      // The member must be absent: get gives a null pointer here, whereas a member holding null
      // would give a value whose is_null is true.
      EXPECT_EQ(item.get("notification"), nullptr);
    }
    last_smallest = prev;
    before = std::to_string(prev);
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
  // Ids start above zero, so nothing lies before 0. This must be an empty page and not be taken
  // for a missing cursor.
  EXPECT_EQ(call("list_plan_signals", R"({"before":0})"), "[]");
  // Leaving the key out means the same as null: the newest hundred.
  EXPECT_EQ(parse(call("list_plan_signals", "{}")).as_array().size(), 100u);

  // A plan id nobody stored is no error; the answer has both lists, empty.
  EXPECT_EQ(call("plan_run_log", R"({"id":"never-saved"})"), R"({"coverage":[],"signals":[]})");
  auto log = parse(call("plan_run_log", R"({"id":"p1"})"));
  // The run log holds the newest part of the signals: 100 of the 250 stored.
  EXPECT_EQ(log.get("signals")->as_array().size(), 100u);
  // rfind with position 0 tests for a prefix, so the rest of the message may change freely. The
  // escaped quote is the start of the JSON string that carries the error.
  EXPECT_EQ(call("list_plan_signals", R"({"before":"x"})").rfind("\"invalid args `before`", 0), 0u);
}

TEST_F(PlanCommands, CoverageKeepsTheNewestThousandRowsOfAPlanAndTheRunLogShowsTwoHundred) {
  // Disabled, so that no feed writes heartbeats of its own meanwhile.
  std::string off = plan_text("p1");
  off.replace(off.find(R"("enabled":true)"), 14, R"("enabled":false)");
  // Heartbeats are recorded under the plan's revision, while the count and the run log below ask
  // by the plan's id.
  const auto rev = save(off);
  const std::int64_t start = 1'700'000'000'000;
  // 1,100 heartbeats one second apart, LIVE on even steps and CLOSED on odd ones, so no two
  // neighbours have the same status.
  for (int i = 0; i < 1100; ++i)
    ASSERT_TRUE(store()->record_plan_heartbeat(rev, i % 2 ? "CLOSED" : "LIVE", start + i * 1000));
  // The oldest 100 of the 1,100 rows have been dropped.
  EXPECT_EQ(count("SELECT count(*) FROM plan_coverage WHERE plan_id='p1'"), 1000);
  auto log = parse(call("plan_run_log", R"({"id":"p1"})"));
  const auto& rows = log.get("coverage")->as_array();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(whole(rows[0].get("at")), start + 1099 * 1000) << "newest first";
  // 200 rows down from step 1099 end at step 1099 - 199 = 900.
  EXPECT_EQ(whole(rows[199].get("at")), start + 900 * 1000);
}

TEST_F(PlanCommands, ChannelsAreStoredTrimmedWithTheKindUpperCased) {
  EXPECT_EQ(call("list_notification_channels"), "[]");
  // Id, kind and name carry spaces to be trimmed. The settings text is not valid JSON on purpose:
  // the command stores it as it is, without parsing it.
  const auto answer = call(
      "save_notification_channel",
      R"({"channel":{"id":"  tg  ","kind":" telegram ","name":" Desk bot ","enabled":true,"configJson":"{not json","updatedAtMs":5}})");
  auto saved = parse(answer);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved.get("id")->as_string(), "tg");
  EXPECT_EQ(saved.get("kind")->as_string(), "TELEGRAM");
  EXPECT_EQ(saved.get("name")->as_string(), "Desk bot");
  EXPECT_EQ(saved.get("configJson")->as_string(), "{not json");
  // The time sent by the caller is not kept; the command sets its own.
  EXPECT_NE(whole(saved.get("updatedAtMs")), 5);
  // The list shows exactly the text the save answered, so the answer is the stored row and not an
  // echo of what was sent.
  EXPECT_EQ(call("list_notification_channels"), "[" + answer + "]");
  // A name of spaces is empty once trimmed, and is refused like a missing one.
  EXPECT_EQ(call("save_notification_channel",
                 R"({"channel":{"id":"x","kind":"BARK","name":"   ","enabled":true,"configJson":"{}","updatedAtMs":0}})"),
            quoted("invalid storage input: channel id, kind and name are required"));
  // Deleting an id that is not stored answers the same as deleting one that is.
  EXPECT_EQ(call("delete_notification_channel", R"({"id":"nope"})"), "null");
  EXPECT_EQ(call("delete_notification_channel", R"({"id":"tg"})"), "null");
  EXPECT_EQ(call("list_notification_channels"), "[]");
  EXPECT_TRUE(plan_events.take().empty()) << "channel changes announce nothing";
}

// A name, id or symbol inside a saved plan, channel or journal entry holds at most 4,096
// bytes, as one given on its own does; the refusal names the field, and one at the bound
// is taken.
TEST_F(PlanCommands, NamesInsideSavedRecordsAreBoundedAndTheRefusalNamesTheField) {
  const std::string at_bound(4096, 'n'), past(4097, 'n');
  const auto channel = [](const std::string& name) {
    return R"({"channel":{"id":"tg","kind":"TELEGRAM","name":")" + name +
           R"(","enabled":true,"configJson":"{}","updatedAtMs":5}})";
  };
  // Makes a plan whose whole symbol is n bytes long: the prefix CRYPTO:BINANCE: takes 15 and the S
  // letters fill the rest. n must be at least 15, since a smaller one would wrap around as an
  // unsigned number.
  const auto on_symbol = [](std::size_t n) {
    std::string plan = plan_text("p2");
    plan.replace(plan.find("BTCUSDT"), 7, std::string(n - 15, 'S'));
    return plan;
  };
  // The message names the innermost member, such as id or symbol, with no path to it; the argument
  // is named separately.
  const auto refusal = [](const std::string& arg, const std::string& cmd, const std::string& field) {
    return quoted("invalid args `" + arg + "` for command `" + cmd + "`: invalid value: `" + field +
                  "` is a text of more than 4096 bytes, expected a name of at most 4096 bytes");
  };
  struct Case {
    std::string cmd, args, refusal;  // empty: taken
  };
  // expectedRevision is left out of the plan cases. Unlike restart, that is no argument error, so
  // the cases at the bound get past the reading of their arguments.
  const std::vector<Case> cases = {
      {"save_trade_plan", R"({"plan":)" + plan_text(at_bound) + R"(,"restart":false})", ""},
      {"save_trade_plan", R"({"plan":)" + plan_text(past) + R"(,"restart":false})", refusal("plan", "save_trade_plan", "id")},
      // The plan's symbol is one the chart and drawing commands take.
      {"save_trade_plan", R"({"plan":)" + on_symbol(4096) + R"(,"restart":false})", ""},
      {"save_trade_plan", R"({"plan":)" + on_symbol(4097) + R"(,"restart":false})",
       refusal("plan", "save_trade_plan", "symbol")},
      {"save_notification_channel", channel(at_bound), ""},
      {"save_notification_channel", channel(past), refusal("channel", "save_notification_channel", "name")},
  };
  for (const auto& c : cases) {
    const std::string answer = call(c.cmd, c.args);
    if (c.refusal.empty()) {
      // Taken means that the arguments were read. The command may still answer another error,
      // which this check lets through; the answer is cut to 200 bytes to keep a failure readable.
      EXPECT_EQ(answer.find("invalid args"), std::string::npos) << c.cmd << ": " << answer.substr(0, 200);
    } else {
      EXPECT_EQ(answer, c.refusal) << c.cmd;
    }
  }
}

TEST_F(PlanCommands, ProfilesAreNormalizedStoredAndAnnounced) {
  // Expected answers are made by the model's own JSON writer, so the tests hold whatever way it
  // prints numbers.
  auto text = [](double equity, const std::string& currency, std::optional<double> risk) {
    return json::to_json(PlanAccount{equity, currency, risk});
  };
  // The profile given before any has been saved.
  EXPECT_EQ(call("get_plan_account_profile"), text(10000, "USD", 2));
  struct Row {
    std::string sent, stored;
  };
  const std::vector<Row> rows = {
      {R"({"equity":5000.456,"currency":" eur ","maxRiskPct":1.5})", text(5000.46, "EUR", 1.5)},
      {R"({"equity":100,"currency":"straße","maxRiskPct":100})", text(100, "STRASSE", 100)},
      {R"({"equity":100,"currency":"ß","maxRiskPct":100.5})", text(100, "SS", 2)},
      {R"({"equity":100,"currency":"\u3000","maxRiskPct":0})", text(100, "USD", 2)},
      {R"({"equity":100,"currency":"","maxRiskPct":-1})", text(100, "USD", 2)},
      {R"({"equity":100,"currency":"usd","maxRiskPct":null})", text(100, "USD", 2)},
      {R"({"equity":0.005,"currency":"usd"})", text(0.01, "USD", 2)},
      {R"([2500,"usd",3])", text(2500, "USD", 3)},
  };
  for (const auto& row : rows) {
    // Emptied for each row, so that the size check below counts the events of this save alone.
    plan_events.take();
    EXPECT_EQ(call("save_plan_account_profile", R"({"profile":)" + row.sent + "}"), row.stored) << row.sent;
    auto events = plan_events.take();
    ASSERT_EQ(events.size(), 1u) << row.sent;
    EXPECT_EQ(events[0].first, "account-profile-changed");
    // The event carries the stored profile itself, so listeners get the normalized values and not
    // the ones that were sent.
    EXPECT_EQ(events[0].second, row.stored);
    EXPECT_EQ(call("get_plan_account_profile"), row.stored) << row.sent;
  }
  // Refused: nothing stored, nothing announced. An equity that rounds to nothing is
  // refused like one that is nothing.
  for (const std::string sent : {R"({"equity":0,"currency":"EUR"})", R"({"equity":-5,"currency":"EUR"})",
                                 R"({"equity":0.004,"currency":"EUR"})"}) {
    EXPECT_EQ(call("save_plan_account_profile", R"({"profile":)" + sent + "}"), quoted(std::string(kEquityNotPositive)))
        << sent;
  }
  // A member the profile does not know is refused while the arguments are read, before any value
  // is looked at.
  EXPECT_EQ(call("save_plan_account_profile", R"({"profile":{"equity":1,"currency":"EUR","maxRiskPct":1,"x":1}})")
                .rfind("\"invalid args `profile` for command `save_plan_account_profile`", 0),
            0u);
  EXPECT_TRUE(plan_events.take().empty());
  // Still the last row saved above, so none of the refused profiles replaced it.
  EXPECT_EQ(call("get_plan_account_profile"), text(2500, "USD", 3));

  // What get makes of stored values it did not write itself.
  const std::vector<Row> stored = {
      {"not json", text(10000, "USD", 2)},
      {R"({"equity":1,"currency":"eur","maxRiskPct":1,"extra":true})", text(10000, "USD", 2)},
      {R"({"equity":0,"currency":"eur"})", text(10000, "USD", 2)},
      {R"({"equity":12.5,"currency":"eur"})", R"({"equity":12.5,"currency":"eur"})"},
  };
  // The setting is written directly, past the normalizing that a save does. Text that cannot be
  // read, an unknown member and an equity of zero each give the default profile. A readable one
  // comes back as it is stored: eur stays in lower case and no risk is filled in.
  for (const auto& row : stored) {
    ASSERT_TRUE(store()->set_setting(kAccountProfileKey, row.sent));
    EXPECT_EQ(call("get_plan_account_profile"), row.stored) << row.sent;
  }
}

// Builds a journal entry as the page sends it. extra goes before the closing brace and so must
// begin with a comma. The plan p1 it names need not be stored: the journal tests upsert entries
// without saving one.
std::string entry_text(const std::string& id, std::int64_t opened, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","planId":"p1","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","side":"LONG",)"
         R"("planName":"Breakout","entryPrice":null,"exitPrice":null,"plannedSl":null,"plannedTp":null,)"
         R"("outcome":"OPEN","rMultiple":null,"tags":[],"notes":"","snapshotDataUrl":null,"openedAtMs":)" +
         std::to_string(opened) + R"(,"closedAtMs":null,"updatedAtMs":0)" + extra + "}";
}

// What a trader writes into a saved record (a plan's thesis, a journal entry's notes, an
// indicator's description), a channel's settings and a template's payload are bounded
// where they are written: a text at the bound is taken, one byte more is refused, naming
// the member or the argument.
TEST_F(PlanCommands, TextsInsideSavedRecordsAreBoundedAtTheirEdges) {
  const auto text = [](std::size_t n) { return std::string(n, 't'); };
  // The expected refusal for a text over its bound. With an empty field the argument itself is the
  // text, and the message then says "a text" where it would otherwise quote the member's name.
  const auto refusal = [](const std::string& arg, const std::string& cmd, const std::string& field,
                          const std::string& noun, std::size_t most) {
    const std::string m = std::to_string(most);
    return quoted("invalid args `" + arg + "` for command `" + cmd + "`: invalid value: " +
                  (field.empty() ? std::string("a text") : "`" + field + "` is a text") + " of more than " + m +
                  " bytes, expected " + noun + " of at most " + m + " bytes");
  };
  struct Case {
    std::string cmd, arg, field, noun;  // field: empty for the argument itself
    std::size_t most;
    std::function<std::string(std::size_t)> args;
  };
  // Each row is run at its bound and one byte past it. args builds the whole argument text for a
  // given length, and the other columns supply the words of the refusal.
  const std::vector<Case> cases = {
      {"save_trade_plan", "plan", "thesis", "a text", 32768,
       [&](std::size_t n) {
         return R"({"plan":)" + plan_text("p3", R"({"value":100})", R"(,"thesis":")" + text(n) + "\"") +
                R"(,"restart":false})";
       }},
      {"save_trade_plan", "plan", "tags", "a name", 4096,
       [&](std::size_t n) {
         // The short tag beside the long one shows that the bound is on a single tag and that a
         // later element is checked like the first.
         return R"({"plan":)" + plan_text("p4", R"({"value":100})", R"(,"tags":["a",")" + text(n) + "\"]") +
                R"(,"restart":false})";
       }},
      {"upsert_journal_entry", "entry", "notes", "a text", 32768,
       [&](std::size_t n) {
         std::string entry = entry_text("j1", 1);
         // "notes":"" is 10 bytes. Members that entry_text already has are replaced, not added
         // through extra, which would put the key in twice.
         entry.replace(entry.find(R"("notes":"")"), 10, R"("notes":")" + text(n) + "\"");
         return R"({"entry":)" + entry + "}";
       }},
      {"upsert_journal_entry", "entry", "deviations", "a name", 4096,
       [&](std::size_t n) { return R"({"entry":)" + entry_text("j2", 1, R"(,"deviations":[")" + text(n) + "\"]") + "}"; }},
      // An entry's copies of its plan are bounded as the plan's own members are, the whole
      // plan it copies included.
      {"upsert_journal_entry", "entry", "thesis", "a text", 32768,
       [&](std::size_t n) { return R"({"entry":)" + entry_text("j3", 1, R"(,"thesis":")" + text(n) + "\"") + "}"; }},
      {"upsert_journal_entry", "entry", "planName", "a name", 4096,
       [&](std::size_t n) {
         std::string entry = entry_text("j4", 1);
         entry.replace(entry.find(R"("planName":"Breakout")"), 21, R"("planName":")" + text(n) + "\"");
         return R"({"entry":)" + entry + "}";
       }},
      {"upsert_journal_entry", "entry", "symbol", "a name", 4096,
       [&](std::size_t n) {
         std::string entry = entry_text("j5", 1);
         // As with a plan's symbol, the 15 bytes before BTCUSDT are part of the n that is counted.
         entry.replace(entry.find("BTCUSDT"), 7, text(n - 15));
         return R"({"entry":)" + entry + "}";
       }},
      {"upsert_journal_entry", "entry", "tags", "a name", 4096,
       [&](std::size_t n) {
         std::string entry = entry_text("j6", 1);
         entry.replace(entry.find(R"("tags":[])"), 9, R"("tags":["a",")" + text(n) + "\"]");
         return R"({"entry":)" + entry + "}";
       }},
      {"upsert_journal_entry", "entry", "name", "a name", 4096,
       [&](std::size_t n) {
         std::string plan = plan_text("p7");
         plan.replace(plan.find(R"("name":"Breakout")"), 17, R"("name":")" + text(n) + "\"");
         // The long name sits in the copied plan, one level down. The refusal still names the
         // argument entry and the bare member name.
         return R"({"entry":)" + entry_text("j7", 1, R"(,"planSnapshot":)" + plan) + "}";
       }},
      {"upsert_journal_entry", "entry", "thesis", "a text", 32768,
       [&](std::size_t n) {
         const std::string plan = plan_text("p8", R"({"value":100})", R"(,"thesis":")" + text(n) + "\"");
         return R"({"entry":)" + entry_text("j8", 1, R"(,"planSnapshot":)" + plan) + "}";
       }},
      {"save_notification_channel", "channel", "configJson", "channel settings", 20480,
       [&](std::size_t n) {
         // The text is no JSON at all, so the bound on the settings is checked by length alone.
         return R"({"channel":{"id":"c1","kind":"TELEGRAM","name":"N","enabled":false,"configJson":")" + text(n) +
                R"(","updatedAtMs":5}})";
       }},
      {"save_notification_channel", "channel", "kind", "a name", 4096,
       [&](std::size_t n) {
         return R"({"channel":{"id":"c2","kind":")" + text(n) +
                R"(","name":"N","enabled":false,"configJson":"{}","updatedAtMs":5}})";
       }},
      {"save_custom_indicator", "record", "description", "a text", 32768,
       [&](std::size_t n) {
         return R"({"record":{"id":"ci","name":"C","shortName":"","placement":"MAIN","source":"X : CLOSE","description":")" +
                text(n) + "\"}}";
       }},
      {"save_plan_account_profile", "profile", "currency", "a name", 4096,
       [&](std::size_t n) { return R"({"profile":{"equity":1000,"currency":")" + text(n) + "\"}}"; }},
      {"save_indicator_template", "payloadJson", "", "a template", 262144,
       [&](std::size_t n) { return R"({"id":"t1","name":"T","payloadJson":")" + text(n) + "\"}"; }},
      {"save_drawing_template", "payloadJson", "", "a template", 262144,
       [&](std::size_t n) { return R"({"kind":"trend","name":"T","payloadJson":")" + text(n) + "\"}"; }},
  };
  for (const auto& c : cases) {
    // Many rows share a command, so the trace is needed to tell which one failed.
    SCOPED_TRACE(c.cmd + " " + c.arg + " " + c.field);
    // At the bound it is enough that the arguments are read; one byte more must give the exact
    // refusal.
    EXPECT_EQ(call(c.cmd, c.args(c.most)).find("invalid args"), std::string::npos);
    EXPECT_EQ(call(c.cmd, c.args(c.most + 1)), refusal(c.arg, c.cmd, c.field, c.noun, c.most));
  }
}

TEST_F(PlanCommands, JournalListsWithinItsLimitsAndAnswersTheStoredRow) {
  EXPECT_EQ(call("list_journal_entries"), "[]");
  // 501 entries, one more than the longest list the command gives, so that the cap shows. They go
  // through the store, and entry i opens at 1000 + i.
  for (int i = 0; i < 501; ++i) {
    auto e = json::from_json<JournalEntryRecord>(entry_text("e" + std::to_string(i), 1000 + i));
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_TRUE(store()->upsert_journal_entry(*e));
  }
  struct Limit {
    std::string args;
    std::size_t listed;
  };
  // A missing or null limit means 200, 0 is raised to 1 and 1000 is cut to 500.
  for (const auto& l : std::vector<Limit>{{"{}", 200}, {R"({"limit":null})", 200}, {R"({"limit":0})", 1},
                                          {R"({"limit":3})", 3}, {R"({"limit":1000})", 500}})
    EXPECT_EQ(parse(call("list_journal_entries", l.args)).as_array().size(), l.listed) << l.args;
  // Numbers outside the range are adjusted, but a negative or fractional one is not a limit at all
  // and fails as an argument.
  for (const std::string bad : {R"({"limit":-1})", R"({"limit":2.5})"})
    EXPECT_EQ(call("list_journal_entries", bad).rfind("\"invalid args `limit` for command `list_journal_entries`", 0),
              0u)
        << bad;
  // The list begins with the entry opened last: e500, at 1500.
  EXPECT_EQ(parse(call("list_journal_entries", R"({"limit":1})")).as_array()[0].get("id")->as_string(), "e500");

  // An update keeps when and for which plan the entry opened: the answer is the row.
  plan_events.take();
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  // The id is trimmed before it is looked up, so " e7 " updates the stored e7. The call sends 99
  // as the opening time, and the answer keeps 1007 from the row; updatedAtMs was sent as 0 and is
  // set by the command.
  auto answer = parse(call("upsert_journal_entry",
                           R"({"entry":)" + entry_text(" e7 ", 99, "") + "}"));
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.get("id")->as_string(), "e7");
  EXPECT_EQ(whole(answer.get("openedAtMs")), 1007);
  EXPECT_GT(whole(answer.get("updatedAtMs")), 0);
  EXPECT_EQ(plan_events.names(), std::vector<std::string>{"journal-changed"});

  std::string with_picture = entry_text("e7", 1007);
  // Replaces the 22 bytes of "snapshotDataUrl":null.
  with_picture.replace(with_picture.find(R"("snapshotDataUrl":null)"), 22, R"("snapshotDataUrl":")" + png + "\"");
  EXPECT_EQ(parse(call("upsert_journal_entry", R"({"entry":)" + with_picture + "}")).get("snapshotDataUrl")->as_string(),
            png);
  plan_events.take();

  // Pictures are drawn back into the journal: only image data URLs of the three types.
  const std::string not_image = "snapshotDataUrl must be a base64 data URL of image/png, image/jpeg or image/webp";
  struct Picture {
    std::string url, error;
  };
  // In order: a type that is no image, a URL that is no data URL, an image type outside the three,
  // characters that are not base64, and a data URL without the base64 mark. The last one has
  // 8,388,608 base64 characters, which decode to about 6 MiB, so the limit is on the text and not
  // on the picture's bytes.
  const std::vector<Picture> pictures = {
      {"data:text/html;base64,PGI+", not_image},
      {"javascript:alert(1)", not_image},
      {"data:image/svg+xml;base64,PHN2Zz4=", not_image},
      {"data:image/png;base64,not base64!", not_image},
      {"data:image/png,rawbytes", not_image},
      {"data:image/jpeg;base64," + std::string((8u << 20), 'A'), "snapshotDataUrl exceeds 8 MiB"},
  };
  for (const auto& p : pictures) {
    std::string e = entry_text("e7", 1007);
    e.replace(e.find(R"("snapshotDataUrl":null)"), 22, R"("snapshotDataUrl":")" + p.url + "\"");
    EXPECT_EQ(call("upsert_journal_entry", R"({"entry":)" + e + "}"), quoted(p.error)) << p.url.substr(0, 40);
  }
  // An ideographic space and a plain one leave nothing after trimming, so the entry has no id.
  EXPECT_EQ(call("upsert_journal_entry", R"({"entry":)" + entry_text("\u3000 ", 1) + "}"),
            quoted("invalid storage input: journal entry id required"));
  EXPECT_TRUE(plan_events.take().empty());
  // e500 is at index 0, so e7 is at 500 - 7 = 493. The picture saved before the refused ones is
  // still there.
  EXPECT_EQ(parse(call("list_journal_entries", R"({"limit":500})")).as_array().at(493).get("snapshotDataUrl")->as_string(),
            png);

  // Deleting an entry that does not exist still announces a change, unlike the refused upserts
  // above.
  EXPECT_EQ(call("delete_journal_entry", R"({"id":"nope"})"), "null");
  EXPECT_EQ(plan_events.names(), std::vector<std::string>{"journal-changed"});
}

// An entry stored before its copies of the plan were bounded (here: through the store
// itself, as the monitor writes an entry from a plan stored before the plan's bounds)
// still reads, lists and deletes, and a page's save of it is refused naming the member.
TEST_F(PlanCommands, AJournalEntryStoredPastTheBoundsStillListsAndDeletes) {
  // One MiB each, far past the 4,096 bytes of a name and the 32,768 of a thesis.
  const std::string long_name(1 << 20, 'n');
  const std::string long_thesis(1 << 20, 't');
  std::string text = entry_text("old", 5, R"(,"thesis":")" + long_thesis + R"(","tags":[")" + long_name + R"("])");
  text.replace(text.find(R"("planName":"Breakout")"), 21, R"("planName":")" + long_name + "\"");
  // entry_text already has an empty tags list, which stands first in the text. It is taken out so
  // that the long one added through extra is the only member of that name.
  text.replace(text.find(R"("tags":[],)"), 10, "");
  auto entry = json::from_json<JournalEntryRecord>(text);
  ASSERT_TRUE(entry) << entry.error().text();
  // The store takes the entry whole, since the bounds are applied where a command reads its
  // arguments.
  ASSERT_TRUE(store()->upsert_journal_entry(*entry));

  const auto listed = parse(call("list_journal_entries"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  const auto& row = listed.as_array()[0];
  EXPECT_EQ(row.get("planName")->as_string(), long_name);
  EXPECT_EQ(row.get("thesis")->as_string(), long_thesis);
  EXPECT_EQ(row.get("tags")->as_array().at(0).as_string(), long_name);

  // planName, thesis and the tag are all too long, yet one member is named: planName, which comes
  // first in the text.
  EXPECT_EQ(call("upsert_journal_entry", R"({"entry":)" + text + "}"),
            quoted("invalid args `entry` for command `upsert_journal_entry`: invalid value: `planName` is a text of "
                   "more than 4096 bytes, expected a name of at most 4096 bytes"));
  EXPECT_EQ(call("delete_journal_entry", R"({"id":"old"})"), "null");
  EXPECT_EQ(call("list_journal_entries"), "[]");
}

TEST_F(PlanCommands, ClosingMainHidesItOnlyWhilePlansAreActive) {
  test::HidingMainWindow host;
  // A true answer means that the request to close was taken over: the window is hidden and the
  // program goes on running.
  platform::WindowEvents events(app::window_lifecycle(h.app));
  EXPECT_FALSE(events.on_close_requested(host, "main")) << "no plan: main closes";
  const auto rev = save(plan_text("p1"));
  EXPECT_TRUE(events.on_close_requested(host, "main"));
  EXPECT_TRUE(host.hidden);
  call("delete_trade_plan", R"({"id":"p1","revision":)" + std::to_string(rev) + "}");
  // The count of active plans is looked up at each request, so main closes again as soon as the
  // last plan is deleted.
  EXPECT_FALSE(events.on_close_requested(host, "main"));
}

TEST_F(PlanCommands, ABackupImportedIntoAFreshDatabaseRestoresEveryKind) {
  // One record or more of each kind goes in, so that the check below for counts above zero means
  // something for all eight.
  call("save_watchlist_group",
       R"({"group":{"id":"g1","name":"Mine","sortOrder":0,"symbols":["US:NASDAQ:AAPL"],"updatedAtMs":0}})");
  ASSERT_TRUE(store()->upsert_drawing(test::trend_line("d1", "CRYPTO:BINANCE:BTCUSDT")));
  save(plan_text("p1"));
  save(plan_text("p2"));
  call("upsert_journal_entry", R"({"entry":)" + entry_text("j1", 5) + "}");
  call("save_workspace_layout", R"({"layout":{"id":"l","name":"L","isActive":true,"payloadJson":"{}","updatedAtMs":1}})");
  call("save_drawing_template", R"({"kind":"line","name":"A","payloadJson":"{}"})");
  call("save_indicator_template", R"({"id":"t","name":"T","payloadJson":"[]"})");
  call("save_custom_indicator", R"({"record":{"id":"c","name":"C","shortName":"","placement":"MAIN","source":"X : CLOSE"}})");
  // Kept as text, because the same bytes are handed back below as the import's payload.
  const std::string doc = call("export_workspace_backup");
  const auto exported = parse(doc);
  ASSERT_TRUE(exported.is_object()) << doc;

  // A second program over an empty folder takes the document in.
  test::TempDir other;
  test::AppHarness fresh(other.path() / "data");
  test::RecordingEvents fresh_events;
  fresh.app.set_event_sink(&fresh_events);
  auto page = std::make_shared<test::RecordingPage>();
  std::uint64_t next_id = 1;
  // The fixture's call is tied to its own app, so this one sends to the fresh dispatcher. Ids
  // count up, since the page finds an answer by its id, and wait blocks until it is there.
  auto call_fresh = [&](const std::string& cmd, const std::string& args) {
    const auto id = next_id++;
    fresh.dispatcher.handle(test::make_call(id, cmd, args, page));
    return page->wait(id).body;
  };

  call_fresh("update_provider_config", silent.provider_args("binance"));
  fresh_events.take();

  // A document of another version writes nothing and announces nothing.
  std::string v2 = doc;
  // The 11 bytes of "version":1 are the one difference from the good document, so the refusal can
  // only come from the version.
  v2.replace(v2.find(R"("version":1)"), 11, R"("version":2)");
  EXPECT_EQ(call_fresh("import_workspace_backup", R"({"payload":)" + v2 + "}"),
            quoted("invalid storage input: unsupported backup version 2"));
  EXPECT_TRUE(fresh_events.take().empty());
  // Plans, journal entries and indicators are looked at to show that the version is checked before
  // any of them is written.
  EXPECT_EQ(call_fresh("list_trade_plans", "{}"), "[]");
  EXPECT_EQ(call_fresh("list_journal_entries", "{}"), "[]");
  EXPECT_EQ(call_fresh("list_custom_indicators", "{}"), "[]");

  const auto summary = parse(call_fresh("import_workspace_backup", R"({"payload":)" + doc + "}"));
  ASSERT_TRUE(summary.is_object());
  for (const char* kind : {"watchlists", "drawings", "plans", "journalEntries", "indicatorTemplates",
                           "customIndicators", "drawingTemplates", "workspaceLayouts"}) {
    // The counts of the answer are checked against the lengths of the exported lists, not against
    // fixed numbers.
    EXPECT_EQ(summary.get(kind)->as_u64(), exported.get(kind)->as_array().size()) << kind;
    EXPECT_GT(summary.get(kind)->as_u64(), 0u) << kind;
  }
  std::vector<std::string> names;
  for (auto& e : fresh_events.take()) names.push_back(e.first);
  // One event per kind that windows follow, in this order, however many records came in.
  EXPECT_EQ(names, (std::vector<std::string>{"plans-changed", "journal-changed", "custom-indicators-changed"}));
  // The monitor watches the restored plans by the time the answer arrives.
  EXPECT_EQ(fresh.app.objects().plan_monitor.get()->active_plans(), 2u);
  // p1 and p2 have the same symbol and timeframe, and one feed serves them both.
  EXPECT_EQ(fresh.app.objects().plan_monitor.get()->feeds().size(), 1u);

  // The same document again: the plans replace the stored ones. An empty document still
  // announces all three changes.
  EXPECT_EQ(parse(call_fresh("import_workspace_backup", R"({"payload":)" + doc + "}")).get("plans")->as_u64(), 2u);
  // Drops the events of the repeated import, so that names below holds those of the empty document
  // alone.
  fresh_events.take();
  const std::string empty =
      R"({"version":1,"exportedAtMs":0,"secretsExcluded":true,"watchlists":[],"drawings":[],"plans":[],)"
      R"("journalEntries":[],"indicatorTemplates":[],"customIndicators":[],"drawingTemplates":[],"workspaceLayouts":[]})";
  EXPECT_EQ(call_fresh("import_workspace_backup", R"({"payload":)" + empty + "}"),
            R"({"watchlists":0,"drawings":0,"plans":0,"journalEntries":0,"indicatorTemplates":0,"customIndicators":0,"drawingTemplates":0,"workspaceLayouts":0})");
  names.clear();
  for (auto& e : fresh_events.take()) names.push_back(e.first);
  EXPECT_EQ(names, (std::vector<std::string>{"plans-changed", "journal-changed", "custom-indicators-changed"}));
  // fresh_events was declared after fresh and so is destroyed before it; the app must not keep a
  // pointer to it while it shuts down.
  fresh.app.set_event_sink(nullptr);
  fresh.app.shutdown();
}

// The answer to an import that ended short: where it stopped, why, and what it wrote.
std::string ended_short(const std::string& why, std::size_t through, std::size_t records, std::size_t watchlists,
                        std::size_t drawings, std::size_t plans) {
  // why must end in a space, as the number follows it directly. The database's error text is added
  // only when why begins with "the import stopped after"; the wording for a quit begins
  // differently and goes without it. For 301 of 601 the text runs "301 of the backup's 601
  // records".
  return quoted(why + std::to_string(through) + " of the backup's " + std::to_string(records) +
                " records" + (why.rfind("the import stopped after", 0) == 0 ? ": sqlite error: database or disk is full" : "") +
                "; written: " + std::to_string(watchlists) + " watchlists, " + std::to_string(drawings) +
                " drawings, " + std::to_string(plans) +
                " plans, 0 journal entries, 0 indicator templates, 0 custom indicators, 0 drawing templates and 0 "
                "workspace layouts");
}

WorkspaceBackupPayload backup_of_lines(int drawings) {
  WorkspaceBackupPayload doc;
  doc.version = 1;
  doc.exportedAtMs = 1;
  // Ids run from d0 upwards in document order, which lets a test make the import fail at a chosen
  // drawing.
  for (int i = 0; i < drawings; ++i)
    doc.drawings.push_back(test::trend_line("d" + std::to_string(i), "CRYPTO:BINANCE:BTCUSDT"));
  return doc;
}

// Quitting in the middle of an import stops it once the batch it is writing is in: that
// batch stays, nothing after it is written, the answer says so (how far it went and what
// it wrote, not the counts of a finished import), and the blocking pool the import runs
// on is free to end.
TEST(BackupImportQuit, QuittingStopsAnImportAfterTheBatchItIsWritingAndTheAnswerSaysSo) {
  test::TempDir dir;
  const WorkspaceBackupPayload doc = backup_of_lines(600);
  // Declared outside the block so that the store outlives the harness whose import is using it.
  std::shared_ptr<storage::Store> store;
  {
    test::AppHarness h(dir.path() / "data");
    store = h.app.objects().store.get();
    ASSERT_TRUE(store);
    // The store is held, by a batch whose first drawing waits for the test.
    std::promise<void> held, released;
    auto release = released.get_future();
    // Occupies the store from another thread. The source it passes is asked for a drawing while
    // the batch is open: it reports that it is held, waits for the test and then gives null, which
    // ends the batch with nothing written.
    std::thread holder([&] {
      bool waited = false;
      (void)store->upsert_drawings_one_by_one(
          [&]() -> storage::StorageResult<const DrawingObject*> {
            // exchange lets the wait happen once. Were the source asked again, setting held a
            // second time would throw.
            if (!std::exchange(waited, true)) {
              held.set_value();
              release.wait();
            }
            return nullptr;
          },
          {});
    });
    // The import is sent only after the store is known to be held; otherwise its batches could be
    // written before the test begins to quit.
    held.get_future().wait();
    auto page = std::make_shared<test::RecordingPage>();
    // handle returns while the import is still waiting, as it runs on another thread. The answer
    // is picked up further down by its id, 1.
    h.dispatcher.handle(
        test::make_call(1, "import_workspace_backup", R"({"payload":)" + encode_workspace_backup_payload_json(doc) + "}", page));
    // The import's first batch waits for the store; the program begins to quit meanwhile.
    const auto bound = std::chrono::steady_clock::now() + test::kAnswerBound;
    // Waits until the import is queued at the store, but not past the bound, so an import that
    // never gets there fails at the check below and does not hang the test.
    while (store->callers_waiting_for_test() == 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::yield();
    ASSERT_EQ(store->callers_waiting_for_test(), 1u);
    // Quitting begins while the first batch is still waiting, and only then is the store released.
    // In the other order the import could finish all 600 drawings first.
    h.app.begin_quitting();
    released.set_value();
    holder.join();
    const platform::Reply answer = page->wait(1);
    const auto stored = store->list_drawings(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"));
    ASSERT_TRUE(stored);
    // More than none and fewer than 600: the batch under way was written and a later one was not.
    // The size of a batch is left open.
    EXPECT_GT(stored->size(), 0u);
    EXPECT_LT(stored->size(), doc.drawings.size());
    EXPECT_EQ(answer.kind, platform::Reply::Kind::Error);
    // The document holds drawings only, so the records gone through and the drawings written are
    // the same number.
    EXPECT_EQ(answer.body, ended_short("the import stopped as the program quit, after ", stored->size(), 600, 0,
                                       stored->size(), 0));
    // Besides the text for people, the refusal carries a code that a caller can test for.
    EXPECT_NE(answer.refusal.find(R"("code":"backupImportStopped")"), std::string::npos) << answer.refusal;
    h.app.shutdown();
  }
}

// A failure of the database part way (a trigger stands in for a full disk) answers the
// error with how far the import went and what it wrote; the windows hear of what was
// written all the same.
TEST_F(PlanCommands, AnImportThatFailsPartWayAnswersWhatItKept) {
  WorkspaceBackupPayload doc = backup_of_lines(600);
  // Makes 601 records in all. The watchlist is written before the drawings, so it is in when they
  // fail.
  doc.watchlists.push_back({"g1", "Mine", 0, {}, 1});
  // The ROLLBACK form undoes the whole transaction that d300 belongs to, not just its own insert.
  // What stays is what earlier batches had committed.
  sql("CREATE TRIGGER disk_full BEFORE INSERT ON drawings WHEN NEW.id = 'd300' "
      "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END");
  plan_events.take();
  const std::string answer = call("import_workspace_backup", R"({"payload":)" + encode_workspace_backup_payload_json(doc) + "}");
  // How many drawings stay depends on the size of a batch, so it is read from the file. It can be
  // 300 at most, d0 to d299.
  const auto kept = static_cast<std::size_t>(count("SELECT COUNT(*) FROM drawings"));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 301u);
  // One watchlist and the kept drawings were gone through, out of 601.
  EXPECT_EQ(answer, ended_short("the import stopped after ", 1 + kept, 601, 1, kept, 0));
  // All three changes are announced although no plan, entry or indicator was in the document.
  EXPECT_EQ(plan_events.names(), (std::vector<std::string>{"plans-changed", "journal-changed", "custom-indicators-changed"}));
}

// Once the program quits, no call is read, however long its arguments: each is refused
// at once in words that say so and does nothing (a reading under way then stops at its
// next value, see the model's reader tests).
TEST_F(PlanCommands, OnceTheProgramQuitsNoCallIsRead) {
  // As the bridge hands a call over: its arguments stay the frame's text.
  std::uint64_t id = 1000;
  const auto text_call = [&](const std::string& cmd, const std::string& args) {
    // Answers are found on the fixture's page by id, so the id goes up before each call and none
    // is used twice.
    h.dispatcher.handle(test::make_text_call(++id, cmd, args, page));
    return page->wait(id).body;
  };
  const std::string backup = encode_workspace_backup_payload_json(backup_of_lines(600));
  std::string indices = "[";
  // A list of 100,000 numbers, to make the arguments long; the comma goes before all but the
  // first.
  for (int i = 0; i < 100'000; ++i) indices += (i ? ",1" : "1");
  indices += "]";
  const std::string drawing = encode_drawing_object_json(test::trend_line("p", "CRYPTO:BINANCE:BTCUSDT"));
  const auto refused = [](const std::string& cmd) { return quoted("command " + cmd + " refused: the program is quitting"); };

  h.app.begin_quitting();
  EXPECT_EQ(text_call("import_workspace_backup", R"({"payload":)" + backup + "}"), refused("import_workspace_backup"));
  // Counted in the file, past the store, so it also shows that no batch of the refused import was
  // written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM drawings"), 0);
  // This command works out prices and is refused like one that writes, so the refusal does not
  // depend on what a command would change.
  EXPECT_EQ(text_call("evaluate_drawing_prices_cmd", R"({"drawing":)" + drawing +
                                                         R"(,"targetIndex":1,"adjRatio":1,"anchorIndices":)" + indices +
                                                         "}"),
            refused("evaluate_drawing_prices_cmd"));
  // A call with short arguments is refused in the same words, so length plays no part either.
  EXPECT_EQ(text_call("list_journal_entries", R"({"limit":5})"), refused("list_journal_entries"));
}

}  // namespace
}  // namespace qx::app
