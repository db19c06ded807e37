#pragma once
// The error of a notifier: why a notification reached no one. Its message() is the text
// stored as the signal's notification receipt, fixed when the error is made; the kind
// tells a desktop without any way to notify from a service that answered with an error,
// and both from the pages' fallback finding no page that showed it.
//
//   if (!shown) receipt = NotificationOutcome::failed(shown.error().message());

#include <cstdint>
#include <utility>

#include "qx/model/service_error.hpp"

namespace qx::platform {

enum class NotifyErrorKind : std::uint8_t {
  Unavailable,  // no session bus could be reached
  NoService,    // the bus answered that nothing owns the notification service
  Failed,       // the service (or the bus) answered the call with an error, or not at all
  NoPage,       // no desktop service, and no open page showed the notification
};

struct NotifyError : ServiceError<NotifyError, NotifyErrorKind, NotifyErrorKind::Failed> {
  static NotifyError unavailable(Refusal t) { return of(Kind::Unavailable, std::move(t)); }
  static NotifyError no_service(Refusal t) { return of(Kind::NoService, std::move(t)); }
  static NotifyError failed(Refusal t) { return of(Kind::Failed, std::move(t)); }
  static NotifyError no_page(Refusal t) { return of(Kind::NoPage, std::move(t)); }
};

}  // namespace qx::platform
