/*
 * Percent-encodes text byte by byte with upper-case digits, so é in UTF-8 becomes %C3%A9;
 * unreserved characters and those in also_keep pass unchanged.
 */
#include "qx/model/percent_encoding.hpp"

namespace qx {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a high byte would otherwise give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || also_keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace qx
