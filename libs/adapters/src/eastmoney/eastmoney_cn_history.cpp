// The A-share history page: request date and row count, the adjusted kline fetch, the
// trading-day records, the newest market time and the fold into the requested timeframe.

#include <algorithm>
#include <limits>

#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/eastmoney/eastmoney_common.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/chart_answer.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerDay;
constexpr std::int64_t kQuoteReuseMs = 3000;

std::string end_date_text(const HistoryRequest& r, std::int64_t now) {
  if (!r.end) return std::string(kEmCnOpenEndDate);
  const Timeframe& tf = r.timeframe;
  const std::int64_t end = *r.end;
  if (is_intraday(tf) || (tf.is_custom() && tf.duration_ms() <= kMsPerDay)) return em_cn_request_date(end, now);
  if (tf == Timeframe::D1) return em_cn_request_date(math::sat_add(end, 7 * kMsPerDay), now);
  // Weeks, months and custom days or longer: the close of the bucket the end lies in,
  // never beyond the present.
  const std::int64_t bucket = math::floor_to_session_bucket(end, tf, Market::CN);
  const std::int64_t close = math::bucket_close_ms(bucket, tf, Market::CN);
  return em_cn_request_date(std::min(close, now), now);
}

std::uint64_t row_count(const HistoryRequest& r, const EmKlineCode& code) {
  std::uint64_t rows = 0;
  if (!code.folded) {
    rows = std::clamp<std::uint64_t>(r.limit, 1, kEmCnMaxRows);
  } else {
    std::uint64_t ratio = static_cast<std::uint64_t>(r.timeframe.duration_ms() / em_cn_native_bar_ms(code.klt));
    if (ratio < 2) ratio = 1;
    rows = std::clamp<std::uint64_t>(math::sat_mul_u64(math::sat_add_u64(r.limit, 1), ratio), 1, kEmCnMaxRows);
  }
  // Room for the bars past an end date and the days a daily end looks ahead.
  if (r.end && code.klt < 100) rows = math::sat_add_u64(rows, 240 / code.klt + 1);
  if (r.timeframe == Timeframe::D1) rows = math::sat_add_u64(rows, 16);
  return rows;
}

Timeframe native_timeframe(std::uint32_t klt, const Timeframe& requested) {
  if (klt == 101) return Timeframe::D1;
  if (klt < 100) {
    if (auto tf = Timeframe::parse(std::to_string(klt) + "m")) return *tf;
  }
  return requested;
}

}  // namespace

AsyncMarketResult<BarPage> fetch_em_cn_klines(const EastmoneyCnAdapter& adapter, HistoryRequest request,
                                           RequestPriority p) {
  const std::string secid = em_cn_secid(request.symbol);
  const std::int64_t now = adapter.now_ms();
  auto code = em_cn_kline_code(request.timeframe);
  if (!code) co_return tl::unexpected(std::move(code.error()));

  const std::uint64_t rows = row_count(request, *code);
  auto answer = co_await fetch_em_cn_adjusted_klines(adapter, secid, end_date_text(request, now), rows, code->klt, p);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  std::vector<Bar> bars = std::move(answer->bars);

  // The records never fail the page.
  if (request.timeframe == Timeframe::D1) {
    co_await record_em_cn_trading_days(adapter, request.symbol, secid, bars, p);
    drop_unconfirmable_first_week(bars, std::min(rows, kEmCnMaxRows), Market::CN);
  } else if (code->klt < 100) {
    co_await record_em_cn_intraday_gaps(adapter, request.symbol, secid, bars, p);
  }

  std::optional<std::int64_t> newest;
  if (!bars.empty()) {
    const std::int64_t last = bars.back().time;
    const std::int64_t close =
        math::bucket_close_ms(last, native_timeframe(code->klt, request.timeframe), Market::CN);
    newest = last;
    if (now >= close) {
      // The last bar has closed: how far the market has gone since comes from a quote,
      // asked at most every 3 s unless the known quote time already reaches the close.
      std::optional<std::int64_t> q;
      auto& times = adapter.quote_times();
      {
        std::lock_guard lock(times.m);
        const auto it = times.by_symbol.find(request.symbol);
        if (it != times.by_symbol.end() && (it->second.second >= close || now - it->second.first < kQuoteReuseMs))
          q = it->second.second;
      }
      if (!q) {
        const SymbolId one[] = {request.symbol};
        auto quotes = co_await fetch_em_cn_quotes(adapter, one, p);
        if (quotes && !quotes->empty() && (*quotes)[0]->ts) q = (*quotes)[0]->ts;
      }
      if (q) {
        {
          std::lock_guard lock(times.m);
          times.by_symbol.insert_or_assign(request.symbol, std::make_pair(now, *q));
        }
        newest = std::max(last, *q);
      }
    }
  }

  if (code->folded) {
    const bool intraday_fold =
        code->klt < 100 && is_intraday(request.timeframe);
    bars = intraday_fold ? resample_intraday_session_bars(bars, code->klt, request.timeframe, Market::CN, newest)
                         : math::aggregate_bars_session(bars, request.timeframe, Market::CN);
  }

  if (request.start) std::erase_if(bars, [s = *request.start](const Bar& b) { return b.time < s; });
  if (request.end) std::erase_if(bars, [e = *request.end](const Bar& b) { return b.time > e; });
  if (bars.size() > request.limit)
    bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(request.limit));
  BarPage page;
  page.bars = std::move(bars);
  page.newest_time = newest;
  co_return page;
}

}  // namespace qx::adapters
