/*
 * Assembles the bars a plan works on and pages older bars out of the history loader. plan_bars
 * starts from adjusted_history, refreshes the tail when a delta is pending, then has backfill
 * fetch what is short of kPlanBars. After either step it reads the series again through
 * cached_history instead of splicing bars in itself.
 */
#include <algorithm>
#include <string>

#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

rt::Task<MarketResult<AdjustedHistoryAnswer>> HistoryService::plan_bars(SymbolId symbol, Timeframe timeframe,
                                                                        AdjustmentMode adjustment, bool backfill) {
  auto answer = co_await adjusted_history(symbol, timeframe, kPlanBars, adjustment, HistoryLoadMode::FULL_NO_REFRESH,
                                          false, RequestPriority::High);
  if (!answer) co_return answer;

  if (!answer->raw_bars.empty() && answer->delta_pending) {
    auto refreshed = co_await refresh_plan_tail(symbol, timeframe, answer->raw_bars.back().time, adjustment);
    if (!refreshed) co_return tl::unexpected(refreshed.error());
    auto fresh = co_await blocking_pool().run([&] { return cached_history(symbol, timeframe, kPlanBars, adjustment); });
    if (!fresh) co_return fresh;
    answer = std::move(fresh);
  }

  const std::size_t known = answer->raw_bars.size();
  // Only a cached answer is extended, and it needs at least one bar to give the time to page back
  // from. With 40 bars short of kPlanBars, backfill is asked for 40.
  if (backfill && answer->from_cache && known >= 1 && known < kPlanBars) {
    auto older =
        co_await this->backfill(symbol, timeframe, answer->raw_bars.front().time, kPlanBars - known, adjustment);
    if (!older) {
      // A provider hole in the regular session: plan on the bars known so far.
      if (older.error().kind == adapters::MarketErrorKind::IncompleteHistory) co_return answer;
      // Any other failure fails the whole call, even though some bars are known.
      co_return tl::unexpected(older.error());
    }
    if (older->bars.empty()) co_return answer;
    auto fresh = co_await blocking_pool().run([&] { return cached_history(symbol, timeframe, kPlanBars, adjustment); });
    co_return fresh;
  }
  co_return answer;
}

rt::Task<MarketResult<BackfillAnswer>> HistoryService::backfill(SymbolId symbol, Timeframe timeframe,
                                                                std::int64_t before, std::uint64_t count,
                                                                AdjustmentMode adjustment) {
  auto adapter = providers_.history_adapter(symbol, adjustment);
  if (!adapter) co_return tl::unexpected(adapter.error());
  if (auto ok = adapters::check_timeframe(**adapter, timeframe); !ok) co_return tl::unexpected(ok.error());
  // A count of 0 still asks for one bar, and kPlanBars is the ceiling.
  std::uint64_t remaining = std::clamp<std::uint64_t>(count, 1, kPlanBars);
  std::int64_t cursor = before;
  BackfillAnswer answer;
  std::vector<std::vector<Bar>> pages;  // newest first
  while (remaining > 0) {
    auto page = co_await load_history(*adapter, symbol, timeframe, cursor, remaining, RequestPriority::High);
    if (!page) co_return tl::unexpected(page.error());
    if (!page->from_cache) answer.all_from_cache = false;
    if (page->bars.empty()) break;
    cursor = page->bars.front().time;
    // The min stops the unsigned count from wrapping: with 5 remaining, a page of 8 leaves 0 and
    // ends the loop.
    remaining -= std::min<std::uint64_t>(remaining, page->bars.size());
    pages.push_back(std::move(page->bars));
  }
  // Bars run oldest first within a page, so walking the pages backwards yields one ascending
  // series.
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) answer.bars.insert(answer.bars.end(), it->begin(), it->end());
  co_await reported_volumes(*adapter, symbol, timeframe, answer.bars, true);
  answer.source_key = std::string((*adapter)->source_key());
  co_return answer;
}

}  // namespace qx
