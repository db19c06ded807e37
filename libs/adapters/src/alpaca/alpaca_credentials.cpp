/*
 * Splits one text into a key and a secret at a colon, else a comma, else the first white space,
 * and gives nothing when either side is empty after trimming.
 */
#include "qx/adapters/alpaca/alpaca_credentials.hpp"

#include "qx/adapters/transport/url.hpp"

namespace qx::adapters {

namespace {

// Byte position and length of the first Unicode white-space character, if any.
std::optional<std::pair<std::size_t, std::size_t>> first_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // A lead byte that promises more bytes than remain is taken alone, so the slice and the step
    // stay inside the text.
    if (i + n > s.size()) n = 1;
    std::string_view ch = s.substr(i, n);
    if (trim_unicode_ws(ch).empty()) return std::pair{i, n};
    i += n;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_alpaca_credentials(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_unicode_ws(*text);
  if (t.empty()) return std::nullopt;
  // A colon wins wherever it stands: "a,b:c" gives "a,b" and "c".
  std::size_t pos = t.find(':');
  std::size_t len = 1;
  if (pos == std::string_view::npos) pos = t.find(',');
  if (pos == std::string_view::npos) {
    auto ws = first_white_space(t);
    if (!ws) return std::nullopt;
    pos = ws->first;
    // Unicode white space may take several bytes, and all of them must be skipped before the
    // secret.
    len = ws->second;
  }
  std::string_view key = trim_unicode_ws(t.substr(0, pos));
  std::string_view secret = trim_unicode_ws(t.substr(pos + len));
  if (key.empty() || secret.empty()) return std::nullopt;
  return std::pair{std::string(key), std::string(secret)};
}

}  // namespace qx::adapters
