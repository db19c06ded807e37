#include "qx/storage/error.hpp"

namespace qx::storage {

std::string StorageError::message() const {
  switch (kind) {
    case Kind::Sqlite: return "sqlite error: " + detail;
    case Kind::Serialization: return "serialization error: " + detail;
    case Kind::InvalidInput: return "invalid storage input: " + detail;
    case Kind::RevisionConflict: return "drawing revision conflict: " + detail;
    case Kind::LockPoisoned: return "storage lock poisoned";
    case Kind::Open:
      return detail;
  }
  return detail;
}

}  // namespace qx::storage
