#pragma once
// Rules for the service addresses that users type: an API base address must be
// HTTPS, or plain HTTP on a loopback host; a local bridge lives on a loopback host.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"

namespace qx::adapters {

// The normalised address (trimmed, lower-case scheme and host, default port dropped,
// no trailing "/"), or InvalidConfig with refusals::api_address_refused.
tl::expected<std::string, MarketError> validate_api_base_url(std::string_view address);

// The address as typed, trimmed and without trailing "/", when it names a loopback
// host over http or https without credentials, query or fragment; else InvalidConfig
// saying which rule failed.
tl::expected<std::string, MarketError> validate_bridge_url(std::string_view address);

}  // namespace qx::adapters
