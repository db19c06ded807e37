#include "qx/adapters/yahoo/yahoo_spark.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerMinute;
// A full-day price this close to the last bar is the bar itself, not an overnight print.
constexpr double kSamePrice = 1e-6;

// The chart's previous close: `chartPreviousClose` when the service sent one (even an
// unusable one: falling back would mix two different bases), else `previousClose`.
std::optional<PricePoint> previous_close(const YahooChartMeta& meta) {
  return PricePoint::checked(meta.chartPreviousClose ? meta.chartPreviousClose : meta.previousClose, std::nullopt);
}

std::optional<double> change_pct(double x, const std::optional<PricePoint>& base) {
  if (!base) return std::nullopt;
  return (x / base->price - 1.0) * 100.0;
}

}  // namespace

std::optional<std::int64_t> yahoo_seconds_ms(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds < 1 || *seconds > std::numeric_limits<std::int64_t>::max() / 1000) return std::nullopt;
  return *seconds * 1000;
}

namespace {

// The series' bar length: one or five minutes; none for any other granularity.
std::optional<std::int64_t> spark_interval(const YahooChartMeta& meta) {
  if (meta.dataGranularity == "1m") return kMsPerMinute;
  if (meta.dataGranularity == "5m") return 5 * kMsPerMinute;
  return std::nullopt;
}

struct PricedBar {
  std::int64_t time = 0;
  double close = 0;
};

// The last bar with a time and a price; the service leaves the newest minute empty
// while it is still forming.
std::optional<PricedBar> last_priced_bar(const YahooChartResult& chart) {
  const auto& stamps = *chart.timestamp;
  const auto& closes = chart.indicators.quote.front().close;
  for (std::size_t i = std::min(stamps.size(), closes.size()); i-- > 0;) {
    auto time = yahoo_seconds_ms(stamps[i]);
    auto close = PricePoint::checked(closes[i], std::nullopt);
    if (time && close) return PricedBar{*time, close->price};
  }
  return std::nullopt;
}

// The quote's last price, its time and source, and the session it belongs to: the
// overnight market's full-day price past the chart's end, else the bar (aligned to its
// period in extended hours and on five-minute series), else the meta's regular price
// when it is fresher than the bar that holds it.
SessionKind choose_last_price(QuoteSnapshot& q, const YahooChartMeta& meta, const PricedBar& bar, SessionKind kind,
                              std::int64_t aligned, std::int64_t interval, const std::optional<PricePoint>& regular,
                              std::int64_t now_ms) {
  const auto fullday = PricePoint::checked(meta.fulldayPrice, std::nullopt);
  const auto night = overnight_window_at(now_ms);
  if (fullday && night && night->start_ms > bar.time && std::fabs(fullday->price - bar.close) > kSamePrice) {
    // The chart stops at the evening's end; the full-day price is the overnight market.
    q.last = fullday->price;
    q.ts = now_ms;
    q.source = QuoteSource::Ticker;
    return SessionKind::OVERNIGHT;
  }
  if (kind != SessionKind::REGULAR || interval == 5 * kMsPerMinute) {
    q.last = bar.close;
    q.ts = aligned;
    q.source = QuoteSource::Candle;
  } else if (regular && *regular->time >= aligned) {
    // The meta's price is fresher than the minute bar that holds it.
    q.last = regular->price;
    q.ts = regular->time;
    q.source = QuoteSource::Ticker;
  } else {
    q.last = bar.close;
    q.ts = bar.time;
    q.source = QuoteSource::Candle;
  }
  return kind;
}

// The regular point as the base of extended hours, only when it is the close that the
// session follows: today's for POST, an earlier day's for PRE.
std::optional<PricePoint> accepted_regular(const std::optional<PricePoint>& regular, SessionKind session,
                                           std::int64_t quote_time, std::int64_t day_open) {
  if (!regular || *regular->time > math::sat_add(quote_time, kMsPerMinute)) return std::nullopt;
  auto regular_day = ny_regular_open_at(*regular->time);
  if (!regular_day) return std::nullopt;
  const bool fits = (session == SessionKind::POST && *regular_day == day_open) ||
                    (session == SessionKind::PRE && *regular_day < day_open) ||
                    (session == SessionKind::OVERNIGHT && *regular_day <= day_open);
  return fits ? regular : std::nullopt;
}

// The day and extended-hours bases of the session, and the change the quote shows.
void fill_session_bases(QuoteSnapshot& q, SessionKind session, const std::optional<PricePoint>& accepted,
                        const std::optional<PricePoint>& prev, std::int64_t day_open) {
  q.facts.session = session;
  q.facts.regular = accepted;
  switch (session) {
    case SessionKind::OVERNIGHT:
      if (accepted && ny_regular_open_at(*accepted->time) == day_open) {
        q.facts.extendedBase = accepted;
        q.facts.dayBase = prev;
        q.changePct = change_pct(accepted->price, prev);
      } else {
        q.facts.extendedBase = accepted ? accepted : prev;
      }
      break;
    case SessionKind::PRE:
      q.facts.extendedBase = accepted ? accepted : prev;
      break;
    case SessionKind::REGULAR:
      q.facts.dayBase = prev;
      q.changePct = change_pct(q.last, prev);
      break;
    case SessionKind::POST:
      q.facts.extendedBase = accepted;
      q.facts.dayBase = prev;
      if (accepted) q.changePct = change_pct(accepted->price, prev);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<QuoteSnapshot> yahoo_spark_series_snapshot(const YahooSparkSeries& series, const YahooSymbolMap& symbols,
                                                         std::int64_t now_ms) {
  const std::string symbol = ascii::to_upper(series.symbol);
  auto requested = symbols.find(symbol);
  if (requested == symbols.end() || series.response.empty()) return std::nullopt;
  const YahooChartResult& chart = series.response.front();
  const YahooChartMeta& meta = chart.meta;
  const auto interval = spark_interval(meta);
  if (!interval) return std::nullopt;
  if (!meta.symbol || !ascii::iequals(*meta.symbol, symbol)) return std::nullopt;
  if (!chart.timestamp || chart.indicators.quote.empty()) return std::nullopt;
  const auto bar = last_priced_bar(chart);
  if (!bar) return std::nullopt;

  const TradingPeriodMap periods = trading_periods_from_meta(meta);
  const auto period = trading_period_at(periods, bar->time);
  if (!period) return std::nullopt;
  const std::int64_t aligned = bar->time - math::floor_mod(bar->time - period->start_ms, *interval);
  const auto prev = previous_close(meta);
  std::optional<PricePoint> regular;
  if (auto rt = yahoo_seconds_ms(meta.regularMarketTime)) regular = PricePoint::checked(meta.regularMarketPrice, rt);
  const auto day_open = ny_regular_open_at(bar->time);
  if (!day_open) return std::nullopt;

  QuoteSnapshot q;
  q.symbol = requested->second;
  const SessionKind session = choose_last_price(q, meta, *bar, period->kind, aligned, *interval, regular, now_ms);
  fill_session_bases(q, session, accepted_regular(regular, session, *q.ts, *day_open), prev, *day_open);
  q.receivedAt = now_ms;
  return q;
}

void append_yahoo_spark_series(const YahooSparkResponse& answer, const YahooSymbolMap& symbols, std::int64_t now_ms,
                               std::vector<QuoteSnapshot>& out) {
  for (const auto& series : answer.spark.result)
    if (auto q = yahoo_spark_series_snapshot(series, symbols, now_ms)) out.push_back(std::move(*q));
}

std::vector<std::string> yahoo_spark_item_order(std::string_view body) {
  std::vector<std::string> keys;
  json::TextReader r(body);
  if (r.skip_ws() != '{') return keys;
  r.eat();
  json::MapAccess map;
  for (;;) {
    auto key = map.next_key(r);
    if (!key || !*key) break;
    if (!json::MapAccess::colon(r) || !r.skip_value(false)) break;
    if (std::find(keys.begin(), keys.end(), **key) == keys.end()) keys.push_back(std::move(**key));
  }
  return keys;
}

}  // namespace qx::adapters
