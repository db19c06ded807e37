/*
 * Runs SQL through the SQLite C API and hands its failures back as result values. A Connection
 * opens the database and prepares statements; a caller then binds values, steps, and reads columns
 * of the current row. A cached statement leaves the connection's list while it is lent and returns
 * when its holder ends. Statements and transactions keep a plain pointer to their Connection, so
 * it must outlive them.
 */
#include "sqlite.hpp"

#include <string>

namespace qx::storage::sql {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

// ---- Statement ----------------------------------------------------------------

Statement& Statement::operator=(Statement&& o) noexcept {
  // Without this test a self-move would finalize the handle and then keep the dangling pointer.
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    conn_ = o.conn_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::reset() {
  // sqlite3_reset repeats the error of the last failed step, which step() has already returned, so
  // its code is dropped. It keeps bound values, hence the separate clearing.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Status Statement::bind(int index, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, index, v);
  if (rc != SQLITE_OK) return tl::unexpected(conn_->error_for(rc));
  return {};
}

Status Statement::bind(int index, double v) {
  int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK) return tl::unexpected(conn_->error_for(rc));
  return {};
}

Status Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so v may be a temporary.
  int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return tl::unexpected(conn_->error_for(rc));
  return {};
}

Status Statement::bind_kept(int index, std::string_view v) {
  // SQLITE_STATIC stores only the pointer, so SQLite reads the caller's memory at each step.
  int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return tl::unexpected(conn_->error_for(rc));
  return {};
}

Status Statement::bind_blob(int index, const void* data, std::size_t size) {
  // A zero-length blob must still be a BLOB, not NULL.
  int rc = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                     : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return tl::unexpected(conn_->error_for(rc));
  return {};
}

Status Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return tl::unexpected(conn_->error_for(rc));
  return {};
}

Status Statement::bind(int index, const std::optional<std::string>& v) {
  if (!v) return bind_null(index);
  return bind(index, std::string_view(*v));
}

// SQLite treats an unbound parameter as NULL, so a short argument list would run with wrong data.
// Two values for ?1, ?2, ?3 give "Got 2, needed 3" instead.
Status Statement::check_parameter_count(int given) const {
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (given != needed)
    return tl::unexpected(StorageError::sqlite("wrong number of parameters passed to query. Got " +
                                               std::to_string(given) + ", needed " + std::to_string(needed)));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(conn_->error_for(rc));
}

// The count is that of the connection's latest INSERT, UPDATE or DELETE, so after a SELECT it says
// nothing about this statement. update_or_insert relies on 0 for an UPDATE that matched no row.
Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto r = step();
    if (!r) return tl::unexpected(std::move(r.error()));
    if (!*r) break;
  }
  return conn_->changes();
}

StorageError Statement::type_error(int col, int actual) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return StorageError::sqlite(std::string("invalid column type ") + type_name(actual) + " at index " +
                              std::to_string(col) + ", name: " + (name ? name : "?"));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Result<std::string> Statement::text(int col) const {
  return text_view(col).map([](std::string_view v) { return std::string(v); });
}

Result<std::string_view> Statement::text_view(int col) const {
  // The type is read before the value, since SQLite's column readers may convert the value and
  // leave its type undefined.
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT) return tl::unexpected(type_error(col, t));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Asked after sqlite3_column_text, so the length is that of the UTF-8 form, and embedded zero
  // bytes stay in the view.
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

Result<std::vector<std::uint8_t>> Statement::blob(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_BLOB) return tl::unexpected(type_error(col, t));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // A zero-length blob comes back as a null pointer with n = 0, which makes an empty vector.
  return std::vector<std::uint8_t>(p, p + n);
}

Result<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>{};
  return int64(col).map([](std::int64_t v) { return std::optional<std::int64_t>(v); });
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  return text(col).map([](std::string v) { return std::optional<std::string>(std::move(v)); });
}

// ---- CachedStatement ------------------------------------------------------------

CachedStatement::~CachedStatement() {
  // A moved-from holder has a null handle and gives nothing back, so one loan returns one
  // statement.
  if (stmt_.raw()) conn_->give_back(std::move(sql_), std::move(stmt_));
}

// ---- Connection -------------------------------------------------------------------

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: a path is always a file name, never "file:...?mode=..." options.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. Its message must be copied before
    // the close, and the handle still has to be closed.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return tl::unexpected(StorageError::sqlite(std::move(msg)));
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // Cached statements are finalized first; sqlite3_close_v2 would otherwise keep the database open
  // until the last one was gone.
  cache_.clear();
  sqlite3_close_v2(db_);
}

StorageError Connection::last_error() const { return StorageError::sqlite(sqlite3_errmsg(db_)); }

// The low byte of an extended code is its primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE) & 0xff is
// 19 (SQLITE_CONSTRAINT), so the two count as agreeing.
StorageError Connection::error_for(int rc) const {
  // The connection's message describes the most recent failure; fall back to the code's
  // generic text when the two disagree (for example a misuse reported by a bind).
  if (sqlite3_errcode(db_) == rc || (sqlite3_errcode(db_) & 0xff) == (rc & 0xff)) return last_error();
  return StorageError::sqlite(sqlite3_errstr(rc));
}

Status Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return tl::unexpected(StorageError::sqlite(std::move(msg)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in the text is
  // compiled; use execute_batch for several.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return tl::unexpected(last_error());
  }
  // Text holding only blanks or comments compiles without error but yields no statement.
  if (!stmt) return tl::unexpected(StorageError::sqlite("empty statement"));
  return Statement(this, stmt);
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      // The entry is taken out, not shared, so a nested call with the same SQL compiles its own
      // statement instead of disturbing the running one.
      Statement stmt = std::move(it->second);
      std::string key = std::move(it->first);
      cache_.erase(it);
      return CachedStatement(this, std::move(key), std::move(stmt));
    }
  }
  auto stmt = prepare(sql);
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  return CachedStatement(this, std::string(sql), std::move(*stmt));
}

void Connection::give_back(std::string sql, Statement stmt) {
  // Resetting ends the statement's hold on its read and drops pointers to kept texts before it
  // sits idle. Newest entries go to the front, so a 17th pushes out the one at the back.
  stmt.reset();
  cache_.emplace_front(std::move(sql), std::move(stmt));
  while (cache_.size() > kCacheCapacity) cache_.pop_back();
}

// ---- Transaction ------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
  // BEGIN IMMEDIATE claims the write lock now, so contention shows up here; BEGIN DEFERRED waits
  // until a statement needs a lock.
  auto st = conn.execute_batch(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!st) return tl::unexpected(std::move(st.error()));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

Status Transaction::commit() {
  // Clearing conn_ first leaves the destructor nothing to do, and means commit() may be called
  // only once.
  Connection* conn = std::exchange(conn_, nullptr);
  auto st = conn->execute_batch("COMMIT");
  // A COMMIT refused as busy leaves the transaction open, so it is rolled back to free the
  // connection for the next BEGIN. The caller still gets the COMMIT's error.
  if (!st && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
  return st;
}

}  // namespace qx::storage::sql
