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
// a stored plan snapshot or snapshot image that the new entry lacks. An entry is inserted
// or updated by a statement of its own rather than by one upsert: the rows are kept by
// their id alone (no row id), and an upsert that finds the row builds it twice, each
// copy as large as its picture. Both statements take the parameters in column order.
// The statements are appended, not joined with `+`: GCC 12 takes `std::string(...) +
// text` for a copy past the string's buffer and warns.
std::string journal_insert_sql() {
  std::string sql = "INSERT INTO plan_journal_entries (";
  sql += kColumns;
  sql += ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,"
         "?22,?23,?24,?25,?26,?27,?28)";
  return sql;
}

constexpr const char* kJournalUpdate =
    "UPDATE plan_journal_entries SET\n"
    "plan_name = ?6, account_size = ?7, currency = ?8, thesis = ?9,\n"
    "plan_snapshot_json = COALESCE(?10, plan_snapshot_json),\n"
    "executions_json = ?11, entry_price = ?12, exit_price = ?13, planned_sl = ?14, planned_tp = ?15,\n"
    "realized_pnl = ?16, account_return_pct = ?17, outcome = ?18, r_multiple = ?19, holding_high = ?20,\n"
    "holding_low = ?21, deviations_json = ?22, tags_json = ?23, notes = ?24,\n"
    "snapshot_data_url = COALESCE(?25, snapshot_data_url),\n"
    "closed_at_ms = ?27, updated_at_ms = ?28\n"
    "WHERE id = ?1";

// The statement that reads entries: every column, then `rest` (FROM, WHERE, ORDER BY).
// Without `picture`, the picture's column reads as NULL.
std::string select_entries(std::string_view rest, bool picture = true) {
  std::string sql = "SELECT ";
  sql += kColumns;
  if (!picture) {
    constexpr std::string_view kPicture = "snapshot_data_url,";
    sql.replace(sql.find(kPicture), kPicture.size(), "NULL,");
  }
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

sql::Status visit_journal_entries(Connection& c, std::optional<std::int64_t> limit,
                                  const Store::JournalVisit& visit) {
  // The order is found first, over the ids alone: SQLite's sorter would otherwise hold a
  // copy of every row it orders, pictures and all. Each row is then read on its own.
  std::vector<std::string> ids;
  {
    std::string sql = "SELECT id FROM plan_journal_entries ORDER BY opened_at_ms DESC, id DESC";
    if (limit) sql += " LIMIT ?1";
    QX_TRY(auto order, c.prepare(sql));
    if (limit) QX_CHECK(order.bind(1, *limit));
    for (;;) {
      QX_TRY(bool row, order.step());
      if (!row) break;
      QX_TRY(auto id, order.text(0));
      ids.push_back(std::move(id));
    }
  }
  QX_TRY(auto read, c.prepare(select_entries(" FROM plan_journal_entries WHERE id = ?1")));
  for (const auto& id : ids) {
    read.reset();
    QX_CHECK(read.bind_kept(1, id));
    QX_TRY(bool row, read.step());
    if (!row) continue;
    QX_TRY(auto e, read_journal_entry_row(read));
    // SQLite lets go of the row before it is handed on.
    read.reset();
    visit(std::move(e));
  }
  return {};
}

std::int64_t listed_entries(std::uint64_t limit) {
  return limit == 0 ? 1 : (limit > 500 ? 500 : static_cast<std::int64_t>(limit));
}

}  // namespace

sql::Result<std::vector<JournalEntryRecord>> read_journal_entries(Connection& c, std::optional<std::int64_t> limit) {
  std::vector<JournalEntryRecord> out;
  QX_CHECK(visit_journal_entries(c, limit, [&](JournalEntryRecord&& e) { out.push_back(std::move(e)); }));
  return out;
}

StorageResult<std::vector<JournalEntryRecord>> Store::list_journal_entries(std::uint64_t limit) {
  return locked([&](Connection& c) { return read_journal_entries(c, listed_entries(limit)); });
}

StorageStatus Store::each_journal_entry(std::uint64_t limit, const JournalVisit& visit) {
  return locked([&](Connection& c) { return visit_journal_entries(c, listed_entries(limit), visit); });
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
  return upsert_journal_entry(JournalEntryRecord(entry));
}

StorageResult<JournalEntryRecord> Store::upsert_journal_entry(JournalEntryRecord&& entry) {
  std::string id(unicode::trim_white_space(entry.id));
  if (id.empty()) return tl::unexpected(StorageError::invalid_input(refusals::journal_id_required()));
  // The picture, megabytes of text, is checked on its own: the entry's other texts are
  // checked by writing them out, which would copy it.
  std::optional<std::string> picture = std::exchange(entry.snapshotDataUrl, std::nullopt);
  if (picture && !unicode::is_well_formed_utf8(*picture))
    return tl::unexpected(StorageError::invalid_input(
        RecordError::not_utf8("journal entry text `snapshotDataUrl` is not valid UTF-8", "snapshotDataUrl").refusal()));
  if (auto ok = check_journal_entry_storable(entry); !ok)
    return tl::unexpected(StorageError::invalid_input(ok.error().refusal()));
  entry.snapshotDataUrl = std::move(picture);
  const std::int64_t now = now_epoch_ms();
  const EncodedJournalColumns encoded = encode_journal_columns(entry);

  return locked([&](Connection& c) -> StorageResult<JournalEntryRecord> {
    QX_TRY(auto tx, sql::Transaction::begin(c, sql::Transaction::Mode::Immediate));
    bool stored_before = false;
    {
      QX_TRY(auto found, c.prepare("SELECT 1 FROM plan_journal_entries WHERE id = ?1"));
      QX_CHECK(found.bind_all(id));
      QX_TRY(stored_before, found.step());
    }
    {
      // The statement goes before the row is read back, and with it what it held of the row.
      QX_TRY(auto stmt, c.prepare(stored_before ? std::string(kJournalUpdate) : journal_insert_sql()));
      QX_CHECK(bind_journal_entry(stmt, id, entry, encoded, now));
      QX_CHECK(stmt.execute());
    }
    QX_CHECK(tx.commit());
    // The answer is the row as stored (a first write's plan, symbol and opening time
    // stay), read back under the same lock. A picture given is the one stored: it is
    // handed back rather than read again.
    const bool given = entry.snapshotDataUrl.has_value();
    QX_TRY(auto read, c.prepare(select_entries(" FROM plan_journal_entries WHERE id = ?1", !given)));
    QX_CHECK(read.bind_all(id));
    QX_TRY(bool row, read.step());
    if (!row) return tl::unexpected(StorageError::sqlite("journal entry vanished while it was written"));
    QX_TRY(auto stored, read_journal_entry_row(read));
    if (given) stored.snapshotDataUrl = std::move(entry.snapshotDataUrl);
    return stored;
  });
}

StorageStatus Store::delete_journal_entry(std::string_view id) {
  return locked([&](Connection& c) -> StorageStatus {
    QX_TRY(auto stmt, c.prepare("DELETE FROM plan_journal_entries WHERE id = ?1"));
    QX_CHECK(stmt.bind_kept(1, id));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
