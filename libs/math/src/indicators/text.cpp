/*
 * Trims white space from both ends of UTF-8 text by decoding whole characters. The front pass
 * decodes forward, the back pass steps over continuation bytes to a lead byte and decodes from
 * there, and each stops at the first malformed or non-blank character. The result is a view into
 * the caller's buffer and must not outlive it.
 */
#include "indicators/text.hpp"

#include <cstdint>

namespace qx::indicators_detail {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at s[i]; returns its length, or 0 when malformed.
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // The high bits of the first byte give the length. The bytes E3 80 80 start with 3, and two
  // shifts by 6 make 0x3000, a blank.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_at(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::uint32_t cp = 0;
    const std::size_t len = decode_at(s, start, cp);
    // The decoded character must end exactly at end; otherwise stray continuation bytes follow it
    // and trimming stops.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qx::indicators_detail
