#pragma once
// URL reading as browsers do it, for the addresses users type: scheme and host
// lower-cased, a scheme's default port dropped, IPv4 shorthand ("127.1", hex and
// octal parts) written in dotted form, IPv6 written in its canonical compressed form
// in brackets, an empty path of a web scheme written as "/". Syntax is checked by
// Boost.URL; this layer adds the normalisations on top.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace qx::adapters {

struct ParsedUrl {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded, as typed
  std::optional<std::string> password;
  std::optional<std::string> host;  // serialised: "example.com", "127.0.0.1", "[::1]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;     // without "?"; present also when empty
  std::optional<std::string> fragment;  // without "#"; present also when empty

  // scheme ":" ["//" [user [":" password] "@"] host [":" port]] path ["?" query] ["#" fragment]
  std::string serialize() const;
  // The port written, or the scheme's default one (http 80, https 443, ws 80, wss 443, ftp 21).
  std::optional<std::uint16_t> port_or_default() const;
};

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL. The error is a short reason ("relative URL without a base",
// "invalid port number", "invalid IPv4 address", ...).
tl::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_unicode_ws(std::string_view s);

}  // namespace qx::adapters
