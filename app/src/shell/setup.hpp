#pragma once
// Set-up: opens the database, builds the application state and registers the shared
// objects that commands receive. A database that cannot be opened does not stop the
// program: the reason is kept for the front end, which asks `startup_storage_error`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <tl/expected.hpp>

#include "shell/app.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

// The start-up storage outcome: no text when the database opened, else the reason.
struct StartupStorageError {
  std::optional<std::string> reason;
};

// Files saved for the user since start-up: the only ones that may be revealed.
struct DownloadRegistry {
  std::mutex mutex;
  std::unordered_set<std::string> paths;  // guarded by mutex
};

// Opens "orvex.sqlite" in `dir`; the error is the full path, " — " and the storage
// error's text.
tl::expected<std::shared_ptr<storage::Store>, std::string> open_store_in(const std::filesystem::path& dir);

// Runs once, before any call is served. Fails only where start-up must end.
tl::expected<void, std::string> setup_app(App& app);

}  // namespace qx::app
