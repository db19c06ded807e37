#pragma once
// Text rules shared by the indicator spec readers: Unicode white-space trimming and
// ASCII-only case folding.

#include <string>
#include <string_view>

namespace qx::indicators_detail {

// Leading and trailing characters with the Unicode White_Space property removed; the
// text is UTF-8, and a malformed sequence counts as a non-blank character.
std::string_view trim_unicode(std::string_view s);
// Only 'A'..'Z' change.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace qx::indicators_detail
