#pragma once
// Addresses of outside services that are part of stored data, so that the code which
// stores them and the code which talks to them agree byte for byte.

namespace qx {

// The US equities source's public chart service: the adapter's default base address
// and the address after "us-equities@" in the source keys of cached bars.
inline constexpr const char* kUsEquitiesPresetEndpoint = "https://query1.finance.yahoo.com";

}  // namespace qx
