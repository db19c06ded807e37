#pragma once
// The rule every saved text passes: well-formed UTF-8. Stored texts are read back
// through JSON (the records, the answers to the front end, the workspace backup), and
// the JSON reader refuses a string that is not UTF-8; a caller in C++ can hand over any
// bytes, so the save refuses them rather than keep what cannot be shown or restored.
// Included only by the store's sources.

#include <string>
#include <string_view>

#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

// InvalidInput "<what> is not valid UTF-8" unless the text is well-formed.
inline StorageStatus require_utf8(std::string_view what, std::string_view text) {
  if (unicode::is_well_formed_utf8(text)) return {};
  return tl::unexpected(StorageError::invalid_input(refusals::text_not_utf8(std::string(what))));
}

}  // namespace qx::storage
