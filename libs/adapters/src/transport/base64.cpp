/*
 * Converts between bytes and base64 text. The encoder writes the standard alphabet with padding,
 * while the decoder also takes the URL-safe letters and text without padding, so it reads more
 * forms than the encoder produces.
 */
#include "qx/adapters/transport/base64.hpp"

#include <cstdint>

namespace qx::adapters {

// Each three bytes become four characters of six bits each: "Man" gives "TWFu".
std::string base64_encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Without the casts to unsigned char, bytes from 0x80 up could be sign-extended and spoil the
    // other bits.
    std::uint32_t v = (std::uint32_t(static_cast<unsigned char>(data[i])) << 16) |
                      (std::uint32_t(static_cast<unsigned char>(data[i + 1])) << 8) |
                      std::uint32_t(static_cast<unsigned char>(data[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (rest) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) v |= std::uint32_t(static_cast<unsigned char>(data[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Returns nullopt at the first character outside both alphabets. Whitespace and '=' are skipped
// wherever they stand.
std::optional<std::string> decode_base64_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    int v;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else return std::nullopt;
    // At most 12 bits are still needed at any point; older ones are shifted out of the unsigned
    // buffer without harm.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Leftover bits are dropped without an error: "TQ" holds 12 bits, which give the byte "M" and
  // four unused bits.
  return out;
}

}  // namespace qx::adapters
