// A save never stores what cannot be read back, and one unreadable row never stops a
// listing, a page or a clean-up.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "qx/model/drawing.hpp"
#include "storage_test_util.hpp"
#include "store_lock.hpp"

namespace qx::storage {
namespace {

using testing::make_plan;
using testing::make_signal;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Holds the store under test and a plain connection to the same file side by side. The plain one
// lets a test plant damaged rows that the store's own saves would refuse, and count rows without
// relying on the store's readers. Members are destroyed in reverse order, so both connections are
// released before the folder object.
class StoredTextRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open(dir.path() / "orvex.sqlite");
    ASSERT_TRUE(s) << s.error().message();
    store = *s;
    // Opened after the store, so the tables are already in place when a test uses this connection.
    db = testing::raw_connection(dir.path() / "orvex.sqlite");
  }

  TempDir dir;
  std::shared_ptr<Store> store;
  std::unique_ptr<sql::Connection> db;
};

// Flattens an outcome to one string, "ok" or the error message, so saves with different result
// types can be compared in the same way.
std::string message(const StorageStatus& s) { return s ? "ok" : s.error().message(); }
template <class T>
std::string message(const StorageResult<T>& s) {
  return s ? "ok" : s.error().message();
}

using testing::sym;


// A drawing the store accepts as it stands. Tests take one and change a single field, so that a
// refusal or an effect can come only from that field.
DrawingObject line(std::string id) {
  DrawingObject d;
  d.id = std::move(id);
  d.symbol_id = sym("US:NASDAQ:NVDA");
  d.kind = DrawingKind::TrendLine;
  d.anchors = {{1000, 10.0, std::nullopt}, {2000, 12.0, std::nullopt}};
  d.style.color = "#ffffff";
  d.style.line_width = 1.0f;
  d.revision = 1;
  return d;
}

// ---- numbers that would be stored as null --------------------------------------------------

TEST_F(StoredTextRules, SymbolCatalogWithATickSizeThatIsNotFiniteIsRefusedAndTheOldOneStays) {
  SymbolInfo nvda;
  nvda.id = sym("US:NASDAQ:NVDA");
  nvda.displayName = "NVIDIA";
  nvda.meta.market = Market::US;
  nvda.meta.timezone = "America/New_York";
  nvda.meta.tickSize = 0.01;
  // Saved with time 5, while the refused saves below carry 6. The time read back at the end
  // therefore tells which save the row comes from.
  ASSERT_TRUE(store->save_symbol_catalog("us", "nv", 5, {nvda}));

  SymbolInfo broken = nvda;
  broken.meta.tickSize = kNaN;
  // The valid symbol comes first, so the error must name index 1, and the good entry ahead of it
  // must not be stored on its own.
  auto refused = store->save_symbol_catalog("us", "nv", 6, {nvda, broken});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageError::Kind::Serialization);
  EXPECT_EQ(refused.error().message(), "serialization error: symbol catalog `[1].meta.tickSize` is not a finite number");
  // The same fault under a key that has no row yet: the refusal must not leave an empty or partial
  // catalog behind, which the final count of 1 confirms.
  EXPECT_EQ(message(store->save_symbol_catalog("us", "new", 6, {broken})),
            "serialization error: symbol catalog `[0].meta.tickSize` is not a finite number");

  auto loaded = store->load_symbol_catalog("us", "nv");
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->updated_at_ms, 5);
  // NaN compares unequal to everything, itself included, so this equality also rules out a broken
  // tick size in the loaded catalog.
  EXPECT_EQ((*loaded)->symbols, std::vector<SymbolInfo>{nvda});
  EXPECT_EQ(testing::scalar(*db, "SELECT COUNT(*) FROM provider_symbol_catalogs"), "1");
}

TEST_F(StoredTextRules, DrawingHistoryWithABasisScaleThatIsNotFiniteIsRefusedAndTheOldOneStays) {
  DrawingBasisHistory h;
  h.through = 100;
  h.raw = {DatedDrawingBasis{0, DrawingPriceBasis{1, 0}}};
  h.forward = DrawingPriceBasis{1, 0};
  const SymbolId aapl = sym("US:NASDAQ:AAPL");
  ASSERT_TRUE(store->save_drawing_history("us", aapl, h));

  // Two fields differ from the stored history: `through` moves from 100 to 200 and the scale
  // becomes NaN. If any part of this save got through, the comparison with `h` at the end would
  // fail.
  DrawingBasisHistory later = h;
  later.through = 200;
  later.raw[0].basis.scale = kNaN;
  auto refused = store->save_drawing_history("us", aapl, later);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageError::Kind::Serialization);
  EXPECT_EQ(refused.error().message(),
            "serialization error: drawing basis history `raw[0].scale` is not a finite number");
  EXPECT_EQ(store->load_drawing_history("us", aapl).value(), h);
}

// ---- one unreadable row --------------------------------------------------------------------

TEST_F(StoredTextRules, ImageCleanUpGoesOnBesideADrawingRowThatIsNotJson) {
  std::vector<std::uint8_t> png{1, 2, 3};
  ASSERT_TRUE(store->save_drawing_image("used", "image/png", png));
  ASSERT_TRUE(store->save_drawing_image("orphan", "image/png", png));
  auto shown = line("shows-image");
  shown.style.annotation = AnnotationStyle{};
  // The asset key inside the annotation is the link between a drawing and its image. "used" is
  // named here, while no drawing names "orphan".
  shown.style.annotation->asset_key = "used";
  ASSERT_TRUE(store->upsert_drawing(shown));
  ASSERT_TRUE(store->upsert_drawing(line("damaged")));
  // Written through the plain connection because the row must hold text that does not parse. The
  // clean-up has to read drawings to learn which images are in use, so it meets this row.
  testing::exec(*db, "UPDATE drawings SET payload_json = '{not json' WHERE id = 'damaged'");

  auto collected = store->collect_drawing_images(0);
  ASSERT_TRUE(collected) << collected.error().message();
  // One image removed is the whole expected effect. Giving up at the damaged row would leave
  // "orphan" in place, and treating all drawings as unreadable would lose "used" as well.
  EXPECT_EQ(*collected, 1u);
  EXPECT_TRUE(store->load_drawing_image("used")->has_value());
  EXPECT_FALSE(store->load_drawing_image("orphan")->has_value());
}

TEST_F(StoredTextRules, SignalPagesHoldUpToTheLimitPastUnreadableRows) {
  const TradePlan p1 = make_plan("p1");
  const TradePlan p2 = make_plan("p2");
  ASSERT_TRUE(store->save_trade_plan(p1, std::nullopt, false));
  ASSERT_TRUE(store->save_trade_plan(p2, std::nullopt, false));
  // Ids 1..12, alternating plans: odd ids p1, even ids p2.
  for (int i = 1; i <= 12; ++i) {
    auto text = json::write_signal_json_checked(make_signal(i % 2 ? p1 : p2, i));
    // Rows are inserted directly with explicit ids, so the pages below can be checked by id alone.
    // Signal i also carries i as its time.
    ASSERT_TRUE(text);
    testing::exec(*db, "INSERT INTO plan_signals(id, signal_json) VALUES (" + std::to_string(i) + ", '" + *text + "')");
  }
  // The newest rows are damaged: JSON of no signal, some naming no plan at all.
  testing::exec(*db, "UPDATE plan_signals SET signal_json = '[1,2]' WHERE id = 12");
  // This row names its plan but has text for a price. It passes a filter on the plan and fails
  // only when the whole signal is read, so the filter alone cannot keep it off a page.
  testing::exec(*db, "UPDATE plan_signals SET signal_json = '{\"planId\":\"p1\",\"price\":\"x\"}' WHERE id = 11");
  testing::exec(*db, "UPDATE plan_signals SET signal_json = '{\"planId\":\"p2\"}' WHERE id = 10");
  testing::exec(*db, "UPDATE plan_signals SET signal_json = '{\"planId\":\"p1\"}' WHERE id = 9");

  // Reduces a page to its ids in the order returned. A failed call is reported and gives an empty
  // list, so the test goes on without touching a missing value.
  auto ids = [](const StorageResult<std::vector<PlanSignalRecord>>& page) {
    std::vector<std::int64_t> out;
    EXPECT_TRUE(page) << page.error().message();
    if (page)
      for (const auto& r : *page) out.push_back(r.id);
    return out;
  };
  using Ids = std::vector<std::int64_t>;
  // Pages run from the newest id down. Ids 12 to 9 are damaged and do not use up the limit, so
  // three readable signals still come back.
  EXPECT_EQ(ids(store->list_all_plan_signals(std::nullopt, 3)), (Ids{8, 7, 6}));
  // The second argument is an exclusive upper bound: passing the last id of one page, 6, starts
  // the next at 5, with no repeat and no gap.
  EXPECT_EQ(ids(store->list_all_plan_signals(std::int64_t{6}, 3)), (Ids{5, 4, 3}));
  // Only ids 2 and 1 lie below 3, so a page shorter than the limit means the end has been reached.
  EXPECT_EQ(ids(store->list_all_plan_signals(std::int64_t{3}, 3)), (Ids{2, 1}));
  // Filtered by plan: the page fills up past the plan's own damaged rows.
  EXPECT_EQ(ids(store->list_plan_signals(std::string("p1"), std::nullopt, 2)), (Ids{7, 5}));
  EXPECT_EQ(ids(store->list_plan_signals(std::string("p1"), std::int64_t{5}, 2)), (Ids{3, 1}));
  // Of the even ids, 12 no longer names a plan and 10 is unreadable, which leaves four however
  // large the limit is.
  EXPECT_EQ(ids(store->list_plan_signals(std::string("p2"), std::nullopt, 100)), (Ids{8, 6, 4, 2}));
  // A limit of 0 is treated as 1: the newest readable signal of the plan comes back, not an empty
  // page.
  EXPECT_EQ(ids(store->list_plan_signals(std::string("p1"), std::nullopt, 0)), (Ids{7}));
}

// ---- text that is not UTF-8 ------------------------------------------------------------------

TEST_F(StoredTextRules, APlanNamedInTextThatIsNotUtf8IsRefusedAndNothingVanishes) {
  ASSERT_TRUE(store->save_trade_plan(make_plan("keep"), std::nullopt, false));
  auto bad = make_plan("bad");
  // The byte 0xFF cannot occur anywhere in valid UTF-8.
  bad.name = "Breakout \xFF";
  auto refused = store->save_trade_plan(bad, std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageError::Kind::Serialization);
  EXPECT_EQ(refused.error().message(), "serialization error: cannot write trade plan: `name` is not valid UTF-8");
  EXPECT_EQ(testing::scalar(*db, "SELECT COUNT(*) FROM trade_plans"), "1");

  // Replacing a stored plan with such a text leaves the stored one in place.
  auto plans = store->load_trade_plans();
  ASSERT_EQ(plans->size(), 1u);
  auto renamed = plans->front().plan;
  // These two bytes are an overlong form of "/", which strict UTF-8 forbids although the byte
  // pattern looks like a two-byte character. The valid tag before it makes the error name index 1.
  renamed.tags = {"ok", "\xC0\xAF"};
  // The current revision is passed, so a stale revision cannot be the cause of the refusal.
  EXPECT_EQ(message(store->save_trade_plan(renamed, plans->front().revision, false)),
            "serialization error: cannot write trade plan: `tags[1]` is not valid UTF-8");
  plans = store->load_trade_plans();
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ(plans->front().plan, make_plan("keep"));
}

// Runs one table of saves, each with invalid text in a single field, and expects the refusal to
// name that field and the table to stay empty. A new save that takes text belongs in this list. A
// null `refusal` marks the one case where the JSON parser objects first, and there only the start
// of its message is checked.
TEST_F(StoredTextRules, EveryTextSaveRefusesTextThatIsNotUtf8) {
  const std::string bad = "x\xFF";
  JournalEntryRecord entry;
  entry.id = "j1";
  entry.planId = "p1";
  entry.outcome = "OPEN";
  entry.planSnapshot = make_plan("p1");
  // Only the snapshot's name is bad. The entry's own fields are valid, so the error has to point
  // inside the snapshot.
  entry.planSnapshot->name = bad;
  model::CustomIndicatorRecord indicator{"ci", "Name", "", "MAIN", "X: CLOSE;", "", 0};
  auto drawing = line("d1");
  drawing.name = bad;

  struct Case {
    const char* what;
    std::function<std::string()> save;
    const char* refusal;
    const char* count_query;  // stays 0
  } cases[] = {
      {"journal plan snapshot", [&] { return message(store->upsert_journal_entry(entry)); },
       "invalid storage input: journal entry text `planSnapshot.name` is not valid UTF-8",
       "SELECT COUNT(*) FROM plan_journal_entries"},
      {"journal picture",
       [&] {
         JournalEntryRecord pictured = entry;
         // The copy drops the bad snapshot, leaving the picture as the only invalid text;
         // otherwise either field could be the one refused.
         pictured.planSnapshot.reset();
         pictured.snapshotDataUrl = "data:image/png;base64," + bad;
         return message(store->upsert_journal_entry(pictured));
       },
       "invalid storage input: journal entry text `snapshotDataUrl` is not valid UTF-8",
       "SELECT COUNT(*) FROM plan_journal_entries"},
      {"watchlist name", [&] { return message(store->save_watchlist_group({"g", bad, 0, {}, 1})); },
       "invalid storage input: watchlist group name is not valid UTF-8", "SELECT COUNT(*) FROM watchlist_groups"},
      {"watchlist id", [&] { return message(store->save_watchlist_group({bad, "Main", 0, {}, 1})); },
       "invalid storage input: watchlist group id is not valid UTF-8", "SELECT COUNT(*) FROM watchlist_groups"},
      {"layout name", [&] { return message(store->save_workspace_layout({"l", bad, true, "{}", 1})); },
       "invalid storage input: workspace layout name is not valid UTF-8", "SELECT COUNT(*) FROM workspace_layouts"},
      {"layout payload", [&] { return message(store->save_workspace_layout({"l", "L", true, "{\"a\":\"" + bad + "\"}", 1})); },
       nullptr, "SELECT COUNT(*) FROM workspace_layouts"},
      {"drawing template name", [&] { return message(store->save_drawing_template("Rect", bad, "{}")); },
       "invalid storage input: drawing template name is not valid UTF-8", "SELECT COUNT(*) FROM drawing_templates"},
      {"drawing template kind", [&] { return message(store->save_drawing_template(bad, "n", "{}")); },
       "invalid storage input: drawing template kind is not valid UTF-8", "SELECT COUNT(*) FROM drawing_templates"},
      {"indicator template name", [&] { return message(store->save_indicator_template({"t", bad, "[]", 1})); },
       "invalid storage input: indicator template name is not valid UTF-8", "SELECT COUNT(*) FROM indicator_templates"},
      {"indicator template payload", [&] { return message(store->save_indicator_template({"t", "T", bad, 1})); },
       "invalid storage input: indicator template payload is not valid UTF-8",
       "SELECT COUNT(*) FROM indicator_templates"},
      {"channel name", [&] { return message(store->save_notification_channel({"c", "BARK", bad, true, "{}", 0})); },
       "invalid storage input: channel name is not valid UTF-8", "SELECT COUNT(*) FROM notification_channels"},
      {"channel settings", [&] { return message(store->save_notification_channel({"c", "BARK", "B", true, bad, 0})); },
       "invalid storage input: channel settings is not valid UTF-8", "SELECT COUNT(*) FROM notification_channels"},
      {"setting value", [&] { return message(store->set_setting("k", bad)); },
       "invalid storage input: setting value is not valid UTF-8", "SELECT COUNT(*) FROM app_settings"},
      {"setting key", [&] { return message(store->set_setting(bad, std::string("v"))); },
       "invalid storage input: setting key is not valid UTF-8", "SELECT COUNT(*) FROM app_settings"},
      {"custom indicator source",
       [&] {
         // Works on a copy, so the shared record keeps its valid source and the bad text exists
         // only in this case.
         auto r = indicator;
         r.source = "X: " + bad + ";";
         return message(store->save_custom_indicator(r));
       },
       "invalid storage input: custom indicator source is not valid UTF-8", "SELECT COUNT(*) FROM custom_indicators"},
      {"drawing name", [&] { return message(store->upsert_drawing(drawing)); },
       "invalid storage input: drawing text `name` is not valid UTF-8", "SELECT COUNT(*) FROM drawings"},
  };
  for (const auto& c : cases) {
    std::string got = c.save();
    if (c.refusal) {
      EXPECT_EQ(got, c.refusal) << c.what;
    } else {
      // The JSON reader already refuses a payload with such text.
      EXPECT_EQ(got.rfind("serialization error: invalid unicode code point", 0), 0u) << c.what << ": " << got;
    }
    // Checked after each case. Several cases share a table, and since none of them may store
    // anything, the count is 0 at every step.
    EXPECT_EQ(testing::scalar(*db, c.count_query), "0") << c.what;
  }
  // Renaming is a save too.
  ASSERT_TRUE(store->save_watchlist_group({"g", "Main", 0, {}, 1}));
  // Renaming reaches the stored name by another call than saving the group, so it needs the same
  // check of its own.
  EXPECT_EQ(message(store->rename_watchlist_group("g", bad)), "invalid storage input: watchlist group name is not valid UTF-8");
  EXPECT_EQ(store->list_watchlist_groups()->front().name, "Main");
}

// A template payload is opaque to the core, but it is kept only when it reads back: a
// number beyond the 64-bit range (which would come back as infinity, and be written as
// null) or a non-number literal is refused like any malformed text.
TEST_F(StoredTextRules, DrawingTemplatePayloadsThatWouldNotReadBackAreRefused) {
  struct Case {
    const char* payload;
    const char* refusal_start;  // nullptr: stored
  } cases[] = {
      {R"({"color":"#fff","lineWidth":1.5})", nullptr},
      {R"({"lineWidth":1e999})", "serialization error: number out of range"},
      {R"({"lineWidth":-1e400})", "serialization error: number out of range"},
      {R"({"lineWidth":NaN})", "serialization error: expected value"},
      {R"({"lineWidth":Infinity})", "serialization error: expected value"},
  };
  for (const auto& c : cases) {
    // Each case saves under the same kind and name. The first one is stored, and the refused ones
    // after it must not overwrite it.
    std::string got = message(store->save_drawing_template("TrendLine", "t", c.payload));
    if (!c.refusal_start) {
      EXPECT_EQ(got, "ok") << c.payload;
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // What the parser adds after the prefix is left open.
      EXPECT_EQ(got.rfind(c.refusal_start, 0), 0u) << c.payload << ": " << got;
    }
  }
  auto list = store->list_drawing_templates();
  ASSERT_EQ(list->size(), 1u);
  // The payload comes back character for character, not as JSON written anew.
  EXPECT_EQ(list->front().payloadJson, R"({"color":"#fff","lineWidth":1.5})");
}

// ---- statements that run all the time ----------------------------------------------------------

// How often the connection ran the statement with this text, as SQLite counts runs of
// one prepared statement: a count above 1 means the statement was kept and reused.
std::int64_t runs_of(Store& store, std::string_view needle) {
  // The connection is shared by the store's operations, so its statement list is walked under the
  // store's lock.
  auto n = StoreInternals::locked(store, [&](sql::Connection& c) -> StorageResult<std::int64_t> {
    std::int64_t best = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s; s = sqlite3_next_stmt(c.raw(), s)) {
      if (std::string_view(sqlite3_sql(s)).find(needle) == std::string_view::npos) continue;
      // The last argument 0 reads the counter without resetting it, so asking does not disturb
      // later checks.
      best = std::max<std::int64_t>(best, sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0));
    }
    return best;
  });
  return n.value_or(-1);
}

TEST_F(StoredTextRules, HeartbeatsPlanSavesAndProgressReuseTheirPreparedStatements) {
  for (int i = 0; i < 4; ++i) {
    auto plans = store->load_trade_plans();
    std::optional<std::int64_t> revision;
    // The first round finds no plan and saves without a revision. The other three replace the
    // stored plan and must present the revision just read.
    if (!plans->empty()) revision = plans->front().revision;
    auto plan = make_plan("p1");
    plan.name = "Breakout " + std::to_string(i);  // a presentation change: the state carries over
    ASSERT_TRUE(store->save_trade_plan(plan, revision, false));
  }
  EXPECT_EQ(runs_of(*store, "SELECT revision,plan_json,state_json FROM trade_plans WHERE id=?1"), 4);
  // Creating and replacing go through the same INSERT, so one new plan and three replacements add
  // up to 4 runs.
  EXPECT_EQ(runs_of(*store, "INSERT INTO trade_plans(id,plan_json,state_json"), 4);

  auto stored = store->load_trade_plans()->front();
  for (int i = 0; i < 3; ++i) {
    auto applied = store->apply_plan_progress(stored, PlanState{}, {make_signal(stored.plan, i)}, std::nullopt);
    // Two things can go wrong: the call can return an error, or succeed with an empty value. Both
    // end the test.
    ASSERT_TRUE(applied && applied->has_value());
    // The local copy is advanced by hand and not reloaded, so the next call presents the count the
    // stored plan has reached.
    stored.progress += 1;
  }
  EXPECT_EQ(runs_of(*store, "UPDATE trade_plans SET state_json=?1"), 3);
  // Each of the three calls carries one signal, hence one insert per call beside the one state
  // update.
  EXPECT_EQ(runs_of(*store, "INSERT INTO plan_signals(signal_json)"), 3);

  const std::int64_t revision = stored.revision;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->record_plan_heartbeat(revision, "LIVE", 1000 + i));
  // A heartbeat runs one SELECT and one UPDATE, so five calls must show 5 on both. A lower number
  // would mean a statement was prepared again or an update was skipped.
  EXPECT_EQ(runs_of(*store, "SELECT id,heartbeat_ms,feed_phase"), 5);
  EXPECT_EQ(runs_of(*store, "UPDATE trade_plans SET heartbeat_ms=?2"), 5);
}

}  // namespace
}  // namespace qx::storage
