#pragma once
// The error of a notifier: why a notification reached no one. Its message() is the text
// stored as the signal's notification receipt, fixed when the error is made; the kind
// tells a desktop without any way to notify from a service that answered with an error,
// and both from the pages' fallback finding no page that showed it.
//
//   if (!shown) receipt = NotificationOutcome::failed(shown.error().message());

#include <cstdint>
#include <string>
#include <utility>

#include "qx/model/refusal.hpp"

namespace qx::platform {

struct NotifyError {
  enum class Kind : std::uint8_t {
    Unavailable,  // no session bus could be reached
    NoService,    // the bus answered that nothing owns the notification service
    Failed,       // the service (or the bus) answered the call with an error, or not at all
    NoPage,       // no desktop service, and no open page showed the notification
  };

  Kind kind = Kind::Failed;
  Refusal why;

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static NotifyError unavailable(Refusal t) { return {Kind::Unavailable, std::move(t)}; }
  static NotifyError no_service(Refusal t) { return {Kind::NoService, std::move(t)}; }
  static NotifyError failed(Refusal t) { return {Kind::Failed, std::move(t)}; }
  static NotifyError no_page(Refusal t) { return {Kind::NoPage, std::move(t)}; }

  bool operator==(const NotifyError&) const = default;
};

}  // namespace qx::platform
