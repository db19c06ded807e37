#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "qx/testing/drawing_fixture.hpp"
#include "storage_test_util.hpp"
#include "store_lock.hpp"

namespace qx::storage {
namespace {

using testing::make_plan;
using testing::make_signal;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;


class UserRecords : public ::testing::Test {
 protected:
  void SetUp() override { store = open(dir); }
  static std::shared_ptr<Store> open(const TempDir& d) {
    auto s = Store::open(d.path() / "orvex.sqlite");
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : nullptr;
  }
  std::unique_ptr<sql::Connection> raw() { return testing::raw_connection(dir.path() / "orvex.sqlite"); }
  StoredTradePlan stored(std::string_view id) {
    auto plans = store->load_trade_plans();
    EXPECT_TRUE(plans);
    for (auto& p : *plans)
      if (p.plan.id == id) return p;
    ADD_FAILURE() << "no plan " << id;
    return {};
  }

  TempDir dir;
  std::shared_ptr<Store> store;
};

std::string outcome_text(const StorageStatus& s) { return s ? "ok" : s.error().message(); }
template <class T>
std::string outcome_text(const StorageResult<T>& s) {
  return s ? "ok" : s.error().message();
}

TEST_F(UserRecords, PlanRevisionsAndConflicts) {
  auto r1 = store->save_trade_plan(make_plan(), std::nullopt, false);
  ASSERT_TRUE(r1) << r1.error().message();
  const std::string changed = "invalid storage input: The plan changed in another window. Reopen it to edit.";
  EXPECT_EQ(outcome_text(store->save_trade_plan(make_plan(), std::nullopt, false)), changed);
  EXPECT_EQ(outcome_text(store->save_trade_plan(make_plan("new"), 5, false)), changed);
  auto r2 = store->save_trade_plan(make_plan(), *r1, false);
  ASSERT_TRUE(r2);
  EXPECT_GT(*r2, *r1);
  EXPECT_EQ(outcome_text(store->save_trade_plan(make_plan(), *r1, false)), changed);
  EXPECT_EQ(outcome_text(store->delete_trade_plan("p1", *r1)), changed);
  ASSERT_TRUE(store->delete_trade_plan("p1", *r2));
  // Revisions are never given twice, not even after a delete.
  auto r3 = store->save_trade_plan(make_plan(), std::nullopt, false);
  EXPECT_GT(*r3, *r2);
  auto invalid = make_plan("x");
  invalid.initialQty = 0;
  EXPECT_EQ(outcome_text(store->save_trade_plan(invalid, std::nullopt, false)),
            "invalid storage input: Initial quantity must be a positive number");
}

TEST_F(UserRecords, SavesKeepRunningStateUnlessTradingFieldsChange) {
  ASSERT_TRUE(store->save_trade_plan(make_plan(), std::nullopt, false));
  auto p = stored("p1");
  PlanState managing;
  managing.stage = PlanStage::MANAGING;
  managing.openQty = 1;
  auto applied = store->apply_plan_progress(p, managing, {}, EvaluationMarks{500, 400});
  ASSERT_TRUE(applied && applied->has_value());
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "LIVE", 1000));

  // Presentation only: state and every mark carried to the new revision.
  auto renamed = make_plan();
  renamed.name = "Renamed";
  auto r = store->save_trade_plan(renamed, p.revision, false);
  ASSERT_TRUE(r) << r.error().message();
  auto c = raw();
  EXPECT_EQ(testing::rows(*c, "SELECT json_extract(state_json,'$.stage'), evaluated_ms, evaluated_bar, heartbeat_ms, "
                              "feed_phase, progress FROM trade_plans"),
            (Rows{{"MANAGING", "500", "400", "1000", "LIVE", "0"}}));

  // Switching off keeps state and the evaluated time, clears the rest.
  renamed.enabled = false;
  r = store->save_trade_plan(renamed, *r, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(testing::rows(*c, "SELECT json_extract(state_json,'$.stage'), evaluated_ms, evaluated_bar, heartbeat_ms, "
                              "feed_phase FROM trade_plans"),
            (Rows{{"MANAGING", "500", "NULL", "NULL", "NULL"}}));

  // A trading change while an entry is active needs a restart.
  auto moved_stop = renamed;
  moved_stop.stopLoss = Operand::number(95);
  EXPECT_EQ(outcome_text(store->save_trade_plan(moved_stop, *r, false)),
            "invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP groups.");
  r = store->save_trade_plan(moved_stop, *r, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(testing::rows(*c, "SELECT json_extract(state_json,'$.stage'), evaluated_ms FROM trade_plans"),
            (Rows{{"WAITING", "NULL"}}));
}

TEST_F(UserRecords, ProgressChecksAndSignals) {
  ASSERT_TRUE(store->save_trade_plan(make_plan(), std::nullopt, false));
  auto p = stored("p1");
  PlanState s;
  auto first = store->apply_plan_progress(p, s, {make_signal(p.plan, 1), make_signal(p.plan, 2)}, std::nullopt);
  ASSERT_TRUE(first && first->has_value());
  ASSERT_EQ((*first)->size(), 2u);
  EXPECT_LT((**first)[0].id, (**first)[1].id);
  // Same progress again: someone else wrote since; nothing stored.
  auto stale = store->apply_plan_progress(p, s, {make_signal(p.plan, 3)}, std::nullopt);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->has_value());
  p.progress += 1;
  // A state that would not read back is refused as a whole.
  PlanState broken;
  broken.openQty = NAN;
  EXPECT_EQ(store->apply_plan_progress(p, broken, {}, std::nullopt).error().kind, StorageError::Kind::Serialization);
  auto bad_signal = make_signal(p.plan, 4);
  bad_signal.price = INFINITY;
  EXPECT_EQ(store->apply_plan_progress(p, s, {bad_signal}, std::nullopt).error().kind, StorageError::Kind::Serialization);

  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store->apply_plan_progress(p, s, {make_signal(p.plan, 10 + i)}, std::nullopt)->has_value());
    p.progress += 1;
  }
  auto page = store->list_plan_signals(std::string("p1"), std::nullopt, 3);
  ASSERT_EQ(page->size(), 3u);
  auto next = store->list_plan_signals(std::string("p1"), page->back().id, 3);
  ASSERT_EQ(next->size(), 3u);
  EXPECT_EQ(next->front().id + 1, page->back().id);
  EXPECT_EQ(store->list_all_plan_signals(std::nullopt, 0)->size(), 1u);
  EXPECT_TRUE(store->list_plan_signals(std::string("other"), std::nullopt, 100)->empty());

  auto id = page->front().id;
  ASSERT_TRUE(store->mark_signal_notified(id, NotificationOutcome::failed("timeout")));
  ASSERT_TRUE(store->mark_signal_notified(id, NotificationOutcome::success()));
  EXPECT_EQ(store->list_plan_signals(std::nullopt, std::nullopt, 1)->front().notification, "FAILED timeout");

  // One unreadable signal row is skipped; the page still answers.
  auto c = raw();
  testing::exec(*c, "UPDATE plan_signals SET signal_json = '{\"planId\":\"p1\"}' WHERE id = " + std::to_string(id));
  auto after = store->list_plan_signals(std::string("p1"), std::nullopt, 100);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 6u);
}

TEST_F(UserRecords, HeartbeatsAndCoverage) {
  ASSERT_TRUE(store->save_trade_plan(make_plan(), std::nullopt, false));
  auto p = stored("p1");
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "STALE", 1000));
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "LIVE", 61000));   // exactly 60 s: no gap
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "STALE", 121001));  // gap, and live (ON_TICK)
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "LIVE", 121500));
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "CLOSED", 122000));
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "WAITING", 123000));
  ASSERT_TRUE(store->record_plan_heartbeat(p.revision, "LIVE", 100));  // earlier: ignored
  ASSERT_TRUE(store->record_incomplete_coverage(p.revision, 5, 6));
  ASSERT_TRUE(store->record_incomplete_coverage(p.revision, 5, 6));
  ASSERT_TRUE(store->record_indeterminate_coverage(p, 1, 121001));  // same at_ms as the heartbeat's
  auto log = store->list_plan_coverage("p1");
  ASSERT_TRUE(log);
  std::vector<std::string> phases;
  for (auto it = log->rbegin(); it != log->rend(); ++it) phases.push_back(it->phase);
  EXPECT_EQ(phases, (std::vector<std::string>{"START", "STALE", "LIVE", "GAP", "INDETERMINATE", "STALE", "RECOVERED",
                                              "CLOSED", "LOST", "INCOMPLETE"}));
  auto c = raw();
  EXPECT_EQ(testing::rows(*c, "SELECT heartbeat_ms, feed_phase FROM trade_plans"), (Rows{{"123000", "WAITING"}}));

  std::map<std::int64_t, EvaluationMarks> marks{{p.revision, {50, 10}}, {999, {1, 1}}};
  ASSERT_TRUE(store->advance_plan_evaluation(marks));
  marks[p.revision] = {40, 99};  // older time: ignored, bar included
  ASSERT_TRUE(store->advance_plan_evaluation(marks));
  marks[p.revision] = {50, 8};  // equal time: the larger bar stays
  ASSERT_TRUE(store->advance_plan_evaluation(marks));
  EXPECT_EQ(testing::rows(*c, "SELECT evaluated_ms, evaluated_bar FROM trade_plans"), (Rows{{"50", "10"}}));
}

TEST_F(UserRecords, OneUnreadablePlanDoesNotStopTheOthers) {
  ASSERT_TRUE(store->save_trade_plan(make_plan("good"), std::nullopt, false));
  ASSERT_TRUE(store->save_trade_plan(make_plan("bad"), std::nullopt, false));
  auto bad = stored("bad");
  auto c = raw();
  testing::exec(*c, "UPDATE trade_plans SET plan_json = '{\"id\":\"bad\"}' WHERE id = 'bad'");
  auto plans = store->load_trade_plans();
  ASSERT_TRUE(plans);
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ(plans->front().plan.id, "good");
  EXPECT_EQ(store->save_trade_plan(make_plan("bad"), bad.revision, false).error().kind, StorageError::Kind::Serialization);
  EXPECT_TRUE(store->save_trade_plan(make_plan("bad"), bad.revision, true));
  EXPECT_EQ(store->load_trade_plans()->size(), 2u);
}

TEST_F(UserRecords, SettingsIndicatorsAndChannels) {
  EXPECT_EQ(outcome_text(store->set_setting("  ", std::string("x"))), "invalid storage input: setting key is required");
  ASSERT_TRUE(store->set_setting(" network_proxy_url ", std::string(" http://127.0.0.1:8080 ")));
  EXPECT_FALSE(store->get_setting(" network_proxy_url ")->has_value());
  EXPECT_EQ(store->get_setting("network_proxy_url")->value(), "http://127.0.0.1:8080");
  ASSERT_TRUE(store->set_setting("network_proxy_url", std::string("   ")));
  EXPECT_FALSE(store->get_setting("network_proxy_url")->has_value());

  model::CustomIndicatorRecord ci{" my-ind ", " Very long indicator name ", "", "Sub_Pane", "  X: CLOSE;  ", " d ", 0};
  auto saved = store->save_custom_indicator(ci);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->id, "my-ind");
  EXPECT_EQ(saved->short_name, "Very long in");
  EXPECT_EQ(saved->placement, "SUB_PANE");
  EXPECT_EQ(saved->source, "  X: CLOSE;  ");
  EXPECT_GT(saved->updated_at_ms, 0);
  ci.short_name = "均线均线均线均线均线均线均线均线均线均线均线";
  ci.placement = " SUB_PANE";
  saved = store->save_custom_indicator(ci);
  EXPECT_EQ(saved->short_name, "均线均线均线均线均线均线均线均线均线均线");
  EXPECT_EQ(saved->placement, "MAIN");
  EXPECT_EQ(store->list_custom_indicators()->size(), 1u);
  EXPECT_TRUE(store->get_custom_indicator(" my-ind ")->has_value());
  ci.id = "a.b";
  ci.name = "";
  EXPECT_EQ(outcome_text(store->save_custom_indicator(ci)), "invalid storage input: invalid custom indicator id 'a.b'");
  ci.id = std::string(65, 'a');
  // An id past any a page makes is quoted only as far as a reply quotes a page's text.
  EXPECT_EQ(outcome_text(store->save_custom_indicator(ci)),
            "invalid storage input: invalid custom indicator id '" + ci.id.substr(0, 64) + "…'");
  ci.id = "ok";
  EXPECT_EQ(outcome_text(store->save_custom_indicator(ci)), "invalid storage input: custom indicator name cannot be empty");
  ASSERT_TRUE(store->delete_custom_indicator(" my-ind "));
  EXPECT_TRUE(store->list_custom_indicators()->empty());

  auto ch = store->save_notification_channel({" c1 ", " telegram ", " Bot ", false, "not json", 5});
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->kind, "TELEGRAM");
  EXPECT_EQ(ch->id, "c1");
  EXPECT_NE(ch->updatedAtMs, 5);
  EXPECT_EQ(outcome_text(store->save_notification_channel({"c2", "BARK", "  ", true, "{}", 0})),
            "invalid storage input: channel id, kind and name are required");
  auto channels = store->list_notification_channels();
  ASSERT_EQ(channels->size(), 1u);
  EXPECT_FALSE(channels->front().enabled);
  EXPECT_EQ(channels->front().configJson, "not json");
  ASSERT_TRUE(store->delete_notification_channel(" c1 "));
  EXPECT_EQ(store->list_notification_channels()->size(), 1u);
  ASSERT_TRUE(store->delete_notification_channel("c1"));
  EXPECT_TRUE(store->list_notification_channels()->empty());
}

JournalEntryRecord entry(std::string id, std::int64_t opened) {
  JournalEntryRecord e;
  e.id = std::move(id);
  e.planId = "p1";
  e.symbol = "CRYPTO:BINANCE:BTCUSDT";
  e.timeframe = "1h";
  e.side = "LONG";
  e.planName = "Breakout";
  e.outcome = "OPEN";
  e.openedAtMs = opened;
  e.currency = "   ";
  e.executions = {{"x", "E1", "ENTRY", "AUTO_FILLED", 100.0, 1.0, 100.5, 1.0, opened, std::nullopt}};
  e.tags = {"breakout"};
  return e;
}

TEST_F(UserRecords, JournalAnswersTheStoredRow) {
  auto first = entry(" j1 ", 100);
  first.planSnapshot = make_plan();
  first.snapshotDataUrl = "data:image/png;base64,AAAA";
  first.closedAtMs = 500;
  auto r = store->upsert_journal_entry(first);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "j1");
  EXPECT_EQ(r->currency, "USD");
  EXPECT_EQ(r->executions.size(), 1u);

  auto again = entry("j1", 999);
  again.planId = "other";
  again.outcome = "WIN";
  r = store->upsert_journal_entry(again);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->planId, "p1");        // the first write's plan stays
  EXPECT_EQ(r->openedAtMs, 100);     // and its opening time
  EXPECT_TRUE(r->planSnapshot.has_value());
  EXPECT_EQ(r->snapshotDataUrl, "data:image/png;base64,AAAA");
  EXPECT_FALSE(r->closedAtMs.has_value());
  EXPECT_EQ(r->outcome, "WIN");
  // A new picture replaces the stored one, in the answer and in the row.
  again.snapshotDataUrl = "data:image/png;base64,BBBB";
  r = store->upsert_journal_entry(again);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->snapshotDataUrl, "data:image/png;base64,BBBB");
  EXPECT_EQ(r->openedAtMs, 100);
  EXPECT_EQ(store->list_journal_entries(10)->front().snapshotDataUrl, "data:image/png;base64,BBBB");

  auto bad_leg = entry("j2", 1);
  bad_leg.executions[0].actualQty = NAN;
  EXPECT_EQ(outcome_text(store->upsert_journal_entry(bad_leg)),
            "invalid storage input: journal execution leg 'x' has a quantity that is not a finite number");
  EXPECT_EQ(outcome_text(store->upsert_journal_entry(entry("  ", 1))), "invalid storage input: journal entry id required");

  ASSERT_TRUE(store->upsert_journal_entry(entry("j3", 50)));
  EXPECT_EQ(store->open_journal_entry_for_plan("p1")->value().id, "j3");
  auto c = raw();
  testing::exec(*c, "UPDATE plan_journal_entries SET executions_json = 'nope', tags_json = '[1]' WHERE id = 'j3'");
  auto list = store->list_journal_entries(0);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, "j1");
  EXPECT_TRUE(store->list_journal_entries(10)->back().executions.empty());
  ASSERT_TRUE(store->delete_journal_entry(" j1"));
  EXPECT_EQ(store->list_journal_entries(10)->size(), 2u);
}

TEST_F(UserRecords, BackupRoundTripIntoAFreshDatabase) {
  ASSERT_TRUE(store->save_watchlist_group({"g", "Main", 0, {*SymbolId::parse("US:NASDAQ:NVDA")}, 1}));
  ASSERT_TRUE(store->save_trade_plan(make_plan(), std::nullopt, false));
  auto e = entry("j", 1);
  e.snapshotDataUrl = "data:x";
  ASSERT_TRUE(store->upsert_journal_entry(e));
  ASSERT_TRUE(store->save_custom_indicator({"ci", "Name", "", "MAIN", "X:C;", "", 3}));
  ASSERT_TRUE(store->save_drawing_template("Rect", "", "{}"));
  ASSERT_TRUE(store->save_workspace_layout({"l", "L", true, "{}", 1}));
  ASSERT_TRUE(store->save_indicator_template({"t", "T", "[]", 2}));
  ASSERT_TRUE(store->set_setting("network_proxy_url", std::string("http://user:secret@127.0.0.1:1")));
  ASSERT_TRUE(store->save_notification_channel({"c", "WEBHOOK", "hook", true, "{\"secret\":\"tok\"}", 0}));
  DrawingObject d;
  d.id = "d1";
  d.symbol_id = *SymbolId::parse("US:NASDAQ:NVDA");
  d.anchors = {{1000, 10.0, std::nullopt}, {2000, 12.0, std::nullopt}};
  d.style.color = "#fff";
  d.style.line_width = 1.0f;
  d.revision = 1;
  ASSERT_TRUE(store->upsert_drawing(d));

  auto doc = store->export_backup(false);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_FALSE(doc->journalEntries.front().snapshotDataUrl.has_value());
  std::string text = encode_workspace_backup_payload_json(*doc);
  EXPECT_EQ(text.find("user:secret"), std::string::npos);
  EXPECT_EQ(text.find("WEBHOOK"), std::string::npos);

  auto parsed = json::parse_json(text);
  auto back = read_workspace_backup_payload_value(*parsed);
  ASSERT_TRUE(back) << back.error().text();
  TempDir other;
  auto fresh = open(other);
  auto summary = fresh->import_backup(*back);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_FALSE(summary->ended());
  EXPECT_EQ(summary->through, summary->records);
  EXPECT_EQ(encode_backup_import_summary_json(summary->written),
            R"({"watchlists":1,"drawings":1,"plans":1,"journalEntries":1,"indicatorTemplates":1,"customIndicators":1,)"
            R"("drawingTemplates":1,"workspaceLayouts":1})");
  EXPECT_EQ(fresh->list_watchlist_groups()->front().symbols.size(), 1u);
  EXPECT_EQ(fresh->load_trade_plans()->front().plan, make_plan());
  EXPECT_FALSE(fresh->get_setting("network_proxy_url")->has_value());
  EXPECT_TRUE(fresh->list_notification_channels()->empty());
  EXPECT_EQ(fresh->list_drawings(d.symbol_id)->front(), d);
  EXPECT_EQ(fresh->list_journal_entries(10)->front().id, "j");
  EXPECT_EQ(fresh->list_custom_indicators()->front().id, "ci");
  EXPECT_EQ(fresh->list_workspace_layouts()->front().id, "l");
  EXPECT_EQ(fresh->list_drawing_templates()->front().kind, "Rect");
  EXPECT_EQ(fresh->list_indicator_templates()->front().id, "t");

  back->version = 2;
  EXPECT_EQ(outcome_text(fresh->import_backup(*back)), "invalid storage input: unsupported backup version 2");
}

}  // namespace
}  // namespace qx::storage
