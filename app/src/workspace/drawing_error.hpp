#pragma once
// The error of the drawing service. Its message() is the text the windows show, fixed
// when the error is made; a store failure keeps the store's kind, so a revision
// conflict stays one without anybody reading text.

#include <cstdint>
#include <string>
#include <utility>

#include "qx/storage/error.hpp"

namespace qx::app::workspace {

struct DrawingError {
  enum class Kind : std::uint8_t {
    Closed,        // the service is shutting down and takes no more changes
    InvalidInput,  // a symbol id that does not read
    Storage,       // the store refused or failed; see storage_kind
    Job,           // the job on the blocking pool failed before the store answered
  };

  Kind kind = Kind::Job;
  Refusal why;
  storage::StorageError::Kind storage_kind = storage::StorageError::Kind::Sqlite;  // Storage only

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static DrawingError closed(Refusal t) { return {Kind::Closed, std::move(t)}; }
  static DrawingError invalid_input(Refusal t) { return {Kind::InvalidInput, std::move(t)}; }
  static DrawingError job(Refusal t) { return {Kind::Job, std::move(t)}; }
  static DrawingError storage(const storage::StorageError& e) { return {Kind::Storage, e.refusal(), e.kind}; }

  bool operator==(const DrawingError&) const = default;
};

}  // namespace qx::app::workspace
