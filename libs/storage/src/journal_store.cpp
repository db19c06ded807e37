// The trade journal: one row per trade, the entry's legs and lists kept as JSON text.
#include <cmath>

#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "store_lock.hpp"
#include "user_records_internal.hpp"

namespace qx::storage {

using sql::Connection;

namespace {

constexpr const char* kColumns =
    "id, plan_id, symbol, timeframe, side, plan_name, account_size, currency, thesis, plan_snapshot_json, "
    "executions_json, entry_price, exit_price, planned_sl, planned_tp, realized_pnl, account_return_pct, outcome, "
    "r_multiple, holding_high, holding_low, deviations_json, tags_json, notes, snapshot_data_url, opened_at_ms, "
    "closed_at_ms, updated_at_ms";

sql::Result<std::optional<double>> opt_real(const sql::Statement& s, int col) {
  if (s.is_null(col)) return std::optional<double>{};
  QX_TRY(double v, s.real(col));
  return std::optional<double>(v);
}

std::vector<std::string> string_list_or_empty(const std::optional<std::string>& text) {
  if (!text) return {};
  auto list = json::from_json<std::vector<std::string>>(*text);
  return list ? std::move(*list) : std::vector<std::string>{};
}

// One selected row (the columns in table order) as an entry. Stored JSON that does not
// read gives an absent snapshot or an empty list; a wrongly typed column fails the row.
sql::Result<JournalEntryRecord> read_journal_entry_row(const sql::Statement& s) {
  JournalEntryRecord e;
  QX_TRY(auto snapshot, s.opt_text(9));
  if (snapshot) {
    auto plan = json::read_trade_plan_json(*snapshot);
    if (plan) e.planSnapshot = std::move(*plan);
  }
  QX_TRY(auto executions, s.opt_text(10));
  if (executions) {
    auto legs = read_journal_execution_legs_column(*executions);
    if (legs) e.executions = std::move(*legs);
  }
  QX_TRY(auto deviations, s.opt_text(21));
  e.deviations = string_list_or_empty(deviations);
  QX_TRY(auto tags, s.opt_text(22));
  e.tags = string_list_or_empty(tags);
  QX_TRY(e.id, s.text(0));
  QX_TRY(e.planId, s.text(1));
  QX_TRY(e.symbol, s.text(2));
  QX_TRY(e.timeframe, s.text(3));
  QX_TRY(e.side, s.text(4));
  QX_TRY(e.planName, s.text(5));
  QX_TRY(e.accountSize, opt_real(s, 6));
  QX_TRY(e.currency, s.text(7));
  QX_TRY(e.thesis, s.text(8));
  QX_TRY(e.entryPrice, opt_real(s, 11));
  QX_TRY(e.exitPrice, opt_real(s, 12));
  QX_TRY(e.plannedSl, opt_real(s, 13));
  QX_TRY(e.plannedTp, opt_real(s, 14));
  QX_TRY(e.realizedPnl, opt_real(s, 15));
  QX_TRY(e.accountReturnPct, opt_real(s, 16));
  QX_TRY(e.outcome, s.text(17));
  QX_TRY(e.rMultiple, opt_real(s, 18));
  QX_TRY(e.holdingHigh, opt_real(s, 19));
  QX_TRY(e.holdingLow, opt_real(s, 20));
  QX_TRY(e.notes, s.text(23));
  QX_TRY(e.snapshotDataUrl, s.opt_text(24));
  QX_TRY(e.openedAtMs, s.int64(25));
  QX_TRY(e.closedAtMs, s.opt_int64(26));
  QX_TRY(e.updatedAtMs, s.int64(27));
  return e;
}

// A missing or non-finite number is stored as NULL: it reads back as absent.
sql::Status bind_opt_real(sql::Statement& s, int index, const std::optional<double>& v) {
  if (v && std::isfinite(*v)) return s.bind(index, *v);
  return s.bind_null(index);
}

// The columns of an entry that are stored as text derived from it.
struct EncodedJournalColumns {
  std::optional<std::string> snapshot;
  std::string executions;
  std::string deviations;
  std::string tags;
  std::string currency;
};

EncodedJournalColumns encode_journal_columns(const JournalEntryRecord& entry) {
  EncodedJournalColumns out;
  if (entry.planSnapshot) {
    out.snapshot = json::new_sink();
    json::write_trade_plan_json(*out.snapshot, *entry.planSnapshot);
  }
  out.executions = json::new_sink();
  encode_journal_execution_legs_json(out.executions, entry.executions);
  out.deviations = json::to_json(entry.deviations);
  out.tags = json::to_json(entry.tags);
  out.currency = std::string(unicode::trim_white_space(entry.currency));
  if (out.currency.empty()) out.currency = default_currency();
  return out;
}

// A rewrite keeps the first write's plan, symbol, timeframe, side and opening time, and
// a stored plan snapshot or snapshot image that the new entry lacks. The statements are
// appended, not joined with `+`: GCC 12 takes `std::string(...) + text` for a copy past
// the string's buffer and warns.
std::string journal_upsert_sql() {
  std::string sql = "INSERT INTO plan_journal_entries (";
  sql += kColumns;
  sql += ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,"
         "?22,?23,?24,?25,?26,?27,?28)\n"
         "ON CONFLICT(id) DO UPDATE SET\n"
         "plan_name = excluded.plan_name, account_size = excluded.account_size,\n"
         "currency = excluded.currency, thesis = excluded.thesis,\n"
         "plan_snapshot_json = COALESCE(excluded.plan_snapshot_json, "
         "plan_journal_entries.plan_snapshot_json),\n"
         "executions_json = excluded.executions_json, entry_price = excluded.entry_price,\n"
         "exit_price = excluded.exit_price, planned_sl = excluded.planned_sl,\n"
         "planned_tp = excluded.planned_tp, realized_pnl = excluded.realized_pnl,\n"
         "account_return_pct = excluded.account_return_pct, outcome = excluded.outcome,\n"
         "r_multiple = excluded.r_multiple, holding_high = excluded.holding_high,\n"
         "holding_low = excluded.holding_low, deviations_json = excluded.deviations_json,\n"
         "tags_json = excluded.tags_json, notes = excluded.notes,\n"
         "snapshot_data_url = COALESCE(excluded.snapshot_data_url, "
         "plan_journal_entries.snapshot_data_url),\n"
         "closed_at_ms = excluded.closed_at_ms, updated_at_ms = excluded.updated_at_ms";
  return sql;
}

// The statement that reads entries: every column, then `rest` (FROM, WHERE, ORDER BY).
std::string select_entries(std::string_view rest) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += rest;
  return sql;
}

// Binds the parameters in column order; the first failure stops the rest.
sql::Status bind_journal_entry(sql::Statement& stmt, const std::string& id, const JournalEntryRecord& entry,
                               const EncodedJournalColumns& encoded, std::int64_t now) {
  sql::Status st = stmt.bind(1, id);
  auto text = [&](int i, const std::string& v) {
    if (st) st = stmt.bind(i, v);
  };
  auto real = [&](int i, const std::optional<double>& v) {
    if (st) st = bind_opt_real(stmt, i, v);
  };
  text(2, entry.planId);
  text(3, entry.symbol);
  text(4, entry.timeframe);
  text(5, entry.side);
  text(6, entry.planName);
  real(7, entry.accountSize);
  text(8, encoded.currency);
  text(9, entry.thesis);
  if (st) st = stmt.bind(10, encoded.snapshot);
  text(11, encoded.executions);
  real(12, entry.entryPrice);
  real(13, entry.exitPrice);
  real(14, entry.plannedSl);
  real(15, entry.plannedTp);
  real(16, entry.realizedPnl);
  real(17, entry.accountReturnPct);
  text(18, entry.outcome);
  real(19, entry.rMultiple);
  real(20, entry.holdingHigh);
  real(21, entry.holdingLow);
  text(22, encoded.deviations);
  text(23, encoded.tags);
  text(24, entry.notes);
  // The picture, megabytes of text, is bound where the entry holds it: SQLite's own copy
  // of it in the row it writes is enough.
  if (st) st = entry.snapshotDataUrl ? stmt.bind_kept(25, *entry.snapshotDataUrl) : stmt.bind_null(25);
  if (st) st = stmt.bind(26, entry.openedAtMs);
  if (st) st = entry.closedAtMs ? stmt.bind(27, *entry.closedAtMs) : stmt.bind_null(27);
  if (st) st = stmt.bind(28, now);
  return st;
}

}  // namespace

sql::Result<std::vector<JournalEntryRecord>> read_journal_entries(Connection& c, std::optional<std::int64_t> limit) {
  std::string sql = select_entries(" FROM plan_journal_entries ORDER BY opened_at_ms DESC, id DESC");
  if (limit) sql += " LIMIT ?1";
  QX_TRY(auto stmt, c.prepare(sql));
  if (limit) QX_CHECK(stmt.bind(1, *limit));
  std::vector<JournalEntryRecord> out;
  for (;;) {
    QX_TRY(bool row, stmt.step());
    if (!row) break;
    QX_TRY(auto e, read_journal_entry_row(stmt));
    out.push_back(std::move(e));
  }
  return out;
}

StorageResult<std::vector<JournalEntryRecord>> Store::list_journal_entries(std::uint64_t limit) {
  std::int64_t n = limit == 0 ? 1 : (limit > 500 ? 500 : static_cast<std::int64_t>(limit));
  return locked([&](Connection& c) { return read_journal_entries(c, n); });
}

StorageResult<std::optional<JournalEntryRecord>> Store::open_journal_entry_for_plan(std::string_view plan_id) {
  return locked([&](Connection& c) -> StorageResult<std::optional<JournalEntryRecord>> {
    QX_TRY(auto stmt, c.prepare(select_entries(" FROM plan_journal_entries WHERE plan_id = ?1 AND outcome = 'OPEN' "
                                               "ORDER BY opened_at_ms DESC LIMIT 1")));
    QX_CHECK(stmt.bind(1, plan_id));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<JournalEntryRecord>{};
    QX_TRY(auto e, read_journal_entry_row(stmt));
    return std::optional<JournalEntryRecord>(std::move(e));
  });
}

StorageResult<JournalEntryRecord> Store::upsert_journal_entry(const JournalEntryRecord& entry) {
  std::string id(unicode::trim_white_space(entry.id));
  if (id.empty()) return tl::unexpected(StorageError::invalid_input(refusals::journal_id_required()));
  if (auto ok = check_journal_entry_storable(entry); !ok)
    return tl::unexpected(StorageError::invalid_input(ok.error().refusal()));
  const std::int64_t now = now_epoch_ms();
  const EncodedJournalColumns encoded = encode_journal_columns(entry);

  return locked([&](Connection& c) -> StorageResult<JournalEntryRecord> {
    {
      // The statement goes before the row is read back, and with it what it held of the row.
      QX_TRY(auto stmt, c.prepare(journal_upsert_sql()));
      QX_CHECK(bind_journal_entry(stmt, id, entry, encoded, now));
      QX_CHECK(stmt.execute());
    }
    // The answer is the row as stored (a first write's plan, symbol and opening time
    // stay), read back under the same lock.
    QX_TRY(auto read, c.prepare(select_entries(" FROM plan_journal_entries WHERE id = ?1")));
    QX_CHECK(read.bind_all(id));
    QX_TRY(bool row, read.step());
    if (!row) return tl::unexpected(StorageError::sqlite("journal entry vanished while it was written"));
    return read_journal_entry_row(read);
  });
}

StorageStatus Store::delete_journal_entry(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM plan_journal_entries WHERE id = ?1"));
    QX_CHECK(stmt.bind(1, id));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
