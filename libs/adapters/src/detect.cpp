/*
 * Works out which market data API answers at an address the user typed, by sending it small
 * requests and judging the shape of the JSON that comes back. detect_market_api races detect
 * against an overall deadline. detect checks the address, builds one HTTP context from it and
 * probes the market's candidates together; if none matches, US goes on to probes that need a key
 * and crypto to the derivatives venues. Each probe yields a provider id or a DetectError, and
 * answer reduces the list to one result in which list order decides between several matches.
 */
#include "qx/adapters/detect.hpp"

#include <cmath>
#include <functional>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/alpaca/alpaca_credentials.hpp"
#include "qx/adapters/exchange_venues/venues.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::adapters {

namespace asio = boost::asio;
using json::JsonValue;

namespace {

using Check = bool (*)(const JsonValue&);
// What one probe found: a provider id, or an outcome code.
using Outcome = DetectResult;

// Takes a pointer so that the result of json_pointer or get can be passed straight in: a missing
// value, being null, counts as not text.
bool is_text(const JsonValue* v) { return v && v->is_string(); }
bool is_array(const JsonValue* v) { return v && v->is_array(); }

// Five commas mean at least six fields, as many as the f51 to f56 that the paths using this check
// ask for. An empty klines array has no element 0 and therefore fails.
bool klines_row_ok(const JsonValue& v) {
  const JsonValue* row = json_pointer(v, "/data/klines/0");
  if (!is_text(row)) return false;
  std::size_t commas = 0;
  for (char c : row->as_string()) commas += c == ',';
  return commas >= 5;
}

// provider and path are views that own nothing, so they have to refer to text that outlives the
// probe; the candidates built here use string literals.
struct Candidate {
  std::string_view provider;
  std::string_view path;
  std::function<bool(const JsonValue&)> check;
};

// The order is a preference, since answer takes the first match in it. A provider may be listed
// twice with different paths, and a match on either is enough, which lets an address that serves
// just one of the two still be recognised.
std::vector<Candidate> candidates_of(Market m) {
  switch (m) {
    case Market::US:
      return {
          {"us-equities", "/v8/finance/chart/AAPL?interval=1d&range=5d",
           [](const JsonValue& v) { return is_array(json_pointer(v, "/chart/result/0/indicators/quote")); }},
          {"us-equities", "/v1/finance/search?q=AAPL&quotesCount=1&newsCount=0",
           [](const JsonValue& v) { return v.is_object() && is_array(v.get("quotes")); }},
          {"us-eastmoney",
           "/api/qt/stock/kline/get?secid=105.AAPL&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56&klt=101&"
           "fqt=0&end=20500101&lmt=1",
           klines_row_ok},
      };
    case Market::CRYPTO:
      return {
          {"binance", "/api/v3/exchangeInfo?permissions=SPOT&showPermissionSets=false",
           [](const JsonValue& v) {
             // Looking at element 0 means that an empty symbol list does not match, even if the
             // rest of the reply has the right form.
             return is_text(json_pointer(v, "/symbols/0/baseAsset")) && is_text(json_pointer(v, "/symbols/0/quoteAsset"));
           }},
          {"okx", "/api/v5/public/instruments?instType=SPOT",
           [](const JsonValue& v) {
             // get is called on objects alone, hence the is_object test first. The code is
             // compared as text: a numeric 0 is refused, and so is "00000", which belongs to the
             // bitget check below.
             const JsonValue* code = v.is_object() ? v.get("code") : nullptr;
             return is_text(code) && code->as_string() == "0" && is_text(json_pointer(v, "/data/0/instId")) &&
                    is_text(json_pointer(v, "/data/0/baseCcy"));
           }},
          {"bitget", "/api/v2/spot/public/symbols",
           [](const JsonValue& v) {
             const JsonValue* code = v.is_object() ? v.get("code") : nullptr;
             return is_text(code) && code->as_string() == "00000" && is_text(json_pointer(v, "/data/0/symbol")) &&
                    is_text(json_pointer(v, "/data/0/baseCoin"));
           }},
      };
    case Market::CN:
      return {
          {"cn-equities",
           "/api/qt/stock/kline/get?secid=1.600519&fields1=f1,f2,f3&fields2=f51,f52,f53,f54,f55,f56&klt=101&fqt=0&"
           "end=20500101&lmt=1",
           klines_row_ok},
          {"cn-equities", "/api/suggest/get?input=600519&type=14&count=1",
           [](const JsonValue& v) { return is_array(json_pointer(v, "/QuotationCodeTable/Data")); }},
      };
  }
  return {};
}

// The market is both asked for in the path and checked in the reply, so a bridge that ignores the
// parameter and lists symbols of other markets alone does not match.
Candidate bridge_candidate(Market m) {
  switch (m) {
    case Market::CN:
      return {"bridge-cn", "/symbols?market=CN", [](const JsonValue& v) { return json_has_bridge_symbol(v, Market::CN); }};
    case Market::US:
      return {"bridge-us", "/symbols?market=US", [](const JsonValue& v) { return json_has_bridge_symbol(v, Market::US); }};
    case Market::CRYPTO:
      return {"bridge-crypto", "/symbols?market=CRYPTO",
              [](const JsonValue& v) { return json_has_bridge_symbol(v, Market::CRYPTO); }};
  }
  return {};
}

// Probed for crypto after the first stage has found nothing. The order again settles which id is
// returned when more than one venue's format matches.
constexpr ExchangeVenue kVenueStage[] = {ExchangeVenue::BinanceUsdm,       ExchangeVenue::BinanceCoinm,
                                         ExchangeVenue::OkxSwap,           ExchangeVenue::OkxFutures,
                                         ExchangeVenue::BitgetUsdtFutures, ExchangeVenue::BitgetUsdcFutures,
                                         ExchangeVenue::BitgetCoinFutures};

// The context is held by value: a probe may outlive a cancelled detection briefly.
rt::Task<Outcome> probe_candidate(MarketHttp ctx, Candidate c, std::chrono::milliseconds timeout) {
  auto r = co_await probe_user_endpoint(ctx, std::string(c.path), timeout);
  if (!r) co_return tl::unexpected(std::move(r.error()));
  if (c.check(*r)) co_return std::string(c.provider);
  // A symbol list without a bridge symbol is a bridge that misses what identifies it,
  // which the user is told rather than that the format is unknown.
  if (c.provider.starts_with("bridge-") && r->is_array())
    co_return tl::unexpected(DetectError::bridge_without_symbol());
  co_return tl::unexpected(DetectError::unsupported_format());
}

// One row that parses as an instrument of the venue is enough, so rows of an unknown kind before
// it do no harm. An empty list, or one where no row parses, is reported as an unsupported format.
rt::Task<Outcome> probe_venue(MarketHttp ctx, ExchangeVenue v, std::chrono::milliseconds timeout) {
  auto r = co_await probe_user_endpoint(ctx, exchange_instruments_path(v), timeout);
  if (!r) co_return tl::unexpected(std::move(r.error()));
  const bool binance = v == ExchangeVenue::BinanceUsdm || v == ExchangeVenue::BinanceCoinm;
  const JsonValue* rows = r->is_object() ? r->get(binance ? "symbols" : "data") : nullptr;
  if (rows && rows->is_array()) {
    for (const auto& row : rows->as_array())
      if (parse_exchange_instrument(v, row)) co_return std::string(venue_provider_id(v));
  }
  co_return tl::unexpected(DetectError::unsupported_format());
}

// Starts every probe at once on the caller's executor and collects the results in
// the order given, whatever order they finish in. Dropping this cancels them.
rt::Task<std::vector<Outcome>> run_together(std::vector<rt::Task<Outcome>> probes) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<rt::OneshotReceiver<Outcome>> results;
  // The handles have to stay in this frame until the results are in, because they tie the spawned
  // probes to the life of this task.
  std::vector<rt::TaskHandle> handles;
  for (auto& p : probes) {
    auto [tx, rx] = rt::oneshot<Outcome>();
    results.push_back(std::move(rx));
    // The probe and its sender are passed as parameters, not captured: parameters are moved into
    // the coroutine's own frame, while captures would live in the lambda object, which is gone at
    // the end of this statement while the coroutine still runs.
    handles.push_back(rt::spawn(ex, [](rt::Task<Outcome> probe, rt::OneshotSender<Outcome> tx) -> rt::Task<void> {
      tx.send(co_await std::move(probe));
    }(std::move(p), std::move(tx))));
  }
  std::vector<Outcome> out;
  // Waiting in order costs little, as the probes are already running: two that take 3 s and 1 s
  // need about 3 s together, not 4.
  for (auto& rx : results) {
    auto r = co_await rx.recv();
    // A sender that goes away without a result counts as unreachable, which keeps one entry per
    // probe, at the probe's own position.
    out.push_back(r ? std::move(*r) : Outcome(tl::unexpected(DetectError::unreachable())));
  }
  co_return out;
}

// The keyed probes classify more narrowly than the others.
rt::Task<Outcome> keyed_probe(const MarketHttp& ctx, std::string path, std::vector<HttpHeader> headers,
                              std::string provider, Check check, std::chrono::milliseconds timeout) {
  // Uses the plain get, since the key travels in the headers the caller supplies. ctx is a
  // reference here, unlike in the probes that are spawned, so the task must be awaited while the
  // caller's context is alive, as detect does.
  auto req = ctx.get(path);
  if (!req) co_return tl::unexpected(DetectError::invalid_address());
  for (auto& h : headers) req->header(std::move(h.name), std::move(h.value));
  req->header("Connection", "close");
  req->timeout(timeout);
  auto resp = co_await ctx.send(std::move(*req));
  if (!resp) co_return tl::unexpected(DetectError::unreachable());
  // A 500 ends as an unsupported format here, whereas probe_user_endpoint calls it unreachable;
  // 418 and 451 also fall to the default.
  switch (resp->status) {
    case 200: break;
    case 401:
    case 403: co_return tl::unexpected(DetectError::access_denied());
    case 429: co_return tl::unexpected(DetectError::rate_limited());
    default: co_return tl::unexpected(DetectError::unsupported_format());
  }
  if (resp->body_error) co_return tl::unexpected(DetectError::unsupported_format());
  auto value = json::parse_json(resp->body);
  if (!value || !check(*value)) co_return tl::unexpected(DetectError::unsupported_format());
  co_return std::move(provider);
}

bool any_match(const std::vector<Outcome>& v) {
  for (const auto& o : v)
    if (o) return true;
  return false;
}

// Without a match, the failure that tells the user most wins, whatever its position: unreachable
// followed by access denied gives access denied. Unsupported format comes last, so a 404 on one
// path and a 500 on another give unreachable. An empty list is an unsupported format too.
DetectResult answer(const std::vector<Outcome>& results) {
  for (const auto& o : results)
    if (o) return o;
  using Kind = DetectError::Kind;
  // Reading error() below relies on the loop above having returned for any entry that holds a
  // value.
  for (Kind kind : {Kind::BridgeWithoutSymbol, Kind::AccessDenied, Kind::RateLimited, Kind::Unreachable})
    for (const auto& o : results)
      if (o.error().kind == kind) return o;
  return tl::unexpected(DetectError::unsupported_format());
}

rt::Task<DetectResult> detect(Market market, std::string address, std::optional<std::string> api_key,
                              std::optional<std::string> hint, DetectOptions options) {
  auto normalized = validate_api_base_url(address);
  if (!normalized) co_return tl::unexpected(DetectError::invalid_address());
  auto ctx = MarketHttp::create("detect", 4, 4).configure(api_key, *normalized);
  if (!ctx) co_return tl::unexpected(DetectError::invalid_address());

  std::vector<Candidate> list = candidates_of(market);
  // The bridge is tried just for addresses that also pass the stricter bridge rule.
  if (validate_bridge_url(*normalized)) list.push_back(bridge_candidate(market));
  // A hint can empty the list. With "us-finnhub" the first stage sends nothing, and detection goes
  // straight to the keyed probe below.
  if (hint) std::erase_if(list, [&](const Candidate& c) { return c.provider != *hint; });

  std::vector<rt::Task<Outcome>> first;
  for (auto& c : list) first.push_back(probe_candidate(*ctx, std::move(c), options.probe_timeout));
  std::vector<Outcome> results = co_await run_together(std::move(first));

  // These run one after the other and append to results. Without a hint the second is sent even
  // when the first matched, but the first still wins in answer because it stands earlier.
  if (market == Market::US && !any_match(results) && api_key) {
    if (!hint || *hint == "us-finnhub") {
      std::vector<HttpHeader> h{{"X-Finnhub-Token", *api_key}};
      results.push_back(co_await keyed_probe(
          *ctx, "/api/v1/quote?symbol=AAPL", std::move(h), "us-finnhub",
          [](const JsonValue& v) {
            const JsonValue* c = v.is_object() ? v.get("c") : nullptr;
            // A price of 0 or a non-finite number is no match, although the field is there.
            return c && c->is_number() && std::isfinite(c->number_as_f64()) && c->number_as_f64() > 0;
          },
          options.probe_timeout));
    }
    if (!hint || *hint == "us-alpaca") {
      // A key that does not split into an id and a secret sends no request and adds no failure.
      if (auto pair = parse_alpaca_credentials(*api_key)) {
        std::vector<HttpHeader> h{{"APCA-API-KEY-ID", pair->first}, {"APCA-API-SECRET-KEY", pair->second}};
        results.push_back(co_await keyed_probe(
            *ctx, "/v2/stocks/AAPL/trades/latest?feed=iex", std::move(h), "us-alpaca",
            [](const JsonValue& v) {
              const JsonValue* p = json_pointer(v, "/trade/p");
              return p && p->is_number();
            },
            options.probe_timeout));
      }
    }
  }

  if (market == Market::CRYPTO && !any_match(results)) {
    std::vector<rt::Task<Outcome>> venues;
    for (ExchangeVenue v : kVenueStage)
      if (!hint || *hint == venue_provider_id(v)) venues.push_back(probe_venue(*ctx, v, options.probe_timeout));
    // Venue failures join those of the first stage, so an access denied from either stage can
    // become the answer.
    for (auto& o : co_await run_together(std::move(venues))) results.push_back(std::move(o));
  }
  co_return answer(results);
}

}  // namespace

// Looks a value up by JSON Pointer, for example "/data/klines/0", and returns null when a step is
// missing. The result points into value, which must outlive it; the empty pointer gives value
// itself.
const JsonValue* json_pointer(const JsonValue& value, std::string_view pointer) {
  const JsonValue* cur = &value;
  if (pointer.empty()) return cur;
  if (pointer.front() != '/') return nullptr;
  std::size_t pos = 1;
  for (;;) {
    std::size_t next = pointer.find('/', pos);
    std::string token(pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    // The ++i steps past the character just put in, so it is not decoded again: "~01" becomes "~1"
    // and stays that, instead of turning into "/". A "~" followed by anything but 0 or 1 makes the
    // whole lookup fail.
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && token[i + 1] == '1') token.replace(i, 2, "/");
      else if (i + 1 < token.size() && token[i + 1] == '0') token.replace(i, 2, "~");
      else return nullptr;
    }
    if (cur->is_object()) {
      cur = cur->get(token);
    } else if (cur->is_array()) {
      // An index is plain digits without a leading zero: "0" and "10" pass, while "01", "-" and an
      // empty token do not.
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos ||
          (token.size() > 1 && token[0] == '0'))
        return nullptr;
      std::size_t idx = std::stoull(token);
      if (idx >= cur->as_array().size()) return nullptr;
      cur = &cur->as_array()[idx];
    } else {
      return nullptr;
    }
    if (!cur) return nullptr;
    if (next == std::string_view::npos) return cur;
    pos = next + 1;
  }
}

// Entries that cannot be read as a symbol are skipped, so one good entry among them is enough.
bool json_has_bridge_symbol(const JsonValue& value, Market market) {
  if (!value.is_array()) return false;
  for (const auto& e : value.as_array()) {
    auto s = json::read_symbol_info_value(e);
    if (s && s->id.market == market && s->id.exchange == "BRIDGE") return true;
  }
  return false;
}

rt::Task<tl::expected<JsonValue, DetectError>> probe_user_endpoint(const MarketHttp& context, std::string path,
                                                                   std::chrono::milliseconds timeout) {
  auto req = context.authorized_get(path);
  if (!req) co_return tl::unexpected(DetectError::invalid_address());
  // Every probe on a connection of its own, closed after the answer: a server that
  // serves one connection at a time (Python's plain HTTPServer, say) would otherwise
  // hold the kept-alive connection of its first probe and leave the others to time out.
  req->header("Connection", "close");
  req->timeout(timeout);
  auto resp = co_await context.send(std::move(*req));
  if (!resp) co_return tl::unexpected(DetectError::unreachable());
  const auto status = resp->status;
  // Other 2xx codes, such as 204, are not read and end as an unsupported format.
  if (status == 200) {
    if (resp->body_error) co_return tl::unexpected(DetectError::unsupported_format());
    auto value = json::parse_json(resp->body);
    if (!value) co_return tl::unexpected(DetectError::unsupported_format());
    co_return std::move(*value);
  }
  // 451, a refusal on legal grounds, is grouped with 401 and 403, and 418 with 429. A 5xx counts
  // as unreachable because it says nothing about the format, while a 404 means that this API is
  // not served here.
  if (status == 401 || status == 403 || status == 451) co_return tl::unexpected(DetectError::access_denied());
  if (status == 418 || status == 429) co_return tl::unexpected(DetectError::rate_limited());
  if (status >= 500 && status <= 599) co_return tl::unexpected(DetectError::unreachable());
  co_return tl::unexpected(DetectError::unsupported_format());
}

rt::Task<DetectResult> detect_market_api(Market market, std::string address, std::optional<std::string> api_key,
                                         std::optional<std::string> hint) {
  return detect_market_api(market, std::move(address), std::move(api_key), std::move(hint), DetectOptions());
}

rt::Task<DetectResult> detect_market_api(Market market, std::string address, std::optional<std::string> api_key,
                                         std::optional<std::string> hint, DetectOptions options) {
  using namespace asio::experimental::awaitable_operators;
  // One limit for all stages together, on top of the timeout of each probe, because stages that
  // run in sequence add up their waits.
  asio::steady_timer deadline(co_await asio::this_coro::executor, options.deadline);
  // Whichever side finishes first cancels the other. Index 1 is the timer: matches gathered by
  // then are dropped with detect, and the caller is told unreachable.
  auto r = co_await (detect(market, std::move(address), std::move(api_key), std::move(hint), options) ||
                     deadline.async_wait(asio::use_awaitable));
  if (r.index() == 1) co_return tl::unexpected(DetectError::unreachable());
  co_return std::move(std::get<0>(r));
}

}  // namespace qx::adapters
