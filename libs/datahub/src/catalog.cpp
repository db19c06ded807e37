#include "qx/datahub/catalog.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/datahub/provider_config.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using adapters::CatalogMode;

bool fresh(std::int64_t updated_at_ms, std::int64_t now_ms) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, updated_at_ms, &age)) age = now_ms > updated_at_ms ? INT64_MAX : INT64_MIN;
  return age < kCatalogFreshMs;
}

void warn_not_stored(const std::string& source_key, const storage::StorageError& e) {
  std::fprintf(stderr, "[Orvex] WARN: symbol catalog of %s not stored: %s\n", source_key.c_str(), e.message().c_str());
}

std::string without_dashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

int base_tier(const std::string& base) {
  if (base == "BTC") return 0;
  if (base == "ETH") return 1;
  if (base == "SOL") return 2;
  return 3;
}

}  // namespace

std::string normalise_catalog_query(std::string_view query) { return unicode::to_upper(unicode::trim_white_space(query)); }

std::string compact_catalog_query(std::string_view query) {
  std::string n = normalise_catalog_query(query);
  std::erase_if(n, [](char c) { return c == ' ' || c == '-' || c == '/'; });
  return n;
}

std::vector<SymbolInfo> rank_symbol_matches(std::span<const SymbolInfo> list, std::string_view query) {
  const std::string c = compact_catalog_query(query);
  struct Ranked {
    bool exact;
    bool usdt;
    bool prefix;
    int tier;
    std::string code;
    std::size_t position;
  };
  std::vector<Ranked> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SymbolInfo& s = list[i];
    std::string code = without_dashes(s.id.code);
    if (!c.empty()) {
      const std::string exchange = without_dashes(s.id.exchange);
      if (code.find(c) == std::string::npos && exchange.find(c) == std::string::npos) continue;
    }
    const std::string base = s.baseAsset.value_or(std::string());
    Ranked r;
    r.exact = code == c || base == c;
    r.usdt = s.quoteAsset && *s.quoteAsset == "USDT";
    r.prefix = code.starts_with(c);
    r.tier = base_tier(base);
    r.code = std::move(code);
    r.position = i;
    kept.push_back(std::move(r));
  }
  std::sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) {
    if (a.exact != b.exact) return a.exact;
    if (a.usdt != b.usdt) return a.usdt;
    if (a.prefix != b.prefix) return a.prefix;
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.code != b.code) return a.code < b.code;
    return a.position < b.position;
  });
  const std::size_t limit = c.empty() ? kRankLimitEmptyQuery : kRankLimit;
  std::vector<SymbolInfo> out;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(list[kept[i].position]);
  return out;
}

// ---- entries --------------------------------------------------------------------------------

std::pair<std::int64_t, SymbolList> CatalogEntry::directory() const {
  std::lock_guard lock(m_);
  return {updated_at_ms_, symbols_};
}

void CatalogEntry::set_directory(std::int64_t updated_at_ms, SymbolList symbols) {
  std::lock_guard lock(m_);
  updated_at_ms_ = updated_at_ms;
  symbols_ = std::move(symbols);
}

SymbolCatalog::SymbolCatalog(ProviderConfig& providers, std::shared_ptr<storage::MarketCache> store,
                             std::shared_ptr<const HubClock> clock)
    : providers_(providers), store_(std::move(store)), clock_(std::move(clock)) {}

std::shared_ptr<CatalogEntry> SymbolCatalog::entry(std::string_view source_key) {
  storage::MarketCache* store = store_.get();
  std::lock_guard lock(m_);
  auto it = entries_.find(std::string(source_key));
  if (it != entries_.end()) return it->second;
  // The stored directory is read under the table lock, so two first users of a source
  // do not both read it.
  std::shared_ptr<CatalogEntry> e;
  if (store) {
    if (auto stored = store->load_symbol_catalog(source_key, ""); stored && *stored) {
      e = std::make_shared<CatalogEntry>(
          (*stored)->updated_at_ms, std::make_shared<const std::vector<SymbolInfo>>(std::move((*stored)->symbols)));
    }
  }
  if (!e) e = std::make_shared<CatalogEntry>();
  entries_.emplace(std::string(source_key), e);
  return e;
}

std::optional<std::uint64_t> SymbolCatalog::directory_size(std::string_view source_key) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(std::string(source_key));
  if (it == entries_.end()) return std::nullopt;
  auto [_, list] = it->second->directory();
  if (!list) return std::nullopt;
  return list->size();
}

rt::Task<adapters::MarketResult<SymbolList>> SymbolCatalog::load(
    std::shared_ptr<const adapters::MarketAdapter> adapter) {
  auto self = self_.lock();
  auto store = store_;
  const std::int64_t now_ms = clock_->wall_ms();
  const std::string key(adapter->source_key());
  auto e = entry(key);
  auto permit = co_await e->load_gate().acquire();
  {
    auto [updated, list] = e->directory();
    if (list && fresh(updated, now_ms)) co_return list;
  }
  const adapters::SymbolDirectory* directory = adapter->directory();
  if (!directory) co_return tl::unexpected(adapters::missing_capability(*adapter, "symbol directory"));
  auto fetched = co_await directory->load_symbol_directory(adapters::RequestPriority::High);
  if (!fetched) co_return tl::unexpected(fetched.error());
  if (fetched->empty() && !directory->allows_empty_directory()) {
    co_return tl::unexpected(MarketError::parse(refusals::empty_directory()));
  }
  if (store) {
    // A directory that could not be kept on disk is still the provider's answer:
    // keep it in memory and answer it; the next start simply fetches again.
    if (auto saved = store->save_symbol_catalog(key, "", now_ms, *fetched); !saved) warn_not_stored(key, saved.error());
  }
  auto list = std::make_shared<const std::vector<SymbolInfo>>(std::move(*fetched));
  e->set_directory(now_ms, list);
  co_return SymbolList(list);
}

rt::Task<adapters::MarketResult<std::vector<SymbolInfo>>> SymbolCatalog::search(
    std::shared_ptr<const adapters::MarketAdapter> adapter, std::string query, std::optional<Market> market) {
  auto self = self_.lock();
  auto store = store_;
  const std::int64_t now_ms = clock_->wall_ms();
  const adapters::SymbolDirectory* directory = adapter->directory();
  if (!directory) co_return tl::unexpected(adapters::missing_capability(*adapter, "symbol directory"));
  const CatalogMode mode = directory->catalog_mode();
  if (mode == CatalogMode::Live)
    co_return co_await directory->search_symbols(query, market, adapters::RequestPriority::High);
  const std::string q = normalise_catalog_query(query);
  if (mode == CatalogMode::SearchCache && !q.empty()) {
    const std::string key(adapter->source_key());
    bool stale_row = false;
    if (store) {
      if (auto stored = store->load_symbol_catalog(key, q); stored && *stored) {
        if (fresh((*stored)->updated_at_ms, now_ms)) co_return std::move((*stored)->symbols);
        stale_row = true;
      }
    }
    auto found = co_await directory->search_symbols(query, market, adapters::RequestPriority::High);
    if (!found) co_return found;
    if (store && (!found->empty() || stale_row)) {
      // The answer stands even when it cannot be kept for the next search.
      if (auto saved = store->save_symbol_catalog(key, q, now_ms, *found); !saved) warn_not_stored(key, saved.error());
    }
    co_return found;
  }
  auto list = co_await load(adapter);
  if (!list) co_return tl::unexpected(list.error());
  if (mode == CatalogMode::Directory) co_return rank_symbol_matches(**list, query);
  co_return std::vector<SymbolInfo>(**list);
}

std::optional<std::vector<SymbolInfo>> SymbolCatalog::search_source_catalog(const adapters::MarketAdapter& adapter,
                                                                            std::string_view query) {
  storage::MarketCache* store = store_.get();
  const adapters::SymbolDirectory* directory = adapter.directory();
  if (!directory) return std::nullopt;
  switch (directory->catalog_mode()) {
    case CatalogMode::Directory: {
      auto e = entry(adapter.source_key());
      auto [_, list] = e->directory();
      if (!list) return std::nullopt;
      return rank_symbol_matches(*list, query);
    }
    case CatalogMode::SearchCache: {
      if (!store) return std::nullopt;
      auto stored = store->load_symbol_catalog(adapter.source_key(), normalise_catalog_query(query));
      if (!stored || !*stored) return std::nullopt;
      return std::move((*stored)->symbols);
    }
    case CatalogMode::Live:
      break;
  }
  return std::nullopt;
}

// ---- searches over the sources ------------------------------------------------------------------

std::vector<AdapterPtr> SymbolCatalog::sources(std::optional<std::string_view> provider_id,
                                               std::optional<Market> market) const {
  auto registry = providers_.registry();
  return providers_.directory_adapters(*registry, provider_id, market);
}

rt::Task<std::pair<std::uint64_t, MarketResult<std::vector<SymbolInfo>>>> SymbolCatalog::search_source(
    ConstAdapterPtr adapter, std::string query, std::optional<Market> market, std::uint64_t index) {
  using Answer = std::pair<std::uint64_t, MarketResult<std::vector<SymbolInfo>>>;
  auto self = self_.lock();
  if (auto local = search_source_catalog(*adapter, query)) {
    co_return Answer{index, std::move(*local)};
  }
  const std::string id(adapter->id());
  AdapterPtr current;
  {
    auto registry = providers_.registry();
    auto found = registry->adapter_by_id(id);
    if (!found) co_return Answer{index, tl::unexpected(found.error())};
    current = *found;
  }
  if (!providers_.provider_enabled(id)) co_return Answer{index, tl::unexpected(MarketError::provider_disabled(id))};
  if (market) {
    const auto markets = current->descriptor().markets;
    if (std::find(markets.begin(), markets.end(), *market) == markets.end()) {
      co_return Answer{index, tl::unexpected(MarketError::market_unsupported(*market))};
    }
  }
  const adapters::SymbolDirectory* directory = current->directory();
  if (!directory) co_return Answer{index, tl::unexpected(adapters::missing_capability(*current, "symbol directory"))};
  auto search = this->search(current, query, market);
  auto raced = co_await (std::move(search) || rt::sleep_for(directory->search_timeout()));
  if (raced.index() == 1) co_return Answer{index, tl::unexpected(MarketError::request_timed_out())};
  auto result = std::move(std::get<0>(raced));
  if (!result) co_return Answer{index, std::move(result)};
  bool same = providers_.provider_enabled(id);
  if (same) {
    auto registry = providers_.registry();
    auto found = registry->adapter_by_id(id);
    same = found && found->get() == current.get();
  }
  if (!same) co_return Answer{index, tl::unexpected(MarketError::invalid_config(refusals::source_changed_search()))};
  co_return Answer{index, std::move(result)};
}

std::vector<SymbolInfo> SymbolCatalog::local_search(std::string_view query, std::optional<Market> market) {
  std::vector<AdapterPtr> sources;
  {
    auto registry = providers_.registry();
    sources = registry->market_adapters(market);
  }
  std::vector<SymbolInfo> out;
  for (const auto& adapter : sources) {
    if (auto found = search_source_catalog(*adapter, query)) {
      out.insert(out.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  return out;
}

rt::Task<void> SymbolCatalog::refresh(std::optional<std::string> provider_id) {
  auto self = self_.lock();
  // Only an owner's handle keeps the catalog alive while the loads run on their own.
  if (!self) co_return;
  auto sources =
      this->sources(provider_id ? std::optional<std::string_view>(*provider_id) : std::nullopt, std::nullopt);
  std::erase_if(sources, [](const AdapterPtr& a) {
    return !a->directory() || a->directory()->catalog_mode() == CatalogMode::Live;
  });
  if (sources.empty()) co_return;
  // Every source at once; each load waits only for its own source's gate.
  auto ex = co_await boost::asio::this_coro::executor;
  std::vector<rt::TaskHandle> running;
  auto done = std::make_shared<rt::Semaphore>(0);
  for (const auto& adapter : sources) {
    running.push_back(rt::spawn(ex,
                                [](std::shared_ptr<SymbolCatalog> catalog, AdapterPtr a,
                                   std::shared_ptr<rt::Semaphore> finished) -> rt::Task<void> {
                                  auto loaded = co_await catalog->load(a);
                                  if (!loaded) catalog->providers_.record_failure(a->source_key(), loaded.error());
                                  finished->add_permits(1);
                                }(self, adapter, done)));
  }
  // Each finished load adds one permit; holding them all counts the loads.
  std::vector<rt::Permit> finished;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto permit = co_await done->acquire();
    if (permit) finished.push_back(std::move(*permit));
  }
}

}  // namespace qx
