#pragma once
// Addresses of outside services that are part of stored data, so that the code which
// stores them and the code which talks to them agree byte for byte.

namespace qx {

// The US equities source's public chart service: the adapter's default base address
// and the address after "us-equities@" in the source keys of cached bars.
inline constexpr const char* kUsEquitiesPresetEndpoint = "https://query1.finance.yahoo.com";

// The A-share source's kline history service: the adapter's default history address and
// the address after "cn-equities@" in the source keys of cached A-share bars.
inline constexpr const char* kCnEquitiesPresetEndpoint = "https://push2his.eastmoney.com";

}  // namespace qx
