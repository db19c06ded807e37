/*
 * These tests check how the store opens its file, guards its operations with one lock and survives
 * a killed process. Most open a store in a fresh temporary folder, work through its public calls,
 * then judge the result from outside: file modes, raw bytes, or a second plain connection. The
 * lock tests go through `StoreInternals::locked`, which hands a callback the store's own
 * connection while the lock is held. The last test forks a writer and compares what it
 * acknowledged over a pipe with what the database holds after the kill.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

#include "storage_test_util.hpp"
#include "store_lock.hpp"

namespace qx::storage {
namespace {

using namespace testing;

// Binary mode keeps the bytes exact, so two reads can be compared to prove a file untouched. A
// file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps only the permission bits, dropping the file type. The struct starts zeroed, so a failed
// `stat` gives 0, which equals none of the modes expected below.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(StorageError, MessagesCarryTheirPrefixes) {
  struct Case {
    StorageError error;
    const char* message;
  };
  // An open failure wraps another error: path, dash, then the inner message with its own prefix
  // still on it.
  const Case cases[] = {
      {StorageError::sqlite("no such table: x"), "sqlite error: no such table: x"},
      {StorageError::serialization("expected value at line 1 column 1"),
       "serialization error: expected value at line 1 column 1"},
      {StorageError::invalid_input("empty watchlist name"), "invalid storage input: empty watchlist name"},
      {StorageError::revision_conflict("stale"), "drawing revision conflict: stale"},
      {StorageError::lock_poisoned(), "storage lock poisoned"},
      {StorageError::open_failed("/data/orvex.sqlite", StorageError::sqlite("file is not a database")),
       "/data/orvex.sqlite \xE2\x80\x94 sqlite error: file is not a database"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(StoreOpen, CreatesPrivateFoldersAndFiles) {
  TempDir dir;
  // Neither level exists yet, so the modes below cover a created parent folder as well as the last
  // one.
  const fs::path data = dir.path() / "a" / "b";
  auto store = open_store_in(data);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "orvex.sqlite"), 0600u);
  // The log files beside the database hold the same data and get the same mode.
  ASSERT_TRUE((*store)->save_provider_config({"us-finnhub", true, "secret", std::nullopt, 1}));
  // The log is looked for while the store is still open, because SQLite deletes it when the last
  // connection closes cleanly.
  ASSERT_TRUE(fs::exists(data / "orvex.sqlite-wal"));
  EXPECT_EQ(mode_of(data / "orvex.sqlite-wal"), 0600u);
}

TEST(StoreOpen, TakesAUriLikeNameAsAPlainFileName) {
  TempDir dir;
  // Read as a URI, the query part would ask SQLite for an in-memory database, and no file of this
  // literal name would appear.
  const fs::path odd = dir.path() / "file:x.sqlite?mode=memory";
  ASSERT_TRUE(open_store(odd));
  EXPECT_TRUE(fs::exists(odd));
}

TEST(StoreOpen, RefusesAFileThatIsNotADatabaseAndLeavesItAlone) {
  TempDir dir;
  const fs::path file = dir.path() / "orvex.sqlite";
  // The file must not be empty: SQLite takes a zero-length file as a new database and would open
  // it without complaint.
  const std::string content(4096, 'x');
  std::ofstream(file, std::ios::binary) << content;
  auto store = open_store_in(dir.path());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, StorageError::Kind::Open);
  EXPECT_EQ(store.error().message(), file.string() + " \xE2\x80\x94 sqlite error: file is not a database");
  EXPECT_EQ(read_file(file), content);
  EXPECT_FALSE(fs::exists(dir.path() / "orvex.sqlite-wal"));
}

TEST(StoreOpen, RefusesANewerSchemaBeforeWritingAnything) {
  TempDir dir;
  const fs::path file = dir.path() / "orvex.sqlite";
  {
    auto c = raw_connection(file);
    // The highest recorded version decides: 27 alone would be accepted, 28 is one too many.
    exec(*c, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at_ms INTEGER NOT NULL);"
             "INSERT INTO schema_migrations VALUES (27, 0), (28, 0);");
  }
  // Read only after the block above has closed its connection, so nothing of the setup is still on
  // its way to the file.
  const std::string before = read_file(file);
  auto store = Store::open(file);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(),
            "invalid storage input: database schema version 28 is newer than this program supports (27)");
  // Switching a database to write-ahead logging rewrites its header, so equal bytes show that the
  // version check comes before that step too.
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(fs::exists(dir.path() / "orvex.sqlite-wal"));
}

TEST(StoreLock, AFaultInsideAnOperationPoisonsEveryLaterOne) {
  TempDir dir;
  auto store = open_store(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store);
  const auto symbol = sym("US:NASDAQ:NVDA");
  const Bar bar{1000, 1, 2, 0.5, 1.5, 10};
  ASSERT_TRUE(store->store_bars("p", symbol, Timeframe::M1, std::span<const Bar>(&bar, 1)));

  // The fault strikes inside an open transaction: its write must not stay.
  EXPECT_THROW(StoreInternals::locked(*store,
                                      [](sql::Connection& c) -> StorageStatus {
                                        // `tx` is never committed here. The count of 1 at the end
                                        // holds only if unwinding rolls the DELETE back.
                                        auto tx = sql::Transaction::begin(c);
                                        (void)c.execute_batch("DELETE FROM raw_provider_bars");
                                        throw std::runtime_error("fault");
                                      }),
               std::runtime_error);

  auto read = store->latest_bars("p", symbol, Timeframe::M1, 10);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "storage lock poisoned");
  auto write = store->save_indicator_template({"t", "n", "[]", 1});
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), StorageError::lock_poisoned());

  // The poisoned store refuses reads, so the surviving bar can only be counted through a separate
  // connection.
  auto c = raw_connection(dir.path() / "orvex.sqlite");
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM raw_provider_bars"), "1");
}

TEST(StoreLock, AnErrorInsideATransactionLeavesNothingApplied) {
  TempDir dir;
  auto store = open_store(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store);
  // The first bar is valid and the second has volume -1. An empty read afterwards shows that the
  // valid one was not kept either, and that a returned error, unlike a throw, does not poison the
  // lock.
  const Bar bars[] = {{1000, 1, 2, 0.5, 1.5, 10}, {2000, 1, 2, 0.5, 1.5, -1}};
  auto r = store->store_bars("p", sym("US:NASDAQ:NVDA"), Timeframe::M1, bars);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid storage input: invalid OHLCV at 2000");
  // The store is still usable and holds nothing of the failed call.
  auto read = store->latest_bars("p", sym("US:NASDAQ:NVDA"), Timeframe::M1, 10);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->empty());
}

TEST(StoreLock, ASecondOperationWaitsAndSeesAllOfTheFirst) {
  TempDir dir;
  auto store = open_store(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store);
  const auto symbol = sym("US:NASDAQ:NVDA");
  std::promise<void> inside;
  // Declared outside the callback because a future from `std::async` blocks in its destructor.
  // Inside, it would wait for the reader while the lock the reader needs is still held.
  std::future<StorageResult<std::vector<Bar>>> reader;
  auto writer = StoreInternals::locked(*store, [&](sql::Connection& c) -> StorageStatus {
    auto tx = sql::Transaction::begin(c);
    if (!tx) return tl::unexpected(tx.error());
    (void)c.execute_batch("INSERT INTO raw_provider_bars (provider_id,symbol_id,timeframe,time_utc_ms,open,high,"
                          "low,close,volume) VALUES ('p','US:NASDAQ:NVDA','1m',1,1,1,1,1,1)");
    // The reader starts now, while this transaction is half done, and must wait.
    reader = std::async(std::launch::async, [&] { return store->latest_bars("p", symbol, Timeframe::M1, 10); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    (void)c.execute_batch("INSERT INTO raw_provider_bars (provider_id,symbol_id,timeframe,time_utc_ms,open,high,"
                          "low,close,volume) VALUES ('p','US:NASDAQ:NVDA','1m',2,1,1,1,1,1)");
    return tx->commit();
  });
  ASSERT_TRUE(writer.has_value());
  auto seen = reader.get();
  ASSERT_TRUE(seen.has_value());
  // A reader that had not waited would have found fewer than two rows.
  EXPECT_EQ(seen->size(), 2u);
}

// A writer process killed in the middle of its work loses nothing it committed and
// leaves no half-written call behind.
TEST(StoreReliability, KilledWriterLosesNothingCommitted) {
  TempDir dir;
  const fs::path file = dir.path() / "orvex.sqlite";
  // Creates the schema and closes the store again before the fork, since an SQLite connection must
  // not be carried into a child process.
  ASSERT_TRUE(open_store(file));
  constexpr int kBatch = 1000;
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(acks[0]);
    auto store = Store::open(file);
    // `_exit` skips destructors and test teardown, which belong to the parent; the temporary
    // folder object exists in the child as well.
    if (!store) ::_exit(2);
    std::vector<Bar> bars(kBatch);
    for (std::int32_t call = 0;; ++call) {
      for (int i = 0; i < kBatch; ++i) {
        double p = 100 + (i % 7);
        // Calls never overlap in time: call 0 ends at 59940000 and call 1 starts at 60000000. Each
        // commit therefore adds exactly 1000 new rows and replaces none.
        bars[i] = Bar{static_cast<std::int64_t>(call) * kBatch * 60000 + i * 60000LL, p, p + 1, p - 1, p, 5};
      }
      if (!(*store)->store_bars("p", *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"), Timeframe::M1, bars)) ::_exit(3);
      // The call number is sent only after `store_bars` has succeeded, so reading n proves that
      // calls 0 to n were committed.
      if (::write(acks[1], &call, sizeof call) != sizeof call) ::_exit(4);
    }
  }
  ::close(acks[1]);
  std::int32_t last_ack = -1;
  // After twenty reads `last_ack` is 19, so the kill lands on a writer with real work behind it.
  for (int seen = 0; seen < 20; ++seen) ASSERT_EQ(::read(acks[0], &last_ack, sizeof last_ack), (ssize_t)sizeof last_ack);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that gave up through one of its exit codes would fail here, as it was not ended by the
  // signal.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Acknowledgements still in the pipe were committed too.
  std::int32_t more;
  while (::read(acks[0], &more, sizeof more) == (ssize_t)sizeof more) last_ack = more;
  ::close(acks[0]);

  auto store = open_store(file);
  ASSERT_TRUE(store);
  auto c = raw_connection(file);
  EXPECT_EQ(scalar(*c, "PRAGMA integrity_check"), "ok");
  const long long stored = std::stoll(scalar(*c, "SELECT count(*) FROM raw_provider_bars"));
  // With `last_ack` 19 at least 20000 rows must be there. More are allowed, because the kill can
  // fall between a commit and its acknowledgement.
  EXPECT_GE(stored, (last_ack + 1LL) * kBatch);
  EXPECT_EQ(stored % kBatch, 0) << "a call was half applied";
  // Each call leaves exactly its own last bar forming.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM raw_provider_bars WHERE is_closed=0"),
            std::to_string(stored / kBatch));
}

}  // namespace
}  // namespace qx::storage
