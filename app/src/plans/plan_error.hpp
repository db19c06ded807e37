#pragma once
// The error of the plan service: the monitor and its feeds, the plans' history and
// drawings, the account profile, and the delivery of signals. Its message() is the
// text a feed shows as its status, a command replies or a diagnostic line carries,
// fixed when the error is made; a failure of the market layer or of storage keeps that
// layer's own kind.
//
//   if (!reloaded) std::fprintf(stderr, "[Orvex] plan reconciliation: %s\n", reloaded.error().message().c_str());

#include <cstdint>
#include <string>
#include <utility>

#include "qx/adapters/market_error.hpp"
#include "qx/storage/error.hpp"

namespace qx::app {

struct PlanError {
  enum class Kind : std::uint8_t {
    InvalidInput,  // a value from the user or a stored channel that is refused as it is
    Market,        // the data hub or an adapter failed; see market_kind
    Storage,       // the store or the market cache failed; see storage_kind when known
    Stream,        // the feed's market stream is gone or was never there
    Delivery,      // a push channel or the notification service did not take a signal
    Internal,      // a job on the blocking pool failed, or a table can no longer be trusted
  };

  Kind kind = Kind::Internal;
  Refusal why;
  adapters::MarketErrorKind market_kind = adapters::MarketErrorKind::Network;      // Market only
  storage::StorageError::Kind storage_kind = storage::StorageError::Kind::Sqlite;  // Storage only

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static PlanError invalid_input(Refusal t) { return {Kind::InvalidInput, std::move(t)}; }
  static PlanError stream(Refusal t) { return {Kind::Stream, std::move(t)}; }
  static PlanError delivery(Refusal t) { return {Kind::Delivery, std::move(t)}; }
  static PlanError internal(Refusal t) { return {Kind::Internal, std::move(t)}; }
  static PlanError market(const adapters::MarketError& e) { return {Kind::Market, e.refusal(), e.kind}; }
  static PlanError storage(const storage::StorageError& e) {
    return {Kind::Storage, e.refusal(), adapters::MarketErrorKind::Network, e.kind};
  }
  // A store failure that reaches us only as text (a heartbeat writer's answer).
  static PlanError storage_text(Refusal t) { return {Kind::Storage, std::move(t)}; }

  bool operator==(const PlanError&) const = default;
};

}  // namespace qx::app
