#pragma once
// The built-in market-data sources, registered in their fixed order: the order decides
// which source a route offers first. Sources whose adapters are not part of this build
// yet are left out; the others keep their places and routes.

#include <functional>
#include <memory>
#include <string_view>

#include "qx/runtime/task.hpp"
#include "qx/runtime/task_handle.hpp"

namespace qx {
class DataHub;
class SourceRegistry;
}  // namespace qx
namespace qx::storage {
class Store;
}

namespace qx::adapters {
class MarketAdapter;
}
namespace qx::rt {
class BlockingPool;
}

namespace qx::app {

// Builds the adapter of a built-in provider id with its defaults; null when this build
// has no such adapter yet.
using BuiltinAdapterFactory = std::function<std::shared_ptr<adapters::MarketAdapter>(std::string_view provider_id)>;
// `spawn` runs the hub's polling driver for adapters without a push feed; without one
// their live streams are refused.
BuiltinAdapterFactory default_adapter_factory(std::function<rt::TaskHandle(rt::Task<void>)> spawn = {});

void register_builtin_adapters(SourceRegistry& registry, const BuiltinAdapterFactory& make = default_adapter_factory());

// Every built-in adapter behind one hub over the store's market cache. `spawn` starts the
// hub's background tasks (watchlist loops, connection checks, live streams); without
// one the hub starts none. The hub's store work runs on `store_pool`, which must outlive
// the hub's tasks (without one the hub keeps a small pool of its own). Building the hub
// starts no task.
std::shared_ptr<DataHub> build_data_hub(std::shared_ptr<storage::Store> store,
                                        std::function<rt::TaskHandle(rt::Task<void>)> spawn = {},
                                        rt::BlockingPool* store_pool = nullptr);

}  // namespace qx::app
