#pragma once
// Text rules shared by the indicator spec readers: Unicode white-space trimming (ASCII
// case folding is qx::ascii, in the model library).

#include <string>
#include <string_view>

namespace qx::indicators_detail {

// Leading and trailing characters with the Unicode White_Space property removed; the
// text is UTF-8, and a malformed sequence counts as a non-blank character.
std::string_view trim_unicode(std::string_view s);

}  // namespace qx::indicators_detail
