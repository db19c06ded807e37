/*
 * Turns a history request into bars by one of three routes. Large one-minute requests without a
 * start go to the deep minute fetch, frames of a day or more are aggregated from the daily
 * reference, and the rest get a chart window computed here. For that window the daily reference
 * supplies the last session and the splits, so it has to be fetched first. Times in requests and
 * bars are milliseconds while window bounds are seconds, and the window is clamped to now and to
 * the interval's lookback. The adapter's methods at the end are thin entries to this function.
 */
#include "qx/adapters/yahoo/yahoo_history.hpp"

#include <algorithm>
#include <cmath>

#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {

namespace {

using math::floor_div;
using math::sat_add;
using math::sat_mul;
using math::sat_sub;

constexpr std::uint64_t kDeepMinuteThreshold = 389;
constexpr std::uint64_t kSpanCountCap = 5000;

}  // namespace

AsyncMarketResult<BarPage> fetch_yahoo_chart_history(const YahooAdapter& adapter, HistoryRequest request,
                                                  RequestPriority priority) {
  auto interval = yahoo_interval(request.timeframe);
  if (!interval) co_return tl::unexpected(std::move(interval.error()));
  // The threshold itself stays on the ordinary route: a limit of 389 continues below, 390 goes
  // deep.
  if (request.timeframe == Timeframe::M1 && !request.start && request.limit > kDeepMinuteThreshold)
    co_return co_await fetch_yahoo_deep_minutes(adapter, std::move(request), priority);

  const std::int64_t duration = request.timeframe.duration_ms();
  const bool daily = duration >= math::kMsPerDay;
  auto fetched = co_await fetch_yahoo_daily_reference(adapter, request.symbol, daily, priority);
  if (!fetched) co_return tl::unexpected(std::move(fetched.error()));
  const SharedDailyReference reference = std::move(*fetched);
  const auto& days = reference->daily_bars();

  // No further chart request is needed here. newest_time is the last day of the reference, not of
  // the page, so it is set even when the request's window holds no bars.
  if (daily) {
    BarPage page;
    page.bars = math::aggregate_bars_in_window(days, request);
    if (!days.empty()) page.newest_time = days.back().time;
    co_return page;
  }

  const std::int64_t now = std::max<std::int64_t>(adapter.config().now_ms(), 0) / 1000;
  std::int64_t period2 = now;
  // Reaches past the whole bar that starts at the requested end: for a five-minute frame and an
  // end of 600000 ms this gives 900 + 1 = 901 s.
  if (request.end) period2 = std::min(now, sat_add(*request.end, duration) / 1000 + 1);
  const std::int64_t earliest = interval->interval == "1m"
                                    ? floor_div(now - kYahooMinuteLookbackS, 60) * 60 + 60
                                    : std::max<std::int64_t>(now - interval->lookback_s, 0);
  if (period2 <= earliest) co_return BarPage{};

  const auto count = static_cast<std::int64_t>(std::min(std::max<std::uint64_t>(request.limit, 1), kSpanCountCap));
  // Four times the time the bars would fill back to back: 100 five-minute bars give 4 * 100 * 300
  // = 120000 s. The count is held between 1 and 5000, and the products saturate instead of
  // overflowing.
  const std::int64_t span = sat_mul(4, sat_mul(count, std::max<std::int64_t>(duration / 1000, 60)));
  std::int64_t start = 0;
  if (request.start) {
    start = *request.start / 1000;
  } else {
    // Without a start the window ends at the last session's close, so a weekend or a
    // night does not eat into the bars asked for.
    std::int64_t anchor = period2;
    // Finds the last daily bar that starts at or before period2. If there is none, the anchor
    // stays at period2.
    auto last = std::partition_point(days.begin(), days.end(), [&](const Bar& b) { return b.time / 1000 <= period2; });
    if (last != days.begin()) anchor = std::min(period2, std::prev(last)->time / 1000 + kUsSessionS);
    start = sat_sub(anchor, std::max(span, kUsSessionS));
  }
  std::int64_t window_start = std::max(start, earliest);
  // Kept from before the widening below, so the request builders still know where the asked-for
  // range began.
  const std::int64_t requested_start = window_start;
  if (window_start >= period2) co_return BarPage{};

  // A split inside the window: fetch whole sessions, which the split-basis check judges
  // day by day.
  const auto& actions = reference->corporate_actions();
  // The test has no upper bound, so a split after period2 also widens the window: the bars before
  // it are affected as well.
  const auto split = std::find_if(actions.begin(), actions.end(), [&](const CorporateAction& a) {
    return a.exDateUtcMs > sat_mul(window_start, 1000) && !(a.splitNumerator == a.splitDenominator);
  });
  if (split != actions.end()) {
    const auto o1 = math::us_session_open_for(sat_mul(window_start, 1000));
    const auto o2 = math::us_session_open_for(sat_mul(period2, 1000));
    // The start moves back to its session's open, though not before the earliest second available,
    // and the end moves out to its session's end, though not past now.
    if (o1) window_start = std::max(earliest, std::min(window_start, *o1 / 1000));
    period2 = std::min(now, std::max(period2, sat_add(o2 ? *o2 / 1000 : period2, kUsSessionS)));
  }

  // Applied after the widening, which could have stretched the window beyond what one minute
  // request may span. With a start the oldest part is kept, without one the newest.
  if (interval->interval == "1m") {
    if (request.start)
      period2 = std::min(period2, sat_add(window_start, kYahooMinuteWindowS));
    else
      window_start = std::max(window_start, sat_sub(period2, kYahooMinuteWindowS));
  }

  MarketResult<BarPage> page;
  if (interval->interval == "60m") {
    page = co_await fetch_yahoo_hourly_splice(adapter, window_start, period2, requested_start, now, request,
                                              reference, priority);
  } else {
    YahooChartWindow window{window_start, period2, std::string(interval->interval), requested_start,
                            interval->aggregate};
    page = co_await build_yahoo_chart_request(adapter, std::move(window), request, reference, priority);
  }
  // The adapters' boundary cuts the page to the limit: the oldest bars of a request
  // with a start, else the newest, the way the window was chosen above.
  co_return std::move(page);
}

// ---- the adapter's history operations ------------------------------------------------

AsyncMarketResult<std::vector<Bar>> YahooAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  auto page = co_await fetch_yahoo_chart_history(*this, std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return std::move(page->bars);
}

// Hands on the inner task, which refers to this adapter, so the adapter must outlive the awaited
// result.
AsyncMarketResult<BarPage> YahooAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  return fetch_yahoo_chart_history(*this, std::move(request), p);
}

AsyncMarketResult<std::vector<CorporateAction>> YahooAdapter::fetch_corporate_actions(SymbolId symbol,
                                                                                   RequestPriority p) const {
  return fetch_yahoo_corporate_actions(*this, std::move(symbol), p);
}

}  // namespace qx::adapters
