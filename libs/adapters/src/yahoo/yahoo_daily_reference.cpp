/*
 * Answers a symbol's daily bars and corporate actions from a cache, and decides on a call whether
 * to reuse the entry, patch its last days or download the whole history again. A refresh takes the
 * symbol's single permit, reads the cache, sends the chart request and stores the result, so
 * callers that waited can use what the previous holder stored. The cache and the lock map have
 * separate mutexes, and neither is held across a co_await. An unchanged refresh keeps the same
 * reference object, which the minute request log relies on when it compares pointers.
 */
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"

#include <algorithm>
#include <cmath>

#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {

namespace {

using math::sat_mul;

constexpr std::string_view kRecentQuery = "interval=1d&range=5d&events=div%2Csplits";
constexpr std::int64_t kDailyFreshMs = 3000;
constexpr std::int64_t kIntradayFreshMinutes = 4;

// Holds a symbol's refresh lock; on the way out (done, failed or cancelled while
// waiting) it drops the symbol's lock entry when nobody else holds or awaits it, so
// the lock map only ever holds symbols being refreshed.
class RefreshLock {
 public:
  // Finds or creates the slot and copies it under one hold of locks_m, so a finishing holder
  // cannot erase the entry in between. The permit is taken by the caller afterwards, since a
  // constructor cannot co_await.
  RefreshLock(std::shared_ptr<YahooDailyReferences> refs, SymbolId symbol)
      : refs_(std::move(refs)), symbol_(std::move(symbol)) {
    std::lock_guard lock(refs_->locks_m);
    auto& slot = refs_->locks[symbol_];
    if (!slot) slot = std::make_shared<rt::Semaphore>(1);
    semaphore_ = slot;
  }
  RefreshLock(const RefreshLock&) = delete;
  RefreshLock& operator=(const RefreshLock&) = delete;
  ~RefreshLock() {
    // Order matters: the permit goes back while this object still keeps the semaphore alive, and
    // the object's own reference must be gone before the count is read below, or the count would
    // be at least two and the entry would stay in the map.
    permit.reset();
    semaphore_.reset();
    // Copies are only made under this mutex, so a count of one (the map's own) means
    // no holder and no waiter.
    std::lock_guard lock(refs_->locks_m);
    auto it = refs_->locks.find(symbol_);
    if (it != refs_->locks.end() && it->second.use_count() == 1) refs_->locks.erase(it);
  }
  rt::Semaphore& semaphore() { return *semaphore_; }

  std::optional<rt::Permit> permit;

 private:
  std::shared_ptr<YahooDailyReferences> refs_;
  SymbolId symbol_;
  std::shared_ptr<rt::Semaphore> semaphore_;
};

// Stores the entry as the most recently used one and evicts the entry with the lowest tick once
// the map outgrows the cap. A cap of 0 counts as 1, so an eviction happens with at least two
// entries present and cannot hit the one just stored.
void store_entry(YahooDailyReferences& refs, std::size_t cap, const SymbolId& symbol, DailyReferenceEntry entry) {
  std::lock_guard lock(refs.m);
  entry.last_used = ++refs.tick;
  refs.entries.insert_or_assign(symbol, std::move(entry));
  if (refs.entries.size() <= std::max<std::size_t>(cap, 1)) return;
  auto oldest = std::min_element(refs.entries.begin(), refs.entries.end(), [](const auto& a, const auto& b) {
    return a.second.last_used < b.second.last_used;
  });
  refs.entries.erase(oldest);
}

// Returns a copy, so the caller can use it after the mutex is released. A hit also moves the entry
// to the back of the eviction order, which is why a lookup needs the lock for writing.
std::optional<DailyReferenceEntry> cached_entry(YahooDailyReferences& refs, const SymbolId& symbol) {
  std::lock_guard lock(refs.m);
  auto it = refs.entries.find(symbol);
  if (it == refs.entries.end()) return std::nullopt;
  it->second.last_used = ++refs.tick;
  return it->second;
}

// One daily answer as a reference, its trading periods learned first.
AsyncMarketResult<SharedDailyReference> daily_answer(const YahooAdapter& adapter, const SymbolId& symbol,
                                                  std::string query, RequestPriority priority) {
  auto answer = co_await send_yahoo_chart(adapter, symbol.code, std::move(query), priority);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  const std::span<const YahooChartResult> results =
      *answer ? std::span<const YahooChartResult>(**answer) : std::span<const YahooChartResult>();
  adapter.learn_trading_periods(symbol, results);
  co_return parse_yahoo_chart_events(*answer, symbol);
}

}  // namespace

AsyncMarketResult<SharedDailyReference> fetch_yahoo_daily_reference(const YahooAdapter& adapter, SymbolId symbol,
                                                                 bool daily, RequestPriority priority) {
  const auto refs = adapter.daily_references();
  RefreshLock lock(refs, symbol);
  // One permit per symbol makes refreshes of the same symbol queue up, while other symbols go
  // ahead on their own semaphores.
  lock.permit = co_await lock.semaphore().acquire();
  if (!lock.permit) co_return tl::unexpected(MarketError::network("daily reference refresh was stopped"));

  // Read after the permit is held, so a caller that waited sees the entry the previous holder has
  // just stored.
  const std::optional<DailyReferenceEntry> cached = cached_entry(*refs, symbol);
  const std::int64_t now = std::max<std::int64_t>(adapter.config().now_ms(), 0) / 1000;
  const std::int64_t now_minute = now / 60;
  // Both clocks are read before the request, so a stored entry's age includes the time the answer
  // took.
  const std::int64_t mono = adapter.config().mono_ms();

  bool full = !cached;
  if (cached) {
    // Daily callers get a cached answer younger than 3000 ms: at 2999 ms it is reused, at 3000 ms
    // it is refreshed.
    if (daily && mono - cached->fetched_at_ms < kDailyFreshMs) co_return cached->reference;
    if (!daily && cached->fetched_minute == now_minute) co_return cached->reference;
    const auto fetched_day = ny_regular_open_at(sat_mul(cached->fetched_minute, 60000));
    const auto today = ny_regular_open_at(sat_mul(now, 1000));
    const bool same_date = fetched_day && today && *fetched_day == *today;
    // Intraday callers accept an entry up to four minutes old on the same New York date: fetched
    // in minute 100, it still serves minute 104 and is refreshed in minute 105.
    if (same_date && !daily && now_minute - cached->fetched_minute <= kIntradayFreshMinutes)
      co_return cached->reference;
    // A new date, or a session open that could not be determined, forces the whole history.
    full = !same_date;
  }

  if (!full) {
    std::string query(kRecentQuery);
    auto recent = co_await daily_answer(adapter, symbol, std::move(query), priority);
    if (!recent) co_return tl::unexpected(std::move(recent.error()));
    const math::DailyReference& r = **recent;
    const math::DailyReference& c = *cached->reference;
    // An empty recent answer falls through to the full download, whereas a failed one has already
    // returned its error.
    if (!r.daily_bars().empty()) {
      const std::int64_t t0 = r.daily_bars().front().time;
      const auto& ca = c.corporate_actions();
      // The cached actions from t0 onward are compared with the recent ones, since the five-day
      // answer says nothing about older dates. The search needs the actions in date order.
      const auto k = std::partition_point(ca.begin(), ca.end(), [&](const auto& a) { return a.exDateUtcMs < t0; });
      // A new or changed split or dividend reprices the whole history: rebuild it all.
      if (std::equal(k, ca.end(), r.corporate_actions().begin(), r.corporate_actions().end())) {
        const auto& cb = c.daily_bars();
        const auto j = std::partition_point(cb.begin(), cb.end(), [&](const Bar& b) { return b.time < t0; });
        // Starts from the cached pointer and replaces it only when the overlapping bars differ, so
        // minute windows logged against this reference remain usable.
        SharedDailyReference answer = cached->reference;
        if (!std::equal(j, cb.end(), r.daily_bars().begin(), r.daily_bars().end())) {
          // Keeps the cached bars before t0 and takes the rest from the recent answer. With cached
          // days 1 to 10 and recent days 8 to 11, the result is 1 to 7 followed by 8 to 11.
          std::vector<Bar> merged(cb.begin(), j);
          merged.insert(merged.end(), r.daily_bars().begin(), r.daily_bars().end());
          answer = std::make_shared<const math::DailyReference>(math::DailyReference::build(std::move(merged), ca));
        }
        // Stored even when the bars are unchanged, because the new fetch times restart the
        // freshness periods.
        store_entry(*refs, adapter.config().daily_reference_cap, symbol, DailyReferenceEntry{mono, now_minute, answer, 0});
        co_return answer;
      }
    }
  }

  std::string query = "interval=1d&period1=0&period2=" + std::to_string(now) + "&events=div%2Csplits";
  auto whole = co_await daily_answer(adapter, symbol, std::move(query), priority);
  if (!whole) co_return tl::unexpected(std::move(whole.error()));
  // An empty history is refused before the store, so an existing entry is not overwritten by it.
  if ((*whole)->daily_bars().empty()) co_return tl::unexpected(MarketError::parse("empty Yahoo daily reference"));
  store_entry(*refs, adapter.config().daily_reference_cap, symbol, DailyReferenceEntry{mono, now_minute, *whole, 0});
  co_return *whole;
}

AsyncMarketResult<std::vector<CorporateAction>> fetch_yahoo_corporate_actions(const YahooAdapter& adapter,
                                                                           SymbolId symbol, RequestPriority priority) {
  auto reference = co_await fetch_yahoo_daily_reference(adapter, std::move(symbol), false, priority);
  if (!reference) co_return tl::unexpected(std::move(reference.error()));
  co_return (*reference)->corporate_actions();
}

// Looks in the cache without sending a request, and returns null on a miss. A hit counts as a use
// for eviction.
std::shared_ptr<const math::DailyReference> YahooAdapter::cached_daily_reference(const SymbolId& symbol) const {
  auto entry = cached_entry(*daily_references_, symbol);
  return entry ? entry->reference : nullptr;
}

std::shared_ptr<const std::vector<Bar>> YahooAdapter::daily_bars_for(const SymbolId& symbol) const {
  auto reference = cached_daily_reference(symbol);
  if (!reference) return nullptr;
  // Shares the reference's ownership, so the pointer stays the same while it does.
  return std::shared_ptr<const std::vector<Bar>>(reference, &reference->daily_bars());
}

}  // namespace qx::adapters
