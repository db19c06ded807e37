// Exchange venue 24-hour tickers as batch quotes. OKX and Bitget answer every ticker
// of a product class in one request, filtered here to the codes asked for; the Binance
// futures venues answer one symbol per request, all sent together.

#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/exchange_venues/exchange_venue.hpp"

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

// Builds quote snapshots from venue tickers along one of two paths that fetch_quotes picks by
// venue. On the bulk path a map of the requested codes decides which rows become quotes, and a row
// without usable prices drops out silently. On the Binance path each symbol gets a slot that ends
// as a quote, as empty or as an error, and slots must stay in symbol order because errors are
// matched to symbols by index. An error that marks the source as unreachable fails the whole
// round, while others stay with their symbol.
constexpr std::string_view kInvalidFuturesTicker = "Invalid Binance futures ticker";

std::optional<double> positive_price(std::string_view text) {
  auto v = parse_finite_f64(text);
  // Zero is refused along with negative prices because ticker_to_quote divides by the opening
  // price.
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

// Absent and unreadable text both give no value, so an optional figure cannot cost the caller its
// quote.
std::optional<double> number_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = parse_decimal_f64(*text);
  return v ? std::optional(*v) : std::nullopt;
}

// A text member holding a decimal number (not necessarily finite).
std::optional<double> text_number(const json::JsonValue& object, std::string_view key) {
  const json::JsonValue* v = object.get(key);
  // A member sent as a bare JSON number is treated like a missing one; only text is parsed.
  if (!v || !v->is_string()) return std::nullopt;
  auto n = parse_decimal_f64(v->as_string());
  return n ? std::optional(*n) : std::nullopt;
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_member(const json::JsonValue& object, std::string_view key) {
  const json::JsonValue* v = object.get(key);
  if (!v) return std::nullopt;
  if (v->kind() == json::JsonKind::Negative) return v->as_i64();
  // The bound is tested before the cast, since a larger unsigned value would turn negative in the
  // signed type.
  if (v->kind() == json::JsonKind::Unsigned && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_u64());
  return std::nullopt;
}

struct TickerQuery {
  std::string path;
  QueryPairs query;
};

TickerQuery ticker_query(ExchangeVenue v) {
  switch (v) {
    case ExchangeVenue::OkxSpot: return {"/api/v5/market/tickers", {{"instType", "SPOT"}}};
    case ExchangeVenue::OkxSwap: return {"/api/v5/market/tickers", {{"instType", "SWAP"}}};
    case ExchangeVenue::OkxFutures: return {"/api/v5/market/tickers", {{"instType", "FUTURES"}}};
    case ExchangeVenue::BitgetSpot: return {"/api/v2/spot/market/tickers", {}};
    case ExchangeVenue::BitgetUsdtFutures: return {"/api/v2/mix/market/tickers", {{"productType", "USDT-FUTURES"}}};
    case ExchangeVenue::BitgetUsdcFutures: return {"/api/v2/mix/market/tickers", {{"productType", "USDC-FUTURES"}}};
    case ExchangeVenue::BitgetCoinFutures: return {"/api/v2/mix/market/tickers", {{"productType", "COIN-FUTURES"}}};
    case ExchangeVenue::BinanceUsdm: return {"/fapi/v1/ticker/24hr", {}};
    case ExchangeVenue::BinanceCoinm: return {"/dapi/v1/ticker/24hr", {}};
  }
  return {};
}

// Arguments are taken by value because the coroutine is started later, from a deferred operation,
// and its frame must own what it uses. The slot keeps three outcomes apart: a quote, a successful
// read without a ticker, and an error.
rt::Task<TickerSlot> fetch_futures_ticker(ExchangeAdapter adapter, std::string prefix, SymbolId symbol,
                                          RequestPriority p) {
  QueryPairs query;
  query.emplace_back("symbol", symbol.code);
  // The response is taken before its body is checked, so that the status can be looked at first
  // and a 400 gets its own answer below.
  auto response =
      co_await exchange_send(adapter.transport(), adapter.venue(), prefix + "/ticker/24hr", std::move(query), p);
  if (!response) co_return tl::unexpected(std::move(response.error()));
  // The venue refuses a delisted or unknown code with 400 ("Invalid symbol."): its word
  // that it does not serve the symbol, which says nothing against the venue.
  if (response->status == 400)
    co_return tl::unexpected(status_error(refused_status_text(400)).answered(SourceAnswer::NotServed));
  auto body = exchange_checked_body(adapter.transport(), std::move(*response));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto reply = json::parse_json(*body);
  if (!reply) co_return tl::unexpected(MarketError::parse(body_decode_text(reply.error())));
  // An empty list read: the venue has no ticker of the code.
  if (reply->is_array() && reply->as_array().empty()) co_return std::optional<QuoteSnapshot>{};
  auto quote = binance_futures_ticker_quote(adapter.venue(), symbol, *reply);
  if (!quote) co_return tl::unexpected(std::move(quote.error()));
  co_return std::optional<QuoteSnapshot>(std::move(*quote));
}

}  // namespace

// Gives nothing for a code that was not asked for or a ticker without a positive last and opening
// price. The requested symbol, not the text of the row, goes into the quote.
std::optional<QuoteSnapshot> ticker_to_quote(Ticker ticker, const std::unordered_map<std::string, SymbolId>& codes,
                                             ExchangeVenue venue) {
  auto it = codes.find(ticker.symbol);
  if (it == codes.end()) return std::nullopt;
  auto last = positive_price(ticker.lastPr);
  auto open = positive_price(ticker.open);
  if (!last || !open) return std::nullopt;
  // These two are optional: a missing day open or timestamp leaves the fact empty but keeps the
  // quote.
  const auto day_open = number_of(ticker.sodUtc0);
  const auto time = parse_i64_text(ticker.ts);
  QuoteSnapshot q;
  q.facts = QuoteFacts::crypto(*open, std::nullopt, day_open, time);
  const Volume24h volume =
      split_volume_24h(venue_stream_venue(venue), it->second, number_of(ticker.baseVolume), number_of(ticker.quoteVolume));
  q.facts.volume24h = volume;
  q.symbol = it->second;
  q.last = *last;
  // With a last price of 105 and an opening price of 100 this gives (1.05 - 1) * 100, a change of
  // about 5 percent.
  q.changePct = (*last / *open - 1.0) * 100.0;
  q.volume = volume.base;
  // A missing, zero or negative time leaves the timestamp at its default, while the receipt time
  // is set regardless.
  if (time && *time > 0) q.ts = *time;
  q.receivedAt = now_epoch_ms();
  q.source = QuoteSource::Ticker;
  return q;
}

MarketResult<QuoteSnapshot> binance_futures_ticker_quote(ExchangeVenue venue, const SymbolId& symbol,
                                                      const json::JsonValue& reply) {
  // Accepts a bare object or a list, of which only the first element is read. fetch_futures_ticker
  // has already dealt with the empty list.
  const json::JsonValue& ticker = reply.is_array() && !reply.as_array().empty() ? reply.as_array().front() : reply;
  const auto invalid = [] { return tl::unexpected(MarketError::parse(std::string(kInvalidFuturesTicker))); };
  const json::JsonValue* code = ticker.get("symbol");
  // The code must match exactly, or the price of another contract would be stored under the
  // requested symbol.
  if (!code || !code->is_string() || code->as_string() != symbol.code) return invalid();
  auto last = text_number(ticker, "lastPrice");
  auto change = text_number(ticker, "priceChangePercent");
  auto close_time = integer_member(ticker, "closeTime");
  // Price, change and closing time are all required. The change may be zero or negative, but it
  // must be finite, as it is copied into the quote rather than computed.
  if (!last || !std::isfinite(*last) || !(*last > 0) || !change || !std::isfinite(*change) || !close_time)
    return invalid();
  const bool coin = venue == ExchangeVenue::BinanceCoinm;
  // The second amount is read from a different member for the coin venue; split_volume_24h
  // receives the venue and symbol along with both figures.
  const Volume24h volume = split_volume_24h(venue_stream_venue(venue), symbol, text_number(ticker, "volume"),
                                            text_number(ticker, coin ? "baseVolume" : "quoteVolume"));
  auto open = text_number(ticker, "openPrice");
  // The opening price is only a fact here, not a divisor, so a missing or infinite one is dropped
  // and the quote survives.
  if (open && !std::isfinite(*open)) open.reset();
  QuoteSnapshot q;
  q.facts = QuoteFacts::crypto(open, integer_member(ticker, "openTime"), std::nullopt, std::nullopt);
  q.facts.volume24h = volume;
  q.symbol = symbol;
  q.last = *last;
  q.changePct = *change;
  q.volume = volume.base;
  q.ts = *close_time;
  q.receivedAt = now_epoch_ms();
  q.source = QuoteSource::Ticker;
  return q;
}

rt::Task<std::vector<TickerSlot>> fetch_exchange_tickers_batch(ExchangeAdapter adapter, std::string prefix,
                                                               std::vector<SymbolId> symbols, RequestPriority p) {
  std::vector<TickerSlot> out;
  // Returns before a parallel group would be formed from no operations.
  if (symbols.empty()) co_return out;
  auto executor = co_await asio::this_coro::executor;
  using TickerOp = decltype(asio::co_spawn(executor, std::declval<rt::Task<TickerSlot>>(), asio::deferred));
  // Deferred operations do not run when created; they start together once the group below is
  // awaited.
  std::vector<TickerOp> ops;
  ops.reserve(symbols.size());
  for (const SymbolId& s : symbols)
    ops.push_back(asio::co_spawn(executor, fetch_futures_ticker(adapter, prefix, s, p), asio::deferred));
  // Results come back indexed by symbol, whatever order the replies arrived in.
  auto done = co_await asio::experimental::make_parallel_group(std::move(ops))
                  .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto& failures = std::get<1>(done);
  auto& slots = std::get<2>(done);
  out.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // An exception thrown inside a task, unlike an error held in its slot, ends the whole batch.
    // It surfaces only after all tasks have finished, and the first in symbol order is the one
    // rethrown.
    if (failures[i]) std::rethrow_exception(failures[i]);
    out.push_back(std::move(slots[i]));
  }
  co_return out;
}

AsyncMarketResult<QuoteAnswer> ExchangeAdapter::fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const {
  QuoteAnswer answer;
  if (symbols.empty()) {
    // With no symbols nothing is requested, so the answer must not claim that the venue was read.
    answer.read = false;
    co_return answer;
  }
  if (venue_ >= ExchangeVenue::BinanceUsdm) {
    const std::string prefix = venue_ == ExchangeVenue::BinanceUsdm ? "/fapi/v1" : "/dapi/v1";
    // The symbols are copied into the batch, not moved, because the loop below still needs them to
    // name the failed ones.
    auto slots = co_await fetch_exchange_tickers_batch(*this, prefix, symbols, p);
    // Starts false and turns true with the first slot that holds no error, even an empty one. If
    // every symbol is refused as not served, it stays false with no quotes and no failures listed.
    answer.read = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      auto& slot = slots[i];
      if (!slot) {
        // A venue that could not be reached, or refused for load, answers the whole round
        // so. An answer that was not data (a server error, an unusable ticker) belongs to
        // its symbol: the others keep their quotes, and that one is told why.
        if (source_unreachable(slot.error())) co_return tl::unexpected(std::move(slot.error()));
        // A symbol the venue does not serve is passed over without an entry among the failures.
        if (slot.error().answer != SourceAnswer::NotServed)
          answer.failed.emplace_back(symbols[i], std::move(slot.error()));
        continue;
      }
      answer.read = true;
      // An empty slot counts as read but adds no quote.
      if (*slot) answer.quotes.push_back(std::make_shared<const QuoteSnapshot>(std::move(**slot)));
    }
    co_return answer;
  }
  std::unordered_map<std::string, SymbolId> codes;
  // Two requested symbols with the same code share one entry, so a matching row is quoted under
  // just one of them.
  for (const SymbolId& s : symbols) codes.insert_or_assign(s.code, s);  // the later symbol wins
  TickerQuery request = ticker_query(venue_);
  auto rows = co_await get_exchange_json<std::vector<Ticker>>(std::move(request.path), std::move(request.query), p);
  if (!rows) co_return tl::unexpected(std::move(rows.error()));
  for (Ticker& row : *rows)
    if (auto q = ticker_to_quote(std::move(row), codes, venue_))
      answer.quotes.push_back(std::make_shared<const QuoteSnapshot>(std::move(*q)));
  // A requested code without a usable row is simply absent from the quotes; this path does not
  // list it as failed.
  co_return answer;
}

}  // namespace qx::adapters
