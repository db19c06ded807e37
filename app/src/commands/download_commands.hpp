#pragma once
// Files saved for the user. The page cannot write files, so exports come here: the
// payload and name are checked, the file goes into the user's Downloads folder (or the
// next folder that exists) under a name that never replaces another file, and its path
// is remembered so that this run, and only this run, may reveal it.
//
//   auto places = user_download_places(app.options().data_dir, app.options().data_dir_error);
//   auto saved = save_download(places, registry, "Chart.PNG", bytes);  // -> .../Chart.png
//   reveal_saved_file(registry, saved->path, tools);                  // opens the folder

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/model/release_info.hpp"
#include "commands/app_objects.hpp"
#include "commands/download_error.hpp"

namespace qx::app {

inline constexpr std::uint64_t kMaxDownloadBytes = 64ull * 1024 * 1024;

// The folders a download may go to, in order of preference. A folder the system
// cannot name is none.
struct DownloadPlaces {
  std::optional<std::filesystem::path> downloads;
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> desktop;
  std::optional<std::filesystem::path> data_dir;
  std::string data_dir_error = "unknown path";
};

// The user's folders from the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs or
// ~/.config/user-dirs.dirs); the desktop falls back to ~/Desktop.
DownloadPlaces user_download_places(std::optional<std::filesystem::path> data_dir, std::string data_dir_error);

tl::expected<SavedFile, DownloadError> save_download(const DownloadPlaces& places, DownloadRegistry& registry,
                                                     std::string_view filename, std::string_view data);

// How a file is shown in the file manager: ShowItems of the desktop's FileManager1
// service through dbus-send, else the file's folder opened with the desktop's opener.
// Tests point both programs at stand-ins.
struct RevealTools {
  std::string dbus_send = "dbus-send";
  // None: the session bus of the environment.
  std::optional<std::string> bus_address;
  std::string folder_opener = "xdg-open";
};

tl::expected<void, DownloadError> reveal_in_file_manager(const std::filesystem::path& file, const RevealTools& tools);

// Checks that `path` names a file saved in this run, then reveals it.
tl::expected<void, DownloadError> reveal_saved_file(DownloadRegistry& registry, std::string_view path,
                                                    const RevealTools& tools);

}  // namespace qx::app
