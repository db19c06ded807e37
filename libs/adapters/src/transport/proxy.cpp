/*
 * Holds the process-wide proxy address and a counter that tells others when it was set.
 * set_proxy_url normalizes the input, then stores the address and raises the counter under one
 * lock. Users of the address compare proxy_generation() with the count they saved and read the
 * address again when the two differ. Two helpers work on text alone: one names the local hosts,
 * the other masks credentials in a URL.
 */
#include "qx/adapters/transport/proxy.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// The setting and its generation. A std::shared_mutex has no poisoned state: a
// holder that throws releases it through its guard, and nothing here throws while
// holding it except allocation.
std::shared_mutex g_proxy_mutex;
std::optional<std::string> g_proxy_url;
// Atomic so that the frequent "has it changed" check needs no lock.
std::atomic<std::uint64_t> g_proxy_generation{0};

}  // namespace

tl::expected<std::optional<std::string>, MarketError> normalize_proxy_url(std::optional<std::string_view> address) {
  if (!address) return std::optional<std::string>{};
  std::string_view trimmed = trim_unicode_ws(*address);
  // A blank address means the same as none: no proxy, and not an error.
  if (trimmed.empty()) return std::optional<std::string>{};
  auto url = parse_url(trimmed);
  if (!url) return tl::unexpected(MarketError::invalid_config(refusals::proxy_parse()));
  if (url->scheme != "http" && url->scheme != "https")
    return tl::unexpected(MarketError::invalid_config(refusals::proxy_scheme()));
  if (!url->host || url->host->empty() || url->query || url->fragment)
    return tl::unexpected(MarketError::invalid_config(refusals::proxy_host()));
  std::string s = url->serialize();
  // The trailing slash goes, so an address typed with or without it is stored alike.
  return std::optional<std::string>(std::string(trim_trailing_char(s, U'/')));
}

tl::expected<std::optional<std::string>, MarketError> set_proxy_url(std::optional<std::string_view> address) {
  auto normalized = normalize_proxy_url(address);
  // A refused address leaves the old setting and its generation in force.
  if (!normalized) return normalized;
  std::unique_lock lock(g_proxy_mutex);
  g_proxy_url = *normalized;
  // Raised even if the address is the same as before. Whoever sees the new count and then asks for
  // the address waits for this lock, and so gets the new address.
  g_proxy_generation.fetch_add(1);
  return normalized;
}

std::optional<std::string> current_proxy_url() {
  std::shared_lock lock(g_proxy_mutex);
  return g_proxy_url;
}

std::uint64_t proxy_generation() { return g_proxy_generation.load(); }

bool is_proxy_exempt_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  // Brackets are off by now, so "[::1]" compares as "::1"; the match is on the whole name, in any
  // ASCII case.
  std::string h(host);
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

std::string redact_url_credentials(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t start = scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "***@" + std::string(url.substr(start + at + 1));
}

}  // namespace qx::adapters
