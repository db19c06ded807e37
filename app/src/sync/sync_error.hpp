#pragma once
// The error of the sync service: the windows' bus, the watchlist quotes and viewports,
// and the watchlist groups. Its message() is the text the command replies, fixed when
// the error is made; a store failure keeps the store's own kind.
//
//   if (!listed) co_return platform::Reply::error(listed.error().refusal());

#include <cstdint>
#include <string>
#include <utility>

#include "qx/storage/error.hpp"

namespace qx::app::sync {

struct SyncError {
  enum class Kind : std::uint8_t {
    Storage,   // the store failed; see storage_kind
    Internal,  // a job on the blocking pool failed, or a table can no longer be trusted
    Source,    // a market-data source failed what was asked of it
  };

  Kind kind = Kind::Internal;
  Refusal why;
  storage::StorageError::Kind storage_kind = storage::StorageError::Kind::Sqlite;  // Storage only

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static SyncError storage(const storage::StorageError& e) { return {Kind::Storage, e.refusal(), e.kind}; }
  static SyncError internal(Refusal t) { return {Kind::Internal, std::move(t)}; }
  static SyncError source(Refusal t) { return {Kind::Source, std::move(t)}; }

  bool operator==(const SyncError&) const = default;
};

}  // namespace qx::app::sync
