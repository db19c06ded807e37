#pragma once
// The error of the URL opener. Its message() is the text the command replies, fixed when
// the error is made; the kind tells an address we refuse from a desktop that could not
// start its handler.
//
//   if (auto st = opener->open(url); !st) return platform::Reply::error(st.error().message());

#include <cstdint>
#include <string>
#include <utility>

namespace qx::platform {

struct OpenError {
  enum class Kind : std::uint8_t {
    NotAllowed,  // the address is not one that may leave the program
    Launch,      // the handler program could not be started
  };

  Kind kind = Kind::Launch;
  std::string text;

  const std::string& message() const { return text; }

  static OpenError not_allowed(std::string t) { return {Kind::NotAllowed, std::move(t)}; }
  static OpenError launch(std::string t) { return {Kind::Launch, std::move(t)}; }

  bool operator==(const OpenError&) const = default;
};

}  // namespace qx::platform
