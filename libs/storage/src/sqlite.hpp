#pragma once
// The thin layer over the SQLite C API that the store is written against. This is the
// only header of the storage library that includes sqlite3.h.
//
// Every statement uses numbered parameters; values are bound, never spliced into SQL.
// Column reads are typed: an integer read refuses a TEXT, REAL or BLOB value and a text
// read refuses anything but TEXT, so a row of an unexpected shape is an error instead
// of a silently converted value.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qx/storage/error.hpp"

// Early return of a failed result from a function returning a Result or Status.
#define QX_SQL_CAT2(a, b) a##b
#define QX_SQL_CAT(a, b) QX_SQL_CAT2(a, b)
#define QX_CHECK(expr)                                                   \
  do {                                                                   \
    auto&& qx_status_ = (expr);                                          \
    if (!qx_status_) return tl::unexpected(std::move(qx_status_.error())); \
  } while (0)
#define QX_TRY(decl, expr)                                                                             \
  auto QX_SQL_CAT(qx_result_, __LINE__) = (expr);                                                      \
  if (!QX_SQL_CAT(qx_result_, __LINE__)) return tl::unexpected(std::move(QX_SQL_CAT(qx_result_, __LINE__).error())); \
  decl = std::move(*QX_SQL_CAT(qx_result_, __LINE__))

namespace qx::storage::sql {

// A count bound as a signed integer; counts beyond the signed range saturate.
inline std::int64_t saturating_limit(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
}

template <class T>
using Result = tl::expected<T, StorageError>;
using Status = tl::expected<void, StorageError>;

class Connection;

// A text bound without SQLite's copy of it (see Statement::bind_kept), for bind_all: a
// page's id, name or document of any length is then held once while it is written or
// looked up. Only for a text that outlives the statement's use, never a temporary.
struct Kept {
  std::string_view text;
};
inline Kept kept(std::string_view text) { return Kept{text}; }

// A prepared statement. Parameters are 1-based, columns 0-based, as in the C API.
class Statement {
 public:
  Statement() = default;
  Statement(Connection* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Clears bindings and rewinds so the statement can run again.
  void reset();
  // Rewinds but keeps the bound values, for a loop that rebinds only some of them.
  void rewind() { sqlite3_reset(stmt_); }

  Status bind(int index, std::int64_t v);
  Status bind(int index, double v);
  Status bind(int index, std::string_view v);
  // Binds the text without SQLite's copy of it: the caller keeps it, unchanged, until
  // the statement is reset. For a large value that would otherwise be held twice.
  Status bind_kept(int index, std::string_view v);
  Status bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Status bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Status bind_blob(int index, const void* data, std::size_t size);
  Status bind_null(int index);
  Status bind(int index, const std::optional<std::string>& v);
  Status bind(int index, bool v) { return bind(index, std::int64_t{v ? 1 : 0}); }
  Status bind(int index, Kept v) { return bind_kept(index, v.text); }
  Status bind(int index, int v) { return bind(index, std::int64_t{v}); }

  // Binds every argument in order starting at ?1.
  template <class... A>
  Status bind_all(const A&... args) {
    int i = 0;
    Status st = check_parameter_count(static_cast<int>(sizeof...(A)));
    ((st ? (st = bind(++i, args), 0) : 0), ...);
    return st;
  }

  // One step: true when a row is available, false when done.
  Result<bool> step();
  // Runs to completion, stepping over any rows; returns the number of rows changed.
  Result<std::int64_t> execute();

  // Typed column reads of the current row.
  // The common case stays inline: reads run once per column of every row.
  Result<std::int64_t> int64(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_INTEGER) return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
    return tl::unexpected(type_error(col, t));
  }
  // INTEGER or REAL.
  Result<double> real(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
    if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
    return tl::unexpected(type_error(col, t));
  }
  Result<std::string> text(int col) const;
  // The same text where SQLite holds it, without a copy: valid until the statement
  // steps again or is reset.
  Result<std::string_view> text_view(int col) const;
  Result<std::vector<std::uint8_t>> blob(int col) const;
  Result<bool> boolean(int col) const { return int64(col).map([](std::int64_t v) { return v != 0; }); }
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  bool is_null(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  StorageError type_error(int col, int actual) const;
  Status check_parameter_count(int given) const;

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement lent by the connection's cache; it goes back, reset, when this ends.
class CachedStatement {
 public:
  CachedStatement(Connection* conn, std::string sql, Statement stmt)
      : conn_(conn), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  CachedStatement(CachedStatement&&) = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  Statement& operator*() { return stmt_; }
  Statement* operator->() { return &stmt_; }

 private:
  Connection* conn_;
  std::string sql_;
  Statement stmt_;
};

class Connection {
 public:
  // Opens read-write, creating the file, with the library's own mutex off (the store's
  // lock serialises all use). URI file names stay disabled.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A batch of statements separated by ';', run in order; stops at the first failure.
  Status execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Statements that run often stay prepared in a cache of this many entries.
  static constexpr std::size_t kCacheCapacity = 16;
  Result<CachedStatement> prepare_cached(std::string_view sql);

  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::int64_t changes() const { return sqlite3_changes64(db_); }

  // The library's error as a storage error ("sqlite error: <message>").
  StorageError last_error() const;
  StorageError error_for(int rc) const;

  sqlite3* raw() const { return db_; }

 private:
  friend class CachedStatement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string sql, Statement stmt);

  sqlite3* db_;
  // Most recently used first.
  std::list<std::pair<std::string, Statement>> cache_;
};

// Writes one row with `values` bound in order to both statements: `update`, and when it
// changed no row, `insert`. Rather than one upsert for a row that may hold a large text:
// an upsert that finds the row there builds the row twice, each copy as large as the text.
template <class... A>
Status update_or_insert(Connection& c, std::string_view update, std::string_view insert, const A&... values) {
  {
    auto stmt = c.prepare(update);
    if (!stmt) return tl::unexpected(std::move(stmt.error()));
    if (auto st = stmt->bind_all(values...); !st) return st;
    auto changed = stmt->execute();
    if (!changed) return tl::unexpected(std::move(changed.error()));
    if (*changed > 0) return {};
  }
  auto stmt = c.prepare(insert);
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  if (auto st = stmt->bind_all(values...); !st) return st;
  auto inserted = stmt->execute();
  if (!inserted) return tl::unexpected(std::move(inserted.error()));
  return {};
}

// The first column of every row of `sql`, in its order: the row ids of a table's rows in
// the order a listing wants, found before any row is read. Ordering the rows themselves
// would have SQLite's sorter hold a copy of each, documents and all.
inline Result<std::vector<std::int64_t>> ordered_rowids(Connection& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  std::vector<std::int64_t> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto id = stmt->int64(0);
    if (!id) return tl::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
}

// A transaction of one operation. Ends with commit(); when it goes out of scope
// uncommitted (an error result or an unwinding fault) it rolls back, but only while the
// connection is still inside a transaction, and ignores a failure of the rollback.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  static Result<Transaction> begin(Connection& conn, Mode mode = Mode::Deferred);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace qx::storage::sql
