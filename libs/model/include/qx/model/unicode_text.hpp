#pragma once
// Unicode text helpers of the model (ICU behind them): identifiers from outside are
// trimmed of White_Space and upper-cased by full case mapping.

#include <string>
#include <string_view>

namespace qx::unicode {

// Without leading and trailing White_Space code points. Bytes that are not well-formed
// UTF-8 count as non-space.
std::string_view trim_white_space(std::string_view s);

// Full upper-case mapping, locale-independent ("ß" becomes "SS"). Text that is not
// well-formed UTF-8 keeps its ill-formed bytes and has its ASCII letters upper-cased.
std::string to_upper(std::string_view s);
// Full lower-case mapping, locale-independent; ill-formed text as for `to_upper`.
std::string to_lower(std::string_view s);

// Whether the text is well-formed UTF-8: no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no cut-off sequence. The JSON reader refuses a string that is not,
// so a writer that copies text into stored JSON checks with this first.
bool is_well_formed_utf8(std::string_view s);

// What a message quotes of text from outside (a page's names and values): as much of its
// start as takes at most `kLongestExcerpt` bytes once written in a JSON string (a quote
// or a backslash takes two, a control character up to six), cut before a code point that
// would not fit and followed by "…" when cut, so that an answer stays small whatever
// was sent.
inline constexpr std::size_t kLongestExcerpt = 64;
std::string excerpt(std::string_view s);
// The bytes `c` takes written in a JSON string.
std::size_t json_written_size(unsigned char c);

// Appends the UTF-8 form of a code point (callers pass scalar values only).
void append_utf8(std::string& out, char32_t c);

}  // namespace qx::unicode
