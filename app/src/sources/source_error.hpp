#pragma once
// The error of the source service: symbol search, the provider settings, detection of a
// market API address and the local bridge's studies. Its message() is the text the
// command replies, fixed when the error is made; a failure of the market layer or of
// storage keeps that layer's own kind, so a caller can tell a disabled source from a
// time-out without reading text.
//
//   if (!status) co_return platform::Reply::error(status.error().refusal());

#include <cstdint>
#include <utility>

#include "qx/adapters/market_error.hpp"
#include "qx/model/service_error.hpp"
#include "qx/storage/error.hpp"

namespace qx::app::sources {

enum class SourceErrorKind : std::uint8_t {
  InvalidInput,  // a symbol that does not read
  Market,        // the data hub or an adapter failed; see market_kind
  Storage,       // the store failed; see storage_kind
  Detection,     // no known provider was recognised at the address; the text is the outcome code
  Bridge,        // the local bridge answered its studies with an error status or unreadable JSON
  PlanFeeds,     // the change stood, but the plan feeds could not be rebuilt after it
  Internal,      // a job on the blocking pool failed, or the HTTP client could not be built
};

struct SourceError : ServiceError<SourceError, SourceErrorKind, SourceErrorKind::Internal, adapters::MarketErrorKind,
                                  storage::StorageError::Kind> {
  static SourceError invalid_input(Refusal t) { return of(Kind::InvalidInput, std::move(t)); }
  static SourceError detection(Refusal code) { return of(Kind::Detection, std::move(code)); }
  static SourceError bridge(Refusal t) { return of(Kind::Bridge, std::move(t)); }
  // The plan monitor's own error stays above us; its text is what travels.
  static SourceError plan_feeds(Refusal t) { return of(Kind::PlanFeeds, std::move(t)); }
  static SourceError internal(Refusal t) { return of(Kind::Internal, std::move(t)); }
};

}  // namespace qx::app::sources
