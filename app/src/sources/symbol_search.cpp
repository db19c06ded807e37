// Symbol search: the sources asked live (one by id, or every enabled source of a market
// at once, merged), and the local search over the built-in lists and what the hub holds.
#include <algorithm>
#include <unordered_set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/sync.hpp"
#include "sources/sources.hpp"

namespace qx::app {

namespace {

using adapters::MarketError;
using sources::SourceError;
using SearchResult = sources::Symbols;

// One row of the alias table. The word is compared with the whole trimmed, lower-cased query, so
// it has to be stored in that form; the ticker replaces the query and is searched for in
// lower-cased text, so it has to be lower case too.
struct Alias {
  std::string_view word;
  std::string_view ticker;
};
// Whole-query names of four tickers that users type in Chinese.
constexpr Alias kAliases[] = {
    {"比特币", "btc"},  {"比特幣", "btc"},  {"英伟达", "nvda"}, {"輝達", "nvda"},
    {"苹果", "aapl"},   {"蘋果", "aapl"},   {"微软", "msft"},   {"微軟", "msft"},
};

// Builds a fresh vector on each call, so the caller may move entries out of it. The order of the
// three lists is the order in which matches are shown.
std::vector<SymbolInfo> builtin_candidates() {
  std::vector<SymbolInfo> all = adapters::default_us_symbols();
  auto pairs = adapters::symbol_infos_from_pairs(adapters::binance_default_pairs());
  auto cn = adapters::cn_default_symbol_infos();
  all.insert(all.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
  all.insert(all.end(), std::make_move_iterator(cn.begin()), std::make_move_iterator(cn.end()));
  return all;
}

}  // namespace

// An alias replaces the query only when it is the whole of it: "比特币" becomes "btc" and then finds
// every code containing that, while "比特币 x" is searched for as typed. An empty or blank query is
// found at position 0 of any text, so it returns the full lists, narrowed only by the market.
std::vector<SymbolInfo> search_builtin_symbols(std::string_view query, std::optional<Market> market) {
  std::string q = unicode::to_lower(unicode::trim_white_space(query));
  for (const auto& a : kAliases)
    if (q == a.word) {
      q = std::string(a.ticker);
      break;
    }
  std::vector<SymbolInfo> out;
  for (auto& s : builtin_candidates()) {
    if (market && s.id.market != *market) continue;
    const bool hit = unicode::to_lower(s.id.code).find(q) != std::string::npos ||
                     unicode::to_lower(s.displayName).find(q) != std::string::npos ||
                     unicode::to_lower(s.id.exchange).find(q) != std::string::npos;
    if (hit) out.push_back(std::move(s));
  }
  return out;
}

std::vector<SymbolInfo> search_local_symbols_blocking(DataHub& hub, std::string_view query,
                                                      std::optional<Market> market) {
  // The query goes on unchanged to both searches: an alias is swapped inside the built-in search
  // only, and the hub's catalogs below get the text as the user typed it.
  std::vector<SymbolInfo> out = search_builtin_symbols(query, market);
  std::unordered_set<std::string> seen;
  // The built-in ids are entered first, so when a catalog holds the same id the built-in entry
  // stays and the catalog's is dropped.
  for (const auto& s : out) seen.insert(s.id.to_string());
  for (auto& s : hub.catalog().local_search(query, market))
    if (seen.insert(s.id.to_string()).second) out.push_back(std::move(s));
  return out;
}

namespace {

// One source searched live, with the checks around it and the re-check afterwards.
rt::Task<SearchResult> source_search(std::shared_ptr<DataHub> hub, std::string provider_id, std::string query,
                                     std::optional<Market> market, std::optional<std::chrono::milliseconds> limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto found = hub->read_registry([&](const SourceRegistry& r) { return r.adapter_by_id(provider_id); });
  if (!found) co_return tl::unexpected(SourceError::market(MarketError::adapter_not_found(provider_id)));
  // Kept for the whole coroutine: the check after the search compares the adapter registered by
  // then with this very object.
  AdapterPtr adapter = *found;
  if (!hub->provider_enabled(provider_id))
    co_return tl::unexpected(SourceError::market(MarketError::provider_disabled(provider_id)));
  if (market) {
    // A named copy, so that begin and end surely belong to the same container.
    const auto markets = adapter->descriptor().markets;
    if (std::find(markets.begin(), markets.end(), *market) == markets.end())
      co_return tl::unexpected(SourceError::market(MarketError::market_unsupported(*market)));
  }
  const adapters::SymbolDirectory* directory = adapter->directory();
  if (!directory)
    co_return tl::unexpected(SourceError::market(adapters::missing_capability(*adapter, "symbol directory")));
  const auto deadline = limit ? std::chrono::duration_cast<adapters::Duration>(*limit) : directory->search_timeout();
  auto search = hub->catalog().search(adapter, query, market);
  // Whichever finishes first cancels the other: index 0 is the search's answer, index 1 the
  // elapsed deadline. The limit covers this one source, not a whole search over several.
  auto raced = co_await (std::move(search) || rt::sleep_for(deadline));
  if (raced.index() == 1) co_return tl::unexpected(SourceError::market(MarketError::request_timed_out()));
  auto result = std::move(std::get<0>(raced));
  // A source's own error is passed on before the re-check, so it is reported even if the settings
  // changed meanwhile.
  if (!result) co_return tl::unexpected(SourceError::market(result.error()));
  // A settings change registers a rebuilt adapter: what the old one found may belong to
  // an address or key the user has just left.
  bool same = hub->provider_enabled(provider_id);
  if (same) {
    same = hub->read_registry([&](const SourceRegistry& r) {
      auto now = r.adapter_by_id(provider_id);
      // Compares objects, not ids: a rebuilt adapter keeps its id but is another object.
      return now && now->get() == adapter.get();
    });
  }
  if (!same)
    co_return tl::unexpected(SourceError::market(MarketError::invalid_config(refusals::source_changed_search())));
  co_return std::move(*result);
}

}  // namespace

namespace sources {

rt::Task<Symbols> SourceService::search(std::string query, std::optional<Market> market,
                                        std::optional<std::string> provider_id) {
  auto hub = hub_;
  const auto limit = timings().search_limit;
  // A source asked for by id is searched live at once, without looking at what the hub holds for
  // it first.
  if (provider_id) co_return co_await source_search(hub, *provider_id, query, market, limit);

  auto sources = hub->catalog().sources(std::nullopt, market);
  // Every source at once; the answers are kept in source order, whatever order they
  // arrive in.
  auto ex = co_await boost::asio::this_coro::executor;
  std::vector<rt::OneshotReceiver<SearchResult>> answers;
  std::vector<rt::TaskHandle> running;
  for (const auto& adapter : sources) {
    auto [tx, rx] = rt::oneshot<SearchResult>();
    answers.push_back(std::move(rx));
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would live in the closure, a temporary that is gone before
    // the task ends.
    running.push_back(rt::spawn(ex, [](std::shared_ptr<DataHub> hub, AdapterPtr adapter, std::string query,
                                       std::optional<Market> market, std::optional<std::chrono::milliseconds> limit,
                                       rt::OneshotSender<SearchResult> tx) -> rt::Task<void> {
      // What the hub holds answers first; only a source with nothing at hand is asked.
      if (auto local = hub->catalog().search_source_catalog(*adapter, query)) {
        tx.send(std::move(*local));
        co_return;
      }
      // Passes the id rather than the adapter, so the registry and the enabled flag are read again
      // when the task runs.
      tx.send(co_await source_search(hub, std::string(adapter->id()), query, market, limit));
    }(hub, adapter, query, market, limit, std::move(tx))));
  }
  std::vector<SymbolInfo> merged;
  std::unordered_set<std::string> seen;
  std::optional<SourceError> failure;
  // Awaiting the receivers one after another costs no extra time, as the tasks already run:
  // sources needing 1 s and 2 s are merged after about 2 s.
  for (auto& rx : answers) {
    auto got = co_await rx.recv();
    // The task ended without sending an answer; the source is passed over and does not count as
    // failed.
    if (!got) continue;
    if (!*got) {
      // A later failure overwrites an earlier one, so the last failing source in source order is
      // the one reported.
      failure = got->error();
      continue;
    }
    for (auto& s : **got)
      if (seen.insert(s.id.to_string()).second) merged.push_back(std::move(s));
  }
  // If one source fails and another finds three symbols, the three are returned and the error is
  // dropped. If the other finds none, the error is returned. With no source to ask, the answer is
  // an empty success.
  if (merged.empty() && failure) co_return tl::unexpected(*failure);
  co_return merged;
}

rt::Task<Symbols> SourceService::search_local(std::string query, std::optional<Market> market) {
  // Named locals, not temporaries of the co_await (see apply_change).
  auto search = [hub = hub_, query = std::move(query), market] {
    // Runs on the blocking pool; the job's own copy of the hub pointer keeps the hub alive until
    // it is done.
    return search_local_symbols_blocking(*hub, query, market);
  };
  auto pending = platform::run_job(runtime_.blocking(), std::move(search));
  auto r = co_await std::move(pending);
  if (!r) co_return tl::unexpected(SourceError::internal(r.error().refusal()));
  co_return std::move(*r);
}

}  // namespace sources

}  // namespace qx::app
