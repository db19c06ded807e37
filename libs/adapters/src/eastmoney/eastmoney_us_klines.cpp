// US klines over Eastmoney: codes, request dates and row counts, one request, the row
// reader, the page with its candidate secids and the fold, and the REST probe.

#include <algorithm>
#include <charconv>
#include <limits>

#include "qx/adapters/eastmoney/eastmoney_common.hpp"
#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/adapters/eastmoney/eastmoney_us_records.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"

#include <date/date.h>

namespace qx::adapters {

namespace {

using math::kMsPerDay;
constexpr std::string_view kOpenEndDate = "20500101";

void append_padded(std::string& out, std::int64_t v, std::size_t width) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<std::size_t>(end - buf);
  if (n < width) out.append(width - n, '0');
  out.append(buf, end);
}

}  // namespace

MarketResult<EmKlineCode> em_us_kline_code(const Timeframe& tf) {
  // The same kline codes as the A-share service; only the provider named in a refusal differs.
  auto code = em_cn_kline_code(tf);
  if (!code) return tl::unexpected(MarketError::unsupported_timeframe(std::string(kEmUsProviderId), tf));
  return code;
}

std::string format_em_us_date(std::int64_t utc_ms, std::int64_t now_ms) {
  // 09:30 New York of the date lies on that same date in UTC, so its UTC day is the
  // New York date.
  auto open = ny_regular_open_at(utc_ms);
  if (!open) open = ny_regular_open_at(now_ms);
  const std::int64_t day = open ? math::floor_div(*open, kMsPerDay) : 0;
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  std::string out;
  append_padded(out, static_cast<int>(ymd.year()), 4);
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  return out;
}

std::string em_us_end_date(const HistoryRequest& r, const EmKlineCode& code, std::int64_t now) {
  if (!r.end) return std::string(kOpenEndDate);
  const Timeframe& tf = r.timeframe;
  const std::int64_t end = *r.end;
  // Daily rows are asked a week past the end, so the bars around it are all there.
  if (tf == Timeframe::D1) return format_em_us_date(math::sat_add(end, kMsPerWeek), now);
  if (tf == Timeframe::W1 || tf == Timeframe::Mo1 || (tf.is_custom() && tf.duration_ms() > kMsPerDay)) {
    // The close of the bucket the end lies in, never beyond the present.
    const std::int64_t bucket = math::floor_to_session_bucket(end, tf, Market::US);
    const std::int64_t close = math::bucket_close_ms(bucket, tf, Market::US);
    return format_em_us_date(std::min(close, now), now);
  }
  if (code.klt >= 101) return format_em_us_date(end, now);
  // The service dates intraday rows on the Shanghai clock.
  return em_cn_request_date(end, now);
}

std::uint64_t em_us_row_count(const HistoryRequest& r, const EmKlineCode& code) {
  std::uint64_t rows = 0;
  if (!code.folded) {
    rows = std::clamp<std::uint64_t>(r.limit, 1, kEmUsMaxRows);
  } else {
    std::uint64_t ratio = static_cast<std::uint64_t>(r.timeframe.duration_ms() / em_cn_native_bar_ms(code.klt));
    if (ratio < 2) ratio = 1;
    rows = std::clamp<std::uint64_t>(math::sat_mul_u64(math::sat_add_u64(r.limit, 1), ratio), 1, kEmUsMaxRows);
  }
  // Room for a session of bars past an end date, and for the week a daily end looks ahead.
  if (r.end && code.klt < 100) rows = math::sat_add_u64(rows, 390 / code.klt + 1);
  if (r.timeframe == Timeframe::D1) rows = math::sat_add_u64(rows, 16);
  return std::min(rows, kEmUsMaxRows);
}

MarketResult<std::vector<Bar>> parse_em_us_kline_row(std::span<const std::string> rows, std::uint32_t klt) {
  return parse_em_kline_rows(rows, klt, EmRowRules{Market::US, kEmUsRowFault, true});
}

AsyncMarketResult<std::optional<std::vector<Bar>>> request_em_us_klines(EmUsKlineQuery query, RequestPriority p) {
  // The path is the A-share one without adjustment; the secid and the date are encoded
  // there, so a learned secid can never reshape the query.
  const std::string path =
      em_cn_kline_path(EmCnKlineQuery(query.http, query.secid, query.end_date, query.limit, query.klt, 0));
  auto request = query.http.authorized_get(path);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  auto body = query.http.checked_body(co_await query.http.send(std::move(*request), p));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto reply = read_em_us_kline_resp_json(*body);
  if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
  if (!reply->data || !reply->data->klines || reply->data->klines->empty())
    co_return std::optional<std::vector<Bar>>{};
  auto bars = parse_em_us_kline_row(*reply->data->klines, query.klt);
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  co_return std::optional<std::vector<Bar>>(std::move(*bars));
}

AsyncMarketResult<BarPage> fetch_em_us_klines(const EastmoneyUsAdapter& adapter, HistoryRequest request,
                                           RequestPriority p) {
  auto code = em_us_kline_code(request.timeframe);
  if (!code) co_return tl::unexpected(std::move(code.error()));
  const std::int64_t now = adapter.now_ms();
  const std::string end = em_us_end_date(request, *code, now);
  const std::uint64_t rows = em_us_row_count(request, *code);

  const auto prefixes = em_us_secid_prefix(request.symbol);
  std::vector<std::string> candidates(prefixes.begin(), prefixes.end());
  if (auto cached = adapter.cached_listing(request.symbol)) candidates.insert(candidates.begin(), std::move(*cached));

  std::vector<Bar> bars;
  std::optional<std::string> secid;
  for (const std::string& candidate : candidates) {
    auto got = co_await request_em_us_klines(EmUsKlineQuery(adapter.history_api(), candidate, end, rows, code->klt), p);
    if (!got) co_return tl::unexpected(std::move(got.error()));
    if (!*got) continue;  // not listed under this market number
    bars = std::move(**got);
    remember_em_us_listing(adapter, request.symbol, candidate);
    secid = candidate;
    break;
  }

  // What the bars teach about market closures never fails the page.
  if (secid && request.timeframe == Timeframe::D1) {
    co_await record_em_us_trading_days(adapter, request.symbol, *secid, bars, p);
    drop_unconfirmable_first_week(bars, rows, Market::US);
  } else if (secid && code->klt <= 60) {
    std::vector<EmUsDayPair> gaps;
    for (std::size_t i = 1; i < bars.size(); ++i)
      if (auto g = em_us_day_gap(bars[i - 1], bars[i])) gaps.push_back(*g);
    std::erase_if(gaps, [&](const EmUsDayPair& g) {
      return adapter.trading_days_adjacent(request.symbol, g.first, g.second);
    });
    if (!gaps.empty()) {
      const std::int64_t span = math::sat_sub(gaps.back().second, gaps.front().first);
      const std::uint64_t day_rows =
          span < -(kMsPerDay - 1)
              ? 20
              : std::min<std::uint64_t>(static_cast<std::uint64_t>(span / kMsPerDay + 20), kEmUsMaxRows);
      auto daily = co_await request_em_us_klines(
          EmUsKlineQuery(adapter.history_api(), *secid,
                         format_em_us_date(math::sat_add(gaps.back().second, kMsPerWeek), now), day_rows, 101),
          p);
      if (daily && *daily) co_await record_em_us_trading_days(adapter, request.symbol, *secid, std::move(**daily), p);
    }
  }

  std::optional<std::int64_t> newest;
  if (!bars.empty()) newest = bars.back().time;

  if (code->folded) {
    bars = code->klt <= 60 && is_intraday(request.timeframe)
               ? resample_intraday_session_bars(bars, code->klt, request.timeframe, Market::US, newest)
               : math::aggregate_bars_session(bars, request.timeframe, Market::US);
  }

  if (request.start) std::erase_if(bars, [s = *request.start](const Bar& b) { return b.time < s; });
  if (request.end) std::erase_if(bars, [e = *request.end](const Bar& b) { return b.time > e; });
  if (bars.size() > request.limit) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(request.limit));
  BarPage page;
  page.bars = std::move(bars);
  page.newest_time = newest;
  co_return page;
}

AsyncMarketResult<Duration> probe_em_us(const EastmoneyUsAdapter& adapter, RequestPriority p) {
  const auto start = SteadyClock::now();
  auto got = co_await request_em_us_klines(
      EmUsKlineQuery(adapter.history_api(), "105.AAPL", std::string(kOpenEndDate), 5, 101), p);
  if (!got) co_return tl::unexpected(std::move(got.error()));
  if (!*got) co_return tl::unexpected(MarketError::parse(std::string(kEmUsNoKlineData)));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

}  // namespace qx::adapters
