#include "qx/storage/error.hpp"

namespace qx::storage {

Refusal StorageError::refusal() const {
  switch (kind) {
    case Kind::Sqlite:
      return qx::refusal("sqlite", "sqlite error: {detail}", {nested("detail", detail)});
    case Kind::Serialization:
      return qx::refusal("serialization", "serialization error: {detail}", {nested("detail", detail)});
    case Kind::InvalidInput:
      return qx::refusal("storageInput", "invalid storage input: {detail}", {nested("detail", detail)});
    case Kind::RevisionConflict:
      return qx::refusal("revisionConflict", "drawing revision conflict: {detail}", {nested("detail", detail)});
    case Kind::LockPoisoned:
      return qx::refusal("storageLockPoisoned", "storage lock poisoned");
    case Kind::Open:
      return detail;
  }
  return detail;
}

}  // namespace qx::storage
