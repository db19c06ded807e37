#pragma once
// The rules every saved text passes: well-formed UTF-8, and JSON that reads back. Stored texts are read back
// through JSON (the records, the answers to the front end, the workspace backup), and
// the JSON reader refuses a string that is not UTF-8; a caller in C++ can hand over any
// bytes, so the save refuses them rather than keep what cannot be shown or restored.
// Included only by the store's sources.

#include <string>
#include <string_view>

#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

// InvalidInput "<what> is not valid UTF-8" unless the text is well-formed.
inline StorageStatus require_utf8(std::string_view what, std::string_view text) {
  if (unicode::is_well_formed_utf8(text)) return {};
  return tl::unexpected(StorageError::invalid_input(refusals::text_not_utf8(std::string(what))));
}

// A document stored as it came (a layout, a template) must read back: the JSON reader
// refuses malformed text, text that is not UTF-8 and numbers beyond the 64-bit range.
// Checked by walking its text, since a value tree of it would cost many times its size;
// only one that does not read is parsed, for the parser to word why ("serialization
// error: …"). `first` is the document's first byte past white space.
inline StorageStatus require_readable_json(std::string_view text, int* first = nullptr) {
  json::TextReader walk(text);
  const int c = walk.skip_ws();
  if (first) *first = c;
  if (walk.skip_value() && walk.end()) return {};
  auto doc = json::parse_json(text);
  if (!doc) return tl::unexpected(StorageError::serialization(doc.error().text()));
  return {};
}

}  // namespace qx::storage
