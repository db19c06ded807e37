/*
 * Serves large one-minute requests by fetching a wide window, logging it and cutting the asked-for
 * bars out of it. A request with an end first looks for a logged window tied to the current daily
 * reference; otherwise the reference is fetched, then the chart, and the new window is checked
 * before it is logged. Selection runs the split-basis check when a split follows the first
 * selected session. The log is shared state under its own mutex, and its entries are handed out as
 * pointers to const, so a reader can go on using one that has since been dropped.
 */
#include <algorithm>

#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/adapters/yahoo/yahoo_history.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {

namespace {

using math::floor_div;
using math::sat_mul;


// An action with equal terms leaves the share count alone and does not count as a split.
bool is_split(const CorporateAction& a) { return !(a.splitNumerator == a.splitDenominator); }

// Searches from the newest entry back for a window that contains end_ms, is young enough and was
// built against this very reference object. The window is half open: its start matches, its end
// does not.
std::shared_ptr<const RequestLogEntry> find_logged_window(YahooRequestLog& log, const SymbolId& symbol,
                                                          std::int64_t end_ms, std::int64_t mono_now,
                                                          const math::DailyReference* reference) {
  std::lock_guard lock(log.m);
  for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) {
    const RequestLogEntry& e = **it;
    if (!(e.symbol == symbol) || end_ms < e.window_start_ms || end_ms >= e.window_end_ms) continue;
    if (mono_now - e.fetched_at_ms >= kYahooRequestLogReuseMs) continue;
    if (e.reference.lock().get() != reference) continue;
    // When end_ms lies before the first logged bar, the window has nothing to give although older
    // bars may exist, so it is passed over, unless it begins at the retention edge, where an empty
    // answer is the right one.
    if (e.at_retention_edge || (!e.bars.empty() && end_ms >= e.bars.front().time)) return *it;
  }
  return nullptr;
}

}  // namespace

MarketResult<std::vector<Bar>> select_minute_bars(const RequestLogEntry& entry, std::int64_t end_ms, std::uint64_t limit,
                                               const math::DailyReference& reference) {
  const auto& bars = entry.bars;
  // Bars [e, d) are the newest `limit` bars at or before end_ms. With 10 such bars and a limit of
  // 4, d is 10 and e is 6. The search needs bars in time order.
  const auto d = static_cast<std::size_t>(
      std::partition_point(bars.begin(), bars.end(), [&](const Bar& b) { return b.time <= end_ms; }) - bars.begin());
  const std::size_t e = d > limit ? d - static_cast<std::size_t>(limit) : 0;
  if (d == e) return std::vector<Bar>{};
  const auto first_open = math::us_session_open_for(bars[e].time);
  if (!first_open) return tl::unexpected(MarketError::parse("invalid trading day"));

  const auto& actions = reference.corporate_actions();
  // Judged from the first selected session: a split whose ex-date equals that open is already in
  // effect for the selection, so just later ones call for the check.
  const bool split_follows = std::any_of(actions.begin(), actions.end(), [&](const CorporateAction& a) {
    return a.exDateUtcMs > *first_open && is_split(a);
  });
  if (!split_follows) return std::vector<Bar>(bars.begin() + static_cast<std::ptrdiff_t>(e),
                                              bars.begin() + static_cast<std::ptrdiff_t>(d));

  const auto last_open = math::us_session_open_for(bars[d - 1].time);
  if (!last_open) return tl::unexpected(MarketError::parse("invalid trading day"));
  // The whole sessions of the first and last selected bars, so every day is judged
  // on all of its regular bars; the selection is then cut from the checked copy, so a
  // day that came split-adjusted is answered as traded.
  std::size_t g0 = bars.size();
  std::size_t g1 = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto open = math::us_session_open_for(bars[i].time);
    if (open && *open >= *first_open && *open <= *last_open) {
      g0 = std::min(g0, i);
      g1 = i + 1;
    }
  }
  // Bars without a session open were skipped above, so the range is stretched to contain the whole
  // selection. Otherwise e - g0 could go below zero.
  g0 = std::min(g0, e);
  g1 = std::max(g1, d);
  std::vector<Bar> checked(bars.begin() + static_cast<std::ptrdiff_t>(g0),
                           bars.begin() + static_cast<std::ptrdiff_t>(g1));
  if (auto ok = verify_yahoo_split_basis(checked, reference, entry.trading_periods); !ok)
    return tl::unexpected(std::move(ok.error()));
  // The offsets are valid only as long as the check leaves the number and order of the bars as
  // they were.
  return std::vector<Bar>(checked.begin() + static_cast<std::ptrdiff_t>(e - g0),
                          checked.begin() + static_cast<std::ptrdiff_t>(d - g0));
}

AsyncMarketResult<BarPage> fetch_yahoo_deep_minutes(const YahooAdapter& adapter, HistoryRequest request,
                                                 RequestPriority priority) {
  const std::int64_t now = std::max<std::int64_t>(adapter.config().now_ms(), 0) / 1000;
  // The first whole minute after the lookback limit: a limit at second 1000 gives 960 + 60 = 1020.
  const std::int64_t earliest = floor_div(now - kYahooMinuteLookbackS, 60) * 60 + 60;
  const std::int64_t end_ms = request.end ? *request.end : now * 1000;
  if (end_ms < earliest * 1000) co_return BarPage{};
  const auto& log = adapter.request_log();

  // A request without an end skips the log and fetches, so it can see the newest bars.
  if (request.end) {
    if (auto cached = adapter.cached_daily_reference(request.symbol)) {
      auto entry = find_logged_window(*log, request.symbol, end_ms, adapter.config().mono_ms(), cached.get());
      if (entry) {
        auto reference = co_await fetch_yahoo_daily_reference(adapter, request.symbol, false, priority);
        if (!reference) co_return tl::unexpected(std::move(reference.error()));
        // The refresh may have put a new reference in the cache. The logged window belongs to the
        // old one, so it is used only if the pointer is still the same.
        if (*reference == cached) {
          auto selected = select_minute_bars(*entry, end_ms, request.limit, **reference);
          if (selected) co_return BarPage{std::move(*selected), entry->newest_ms};
          // The logged window no longer checks out: drop it and fetch afresh.
          adapter.forget_symbol_state(request.symbol, Timeframe::M1);
        }
      }
    }
  }

  const auto open = math::us_session_open_for(end_ms);
  const std::int64_t base = (open ? *open : end_ms) / 1000;
  // Extends the window to the end of the session that end_ms falls in, so later requests in that
  // session can reuse it, but not past now. The extra second keeps a bar that starts exactly at
  // end_ms inside the exclusive bound.
  const std::int64_t period2 = std::min(now, std::max(base + kUsSessionS, end_ms / 1000 + 1));
  const std::int64_t period1 = std::max(period2 - kYahooMinuteWindowS, earliest);

  // The reference first, then the chart: both must succeed, and the reference call
  // usually answers from the cache without a request.
  auto reference = co_await fetch_yahoo_daily_reference(adapter, request.symbol, false, priority);
  if (!reference) co_return tl::unexpected(std::move(reference.error()));
  std::string query = "interval=1m&period1=" + std::to_string(period1) + "&period2=" + std::to_string(period2) +
                      "&includePrePost=true&events=div%2Csplits";
  auto answer = co_await send_yahoo_chart(adapter, request.symbol.code, std::move(query), priority);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  auto parsed = parse_yahoo_chart_result(*answer, "1m");
  if (!parsed) co_return tl::unexpected(std::move(parsed.error()));
  std::vector<Bar> bars = std::move(*parsed);
  std::optional<std::int64_t> newest_ms = yahoo_newest_ms(*answer, bars);
  const std::span<const YahooChartResult> results =
      *answer ? std::span<const YahooChartResult>(**answer) : std::span<const YahooChartResult>();
  TradingPeriodMap periods = adapter.learn_trading_periods(request.symbol, results);
  std::erase_if(bars, [&](const Bar& b) { return b.time < period1 * 1000 || b.time >= period2 * 1000; });

  // The window reaches the retention edge when it starts at the earliest minute and its first
  // parsed bar is also the first raw timestamp. If the raw answer starts at 10:00 but the first
  // bar is 10:01, a row was lost in parsing and the edge is not claimed. This is settled before
  // the overnight overlay is handed the bars.
  bool at_edge = false;
  if (period1 == earliest) {
    std::optional<std::int64_t> first_raw;
    if (!results.empty() && results.front().timestamp)
      for (std::int64_t ts : *results.front().timestamp)
        if (ts >= period1 && ts < period2 && (!first_raw || ts < *first_raw)) first_raw = ts;
    at_edge = first_raw ? !bars.empty() && bars.front().time / 1000 == *first_raw : bars.empty();
  }

  if (adapter.uses_public_endpoint())
    adapter.overlay_overnight_bars(request.symbol, Timeframe::M1, results, bars, newest_ms, periods, period1 * 1000,
                                   period2 * 1000, request.end, now * 1000);

  auto entry = std::make_shared<RequestLogEntry>();
  entry->newest_ms = newest_ms;
  entry->symbol = request.symbol;
  entry->bars = std::move(bars);
  entry->fetched_at_ms = adapter.config().mono_ms();
  entry->reference = *reference;
  entry->trading_periods = std::move(periods);
  entry->window_start_ms = period1 * 1000;
  // Ends the reusable window at the start of the running minute, whose bar can still change. With
  // now at 125 s the bound is 120 s, so a request ending at 120 s or later is fetched again.
  entry->window_end_ms = std::min(period2, now / 60 * 60) * 1000;
  entry->at_retention_edge = at_edge;

  // Selected before logging: a window that fails the check does not enter the log, and the entry
  // can be moved afterwards because the selection is a copy.
  auto selected = select_minute_bars(*entry, end_ms, request.limit, **reference);
  if (!selected) co_return tl::unexpected(std::move(selected.error()));
  {
    std::lock_guard lock(log->m);
    if (log->entries.size() >= kYahooRequestLogCap) log->entries.pop_front();
    log->entries.push_back(std::move(entry));
  }
  co_return BarPage{std::move(*selected), newest_ms};
}

// The log holds one-minute windows, so other timeframes have nothing to forget here.
void YahooAdapter::forget_symbol_state(const SymbolId& symbol, const Timeframe& tf) const {
  if (!(tf == Timeframe::M1)) return;
  std::lock_guard lock(request_log_->m);
  std::erase_if(request_log_->entries, [&](const auto& e) { return e->symbol == symbol; });
}

}  // namespace qx::adapters
