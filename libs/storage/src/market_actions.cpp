// Corporate actions with their check times, and trading-session windows.
#include <unordered_map>

#include "market_internal.hpp"
#include "qx/model/time_lengths.hpp"
#include "store_lock.hpp"

namespace qx::storage {

using sql::Connection;

// Replaces actions one ex-date at a time: dates absent from the span keep their stored rows. It
// opens no transaction, so callers wrap it in theirs to keep a failure between a delete and its
// inserts from being committed.
sql::Status replace_actions_by_date(Connection& conn, std::string_view provider_id, const std::string& symbol,
                                    std::span<const CorporateAction> actions) {
  QX_TRY(auto del, conn.prepare("DELETE FROM provider_actions WHERE provider_id=?1 AND symbol_id=?2 AND ex_date_utc_ms=?3"));
  QX_TRY(auto ins, conn.prepare("INSERT INTO provider_actions\n"
                                "(provider_id,symbol_id,ex_date_utc_ms,event_order,dividend_per_share,split_numerator,"
                                "split_denominator)\n"
                                "VALUES(?1,?2,?3,?4,?5,?6,?7)"));
  // Holds the next event_order for each date. A date seen for the first time starts at 0, which
  // also marks that its old rows are still to be deleted.
  std::unordered_map<std::int64_t, std::int64_t> next_order;
  for (const CorporateAction& a : actions) {
    std::int64_t& order = next_order[a.exDateUtcMs];
    // The delete runs once per date, before its first insert. With two actions on one date, the
    // first clears the date and is stored as 0, the second is stored as 1; deleting again would
    // lose the first. Since the count is kept per date, actions of one date need not be adjacent.
    if (order == 0) {
      del.reset();
      QX_CHECK(del.bind_all(provider_id, symbol, a.exDateUtcMs));
      QX_CHECK(del.execute());
    }
    ins.reset();
    QX_CHECK(ins.bind_all(provider_id, symbol, a.exDateUtcMs, order, a.dividendPerShare, a.splitNumerator,
                          a.splitDenominator));
    QX_CHECK(ins.execute());
    ++order;
  }
  return {};
}

// An empty result means no check was recorded for this provider and symbol. A check that found no
// actions still has a time, because replace_actions records it even for an empty span.
StorageResult<std::optional<std::int64_t>> Store::actions_checked_at(std::string_view provider_id,
                                                                     const SymbolId& symbol) {
  return locked([&](Connection& c) -> StorageResult<std::optional<std::int64_t>> {
    QX_TRY(auto stmt, c.prepare("SELECT checked_at FROM provider_action_sync WHERE provider_id=?1 AND symbol_id=?2"));
    QX_CHECK(stmt.bind_all(provider_id, symbol.to_string()));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<std::int64_t>{};
    QX_TRY(std::int64_t at, stmt.int64(0));
    return std::optional<std::int64_t>(at);
  });
}

StorageStatus Store::replace_actions(std::string_view provider_id, const SymbolId& symbol,
                                     std::span<const CorporateAction> actions, std::int64_t checked_at_ms) {
  const std::string symbol_text = symbol.to_string();
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    // The conflict clause updates the time only if the new check is at least as recent. With 200
    // recorded, a check at 100 changes no row, while one at 200 or 300 changes one; that count
    // decides below whether the actions are replaced.
    QX_TRY(auto sync, c.prepare("INSERT INTO provider_action_sync VALUES(?1,?2,?3)\n"
                                "ON CONFLICT(provider_id,symbol_id) DO UPDATE SET checked_at=excluded.checked_at\n"
                                "WHERE excluded.checked_at>=provider_action_sync.checked_at"));
    QX_CHECK(sync.bind_all(provider_id, symbol_text, checked_at_ms));
    QX_TRY(std::int64_t recorded, sync.execute());
    // An older check than the one recorded must not replace what the newer one found.
    if (recorded > 0) {
      // All dates are cleared first, since replace_actions_by_date clears just those in the new
      // list and a withdrawn action on another date would stay. An empty list therefore leaves the
      // symbol with no actions.
      QX_TRY(auto del, c.prepare("DELETE FROM provider_actions WHERE provider_id=?1 AND symbol_id=?2"));
      QX_CHECK(del.bind_all(provider_id, symbol_text));
      QX_CHECK(del.execute());
      QX_CHECK(replace_actions_by_date(c, provider_id, symbol_text, actions));
    }
    return tx.commit();
  });
}

// Actions come back by ex-date, and within a date in the order they were handed over when stored,
// which event_order preserves.
StorageResult<std::vector<CorporateAction>> Store::load_actions(std::string_view provider_id, const SymbolId& symbol) {
  return locked([&](Connection& c) -> StorageResult<std::vector<CorporateAction>> {
    QX_TRY(auto stmt, c.prepare("SELECT ex_date_utc_ms, dividend_per_share, split_numerator, split_denominator\n"
                                "FROM provider_actions\n"
                                "WHERE provider_id = ?1 AND symbol_id = ?2\n"
                                "ORDER BY ex_date_utc_ms ASC, event_order ASC"));
    QX_CHECK(stmt.bind_all(provider_id, symbol.to_string()));
    std::vector<CorporateAction> out;
    for (;;) {
      QX_TRY(bool row, stmt.step());
      if (!row) break;
      CorporateAction a;
      a.symbolId = symbol;
      QX_TRY(a.exDateUtcMs, stmt.int64(0));
      QX_TRY(a.dividendPerShare, stmt.real(1));
      QX_TRY(a.splitNumerator, stmt.real(2));
      QX_TRY(a.splitDenominator, stmt.real(3));
      out.push_back(std::move(a));
    }
    return out;
  });
}

// Merges by date: it neither removes actions on other dates nor touches the recorded check time,
// unlike replace_actions. The result is the number of actions passed in, not the number that
// differed from stored ones.
StorageResult<std::uint64_t> Store::store_actions(std::string_view provider_id, const SymbolId& symbol,
                                                  std::span<const CorporateAction> actions) {
  if (actions.empty()) return std::uint64_t{0};
  const std::string symbol_text = symbol.to_string();
  return locked([&](Connection& c) -> StorageResult<std::uint64_t> {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    QX_CHECK(replace_actions_by_date(c, provider_id, symbol_text, actions));
    QX_CHECK(tx.commit());
    return static_cast<std::uint64_t>(actions.size());
  });
}

// Writes the given windows, then answers from the table, so the result can also hold windows
// stored by earlier calls and may omit given ones outside the range. An empty map makes this a
// plain read.
StorageResult<SessionWindows> Store::merge_sessions(std::string_view provider_id, const SymbolId& symbol,
                                                    std::int64_t from_ms, std::int64_t to_ms,
                                                    const SessionWindows& sessions) {
  const std::string symbol_text = symbol.to_string();
  return locked([&](Connection& c) -> StorageResult<SessionWindows> {
    QX_TRY(auto tx, sql::Transaction::begin(c));
    if (!sessions.empty()) {
      // The WHERE clause leaves a row untouched when its end and kind are already the same. The
      // values are positional, so they depend on the table's column order.
      QX_TRY(auto ins, c.prepare("INSERT INTO provider_sessions VALUES (?1,?2,?3,?4,?5)\n"
                                 "ON CONFLICT(provider_id,symbol_id,start_ms) DO UPDATE SET end_ms=excluded.end_ms, "
                                 "kind=excluded.kind\n"
                                 "WHERE provider_sessions.end_ms!=excluded.end_ms OR "
                                 "provider_sessions.kind!=excluded.kind"));
      for (const auto& [start, window] : sessions) {
        std::string kind;
        json::write_session_kind_json(kind, window.second);
        ins.reset();
        QX_CHECK(ins.bind_all(provider_id, symbol_text, start, window.first, kind));
        QX_CHECK(ins.execute());
      }
    }
    // A window may begin before from_ms and still reach into the range, so the search starts one
    // day earlier. Windows that began before that are not found. The test keeps the subtraction
    // from going below kMinTime.
    std::int64_t lower = from_ms < kMinTime + kMsPerDay ? kMinTime : from_ms - kMsPerDay;
    QX_TRY(auto sel, c.prepare("SELECT start_ms,end_ms,kind FROM provider_sessions\n"
                               "WHERE provider_id=?1 AND symbol_id=?2 AND start_ms BETWEEN ?3 AND ?4 AND end_ms>?5"));
    // For a range of 1000 to 2000, a window 900 to 1000 is left out, 900 to 1001 is included, and
    // one starting exactly at 2000 is included too.
    QX_CHECK(sel.bind_all(provider_id, symbol_text, lower, to_ms, from_ms));
    SessionWindows out;
    for (;;) {
      QX_TRY(bool row, sel.step());
      if (!row) break;
      QX_TRY(std::int64_t start, sel.int64(0));
      QX_TRY(std::int64_t end, sel.int64(1));
      QX_TRY(std::string kind_text, sel.text(2));
      json::TextReader reader(kind_text);
      auto kind = json::read_session_kind_json(reader);
      if (!kind) return tl::unexpected(StorageError::serialization(kind.error().text()));
      // Text left over after the kind counts as corrupt data. Both errors return before the
      // commit, so unreadable stored windows also keep the new ones from being committed.
      if (auto rest = reader.end(); !rest) return tl::unexpected(StorageError::serialization(rest.error().text()));
      out[start] = {end, *kind};
    }
    QX_CHECK(tx.commit());
    return out;
  });
}

}  // namespace qx::storage
