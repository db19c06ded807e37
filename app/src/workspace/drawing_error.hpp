#pragma once
// The error of the drawing service. Its message() is the text the windows show, fixed
// when the error is made; a store failure keeps the store's kind, so a revision
// conflict stays one without anybody reading text.

#include <cstdint>
#include <utility>

#include "qx/model/service_error.hpp"
#include "qx/storage/error.hpp"

namespace qx::app::workspace {

enum class DrawingErrorKind : std::uint8_t {
  Closed,        // the service is shutting down and takes no more changes
  InvalidInput,  // a symbol id that does not read
  Storage,       // the store refused or failed; see storage_kind
  Job,           // the job on the blocking pool failed before the store answered
};

struct DrawingError
    : ServiceError<DrawingError, DrawingErrorKind, DrawingErrorKind::Job, NoLayer, storage::StorageError::Kind> {
  static DrawingError closed(Refusal t) { return of(Kind::Closed, std::move(t)); }
  static DrawingError invalid_input(Refusal t) { return of(Kind::InvalidInput, std::move(t)); }
  static DrawingError job(Refusal t) { return of(Kind::Job, std::move(t)); }
};

}  // namespace qx::app::workspace
