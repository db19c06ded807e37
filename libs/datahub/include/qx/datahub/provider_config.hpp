#pragma once
// Pieces of provider configuration that need no hub: the endpoint's normal form, the
// refusal texts, and whether an upstream's connection check still serves another
// provider. The changes themselves are DataHub members (apply_provider_settings,
// forget_saved_endpoint, prefer_chart_source), serialised by one hub mutex so that the
// store and the registry always end with the same change.

#include <optional>
#include <string>
#include <string_view>

#include "qx/adapters/market_error.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/storage/error.hpp"

namespace qx {

inline constexpr std::string_view kEnterEndpointFirst = "Enter the market API address before enabling this source.";
inline constexpr std::string_view kDisableBeforeRemoving = "Disable the source before removing it.";

// Trimmed at both ends, trailing "/" removed; none when nothing is left.
std::optional<std::string> normalise_endpoint(std::string_view endpoint);

// The adapter's upstream key, unless another switched-on provider talks to the same
// upstream (its check is then kept).
std::optional<std::string> unshared_upstream_key(const SourceRegistry& registry, const MarketAdapter& adapter);

MarketError hub_storage_error(const storage::StorageError& e);

}  // namespace qx
