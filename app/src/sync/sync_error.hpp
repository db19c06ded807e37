#pragma once
// The error of the sync service: the windows' bus, the watchlist quotes and viewports,
// and the watchlist groups. Its message() is the text the command replies, fixed when
// the error is made; a store failure keeps the store's own kind.
//
//   if (!listed) co_return platform::Reply::error(listed.error().refusal());

#include <cstdint>
#include <utility>

#include "qx/model/service_error.hpp"
#include "qx/storage/error.hpp"

namespace qx::app::sync {

enum class SyncErrorKind : std::uint8_t {
  Storage,   // the store failed; see storage_kind
  Internal,  // a job on the blocking pool failed, or a table can no longer be trusted
  Source,    // a market-data source failed what was asked of it
};

struct SyncError
    : ServiceError<SyncError, SyncErrorKind, SyncErrorKind::Internal, NoLayer, storage::StorageError::Kind> {
  static SyncError internal(Refusal t) { return of(Kind::Internal, std::move(t)); }
  static SyncError source(Refusal t) { return of(Kind::Source, std::move(t)); }
};

}  // namespace qx::app::sync
