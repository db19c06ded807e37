#pragma once
// The error of the chart service: loads, earlier pages, indicators and the sessions
// they work on. Its message() is the text the pane or the command reply shows, fixed
// when the error is made; the kind says why, and a failure of the market layer or of
// storage keeps that layer's own kind, so a caller can still tell a rate limit from a
// time-out without reading text.
//
//   if (!session) co_return platform::Reply::error(session.error().refusal());

#include <cstdint>
#include <utility>

#include "qx/adapters/market_error.hpp"
#include "qx/model/service_error.hpp"
#include "qx/storage/error.hpp"

namespace qx::app::charts {

enum class ChartErrorKind : std::uint8_t {
  SessionClosed,  // the pane's session is gone (its window closed, or never loaded)
  Superseded,     // a newer load, indicator request or source took the pane over
  InvalidInput,   // a symbol, indicator spec or stored formula that does not read
  Market,         // the data hub or an adapter failed; see market_kind
  Storage,        // the market cache or the store failed; see storage_kind
  Encoding,       // a payload for the page could not be written
};

struct ChartError : ServiceError<ChartError, ChartErrorKind, ChartErrorKind::Encoding, adapters::MarketErrorKind,
                                 storage::StorageError::Kind> {
  static ChartError session_closed(Refusal t) { return of(Kind::SessionClosed, std::move(t)); }
  static ChartError superseded(Refusal t) { return of(Kind::Superseded, std::move(t)); }
  static ChartError invalid_input(Refusal t) { return of(Kind::InvalidInput, std::move(t)); }
  static ChartError encoding(Refusal t) { return of(Kind::Encoding, std::move(t)); }
};

}  // namespace qx::app::charts
