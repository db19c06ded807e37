// The journal written by plan signals, on a real database file: the trade scenarios
// with their figures and outcomes, and the ordering of many signals of one plan.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plans/journal_update.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/temp_dir.hpp"

namespace qx::app {
namespace {

// Feeds hand-built signals one at a time through update_journal_for_signal into a database file,
// then reads the journal entries back and compares their figures, outcomes and execution legs. A
// test usually stores a plan from make_plan, turns each Step into a HistoryItem with record_of,
// and looks up the result by plan id. The order of the steps matters, because an exit or scale-in
// acts on the trade that earlier signals left open. The base plan has a stop at 90 and an entry
// level of 100, and extra JSON is spliced in before its closing brace, so it must begin with a
// comma.
TradePlan make_plan(const std::string& id, const std::string& extra = "") {
  auto p = json::read_trade_plan_json(
      R"({"id":"ID","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90})" +
      extra + "}");
  EXPECT_TRUE(p) << p.error().text();
  p->id = id;
  return *p;
}

struct Step {
  // The defaults let a step stop at the last figure it needs: {SL, 190, 1, 0} carries no realized
  // P&L. An omitted figure is absent from the signal, which differs from a zero.
  Step(SignalKind kind, double price, std::optional<double> qty = std::nullopt,
       std::optional<double> after = std::nullopt, std::optional<double> pnl = std::nullopt)
      : kind(kind), price(price), qty(qty), after(after), pnl(pnl) {}
  SignalKind kind;
  double price;
  std::optional<double> qty;
  std::optional<double> after;  // positionQtyAfter
  std::optional<double> pnl;    // realizedPnlDelta
};

// The id also sets the time, one second per id, so a higher id is a later signal: id 42 gives atMs
// 42000. Symbol and timeframe match those of make_plan.
HistoryItem record_of(const std::string& plan_id, Side side, const Step& step, std::int64_t id) {
  HistoryItem r;
  r.id = id;
  r.signal.planId = plan_id;
  r.signal.name = "Breakout";
  r.signal.scope.symbol = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  r.signal.scope.timeframe = *Timeframe::parse("1h");
  r.signal.side = side;
  r.signal.kind = step.kind;
  r.signal.price = step.price;
  r.signal.qty = step.qty;
  r.signal.positionQtyAfter = step.after;
  r.signal.realizedPnlDelta = step.pnl;
  r.signal.atMs = 1000 * id;
  return r;
}

class Journal : public ::testing::Test {
 protected:
  // Filters by plan because several plans may share one database, as the table test's rows do.
  std::vector<JournalEntryRecord> entries_of(const std::string& plan_id) {
    std::vector<JournalEntryRecord> out;
    auto listed = store->list_journal_entries(500);
    EXPECT_TRUE(listed.has_value());
    for (auto& e : *listed)
      if (e.planId == plan_id) out.push_back(e);
    return out;  // newest opened first
  }
  // Ids start at 1 and rise with each call across plans, so the second signal applied in a test
  // has id 2.
  void apply(const std::string& plan_id, Side side, const Step& step) {
    update_journal_for_signal(*store, record_of(plan_id, side, step, ++next_id));
  }

  // Must stay declared before the store: the store's path comes from it, and members are destroyed
  // in reverse order, so the store pointer goes first.
  test::TempDir dir;
  std::shared_ptr<storage::Store> store = *storage::Store::open(dir.path() / "orvex.sqlite");
  std::int64_t next_id = 0;
};

constexpr auto E = SignalKind::ENTRY;
constexpr auto ADD = SignalKind::SCALE_IN;
constexpr auto SL = SignalKind::STOP_LOSS;
constexpr auto TP = SignalKind::TAKE_PROFIT;
constexpr auto X = SignalKind::EXIT_INDETERMINATE;
// Converts to any of the optional fields, so one word serves both the steps and the expected
// columns.
constexpr std::nullopt_t none = std::nullopt;

TEST_F(Journal, TradesEndWithTheirFiguresAndOutcome) {
  // In the expected columns none means the figure must be absent; a zero would fail the
  // comparison.
  struct Row {
    std::string name;
    std::string plan_extra;  // appended to the stored plan; empty: plan "as is"
    bool store_plan;
    Side side;
    std::vector<Step> steps;
    // The account return is in percent: a gain of 25 on an equity of 10000 is 0.25.
    std::optional<double> entry, exit, pnl, ret, r;
    std::string outcome;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"partial take-profit stays open", "", true, Side::LONG, {{E, 100, 2, 2}, {TP, 110, 1, 1}}, 100, 110, 10, none, 1, "OPEN"},
      {"then a stop closes it as a win", "", true, Side::LONG, {{E, 100, 2, 2}, {TP, 110, 1, 1}, {SL, 95, 1, 0}},
       100, 102.5, 5, none, 0.5, "WIN"},
      {"stop at break-even is a loss", "", true, Side::LONG, {{E, 100, 1, 1}, {SL, 100, 1, 0}}, 100, 100, 0, none, 0, "LOSS"},
      {"unknown order at break-even", "", true, Side::LONG, {{E, 100, 1, 1}, {X, 100, 1, 0}}, 100, 100, 0, none, 0, "BREAKEVEN"},
      {"stop above entry is a win", "", true, Side::LONG, {{E, 100, 1, 1}, {SL, 103.2, 1, 0}}, 100, 103.2, 3.2, none, 0.32, "WIN"},
      {"take-profit without remaining closes", "", true, Side::LONG, {{E, 100, 1, 1}, {TP, 104, 1, none}}, 100, 104, 4, none, 0.4, "WIN"},
      {"short trade", "", false, Side::SHORT, {{E, 50, 1, 1}, {SL, 45, 1, 0}}, 50, 45, 5, none, none, "WIN"},
      {"exit larger than the position", "", true, Side::LONG, {{E, 100, 2, 2}, {TP, 110, 1, 1}, {SL, 90, 3, 0}},
       100, 100, 0, none, 0, "LOSS"},
      {"account return", R"(,"account":{"equity":10000,"currency":"EUR"})", true, Side::LONG,
       {{E, 100, 1, 1}, {TP, 125, 1, 0}}, 100, 125, 25, 0.25, 2.5, "WIN"},
      {"half away from zero", "", false, Side::LONG, {{E, 100, 1, 1}, {SL, 99.875, 1, 0}}, 100, 99.875, -0.13, none, none, "LOSS"},
      // Planned risk from the plan: stop 90, entry level 100, one unit: risk -10.
      {"R multiple from the plan", "", true, Side::LONG, {{E, 100, 1, 1}, {TP, 120, 1, 0}}, 100, 120, 20, none, 2, "WIN"},
      {"scale-in moves the average", "", true, Side::LONG, {{E, 100, 1, 1}, {ADD, 110, 1, 2}, {TP, 120, 2, 0}},
       105, 120, 30, none, 3, "WIN"},
  };
  // clang-format on
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    // The rows share one store, so each needs its own plan id; otherwise later rows would also
    // find the trades of earlier ones.
    const std::string plan_id = "plan-" + std::to_string(i);
    // Rows without a stored plan still get a journal entry, but with no planned stop there is no
    // risk to divide by and the R multiple stays empty.
    if (row.store_plan) {
      ASSERT_TRUE(store->save_trade_plan(make_plan(plan_id, row.plan_extra), std::nullopt, false));
    }
    for (const auto& s : row.steps) apply(plan_id, row.side, s);
    auto entries = entries_of(plan_id);
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e.entryPrice, row.entry);
    // The exit price is averaged over the closed quantity: one unit at 110 and one at 95 give
    // 102.5. When a stop reports 3 units with 1 left, only 1 counts, so 110 and 90 give 100.
    EXPECT_EQ(e.exitPrice, row.exit);
    // Exact comparison works because the stored P&L is rounded to two decimals: 103.2 - 100 is not
    // exactly 3.2 in binary, and -0.125 becomes -0.13.
    EXPECT_EQ(e.realizedPnl, row.pnl);
    EXPECT_EQ(e.accountReturnPct, row.ret);
    // The divisor is the planned risk of 10, not scaled by the filled quantity: two units entered
    // and a P&L of 10 still give 1.
    EXPECT_EQ(e.rMultiple, row.r);
    EXPECT_EQ(e.outcome, row.outcome);
    EXPECT_EQ(e.executions.size(), row.steps.size());
    EXPECT_EQ(e.closedAtMs.has_value(), row.outcome != "OPEN");
    // Holds only while each row with extra plan JSON sets an EUR account; a row adding something
    // else needs its own currency column.
    EXPECT_EQ(e.currency, row.plan_extra.empty() ? "USD" : "EUR");
  }
}

TEST_F(Journal, AnEntryRecordsThePlanAndItsLeg) {
  ASSERT_TRUE(store->save_trade_plan(
      make_plan("p", R"(,"initialQty":3,"thesis":"range break","tags":["swing"],)"
                     R"("takeProfits":[{"id":"t1","level":{"value":120},"sizeMode":"PERCENT","sizeValue":50},)"
                     R"({"id":"t2","level":{"value":130},"sizeMode":"REMAINING","sizeValue":0}])"),
      std::nullopt, false));
  // Built by hand instead of through apply, so that the threshold and holding high can be set
  // before the update and the id is a recognisable 42.
  auto rec = record_of("p", Side::LONG, {E, 100, none, none}, 42);
  rec.signal.exitThreshold = 99.5;
  rec.signal.holdingHigh = 101;
  update_journal_for_signal(*store, rec);
  auto entries = entries_of("p");
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  EXPECT_EQ(e.id, "jrn-p-42");
  EXPECT_EQ(e.symbol, "CRYPTO:BINANCE:BTCUSDT");
  EXPECT_EQ(e.timeframe, "1h");
  EXPECT_EQ(e.side, "LONG");
  EXPECT_EQ(e.thesis, "range break");
  EXPECT_EQ(e.tags, std::vector<std::string>{"swing"});
  EXPECT_EQ(e.plannedSl, 90);
  // With targets at 120 and 130, the planned take-profit is the second one, which closes the
  // remainder.
  EXPECT_EQ(e.plannedTp, 130);
  EXPECT_EQ(e.entryPrice, 99.5) << "the fill is the exit threshold when there is one";
  EXPECT_EQ(e.holdingHigh, 101);
  EXPECT_TRUE(e.planSnapshot.has_value());
  ASSERT_EQ(e.executions.size(), 1u);
  const auto& leg = e.executions[0];
  EXPECT_EQ(leg.id, "ex-42");
  EXPECT_EQ(leg.legId, "E1");
  EXPECT_EQ(leg.role, "ENTRY");
  EXPECT_EQ(leg.status, "AUTO_FILLED");
  EXPECT_EQ(leg.actualQty, 3) << "without a signal quantity the plan's initial quantity";
  EXPECT_EQ(leg.actualPrice, 99.5);
  EXPECT_EQ(leg.atMs, 42000);
}

TEST_F(Journal, ExitsAndAddsWithoutAnOpenEntry) {
  // A scale-in with nothing open writes nothing.
  apply("lone", Side::LONG, {ADD, 100, 1, 1});
  EXPECT_TRUE(entries_of("lone").empty());
  // An exit with nothing open records a closed trade of its own.
  apply("lone", Side::LONG, {TP, 110, 1, 0, 12.5});
  auto entries = entries_of("lone");
  ASSERT_EQ(entries.size(), 1u);
  // The ignored scale-in used id 1, so the entry is named after the exit, signal 2.
  EXPECT_EQ(entries[0].id, "jrn-lone-2");
  EXPECT_EQ(entries[0].outcome, "WIN");
  // With no entry price to compute from, the P&L is the one the signal carried.
  EXPECT_EQ(entries[0].realizedPnl, 12.5);
  EXPECT_EQ(entries[0].exitPrice, 110);
  EXPECT_FALSE(entries[0].entryPrice.has_value());
  ASSERT_EQ(entries[0].executions.size(), 1u);
  EXPECT_EQ(entries[0].executions[0].role, "TAKE_PROFIT");
  EXPECT_EQ(entries[0].executions[0].legId, "TAKE_PROFIT");
}

TEST_F(Journal, ASecondEntryOpensASecondTradeAndLaterSignalsGoToTheNewest) {
  apply("two", Side::LONG, {E, 100, 1, 1});
  apply("two", Side::LONG, {E, 200, 1, 1});
  apply("two", Side::LONG, {SL, 190, 1, 0});
  auto entries = entries_of("two");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "jrn-two-2");
  EXPECT_EQ(entries[0].outcome, "LOSS");
  // Measured against the second entry, 190 - 200 = -10; matched to the first it would have been a
  // gain of 90.
  EXPECT_EQ(entries[0].realizedPnl, -10);
  EXPECT_EQ(entries[1].outcome, "OPEN");
}

TEST_F(Journal, SkippedLegsAndUserFieldsSurviveLaterUpdates) {
  apply("edit", Side::LONG, {E, 100, 1, 1});
  auto e = entries_of("edit").at(0);
  e.executions[0].status = "SKIPPED";
  e.notes = "missed the fill";
  // Writes the edited copy back as a user's edit would, so the next signal has to build on the
  // stored entry.
  ASSERT_TRUE(store->upsert_journal_entry(e));
  apply("edit", Side::LONG, {ADD, 110, 1, 1});
  auto after = entries_of("edit").at(0);
  EXPECT_EQ(after.notes, "missed the fill");
  EXPECT_EQ(after.executions.size(), 2u);
  // Had the skipped leg counted, the average would be (100 + 110) / 2 = 105.
  EXPECT_EQ(after.entryPrice, 110) << "the skipped leg no longer counts";
}

TEST(JournalRounding, IsHalfAwayFromZero) {
  // 0.125 is exact in binary, so these are true ties; rounding half to even would give 0.12.
  EXPECT_EQ(round_half_away(-0.125, 2), -0.13);
  EXPECT_EQ(round_half_away(0.125, 2), 0.13);
  // 102.50005 has no exact binary form, yet must round as its decimal digits read.
  EXPECT_EQ(round_half_away(102.50005, 4), 102.5001);
}

}  // namespace
}  // namespace qx::app
