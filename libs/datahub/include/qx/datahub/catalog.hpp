#pragma once
// Per-source instrument directories and the ranking of their matches.
//
//   auto list = co_await hub->catalog().load(adapter);        // one fetch per source at a time
//   auto hits = rank_symbol_matches(*list, "btc/usdt");       // exact, USDT, prefix, tier, code
//
// A directory is fetched at most once a day (a list younger than 24 h is fresh) and is
// kept in memory and in the store under the empty query, so a restart within the day
// asks the provider nothing. A list is never changed in place: a load swaps in a new
// one, and a search that took the old one goes on using it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/runtime/task.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx {

class ProviderConfig;

// A list younger than this is fresh.
inline constexpr std::int64_t kCatalogFreshMs = kMsPerDay;
inline constexpr std::size_t kRankLimit = 60;
inline constexpr std::size_t kRankLimitEmptyQuery = 24;

using SymbolList = std::shared_ptr<const std::vector<SymbolInfo>>;

// One source's loaded directory.
class CatalogEntry {
 public:
  CatalogEntry() = default;
  CatalogEntry(std::int64_t updated_at_ms, SymbolList symbols)
      : updated_at_ms_(updated_at_ms), symbols_(std::move(symbols)) {}

  // (updated_at_ms, list); the list is null while none is loaded.
  std::pair<std::int64_t, SymbolList> directory() const;
  void set_directory(std::int64_t updated_at_ms, SymbolList symbols);
  // Lets one load of the source run at a time.
  rt::Semaphore& load_gate() { return load_gate_; }

 private:
  mutable std::mutex m_;
  std::int64_t updated_at_ms_ = 0;
  SymbolList symbols_;
  rt::Semaphore load_gate_{1};
};

// The symbol catalog: the table of directories by source key and the searches over the
// sources. It reads the provider configuration for the sources a search may ask and
// records a failed directory load as the provider's last error. The table's lock is a
// leaf; a source's load gate is held across its provider call, never the table's lock.
class SymbolCatalog {
 public:
  // `store` may be null: nothing is kept between starts then.
  SymbolCatalog(ProviderConfig& providers, std::shared_ptr<storage::MarketCache> store,
                std::shared_ptr<const HubClock> clock);
  SymbolCatalog(const SymbolCatalog&) = delete;
  SymbolCatalog& operator=(const SymbolCatalog&) = delete;

  // Called once by the owner, right after it is built: a handle to this service that
  // shares the owner's life, held by searches and loads while they wait.
  void attach(std::weak_ptr<SymbolCatalog> self) { self_ = std::move(self); }

  // The key's entry, created from the stored directory when missing.
  std::shared_ptr<CatalogEntry> entry(std::string_view source_key);
  // The number of instruments loaded for the key; none without a list (no entry is made).
  std::optional<std::uint64_t> directory_size(std::string_view source_key) const;
  // The source's directory: the fresh list in memory, else the provider's, stored first.
  rt::Task<adapters::MarketResult<SymbolList>> load(std::shared_ptr<const adapters::MarketAdapter> adapter);
  // One source's search by its catalog mode (the provider may be asked).
  rt::Task<adapters::MarketResult<std::vector<SymbolInfo>>> search(
      std::shared_ptr<const adapters::MarketAdapter> adapter, std::string query, std::optional<Market> market);
  // What the source answers without its provider: a loaded directory of any age, ranked,
  // or a stored search answer of any age; none otherwise.
  std::optional<std::vector<SymbolInfo>> search_source_catalog(const adapters::MarketAdapter& adapter,
                                                               std::string_view query);

  // Switched-on providers matching the filters, in registration order.
  std::vector<std::shared_ptr<adapters::MarketAdapter>> sources(std::optional<std::string_view> provider_id,
                                                                std::optional<Market> market) const;
  // One source's share of a symbol search, answered with the caller's index: what the
  // source answers without its provider, else its search under the source's time limit,
  // refused when the source was switched off or replaced meanwhile.
  rt::Task<std::pair<std::uint64_t, adapters::MarketResult<std::vector<SymbolInfo>>>> search_source(
      std::shared_ptr<const adapters::MarketAdapter> adapter, std::string query, std::optional<Market> market,
      std::uint64_t index);
  // What every source of the market answers without its provider.
  std::vector<SymbolInfo> local_search(std::string_view query, std::optional<Market> market);
  // Reloads the directories of every catalog source (or one provider's); never fails.
  rt::Task<void> refresh(std::optional<std::string> provider_id);

 private:
  ProviderConfig& providers_;
  std::shared_ptr<storage::MarketCache> store_;
  std::shared_ptr<const HubClock> clock_;
  std::weak_ptr<SymbolCatalog> self_;
  mutable std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<CatalogEntry>> entries_;
};

// Trimmed and upper-cased (full Unicode upper case).
std::string normalise_catalog_query(std::string_view query);
// The normalised query without spaces, "-" and "/".
std::string compact_catalog_query(std::string_view query);

// The matches of the query ranked: exact code or base first, then USDT-quoted, then
// code prefixes, then BTC, ETH, SOL bases, then by code and input position. At most 60,
// or 24 for an empty query.
std::vector<SymbolInfo> rank_symbol_matches(std::span<const SymbolInfo> list, std::string_view query);

}  // namespace qx
