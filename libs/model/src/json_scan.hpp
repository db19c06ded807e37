#pragma once
// Pieces shared by the two JSON tree parsers of this library: the fast one, which
// assumes well-formed text and only says whether it managed, and the careful one, which
// knows every error message and position. Whatever the fast one accepts, it must turn
// into exactly the value the careful one would, so both finish numbers and check UTF-8
// with the code below.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "qx/model/json_read.hpp"
#include "qx/model/json_value.hpp"

namespace qx::json::scan {

// Length of a well-formed UTF-8 sequence starting at p (lead byte >= 0x80), or 0 when
// the bytes are not valid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut off).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return (p + 1 < end && p[1] >= 0xA0 && p[1] <= 0xBF && cont(2)) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return (cont(1) && cont(2)) ? 3 : 0;
  if (c == 0xED) return (p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F && cont(2)) ? 3 : 0;
  if (c == 0xF0) return (p + 1 < end && p[1] >= 0x90 && p[1] <= 0xBF && cont(2) && cont(3)) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return (cont(1) && cont(2) && cont(3)) ? 4 : 0;
  if (c == 0xF4) return (p + 1 < end && p[1] >= 0x80 && p[1] <= 0x8F && cont(2) && cont(3)) ? 4 : 0;
  return 0;
}

// Eight bytes as one word whose lowest byte is the first, on any processor: the word
// scans below rely on that order.
inline std::uint64_t load_le64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The index of the first flagged byte of a word read by load_le64.
inline std::size_t first_flagged(std::uint64_t flags) { return static_cast<std::size_t>(__builtin_ctzll(flags) >> 3); }

// Eight bytes at a time: a flag in the high bit of every byte that needs a closer look
// inside a string (quote, backslash, control, non-ASCII). The lowest flag is always
// exact, so its position is the first such byte.
inline std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  std::uint64_t quote = w ^ (ones * '"');
  std::uint64_t bslash = w ^ (ones * '\\');
  return (((quote - ones) & ~quote) | ((bslash - ones) & ~bslash) | ((w - ones * 0x20) & ~w) | w) & high;
}

// Appends what the one-character escape after a backslash stands for; false for `u`,
// which both parsers read themselves, and for any character that is no escape.
inline bool append_simple_escape(std::string& out, char e) {
  char c = 0;
  switch (e) {
    case '"': c = '"'; break;
    case '\\': c = '\\'; break;
    case '/': c = '/'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    default: return false;
  }
  out.push_back(c);
  return true;
}

// Surrogate halves of UTF-16 escapes, and the code point a pair stands for.
constexpr bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr char32_t combine_surrogates(std::uint32_t high, std::uint32_t low) {
  return static_cast<char32_t>((((high - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a surrogate escape without its other half reads as.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The low surrogate of a "\uXXXX" escape starting at p, when one is there whole: the
// second half of a pair whose first half was just read.
inline std::optional<std::uint32_t> low_surrogate_escape(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return std::nullopt;
  const int a = hex_digit(p[2]), b = hex_digit(p[3]), c = hex_digit(p[4]), d = hex_digit(p[5]);
  if ((a | b | c | d) < 0) return std::nullopt;
  const auto u = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
  if (!is_low_surrogate(u)) return std::nullopt;
  return u;
}

// The code point that the escape "\uXXXX" of `cp` stands for, its text continuing at p:
// a high surrogate takes the low half escaped right after it (`taken` is then 6, else
// 0); half a pair alone is U+FFFD, as the page's own encoder writes it.
inline char32_t escaped_code_point(std::uint32_t cp, const char* p, const char* end, std::size_t& taken) {
  taken = 0;
  if (is_high_surrogate(cp)) {
    const auto lo = low_surrogate_escape(p, end);
    if (!lo) return kReplacementCharacter;
    taken = 6;
    return combine_surrogates(cp, *lo);
  }
  return is_low_surrogate(cp) ? kReplacementCharacter : static_cast<char32_t>(cp);
}

// A number's digits as read: the decimal mantissa (all digits before and after the
// point, as long as it does not overflow 64 bits), how many of them came after the
// point, and the written exponent.
struct NumberParts {
  const char* start = nullptr;  // first byte (the '-' when negative)
  const char* end = nullptr;    // one past the last byte
  std::uint64_t mant = 0;
  bool negative = false;
  bool overflow = false;  // a digit did not fit into mant; later digits were dropped
  bool is_float = false;  // a point or an exponent was written
  int frac_digits = 0;    // digits after the point that went into mant
  long long exp10 = 0;
};

// The value of a well-formed number into `out`; false when its magnitude is beyond the
// 64-bit float range ("number out of range").
bool number_value(const NumberParts& n, JsonValue& out);

// The careful parser alone, which the fast one falls back to for its messages. Tests
// compare the two.
ReadResult<JsonValue> parse_json_careful(std::string_view text);

// The fast parser: one value starting at `pos` (white space first is allowed), with
// at most `depth_budget - 1` nested containers. On success `pos` is one past the value.
// False for anything it does not accept: then nothing is known about `out` and `pos`.
bool fast_value(std::string_view text, std::size_t& pos, int depth_budget, JsonValue& out);

}  // namespace qx::json::scan
