#pragma once
// What the drawing operations share: the revision-checked save of one drawing and the
// reading of a stored payload for members the drawing record does not declare. Included
// only by the store's sources.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "qx/model/drawing.hpp"
#include "qx/model/json_value.hpp"
#include "qx/storage/error.hpp"
#include "sqlite.hpp"

namespace qx::storage {

inline tl::unexpected<StorageError> conflict(std::string what) {
  return tl::unexpected(StorageError::revision_conflict(std::move(what)));
}

// A drawing its caller lends to the save (see save_drawing), and the size of the
// payload written for it.
struct Lent {
  DrawingObject* drawing = nullptr;
  std::size_t text_size = 0;  // of the text the drawing came in; 0: unknown
  std::size_t payload_size = 0;
};

// Validation and the revision-checked write shared by the upserts. Runs with the lock
// held, inside the caller's transaction. The stored payload is read where SQLite holds it
// and no tree is made of either payload unless the stored one holds undeclared members:
// a large drawing then costs its record, its text and SQLite's write of it.
//
// With `lent` (the drawing itself, given by a caller that can spare it), the record is
// let go once its payload is written and read back from the payload once the row is
// written or its write failed: SQLite's copies of the payload are then the only ones
// beside it.
StorageStatus save_drawing(sql::Connection& c, const DrawingObject& d, std::optional<std::uint64_t> expected,
                           bool restore, std::optional<std::int64_t> z_order, Lent* lent = nullptr);

// Whether a stored payload may hold members the drawing record does not declare, that an
// update must carry over: true for a member of no declared key whose value is not null, at
// any depth, and for any form the walk cannot tell (a record as an array, a value of a
// codec of its own that is no scalar, text that does not read). Told from the text, so
// that the update of a payload that holds none, which is every payload this system
// writes, needs no value tree of it.
bool payload_may_hold_undeclared(std::string_view payload);

// Carries the members of the stored payload that the drawing record does not declare
// over into the new payload, at every depth; list elements pair by their "key" member
// or, when both stored lists have the same length, by position.
void preserve_undeclared_members(const json::JsonValue& raw, const json::JsonValue& canonical,
                                 json::JsonValue& fresh);

}  // namespace qx::storage
