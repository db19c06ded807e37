// Finnhub batch quotes: one request per symbol, four in flight at a time, each quote
// noting the previous close and price that the trade stream builds its changes on.

#include <cmath>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {
namespace {

struct FinnhubQuote {
  std::optional<double> c;
  std::optional<double> dp;
  std::optional<double> pc;
  std::optional<std::int64_t> t;
};

}  // namespace
}  // namespace qx::adapters

namespace qx::json {

template <>
struct RecordTraits<adapters::FinnhubQuote> {
  using T = adapters::FinnhubQuote;
  static constexpr std::string_view name = "FinnhubQuote";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("c", &T::c).or_default(), field("dp", &T::dp).or_default(),
                                                 field("pc", &T::pc).or_default(), field("t", &T::t).or_default());
};

}  // namespace qx::json

namespace qx::adapters {
namespace {

using boost::asio::experimental::awaitable_operators::operator&&;

bool positive(const std::optional<double>& v) { return v && *v > 0 && std::isfinite(*v); }

std::string request_code(std::string_view code) {
  std::string out(unicode::trim_white_space(code));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

using Outcome = MarketResult<std::optional<QuoteSnapshot>>;

// One chunk's requests run side by side; each writes its outcome into its own slot.
rt::Task<void> quote_into(const FinnhubAdapter& adapter, SymbolId symbol, RequestPriority p, Outcome& slot) {
  slot = co_await fetch_finnhub_quote(adapter, std::move(symbol), p);
}

rt::Task<void> nothing() { co_return; }

}  // namespace

AsyncMarketResult<std::optional<QuoteSnapshot>> fetch_finnhub_quote(const FinnhubAdapter& adapter, SymbolId symbol,
                                                                 RequestPriority p) {
  const std::string code = request_code(symbol.code);
  auto built = finnhub_get(adapter.rest(), "/api/v1/quote?symbol=" + percent_encode(code));
  if (!built) co_return tl::unexpected(std::move(built.error()));
  auto body = adapter.rest().checked_body(co_await adapter.rest().send(std::move(*built), p));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto reply = json::from_json<FinnhubQuote>(*body);
  if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
  if (!positive(reply->c)) co_return std::optional<QuoteSnapshot>{};
  const double c = *reply->c;
  if (positive(reply->pc)) adapter.prices().prev_close->set(code, *reply->pc);
  adapter.prices().regular_price->set(code, c);

  QuoteSnapshot q;
  q.symbol = std::move(symbol);
  q.last = c;
  if (reply->dp && std::isfinite(*reply->dp)) q.changePct = *reply->dp;
  else if (positive(reply->pc)) q.changePct = (c / *reply->pc - 1) * 100;
  std::int64_t ts = 0;
  if (reply->t && *reply->t > 0 && !__builtin_mul_overflow(*reply->t, std::int64_t{1000}, &ts)) q.ts = ts;
  const std::int64_t now = adapter.config().now_ms();
  q.receivedAt = now;
  q.source = QuoteSource::Ticker;
  q.facts.session = SessionKind::REGULAR;
  q.facts.marketClosed = math::market_phase_at(Market::US, now) != SessionKind::REGULAR;
  q.facts.regular = PricePoint{c, q.ts};
  q.facts.dayBase = PricePoint::checked(reply->pc, std::nullopt);
  co_return std::optional<QuoteSnapshot>(std::move(q));
}

AsyncMarketResult<QuoteAnswer> FinnhubAdapter::fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const {
  QuoteAnswer out;
  out.read = false;
  if (symbols.empty()) co_return out;
  out.quotes.reserve(symbols.size());
  for (std::size_t first = 0; first < symbols.size(); first += kFinnhubQuoteChunk) {
    const std::size_t n = std::min(kFinnhubQuoteChunk, symbols.size() - first);
    std::vector<Outcome> outcomes(n, Outcome(std::optional<QuoteSnapshot>{}));
    auto slot = [&](std::size_t i) -> rt::Task<void> {
      if (i < n) return quote_into(*this, symbols[first + i], p, outcomes[i]);
      return nothing();
    };
    static_assert(kFinnhubQuoteChunk == 4);
    co_await (slot(0) && slot(1) && slot(2) && slot(3));
    for (std::size_t i = 0; i < n; ++i) {
      auto& outcome = outcomes[i];
      if (!outcome) {
        // Not reached, too slow or refusing for load: so would be the rest of the batch.
        // An answer that was not data is that symbol's, and the others go on.
        if (source_unreachable(outcome.error())) co_return tl::unexpected(std::move(outcome.error()));
        out.failed.emplace_back(symbols[first + i], std::move(outcome.error()));
        continue;
      }
      // A quote without a price is Finnhub's answer for a symbol it does not know.
      out.read = true;
      if (*outcome) out.quotes.push_back(std::make_shared<const QuoteSnapshot>(std::move(**outcome)));
    }
  }
  co_return out;
}

}  // namespace qx::adapters
