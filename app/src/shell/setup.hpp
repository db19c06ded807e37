#pragma once
// Set-up: finds the data folder, opens the database, builds the services on it and
// sets them in the application's slots. A database that cannot be opened does not stop
// the program: the reason is kept for the front end, which asks `startup_storage_error`.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "commands/app.hpp"
#include "platform/start_error.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

// The data folder: ORVEX_DATA_DIR when set (tests), else $XDG_DATA_HOME or
// ~/.local/share, joined with "com.orvex.terminal". The error says why none exists.
struct DataDirResolution {
  std::optional<std::filesystem::path> dir;
  std::string error;
};
DataDirResolution resolve_data_dir();

// Opens "orvex.sqlite" in `dir`; the error (of kind Store) is the full path, " — " and
// the storage error's text.
tl::expected<std::shared_ptr<storage::Store>, platform::StartError> open_store_in(const std::filesystem::path& dir);

// Runs once, before any call is served. Fails only where start-up must end.
tl::expected<void, platform::StartError> setup_app(App& app);

}  // namespace qx::app
