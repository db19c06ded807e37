// The watchlist groups' store calls, each one job on the blocking pool, and the
// announcement of an accepted change.
#include "sync/watchlist_groups.hpp"

#include <array>

#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "sync/sync_state.hpp"

namespace qx::app::sync {

namespace {

struct DefaultGroup {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> symbols;
};

const std::array<DefaultGroup, 3>& default_groups() {
  static const std::array<DefaultGroup, 3> groups = {{
      {"wl-crypto-core",
       "Crypto 主流",
       {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO:BINANCE:ETHUSDT", "CRYPTO:BINANCE:SOLUSDT", "CRYPTO:BINANCE:BNBUSDT",
        "CRYPTO:BINANCE:XRPUSDT", "CRYPTO:BINANCE:DOGEUSDT", "CRYPTO:BINANCE:PEPEUSDT", "CRYPTO:BINANCE:SUIUSDT",
        "CRYPTO:BINANCE:LINKUSDT", "CRYPTO:BINANCE:AVAXUSDT"}},
      {"wl-us-tech",
       "美股科技",
       {"US:NASDAQ:NVDA", "US:NASDAQ:AAPL", "US:NASDAQ:MSFT", "US:NASDAQ:TSLA", "US:NASDAQ:AMZN", "US:NASDAQ:META",
        "US:NASDAQ:GOOGL", "US:NASDAQ:AMD"}},
      {"wl-cn-core",
       "A股核心",
       {"CN:SSE:600519", "CN:SZSE:300750", "CN:SZSE:000858", "CN:SSE:601318", "CN:SZSE:002594", "CN:SSE:600036"}},
  }};
  return groups;
}

using GroupsResult = tl::expected<std::vector<WatchlistGroup>, SyncError>;

// Seeding happens on every listing that finds the store empty, so a user who deleted
// every group finds the defaults again. The answer is what the store holds afterwards.
GroupsResult load_watchlist_groups(storage::WatchlistStore& store) {
  auto listed = store.list_watchlist_groups();
  if (!listed) return tl::unexpected(SyncError::storage(listed.error()));
  if (!listed->empty()) return std::move(*listed);
  const auto now = now_epoch_ms();
  std::int64_t order = 0;
  for (const auto& d : default_groups()) {
    WatchlistGroup g;
    g.id = std::string(d.id);
    g.name = std::string(d.name);
    g.sortOrder = order++;
    g.updatedAtMs = now;
    for (auto text : d.symbols)
      if (auto s = SymbolId::parse(text)) g.symbols.push_back(std::move(*s));
    // A default that cannot be stored is simply missing from the answer.
    (void)store.save_watchlist_group(g);
  }
  auto again = store.list_watchlist_groups();
  if (!again) return tl::unexpected(SyncError::storage(again.error()));
  return std::move(*again);
}

using StatusResult = tl::expected<void, SyncError>;

template <class F>
StatusResult status_of(F&& call) {
  auto st = call();
  if (!st) return tl::unexpected(SyncError::storage(st.error()));
  return {};
}

// The end of every change: a failed job or a refusal answers its text and announces
// nothing; an accepted change is announced for the source window. Not a coroutine
// taking the job itself: GCC 12 mishandles closure-typed coroutine parameters.
WatchlistGroups::Done finish_change(SyncBus& bus, ChangeSource source,
                                    const platform::JobResult<StatusResult>& done) {
  if (!done) return tl::unexpected(SyncError::internal(done.error().refusal()));
  if (!*done) return tl::unexpected(done->error());
  WatchlistUpdated updated;
  updated.sourceWindowId = std::move(source.window);
  bus.publish(source.page, std::move(updated));
  return {};
}

}  // namespace

WatchlistGroups::WatchlistGroups(std::shared_ptr<storage::WatchlistStore> store, std::shared_ptr<SyncBus> bus,
                                 platform::Runtime& runtime)
    : store_(std::move(store)), bus_(std::move(bus)), runtime_(runtime) {}

rt::Task<WatchlistGroups::Listed> WatchlistGroups::list() {
  auto store = store_;
  // Named, not a temporary of the co_await: GCC 12 would destroy that closure twice.
  auto job = [store] { return load_watchlist_groups(*store); };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  if (!done) co_return Listed(tl::unexpect, SyncError::internal(done.error().refusal()));
  co_return std::move(*done);
}

rt::Task<WatchlistGroups::Done> WatchlistGroups::save(WatchlistGroup group, ChangeSource source) {
  auto job = [store = store_, group = std::move(group)] {
    return status_of([&] { return store->save_watchlist_group(group); });
  };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  co_return finish_change(*bus_, std::move(source), done);
}

rt::Task<WatchlistGroups::Done> WatchlistGroups::rename(std::string id, std::string name,
                                                        ChangeSource source) {
  auto job = [store = store_, id = std::move(id), name = std::move(name)] {
    return status_of([&] { return store->rename_watchlist_group(id, name); });
  };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  co_return finish_change(*bus_, std::move(source), done);
}

rt::Task<WatchlistGroups::Done> WatchlistGroups::remove(std::string id, ChangeSource source) {
  auto job = [store = store_, id = std::move(id)] {
    return status_of([&] { return store->delete_watchlist_group(id); });
  };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  co_return finish_change(*bus_, std::move(source), done);
}

rt::Task<WatchlistGroups::Done> WatchlistGroups::reorder(std::vector<std::string> ordered_ids,
                                                         ChangeSource source) {
  auto job = [store = store_, ids = std::move(ordered_ids)] {
    return status_of([&] { return store->reorder_watchlist_groups(ids); });
  };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  co_return finish_change(*bus_, std::move(source), done);
}

rt::Task<WatchlistGroups::Done> WatchlistGroups::set_symbols(std::string id, std::vector<SymbolId> symbols,
                                                             ChangeSource source) {
  auto job = [store = store_, id = std::move(id), symbols = std::move(symbols)] {
    return status_of([&] { return store->set_watchlist_group_symbols(id, symbols); });
  };
  auto done = co_await platform::run_job(runtime_.blocking(), std::move(job));
  co_return finish_change(*bus_, std::move(source), done);
}

}  // namespace qx::app::sync
