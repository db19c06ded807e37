#pragma once
// The kline layer of the A-share adapter: timeframes to Eastmoney kline codes, the
// market-qualified code ("secid"), one kline request and its text rows as bars, the
// Shanghai calendar the service dates its rows in, and the folding of intraday bars
// into buckets counted from the session open (shared with the US adapter).
//
//   auto code = em_cn_kline_code(Timeframe::H2);        // {60, folded}
//   EmCnKlineQuery q(adapter.history_api(), "1.600519", "20500101", 500, 101, 0);
//   auto answer = co_await request_em_cn_klines(std::move(q), priority);
//
// Every request goes through the context's rate limiter; every failure is a MarketError.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/transport/market_http.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/symbol.hpp"

namespace qx::adapters {

inline constexpr std::string_view kEmCnProviderId = "cn-equities";
// Rows one kline request may ask for, and the count from which it gets a longer time-out.
inline constexpr std::uint64_t kEmCnMaxRows = 5000;
inline constexpr std::uint64_t kEmCnLongRequestRows = 1000;
inline constexpr std::chrono::milliseconds kEmCnLongRequestTimeout{60000};
// The end date that asks for the newest rows.
inline constexpr std::string_view kEmCnOpenEndDate = "20500101";

// ---- codes ------------------------------------------------------------------------------

struct EmKlineCode {
  std::uint32_t klt = 0;  // 1, 5, 15, 30, 60 minutes; 101 day, 102 week, 103 month
  bool folded = false;    // the requested timeframe is folded from these native bars
  bool operator==(const EmKlineCode&) const = default;
};

// UnsupportedTimeframe("cn-equities", tf) for "1s" and custom seconds.
MarketResult<EmKlineCode> em_cn_kline_code(const Timeframe& tf);
// Length of one native bar in ms: klt minutes below 100, else a day, week or 30 days.
std::int64_t em_cn_native_bar_ms(std::uint32_t klt);
// "1.600519": the exchange's market number (SSE/SH 1; SZSE/SZ/BSE/BJ 0; otherwise 1 for
// codes starting with 5, 6 or 9), a full stop and the trimmed code.
std::string em_cn_secid(const SymbolId& symbol);

// ---- the Shanghai calendar -------------------------------------------------------------

struct ShanghaiDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  bool operator==(const ShanghaiDate&) const = default;
  auto operator<=>(const ShanghaiDate&) const = default;
};

// The Shanghai calendar date of a UTC instant; none outside the representable calendar.
std::optional<ShanghaiDate> shanghai_date_of(std::int64_t utc_ms);
// 00:00 Shanghai of the date that holds the instant, as UTC ms.
std::optional<std::int64_t> shanghai_day_start_ms(std::int64_t utc_ms);
// A Shanghai wall-clock time as UTC ms; none when it does not exist there.
std::optional<std::int64_t> shanghai_local_to_utc(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                  std::uint32_t hour, std::uint32_t minute);
// "%Y%m%d" of the Shanghai date of `utc_ms`; the date of `now_ms` when it has none.
std::string em_cn_request_date(std::int64_t utc_ms, std::int64_t now_ms);
// "2024-03-05".
std::string shanghai_date_text(const ShanghaiDate& d);

// ---- the request ------------------------------------------------------------------------

// One kline request's parameters. A constructor, not an aggregate: queries are built
// inside coroutines and handed to awaited calls.
struct EmCnKlineQuery {
  EmCnKlineQuery(MarketHttp http, std::string secid, std::string end_date, std::uint64_t limit, std::uint32_t klt,
                 std::uint8_t fqt)
      : http(std::move(http)),
        secid(std::move(secid)),
        end_date(std::move(end_date)),
        limit(limit),
        klt(klt),
        fqt(fqt) {}

  MarketHttp http;       // the adapter's history context
  std::string secid;
  std::string end_date;  // eight digits, year month day
  std::uint64_t limit = 0;
  std::uint32_t klt = 0;
  std::uint8_t fqt = 0;  // 0 native, 1 forward-adjusted, 2 backward-adjusted
};

struct EmKlineAnswer {
  std::vector<Bar> bars;
  std::uint32_t decimals = 2;  // price decimals of the reply, at most 8
};

// "/api/qt/stock/kline/get?secid=...&fields1=...&fields2=...&klt=...&fqt=...&end=...&lmt=...".
std::string em_cn_kline_path(const EmCnKlineQuery& q);
// The GET of that path on the query's context; 1000 rows or more get a 60 s time-out.
MarketResult<PreparedRequest> em_cn_kline_request(const EmCnKlineQuery& query);
AsyncMarketResult<EmKlineAnswer> request_em_cn_klines(EmCnKlineQuery query, RequestPriority priority);
// The reply rows as bars in ascending time (first of equal times kept); the first bad row
// fails them all with Parse "invalid EastMoney OHLCV row: <row>".
MarketResult<std::vector<Bar>> parse_em_cn_kline_rows(std::span<const std::string> rows, std::uint32_t klt);
// A whole kline reply body: its bars and decimal count, or the reader's or a row's error.
MarketResult<EmKlineAnswer> parse_em_cn_kline_body(std::string_view body, std::uint32_t klt);

// ---- folding ----------------------------------------------------------------------------

// Folds intraday bars of `native_minutes` into `tf` buckets counted from the session open
// (CN skips its lunch break). A bucket with a hole is dropped; an incomplete one is kept
// only while `newest` (the newest market time) still lies inside it.
std::vector<Bar> resample_intraday_session_bars(std::span<const Bar> bars, std::uint32_t native_minutes,
                                                const Timeframe& tf, Market market,
                                                std::optional<std::int64_t> newest);

}  // namespace qx::adapters
