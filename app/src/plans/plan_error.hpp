#pragma once
// The error of the plan service: the monitor and its feeds, the plans' history and
// drawings, the account profile, and the delivery of signals. Its message() is the
// text a feed shows as its status, a command replies or a diagnostic line carries,
// fixed when the error is made; a failure of the market layer or of storage keeps that
// layer's own kind.
//
//   if (!reloaded) std::fprintf(stderr, "[Orvex] plan reconciliation: %s\n", reloaded.error().message().c_str());

#include <cstdint>
#include <utility>

#include "qx/adapters/market_error.hpp"
#include "qx/model/service_error.hpp"
#include "qx/storage/error.hpp"

namespace qx::app {

enum class PlanErrorKind : std::uint8_t {
  InvalidInput,  // a value from the user or a stored channel that is refused as it is
  Market,        // the data hub or an adapter failed; see market_kind
  Storage,       // the store or the market cache failed; see storage_kind when known
  Stream,        // the feed's market stream is gone or was never there
  Delivery,      // a push channel or the notification service did not take a signal
  Internal,      // a job on the blocking pool failed, or a table can no longer be trusted
};

struct PlanError : ServiceError<PlanError, PlanErrorKind, PlanErrorKind::Internal, adapters::MarketErrorKind,
                                storage::StorageError::Kind> {
  static PlanError invalid_input(Refusal t) { return of(Kind::InvalidInput, std::move(t)); }
  static PlanError stream(Refusal t) { return of(Kind::Stream, std::move(t)); }
  static PlanError delivery(Refusal t) { return of(Kind::Delivery, std::move(t)); }
  static PlanError internal(Refusal t) { return of(Kind::Internal, std::move(t)); }
  // A store failure that reaches us only as text (a heartbeat writer's answer).
  static PlanError storage_text(Refusal t) { return of(Kind::Storage, std::move(t)); }
};

}  // namespace qx::app
