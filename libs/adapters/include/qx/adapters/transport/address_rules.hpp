#pragma once
// Rules for the service addresses that users type: an API base address must be
// HTTPS, or plain HTTP on a loopback host; a local bridge lives on a loopback host.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"

namespace qx::adapters {

inline constexpr std::string_view kApiAddressRefused =
    "Enter an HTTPS API base URL, or a local HTTP address, without credentials, query or fragment.";

// The normalised address (trimmed, lower-case scheme and host, default port dropped,
// no trailing "/"), or InvalidConfig with kApiAddressRefused.
tl::expected<std::string, MarketError> validate_api_base_url(std::string_view address);

// The address as typed, trimmed and without trailing "/", when it names a loopback
// host over http or https without credentials, query or fragment; else InvalidConfig
// saying which rule failed.
tl::expected<std::string, MarketError> validate_bridge_url(std::string_view address);

}  // namespace qx::adapters
