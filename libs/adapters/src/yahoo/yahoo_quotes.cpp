/*
 * Turns a list of symbols into quote snapshots, one batch at a time. On the public endpoint a
 * batch goes to the v7 spark service alone; elsewhere the quote service is asked first and the v8
 * spark service fills in the symbols it left out. A failing quote service is skipped until a
 * deadline in Unix seconds that the adapter holds in an atomic, so later calls see it too. A rate
 * limit, or a failed spark request, ends the whole call and drops the quotes gathered so far.
 */
#include "qx/adapters/yahoo/yahoo_quotes.hpp"

#include <algorithm>
#include <atomic>

#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_chart.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

namespace {

// The encoded symbols joined by plain commas.
std::string symbol_list(const std::vector<std::string>& requests) {
  std::string list;
  for (const auto& s : requests) {
    if (!list.empty()) list.push_back(',');
    list += s;
  }
  return list;
}

std::string quote_path(const std::vector<std::string>& requests) {
  return "/v7/finance/quote?symbols=" + symbol_list(requests);
}

std::string spark8_path(const std::vector<std::string>& requests) {
  return "/v8/finance/spark?symbols=" + symbol_list(requests) + "&range=1d&interval=5m&includePrePost=true";
}

std::string spark7_path(const std::vector<std::string>& requests) {
  return "/v7/finance/spark?symbols=" + symbol_list(requests) + "&range=1d&interval=1m&includePrePost=true";
}

// Whole seconds, the unit of the quote service's pause: 1999 ms gives 1, and a clock before 1970
// gives 0.
std::int64_t unix_seconds(std::int64_t now_ms) { return now_ms < 0 ? 0 : now_ms / 1000; }

// The regular close of the last close's day, from the 5-minute bar that ends where
// the day's regular session does.
std::optional<PricePoint> day_regular_close(const YahooAdapter& adapter, const YahooSparkItem& item,
                                            const SymbolId& symbol, std::int64_t last_time) {
  if (!item.timestamp || !item.close) return std::nullopt;
  const auto& stamps = *item.timestamp;
  const auto& closes = *item.close;
  // The regular open serves as the name of the trading day: two times with the same open belong to
  // the same day.
  const auto day = ny_regular_open_at(last_time);
  std::optional<PricePoint> found;
  for (std::size_t i = 0; i < std::min(stamps.size(), closes.size()); ++i) {
    if (!closes[i]) continue;
    const std::int64_t t = math::sat_mul(stamps[i], 1000);
    const auto open = ny_regular_open_at(t);
    if (open != day) continue;
    if (adapter.session_kind_at(symbol, t) != SessionKind::REGULAR) continue;
    // For a daily timeframe `next_bar_open` gives the end of the regular session, so one bar of
    // the day can pass. With a learned close at 16:00 that is the bar stamped 15:55, since 15:55
    // plus five minutes is 16:00.
    if (adapter.next_bar_open(symbol, Timeframe::D1, open.value_or(t)) != math::sat_add(t, 5 * kMsPerMinute)) continue;
    // The point carries the bar's end, the moment of the close, and not the bar's opening stamp.
    // An unusable price leaves an earlier find in place.
    if (auto p = PricePoint::checked(closes[i], math::sat_add(t, 5 * kMsPerMinute))) found = p;
  }
  return found;
}

AsyncMarketResult<YahooQuotes> fetch_quote_rows(const YahooAdapter& adapter, std::string path, RequestPriority priority) {
  auto body = co_await send_yahoo_get(adapter, std::move(path), priority);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto rows = read_yahoo_quotes_json(*body);
  if (!rows) co_return tl::unexpected(market_parse_error(rows.error()));
  co_return std::move(*rows);
}

}  // namespace

// The requests hold percent-encoded symbols, so each answered code is encoded before the
// comparison. A raw `^GSPC` would not equal the request `%5EGSPC` and would be asked for a second
// time.
void retain_missing_symbols(std::vector<std::string>& requests, std::span<const QuoteSnapshot> answer) {
  std::erase_if(requests, [&](const std::string& request) {
    return std::any_of(answer.begin(), answer.end(),
                       [&](const QuoteSnapshot& q) { return percent_encode(q.symbol.code) == request; });
  });
}

AsyncMarketResult<std::string> send_yahoo_get(const YahooAdapter& adapter, std::string path, RequestPriority priority) {
  // A request that cannot be authorized ends here, before anything is sent. Failures of the
  // transport and of the answer's status both come out of `checked_body` below.
  auto request = adapter.transport().authorized_get(path);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  auto response = co_await adapter.transport().send(std::move(*request), priority);
  auto body = adapter.transport().checked_body(std::move(response));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return std::move(*body);
}

// A row needs a usable regular price; without one it gives nothing, even when it has a pre-market
// or after-hours price. The change is taken from the regular price while `last` may be an extended
// one: regular 102, previous close 100 and after-hours 105 give a last price of 105 and a change
// of about 2 percent.
std::optional<QuoteSnapshot> yahoo_quote_row_snapshot(const YahooQuote& row, const SymbolId& symbol,
                                                      std::int64_t now_ms) {
  const auto regular = PricePoint::checked(row.regularMarketPrice, yahoo_seconds_ms(row.regularMarketTime));
  if (!regular) return std::nullopt;
  const auto previous = PricePoint::checked(row.regularMarketPreviousClose, std::nullopt);

  SessionKind session = SessionKind::REGULAR;
  double last = regular->price;
  std::optional<std::int64_t> ts = regular->time;
  // Without a time on the regular price there is nothing to compare the extended prices with, so
  // the regular one stands.
  if (regular->time) {
    // The newest of the three prices wins; a tie keeps the earlier session.
    const auto pre = PricePoint::checked(row.preMarketPrice, yahoo_seconds_ms(row.preMarketTime));
    const auto post = PricePoint::checked(row.postMarketPrice, yahoo_seconds_ms(row.postMarketTime));
    if (pre && pre->time && *pre->time > *ts) {
      session = SessionKind::PRE;
      last = pre->price;
      ts = pre->time;
    }
    // Compared with the winner so far, which may be the pre-market price. With regular at 100,
    // pre-market at 90 and post-market at 120, the first test fails and this one passes, so the
    // session is POST.
    if (post && post->time && *post->time > *ts) {
      session = SessionKind::POST;
      last = post->price;
      ts = post->time;
    }
  }

  QuoteSnapshot q;
  q.facts.session = session;
  q.facts.marketClosed = row.marketState && *row.marketState == "CLOSED";
  q.facts.regular = regular;
  q.facts.dayBase = previous;
  // An extended price is measured from the regular price of the same row, while the day's base
  // stays the previous close.
  if (session == SessionKind::PRE || session == SessionKind::POST) q.facts.extendedBase = regular;
  q.facts.delayMinutes = row.exchangeDataDelayedBy;
  q.last = last;
  // The day's change is the regular session's, whatever trades after hours.
  if (previous) q.changePct = (regular->price / previous->price - 1.0) * 100.0;
  q.ts = ts;
  q.symbol = symbol;
  q.receivedAt = now_ms;
  q.source = QuoteSource::Ticker;
  return q;
}

std::optional<QuoteSnapshot> yahoo_spark_item_snapshot(const YahooAdapter& adapter, const YahooSparkItem& item,
                                                       const SymbolId& symbol, std::int64_t now_ms) {
  if (!item.close) return std::nullopt;
  const auto& closes = *item.close;
  std::optional<PricePoint> last;
  // Walks back from the end to the newest usable close, stepping over trailing gaps: closes of 10,
  // 11 and null give 11. The test reads `i` before lowering it, so an empty series ends at once
  // and the unsigned index never wraps into the body.
  for (std::size_t i = closes.size(); i-- > 0;) {
    if (!PricePoint::checked(closes[i], std::nullopt)) continue;
    std::optional<std::int64_t> time;
    // The two arrays may differ in length. A close without a stamp still gives a price, only
    // without a time, and the session is then not looked up.
    if (item.timestamp && i < item.timestamp->size()) time = yahoo_seconds_ms((*item.timestamp)[i]);
    last = PricePoint::checked(closes[i], time);
    break;
  }
  if (!last) return std::nullopt;
  // `chartPreviousClose` when sent, usable or not; `previousClose` only in its absence.
  const auto previous =
      PricePoint::checked(item.chartPreviousClose ? item.chartPreviousClose : item.previousClose, std::nullopt);

  QuoteSnapshot q;
  if (last->time) q.facts.session = adapter.session_kind_at(symbol, *last->time);
  // Before the open, the previous close is what the extended trade is measured from. In the other
  // sessions it is the base of the day.
  if (q.facts.session == SessionKind::PRE) {
    q.facts.extendedBase = previous;
  } else {
    q.facts.dayBase = previous;
  }
  // After hours the regular close must be found in the series itself; when no bar matches, both
  // facts stay empty.
  if (q.facts.session == SessionKind::POST) {
    q.facts.regular = day_regular_close(adapter, item, symbol, *last->time);
    q.facts.extendedBase = q.facts.regular;
  }
  q.last = last->price;
  // Taken from the last price in whatever session it traded, unlike the change of a quote row:
  // last 105 over a previous close of 100 gives 5.
  if (previous) q.changePct = 100.0 * (last->price - previous->price) / previous->price;
  q.ts = last->time;
  q.symbol = symbol;
  q.receivedAt = now_ms;
  q.source = QuoteSource::Candle;
  return q;
}

AsyncMarketResult<std::vector<QuoteSnapshot>> fetch_yahoo_quotes(const YahooAdapter& adapter,
                                                              std::vector<SymbolId> symbols, RequestPriority priority) {
  std::vector<QuoteSnapshot> answer;
  const bool public_endpoint = adapter.uses_public_endpoint();
  std::atomic<std::int64_t>& paused_until = *adapter.quote_service_paused_until();

  for (std::size_t first = 0; first < symbols.size(); first += kYahooQuoteBatch) {
    const std::size_t end = std::min(symbols.size(), first + kYahooQuoteBatch);
    YahooSymbolMap batch;
    std::vector<std::string> requests;
    for (std::size_t i = first; i < end; ++i) {
      std::string symbol = yahoo_symbol(symbols[i].code);
      // Codes that normalise to nothing are left out, as are repeats. The repeat test sees this
      // batch only, so the same symbol in two batches is asked for twice.
      if (symbol.empty() || batch.contains(symbol)) continue;
      // Encoded before the line below moves the string into the map. The map keeps the plain
      // spelling, which is what the answers are matched by.
      requests.push_back(percent_encode(symbol));
      batch.emplace(std::move(symbol), symbols[i]);
    }
    if (requests.empty()) continue;

    // This branch neither reads nor sets the quote service's pause.
    if (public_endpoint) {
      auto body = co_await send_yahoo_get(adapter, spark7_path(requests), priority);
      if (!body) co_return tl::unexpected(std::move(body.error()));
      auto spark = read_yahoo_spark_response_json(*body);
      if (!spark) co_return tl::unexpected(market_parse_error(spark.error()));
      append_yahoo_spark_series(*spark, batch, adapter.config().now_ms(), answer);
      continue;
    }

    const std::int64_t now_s = unix_seconds(adapter.config().now_ms());
    // A paused service is skipped without an error and the whole batch falls through to spark. The
    // service is tried again in the very second the pause ends.
    if (now_s >= paused_until.load()) {
      auto rows = co_await fetch_quote_rows(adapter, quote_path(requests), priority);
      if (rows) {
        for (const YahooQuote& row : rows->quoteResponse.result) {
          auto requested = batch.find(row.symbol);
          // Rows for symbols that were not asked for are ignored. A row without a usable price
          // adds nothing, so its symbol stays in the requests and spark gets a try at it.
          if (requested == batch.end()) continue;
          if (auto q = yahoo_quote_row_snapshot(row, requested->second, adapter.config().now_ms()))
            answer.push_back(std::move(*q));
        }
      } else if (rows.error().kind == MarketErrorKind::RateLimited) {
        // A rate limit is handed to the caller instead of being followed by another request to
        // spark, and it does not start the pause.
        co_return tl::unexpected(std::move(rows.error()));
      } else {
        // The quote service is often down while the spark service still answers; a
        // pause spares every caller the failing round trip for a while.
        paused_until.store(math::sat_add(unix_seconds(adapter.config().now_ms()), kYahooQuotePauseS));
      }
    }

    // After a failed or skipped quote request nothing of this batch has been answered by that
    // service, so its requests go on to spark.
    retain_missing_symbols(requests, answer);
    if (requests.empty()) continue;
    auto body = co_await send_yahoo_get(adapter, spark8_path(requests), priority);
    if (!body) co_return tl::unexpected(std::move(body.error()));
    auto items = read_yahoo_spark_items_json(*body);
    if (!items) co_return tl::unexpected(market_parse_error(items.error()));
    // The keys are walked in the order `yahoo_spark_item_order` reads from the body, which sets
    // the order of the quotes; the parsed items serve only for lookup.
    for (const std::string& key : yahoo_spark_item_order(*body)) {
      auto item = items->find(key);
      if (item == items->end()) continue;
      // Spark keys are matched upper-cased, as the service spells some in lower case.
      auto requested = batch.find(ascii::to_upper(key));
      if (requested == batch.end()) continue;
      if (auto q = yahoo_spark_item_snapshot(adapter, item->second, requested->second, adapter.config().now_ms()))
        answer.push_back(std::move(*q));
    }
  }
  co_return answer;
}

}  // namespace qx::adapters

namespace qx::adapters {

AsyncMarketResult<QuoteAnswer> YahooAdapter::fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const {
  auto quotes = co_await fetch_yahoo_quotes(*this, std::move(symbols), p);
  if (!quotes) co_return tl::unexpected(std::move(quotes.error()));
  QuoteAnswer out;
  out.quotes.reserve(quotes->size());
  // Each snapshot is moved into a shared, read-only object, so holders can share it without
  // copying.
  for (QuoteSnapshot& q : *quotes) out.quotes.push_back(std::make_shared<const QuoteSnapshot>(std::move(q)));
  co_return out;
}

}  // namespace qx::adapters
