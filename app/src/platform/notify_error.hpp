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

namespace qx::platform {

struct NotifyError {
  enum class Kind : std::uint8_t {
    Unavailable,  // no session bus could be reached
    NoService,    // the bus answered that nothing owns the notification service
    Failed,       // the service (or the bus) answered the call with an error, or not at all
    NoPage,       // no desktop service, and no open page showed the notification
  };

  Kind kind = Kind::Failed;
  std::string text;

  const std::string& message() const { return text; }

  static NotifyError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
  static NotifyError no_service(std::string t) { return {Kind::NoService, std::move(t)}; }
  static NotifyError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  static NotifyError no_page(std::string t) { return {Kind::NoPage, std::move(t)}; }

  bool operator==(const NotifyError&) const = default;
};

}  // namespace qx::platform
