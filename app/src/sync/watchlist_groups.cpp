// The watchlist panel's groups: listed (a store without any gets the three default
// groups again), saved, renamed, deleted, reordered and refilled. Every store call runs
// on the blocking pool; a change that the store accepted is announced on the sync bus so
// that the other windows list again. A refused or failed change announces nothing.
#include <array>

#include "qx/model/workspace_records.hpp"
#include "shell/jobs.hpp"
#include "shell/runtime.hpp"
#include "sync/sync_commands.hpp"

namespace qx::app {

namespace sync {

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

using GroupsResult = tl::expected<std::vector<WatchlistGroup>, std::string>;

// Seeding happens on every listing that finds the store empty, so a user who deleted
// every group finds the defaults again. The answer is what the store holds afterwards.
GroupsResult load_watchlist_groups(storage::WatchlistStore& store) {
  auto listed = store.list_watchlist_groups();
  if (!listed) return tl::unexpected(listed.error().message());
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
  if (!again) return tl::unexpected(again.error().message());
  return std::move(*again);
}

std::string groups_json(const std::vector<WatchlistGroup>& groups) {
  std::string out = "[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ',';
    out += encode_watchlist_group_json(groups[i]);
  }
  out += ']';
  return out;
}

using StatusResult = tl::expected<void, std::string>;

template <class F>
StatusResult status_of(F&& call) {
  auto st = call();
  if (!st) return tl::unexpected(st.error().message());
  return {};
}

// The end of every change: a failed job or a refusal answers its text and announces
// nothing; an accepted change is announced for the source window (everyone, when none
// was named) and answers `answer`. Not a coroutine taking the job itself: GCC 12
// mishandles closure-typed coroutine parameters.
platform::Reply finish_change(AppState& state, std::optional<std::string> source, const JobResult<StatusResult>& done,
                              std::string answer) {
  if (!done) return platform::Reply::error(done.error());
  if (!*done) return platform::Reply::error(done->error());
  WatchlistUpdated updated;
  updated.sourceWindowId = source.value_or(std::string());
  state.sync_bus->publish(std::move(updated));
  return platform::Reply::json(std::move(answer));
}

}  // namespace

}  // namespace sync

namespace bodies {

rt::Task<platform::Reply> list_watchlist_groups(CommandContext& ctx) {
  auto store = ctx.state->watchlist_store;
  // Named, not a temporary of the co_await: GCC 12 would destroy that closure twice.
  auto job = [store] { return sync::load_watchlist_groups(*store); };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error());
  if (!*done) co_return platform::Reply::error(done->error());
  co_return platform::Reply::json(sync::groups_json(**done));
}

rt::Task<platform::Reply> save_watchlist_group(CommandContext& ctx) {
  auto group = ctx.arg<WatchlistGroup>("group");
  // The answer is the group as read, not as the store trimmed and de-duplicated it.
  auto answer = encode_watchlist_group_json(group);
  auto store = ctx.state->watchlist_store;
  auto job = [store, group = std::move(group)] {
    return sync::status_of([&] { return store->save_watchlist_group(group); });
  };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  co_return sync::finish_change(*ctx.state, ctx.opt_arg<std::string>("sourceWindowId"), done, std::move(answer));
}

rt::Task<platform::Reply> rename_watchlist_group(CommandContext& ctx) {
  auto store = ctx.state->watchlist_store;
  auto job = [store, id = ctx.arg<std::string>("groupId"), name = ctx.arg<std::string>("name")] {
    return sync::status_of([&] { return store->rename_watchlist_group(id, name); });
  };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  co_return sync::finish_change(*ctx.state, ctx.opt_arg<std::string>("sourceWindowId"), done, "null");
}

rt::Task<platform::Reply> delete_watchlist_group(CommandContext& ctx) {
  auto store = ctx.state->watchlist_store;
  auto job = [store, id = ctx.arg<std::string>("groupId")] {
    return sync::status_of([&] { return store->delete_watchlist_group(id); });
  };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  co_return sync::finish_change(*ctx.state, ctx.opt_arg<std::string>("sourceWindowId"), done, "null");
}

rt::Task<platform::Reply> reorder_watchlist_groups(CommandContext& ctx) {
  auto store = ctx.state->watchlist_store;
  auto job = [store, ids = ctx.arg<std::vector<std::string>>("orderedIds")] {
    return sync::status_of([&] { return store->reorder_watchlist_groups(ids); });
  };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  co_return sync::finish_change(*ctx.state, ctx.opt_arg<std::string>("sourceWindowId"), done, "null");
}

rt::Task<platform::Reply> set_watchlist_group_symbols(CommandContext& ctx) {
  std::vector<SymbolId> symbols;
  for (const auto& text : ctx.arg<std::vector<std::string>>("symbols")) {
    auto s = SymbolId::parse(text);
    if (!s) co_return platform::Reply::error(s.error().message());
    symbols.push_back(std::move(*s));
  }
  auto store = ctx.state->watchlist_store;
  auto job = [store, id = ctx.arg<std::string>("groupId"), symbols = std::move(symbols)] {
    return sync::status_of([&] { return store->set_watchlist_group_symbols(id, symbols); });
  };
  auto done = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  co_return sync::finish_change(*ctx.state, ctx.opt_arg<std::string>("sourceWindowId"), done, "null");
}

}  // namespace bodies

}  // namespace qx::app
