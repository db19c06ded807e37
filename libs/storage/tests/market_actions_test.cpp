/*
 * Checks how the market cache keeps corporate actions and trading session windows for one provider
 * and symbol at a time. The cases write through the cache returned by the fixture, then read back
 * both through the cache and with plain SQL, so that rows a cache read leaves out are seen too.
 * Storing actions by date and replacing the whole list are tested apart, because only the
 * replacing call moves the time of the last check. The session cases follow one merge call that
 * both writes the given windows and returns those around a range.
 */
#include <gtest/gtest.h>

#include "market_test_fixture.hpp"

namespace qx::storage {
namespace {

using namespace testing;

class MarketActions : public MarketCacheTest {
 protected:
  // The last two fields stay 1, so actions differ only in date, dividend and symbol.
  CorporateAction act(std::int64_t at, double dividend, const SymbolId& s = sym("US:NASDAQ:AAPL")) {
    return {s, at, dividend, 1, 1};
  }
  // Reads the table itself because event_order, the place of an action within its date, is a
  // column that load_actions does not hand back.
  Rows stored() {
    return rows(db(), "SELECT provider_id, symbol_id, ex_date_utc_ms, event_order, dividend_per_share "
                      "FROM provider_actions ORDER BY 1,2,3,4");
  }
  const SymbolId aapl_ = sym("US:NASDAQ:AAPL");
};

TEST_F(MarketActions, ActionsOnOneDateKeepTheirListOrder) {
  // The order number counts within a date: on 100 dividend 1 gets 0 and dividend 3 gets 1, while
  // 200 starts again at 0.
  const CorporateAction list[] = {act(100, 1), act(200, 2), act(100, 3)};
  EXPECT_EQ(cache().store_actions("p", aapl_, list).value(), 3u);
  EXPECT_EQ(stored(), (Rows{{"p", "US:NASDAQ:AAPL", "100", "0", "1.0"},
                            {"p", "US:NASDAQ:AAPL", "100", "1", "3.0"},
                            {"p", "US:NASDAQ:AAPL", "200", "0", "2.0"}}));
  // Loading sorts by date first and by list order within a date, so the third action given comes
  // back second.
  EXPECT_EQ(cache().load_actions("p", aapl_).value(), (std::vector<CorporateAction>{list[0], list[2], list[1]}));
}

TEST_F(MarketActions, StoringReplacesOnlyTheDatesGiven) {
  // Two actions share date 100, so that one replacement for that date must remove both rows and
  // not merely overwrite the first.
  const CorporateAction first[] = {act(100, 1), act(100, 2), act(200, 3), act(300, 4)};
  ASSERT_TRUE(cache().store_actions("p", aapl_, first));
  const CorporateAction other[] = {act(100, 9, sym("US:NASDAQ:MSFT"))};
  ASSERT_TRUE(cache().store_actions("p", sym("US:NASDAQ:MSFT"), other));
  ASSERT_TRUE(cache().store_actions("q", aapl_, first));

  // Date 200 is left out here, and its dividend of 3 must outlive the call.
  const CorporateAction second[] = {act(100, 5), act(300, 6)};
  EXPECT_EQ(cache().store_actions("p", aapl_, second).value(), 2u);
  EXPECT_EQ(rows(db(), "SELECT ex_date_utc_ms, dividend_per_share FROM provider_actions "
                       "WHERE provider_id='p' AND symbol_id='US:NASDAQ:AAPL' ORDER BY 1, event_order"),
            (Rows{{"100", "5.0"}, {"200", "3.0"}, {"300", "6.0"}}));
  // The same dates under another provider, and under another symbol of the same provider, must
  // keep their rows.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM provider_actions WHERE provider_id='q'"), "4");
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM provider_actions WHERE symbol_id='US:NASDAQ:MSFT'"), "1");
  // Storing alone records no check.
  EXPECT_EQ(cache().actions_checked_at("p", aapl_).value(), std::nullopt);
  EXPECT_EQ(cache().store_actions("p", aapl_, {}).value(), 0u);
}

TEST_F(MarketActions, AnOlderCheckNeverReplacesANewerOne) {
  const CorporateAction a[] = {act(100, 1), act(200, 2)};
  const CorporateAction b[] = {act(300, 3)};
  EXPECT_EQ(cache().actions_checked_at("p", aapl_).value(), std::nullopt);
  // Replacing swaps the symbol's whole list and records the check time with it, unlike
  // store_actions.
  ASSERT_TRUE(cache().replace_actions("p", aapl_, a, 50));
  EXPECT_EQ(cache().actions_checked_at("p", aapl_).value(), 50);

  // A call that comes too late still reports success; only the unchanged time and list show that
  // it was passed over.
  ASSERT_TRUE(cache().replace_actions("p", aapl_, b, 40));  // older: nothing changes
  EXPECT_EQ(cache().actions_checked_at("p", aapl_).value(), 50);
  EXPECT_EQ(cache().load_actions("p", aapl_).value(), (std::vector<CorporateAction>{a[0], a[1]}));

  ASSERT_TRUE(cache().replace_actions("p", aapl_, b, 50));  // same time: replaces
  EXPECT_EQ(cache().load_actions("p", aapl_).value(), (std::vector<CorporateAction>{b[0]}));

  ASSERT_TRUE(cache().replace_actions("p", aapl_, {}, 60));  // newer and empty: clears
  EXPECT_TRUE(cache().load_actions("p", aapl_).value().empty());
  EXPECT_EQ(cache().actions_checked_at("p", aapl_).value(), 60);
}

class MarketSessions : public MarketCacheTest {
 protected:
  static constexpr std::int64_t kDay = 86'400'000;
  const SymbolId spy_ = sym("US:ARCA:SPY");
};

TEST_F(MarketSessions, MergeWritesChangedWindowsAndReadsAroundTheRange) {
  // The call returns windows that start no earlier than a day before the range, end after its
  // start and start no later than its end. Each entry below maps a start to its end and kind, and
  // most sit exactly on one of these bounds or 1 ms past it.
  const std::int64_t from = 10 * kDay, to = 11 * kDay;
  const SessionWindows given = {
      {from - kDay - 1, {from + 5, SessionKind::PRE}},      // starts more than a day before: not returned
      {from - kDay, {from + 1, SessionKind::REGULAR}},       // starts exactly a day before
      {from - 100, {from, SessionKind::POST}},               // ends exactly at from: not returned
      {from + 10, {from + 20, SessionKind::LUNCH_BREAK}},
      {to, {to + 10, SessionKind::OVERNIGHT}},               // starts exactly at to
      {to + 1, {to + 10, SessionKind::CONTINUOUS}},          // after the range
  };
  auto merged = cache().merge_sessions("p", spy_, from, to, given);
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_EQ(*merged, (SessionWindows{{from - kDay, {from + 1, SessionKind::REGULAR}},
                                     {from + 10, {from + 20, SessionKind::LUNCH_BREAK}},
                                     {to, {to + 10, SessionKind::OVERNIGHT}}}));
  // The kind is stored as JSON text, its quotes included.
  EXPECT_EQ(scalar(db(), "SELECT kind FROM provider_sessions WHERE start_ms=" + std::to_string(from - kDay)),
            "\"REGULAR\"");
  // All six windows are written, though only three fall into the part that is returned.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM provider_sessions"), "6");

  // Same end and kind: the row is not rewritten; another end overwrites; an empty map
  // only reads.
  exec(db(), "CREATE TABLE rewrites (start_ms INTEGER);"
             "CREATE TRIGGER log_rewrites AFTER UPDATE ON provider_sessions"
             " BEGIN INSERT INTO rewrites VALUES (NEW.start_ms); END;");
  // The LUNCH_BREAK window is given unchanged and the OVERNIGHT one ends 20 ms later, so the
  // trigger must log a single update, the one at the range's end.
  auto again = cache().merge_sessions("p", spy_, from, to,
                                      {{from + 10, {from + 20, SessionKind::LUNCH_BREAK}},
                                       {to, {to + 30, SessionKind::OVERNIGHT}}});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(column(db(), "SELECT start_ms FROM rewrites"), (std::vector<std::string>{std::to_string(to)}));
  EXPECT_EQ(again->at(to).first, to + 30);
  EXPECT_EQ(cache().merge_sessions("p", spy_, from, to, {}).value(), *again);
}

TEST_F(MarketSessions, AnUnreadableStoredKindFailsAndStoresNothing) {
  // The kind lacks its JSON quotes, so the row cannot be read back by a merge whose range covers
  // it.
  exec(db(), "INSERT INTO provider_sessions VALUES ('p','US:ARCA:SPY',100,200,'REGULAR')");
  auto r = cache().merge_sessions("p", spy_, 100, 200, {{150, {300, SessionKind::POST}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, StorageError::Kind::Serialization);
  EXPECT_EQ(r.error().message().rfind("serialization error: ", 0), 0u);
  // Only the planted row is left: the window at 150 given to the failed call was not kept.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM provider_sessions"), "1");
}

}  // namespace
}  // namespace qx::storage
