// Importing a workspace backup into the store: drawings many to a transaction, every
// other record in a store call of its own, in the document's order; what a stopped or
// failed import keeps and says; and other calls served between the batches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "qx/testing/drawing_fixture.hpp"
#include "storage_test_util.hpp"
#include "store_lock.hpp"

namespace qx::storage {
namespace {

using testing::make_plan;
using testing::TempDir;

constexpr const char* kImported = "CRYPTO:BINANCE:BTCUSDT";

// A backup of `drawings` trend lines, all on one symbol: the symbol's stacking order is
// what each new drawing is placed in.
WorkspaceBackupPayload backup_of(std::size_t drawings) {
  WorkspaceBackupPayload doc;
  doc.version = 1;
  doc.exportedAtMs = 1;
  for (std::size_t i = 0; i < drawings; ++i) doc.drawings.push_back(test::trend_line("d" + std::to_string(i), kImported));
  return doc;
}

std::size_t stored_drawings(Store& store) { return store.list_drawings(*SymbolId::parse(kImported))->size(); }

class BackupImports : public testing::StoreFileTest {};

// How many transactions the store's connection commits while `run` runs.
std::size_t commits_during(Store& store, const std::function<void()>& run) {
  std::size_t commits = 0;
  const auto hook = [&](bool on) {
    auto set = StoreInternals::locked(store, [&](sql::Connection& c) -> StorageStatus {
      sqlite3_commit_hook(
          c.raw(),
          on ? +[](void* n) {
            ++*static_cast<std::size_t*>(n);
            return 0;
          }
             : nullptr,
          on ? &commits : nullptr);
      return {};
    });
    EXPECT_TRUE(set);
  };
  hook(true);
  run();
  hook(false);
  return commits;
}

// Drawings go many to a transaction, so that an import of tens of thousands takes
// seconds, not minutes; a batch's cost is bounded by its anchors, so drawings of many
// anchors go a few at a time.
TEST_F(BackupImports, DrawingsAreWrittenManyToATransactionAndFewOfManyAnchors) {
  const std::size_t small = commits_during(*store, [&] {
    auto outcome = store->import_backup(backup_of(600));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->written.drawings, 600u);
  });
  EXPECT_GE(small, 1u);
  EXPECT_LE(small, 3u) << "600 drawings in " << small << " transactions";

  WorkspaceBackupPayload paths;
  paths.version = 1;
  for (int i = 0; i < 8; ++i) {
    DrawingObject d = test::trend_line("path" + std::to_string(i), kImported);
    d.kind = DrawingKind::Path;
    d.anchors.clear();
    for (std::int64_t a = 0; a < 10'000; ++a) d.anchors.push_back({1'700'000'000'000 + 60'000 * a, 100.0, std::nullopt});
    paths.drawings.push_back(std::move(d));
  }
  const std::size_t large = commits_during(*store, [&] {
    auto outcome = store->import_backup(paths);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->written.drawings, 8u);
  });
  EXPECT_GT(large, 1u) << "80,000 anchors in one transaction";
  EXPECT_LT(large, 8u) << "a transaction per drawing";
}

// A failure of the database part way (here a trigger standing in for a full disk) ends
// the import where it happened: the batches of drawings before it stay, the batch it was
// writing does not, no record after it is written, and the outcome says how far it went.
// A record refused on its own (one that does not read back) is skipped, as before.
TEST_F(BackupImports, AnImportThatFailsPartWaySaysHowFarItWentAndKeepsWhatWasBefore) {
  WorkspaceBackupPayload doc = backup_of(600);
  doc.watchlists.push_back({"g1", "Mine", 0, {}, 1});
  doc.plans.push_back(make_plan());
  doc.workspaceLayouts.push_back({"l1", "L", false, "{}", 1});
  auto c = raw();
  testing::exec(*c,
                "CREATE TRIGGER disk_full BEFORE INSERT ON drawings WHEN NEW.id = 'd300' "
                "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END");

  auto outcome = store->import_backup(doc);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_TRUE(outcome->failure);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_EQ(outcome->failure->message(), "sqlite error: database or disk is full");
  const std::size_t kept = stored_drawings(*store);
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 300u) << "the batch holding the failed drawing stayed";
  EXPECT_EQ(outcome->written.watchlists, 1u);
  EXPECT_EQ(outcome->written.drawings, kept);
  EXPECT_EQ(outcome->through, 1 + kept);
  EXPECT_EQ(outcome->records, 603u);
  EXPECT_TRUE(store->load_trade_plans()->empty());
  EXPECT_TRUE(store->list_workspace_layouts()->empty());

  // A record of another kind: the import goes as far as the record before it.
  testing::exec(*c, "DROP TRIGGER disk_full");
  testing::exec(*c,
                "CREATE TRIGGER disk_full BEFORE INSERT ON workspace_layouts "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  doc.drawingTemplates.push_back({"Rect", "", "not json", 1});  // refused on its own: skipped
  outcome = store->import_backup(doc);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->through, 603u);
  EXPECT_EQ(outcome->records, 604u);
  EXPECT_EQ(outcome->written.drawings, 600u);
  EXPECT_EQ(outcome->written.plans, 1u);
  EXPECT_EQ(outcome->written.drawingTemplates, 0u);
  EXPECT_EQ(outcome->written.workspaceLayouts, 0u);
}

// Runs `hook` each time SQLite's virtual machine has taken a step on the store's
// connection, from the thread that holds the store.
void on_every_step(Store& store, std::function<void()>* hook) {
  auto set = StoreInternals::locked(store, [&](sql::Connection& c) -> StorageStatus {
    sqlite3_progress_handler(
        c.raw(), hook ? 1 : 0,
        [](void* h) {
          (*static_cast<std::function<void()>*>(h))();
          return 0;
        },
        hook);
    return {};
  });
  ASSERT_TRUE(set);
}

// The steps SQLite takes to import `drawings` drawings into an empty store.
std::uint64_t import_steps(std::size_t drawings) {
  TempDir dir;
  auto store = testing::open_store(dir.path() / "orvex.sqlite");
  std::uint64_t steps = 0;
  std::function<void()> count = [&] { ++steps; };
  on_every_step(*store, &count);
  auto summary = store->import_backup(backup_of(drawings));
  EXPECT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->written.drawings, drawings);
  on_every_step(*store, nullptr);
  return steps;
}

// Each drawing costs the same however many the symbol already holds: finding its place
// in the stacking order once walked them all.
TEST(BackupImport, CostsWorkInProportionToItsDrawings) {
  const double steps[] = {static_cast<double>(import_steps(500)), static_cast<double>(import_steps(1000)),
                          static_cast<double>(import_steps(2000))};
  EXPECT_LT(steps[1] / steps[0], 2.3) << steps[0] << " " << steps[1];
  EXPECT_LT(steps[2] / steps[1], 2.3) << steps[1] << " " << steps[2];
}

// Told to stop, the import ends between two batches: the batches it committed stay
// whole, none of the records after them is written, and a drawing refused inside a batch
// leaves nothing of itself behind. The same document imported again completes it.
TEST_F(BackupImports, AStoppedImportKeepsTheBatchesItCommittedAndAnotherImportCompletesIt) {
  ASSERT_TRUE(store->upsert_drawing(test::trend_line("gone", kImported)));
  ASSERT_TRUE(store->delete_drawing("gone", 1));
  auto doc = backup_of(600);
  // Its restore deals with the drawing's tombstone before the text refuses it.
  auto refused = test::trend_line("gone", kImported, 2);
  refused.style.text = "\xff";
  doc.drawings.insert(doc.drawings.begin() + 10, refused);
  doc.plans.push_back(make_plan());

  auto summary = store->import_backup(doc, [&] { return stored_drawings(*store) > 0; });
  ASSERT_TRUE(summary) << summary.error().message();
  const std::size_t first = stored_drawings(*store);
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, 600u);
  EXPECT_TRUE(summary->stopped);
  EXPECT_EQ(summary->written.drawings, first);
  // The batches it committed were gone through, the refused drawing among them.
  EXPECT_EQ(summary->through, first + 1);
  EXPECT_EQ(summary->records, 602u);
  EXPECT_EQ(summary->written.plans, 0u);
  EXPECT_TRUE(store->load_trade_plans()->empty());
  auto c = raw();
  EXPECT_EQ(testing::scalar(*c, "SELECT revision FROM drawing_deletions WHERE id='gone'"), "1");

  summary = store->import_backup(doc);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_FALSE(summary->ended());
  EXPECT_EQ(summary->written.drawings, 600u);
  EXPECT_EQ(summary->written.plans, 1u);
  EXPECT_EQ(stored_drawings(*store), 600u);
}

// Holds a thread where it stands, from outside: a signal whose handler waits until the
// thread is let go. A caller waiting for the store is held so without taking the store or
// giving up its place in the queue for it.
class ThreadHold {
 public:
  ThreadHold() {
    EXPECT_EQ(pipe(held_), 0);
    EXPECT_EQ(pipe(go_), 0);
    struct sigaction action {};
    action.sa_handler = &ThreadHold::wait_here;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(SIGUSR1, &action, &before_), 0);
  }
  ~ThreadHold() {
    sigaction(SIGUSR1, &before_, nullptr);
    for (int fd : {held_[0], held_[1], go_[0], go_[1]}) close(fd);
  }
  // Returns once the thread waits in the handler.
  void hold(pthread_t thread) {
    ASSERT_EQ(pthread_kill(thread, SIGUSR1), 0);
    char c = 0;
    ASSERT_EQ(read(held_[0], &c, 1), 1);
  }
  void let_go() {
    const char c = 'g';
    EXPECT_EQ(write(go_[1], &c, 1), 1);
  }

 private:
  static void wait_here(int) {
    const int saved = errno;
    char c = 'h';
    (void)!write(held_[1], &c, 1);
    (void)!read(go_[0], &c, 1);
    errno = saved;
  }
  static inline int held_[2] = {-1, -1};
  static inline int go_[2] = {-1, -1};
  struct sigaction before_ {};
};

// Whether the thread sleeps in a futex wait: where a thread blocked on a lock or a turn
// sleeps. Read without allocating, so that the reader never contends with the thread.
bool sleeps_in_futex(pid_t tid) {
  char path[64];
  char text[256];
  const auto read_all = [&](const char* name) -> std::string_view {
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), name);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? std::string_view(text, static_cast<std::size_t>(n)) : std::string_view();
  };
  const std::string_view stat = read_all("stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') return false;
  const std::string_view call = read_all("syscall");
  return call.substr(0, call.find(' ')) == std::to_string(SYS_futex);
}

// A call that comes while the import writes a batch is served before the import's next
// batch: the import does not win the store back before the waiting call has had its turn.
// The order is forced: the call is held (by a signal) while it waits, from during the
// first batch until the import has either asked for the store again and sleeps waiting
// for its turn, or begun its next batch, which only an import that overtakes the call
// can have done.
TEST_F(BackupImports, ACallThatComesDuringAnImportsBatchIsServedBeforeTheNextBatch) {
  ThreadHold hold;
  std::future<std::size_t> listed;
  pid_t importer = 0;
  int batches = 0;
  std::atomic<bool> second_batch{false};
  std::function<void()> on_step = [&] {
    if (batches == 2) second_batch = true;
    if (listed.valid()) return;
    importer = static_cast<pid_t>(syscall(SYS_gettid));
    std::promise<pthread_t> caller;
    auto thread = caller.get_future();
    listed = std::async(std::launch::async, [&, caller = std::move(caller)]() mutable {
      caller.set_value(pthread_self());
      return stored_drawings(*store);
    });
    const pthread_t waiting = thread.get();
    while (store->callers_waiting_for_test() == 0) std::this_thread::yield();
    hold.hold(waiting);
  };
  std::thread watch;
  on_every_step(*store, &on_step);
  auto summary = store->import_backup(backup_of(600), [&] {
    if (++batches == 2) {
      watch = std::thread([&] {
        while (!second_batch && !sleeps_in_futex(importer)) std::this_thread::yield();
        hold.let_go();
      });
    }
    return batches > 2;
  });
  on_every_step(*store, nullptr);
  if (watch.joinable()) watch.join();
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_TRUE(listed.valid());
  const std::size_t seen = listed.get();
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, summary->written.drawings) << "the call waited for both batches";
}

}  // namespace
}  // namespace qx::storage
