#pragma once
// The error of the URL opener. Its message() is the text the command replies, fixed when
// the error is made; the kind tells an address we refuse from a desktop that could not
// start its handler.
//
//   if (auto st = opener->open(url); !st) return platform::Reply::error(st.error().refusal());

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qx/model/refusal.hpp"

namespace qx::platform {

inline constexpr std::string_view kUrlNotAllowed = "only https:// and mailto: addresses can be opened";

struct OpenError {
  enum class Kind : std::uint8_t {
    NotAllowed,  // the address is not one that may leave the program
    Launch,      // the handler program could not be started
  };

  Kind kind = Kind::Launch;
  Refusal why;

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static OpenError not_allowed() { return {Kind::NotAllowed, qx::refusal("urlNotAllowed", kUrlNotAllowed)}; }
  static OpenError launch(Refusal t) { return {Kind::Launch, std::move(t)}; }

  bool operator==(const OpenError&) const = default;
};

}  // namespace qx::platform
