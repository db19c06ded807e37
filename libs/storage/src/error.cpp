/*
 * Turns a storage error into the refusal for its kind, built from its detail except for a poisoned
 * lock; an open failure's detail is returned directly.
 */
#include "qx/storage/error.hpp"
#include "qx/model/refusals.hpp"

namespace qx::storage {

Refusal StorageError::refusal() const {
  switch (kind) {
    case Kind::Sqlite:
      return refusals::sqlite(detail);
    case Kind::Serialization:
      return refusals::serialization(detail);
    case Kind::InvalidInput:
      return refusals::storage_input(detail);
    case Kind::RevisionConflict:
      return refusals::revision_conflict(detail);
    case Kind::LockPoisoned:
      return refusals::storage_lock_poisoned();
    case Kind::Open:
      return detail;
  }
  return detail;
}

}  // namespace qx::storage
