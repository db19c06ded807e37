#pragma once
// The error of a window request: the host has no window of that label, already has one
// when asked to open it, or the desktop could not do what was asked. Its message() is the
// text the window command replies, fixed when the error is made.
//
//   if (auto r = host->set_title(label, title); !r) return Reply::error(r.error().message());

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qx::platform {

struct WindowError {
  enum class Kind : std::uint8_t {
    NotFound,  // no window carries the label
    Exists,    // a window with the label is already open
    Failed,    // the desktop could not make or change the window
  };

  Kind kind = Kind::Failed;
  std::string text;

  const std::string& message() const { return text; }

  static WindowError not_found(std::string_view label) {
    return {Kind::NotFound, "window '" + std::string(label) + "' not found"};
  }
  static WindowError exists(std::string_view label) {
    return {Kind::Exists, "a window labelled '" + std::string(label) + "' already exists"};
  }
  static WindowError failed(std::string t) { return {Kind::Failed, std::move(t)}; }

  bool operator==(const WindowError&) const = default;
};

}  // namespace qx::platform
