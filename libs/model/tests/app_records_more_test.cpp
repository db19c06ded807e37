#include <gtest/gtest.h>

#include <cmath>

#include "qx/model/journal.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/workspace_backup.hpp"

namespace qx {
namespace {

constexpr const char* kPlan =
    R"({"id":"p1","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
    R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_BAR_CLOSE","triggerPolicy":{"repeat":"ONCE"},)"
    R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}}})";

std::string entry_object(std::string extra) {
  return R"({"id":"e1","planId":"manual","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","side":"LONG",)"
         R"("planName":"n","outcome":"OPEN","tags":[],"notes":"","openedAtMs":1,"updatedAtMs":2)" +
         extra + "}";
}

// The preferences read as a value tree, for the errors the text reader must match.
struct PrefsAsTree {
  std::optional<json::JsonValue> frontendPrefs;
};

}  // namespace
}  // namespace qx

template <>
struct qx::json::RecordTraits<qx::PrefsAsTree> {
  static constexpr std::string_view name = "PrefsAsTree";
  static constexpr auto fields = std::make_tuple(field("frontendPrefs", &qx::PrefsAsTree::frontendPrefs));
};

namespace qx {
namespace {

template <class F>
std::string show(F&& read) {
  auto v = read();
  return v ? json::to_json(*v) : v.error().text();
}

TEST(JournalRecords, EntryDefaultsAndFullWrite) {
  auto parsed = json::parse_json(entry_object(""));
  EXPECT_EQ(show([&] { return read_journal_entry_record_value(*parsed); }),
            R"({"id":"e1","planId":"manual","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","side":"LONG",)"
            R"("planName":"n","accountSize":null,"currency":"USD","thesis":"","planSnapshot":null,"executions":[],)"
            R"("entryPrice":null,"exitPrice":null,"plannedSl":null,"plannedTp":null,"realizedPnl":null,)"
            R"("accountReturnPct":null,"outcome":"OPEN","rMultiple":null,"holdingHigh":null,"holdingLow":null,)"
            R"("deviations":[],"tags":[],"notes":"","snapshotDataUrl":null,"openedAtMs":1,"closedAtMs":null,"updatedAtMs":2})");
}

TEST(JournalRecords, EntryReadErrors) {
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {R"({"id":"e1","planId":"p","symbol":"s","timeframe":"1h","side":"LONG","planName":"n","notes":"","openedAtMs":1,"updatedAtMs":2})",
       "missing field `outcome`"},
      {R"({"id":"e1","planId":"p","symbol":"s","timeframe":"1h","side":"LONG","planName":"n","outcome":"OPEN","notes":"","openedAtMs":1,"updatedAtMs":2})",
       "missing field `tags`"},
      {entry_object(R"(,"notes2":1,"executions":null)"), "invalid type: null, expected a sequence"},
      {entry_object(R"(,"planSnapshot":{"id":"p"})"), "missing field `name`"},
      {R"(["e","p","s","1h","LONG","n",null,"USD"])", "invalid length 11, expected struct JournalEntryRecord with 28 elements"},
      {R"(["e","p","s","1h","LONG","n",null,"USD","",null,[],1,2,3,4])",
       "invalid length 17, expected struct JournalEntryRecord with 28 elements"},
      {"5", "invalid type: integer `5`, expected struct JournalEntryRecord"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse_json(c.json);
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(show([&] { return read_journal_entry_record_value(*parsed); }), c.error) << c.json;
  }
  std::string plan_key = std::string(kPlan);
  plan_key.insert(plan_key.size() - 1, R"(,"extra":1)");
  auto with_bad_plan = json::parse_json(entry_object(",\"planSnapshot\":" + plan_key));
  ASSERT_TRUE(with_bad_plan);
  auto r = read_journal_entry_record_value(*with_bad_plan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("unknown field `extra`", 0), 0u) << r.error().message;
  auto with_plan = json::parse_json(entry_object(",\"planSnapshot\":" + std::string(kPlan)));
  EXPECT_TRUE(read_journal_entry_record_value(*with_plan));
}

TEST(JournalRecords, LegsInBothFormsAndTheColumn) {
  auto leg = [](std::string_view text) {
    json::TextReader r(text);
    auto v = read_journal_execution_leg_json(r);
    return v ? json::to_json(*v) : v.error().text();
  };
  EXPECT_EQ(leg(R"({"id":"x","legId":"E1","role":"ENTRY","status":"AUTO_FILLED","actualQty":5,"atMs":1})"),
            R"({"id":"x","legId":"E1","role":"ENTRY","status":"AUTO_FILLED","plannedPrice":null,"plannedQty":null,"actualPrice":null,"actualQty":5.0,"atMs":1})");
  EXPECT_EQ(leg(R"(["x","E1","ENTRY","AUTO_FILLED",1,2,3,4,5,"n"])"),
            R"({"id":"x","legId":"E1","role":"ENTRY","status":"AUTO_FILLED","plannedPrice":1.0,"plannedQty":2.0,"actualPrice":3.0,"actualQty":4.0,"atMs":5,"note":"n"})");
  EXPECT_EQ(leg(R"(["x","E1","ENTRY","AUTO_FILLED",1,2,3,4])"),
            "invalid length 8, expected struct JournalExecutionLeg with 10 elements at line 1 column 40");
  EXPECT_EQ(leg(R"({"id":"x","legId":"E1","role":"ENTRY","status":"S","actualQty":5,"atMs":1.5})"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 75");
  EXPECT_EQ(leg(R"({"id":"x","id":"y"})"), "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(leg(R"({"id":"x","legId":"E1","role":"ENTRY","status":"S","atMs":1})"),
            "missing field `actualQty` at line 1 column 60");

  std::string column;
  encode_journal_execution_legs_json(column, {});
  EXPECT_EQ(column, "[]");
  // A quantity that is not finite would be lost: refused for storing, and an old
  // column that holds null still reads.
  JournalEntryRecord e;
  e.executions.push_back({"x", "E1", "ENTRY", "AUTO_FILLED", {}, {}, {}, NAN, 1, {}});
  EXPECT_EQ(check_journal_entry_storable(e).error().message(),
            "journal execution leg 'x' has a quantity that is not a finite number");
  column.clear();
  encode_journal_execution_legs_json(column, e.executions);
  EXPECT_EQ(column, R"([{"id":"x","legId":"E1","role":"ENTRY","status":"AUTO_FILLED","plannedPrice":null,"plannedQty":null,"actualPrice":null,"actualQty":null,"atMs":1}])");
  auto back = read_journal_execution_legs_column(column);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(std::isnan((*back)[0].actualQty));
  EXPECT_FALSE(json::from_json<std::vector<JournalExecutionLeg>>(column));
  e.executions[0].actualQty = 2;
  EXPECT_TRUE(check_journal_entry_storable(e));
}

TEST(StreamMessages, TaggedForms) {
  auto btc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  struct Case {
    SyncMessage msg;
    const char* json;
  } cases[] = {
      {LinkGroupChanged{"main", "p1", LinkGroup::RED, std::nullopt, std::nullopt},
       R"({"type":"LinkGroupChanged","sourceWindowId":"main","sourcePaneId":"p1","linkGroup":"RED"})"},
      {LinkGroupChanged{"main", "p1", LinkGroup::BLUE, btc, Timeframe::H1},
       R"({"type":"LinkGroupChanged","sourceWindowId":"main","sourcePaneId":"p1","linkGroup":"BLUE","symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h"})"},
      {CrosshairMoved{"w", "p", LinkGroup::NONE, std::nullopt, false, 9},
       R"({"type":"CrosshairMoved","sourceWindowId":"w","sourcePaneId":"p","linkGroup":"NONE","utcMs":null,"visible":false,"sentAtMs":9})"},
      {ViewportCenterMoved{"w", "p", LinkGroup::GREEN, 5, 6},
       R"({"type":"ViewportCenterMoved","sourceWindowId":"w","sourcePaneId":"p","linkGroup":"GREEN","centerUtcMs":5,"sentAtMs":6})"},
      {DrawingPreviewCleared{"w", "p", btc, "d1"},
       R"({"type":"DrawingPreviewCleared","sourceWindowId":"w","sourcePaneId":"p","symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d1"})"},
      {WatchlistUpdated{"qx-win-1"}, R"({"type":"WatchlistUpdated","sourceWindowId":"qx-win-1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_sync_message_json(c.msg), c.json);
  EXPECT_EQ(sync_message_source(cases[5].msg), "qx-win-1");

  EXPECT_EQ(encode_stream_event_json(StreamInterrupted{}), R"({"type":"StreamInterrupted"})");
  EXPECT_EQ(encode_stream_event_json(QuoteSnap{btc, 1.5, NAN, 10, 7}),
            R"({"type":"QuoteSnap","symbol":"CRYPTO:BINANCE:BTCUSDT","last":1.5,"changePct":null,"volume":10.0,"ts":7})");
  std::string bar_json;
  json::write_bar_json(bar_json, Bar{60000, 1, 2, 0.5, 1.5, 3});
  EXPECT_EQ(encode_stream_event_json(BarClosed{btc, Timeframe::M1, Bar{60000, 1, 2, 0.5, 1.5, 3}}),
            R"({"type":"BarClosed","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1m","bar":)" + bar_json + "}");
  EXPECT_EQ(link_group_name(static_cast<LinkGroup>(9)), "NONE");
  EXPECT_EQ(encode_window_info_json({"main", "Orvex", true}), R"({"label":"main","title":"Orvex","isMain":true})");
}

// A batch's announcement written a drawing at a time is the text of the same message
// written whole, for none, one and several drawings, and a window name that needs escapes.
TEST(StreamMessages, AnUpsertWrittenInPartsIsTheMessageWrittenWhole) {
  auto btc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  DrawingObject d;
  d.id = "d1";
  d.symbol_id = btc;
  d.kind = DrawingKind::TrendLine;
  d.anchors = {LogicalAnchor{1, 1.5}, LogicalAnchor{2, 2.5}};
  DrawingObject e = d;
  e.id = "d2";
  for (const std::string window : {"qx-win-1", "a \"quoted\" window", ""}) {
    for (const std::vector<DrawingObject>& drawings :
         {std::vector<DrawingObject>{}, std::vector<DrawingObject>{d}, std::vector<DrawingObject>{d, e, d}}) {
      std::string text = batch_committed_json_head(window, btc);
      for (std::size_t i = 0; i < drawings.size(); ++i) {
        if (i) text += ',';
        write_drawing_object_json(drawings[i], text);
      }
      text += batch_committed_json_tail(1234);
      EXPECT_EQ(text, encode_sync_message_json(DrawingCommitted{window, btc, DrawingBatchUpsert{drawings}, 1234}))
          << window << " with " << drawings.size();
    }
    // One drawing's upsert the same way, the default drawing included.
    for (const DrawingObject& one : {d, DrawingObject{}}) {
      std::string text = upsert_committed_json_head(window, btc);
      write_drawing_object_json(one, text);
      text += upsert_committed_json_tail(1234);
      EXPECT_EQ(text, encode_sync_message_json(DrawingCommitted{window, btc, DrawingUpsert{one}, 1234})) << window;
    }
  }
}

TEST(StreamMessages, LinkGroupArgument) {
  auto read = [](std::string_view args) {
    auto v = json::parse_json(args);
    auto g = read_link_group_arg("publish_crosshair_sync", CommandPayload(*v));
    return g ? std::string(link_group_name(*g)) : g.error().message();
  };
  EXPECT_EQ(read(R"({"linkGroup":"BLUE"})"), "BLUE");
  EXPECT_EQ(read(R"({"linkGroup":{"BLUE":null}})"), "BLUE");
  EXPECT_EQ(read(R"({"linkGroup":{"BLUE":1}})"),
            "invalid args `linkGroup` for command `publish_crosshair_sync`: invalid type: integer `1`, expected unit");
  EXPECT_EQ(read(R"({"linkGroup":"red"})"),
            "invalid args `linkGroup` for command `publish_crosshair_sync`: unknown variant `red`, expected one of "
            "`NONE`, `RED`, `BLUE`, `GREEN`, `YELLOW`, `PURPLE`");
  EXPECT_EQ(read(R"({"linkGroup":3})"),
            "invalid args `linkGroup` for command `publish_crosshair_sync`: invalid type: integer `3`, expected string or map");
}

TEST(WorkspaceBackup, DocumentForms) {
  auto read = [](std::string_view text) {
    auto v = json::parse_json(text);
    if (!v) return "unparsable: " + v.error().text();
    auto p = read_workspace_backup_payload_value(*v);
    return p ? encode_workspace_backup_payload_json(*p) : p.error().text();
  };
  const std::string empty =
      R"({"version":1,"exportedAtMs":0,"secretsExcluded":true,"watchlists":[],"drawings":[],"plans":[],"journalEntries":[],)"
      R"("indicatorTemplates":[],"customIndicators":[],"drawingTemplates":[],"workspaceLayouts":[]})";
  EXPECT_EQ(read(R"({"version":1,"exportedAtMs":0})"), empty);
  EXPECT_EQ(read("[1,0]"), empty);
  EXPECT_EQ(read("[1]"), "invalid length 1, expected struct WorkspaceBackupPayload with 12 elements");
  EXPECT_EQ(read("[]"), "invalid length 0, expected struct WorkspaceBackupPayload with 12 elements");
  EXPECT_EQ(read("[1,0,true,[],[],[],[],[],[],[],[],null,1]"), "invalid length 13, expected fewer elements in array");
  EXPECT_EQ(read("[1,0,true,[],[],[],[],[],[],[],[],null]"), empty);
  EXPECT_EQ(read(R"({"version":-1,"exportedAtMs":0})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read(R"({"version":1.5,"exportedAtMs":0})"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read(R"({"version":1,"exportedAtMs":0,"secretsExcluded":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read(R"({"version":1,"exportedAtMs":0,"watchlists":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(read(R"({"exportedAtMs":0})"), "missing field `version`");
  EXPECT_EQ(read(R"({"version":1,"exportedAtMs":0,"frontendPrefs":null,"unknownList":[1]})"), empty);
  std::string with_prefs = empty;
  with_prefs.insert(with_prefs.size() - 1, R"(,"frontendPrefs":5)");
  EXPECT_EQ(read(R"({"version":1,"exportedAtMs":0,"frontendPrefs":5})"), with_prefs);
  std::string bad_plan = kPlan;
  bad_plan.insert(bad_plan.size() - 1, R"(,"extra":1)");
  EXPECT_EQ(read(R"({"version":1,"exportedAtMs":0,"plans":[)" + bad_plan + "]}").rfind("unknown field `extra`", 0), 0u);
  EXPECT_EQ(read(R"({"version":2,"exportedAtMs":0,"plans":[)" + std::string(kPlan) + "]}").substr(0, 36),
            R"({"version":2,"exportedAtMs":0,"secre)");
  EXPECT_EQ(encode_backup_import_summary_json({}),
            R"({"watchlists":0,"drawings":0,"plans":0,"journalEntries":0,"indicatorTemplates":0,"customIndicators":0,"drawingTemplates":0,"workspaceLayouts":0})");
}

// The front end's preferences, which the core only carries, go through as the text
// they came in: nothing reordered, respelled or spaced anew. What is no JSON value is
// refused as the tree reader refuses it.
TEST(WorkspaceBackup, PreferencesStayTheTextTheyCameIn) {
  const std::string head = R"({"version":1,"exportedAtMs":0,"frontendPrefs":)";
  const std::string kept[] = {
      R"({"qx.tabs":[1.50,2e3,-0,"\u00e9\n"],"qx.flags":{"z":null,"a":true,"a":false}})",
      R"({ "spaced" : [ 1 , { } ] })",
      R"("text")",
      R"(12345678901234567890123)",
      std::string(120, '[') + std::string(120, ']'),
  };
  for (const auto& prefs : kept) {
    const std::string args = R"({"payload":)" + head + prefs + "}}";
    auto doc = read_workspace_backup_arg("import_workspace_backup", CommandPayload::text(args, 0, args.size()));
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_TRUE(doc->frontendPrefs) << prefs;
    EXPECT_EQ(doc->frontendPrefs->text, prefs);
    const std::string written = encode_workspace_backup_payload_json(*doc);
    EXPECT_EQ(written.substr(written.size() - prefs.size() - 17), R"("frontendPrefs":)" + prefs + "}") << prefs;
    EXPECT_EQ(*json::to_value(*doc).get("frontendPrefs"), *json::parse_json(prefs)) << prefs;
  }

  const std::string refused[] = {
      "[1,]", R"({"a" 1})", "[01]", "tru", "\"\\x\"", "1e999", std::string(128, '[') + std::string(128, ']'),
      "[" + std::string(200, '{'),
  };
  for (const auto& prefs : refused) {
    const std::string text = head + prefs + "}";
    auto as_text = json::from_json<WorkspaceBackupPayload>(text);
    auto as_tree = json::from_json<PrefsAsTree>(text);
    ASSERT_FALSE(as_tree) << prefs;
    ASSERT_FALSE(as_text) << prefs;
    EXPECT_EQ(as_text.error().text(), as_tree.error().text()) << prefs;
  }
}

}  // namespace
}  // namespace qx