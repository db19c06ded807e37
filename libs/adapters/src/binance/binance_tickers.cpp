// Binance spot 24-hour tickers as batch quotes. The venue refuses a whole batch with
// 400 when one of its codes is not listed, so a refused batch is halved until the
// unlisted codes stand alone; those are then left out of requests for ten minutes.

#include <algorithm>
#include <cmath>

#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

using Batch = std::vector<std::string>;

// A refused batch is an outcome and not an error, since the caller reacts to it by splitting; the
// ticker list is empty in that case.
struct BatchOutcome {
  bool rejected = false;
  std::vector<BinanceTicker24h> tickers;
};

// Builds the JSON array that the request carries as one parameter, for example
// ["BTCUSDT","ETHUSDT"].
std::string codes_json(const Batch& batch) {
  std::string out;
  out.push_back('[');
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(out, batch[i]);
  }
  out.push_back(']');
  return out;
}

rt::Task<MarketResult<BatchOutcome>> fetch_ticker_batch(MarketHttp http, Batch batch, RequestPriority p) {
  auto request = http.authorized_get("/api/v3/ticker/24hr");
  if (!request) co_return tl::unexpected(std::move(request.error()));
  request->request.query("symbols", codes_json(batch));
  auto response = co_await http.send(std::move(*request), p);
  if (!response) co_return tl::unexpected(MarketError::network(response.error().message));
  const std::uint16_t status = response->status;
  // Must come before the general range test below, which would turn the refusal into an error and
  // end the halving.
  if (status == 400) co_return BatchOutcome{true, {}};
  // These two also lie in the general range and are picked out first, so that callers can tell a
  // rate limit from other refusals.
  if (status == 418 || status == 429) co_return tl::unexpected(MarketError::rate_limited(std::string(kBinanceProviderId)));
  if (status >= 400 && status <= 599) co_return tl::unexpected(status_error(refused_status_text(status)));
  if (response->body_error) co_return tl::unexpected(MarketError::parse(response->body_error->message));
  auto tickers = decode_binance_tickers(response->body);
  if (!tickers) co_return tl::unexpected(MarketError::parse(body_decode_text(tickers.error())));
  co_return BatchOutcome{false, std::move(*tickers)};
}

struct BatchesResult {
  std::vector<BinanceTicker24h> tickers;
  std::vector<std::string> rejected;
};

// Batches are fetched one after another; a refused batch goes back on the stack as
// its two halves, the first half on top.
rt::Task<MarketResult<BatchesResult>> fetch_ticker_batches(MarketHttp http, std::vector<std::string> codes,
                                                         RequestPriority p) {
  std::vector<Batch> stack;
  // Cuts the codes into runs of at most the batch size; the last run takes what remains.
  for (std::size_t first = 0; first < codes.size(); first += kBinanceTickerBatch) {
    const std::size_t last = std::min(codes.size(), first + kBinanceTickerBatch);
    stack.emplace_back(codes.begin() + static_cast<std::ptrdiff_t>(first),
                       codes.begin() + static_cast<std::ptrdiff_t>(last));
  }
  // The stack is popped from the back, so the reversal makes the first run the first one
  // requested.
  std::reverse(stack.begin(), stack.end());
  BatchesResult out;
  while (!stack.empty()) {
    Batch batch = std::move(stack.back());
    stack.pop_back();
    auto outcome = co_await fetch_ticker_batch(http, batch, p);
    // Any failure other than a refused batch ends the call and discards the tickers gathered so
    // far.
    if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
    if (!outcome->rejected) {
      for (auto& t : outcome->tickers) out.tickers.push_back(std::move(t));
      continue;
    }
    // A refused batch of one names the unlisted code. With A, B, C, D and only C unlisted, the
    // requests are ABCD, AB, CD, C and D: five in all, with C rejected and the other three
    // answered.
    if (batch.size() == 1) {
      out.rejected.push_back(std::move(batch.front()));
      continue;
    }
    // At least two codes are left here, so neither half is empty and both are smaller than the
    // batch, which is why the loop ends. Three codes split into one and two.
    const std::size_t half = batch.size() / 2;
    stack.emplace_back(batch.begin() + static_cast<std::ptrdiff_t>(half), batch.end());
    stack.emplace_back(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(half));
  }
  co_return out;
}

// A missing volume is better than a wrong one: text that does not parse and negative numbers give
// no value, while zero is kept.
std::optional<double> usable_volume(std::string_view text) {
  auto v = parse_finite_f64(text);
  if (!v || *v < 0) return std::nullopt;
  return v;
}

}  // namespace

bool RejectedSymbolCache::holds(const std::string& code, std::int64_t now) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(code);
  // The stored time is the end of the ban, and at that very moment the code may be asked again. An
  // expired entry stays in the map until a later insertion prunes it.
  return it != entries_.end() && now < it->second;
}

// Keeps the map within its capacity. Expired entries are dropped first, and if it is still full
// everything is cleared; the price is that forgotten codes are requested and refused once more.
void RejectedSymbolCache::record(const std::string& code, std::int64_t now) {
  std::lock_guard lock(m_);
  if (entries_.size() >= kRejectedSymbolCapacity) prune_expired_entries(entries_, now);
  if (entries_.size() >= kRejectedSymbolCapacity) entries_.clear();
  // Recording a known code again renews its expiry, and the saturating sum cannot wrap into the
  // past.
  entries_.insert_or_assign(code, math::sat_add(now, kRejectedSymbolTtlMs));
}

std::size_t RejectedSymbolCache::size() const {
  std::lock_guard lock(m_);
  return entries_.size();
}

std::optional<QuoteSnapshot> quote_from_binance_ticker(const BinanceTicker24h& ticker,
                                                       const std::unordered_map<std::string, SymbolId>& codes) {
  // The map's keys are the normalized codes of the request, so the ticker's symbol is brought to
  // upper case before the lookup. A ticker nobody asked for gives no quote.
  auto it = codes.find(unicode::to_upper(ticker.symbol));
  if (it == codes.end()) return std::nullopt;
  auto last = parse_finite_f64(ticker.lastPrice);
  auto change = parse_finite_f64(ticker.priceChangePercent);
  // Last price and percent change are both required; without either there is no quote. The open
  // price and the volumes may be missing.
  if (!last || !change) return std::nullopt;
  std::optional<double> open;
  if (ticker.openPrice) {
    auto v = parse_decimal_f64(*ticker.openPrice);
    if (v) open = *v;
  }
  QuoteSnapshot q;
  q.facts = QuoteFacts::crypto(open, ticker.openTime, std::nullopt, std::nullopt);
  const std::optional<double> base = usable_volume(ticker.volume);
  q.facts.volume24h = Volume24h{base, usable_volume(ticker.quoteVolume), std::nullopt};
  q.symbol = it->second;
  q.last = *last;
  q.changePct = *change;
  q.volume = base;
  // Without a positive close time the quote keeps the default timestamp, while the time of receipt
  // is set regardless.
  if (ticker.closeTime > 0) q.ts = ticker.closeTime;
  q.receivedAt = now_epoch_ms();
  q.source = QuoteSource::Ticker;
  return q;
}

AsyncMarketResult<QuoteAnswer> BinanceAdapter::fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const {
  // Read once and used both to test the cache and to record new refusals, so a ban runs from the
  // start of the call.
  const std::int64_t now = now_epoch_ms();
  std::unordered_map<std::string, SymbolId> by_code;
  std::vector<std::string> codes;
  for (const SymbolId& s : symbols) {
    std::string code = normalize_symbol_code(s.code);
    // Unusable codes are left out without an error, and so are banned ones, so the answer can hold
    // fewer quotes than symbols were given.
    if (!is_alphanumeric_code(code)) continue;
    if (rejected_symbols_->holds(code, now)) continue;
    if (by_code.contains(code)) continue;  // the first symbol with a code keeps it
    by_code.emplace(code, s);
    codes.push_back(std::move(code));
  }
  QuoteAnswer answer;
  if (codes.empty()) {
    answer.read = false;  // nothing was asked
    co_return answer;
  }
  // Counted before the list is moved into the fetch, after which its size no longer means
  // anything.
  const std::size_t asked = codes.size();
  auto fetched = co_await fetch_ticker_batches(transport_, std::move(codes), p);
  if (!fetched) co_return tl::unexpected(std::move(fetched.error()));
  for (const std::string& code : fetched->rejected) rejected_symbols_->record(code, now);
  // Each code was either answered in a batch that read or refused on its own as unlisted.
  answer.read = fetched->rejected.size() < asked;
  // Tickers that do not yield a quote are dropped one by one and do not fail the answer.
  for (const BinanceTicker24h& t : fetched->tickers)
    if (auto q = quote_from_binance_ticker(t, by_code))
      answer.quotes.push_back(std::make_shared<const QuoteSnapshot>(std::move(*q)));
  co_return answer;
}

}  // namespace qx::adapters
