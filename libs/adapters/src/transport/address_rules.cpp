/*
 * Checks the addresses a user may configure and returns them in a form to which request paths can
 * be appended. A bridge address must be http or https on the local machine; an API address may be
 * https on any host, but http only where the bridge rules accept it. Both refuse credentials,
 * queries and fragments, yet the bridge check names the cause while the API check gives one
 * refusal for everything.
 */
#include "qx/adapters/transport/address_rules.hpp"

#include <charconv>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

bool is_loopback_ipv4(std::string_view host) {
  // The parser writes IPv4 hosts in dotted decimal, so four decimal parts suffice.
  int parts = 0;
  unsigned first = 0;
  std::size_t start = 0;
  // The test is `<=` so that a closing dot yields one more, empty part, which is refused.
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // Comparing `p` with the end refuses parts such as "1a", where `from_chars` stops early
    // without an error.
    if (part.empty() || ec != std::errc() || p != part.data() + part.size() || v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 && first == 127;
}

// Compares text only and resolves no names. Brackets are stripped so that "[::1]" matches, and
// ASCII letters are lowered so that "LOCALHOST" does.
bool is_loopback_host(std::string_view printed) {
  std::string_view h = printed;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  std::string lower(h);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "localhost" || is_loopback_ipv4(lower) || lower == "::1";
}

}  // namespace

tl::expected<std::string, MarketError> validate_bridge_url(std::string_view address) {
  std::string text(trim_trailing_char(trim_unicode_ws(address), U'/'));
  auto url = parse_url(text);
  if (!url)
    return tl::unexpected(
        MarketError::invalid_config(refusals::bridge_url_invalid(unicode::excerpt(text), url.error().message())));
  if (url->scheme != "http" && url->scheme != "https")
    return tl::unexpected(MarketError::invalid_config(refusals::bridge_url_scheme(unicode::excerpt(url->scheme))));
  if (!url->username.empty() || (url->password && !url->password->empty()))
    return tl::unexpected(MarketError::invalid_config(refusals::bridge_url_credentials()));
  // Must come before the loopback check, which dereferences `host`.
  if (!url->host || url->host->empty()) return tl::unexpected(MarketError::invalid_config(refusals::bridge_url_host()));
  if (!is_loopback_host(*url->host))
    return tl::unexpected(MarketError::invalid_config(refusals::bridge_url_loopback(unicode::excerpt(*url->host))));
  // The request paths are appended to the address as text; a query or fragment
  // would swallow them.
  if (url->query || url->fragment) return tl::unexpected(MarketError::invalid_config(refusals::bridge_url_query()));
  // This is the trimmed input as typed, not the parser's rewritten form.
  return text;
}

tl::expected<std::string, MarketError> validate_api_base_url(std::string_view address) {
  auto refused = [] { return tl::unexpected(MarketError::invalid_config(refusals::api_address_refused())); };
  auto url = parse_url(trim_unicode_ws(address));
  if (!url) return refused();
  if (!url->host || url->host->empty() || !url->username.empty() || (url->password && !url->password->empty()) ||
      url->query || url->fragment)
    return refused();
  if (url->scheme == "http") {
    // Plain http is held to the bridge rules, which limits it to loopback hosts. The returned text
    // is ignored, as the serialized URL is used below.
    if (!validate_bridge_url(address)) return refused();
  } else if (url->scheme != "https") {
    return refused();
  }
  std::string s = url->serialize();
  return std::string(trim_trailing_char(s, U'/'));
}

}  // namespace qx::adapters
