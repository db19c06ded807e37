#pragma once
// The user's network proxy: one process-wide setting that every HTTP client for an
// outside service and every WebSocket connection follows. A generation counter lets
// holders of a client notice a change without taking a lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/transport/base64.hpp"

namespace qx::adapters {

// Checks and normalises a proxy address: none or blank clears; otherwise an absolute
// http or https URL with a host and no query or fragment, written without trailing "/".
tl::expected<std::optional<std::string>, MarketError> normalize_proxy_url(std::optional<std::string_view> address);

// Applies a new address (normalised) and advances the generation; a refused address
// changes nothing.
tl::expected<std::optional<std::string>, MarketError> set_proxy_url(std::optional<std::string_view> address);
std::optional<std::string> current_proxy_url();
std::uint64_t proxy_generation();

// Loopback hosts that never go through the proxy: "localhost", "127.0.0.1", "::1"
// (brackets stripped, letters compared without case).
bool is_proxy_exempt_host(std::string_view host);

// The address with its credentials replaced by "***", for anything shown to a person.
std::string redact_url_credentials(std::string_view url);

}  // namespace qx::adapters
