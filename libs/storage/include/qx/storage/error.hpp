#pragma once
// The one error type of every storage operation. Callers report a failure by its
// message(); those texts reach the front end and the diagnostics unchanged, and
// refusal() tells a page the same with the sentence's code, so it can word it.

#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "qx/model/refusal.hpp"
#include "qx/model/refusals.hpp"

namespace qx::storage {

struct StorageError {
  enum class Kind {
    Sqlite,            // "sqlite error: " + the database library's message
    Serialization,     // "serialization error: " + the JSON reader's or writer's message
    InvalidInput,      // "invalid storage input: " + a text written by the operation
    RevisionConflict,  // "drawing revision conflict: " + a text of the drawing store
    LockPoisoned,      // "storage lock poisoned"
    Open,              // the database file's full path, " — " and the message of why it did not open
  };

  Kind kind = Kind::Sqlite;
  Refusal detail;  // what the operation or the database library said

  std::string message() const { return refusal().text; }
  Refusal refusal() const;

  static StorageError sqlite(Refusal m) { return {Kind::Sqlite, std::move(m)}; }
  static StorageError serialization(Refusal m) { return {Kind::Serialization, std::move(m)}; }
  static StorageError invalid_input(Refusal m) { return {Kind::InvalidInput, std::move(m)}; }
  static StorageError revision_conflict(Refusal m) { return {Kind::RevisionConflict, std::move(m)}; }
  static StorageError lock_poisoned() { return {Kind::LockPoisoned, {}}; }
  static StorageError open_failed(const std::string& path, const StorageError& cause) {
    return {Kind::Open, refusals::storage_open(path, cause.refusal())};
  }

  friend bool operator==(const StorageError&, const StorageError&) = default;
};

template <class T>
using StorageResult = tl::expected<T, StorageError>;
using StorageStatus = tl::expected<void, StorageError>;

}  // namespace qx::storage
