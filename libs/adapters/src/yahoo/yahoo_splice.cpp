/*
 * Serves one page of hourly history from two requests: 15-minute bars where the window is recent
 * enough and 60-minute bars before that. The two windows meet at a cutoff set on a New York date,
 * so they don't overlap. The recent part is fetched first, because its result decides whether the
 * older one is needed or the whole window falls back to 60-minute bars.
 */
#include <algorithm>

#include "qx/adapters/yahoo/yahoo_history.hpp"

namespace qx::adapters {

namespace {

constexpr std::int64_t kFifteenMinuteReachS = 5011200;  // 58 days
constexpr std::int64_t kOpenAfterFourMs = 19800000;     // 04:00 to 09:30

// Refusals that mean "no 15-minute bars for this window", not a failed page.
bool refused_fifteen_minutes(const MarketError& e) {
  // Network errors are told apart by their text alone, so this match depends on the wording "HTTP
  // 4xx" staying as it is where the error is made.
  if (e.kind == MarketErrorKind::Network)
    return e.text.find("HTTP 400") != std::string::npos || e.text.find("HTTP 404") != std::string::npos ||
           e.text.find("HTTP 422") != std::string::npos;
  return e.kind == MarketErrorKind::Parse && e.text.size() >= 15 && e.text.starts_with("Yahoo returned ");
}

}  // namespace

// Puts the cutoff at 04:00 on the New York date that holds now minus 58 days: 14:00 on that date
// moves back ten hours, 02:00 moves forward two.
std::int64_t yahoo_splice_cutoff(std::int64_t now_s) {
  const std::int64_t back_s = now_s - kFifteenMinuteReachS;
  // 04:00 and 09:30 of one New York date share their UTC offset (clocks change at 02:00).
  const auto open = ny_regular_open_at(back_s * 1000);
  if (!open) return back_s;
  return (*open - kOpenAfterFourMs) / 1000;
}

AsyncMarketResult<BarPage> fetch_yahoo_hourly_splice(const YahooAdapter& adapter, std::int64_t window_start,
                                                  std::int64_t period2, std::int64_t requested_start,
                                                  std::int64_t now_s, HistoryRequest request,
                                                  SharedDailyReference reference, RequestPriority priority) {
  const std::int64_t cutoff = yahoo_splice_cutoff(now_s);
  const bool hour_flag = !(request.timeframe == Timeframe::H1);
  const YahooChartWindow whole{window_start, period2, "60m", requested_start, hour_flag};

  // The window ends before the 15-minute reach begins, so one 60-minute request covers it.
  if (period2 <= cutoff) co_return co_await build_yahoo_chart_request(adapter, whole, request, reference, priority);

  // Windows are named: GCC 12 destroys a class temporary inside a co_await twice.
  const YahooChartWindow recent_window{std::max(window_start, cutoff), period2, "15m", requested_start, true};
  const YahooChartWindow older_window{window_start, cutoff, "60m", requested_start, hour_flag};
  auto recent = co_await build_yahoo_chart_request(adapter, recent_window, request, reference, priority);
  if (!recent) {
    if (refused_fifteen_minutes(recent.error()))
      co_return co_await build_yahoo_chart_request(adapter, whole, request, reference, priority);
    co_return tl::unexpected(std::move(recent.error()));
  }
  if (window_start >= cutoff) co_return std::move(*recent);
  // Without a requested start, the newest bars are what counts; once they fill the limit, the
  // older request would add nothing needed.
  if (!request.start && recent->bars.size() >= request.limit) co_return std::move(*recent);

  auto older = co_await build_yahoo_chart_request(adapter, older_window, request, reference, priority);
  if (!older) {
    // An open-ended page with recent bars is still a good page without the older part.
    if (!recent->bars.empty() && !request.start) co_return std::move(*recent);
    // With an explicit start the gap can't be hidden, so the error goes to the caller.
    co_return tl::unexpected(std::move(older.error()));
  }
  BarPage page;
  page.bars = std::move(older->bars);
  // Older bars go first, which keeps the joined page in ascending time.
  page.bars.insert(page.bars.end(), recent->bars.begin(), recent->bars.end());
  if (older->newest_time && recent->newest_time)
    page.newest_time = std::max(*older->newest_time, *recent->newest_time);
  else
    page.newest_time = older->newest_time ? older->newest_time : recent->newest_time;
  co_return page;
}

}  // namespace qx::adapters
