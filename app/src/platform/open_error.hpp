#pragma once
// The error of the URL opener. Its message() is the text the command replies, fixed when
// the error is made; the kind tells an address we refuse from a desktop that could not
// start its handler.
//
//   if (auto st = opener->open(url); !st) return platform::Reply::error(st.error().refusal());

#include <cstdint>
#include <string_view>
#include <utility>

#include "qx/model/refusals.hpp"
#include "qx/model/service_error.hpp"

namespace qx::platform {

inline constexpr std::string_view kUrlNotAllowed = "only https:// and mailto: addresses can be opened";

enum class OpenErrorKind : std::uint8_t {
  NotAllowed,  // the address is not one that may leave the program
  Launch,      // the handler program could not be started
};

struct OpenError : ServiceError<OpenError, OpenErrorKind, OpenErrorKind::Launch> {
  static OpenError not_allowed() { return of(Kind::NotAllowed, refusals::url_not_allowed()); }
  static OpenError launch(Refusal t) { return of(Kind::Launch, std::move(t)); }
};

}  // namespace qx::platform
