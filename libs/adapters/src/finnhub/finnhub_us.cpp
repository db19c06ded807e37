// Finnhub's REST requests: symbol search, the two health probes and candles. History
// and search degrade quietly (to the inner Yahoo adapter and to the default list);
// only the probes report what Finnhub said.

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {
namespace {

struct FinnhubSearchItem {
  std::string symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
};

struct FinnhubSearchResp {
  std::vector<FinnhubSearchItem> result;
};

struct FinnhubCandles {
  std::optional<std::string> s;
  std::optional<std::vector<std::int64_t>> t;
  std::optional<std::vector<double>> o, h, l, c, v;
};

}  // namespace
}  // namespace qx::adapters

namespace qx::json {

template <>
struct RecordTraits<adapters::FinnhubSearchItem> {
  using T = adapters::FinnhubSearchItem;
  static constexpr std::string_view name = "FinnhubSearchItem";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("symbol", &T::symbol),
                                                 field("description", &T::description).or_default(),
                                                 field("type", &T::type).or_default());
};

template <>
struct RecordTraits<adapters::FinnhubSearchResp> {
  using T = adapters::FinnhubSearchResp;
  static constexpr std::string_view name = "FinnhubSearchResp";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("result", &T::result).or_default());
};

template <>
struct RecordTraits<adapters::FinnhubCandles> {
  using T = adapters::FinnhubCandles;
  static constexpr std::string_view name = "FinnhubCandles";
  static constexpr bool free_skip = true;
  static constexpr auto fields =
      std::make_tuple(field("s", &T::s).or_default(), field("t", &T::t).or_default(), field("o", &T::o).or_default(),
                      field("h", &T::h).or_default(), field("l", &T::l).or_default(), field("c", &T::c).or_default(),
                      field("v", &T::v).or_default());
};

}  // namespace qx::json

namespace qx::adapters {
namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// Applied to the merged list in search_symbols, where local matches come first, so when there are
// too many results the hits added from the reply are cut before them.
constexpr std::size_t kSearchCap = 30;
// Shortest look-back when a request has no start. A hundred one-minute bars would give 100 * 60 *
// 4 = 24,000 seconds, which a weekend alone could leave empty, so seven days are asked for
// instead.
constexpr std::int64_t kMinSpanSeconds = 604'800;  // seven days

// A missing or empty type counts as acceptable, so hits that don't state one are still listed. A
// stated type has to match one of the four names exactly, including case.
bool kept_type(const std::optional<std::string>& type) {
  if (!type || type->empty()) return true;
  return *type == "Common Stock" || *type == "ETP" || *type == "ETF" || *type == "ADR";
}

// Multiplies without wrapping. An overflow needs two nonzero factors, so comparing their signs is
// enough to pick the limit: a huge positive time * 1000 becomes the largest int64, a huge negative
// one the smallest.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                                                    : std::numeric_limits<std::int64_t>::max();
  return out;
}

AsyncMarketResult<BarPage> yahoo_page(const FinnhubAdapter& adapter, HistoryRequest request, RequestPriority p) {
  co_return co_await adapter.yahoo()->fetch_bar_page(std::move(request), p);
}

// Finnhub's bars for the request, none when it has nothing usable (for any reason).
rt::Task<std::optional<BarPage>> finnhub_candles(const FinnhubAdapter& adapter, const HistoryRequest& request,
                                                 RequestPriority p) {
  // Each nullopt from here on means "let Yahoo answer"; fetch_bar_page can't tell the reasons
  // apart. The key and the timeframe are checked before anything is sent.
  if (!adapter.usable_key()) co_return std::nullopt;
  auto resolution = finnhub_resolution(request.timeframe);
  if (!resolution) co_return std::nullopt;
  // The clock and the bars here are in milliseconds, Finnhub's from, to and t in seconds. A clock
  // before the epoch is treated as zero.
  std::int64_t now_s = adapter.config().now_ms() / 1000;
  if (now_s < 0) now_s = 0;
  const FinnhubWindow window = finnhub_candle_window(request, now_s);
  const std::string code = ascii::to_upper(unicode::trim_white_space(request.symbol.code));
  const std::string path = "/api/v1/stock/candle?symbol=" + percent_encode(code) + "&resolution=" + resolution->code +
                           "&from=" + std::to_string(window.from) + "&to=" + std::to_string(window.to);
  auto built = finnhub_get(adapter.rest(), path);
  if (!built) co_return std::nullopt;
  auto response = co_await adapter.rest().send(std::move(*built), p);
  // A 2xx status alone is not enough: a body that went over the client's size limit comes back
  // with its status, an empty body and body_error set.
  if (!response || response->status < 200 || response->status > 299 || response->body_error) co_return std::nullopt;
  auto candles = json::from_json<FinnhubCandles>(response->body);
  // An empty optional compares unequal to "ok", so a reply without a status is rejected together
  // with one that reports another status.
  if (!candles || candles->s != "ok") co_return std::nullopt;
  if (!candles->t || !candles->o || !candles->h || !candles->l || !candles->c || !candles->v) co_return std::nullopt;
  // The six arrays are parallel: index i in each describes the same bar. Stopping at the shortest
  // keeps every access in range; 100 times with 99 volumes give 99 bars.
  const std::size_t count = std::min({candles->t->size(), candles->o->size(), candles->h->size(),
                                      candles->l->size(), candles->c->size(), candles->v->size()});
  std::vector<Bar> bars;
  bars.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Bar b;
    b.time = saturating_mul((*candles->t)[i], 1000);
    b.open = (*candles->o)[i];
    b.high = (*candles->h)[i];
    b.low = (*candles->l)[i];
    b.close = (*candles->c)[i];
    const double v = (*candles->v)[i];
    b.volume = v > 0 ? v : 0;  // NaN fails the comparison too
    // Invalid bars are skipped singly and don't spoil the rest of the page, so count is only an
    // upper bound for the result.
    if (b.is_valid()) bars.push_back(b);
  }
  // dedup_bars_by_time compares neighbours only, so equal times have to be brought together first.
  // The stable sort keeps the reply's order among them, and the first one survives.
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  dedup_bars_by_time(bars);
  // Has to come before the trim, because the limit counts bars of the requested timeframe. With
  // three-minute bars and a limit of 90, trimming first would leave 90 one-minute bars, which fold
  // into about 30.
  if (resolution->aggregate) bars = math::aggregate_bars_session(bars, request.timeframe, Market::US);
  // Cuts from the front, so the newest bars remain. A limit of zero removes them all and ends in
  // the nullopt below.
  if (bars.size() > request.limit) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(request.limit));
  // An empty page counts as no answer, and back() below needs at least one bar.
  if (bars.empty()) co_return std::nullopt;
  BarPage page;
  page.newest_time = bars.back().time;
  page.bars = std::move(bars);
  co_return page;
}

// A connection error without any query: the stream address carries the key there.
std::string without_queries(std::string text, const std::optional<std::string>& key) {
  // Erases from each '?' up to the next space, quote or closing parenthesis, so the words after
  // the address survive: "x?k=1 failed" becomes "x failed". The search resumes at q because the
  // remaining text has moved there.
  for (std::size_t q = text.find('?'); q != std::string::npos; q = text.find('?', q)) {
    std::size_t end = q;
    while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '\'' && text[end] != ')')
      ++end;
    text.erase(q, end - q);
  }
  // Second pass for a key that appears outside a query. An empty key would match at every
  // position, so it is excluded.
  if (key && !key->empty())
    for (std::size_t at = text.find(*key); at != std::string::npos; at = text.find(*key, at)) text.replace(at, key->size(), "***");
  return text;
}

}  // namespace

// Picks the code to request and whether the returned bars must still be folded into the requested
// timeframe. Without a result, finnhub_candles gives up before sending and Yahoo serves the
// request.
std::optional<FinnhubResolution> finnhub_resolution(const Timeframe& tf) {
  using K = Timeframe::Kind;
  switch (tf.kind) {
    case K::S1: return std::nullopt;
    case K::M1: return FinnhubResolution{"1", false};
    // Fetched as one-minute bars and folded three to one by the session aggregation in
    // finnhub_candles.
    case K::M3: return FinnhubResolution{"1", true};
    case K::M5: return FinnhubResolution{"5", false};
    case K::M15: return FinnhubResolution{"15", false};
    case K::M30: return FinnhubResolution{"30", false};
    case K::H1: return FinnhubResolution{"60", false};
    case K::H2:
    case K::H4: return FinnhubResolution{"60", true};
    case K::D1: return FinnhubResolution{"D", false};
    case K::W1: return FinnhubResolution{"W", false};
    case K::Mo1: return FinnhubResolution{"M", false};
    // Custom timeframes leave this switch and are resolved below from their unit and count.
    case K::Custom: break;
  }
  switch (tf.unit) {
    case TimeUnit::Second: return std::nullopt;
    case TimeUnit::Minute: {
      // Takes the largest of the four codes that divides the count, so that whole bars fold evenly
      // and as few as possible are fetched. A count of 45 is not divisible by 30 but is by 15,
      // giving "15" and three bars to one; 7 falls through to "1".
      const char* code = tf.count % 30 == 0 ? "30" : tf.count % 15 == 0 ? "15" : tf.count % 5 == 0 ? "5" : "1";
      return FinnhubResolution{code, true};
    }
    // The units from here on keep their base code whatever the count is and leave the grouping to
    // aggregation, even for a count of one.
    case TimeUnit::Hour: return FinnhubResolution{"60", true};
    case TimeUnit::Day: return FinnhubResolution{"D", true};
    case TimeUnit::Week: return FinnhubResolution{"W", true};
    case TimeUnit::Month: return FinnhubResolution{"M", true};
  }
  return std::nullopt;
}

// Turns the request's millisecond bounds into Finnhub's window in seconds. The window is
// deliberately generous, since finnhub_candles trims the result to the limit afterwards.
FinnhubWindow finnhub_candle_window(const HistoryRequest& request, std::int64_t now_s) {
  FinnhubWindow w;
  w.to = now_s;
  // Reaches one minute past the requested end, but not past the present: an end of
  // 1,700,000,000,000 ms gives 1,700,000,060 s.
  if (request.end) w.to = std::min(*request.end / 1000 + 60, now_s);
  // A limit of zero is sized as one bar, and very large limits stop at the maximum, which also
  // bounds the product below.
  const std::int64_t n = static_cast<std::int64_t>(std::clamp<std::uint64_t>(request.limit, 1, kFinnhubMaxBars));
  // A timeframe without a fixed length gets the largest value. The span then exceeds any
  // present-day timestamp and from ends at 0, which asks for the whole history.
  const std::int64_t bar_ms = stream_bar_length_ms(request.timeframe).value_or(std::numeric_limits<std::int64_t>::max());
  const std::int64_t step = bar_ms / 1000 > 60 ? bar_ms / 1000 : 60;
  // Four times the plain length, because closed hours and holidays produce no bars. For 100 bars
  // of 86,400 seconds this is 34,560,000 seconds, or 400 days.
  const std::int64_t span = std::max(saturating_mul(saturating_mul(n, step), 4), kMinSpanSeconds);
  if (request.start) {
    // An explicit start is used as given; neither the seven-day minimum nor the limit moves it.
    w.from = *request.start / 1000;
  } else {
    std::int64_t from = 0;
    if (__builtin_sub_overflow(w.to, span, &from)) from = 0;
    w.from = std::max<std::int64_t>(from, 0);
  }
  return w;
}

// Matches the default list first, then appends Finnhub's hits. A failed request or an unreadable
// reply still returns the local matches as a success, so callers see fewer results rather than an
// error.
AsyncMarketResult<std::vector<SymbolInfo>> FinnhubAdapter::search_symbols(std::string query, std::optional<Market> market,
                                                                       RequestPriority p) const {
  std::vector<SymbolInfo> out;
  if (market && *market != Market::US) co_return out;
  const std::string q = ascii::to_upper(unicode::trim_white_space(query));
  // A blank query returns the whole default list, not cut to kSearchCap, and sends nothing.
  if (q.empty()) co_return std::vector<SymbolInfo>(default_symbols_.begin(), default_symbols_.end());
  for (const SymbolInfo& info : default_symbols_)
    if (info.id.code.find(q) != std::string::npos ||
        ascii::to_upper(unicode::trim_white_space(info.displayName)).find(q) != std::string::npos)
      out.push_back(info);
  // Captures out by reference, so each call sees the list as it stands then: only local matches on
  // the early exits, the merged list at the end.
  auto local_only = [&out] {
    if (out.size() > kSearchCap) out.resize(kSearchCap);
    return out;
  };
  auto built = finnhub_get(rest_, "/api/v1/search?q=" + percent_encode(q));
  if (!built) co_return local_only();
  auto body = rest_.checked_body(co_await rest_.send(std::move(*built), p));
  if (!body) co_return local_only();
  auto reply = json::from_json<FinnhubSearchResp>(*body);
  if (!reply) co_return local_only();
  const MarketMeta meta = us_market_meta();
  for (const FinnhubSearchItem& hit : reply->result) {
    const std::string code = ascii::to_upper(unicode::trim_white_space(hit.symbol));
    if (code.find('.') != std::string::npos || code.find(':') != std::string::npos) continue;
    if (!kept_type(hit.type)) continue;
    // Looks at local matches and at hits already added, so a code appears once and a local entry
    // keeps its name and exchange.
    if (std::any_of(out.begin(), out.end(), [&](const SymbolInfo& s) { return s.id.code == code; })) continue;
    // The search record holds no exchange, so every remote hit is filed under NASDAQ. Codes that
    // SymbolId refuses are left out.
    auto id = SymbolId::create(Market::US, "NASDAQ", code);
    if (!id) continue;
    SymbolInfo info;
    info.id = std::move(*id);
    info.displayName = hit.description ? *hit.description : code;
    info.baseAsset = code;
    info.quoteAsset = "USD";
    info.meta = meta;
    out.push_back(std::move(info));
  }
  co_return local_only();
}

// Measures a complete quote request, including decoding. Unlike history and search, it passes the
// error on, and a reply without a quote counts as a failure too.
AsyncMarketResult<Duration> FinnhubAdapter::probe_rest(RequestPriority p) const {
  const auto start = SteadyClock::now();
  auto symbol = SymbolId::parse("US:NASDAQ:AAPL");
  auto quote = co_await fetch_finnhub_quote(*this, *symbol, p);
  if (!quote) co_return tl::unexpected(std::move(quote.error()));
  if (!*quote) co_return tl::unexpected(MarketError::parse("Finnhub returned empty AAPL quote"));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

AsyncMarketResult<Duration> FinnhubAdapter::probe_websocket() const {
  auto url = finnhub_ws_url(*this);
  if (!url) co_return tl::unexpected(std::move(url.error()));
  const auto start = SteadyClock::now();
  WsOptions ws;
  if (config_->trade_options) ws = config_->trade_options->ws;
  auto conn = co_await connect_websocket_via_proxy(*url, ws);
  if (!conn) co_return tl::unexpected(MarketError::network("Finnhub WS: " + without_queries(conn.error().display(), usable_key())));
  // Taken before the close, so the result covers connecting only.
  const auto elapsed = std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
  // The close races a two-second timer and the loser is cancelled, so a peer that doesn't answer
  // the close can't hold up the probe.
  co_await (conn->close_without_status() || rt::sleep_for(std::chrono::seconds(2)));
  co_return elapsed;
}

AsyncMarketResult<BarPage> FinnhubAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  // finnhub_candles only borrows the request, which leaves it intact to be moved to Yahoo when no
  // page comes back.
  if (auto page = co_await finnhub_candles(*this, request, p)) co_return std::move(*page);
  // Whatever kept Finnhub from answering, Yahoo answers the same request.
  co_return co_await yahoo_page(*this, std::move(request), p);
}

// Same path as fetch_bar_page without the page's newest_time. An error here is Yahoo's, since the
// Finnhub attempt reports none.
AsyncMarketResult<std::vector<Bar>> FinnhubAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  auto page = co_await fetch_bar_page(std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return std::move(page->bars);
}

}  // namespace qx::adapters
