#pragma once
// The built-in market-data sources, registered in their fixed order: the order decides
// which source a route offers first. Sources whose adapters are not part of this build
// yet are left out; the others keep their places and routes.

#include <functional>
#include <memory>
#include <string_view>

namespace qx {
class SourceRegistry;
}  // namespace qx

namespace qx::adapters {
class MarketAdapter;
}

namespace qx::app {

// Builds the adapter of a built-in provider id with its defaults; null when this build
// has no such adapter yet.
using BuiltinAdapterFactory = std::function<std::shared_ptr<adapters::MarketAdapter>(std::string_view provider_id)>;
BuiltinAdapterFactory default_adapter_factory();

void register_builtin_adapters(SourceRegistry& registry, const BuiltinAdapterFactory& make = default_adapter_factory());

}  // namespace qx::app
