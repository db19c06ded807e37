#include "qx/adapters/transport/url.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include "qx/model/ascii_text.hpp"

namespace qx::adapters {

namespace urls = boost::urls;

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// One IPv4 part: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
    if (s.empty()) return 0;
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    if (v > (std::uint64_t{1} << 40)) return std::nullopt;  // far beyond any valid part
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return v;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Browsers read a host whose last label is a number as an IPv4 address.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      labels.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  std::string_view last = labels.back();
  if (all_digits(last)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

tl::expected<std::string, UrlError> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return tl::unexpected(UrlError::ipv4());
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return tl::unexpected(UrlError::ipv4());
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return tl::unexpected(UrlError::ipv4());
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return tl::unexpected(UrlError::ipv4());
  std::uint64_t ipv4 = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) ipv4 += nums[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xff);
    if (i) out += '.';
  }
  return out;
}

// Compressed lower-case form: the first longest run of two or more zero pieces
// becomes "::"; IPv4-mapped addresses are written in hex like any other.
std::string serialize_ipv6(const std::array<unsigned char, 16>& b) {
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, pieces[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A code point at `i` of UTF-8 text, and its length; -1 for a malformed byte.
std::pair<long, std::size_t> decode_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {-1, 1};
  long cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, n] = decode_at(s, begin);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, n] = decode_at(s, start);
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> ParsedUrl::port_or_default() const { return port ? port : default_port(scheme); }

std::string ParsedUrl::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || (password && !password->empty())) {
      out += username;
      if (password && !password->empty()) out += ":" + *password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {

// A scheme is a letter followed by letters, digits, "+", "-" or "." and a ":".
bool has_scheme(std::string_view text, std::size_t colon) {
  if (colon == std::string_view::npos || colon == 0) return false;
  if ((text[0] | 0x20) < 'a' || (text[0] | 0x20) > 'z') return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Fills the path, query and fragment of `out` from what follows the scheme's colon;
// returns the authority when there is one.
std::optional<std::string_view> split_after_scheme(std::string_view rest, ParsedUrl& out) {
  std::optional<std::string_view> authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t qmark = rest.find('?');
  if (qmark != std::string_view::npos) {
    out.query = std::string(rest.substr(qmark + 1));
    rest = rest.substr(0, qmark);
  }
  out.path = std::string(rest);
  return authority;
}

// Takes "user:password@" off the front of `authority` into `out`.
void take_userinfo(std::string_view& authority, ParsedUrl& out) {
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  std::size_t colon = userinfo.find(':');
  out.username = std::string(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) out.password = std::string(userinfo.substr(colon + 1));
  authority.remove_prefix(at + 1);
}

// "[v6]" or "[v6]:port"; the answer is the port text, empty when there is none.
tl::expected<std::string_view, UrlError> read_ipv6_host(std::string_view authority, ParsedUrl& out) {
  std::size_t close = authority.find(']');
  if (close == std::string_view::npos) return tl::unexpected(UrlError::ipv6());
  auto v6 = urls::parse_ipv6_address(authority.substr(1, close - 1));
  if (!v6) return tl::unexpected(UrlError::ipv6());
  out.host = serialize_ipv6(v6->to_bytes());
  std::string_view rest = authority.substr(close + 1);
  if (rest.empty()) return std::string_view();
  if (rest.front() != ':') return tl::unexpected(UrlError::ipv6());
  return rest.substr(1);
}

// A name or IPv4 host with an optional ":port"; the answer is the port text, empty
// when there is none.
tl::expected<std::string_view, UrlError> read_named_host(std::string_view authority, bool special, ParsedUrl& out) {
  std::size_t colon = authority.find(':');
  std::string_view host_text = authority.substr(0, colon);
  std::string_view port_text;
  if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  std::string host = special ? ascii::to_lower(percent_decode(host_text)) : std::string(host_text);
  if (special && host.empty()) return tl::unexpected(UrlError::empty_host());
  if (special && ends_in_number(host)) {
    auto v4 = parse_ipv4(host);
    if (!v4) return tl::unexpected(v4.error());
    host = *v4;
  }
  out.host = std::move(host);
  return port_text;
}

tl::expected<void, UrlError> read_port(std::string_view port_text, ParsedUrl& out) {
  if (port_text.empty()) return {};
  unsigned long v = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || v > 65535)
    return tl::unexpected(UrlError::port());
  if (!(default_port(out.scheme) && *default_port(out.scheme) == v)) out.port = static_cast<std::uint16_t>(v);
  return {};
}

tl::expected<void, UrlError> read_authority(std::string_view authority, bool special, ParsedUrl& out) {
  take_userinfo(authority, out);
  auto port_text = !authority.empty() && authority.front() == '['
                       ? read_ipv6_host(authority, out)
                       : read_named_host(authority, special, out);
  if (!port_text) return tl::unexpected(std::move(port_text.error()));
  return read_port(*port_text, out);
}

}  // namespace

tl::expected<ParsedUrl, UrlError> parse_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (!has_scheme(text, colon)) return tl::unexpected(UrlError::relative());

  // The library checks the characters and the grammar; the parts are split here,
  // because its host grammar takes a dotted prefix of a longer name ("1.2.3.4.5")
  // for an IPv4 address and moves the rest into the path.
  if (!urls::parse_uri(text)) return tl::unexpected(UrlError::syntax());

  ParsedUrl out;
  out.scheme = ascii::to_lower(text.substr(0, colon));
  const bool special = is_special(out.scheme);
  const std::optional<std::string_view> authority = split_after_scheme(text.substr(colon + 1), out);
  if (authority) {
    if (auto st = read_authority(*authority, special, out); !st) return tl::unexpected(std::move(st.error()));
  } else if (special) {
    return tl::unexpected(UrlError::empty_host());
  }
  if (special && out.path.empty()) out.path = "/";
  return out;
}

}  // namespace qx::adapters
