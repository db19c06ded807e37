#pragma once
// The error of saving an export for the user and revealing it. Its message() is the
// text the command replies, fixed when the error is made; the kind says whether the
// page sent something we refuse, the file system let us down, or the desktop has no way
// to show the file.
//
//   if (!revealed) return platform::Reply::error(revealed.error().refusal());

#include <cstdint>
#include <utility>

#include "qx/model/service_error.hpp"

namespace qx::app {

enum class DownloadErrorKind : std::uint8_t {
  Refused,        // the content or the name is refused as it is (empty, too large, name, extension)
  NoFolder,       // no folder to save into could be named
  FileSystem,     // the folder could not be made or reached, or the file not created or written
  Gone,           // the path to reveal names no file (any more)
  NotSaved,       // the file exists but was not saved by this run, so it is not ours to reveal
  NoFileManager,  // neither the file manager on the bus nor the folder opener showed it
};

struct DownloadError : ServiceError<DownloadError, DownloadErrorKind, DownloadErrorKind::FileSystem> {
  static DownloadError refused(Refusal t) { return of(Kind::Refused, std::move(t)); }
  static DownloadError no_folder(Refusal t) { return of(Kind::NoFolder, std::move(t)); }
  static DownloadError file_system(Refusal t) { return of(Kind::FileSystem, std::move(t)); }
  static DownloadError gone(Refusal t) { return of(Kind::Gone, std::move(t)); }
  static DownloadError not_saved(Refusal t) { return of(Kind::NotSaved, std::move(t)); }
  static DownloadError no_file_manager(Refusal t) { return of(Kind::NoFileManager, std::move(t)); }
};

}  // namespace qx::app
