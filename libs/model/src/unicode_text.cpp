#include "unicode_text.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qx/model/ascii_text.hpp"

namespace qx::unicode {

namespace {

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) return s;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (!is_white_space(c)) break;
    begin = i;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(p, begin, i, c);
    if (!is_white_space(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_upper(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 3)) return ascii::to_upper(s);
  // Full upper-casing grows text by at most three times (one code point can map to three).
  std::string out(s.size() * 3 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = icu::CaseMap::utf8ToUpper("", 0, s.data(), static_cast<std::int32_t>(s.size()), out.data(),
                                             static_cast<std::int32_t>(out.size()), nullptr, status);
  if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = icu::CaseMap::utf8ToUpper("", 0, s.data(), static_cast<std::int32_t>(s.size()), out.data(),
                                  static_cast<std::int32_t>(out.size()), nullptr, status);
  }
  if (U_FAILURE(status) || n < 0) return ascii::to_upper(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string to_lower(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 3)) return ascii::to_lower(s);
  std::string out(s.size() * 3 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = icu::CaseMap::utf8ToLower("", 0, s.data(), static_cast<std::int32_t>(s.size()), out.data(),
                                             static_cast<std::int32_t>(out.size()), nullptr, status);
  if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = icu::CaseMap::utf8ToLower("", 0, s.data(), static_cast<std::int32_t>(s.size()), out.data(),
                                  static_cast<std::int32_t>(out.size()), nullptr, status);
  }
  if (U_FAILURE(status) || n < 0) return ascii::to_lower(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_well_formed_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto cont = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  auto within = [&](const unsigned char* q, unsigned char lo, unsigned char hi) { return q < end && *q >= lo && *q <= hi; };
  while (p < end) {
    // Runs of ASCII are the common case: eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    std::size_t n = 0;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = cont(p + 1) ? 2 : 0;
    else if (c == 0xE0) n = within(p + 1, 0xA0, 0xBF) && cont(p + 2) ? 3 : 0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = cont(p + 1) && cont(p + 2) ? 3 : 0;
    else if (c == 0xED) n = within(p + 1, 0x80, 0x9F) && cont(p + 2) ? 3 : 0;
    else if (c == 0xF0) n = within(p + 1, 0x90, 0xBF) && cont(p + 2) && cont(p + 3) ? 4 : 0;
    else if (c >= 0xF1 && c <= 0xF3) n = cont(p + 1) && cont(p + 2) && cont(p + 3) ? 4 : 0;
    else if (c == 0xF4) n = within(p + 1, 0x80, 0x8F) && cont(p + 2) && cont(p + 3) ? 4 : 0;
    if (n == 0) return false;
    p += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t json_written_size(unsigned char c) {
  if (c == '"' || c == '\\') return 2;
  if (c >= 0x20) return 1;
  return (c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) ? 2 : 6;
}

std::string excerpt(std::string_view s) {
  std::size_t written = 0;
  std::size_t cut = 0;  // the end of the last whole code point that fits
  for (std::size_t i = 0; i < s.size(); ++i) {
    written += json_written_size(static_cast<unsigned char>(s[i]));
    if (written > kLongestExcerpt) break;
    // A code point ends where the next byte begins one.
    if (i + 1 == s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) cut = i + 1;
  }
  if (written <= kLongestExcerpt) return std::string(s);
  std::string out(s.substr(0, cut));
  out += "\u2026";
  return out;
}

}  // namespace qx::unicode
