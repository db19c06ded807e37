// Alpaca quotes from the snapshot service, 40 codes a request, and the REST probe on
// the latest trade of one symbol.

#include <cmath>
#include <unordered_map>

#include "qx/adapters/alpaca/alpaca.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/percent_encoding.hpp"

namespace qx::adapters {
namespace {

struct AlpacaLatestTrade {
  double p = 0;
  std::string t;
};

// Serves for both the current day and the previous one; the volume is optional, so a bar without
// it can still supply a close.
struct AlpacaDailyBar {
  double c = 0;
  std::optional<double> v;
};

// Any part may be absent; quote_of_snapshot decides what can be built from the rest.
struct AlpacaSnapshot {
  std::optional<AlpacaLatestTrade> latestTrade;
  std::optional<AlpacaDailyBar> dailyBar;
  std::optional<AlpacaDailyBar> prevDailyBar;
};

using AlpacaSnapshots = std::map<std::string, AlpacaSnapshot>;

}  // namespace
}  // namespace qx::adapters

namespace qx::json {

template <>
struct RecordTraits<adapters::AlpacaLatestTrade> {
  using T = adapters::AlpacaLatestTrade;
  static constexpr std::string_view name = "AlpacaLatestTrade";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("p", &T::p), field("t", &T::t));
};

template <>
struct RecordTraits<adapters::AlpacaDailyBar> {
  using T = adapters::AlpacaDailyBar;
  static constexpr std::string_view name = "AlpacaDailyBar";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("c", &T::c), field("v", &T::v).or_default());
};

template <>
struct RecordTraits<adapters::AlpacaSnapshot> {
  using T = adapters::AlpacaSnapshot;
  static constexpr std::string_view name = "AlpacaSnapshot";
  static constexpr bool free_skip = true;
  static constexpr auto fields =
      std::make_tuple(field("latestTrade", &T::latestTrade).or_default(), field("dailyBar", &T::dailyBar).or_default(),
                      field("prevDailyBar", &T::prevDailyBar).or_default());
};

}  // namespace qx::json

namespace qx::adapters {
namespace {

// Prices the service leaves at zero (no trade yet) or sends broken carry no quote.
bool usable(double v) { return std::isfinite(v) && v > 0; }

// Every other phase, overnight included, counts as a closed market in the quote's facts.
bool trading_phase(SessionKind s) {
  return s == SessionKind::PRE || s == SessionKind::REGULAR || s == SessionKind::POST;
}

// A closing print and the last trade that differ by less than this are the same price.
constexpr double kSamePrice = 1e-6;

// The quote of one snapshot; none when it has no usable price. Writes the price maps.
std::optional<QuoteSnapshot> quote_of_snapshot(const AlpacaAdapter& adapter, const std::string& code,
                                               const SymbolId& symbol, const AlpacaSnapshot& snap) {
  // The last trade is preferred, and the day's close stands in when no trade price is usable. In
  // that second case no time is known, so the quote carries neither a timestamp nor a session.
  double last = 0;
  std::optional<std::int64_t> ts;
  bool day_close = false;
  if (snap.latestTrade && usable(snap.latestTrade->p)) {
    last = snap.latestTrade->p;
    if (auto t = parse_rfc3339_ms(snap.latestTrade->t); t && *t > 0) ts = t;
    // True only when the daily bar exists with a usable close; the later reads of that close
    // without a check rely on it.
    day_close = snap.dailyBar && usable(snap.dailyBar->c);
  } else if (snap.dailyBar && usable(snap.dailyBar->c)) {
    last = snap.dailyBar->c;
    day_close = true;
  } else {
    return std::nullopt;
  }
  const bool prev = snap.prevDailyBar && usable(snap.prevDailyBar->c);
  if (prev) adapter.prev_close_by_code()->set(code, snap.prevDailyBar->c);
  if (day_close) adapter.regular_price_by_code()->set(code, snap.dailyBar->c);

  std::optional<SessionKind> session;
  bool extended = false;
  if (ts) {
    // The session comes from the time of the trade, not from the current time, so an evening print
    // is still labelled as such when it is read the next morning.
    const SessionKind phase = math::market_phase_at(Market::US, *ts);
    if (phase == SessionKind::PRE || phase == SessionKind::POST) {
      session = phase;
      extended = true;
    } else if (phase == SessionKind::REGULAR) {
      session = phase;
    } else if (day_close && std::abs(snap.dailyBar->c - last) > kSamePrice) {
      // Outside every session a trade away from the day's close is an overnight print.
      session = SessionKind::OVERNIGHT;
      extended = true;
    } else {
      // A trade outside the sessions that equals the day's close, or has no close to compare with,
      // is treated as the regular price.
      session = SessionKind::REGULAR;
    }
  }
  // The price the day's change is measured to. In an extended session it becomes the regular
  // close: with a previous close of 100, a day's close of 102 and a late trade at 105, the change
  // is 2 percent, not 5.
  double base = last;
  std::optional<PricePoint> regular;
  if (extended) {
    // Without a usable close for the day the previous close takes its place, which makes the
    // change zero.
    regular = PricePoint::checked(day_close ? snap.dailyBar->c : prev ? std::optional(snap.prevDailyBar->c) : std::nullopt,
                                  std::nullopt);
    if (regular) base = regular->price;
  }

  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = last;
  // An extended quote without a regular price gets no change at all, since the extended print
  // would otherwise be measured as if it were the regular one.
  if (prev && (!extended || regular)) q.changePct = (base / snap.prevDailyBar->c - 1) * 100;
  if (snap.dailyBar && snap.dailyBar->v && std::isfinite(*snap.dailyBar->v) && *snap.dailyBar->v >= 0)
    q.volume = snap.dailyBar->v;
  q.ts = ts;
  const std::int64_t now = adapter.now_ms();
  q.receivedAt = now;
  q.source = QuoteSource::Ticker;
  q.facts.session = session;
  // Judged by the current time, unlike the session above: a quote can show a regular-hours trade
  // and a closed market together.
  q.facts.marketClosed = !trading_phase(math::market_phase_at(Market::US, now));
  if (extended) {
    q.facts.regular = regular;
    q.facts.extendedBase = regular;
  }
  if (prev) q.facts.dayBase = PricePoint::checked(snap.prevDailyBar->c, std::nullopt);
  return q;
}

}  // namespace

// Sends the chunks one after another, each awaited before the next. A failure in any chunk ends
// the whole call and discards the quotes already gathered. Symbols the service leaves out or that
// have no usable price are simply missing from the result, so callers must match by symbol, not by
// position. The adapter and the storage behind the span must live until the coroutine ends.
AsyncMarketResult<std::vector<QuotePtr>> fetch_alpaca_snapshots(const AlpacaAdapter& adapter,
                                                             std::span<const SymbolId> symbols, RequestPriority p) {
  std::vector<QuotePtr> out;
  if (symbols.empty()) co_return out;
  const MarketHttp& http = adapter.rest_api();
  for (std::size_t first = 0; first < symbols.size(); first += kAlpacaSnapshotChunk) {
    // The last chunk takes what remains: 100 symbols go out as 40, 40 and 20.
    const auto chunk = symbols.subspan(first, std::min(kAlpacaSnapshotChunk, symbols.size() - first));
    std::unordered_map<std::string, SymbolId> by_code;
    std::string list;
    for (const SymbolId& s : chunk) {
      std::string code = alpaca_request_code(s.code);
      if (by_code.contains(code)) continue;  // the first of a repeated code wins
      if (!list.empty()) list += ',';
      // Each code is encoded on its own and the commas are added raw, so that they remain
      // separators.
      list += percent_encode(code);
      // The code is moved into the map last, after the list has been built from it.
      by_code.emplace(std::move(code), s);
    }
    auto prepared = alpaca_auth_headers(http, "/v2/stocks/snapshots?symbols=" + list + "&feed=iex");
    if (!prepared) co_return tl::unexpected(std::move(prepared.error()));
    auto body = http.checked_body(co_await http.send(std::move(*prepared), p));
    if (!body) co_return tl::unexpected(std::move(body.error()));
    auto reply = json::from_json<AlpacaSnapshots>(*body);
    if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));
    for (const auto& [key, snap] : *reply) {
      // Keys of the reply pass through the same conversion as the requested codes, so both sides
      // compare in one form; a code that was not asked for is ignored.
      const auto it = by_code.find(alpaca_request_code(key));
      if (it == by_code.end()) continue;
      if (auto q = quote_of_snapshot(adapter, it->first, it->second, snap))
        out.push_back(std::make_shared<const QuoteSnapshot>(std::move(*q)));
    }
  }
  co_return out;
}

// Measures one authenticated round trip, from before the headers are built until the answer has
// been checked. It succeeds only if the reply holds a trade with a numeric price.
AsyncMarketResult<Duration> probe_alpaca_rest(const AlpacaAdapter& adapter, RequestPriority p) {
  const Instant start = SteadyClock::now();
  const MarketHttp& http = adapter.rest_api();
  auto prepared = alpaca_auth_headers(http, "/v2/stocks/AAPL/trades/latest?feed=iex");
  if (!prepared) co_return tl::unexpected(std::move(prepared.error()));
  auto value = co_await http.get_json(std::move(*prepared), p);
  if (!value) co_return tl::unexpected(std::move(value.error()));
  const json::JsonValue* trade = value->get("trade");
  // Either level may be missing, so the price is looked up only once the trade is found.
  const json::JsonValue* price = trade ? trade->get("p") : nullptr;
  // A well-formed JSON reply without that price is a parse error, so a wrong answer is never
  // reported as a latency.
  if (!price || !price->is_number()) co_return tl::unexpected(MarketError::parse(std::string(kAlpacaBadTrade)));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

}  // namespace qx::adapters
