#pragma once
// Bringing a freshly opened connection up to the current schema.

#include "sqlite.hpp"

namespace qx::storage {

// The newest schema version this program writes and understands.
inline constexpr int kSchemaVersion = 27;

// Connection settings, every migration the file lacks and the open-time clean-ups.
// A file recorded at a newer version than kSchemaVersion is refused before anything
// is written to it.
sql::Status migrate_schema(sql::Connection& conn);

// The base address of the US equities source's preset public chart service, as it
// appears after "us-equities@" in provider ids of the bar cache.
inline constexpr const char* kUsEquitiesPresetEndpoint = "https://query1.finance.yahoo.com";

}  // namespace qx::storage
