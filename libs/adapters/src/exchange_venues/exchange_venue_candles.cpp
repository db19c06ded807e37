// Exchange venue candles: one candle page per venue family with its row rules, and
// the history call that pages backwards from the newest candle and folds native bars
// into timeframes the venue lacks.

#include <algorithm>
#include <limits>

#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/kline_pager.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {

namespace {

bool is_okx(ExchangeVenue v) { return v <= ExchangeVenue::OkxFutures; }
bool is_binance_futures(ExchangeVenue v) { return v >= ExchangeVenue::BinanceUsdm; }

std::string_view product_type(ExchangeVenue v) {
  switch (v) {
    case ExchangeVenue::BitgetUsdtFutures: return "USDT-FUTURES";
    case ExchangeVenue::BitgetUsdcFutures: return "USDC-FUTURES";
    case ExchangeVenue::BitgetCoinFutures: return "COIN-FUTURES";
    default: return {};
  }
}

AsyncMarketResult<KlinePage> candle_page(AsyncMarketResult<CandleBatch> request) {
  auto batch = co_await std::move(request);
  if (!batch) co_return tl::unexpected(std::move(batch.error()));
  co_return KlinePage{std::move(batch->bars), std::move(batch->closed)};
}

std::string_view binance_prefix(ExchangeVenue v) {
  return v == ExchangeVenue::BinanceUsdm ? "/fapi/v1" : "/dapi/v1";
}

// A requested bucket is reported closed only when every native candle of it is there
// and the venue flagged each one closed.
std::map<std::int64_t, bool> bucket_closed_map(const std::map<std::int64_t, bool>& native, const Timeframe& target,
                                               std::uint64_t ratio) {
  struct Bucket {
    std::uint64_t count = 0;
    bool all = true;
  };
  std::map<std::int64_t, Bucket> buckets;
  for (const auto& [time, closed] : native) {
    Bucket& b = buckets[math::floor_to_timeframe_utc(time, target)];
    ++b.count;
    b.all = b.all && closed;
  }
  std::map<std::int64_t, bool> out;
  for (const auto& [time, b] : buckets) out.emplace(time, b.all && b.count == ratio);
  return out;
}

}  // namespace

MarketResult<CandleBatch> parse_exchange_candle_rows(ExchangeVenue v, const TextRows& rows,
                                                  std::optional<std::int64_t> end) {
  CandleBatch batch;
  batch.bars.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.size() < 6) return tl::unexpected(invalid_candle_error(v));
    auto time = parse_i64_text(row[0]);
    if (!time) return tl::unexpected(invalid_candle_error(v));
    Bar bar;
    bar.time = *time;
    double* fields[] = {&bar.open, &bar.high, &bar.low, &bar.close, &bar.volume};
    for (std::size_t i = 0; i < 5; ++i) {
      auto value = parse_decimal_f64(row[i + 1]);
      if (!value) return tl::unexpected(invalid_candle_error(v));
      *fields[i] = *value;
    }
    if (!bar.is_valid()) return tl::unexpected(invalid_candle_error(v));
    // The venue may hand back the candle at the page end again; it belongs to the
    // next page, whatever its shape.
    if (end && bar.time >= *end) continue;
    if (is_okx(v)) {
      if (row.size() < 9 || (row[8] != "0" && row[8] != "1")) return tl::unexpected(invalid_candle_error(v));
      batch.closed.insert_or_assign(bar.time, row[8] == "1");
    }
    batch.bars.push_back(bar);
  }
  sort_unique_by_time(batch.bars);
  return batch;
}

AsyncMarketResult<CandleBatch> ExchangeAdapter::fetch_exchange_candles(std::optional<std::int64_t> end, std::string code,
                                                                    std::string interval, std::uint64_t limit,
                                                                    RequestPriority p) const {
  QueryPairs query{{"limit", std::to_string(limit)}};
  std::string path;
  if (is_binance_futures(venue_)) {
    path = std::string(binance_prefix(venue_)) + "/klines";
    query.emplace_back("symbol", code);
    query.emplace_back("interval", interval);
    // The venue's endTime is inclusive.
    if (end) query.emplace_back("endTime", std::to_string(math::sat_sub(*end, 1)));
    auto rows = co_await get_exchange_json<std::vector<json::JsonArray>>(std::move(path), std::move(query), p);
    if (!rows) co_return tl::unexpected(std::move(rows.error()));
    auto bars = parse_binance_kline_row(*rows);
    if (!bars) co_return tl::unexpected(std::move(bars.error()));
    co_return CandleBatch{std::move(*bars), {}};
  }
  if (is_okx(venue_)) {
    // Second candles are only served from the history path.
    path = end || interval == "1s" ? "/api/v5/market/history-candles" : "/api/v5/market/candles";
    query.emplace_back("instId", code);
    query.emplace_back("bar", interval);
    if (end) query.emplace_back("after", std::to_string(*end));
  } else {
    const bool spot = venue_ == ExchangeVenue::BitgetSpot;
    path = spot ? "/api/v2/spot/market/" : "/api/v2/mix/market/";
    path += end ? "history-candles" : "candles";
    query.emplace_back("symbol", code);
    query.emplace_back("granularity", interval);
    if (end) query.emplace_back("endTime", std::to_string(*end));
    if (!spot) query.emplace_back("productType", std::string(product_type(venue_)));
  }
  auto rows = co_await get_exchange_json<TextRows>(std::move(path), std::move(query), p);
  if (!rows) co_return tl::unexpected(std::move(rows.error()));
  co_return parse_exchange_candle_rows(venue_, *rows, end);
}

AsyncMarketResult<HistoryPage> ExchangeAdapter::fetch_history(HistoryRequest request, RequestPriority p) const {
  auto interval = exchange_interval(venue_, request.timeframe);
  if (!interval) co_return tl::unexpected(std::move(interval.error()));
  const Timeframe target = request.timeframe;
  const Timeframe native = interval->native;
  const bool folds = native != target;

  const std::int64_t now = std::max<std::int64_t>(now_epoch_ms(), 0);
  const std::int64_t window_end = request.end ? std::min(*request.end, now) : now;
  std::int64_t range_end = window_end;
  if (folds) {
    // The whole requested bucket that holds the window end, so that it can be
    // complete, but nothing from the future.
    const std::int64_t next =
        math::add_timeframe(math::floor_to_timeframe_utc(window_end, target), target);
    range_end = std::min(math::sat_sub(next, 1), now);
  }
  const std::int64_t native_length = native.duration_ms();
  const std::uint64_t ratio =
      native_length > 0 ? static_cast<std::uint64_t>(std::max<std::int64_t>(target.duration_ms() / native_length, 1))
                        : 1;
  const std::uint64_t bars_wanted = folds ? math::sat_add_u64(request.limit, 1) : request.limit;
  const std::uint64_t wanted = std::min(math::sat_mul_u64(bars_wanted, ratio), kExchangeMaxHistoryBars);

  // Before the native candle forming now the first page must end at the range end;
  // otherwise the venue's newest candles are the first page.
  std::optional<std::int64_t> page_end;
  if (range_end < math::floor_to_timeframe_utc(now, native)) page_end = math::sat_add(range_end, 1);
  const std::int64_t start = request.start.value_or(0);

  BackwardPaging paging;
  paging.wanted = wanted;
  paging.page_size = venue_max_bars_per_request(venue_);
  paging.end = page_end;
  paging.end_exclusive = true;
  paging.first_stall_bound = page_end;
  paging.floor = start;
  const std::string code = request.symbol.code;
  const std::string text(interval->text);
  auto pages = co_await page_backward(paging, [this, &code, &text, p](KlineAsk ask) {
    return candle_page(fetch_exchange_candles(ask.end, code, text, ask.limit, p));
  });
  if (!pages) co_return tl::unexpected(std::move(pages.error()));
  std::vector<Bar> bars;
  std::map<std::int64_t, bool> closed;
  for (KlinePage& page : *pages) {
    for (const auto& [time, flag] : page.closed) closed.insert_or_assign(time, flag);
    bars.insert(bars.end(), page.bars.begin(), page.bars.end());
  }

  // Pages come newest first; a venue that overlaps two pages must not double a bar.
  sort_unique_by_time(bars);
  std::erase_if(bars, [range_end](const Bar& b) { return b.time > range_end; });
  if (folds) {
    // Binance-style rows keep a bad candle until here; a bucket is folded from valid ones.
    drop_invalid_bars(bars, source_key(), request.symbol.to_string(), text);
    if (!closed.empty()) closed = bucket_closed_map(closed, target, ratio);
    bars = math::aggregate_bars_utc(bars, native, target, now);
  }
  std::erase_if(bars, [&](const Bar& b) { return b.time < start || b.time > window_end; });
  if (bars.size() > request.limit) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(request.limit));

  HistoryPage out;
  if (!bars.empty()) out.newest_time = bars.back().time;
  out.bars = std::move(bars);
  for (const auto& [time, flag] : closed) out.bar_closed.emplace(time, flag ? 1 : 0);
  co_return out;
}

AsyncMarketResult<std::vector<Bar>> ExchangeAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  auto page = co_await fetch_history(std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return std::move(page->bars);
}

}  // namespace qx::adapters
