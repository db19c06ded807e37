#pragma once
// The error of saving an export for the user and revealing it. Its message() is the
// text the command replies, fixed when the error is made; the kind says whether the
// page sent something we refuse, the file system let us down, or the desktop has no way
// to show the file.
//
//   if (!revealed) return platform::Reply::error(revealed.error().refusal());

#include <cstdint>
#include <string>
#include <utility>

#include "qx/model/refusal.hpp"

namespace qx::app {

struct DownloadError {
  enum class Kind : std::uint8_t {
    Refused,        // the content or the name is refused as it is (empty, too large, name, extension)
    NoFolder,       // no folder to save into could be named
    FileSystem,     // the folder could not be made or reached, or the file not created or written
    Gone,           // the path to reveal names no file (any more)
    NotSaved,       // the file exists but was not saved by this run, so it is not ours to reveal
    NoFileManager,  // neither the file manager on the bus nor the folder opener showed it
  };

  Kind kind = Kind::FileSystem;
  Refusal why;

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static DownloadError refused(Refusal t) { return {Kind::Refused, std::move(t)}; }
  static DownloadError no_folder(Refusal t) { return {Kind::NoFolder, std::move(t)}; }
  static DownloadError file_system(Refusal t) { return {Kind::FileSystem, std::move(t)}; }
  static DownloadError gone(Refusal t) { return {Kind::Gone, std::move(t)}; }
  static DownloadError not_saved(Refusal t) { return {Kind::NotSaved, std::move(t)}; }
  static DownloadError no_file_manager(Refusal t) { return {Kind::NoFileManager, std::move(t)}; }

  bool operator==(const DownloadError&) const = default;
};

}  // namespace qx::app
