// The market cache against a plain prepared-statement loop on the same schema and file
// settings: bar writes (fresh and rewrite), newest-bars reads, paging back, and opening.
// And a workspace backup of 6,000, 12,000 and 24,000 trend lines on three symbols
// imported into an empty store: the time per drawing must not grow with their number.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qx/storage/store.hpp"

namespace {

namespace fs = std::filesystem;
using qx::Bar;
using qx::SymbolId;
using qx::Timeframe;

constexpr int kBars = 1'000'000;
// Must divide kBars evenly: the write loops take a full batch at each start and do not clamp the
// last one.
constexpr int kBatch = 1000;
// Bound with SQLITE_STATIC, which makes SQLite keep the pointer, so it has to outlive the
// statements; a literal does.
constexpr const char* kProvider = "binance";

const SymbolId& symbol() {
  static const SymbolId s = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  return s;
}

// `shift` moves the four prices and leaves times and volumes alone, so two sets with different
// shifts hit the same rows with different values.
std::vector<Bar> make_bars(double shift) {
  std::vector<Bar> bars(kBars);
  for (int i = 0; i < kBars; ++i) {
    // For i = 1000 and a shift of 0.5 the open is 30000 + 23 + 0.5 = 30023.5, the high 30028.5,
    // the low 30018.5 and the close 30024.5.
    double p = 30000 + (i % 977) + shift;
    bars[i] = Bar{1'600'000'000'000LL + static_cast<std::int64_t>(i) * 60000, p, p + 5, p - 5, p + 1, 10.0 + i % 13};
  }
  return bars;
}

// Owns a fresh directory and deletes it with its contents. Declare it before the store or
// connection that uses it: locals are destroyed in reverse order, so the database closes first.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // ending in them.
    std::string t = (fs::temp_directory_path() / "orvex-bench-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Unlike assert, this also works in builds with NDEBUG. The abort ends the whole run without
// running destructors, so temporary directories are left behind.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "[Orvex] bench failure: %s\n", what);
    std::abort();
  }
}

// ---- the plain loop ---------------------------------------------------------------

struct Plain {
  sqlite3* db = nullptr;
  // Creates no tables. Callers first open the same file through the store, which sets up the
  // schema that the statements below need.
  explicit Plain(const fs::path& file) {
    // NOMUTEX turns off SQLite's locking for this connection, so it must not be used by two
    // threads at once.
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK,
          "open");
    // The journal mode is stored in the file, while the other settings last only as long as this
    // connection. A negative cache size is in KiB, so -32000 is about 32 MB.
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000;"
                       "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -32000; PRAGMA foreign_keys = ON;",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "settings");
  }
  ~Plain() { sqlite3_close_v2(db); }

  // Expects kBars bars. One statement serves all rows, and writing the same bars again updates
  // them through the conflict clause instead of adding rows.
  void write(const std::vector<Bar>& bars, std::int64_t observed) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO raw_provider_bars (provider_id, symbol_id, timeframe, time_utc_ms, open, "
                             "high, low, close, volume, is_closed, observed_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) "
                             "ON CONFLICT(provider_id, symbol_id, timeframe, time_utc_ms) DO UPDATE SET "
                             "open=excluded.open, high=excluded.high, low=excluded.low, close=excluded.close, "
                             "volume=excluded.volume, is_closed=excluded.is_closed, observed_at=excluded.observed_at",
                             -1, &s, nullptr) == SQLITE_OK,
          "prepare");
    sqlite3_bind_text(s, 1, kProvider, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "CRYPTO:BINANCE:BTCUSDT", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, "1m", -1, SQLITE_STATIC);
    // The provider, symbol, timeframe and observation time are bound once, because sqlite3_reset
    // keeps bindings. Only parameters 4 to 10 change per row.
    sqlite3_bind_int64(s, 11, observed);
    for (int start = 0; start < kBars; start += kBatch) {
      // One transaction per batch, so a full write makes 1000 commits of 1000 rows.
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (int i = start; i < start + kBatch; ++i) {
        const Bar& b = bars[i];
        sqlite3_bind_int64(s, 4, b.time);
        sqlite3_bind_double(s, 5, b.open);
        sqlite3_bind_double(s, 6, b.high);
        sqlite3_bind_double(s, 7, b.low);
        sqlite3_bind_double(s, 8, b.close);
        sqlite3_bind_double(s, 9, b.volume);
        // The last bar of each batch is marked as not closed: in the first batch, bar 998 gets 1
        // and bar 999 gets 0.
        sqlite3_bind_int(s, 10, i + 1 < start + kBatch ? 1 : 0);
        check(sqlite3_step(s) == SQLITE_DONE, "step");
        // A statement that has been stepped must be reset before its parameters can be bound
        // again.
        sqlite3_reset(s);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    }
    sqlite3_finalize(s);
  }

  // Returns at most `limit` bars strictly older than `before_ms`, oldest first, or an empty vector
  // when there are none.
  std::vector<Bar> before(std::int64_t before_ms, int limit) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT time_utc_ms, open, high, low, close, volume FROM raw_provider_bars "
                       "WHERE provider_id = ?1 AND symbol_id = ?2 AND timeframe = ?3 AND time_utc_ms < ?4 "
                       "ORDER BY time_utc_ms DESC LIMIT ?5",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, kProvider, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "CRYPTO:BINANCE:BTCUSDT", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, "1m", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, before_ms);
    sqlite3_bind_int(s, 5, limit);
    std::vector<Bar> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      out.push_back(Bar{sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1), sqlite3_column_double(s, 2),
                        sqlite3_column_double(s, 3), sqlite3_column_double(s, 4), sqlite3_column_double(s, 5)});
    }
    sqlite3_finalize(s);
    // The query runs newest first so that LIMIT keeps the bars nearest the cursor. Reversing
    // restores time order, and the paging loop relies on that when it takes front() as the oldest
    // bar.
    std::reverse(out.begin(), out.end());
    return out;
  }
};

// ---- the store ----------------------------------------------------------------------

void store_all(qx::storage::Store& store, const std::vector<Bar>& bars) {
  for (int start = 0; start < kBars; start += kBatch) {
    // The subspan is a view into `bars`, so cutting the batches copies nothing. The vector must
    // hold kBars bars.
    auto r = store.store_bars(kProvider, symbol(), Timeframe::M1, std::span<const Bar>(bars).subspan(start, kBatch));
    check(r.has_value(), "store_bars");
  }
}

// A file holding the million bars, shared by the read benchmarks.
const fs::path& filled_file() {
  // Must come before `file`, whose initializer uses its path. Being static, the directory lasts
  // until the program exits, and the file is filled only once however many benchmarks read it.
  static TempDir dir;
  static fs::path file = [] {
    fs::path f = dir.path / "orvex.sqlite";
    // This store is local to the initializer, so it is closed before a benchmark opens the file.
    auto store = qx::storage::Store::open(f);
    check(store.has_value(), "open");
    store_all(**store, make_bars(0));
    return f;
  }();
  return file;
}

void BM_StoreBars_Fresh(benchmark::State& state) {
  const auto bars = make_bars(0);
  for (auto _ : state) {
    // Creating the directory and the schema is set-up, so the timer is paused for both.
    state.PauseTiming();
    TempDir dir;
    auto store = qx::storage::Store::open(dir.path / "orvex.sqlite");
    check(store.has_value(), "open");
    state.ResumeTiming();
    store_all(**store, bars);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_Plain_Write_Fresh(benchmark::State& state) {
  const auto bars = make_bars(0);
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    // The temporary store exists only to create the schema. It is destroyed at the end of this
    // statement, before the plain connection opens the file.
    check(qx::storage::Store::open(dir.path / "orvex.sqlite").has_value(), "schema");
    Plain plain(dir.path / "orvex.sqlite");
    state.ResumeTiming();
    plain.write(bars, 1);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_StoreBars_Rewrite(benchmark::State& state) {
  TempDir dir;
  auto store = qx::storage::Store::open(dir.path / "orvex.sqlite");
  check(store.has_value(), "open");
  store_all(**store, make_bars(0));
  // Same times as the stored bars but prices half a point higher, so the first pass changes every
  // row. Later passes write these same prices again.
  const auto changed = make_bars(0.5);
  for (auto _ : state) store_all(**store, changed);
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_Plain_Write_Rewrite(benchmark::State& state) {
  TempDir dir;
  check(qx::storage::Store::open(dir.path / "orvex.sqlite").has_value(), "schema");
  Plain plain(dir.path / "orvex.sqlite");
  plain.write(make_bars(0), 1);
  const auto changed = make_bars(0.5);
  std::int64_t observed = 2;
  // The observation time rises with each pass, so the rows still change after the first pass, when
  // the prices no longer do.
  for (auto _ : state) plain.write(changed, observed++);
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_LatestBars5000(benchmark::State& state) {
  // filled_file() may write the million bars here if this benchmark is the first to need them;
  // that happens before the timed loop.
  auto store = qx::storage::Store::open(filled_file());
  check(store.has_value(), "open");
  for (auto _ : state) {
    auto r = (*store)->latest_bars(kProvider, symbol(), Timeframe::M1, 5000);
    check(r && r->size() == 5000, "latest_bars");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}

void BM_Plain_Latest5000(benchmark::State& state) {
  Plain plain(filled_file());
  for (auto _ : state) {
    // The bound is exclusive and above any bar's time, so this selects the newest 5000.
    auto r = plain.before(INT64_MAX, 5000);
    check(r.size() == 5000, "latest");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}

// Pages of 5000 from the newest bar back to the first: the whole table.
void BM_PagingBack(benchmark::State& state) {
  auto store = qx::storage::Store::open(filled_file());
  check(store.has_value(), "open");
  for (auto _ : state) {
    std::int64_t cursor = INT64_MAX;
    std::size_t total = 0;
    for (;;) {
      auto page = (*store)->bars_before(kProvider, symbol(), Timeframe::M1, cursor, 5000);
      check(page.has_value(), "bars_before");
      // An empty page is the only way out of the loop. A million bars make 200 full pages, and the
      // 201st request comes back empty.
      if (page->empty()) break;
      total += page->size();
      // The oldest bar of this page becomes the next bound. Since the count must come out at
      // exactly kBars, that bar must not be returned again.
      cursor = page->front().time;
    }
    // A bar skipped between pages would leave the total short and stop the run.
    check(total == kBars, "paged everything");
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_Plain_PagingBack(benchmark::State& state) {
  Plain plain(filled_file());
  for (auto _ : state) {
    std::int64_t cursor = INT64_MAX;
    std::size_t total = 0;
    for (;;) {
      auto page = plain.before(cursor, 5000);
      if (page.empty()) break;
      total += page.size();
      // Works because before() returns its page oldest first and leaves out the bar at the cursor.
      cursor = page.front().time;
    }
    check(total == kBars, "paged everything");
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_StoreOpen(benchmark::State& state) {
  // Fetched before the loop, so filling the file is not counted as opening it.
  const fs::path& file = filled_file();
  for (auto _ : state) {
    auto store = qx::storage::Store::open(file);
    check(store.has_value(), "open");
    benchmark::DoNotOptimize(store);
  }
}

void BM_Plain_Open(benchmark::State& state) {
  const fs::path& file = filled_file();
  for (auto _ : state) {
    Plain plain(file);
    sqlite3_stmt* s = nullptr;
    // Makes the plain side read from the schema as well as connect. MAX without GROUP BY yields
    // one row even for an empty table, so the check shows that the query ran, not that a version
    // is recorded.
    sqlite3_prepare_v2(plain.db, "SELECT MAX(version) FROM schema_migrations", -1, &s, nullptr);
    check(sqlite3_step(s) == SQLITE_ROW, "version");
    sqlite3_finalize(s);
  }
}

// A backup of `n` trend lines spread over three symbols.
qx::WorkspaceBackupPayload backup_of(std::size_t n) {
  const char* symbols[] = {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO:BINANCE:ETHUSDT", "CRYPTO:BINANCE:SOLUSDT"};
  qx::WorkspaceBackupPayload doc;
  doc.version = 1;
  doc.exportedAtMs = 1;
  for (std::size_t i = 0; i < n; ++i) {
    qx::DrawingObject d;
    // Appended, not joined with `+`: GCC 12 takes `"d" + std::to_string(i)` for an
    // overlapping copy past any size.
    d.id = "d";
    d.id += std::to_string(i);
    // The symbols take turns, so 6000 drawings give 2000 on each.
    d.symbol_id = *SymbolId::parse(symbols[i % 3]);
    d.kind = qx::DrawingKind::TrendLine;
    d.anchors = {{1'700'000'000'000 + static_cast<std::int64_t>(i) * 60000, 100.0, std::nullopt},
                 {1'700'000'600'000 + static_cast<std::int64_t>(i) * 60000, 110.0, std::nullopt}};
    d.style.color = "#26a69a";
    d.style.line_width = 2.0f;
    d.revision = 1;
    doc.drawings.push_back(std::move(d));
  }
  return doc;
}

void BM_BackupImport(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Built once and imported in every iteration. Each import goes into a new store, so the repeated
  // ids never meet rows from an earlier pass.
  const auto doc = backup_of(n);
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the directory can be deleted at a chosen point, while the timer is
    // paused.
    auto dir = std::make_unique<TempDir>();
    auto store = qx::storage::Store::open(dir->path / "orvex.sqlite");
    check(store.has_value(), "open");
    state.ResumeTiming();
    auto summary = (*store)->import_backup(doc);
    // Comparing the written count with `n` keeps an import that skipped drawings from passing as a
    // fast one.
    check(summary.has_value() && !summary->ended() && summary->written.drawings == n, "import");
    state.PauseTiming();
    // The store has to close before its directory is removed, so this order matters.
    store->reset();
    dir.reset();
    state.ResumeTiming();
  }
  // Reports drawings per second, which should stay about level across the three sizes if the cost
  // per drawing does not grow.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Each iteration writes a million rows, so the count is fixed at three instead of being chosen by
// the library from the running time.
BENCHMARK(BM_StoreBars_Fresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Plain_Write_Fresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreBars_Rewrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Plain_Write_Rewrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LatestBars5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plain_Latest5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PagingBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_PagingBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plain_Open)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackupImport)->Arg(6000)->Arg(12000)->Arg(24000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
