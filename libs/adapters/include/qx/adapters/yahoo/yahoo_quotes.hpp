#pragma once
// Quotes of US symbols from Yahoo Finance, twenty symbols per batch. On the public
// endpoint each batch is one version-7 spark request (see yahoo_spark.hpp); on a
// user's address or with a key, the quote service answers first and the version-8
// spark service prices what it left out. A quote service that fails (other than by
// rate limiting) is left alone for five minutes by every caller of the adapter.
//
//   auto quotes = co_await fetch_yahoo_quotes(adapter, {aapl, spx}, RequestPriority::High);
//   // snapshots in batch order; symbols nobody priced are simply absent
//
// Every request maps its outcome as the chart call does: transport failures through
// `http_error_to_market_error`, 429 as RateLimited, other failed statuses as Network
// "Market API returned HTTP 503 Service Unavailable", unreadable bodies as Parse
// "Invalid market data (...)".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"
#include "qx/adapters/yahoo/yahoo_spark.hpp"
#include "qx/model/chart_answer.hpp"

namespace qx::adapters {

class YahooAdapter;

inline constexpr std::size_t kYahooQuoteBatch = 20;
// How long the quote service is skipped after it failed, in seconds.
inline constexpr std::int64_t kYahooQuotePauseS = 300;

AsyncMarketResult<std::vector<QuoteSnapshot>> fetch_yahoo_quotes(const YahooAdapter& adapter,
                                                              std::vector<SymbolId> symbols, RequestPriority priority);

// Keeps, in order, the encoded request symbols that no snapshot of the answer so far
// stands for (a snapshot stands for the percent-encoded code of its symbol).
void retain_missing_symbols(std::vector<std::string>& requests, std::span<const QuoteSnapshot> answer);

// GET base address + path with the adapter's key, rate limiter and client; the
// checked body or the mapped error.
AsyncMarketResult<std::string> send_yahoo_get(const YahooAdapter& adapter, std::string path, RequestPriority priority);

// One quote-service row; none without a valid regular price.
std::optional<QuoteSnapshot> yahoo_quote_row_snapshot(const YahooQuote& row, const SymbolId& symbol,
                                                      std::int64_t now_ms);

// One version-8 spark item; none without a valid close. Sessions come from the
// adapter's learned trading periods.
std::optional<QuoteSnapshot> yahoo_spark_item_snapshot(const YahooAdapter& adapter, const YahooSparkItem& item,
                                                       const SymbolId& symbol, std::int64_t now_ms);

}  // namespace qx::adapters
