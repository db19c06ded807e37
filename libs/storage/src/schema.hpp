#pragma once
// Bringing a freshly opened connection up to the current schema.

#include "qx/model/preset_endpoints.hpp"
#include "sqlite.hpp"

namespace qx::storage {

// The newest schema version this program writes and understands.
inline constexpr int kSchemaVersion = 27;

// Connection settings, every migration the file lacks and the open-time clean-ups.
// A file recorded at a newer version than kSchemaVersion is refused before anything
// is written to it.
sql::Status migrate_schema(sql::Connection& conn);

}  // namespace qx::storage
