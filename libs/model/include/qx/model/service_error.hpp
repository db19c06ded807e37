#pragma once
// The shape every service's error shares: a kind that says why, and the refusal whose
// text the page, the command reply or a diagnostic line shows, fixed when the error is
// made. A service whose errors can come from the market layer or from storage names
// those layers' kinds as well, so a caller can still tell a rate limit from a time-out,
// or a revision conflict from a full disk, without reading text.
//
//   enum class ChartErrorKind : std::uint8_t { SessionClosed, Market, Storage, Encoding };
//   struct ChartError : ServiceError<ChartError, ChartErrorKind, ChartErrorKind::Encoding,
//                                    adapters::MarketErrorKind, storage::StorageError::Kind> {
//     static ChartError session_closed(Refusal t) { return of(Kind::SessionClosed, std::move(t)); }
//   };
//   ChartError::market(market_error).market_kind  // the market layer's own kind
//
// A service whose errors never come from a layer leaves the last two out; asking it for
// `market` or `storage` then does not compile.

#include <string>
#include <type_traits>
#include <utility>

#include "qx/model/refusal.hpp"

namespace qx {

// Stands for a layer a service's errors never come from; it takes no room.
struct NoLayer {
  bool operator==(const NoLayer&) const = default;
};

template <class Self, class KindT, KindT Default, class MarketKind = NoLayer, class StorageKind = NoLayer>
struct ServiceError {
  using Kind = KindT;

  Kind kind = Default;
  Refusal why;
  [[no_unique_address]] MarketKind market_kind{};    // Market only
  [[no_unique_address]] StorageKind storage_kind{};  // Storage only

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static Self of(Kind k, Refusal t) {
    Self e;
    e.kind = k;
    e.why = std::move(t);
    return e;
  }
  // A failure of the market layer (an `adapters::MarketError`), keeping its kind.
  template <class E>
  static Self market(const E& e) {
    static_assert(!std::is_same_v<MarketKind, NoLayer>, "this service's errors do not come from the market layer");
    Self out = of(Kind::Market, e.refusal());
    out.market_kind = e.kind;
    return out;
  }
  // A failure of storage (a `storage::StorageError`), keeping its kind.
  template <class E>
  static Self storage(const E& e) {
    static_assert(!std::is_same_v<StorageKind, NoLayer>, "this service's errors do not come from storage");
    Self out = of(Kind::Storage, e.refusal());
    out.storage_kind = e.kind;
    return out;
  }

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

}  // namespace qx
