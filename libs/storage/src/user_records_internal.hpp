#pragma once
// Row readers shared by the user-record operations. Included only by the store's sources.

#include "qx/model/journal.hpp"
#include "sqlite.hpp"

namespace qx::storage {

// The journal entries, newest opening time first; every row when `limit` is absent.
sql::Result<std::vector<JournalEntryRecord>> read_journal_entries(sql::Connection& c, std::optional<std::int64_t> limit);

}  // namespace qx::storage
