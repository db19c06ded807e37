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

// Why an address is not an absolute URL. The text is a short reason that callers quote
// after their own words ("Invalid push URL: invalid port number"); the kind lets them
// tell a missing host from the rest without comparing texts.
struct UrlError {
  enum class Kind : std::uint8_t {
    Relative,   // "relative URL without a base": no scheme in front
    Syntax,     // "invalid URL syntax": characters or grammar outside a URI
    EmptyHost,  // "empty host": a web scheme without a host
    Ipv4,       // "invalid IPv4 address": a host ending in a number that is no address
    Ipv6,       // "invalid IPv6 address": a bracketed host that is no address
    Port,       // "invalid port number": not digits, or above 65535
  };

  Kind kind = Kind::Syntax;
  std::string text;

  const std::string& message() const { return text; }

  static UrlError relative() { return {Kind::Relative, "relative URL without a base"}; }
  static UrlError syntax() { return {Kind::Syntax, "invalid URL syntax"}; }
  static UrlError empty_host() { return {Kind::EmptyHost, "empty host"}; }
  static UrlError ipv4() { return {Kind::Ipv4, "invalid IPv4 address"}; }
  static UrlError ipv6() { return {Kind::Ipv6, "invalid IPv6 address"}; }
  static UrlError port() { return {Kind::Port, "invalid port number"}; }

  bool operator==(const UrlError&) const = default;
};

// Parses an absolute URL.
tl::expected<ParsedUrl, UrlError> parse_url(std::string_view text);

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_unicode_ws(std::string_view s);

}  // namespace qx::adapters
