// One refresh of a list of quotes: symbols a watchlist stream delivered lately are
// answered from the cache, the rest go to their providers in one batch per provider,
// all providers at once.

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "qx/datahub/gate.hpp"
#include "qx/datahub/quote_facts.hpp"
#include "qx/datahub/quotes.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

constexpr std::string_view kBridgeExchange = "BRIDGE";

// What only a provider quote supplies for a US quote: the request's facts.
bool us_quote_needs_provider(const QuoteSnapshot& c) {
  if (c.facts.requestMs) return false;
  if (!c.facts.dayBase) return true;
  if (extended_session(c.facts.session)) {
    return !c.facts.regular || !c.facts.regular->time || !c.facts.extendedBase;
  }
  return false;
}

// Symbols that go to their providers, one batch per provider.
struct ProviderBatches {
  std::vector<std::string> order;  // provider ids in the order their batches were formed
  std::unordered_map<std::string, std::pair<ConstAdapterPtr, std::vector<SymbolId>>> groups;

  void join(const std::string& id, const AdapterPtr& a, const SymbolId& s) {
    auto [it, fresh] = groups.try_emplace(id, a, std::vector<SymbolId>{});
    if (fresh) order.push_back(id);
    it->second.second.push_back(s);
  }
};

// Every provider's batch at once; each waits only on its own provider's limiter. The
// answers are appended in the order the batches were formed.
rt::Task<void> ask_providers(std::shared_ptr<QuoteService> self, ProviderBatches& batches, QuoteRound& results) {
  const std::vector<std::string>& order = batches.order;
  auto ex = co_await boost::asio::this_coro::executor;
  auto outputs = std::make_shared<std::vector<QuoteRound>>(order.size());
  auto done = std::make_shared<rt::Semaphore>(0);
  std::vector<rt::TaskHandle> running;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto& [adapter, group] = batches.groups[order[i]];
    running.push_back(rt::spawn(ex,
                                [](std::shared_ptr<QuoteService> quotes, std::string id, ConstAdapterPtr a,
                                   std::vector<SymbolId> batch, std::shared_ptr<std::vector<QuoteRound>> out,
                                   std::size_t slot, std::shared_ptr<rt::Semaphore> finished) -> rt::Task<void> {
                                  (*out)[slot] = co_await quotes->refresh_quote_facts(std::move(id), std::move(a),
                                                                                      std::move(batch));
                                  finished->add_permits(1);
                                }(self, order[i], adapter, group, outputs, i, done)));
  }
  std::vector<rt::Permit> finished;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto permit = co_await done->acquire();
    if (permit) finished.push_back(std::move(*permit));
  }
  for (auto& out : *outputs) {
    results.quotes.insert(results.quotes.end(), out.quotes.begin(), out.quotes.end());
    for (auto& [symbol, error] : out.failed) results.failed.insert_or_assign(symbol, std::move(error));
  }
}

}  // namespace

rt::Task<void> QuoteService::ensure_crypto_day_base(ConstAdapterPtr adapter, QuoteSnapshot& q) {
  if (q.symbol.market != Market::CRYPTO || q.facts.dayBase || !adapters::calendar_of(*adapter).uses_utc_day() ||
      q.symbol.exchange == kBridgeExchange || !q.ts) {
    co_return;
  }
  auto self = self_.lock();
  const std::int64_t day = utc_day_start(*q.ts);
  {
    std::lock_guard lock(cache_.m);
    auto it = cache_.map.find(q.symbol);
    if (it != cache_.map.end() && it->second.facts.dayBase && it->second.facts.dayBase->time == day) {
      q.facts.dayBase = PricePoint{it->second.facts.dayBase->price, day};
      co_return;
    }
  }
  const std::string source_key(adapter->source_key());
  std::optional<double> open;
  if (market_cache_) {
    if (auto stored = market_cache_->latest_bars(source_key, q.symbol, Timeframe::D1, 1);
        stored && !stored->empty() && stored->back().time == day) {
      open = stored->back().open;
    }
  }
  if (!open) {
    HistoryRequest request;
    request.symbol = q.symbol;
    request.timeframe = Timeframe::D1;
    request.limit = 1;
    request.start = day;
    request.end = *q.ts;
    auto bars = co_await call_adapter_gated<std::vector<Bar>>(
        providers_, adapter, adapters::fetch_bars(*adapter, request, adapters::RequestPriority::Normal),
        adapters::RequestPriority::Normal);
    if (!bars) co_return;
    auto it = std::find_if(bars->begin(), bars->end(), [&](const Bar& b) { return b.time == day; });
    if (it == bars->end()) co_return;
    if (market_cache_) {
      // Stored as the running day's bar: not closed.
      (void)market_cache_->store_bars_closed_before(source_key, q.symbol, Timeframe::D1, std::span<const Bar>(&*it, 1),
                                                    day);
    }
    open = it->open;
  }
  q.facts.dayBase = PricePoint::checked(open, day);
}

std::optional<QuoteSnapshot> QuoteService::recently_streamed_quote(std::string_view provider_id,
                                                                   const SymbolId& symbol) const {
  if (!quote_streamed_recently(provider_id, symbol)) return std::nullopt;
  std::lock_guard lock(cache_.m);
  auto it = cache_.map.find(symbol);
  if (it == cache_.map.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> QuoteService::merge_streamed_quote(const std::string& provider_id, const AdapterPtr& adapter,
                                                       const SymbolId& symbol, const QuoteSnapshot& completed,
                                                       std::vector<QuoteSnapshot>& answer) {
  // The provider may have been switched off or replaced while the facts were completed;
  // then the symbol is left out of this round.
  auto registry = providers_.registry();
  auto found = registry->adapter_by_id(provider_id);
  if (!providers_.provider_enabled(provider_id) || !found || found->get() != adapter.get()) return std::nullopt;
  bool needs_provider = false;
  std::optional<QuoteSnapshot> send;
  {
    std::lock_guard lock(cache_.m);
    auto it = cache_.map.find(symbol);
    if (it == cache_.map.end()) return false;
    QuoteSnapshot& c = it->second;
    if (symbol.market == Market::US) {
      if (merge_quote_facts(c, completed, clock_->wall_ms())) send = c;
      needs_provider = us_quote_needs_provider(c);
      if (!needs_provider) answer.push_back(c);
    } else {
      if (!c.facts.dayBase && c.ts && completed.facts.dayBase && completed.facts.dayBase->time &&
          *completed.facts.dayBase->time == utc_day_start(*c.ts)) {
        c.facts.dayBase = completed.facts.dayBase;
        send = c;
      }
      answer.push_back(c);
    }
  }
  if (send) broadcast_quote(*send);
  return needs_provider;
}

void QuoteService::ask_unquoted_first(std::vector<SymbolId>& batch) const {
  // A source asked one symbol after another answers the last of a long watchlist late: a
  // symbol just charted, whose header has no day's change yet, is not left to wait for
  // the whole list.
  std::lock_guard lock(cache_.m);
  std::stable_partition(batch.begin(), batch.end(), [&](const SymbolId& s) {
    auto it = cache_.map.find(s);
    return it == cache_.map.end() || !it->second.facts.dayBase;
  });
}

rt::Task<QuoteRound> QuoteService::quote_round(std::vector<SymbolId> symbols) {
  auto self = self_.lock();
  QuoteRound results;
  ProviderBatches batches;
  for (const auto& symbol : symbols) {
    auto adapter = providers_.resolve_adapter(symbol);
    if (!adapter) continue;
    const std::string id((*adapter)->id());
    std::optional<QuoteSnapshot> copy = recently_streamed_quote(id, symbol);
    if (!copy) {
      batches.join(id, *adapter, symbol);
      continue;
    }
    quote_facts_for(**adapter, *copy);
    co_await ensure_crypto_day_base(*adapter, *copy);
    auto merged = merge_streamed_quote(id, *adapter, symbol, *copy, results.quotes);
    if (!merged) {
      results.failed.insert_or_assign(symbol, MarketError::invalid_config(std::string(kSourceChangedDuringRound)));
    } else if (*merged) {
      batches.join(id, *adapter, symbol);
    }
  }
  if (batches.groups.empty()) co_return results;
  for (auto& [_, group] : batches.groups) ask_unquoted_first(group.second);
  co_await ask_providers(self, batches, results);
  co_return results;
}

}  // namespace qx
