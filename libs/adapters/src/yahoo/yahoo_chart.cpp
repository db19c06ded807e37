/*
 * Fetches one window of chart history and turns it into a page of bars. The request is sent and
 * checked, its rows parsed, trading periods learned and the window trimmed; on the public address,
 * gaps in extended hours are then filled by further one-minute calls. Split checking, aggregation,
 * the overnight overlay and the final trim follow in that order, each working on the bars the
 * previous step left. Bars must stay sorted by time throughout, since the lookups are binary
 * searches.
 */
#include "qx/adapters/yahoo/yahoo_chart.hpp"

#include <algorithm>
#include <cmath>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

using math::sat_add;
using math::sat_mul;

using math::kMsPerMinute;

// Needs bars in ascending time order.
bool contains_time(std::span<const Bar> bars, std::int64_t t) {
  auto it = std::lower_bound(bars.begin(), bars.end(), t, [](const Bar& b, std::int64_t x) { return b.time < x; });
  return it != bars.end() && it->time == t;
}

bool contains_start(std::span<const std::int64_t> starts, std::int64_t t) {
  return std::binary_search(starts.begin(), starts.end(), t);
}

// Half-open: a bar at from_ms stays, one at to_ms goes.
void keep_window(std::vector<Bar>& bars, std::int64_t from_ms, std::int64_t to_ms) {
  std::erase_if(bars, [&](const Bar& b) { return b.time < from_ms || b.time >= to_ms; });
}

// Pre- and post-market bars the main 5- or 15-minute answer lacks, rebuilt from
// one-minute calls (the service often leaves extended-hours buckets out). A chunk
// whose call or answer fails is skipped: the page is still right, only thinner.
rt::Task<void> fill_missing_extended_bars(const YahooAdapter& adapter, std::string code, const YahooChartWindow& w,
                                          const Timeframe& fill_tf, const TradingPeriodMap& periods,
                                          std::vector<Bar>& bars, std::optional<std::int64_t>& newest_ms,
                                          RequestPriority priority) {
  // The reference parameters live in the caller's coroutine frame, which stays suspended on this
  // task until it ends.
  const std::int64_t now_s = std::max<std::int64_t>(adapter.config().now_ms(), 0) / 1000;
  // The lookback limit is moved to the next whole minute, so the first call cannot start before
  // it: a limit of 125 s gives 125 / 60 * 60 + 60 = 180 s. The window's own start wins when it is
  // later.
  const std::int64_t fill_start = sat_mul(std::max(w.period1, (now_s - kYahooMinuteLookbackS) / 60 * 60 + 60), 1000);
  const std::int64_t fill_end = sat_mul(w.period2, 1000);
  const std::int64_t step = fill_tf.duration_ms();

  std::vector<std::int64_t> missing;
  for (const auto& [start, period] : periods) {
    if (period.kind != SessionKind::PRE && period.kind != SessionKind::POST) continue;
    if (period.end_ms <= fill_start || start >= fill_end) continue;
    const std::int64_t stop = std::min(period.end_ms, fill_end);
    // Slots are counted from the period's start, not from fill_start, so rebuilt bars land on the
    // same grid as the bars already there.
    for (std::int64_t t = start; t < stop; t = sat_add(t, step)) {
      if (t >= fill_start && !contains_time(bars, t)) missing.push_back(t);
      if (t == math::kTimeMax) break;
    }
  }
  // Both partition_by_bar_end, which measures a leading run, and contains_start need ascending
  // starts.
  std::sort(missing.begin(), missing.end());

  std::vector<Bar> rebuilt;
  std::size_t pos = 0;
  while (pos < missing.size()) {
    std::span<const std::int64_t> rest(missing.data() + pos, missing.size() - pos);
    const std::int64_t first = rest.front();
    // Each call covers the starts whose bars end within a week of the first one. The minimum of
    // one keeps the loop advancing even if the partition returns zero.
    const std::size_t n = std::max<std::size_t>(partition_by_bar_end(rest, fill_tf, first), 1);
    const std::span<const std::int64_t> chunk = rest.subspan(0, n);
    pos += n;
    const std::int64_t chunk_end = std::min(sat_add(chunk.back(), step), fill_end);
    std::string query = "interval=1m&period1=" + std::to_string(first / 1000) +
                        "&period2=" + std::to_string(chunk_end / 1000) + "&includePrePost=true";
    auto answer = co_await send_yahoo_chart(adapter, code, std::move(query), priority);
    if (!answer) continue;
    auto minutes = parse_yahoo_chart_result(*answer, "1m");
    if (!minutes) continue;
    // Minutes outside the requested span would otherwise be folded into the chunk's edge bars.
    keep_window(*minutes, first, chunk_end);
    // Extended-hours bars skip the completeness test in aggregate_by_trading_period, so a few
    // traded minutes are enough to form one. The filter below admits just the missing starts,
    // which prevents duplicates of bars the main answer did have.
    for (Bar& b : aggregate_by_trading_period(*minutes, periods, kMsPerMinute, fill_tf, first, chunk_end))
      if (contains_start(chunk, b.time)) rebuilt.push_back(b);
  }
  if (rebuilt.empty()) co_return;
  bars.insert(bars.end(), rebuilt.begin(), rebuilt.end());
  // The new bars were appended at the end; order has to be restored before back() can stand for
  // the newest bar.
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  if (!newest_ms || bars.back().time > *newest_ms) newest_ms = bars.back().time;
}

}  // namespace

// Trims surrounding whitespace and raises ASCII letters only, so the result does not depend on the
// locale.
std::string yahoo_symbol(std::string_view code) {
  std::string s(trim_unicode_ws(code));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The trailing ampersand makes the match cover the whole value, so period1=0 has to be followed by
// another parameter to get the longer timeout.
std::chrono::milliseconds yahoo_chart_timeout(const YahooConfig& config, std::string_view query) {
  return query.find("period1=0&") != std::string_view::npos ? config.whole_history_timeout : config.chart_timeout;
}

AsyncMarketResult<YahooChartResults> send_yahoo_chart(const YahooAdapter& adapter, std::string code, std::string query,
                                                   RequestPriority priority) {
  const std::string symbol = yahoo_symbol(code);
  auto request = adapter.transport().authorized_get("/v8/finance/chart/" + percent_encode(symbol) + "?" + query);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  request->timeout(yahoo_chart_timeout(adapter.config(), query));
  auto response = co_await adapter.transport().send(std::move(*request), priority);
  // The chart service answers 404 for a symbol it has no chart of (unknown, delisted).
  const bool not_found = response && response->status == 404;
  auto body = adapter.transport().checked_body(std::move(response));
  if (!body) {
    if (not_found) co_return tl::unexpected(std::move(body.error()).answered(SourceAnswer::NotServed));
    co_return tl::unexpected(std::move(body.error()));
  }
  auto reply = read_yahoo_chart_response_json(*body);
  if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
  YahooChartResults results = std::move(reply->chart.result);
  if (results && !results->empty()) {
    // Guards against an answer for a different listing. Case is ignored, and an answer without a
    // symbol, or with no results, passes through.
    const auto& listed = results->front().meta.symbol;
    if (listed && !ascii::iequals(*listed, symbol))
      co_return tl::unexpected(MarketError::invalid_config(refusals::listing_mismatch()));
  }
  co_return results;
}

AsyncMarketResult<BarPage> build_yahoo_chart_request(const YahooAdapter& adapter, YahooChartWindow window,
                                                  HistoryRequest request, SharedDailyReference reference,
                                                  RequestPriority priority) {
  std::string query = "interval=" + window.interval + "&period1=" + std::to_string(window.period1) +
                      "&period2=" + std::to_string(window.period2) + "&includePrePost=true&events=div%2Csplits";
  auto answer = co_await send_yahoo_chart(adapter, request.symbol.code, std::move(query), priority);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  auto parsed = parse_yahoo_chart_result(*answer, window.interval);
  if (!parsed) co_return tl::unexpected(std::move(parsed.error()));
  std::vector<Bar> bars = std::move(*parsed);
  // Taken before the window trim, so a bar beyond the window still counts as evidence of how far
  // the data reaches.
  std::optional<std::int64_t> newest_ms = yahoo_newest_ms(*answer, bars);

  // A view into answer, which must therefore stay alive and unchanged until the overnight overlay
  // has run.
  const std::span<const YahooChartResult> results =
      *answer ? std::span<const YahooChartResult>(**answer) : std::span<const YahooChartResult>();
  TradingPeriodMap periods = adapter.learn_trading_periods(request.symbol, results);
  keep_window(bars, sat_mul(window.period1, 1000), sat_mul(window.period2, 1000));

  const bool on_public = adapter.uses_public_endpoint();
  if (on_public && (window.interval == "5m" || window.interval == "15m")) {
    const Timeframe fill_tf = window.interval == "5m" ? Timeframe::M5 : Timeframe::M15;
    co_await fill_missing_extended_bars(adapter, request.symbol.code, window, fill_tf, periods, bars, newest_ms,
                                        priority);
  }

  // Runs on the source bars, before aggregation folds them together; without a reference there is
  // no check.
  if (reference) {
    if (auto checked = verify_yahoo_split_basis(bars, *reference, periods); !checked)
      co_return tl::unexpected(std::move(checked.error()));
  }

  // An aggregated bar that begins before this point is dropped. With period1 at 1000 s and
  // requested_start at 1200 s, from is 1200000 ms, so a bar starting at 1100000 ms goes.
  const std::int64_t from = sat_mul(std::max(window.period1, window.requested_start), 1000);
  if (window.aggregate) {
    auto minutes = yahoo_interval_minutes(window.interval);
    if (!minutes) co_return tl::unexpected(MarketError::parse("invalid Yahoo minute interval " + window.interval));
    // With no newest time known, kTimeMin keeps the aggregator from treating a short last bar as
    // finished, so it is not dropped for its missing tail.
    bars = aggregate_by_trading_period(bars, periods, sat_mul(*minutes, kMsPerMinute), request.timeframe, from,
                                       newest_ms.value_or(math::kTimeMin));
  }

  if (on_public) {
    adapter.overlay_overnight_bars(request.symbol, request.timeframe, results, bars, newest_ms, periods, from,
                                   sat_mul(window.period2, 1000), request.end,
                                   std::max<std::int64_t>(adapter.config().now_ms(), 0));
  }
  // Comes last so that overlaid bars are trimmed too. Unlike the window, the request's end is
  // inclusive.
  retain_bars_in_range(bars, request);
  co_return BarPage{std::move(bars), newest_ms};
}

}  // namespace qx::adapters
