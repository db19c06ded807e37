// Cached provider bars: the overwrite rule, the three ways a write marks bars closed,
// the reads, the newest vintage and the daily-history rewrite.
#include <algorithm>

#include "market_internal.hpp"
#include "qx/model/refusals.hpp"
#include "store_lock.hpp"

namespace qx::storage {

namespace {

using sql::Connection;

// The overwrite rule: a closed bar beats an open one whatever their observation times, and between
// equals the later or equally late observation wins. A stored closed bar observed at 100
// withstands an open one from 200, while a stored open bar from 100 yields to a closed one from
// 50. next_open_ms is not in the update list, so an overwrite keeps it.
constexpr const char* kUpsertBar =
    "INSERT INTO raw_provider_bars (provider_id, symbol_id, timeframe, time_utc_ms, open, high, low, close, volume, "
    "is_closed, observed_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
    "ON CONFLICT(provider_id, symbol_id, timeframe, time_utc_ms) DO UPDATE SET\n"
    "open = excluded.open,\n"
    "high = excluded.high,\n"
    "low = excluded.low,\n"
    "close = excluded.close,\n"
    "volume = excluded.volume,\n"
    "is_closed = excluded.is_closed, observed_at = excluded.observed_at\n"
    "WHERE excluded.is_closed > raw_provider_bars.is_closed OR\n"
    "(excluded.is_closed = raw_provider_bars.is_closed AND excluded.observed_at >= raw_provider_bars.observed_at)";

// Starts at open, not time, so its columns do not fit read_bar; upsert_raw_bars reads them by
// hand.
constexpr const char* kStoredBar =
    "SELECT open,high,low,close,volume,is_closed FROM raw_provider_bars\n"
    "WHERE provider_id=?1 AND symbol_id=?2 AND timeframe=?3 AND time_utc_ms=?4";

constexpr const char* kBarState =
    "SELECT is_closed, observed_at FROM raw_provider_bars\n"
    "WHERE provider_id=?1 AND symbol_id=?2 AND timeframe=?3 AND time_utc_ms=?4";

// Touches closed rows only, so it has to run after the bars of the same batch have been written.
constexpr const char* kSetNextOpen =
    "UPDATE raw_provider_bars SET next_open_ms=?5\n"
    "WHERE provider_id=?1 AND symbol_id=?2 AND timeframe=?3 AND time_utc_ms=?4 AND is_closed=1";

// Descending order is what makes LIMIT keep the newest bars; latest_bars turns them round
// afterwards.
constexpr const char* kLatestBars =
    "SELECT time_utc_ms, open, high, low, close, volume\n"
    "FROM raw_provider_bars\n"
    "WHERE provider_id = ?1 AND symbol_id = ?2 AND timeframe = ?3\n"
    "ORDER BY time_utc_ms DESC\n"
    "LIMIT ?4";

// The first six columns must stay in the order read_bar expects, with the two state columns after
// them. The bound is strict, so a caller paging backwards can pass the oldest time it holds
// without getting that bar again.
constexpr const char* kBarRowsBefore =
    "SELECT time_utc_ms, open, high, low, close, volume, is_closed, next_open_ms\n"
    "FROM raw_provider_bars\n"
    "WHERE provider_id = ?1 AND symbol_id = ?2 AND timeframe = ?3 AND time_utc_ms < ?4\n"
    "ORDER BY time_utc_ms DESC\n"
    "LIMIT ?5";

constexpr const char* kBarsBefore =
    "SELECT time_utc_ms, open, high, low, close, volume\n"
    "FROM raw_provider_bars\n"
    "WHERE provider_id = ?1 AND symbol_id = ?2 AND timeframe = ?3 AND time_utc_ms < ?4\n"
    "ORDER BY time_utc_ms DESC\n"
    "LIMIT ?5";

constexpr const char* kBarsSince =
    "SELECT time_utc_ms, open, high, low, close, volume\n"
    "FROM raw_provider_bars\n"
    "WHERE provider_id = ?1 AND symbol_id = ?2 AND timeframe = ?3 AND time_utc_ms >= ?4\n"
    "ORDER BY time_utc_ms ASC";

// MAX without GROUP BY yields one row even when nothing matches, holding NULL.
constexpr const char* kLatestBarTime =
    "SELECT MAX(time_utc_ms) FROM raw_provider_bars WHERE provider_id = ?1 AND symbol_id = ?2 AND timeframe = ?3";

// A half-open range: from 100 to 200 includes a bar at 100 and leaves out one at 200, so adjoining
// ranges share no bar.
constexpr const char* kClosedBarsBetween =
    "SELECT time_utc_ms, open, high, low, close, volume FROM raw_provider_bars\n"
    "WHERE provider_id=?1 AND symbol_id=?2 AND timeframe=?3 AND is_closed=1\n"
    "AND time_utc_ms>=?4 AND time_utc_ms<?5 ORDER BY time_utc_ms";

// The prefix is compared through substr, so '%' and '_' in it have no special meaning as they
// would with LIKE. The newest vintage is the greatest provider_id in text order; bar and
// observation times play no part, so ids under one prefix must sort by age as text.
constexpr const char* kLatestVintage =
    "SELECT provider_id FROM raw_provider_bars WHERE symbol_id=?1 AND timeframe=?2\n"
    "AND substr(provider_id,1,length(?3))=?3 ORDER BY provider_id DESC LIMIT 1";

// Reads by position: time, open, high, low, close, volume in columns 0 to 5. Any query passed
// through here must select them in that order.
sql::Result<Bar> read_bar(const sql::Statement& s) {
  Bar b;
  QX_TRY(b.time, s.int64(0));
  QX_TRY(b.open, s.real(1));
  QX_TRY(b.high, s.real(2));
  QX_TRY(b.low, s.real(3));
  QX_TRY(b.close, s.real(4));
  QX_TRY(b.volume, s.real(5));
  return b;
}

// Keeps the order of the query; callers that select newest first reverse the result themselves.
sql::Result<std::vector<Bar>> collect_bars(sql::Statement& s, std::uint64_t expected = 0) {
  std::vector<Bar> out;
  // expected is just a hint. A limit of 200 reserves 200 places, while a limit of a million
  // reserves 65536 and the vector grows if that many rows really exist, so a huge limit costs no
  // memory up front.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 1u << 16)));
  for (;;) {
    QX_TRY(bool row, s.step());
    if (!row) break;
    QX_TRY(Bar b, read_bar(s));
    out.push_back(b);
  }
  return out;
}

// Selects the newest rows before the bound, then reverses them to ascending time. The caller must
// already hold the store's connection.
sql::Result<std::vector<BarRow>> read_bar_rows_before(Connection& c, std::string_view provider_id,
                                                      const std::string& symbol, const std::string& timeframe,
                                                      std::int64_t before_ms, std::uint64_t limit) {
  QX_TRY(auto stmt, c.prepare_cached(kBarRowsBefore));
  QX_CHECK(stmt->bind_all(provider_id, symbol, timeframe, before_ms, sql::saturating_limit(limit)));
  std::vector<BarRow> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1u << 16)));
  for (;;) {
    QX_TRY(bool row, stmt->step());
    if (!row) break;
    BarRow r;
    QX_TRY(r.bar, read_bar(*stmt));
    QX_TRY(r.is_closed, stmt->boolean(6));
    // May be empty: the bar upsert does not write this column, so it is filled only where
    // kSetNextOpen has set it.
    QX_TRY(r.next_open_ms, stmt->opt_int64(7));
    out.push_back(r);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

// Returns one outcome per bar, in input order: the given bar if it was written, otherwise the
// stored one that prevailed. It opens no transaction, and an invalid bar stops it after earlier
// bars have been written, so the caller must hold one and commit only on success.
sql::Result<std::vector<BarUpsertOutcome>> upsert_raw_bars(Connection& conn, std::string_view provider_id,
                                                           const std::string& symbol, const std::string& timeframe,
                                                           std::span<const Bar> bars, std::int64_t closed_before_ms,
                                                           const ClosedFlags& closed_flags,
                                                           std::int64_t observed_at_ms) {
  QX_TRY(auto upsert, conn.prepare_cached(kUpsertBar));
  // These four values are the same for the whole batch and are bound once. The loop relies on
  // rewind keeping them and binds just parameters 4 to 10 again.
  QX_CHECK(upsert->bind(1, provider_id));
  QX_CHECK(upsert->bind(2, symbol));
  QX_CHECK(upsert->bind(3, timeframe));
  QX_CHECK(upsert->bind(11, observed_at_ms));
  std::optional<sql::CachedStatement> stored;  // prepared on the first bar that loses

  std::vector<BarUpsertOutcome> outcomes;
  outcomes.reserve(bars.size());
  for (const Bar& bar : bars) {
    if (!bar.is_valid())
      return tl::unexpected(StorageError::invalid_input(refusals::invalid_bar(std::to_string(bar.time))));
    bool closed;
    // An explicit flag for a bar's time overrides the cutoff. With a cutoff of 300, bars at 100
    // and 200 are closed and one at 300 is open, unless a flag for 300 says it is closed.
    if (auto it = closed_flags.find(bar.time); it != closed_flags.end()) closed = it->second;
    else closed = bar.time < closed_before_ms;

    upsert->rewind();
    QX_CHECK(upsert->bind(4, bar.time));
    QX_CHECK(upsert->bind(5, bar.open));
    QX_CHECK(upsert->bind(6, bar.high));
    QX_CHECK(upsert->bind(7, bar.low));
    QX_CHECK(upsert->bind(8, bar.close));
    QX_CHECK(upsert->bind(9, bar.volume));
    QX_CHECK(upsert->bind(10, closed));
    QX_TRY(std::int64_t changed, upsert->execute());
    // Changed means that a row was inserted or overwritten, not that a price differs: the same bar
    // observed again later wins the conflict and counts as well.
    if (changed > 0) {
      outcomes.push_back(BarUpsertOutcome{bar, closed, true});
      continue;
    }

    // Most of the setup for reading stored bars is skipped when the whole batch wins. Once
    // prepared, the statement is reused with its first three values still bound.
    if (!stored) {
      QX_TRY(auto s, conn.prepare_cached(kStoredBar));
      stored.emplace(std::move(s));
      QX_CHECK((*stored)->bind(1, provider_id));
      QX_CHECK((*stored)->bind(2, symbol));
      QX_CHECK((*stored)->bind(3, timeframe));
    }
    sql::Statement& s = **stored;
    s.rewind();
    QX_CHECK(s.bind(4, bar.time));
    QX_TRY(bool row, s.step());
    // The upsert leaves the table unchanged only when a row with this key exists and wins, so
    // finding none here is an error, not an empty result.
    if (!row) return tl::unexpected(StorageError::sqlite("query returned no rows"));
    BarUpsertOutcome o;
    o.bar.time = bar.time;
    QX_TRY(o.bar.open, s.real(0));
    QX_TRY(o.bar.high, s.real(1));
    QX_TRY(o.bar.low, s.real(2));
    QX_TRY(o.bar.close, s.real(3));
    QX_TRY(o.bar.volume, s.real(4));
    QX_TRY(o.is_closed, s.boolean(5));
    o.changed = false;
    outcomes.push_back(o);
  }
  return outcomes;
}

// Gives the newest bars, oldest first. With bars at 100, 200 and 300 and a limit of 2, the query
// yields 300 and 200, and the reversal returns 200 and 300.
StorageResult<std::vector<Bar>> Store::latest_bars(std::string_view provider_id, const SymbolId& symbol,
                                                   const Timeframe& timeframe, std::uint64_t limit) {
  return locked([&](Connection& c) -> StorageResult<std::vector<Bar>> {
    QX_TRY(auto stmt, c.prepare_cached(kLatestBars));
    // SQLite integers are signed and a negative LIMIT means no limit, so the unsigned limit is not
    // simply cast.
    QX_CHECK(stmt->bind_all(provider_id, symbol.to_string(), timeframe.code(), sql::saturating_limit(limit)));
    QX_TRY(auto bars, collect_bars(*stmt, limit));
    std::reverse(bars.begin(), bars.end());
    return bars;
  });
}

StorageResult<std::vector<BarRow>> Store::bar_rows_before(std::string_view provider_id, const SymbolId& symbol,
                                                          const Timeframe& timeframe, std::int64_t before_ms,
                                                          std::uint64_t limit) {
  return locked([&](Connection& c) {
    return read_bar_rows_before(c, provider_id, symbol.to_string(), timeframe.code(), before_ms, limit);
  });
}

// The rows of bar_rows_before without their state; the same filter, order and limit,
// reading only the columns a bar needs.
StorageResult<std::vector<Bar>> Store::bars_before(std::string_view provider_id, const SymbolId& symbol,
                                                   const Timeframe& timeframe, std::int64_t before_ms,
                                                   std::uint64_t limit) {
  return locked([&](Connection& c) -> StorageResult<std::vector<Bar>> {
    QX_TRY(auto stmt, c.prepare_cached(kBarsBefore));
    QX_CHECK(stmt->bind_all(provider_id, symbol.to_string(), timeframe.code(), before_ms, sql::saturating_limit(limit)));
    QX_TRY(auto bars, collect_bars(*stmt, limit));
    std::reverse(bars.begin(), bars.end());
    return bars;
  });
}

// The start is inclusive and there is no limit, so the result grows with the stored history. The
// query already sorts ascending, hence no reversal.
StorageResult<std::vector<Bar>> Store::bars_since(std::string_view provider_id, const SymbolId& symbol,
                                                  const Timeframe& timeframe, std::int64_t from_ms) {
  return locked([&](Connection& c) -> StorageResult<std::vector<Bar>> {
    QX_TRY(auto stmt, c.prepare_cached(kBarsSince));
    QX_CHECK(stmt->bind_all(provider_id, symbol.to_string(), timeframe.code(), from_ms));
    return collect_bars(*stmt);
  });
}

StorageResult<std::optional<std::int64_t>> Store::latest_bar_time(std::string_view provider_id,
                                                                  const SymbolId& symbol,
                                                                  const Timeframe& timeframe) {
  return locked([&](Connection& c) -> StorageResult<std::optional<std::int64_t>> {
    QX_TRY(auto stmt, c.prepare_cached(kLatestBarTime));
    QX_CHECK(stmt->bind_all(provider_id, symbol.to_string(), timeframe.code()));
    QX_TRY(bool row, stmt->step());
    if (!row) return tl::unexpected(StorageError::sqlite("query returned no rows"));
    // NULL from MAX becomes an empty optional, which is how a series without bars is reported. A
    // missing row, checked above, is an error instead.
    return stmt->opt_int64(0);
  });
}

// An empty result means there is no such bar, as distinct from a stored bar that is still open.
StorageResult<std::optional<BarState>> Store::bar_state(std::string_view provider_id, const SymbolId& symbol,
                                                        const Timeframe& timeframe, std::int64_t time_ms) {
  return locked([&](Connection& c) -> StorageResult<std::optional<BarState>> {
    QX_TRY(auto stmt, c.prepare_cached(kBarState));
    QX_CHECK(stmt->bind_all(provider_id, symbol.to_string(), timeframe.code(), time_ms));
    QX_TRY(bool row, stmt->step());
    if (!row) return std::optional<BarState>{};
    BarState state;
    QX_TRY(state.is_closed, stmt->boolean(0));
    QX_TRY(state.observed_at_ms, stmt->int64(1));
    return std::optional<BarState>(state);
  });
}

StorageResult<std::vector<Bar>> Store::closed_bars_between(std::string_view provider_id, const SymbolId& symbol,
                                                           const Timeframe& timeframe, std::int64_t from_ms,
                                                           std::int64_t to_ms) {
  return locked([&](Connection& c) -> StorageResult<std::vector<Bar>> {
    QX_TRY(auto stmt, c.prepare_cached(kClosedBarsBetween));
    QX_CHECK(stmt->bind_all(provider_id, symbol.to_string(), timeframe.code(), from_ms, to_ms));
    return collect_bars(*stmt);
  });
}

// Takes the last bar as still forming and those before it as closed: of 100, 200 and 300, only 300
// is stored open. The cutoff is the time of the last element, so bars must be in ascending order.
StorageResult<std::uint64_t> Store::store_bars(std::string_view provider_id, const SymbolId& symbol,
                                               const Timeframe& timeframe, std::span<const Bar> bars) {
  // back() must not be called on an empty span; the substitute has no effect, as
  // store_bars_detailed returns early without bars.
  std::int64_t closed_before = bars.empty() ? kMinTime : bars.back().time;
  return store_bars_with_next_opens(provider_id, symbol, timeframe, bars, closed_before, {});
}

// The caller sets the cutoff, so the last bar can be stored as closed too. A bar exactly at
// closed_before_ms stays open.
StorageResult<std::uint64_t> Store::store_bars_closed_before(std::string_view provider_id, const SymbolId& symbol,
                                                             const Timeframe& timeframe, std::span<const Bar> bars,
                                                             std::int64_t closed_before_ms) {
  return store_bars_with_next_opens(provider_id, symbol, timeframe, bars, closed_before_ms, {});
}

StorageResult<std::uint64_t> Store::store_bars_with_next_opens(std::string_view provider_id, const SymbolId& symbol,
                                                               const Timeframe& timeframe, std::span<const Bar> bars,
                                                               std::int64_t closed_before_ms,
                                                               std::span<const NextOpen> next_opens) {
  // The clock is read once, so all bars of the batch carry the same observation time for the
  // overwrite rule.
  std::int64_t now = now_epoch_ms();
  return store_bars_detailed(provider_id, symbol, timeframe, bars, closed_before_ms, next_opens, ClosedFlags{}, now)
      .map([](const std::vector<BarUpsertOutcome>& outcomes) {
        // Bars that lost to a stored row are not counted, so the result can be smaller than the
        // number passed in.
        return static_cast<std::uint64_t>(
            std::count_if(outcomes.begin(), outcomes.end(), [](const BarUpsertOutcome& o) { return o.changed; }));
      });
}

// The most general bar write, which the other store_bars methods end up in. Bars and next opens
// share one transaction, so a failure in either leaves the commit unreached.
StorageResult<std::vector<BarUpsertOutcome>> Store::store_bars_detailed(
    std::string_view provider_id, const SymbolId& symbol, const Timeframe& timeframe, std::span<const Bar> bars,
    std::int64_t closed_before_ms, std::span<const NextOpen> next_opens, const ClosedFlags& closed_flags,
    std::int64_t observed_at_ms) {
  // Without bars nothing is written, and next_opens is ignored as well.
  if (bars.empty()) return std::vector<BarUpsertOutcome>{};
  const std::string symbol_text = symbol.to_string();
  const std::string code = timeframe.code();
  return locked([&](Connection& c) -> StorageResult<std::vector<BarUpsertOutcome>> {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_TRY(auto outcomes,
           upsert_raw_bars(c, provider_id, symbol_text, code, bars, closed_before_ms, closed_flags, observed_at_ms));
    if (!next_opens.empty()) {
      // Runs after the upsert so that bars closed by this batch are matched. A time whose stored
      // row is open or absent updates nothing and raises no error.
      QX_TRY(auto update, c.prepare_cached(kSetNextOpen));
      QX_CHECK(update->bind(1, provider_id));
      QX_CHECK(update->bind(2, symbol_text));
      QX_CHECK(update->bind(3, code));
      for (const auto& [time, next_open] : next_opens) {
        update->rewind();
        QX_CHECK(update->bind(4, time));
        QX_CHECK(update->bind(5, next_open));
        QX_CHECK(update->execute());
      }
    }
    QX_CHECK(tx.commit());
    return outcomes;
  });
}

StorageResult<std::optional<std::string>> Store::latest_vintage(std::string_view prefix, const SymbolId& symbol,
                                                                const Timeframe& timeframe) {
  return locked([&](Connection& c) -> StorageResult<std::optional<std::string>> {
    QX_TRY(auto stmt, c.prepare(kLatestVintage));
    QX_CHECK(stmt.bind_all(symbol.to_string(), timeframe.code(), prefix));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>{};
    QX_TRY(auto id, stmt.text(0));
    return std::optional<std::string>(std::move(id));
  });
}

// Without a previous history there is nothing to compare with, so stored daily bars and actions
// are replaced entirely.
StorageStatus Store::replace_daily_history(std::string_view provider_id, const SymbolId& symbol,
                                           std::span<const Bar> bars, std::span<const CorporateAction> actions) {
  return replace_daily_history_flagged(provider_id, symbol, std::nullopt, bars, actions);
}

// Compares the new history with previous and rewrites just the bars from the first difference on.
// The matching leading bars are not checked against the table, so previous must be what is stored,
// and both lists must ascend in time.
StorageStatus Store::replace_daily_history_flagged(std::string_view provider_id, const SymbolId& symbol,
                                                   const std::optional<DailyHistory>& previous,
                                                   std::span<const Bar> bars,
                                                   std::span<const CorporateAction> actions) {
  std::size_t first_change = 0;
  std::int64_t start = kMinTime;
  bool bars_changed = true;
  bool actions_changed = true;
  if (previous) {
    const auto& p = previous->bars;
    while (first_change < p.size() && first_change < bars.size() && p[first_change] == bars[first_change])
      ++first_change;
    bars_changed = !(first_change == p.size() && first_change == bars.size());
    // Deletion must start at the earlier of the two times. If 100, 200, 300 becomes 100, 200, 250,
    // 300, the first difference is at index 2 and start is min(300, 250) = 250. If the list
    // shrinks to 100, 200, start is 300 and nothing is written back.
    if (first_change < p.size() && first_change < bars.size())
      start = std::min(p[first_change].time, bars[first_change].time);
    else if (first_change < p.size())
      start = p[first_change].time;
    else if (first_change < bars.size())
      start = bars[first_change].time;
    // Passing both end iterators makes a different length count as a change. The order of the
    // actions matters as well.
    actions_changed = !std::equal(actions.begin(), actions.end(), previous->actions.begin(), previous->actions.end());
  }
  if (!bars_changed && !actions_changed) return {};

  const std::string symbol_text = symbol.to_string();
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    if (bars_changed) {
      // Deleting first is required: an upsert alone would keep bars missing from the new history,
      // and a stored closed bar would withstand a new open one at the same time.
      QX_TRY(auto del, c.prepare("DELETE FROM raw_provider_bars WHERE provider_id=?1 AND symbol_id=?2 "
                                 "AND timeframe='1d' AND time_utc_ms>=?3"));
      QX_CHECK(del.bind_all(provider_id, symbol_text, start));
      QX_CHECK(del.execute());
      // The cutoff comes from the whole new list, not from the tail being written. first_change
      // cannot exceed bars.size(), so the subspan is valid, and empty when bars were merely
      // dropped from the end.
      std::int64_t closed_before = bars.empty() ? kMinTime : bars.back().time;
      QX_CHECK(upsert_raw_bars(c, provider_id, symbol_text, Timeframe::D1.code(), bars.subspan(first_change),
                               closed_before, ClosedFlags{}, now_epoch_ms()));
    }
    if (actions_changed) {
      // Actions are replaced as a whole, because replace_actions_by_date would leave dates that
      // the new list lacks. The check time in provider_action_sync is not changed here.
      QX_TRY(auto del, c.prepare("DELETE FROM provider_actions WHERE provider_id=?1 AND symbol_id=?2"));
      QX_CHECK(del.bind_all(provider_id, symbol_text));
      QX_CHECK(del.execute());
      QX_CHECK(replace_actions_by_date(c, provider_id, symbol_text, actions));
    }
    return tx.commit();
  });
}

}  // namespace qx::storage
