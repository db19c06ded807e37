#include "qx/storage/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "schema.hpp"
#include "sqlite.hpp"
#include "store_lock.hpp"

namespace qx::storage {

namespace fs = std::filesystem;

namespace {

// Creates every missing folder of `dir` readable by the user alone: the database holds
// the user's API keys. Existing folders keep their modes. Failures are left for the
// open to report.
void create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    std::error_code ec;
    if (fs::exists(partial, ec)) continue;
    ::mkdir(partial.c_str(), 0700);
  }
}

// A new database file starts with mode 0600; the log files SQLite creates beside it
// take the same mode from it.
void create_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// A relative name that looks like a URI is still a plain file name.
std::string file_name_for_sqlite(const fs::path& path) {
  std::string s = path.string();
  if (path.is_relative() && s.rfind("file:", 0) == 0) return "./" + s;
  return s;
}

}  // namespace

void TurnLock::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t mine = next_++;
  turn_.wait(lock, [&] { return serving_ == mine; });
}

void TurnLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Every waiter checks whether its ticket came up; there are no more of them than
  // threads that call the store.
  turn_.notify_all();
}

std::uint64_t TurnLock::waiting() {
  std::lock_guard lock(mutex_);
  return next_ > serving_ ? next_ - serving_ - 1 : 0;
}

Store::Store(std::unique_ptr<sql::Connection> conn) : conn_(std::move(conn)) {}

Store::~Store() = default;

StorageResult<std::shared_ptr<Store>> Store::open(const fs::path& path) {
  create_private_dirs(path.parent_path());
  create_private_file(path);
  auto conn = sql::Connection::open(file_name_for_sqlite(path));
  if (!conn) return tl::unexpected(std::move(conn.error()));
  if (auto st = migrate_schema(**conn); !st) return tl::unexpected(std::move(st.error()));
  return std::shared_ptr<Store>(new Store(std::move(*conn)));
}

StorageResult<std::shared_ptr<Store>> open_store_in(const fs::path& data_dir) {
  fs::path path = data_dir / kDatabaseFileName;
  auto store = Store::open(path);
  if (!store) return tl::unexpected(StorageError::open_failed(path.string(), store.error()));
  return std::move(*store);
}

}  // namespace qx::storage
