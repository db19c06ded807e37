#include "qx/adapters/yahoo/yahoo_chart.hpp"

#include <algorithm>
#include <cmath>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/percent_encoding.hpp"

namespace qx::adapters {

namespace {

using math::sat_add;
using math::sat_mul;

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kWeekMs = 604800000;
constexpr std::int64_t kMinuteLookbackS = 2592000;
constexpr std::string_view kListingMismatch = "Unsupported symbol: source returned a different listing";

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A signed decimal: optional sign, then digits only; none on overflow or anything else.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Accumulate on the negative side, which holds one more value.
    if (v < (math::kTimeMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == math::kTimeMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// "5m" -> 5, "1h" -> 60; none for daily and longer intervals or anything unreadable.
std::optional<std::int64_t> interval_minutes(std::string_view interval) {
  if (interval.size() < 2) return std::nullopt;
  const char unit = interval.back();
  auto n = parse_signed(interval.substr(0, interval.size() - 1));
  if (!n) return std::nullopt;
  if (unit == 'm') return n;
  if (unit == 'h') {
    if (*n > math::kTimeMax / 60 || *n < math::kTimeMin / 60) return std::nullopt;
    return *n * 60;
  }
  return std::nullopt;
}

std::optional<double> at(const std::vector<std::optional<double>>& v, std::size_t i) {
  return i < v.size() ? v[i] : std::nullopt;
}

bool positive_finite(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

bool contains_time(std::span<const Bar> bars, std::int64_t t) {
  auto it = std::lower_bound(bars.begin(), bars.end(), t, [](const Bar& b, std::int64_t x) { return b.time < x; });
  return it != bars.end() && it->time == t;
}

bool contains_start(std::span<const std::int64_t> starts, std::int64_t t) {
  return std::binary_search(starts.begin(), starts.end(), t);
}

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
  const std::int64_t now_s = std::max<std::int64_t>(adapter.config().now_ms(), 0) / 1000;
  const std::int64_t fill_start = sat_mul(std::max(w.period1, (now_s - kMinuteLookbackS) / 60 * 60 + 60), 1000);
  const std::int64_t fill_end = sat_mul(w.period2, 1000);
  const std::int64_t step = fill_tf.duration_ms();

  std::vector<std::int64_t> missing;
  for (const auto& [start, period] : periods) {
    if (period.kind != SessionKind::PRE && period.kind != SessionKind::POST) continue;
    if (period.end_ms <= fill_start || start >= fill_end) continue;
    const std::int64_t stop = std::min(period.end_ms, fill_end);
    for (std::int64_t t = start; t < stop; t = sat_add(t, step)) {
      if (t >= fill_start && !contains_time(bars, t)) missing.push_back(t);
      if (t == math::kTimeMax) break;
    }
  }
  std::sort(missing.begin(), missing.end());

  std::vector<Bar> rebuilt;
  std::size_t pos = 0;
  while (pos < missing.size()) {
    std::span<const std::int64_t> rest(missing.data() + pos, missing.size() - pos);
    const std::int64_t first = rest.front();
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
    keep_window(*minutes, first, chunk_end);
    for (Bar& b : aggregate_by_trading_period(*minutes, periods, kMinuteMs, fill_tf, first, chunk_end))
      if (contains_start(chunk, b.time)) rebuilt.push_back(b);
  }
  if (rebuilt.empty()) co_return;
  bars.insert(bars.end(), rebuilt.begin(), rebuilt.end());
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  if (!newest_ms || bars.back().time > *newest_ms) newest_ms = bars.back().time;
}

}  // namespace

std::string yahoo_symbol(std::string_view code) {
  std::string s(trim_unicode_ws(code));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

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
  auto body = adapter.transport().checked_body(std::move(response));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto reply = read_yahoo_chart_response_json(*body);
  if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
  YahooChartResults results = std::move(reply->chart.result);
  if (results && !results->empty()) {
    const auto& listed = results->front().meta.symbol;
    if (listed && !ascii_iequal(*listed, symbol))
      co_return tl::unexpected(MarketError::invalid_config(std::string(kListingMismatch)));
  }
  co_return results;
}

MarketResult<std::vector<Bar>> parse_yahoo_chart_result(const YahooChartResults& results, std::string_view interval) {
  if (!results || results->empty()) return tl::unexpected(MarketError::parse("empty Yahoo Finance chart result"));
  const YahooChartResult& r = results->front();
  const std::string& granularity = r.meta.dataGranularity;
  const bool same = granularity == interval || (granularity == "60m" && interval == "1h") ||
                    (granularity == "1h" && interval == "60m");
  if (!same)
    return tl::unexpected(
        MarketError::parse("Yahoo returned " + granularity + " for requested " + std::string(interval)));

  std::optional<std::int64_t> grid_ms;
  if (auto minutes = interval_minutes(interval); minutes && *minutes > 0) grid_ms = sat_mul(*minutes, kMinuteMs);
  const TradingPeriodMap periods = trading_periods_from_meta(r.meta);

  std::vector<Bar> bars;
  if (!r.timestamp || r.indicators.quote.empty()) return bars;
  const YahooQuoteSeries& q = r.indicators.quote.front();
  const auto& meta = r.meta;

  std::optional<std::int64_t> current_day;
  if (interval == "1d" && meta.regularMarketTime && *meta.regularMarketTime > 0 &&
      *meta.regularMarketTime <= math::kTimeMax / 1000)
    current_day = ny_regular_open_at(*meta.regularMarketTime * 1000);

  bars.reserve(r.timestamp->size());
  for (std::size_t i = 0; i < r.timestamp->size(); ++i) {
    const std::int64_t ts = (*r.timestamp)[i];
    const std::int64_t t = sat_mul(ts, 1000);
    if (grid_ms) {
      const auto period = trading_period_at(periods, t);
      if (!period || math::floor_mod(t - period->start_ms, *grid_ms) != 0) continue;
    }
    auto open = at(q.open, i);
    auto high = at(q.high, i);
    auto low = at(q.low, i);
    auto close = at(q.close, i);
    auto volume = at(q.volume, i);
    if (current_day && ny_regular_open_at(t) == current_day) {
      // Today's bar comes with holes while the day trades; the meta has the day so far.
      bool filled_close = false;
      bool filled_range = false;
      if (!close && positive_finite(meta.regularMarketPrice)) close = meta.regularMarketPrice, filled_close = true;
      if (!high && positive_finite(meta.regularMarketDayHigh)) high = meta.regularMarketDayHigh, filled_range = true;
      if (!low && positive_finite(meta.regularMarketDayLow)) low = meta.regularMarketDayLow, filled_range = true;
      if (!volume && meta.regularMarketVolume && std::isfinite(*meta.regularMarketVolume) &&
          *meta.regularMarketVolume >= 0)
        volume = meta.regularMarketVolume;
      if (!open || !high || !low || !close) continue;
      if ((filled_close || filled_range) && std::isfinite(*open) && std::isfinite(*high) && std::isfinite(*low) &&
          *high >= *low) {
        if (!std::isnan(*close)) {
          high = std::max(*high, *close);
          low = std::min(*low, *close);
        }
        if (filled_range && !std::isnan(*open)) {
          high = std::max(*high, *open);
          low = std::min(*low, *open);
        }
      }
    } else if (!open || !high || !low || !close) {
      continue;
    }
    if (!volume) return tl::unexpected(MarketError::parse("missing Yahoo volume at " + std::to_string(ts)));
    const Bar bar{t, *open, *high, *low, *close, *volume};
    if (!bar.is_valid()) return tl::unexpected(MarketError::parse("invalid Yahoo OHLCV at " + std::to_string(ts)));
    bars.push_back(bar);
  }
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  bars.erase(std::unique(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time == b.time; }),
             bars.end());
  return bars;
}

std::vector<Bar> aggregate_by_trading_period(std::span<const Bar> bars, const TradingPeriodMap& periods,
                                             std::int64_t source_ms, const Timeframe& target, std::int64_t from,
                                             std::int64_t newest) {
  std::vector<Bar> out;
  const std::int64_t length = target.duration_ms();
  if (length <= 0) return out;
  std::size_t i = 0;
  while (i < bars.size()) {
    const std::int64_t t = bars[i].time;
    const auto period = trading_period_at(periods, t);
    if (!period) {
      ++i;
      continue;
    }
    const std::int64_t m = period->start_ms + (t - period->start_ms) / length * length;
    const std::int64_t h = std::min(sat_add(m, length), period->end_ms);
    auto stop = std::lower_bound(bars.begin() + static_cast<std::ptrdiff_t>(i) + 1, bars.end(), h,
                                 [](const Bar& b, std::int64_t x) { return b.time < x; });
    const std::size_t j = static_cast<std::size_t>(stop - bars.begin());
    const std::span<const Bar> run = bars.subspan(i, j - i);
    i = j;
    if (m < from) continue;
    if (period->kind == SessionKind::REGULAR) {
      bool whole = true;
      for (std::size_t k = 0; k < run.size() && whole; ++k)
        whole = run[k].time == sat_add(m, sat_mul(static_cast<std::int64_t>(k), source_ms));
      if (!whole) continue;
      if (newest >= h && sat_add(run.back().time, source_ms) < h) continue;
    }
    out.push_back(math::fold_bar_run(m, run));
  }
  return out;
}

std::size_t partition_by_bar_end(std::span<const std::int64_t> starts, const Timeframe& tf,
                                 std::int64_t reference_ms) {
  const std::int64_t length = tf.duration_ms();
  const std::int64_t limit = sat_add(reference_ms, kWeekMs);
  std::size_t n = 0;
  while (n < starts.size() && sat_add(starts[n], length) <= limit) ++n;
  return n;
}

void retain_bars_in_range(std::vector<Bar>& bars, const HistoryRequest& request) {
  if (!request.start && !request.end) return;
  std::erase_if(bars, [&](const Bar& b) {
    return (request.start && b.time < *request.start) || (request.end && b.time > *request.end);
  });
}

std::optional<std::int64_t> yahoo_newest_ms(const YahooChartResults& results, std::span<const Bar> bars) {
  std::optional<std::int64_t> newest;
  if (results && !results->empty()) {
    const auto& rmt = results->front().meta.regularMarketTime;
    if (rmt && *rmt <= math::kTimeMax / 1000 && *rmt >= math::kTimeMin / 1000) newest = *rmt * 1000;
  }
  if (!bars.empty()) newest = newest ? std::max(*newest, bars.back().time) : bars.back().time;
  return newest;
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
  std::optional<std::int64_t> newest_ms = yahoo_newest_ms(*answer, bars);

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

  if (reference) {
    if (auto checked = verify_yahoo_split_basis(bars, *reference, periods); !checked)
      co_return tl::unexpected(std::move(checked.error()));
  }

  const std::int64_t from = sat_mul(std::max(window.period1, window.requested_start), 1000);
  if (window.aggregate) {
    std::string_view digits = window.interval;
    while (!digits.empty() && digits.back() == 'm') digits.remove_suffix(1);
    auto minutes = parse_signed(digits);
    if (!minutes) co_return tl::unexpected(MarketError::parse("invalid Yahoo minute interval " + window.interval));
    bars = aggregate_by_trading_period(bars, periods, sat_mul(*minutes, kMinuteMs), request.timeframe, from,
                                       newest_ms.value_or(math::kTimeMin));
  }

  if (on_public) {
    adapter.overlay_overnight_bars(request.symbol, request.timeframe, results, bars, newest_ms, periods, from,
                                   sat_mul(window.period2, 1000), request.end,
                                   std::max<std::int64_t>(adapter.config().now_ms(), 0));
  }
  retain_bars_in_range(bars, request);
  co_return BarPage{std::move(bars), newest_ms};
}

}  // namespace qx::adapters
