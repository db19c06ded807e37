#pragma once
// The error of a window request: the host has no window of that label, already has one
// when asked to open it, or the desktop could not do what was asked. Its message() is the
// text the window command replies, fixed when the error is made.
//
//   if (auto r = host->set_title(label, title); !r) return Reply::error(r.error().refusal());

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
  std::string label;  // NotFound, Exists: the label as the text tells it

  const std::string& message() const { return text; }

  static WindowError not_found(std::string_view label) {
    return {Kind::NotFound, "window '" + told(label) + "' not found", told(label)};
  }
  static WindowError exists(std::string_view label) {
    return {Kind::Exists, "a window labelled '" + told(label) + "' already exists", told(label)};
  }
  static WindowError failed(std::string t) { return {Kind::Failed, std::move(t)}; }

  bool operator==(const WindowError&) const = default;

  // The label is the page's, and the answer goes back to it: a long one is told by its
  // first 64 bytes, cut at a code point, and "…", as the model's excerpts are (the
  // desktop module that also makes these errors links nothing of the model).
  static std::string told(std::string_view label) {
    if (label.size() <= 64) return std::string(label);
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    return std::string(label.substr(0, cut)) + "\u2026";
  }
};

}  // namespace qx::platform
