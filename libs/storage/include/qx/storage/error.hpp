#pragma once
// The one error type of every storage operation. Callers report a failure by its
// message(); those texts reach the front end and the diagnostics unchanged.

#include <string>
#include <utility>

#include <tl/expected.hpp>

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
  std::string detail;

  std::string message() const;

  static StorageError sqlite(std::string m) { return {Kind::Sqlite, std::move(m)}; }
  static StorageError serialization(std::string m) { return {Kind::Serialization, std::move(m)}; }
  static StorageError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static StorageError revision_conflict(std::string m) { return {Kind::RevisionConflict, std::move(m)}; }
  static StorageError lock_poisoned() { return {Kind::LockPoisoned, {}}; }
  static StorageError open_failed(const std::string& path, const StorageError& cause) {
    return {Kind::Open, path + " \xE2\x80\x94 " + cause.message()};
  }

  friend bool operator==(const StorageError&, const StorageError&) = default;
};

template <class T>
using StorageResult = tl::expected<T, StorageError>;
using StorageStatus = tl::expected<void, StorageError>;

}  // namespace qx::storage
