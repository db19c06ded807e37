#include "qx/adapters/bridge/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

constexpr std::chrono::milliseconds kBridgeTimeout{8000};
constexpr std::string_view kBridgeUserAgent = "Orvex-Bridge/0.1";

HttpClient bridge_client() {
  HttpClientOptions o;
  o.timeout = kBridgeTimeout;
  o.user_agent = std::string(kBridgeUserAgent);
  o.use_proxy_setting = false;  // a loopback server: never through the user's proxy
  return *HttpClient::build(std::move(o));
}

bool exchange_allowed(std::optional<Market> adapter_market, std::string_view exchange) {
  if (exchange == "BRIDGE") return true;
  if (!adapter_market) return false;
  switch (*adapter_market) {
    case Market::CN: return exchange == "SSE" || exchange == "SZSE" || exchange == "BSE";
    case Market::US: return exchange == "NASDAQ" || exchange == "NYSE" || exchange == "ARCA" || exchange == "AMEX";
    case Market::CRYPTO: return false;
  }
  return false;
}

// Daily, weekly and monthly bars of an equity market stand for a trading day, week or
// month, whatever clock the bridge stamped them on; they are read by their date and
// stamped where the market's own bars of that date begin, so that they join the live
// buckets and the trading-day continuity check.
bool dated_bars(const SymbolId& symbol, const Timeframe& tf) {
  return symbol.market != Market::CRYPTO && (tf == Timeframe::D1 || tf == Timeframe::W1 || tf == Timeframe::Mo1);
}

MarketError body_read_error(const HttpError& e) {
  if (e.is_timeout()) return MarketError::request_timed_out();
  return MarketError::parse(e.message);
}

using Query = std::vector<std::pair<std::string, std::string>>;

Query bars_query(const HistoryRequest& request) {
  Query query;
  query.emplace_back("symbol", request.symbol.to_string());
  query.emplace_back("timeframe", request.timeframe.code());
  query.emplace_back("limit", std::to_string(request.limit));
  if (request.start) {
    // A bar the bridge stamps earlier on the same date (00:00 UTC, local midnight) than
    // the market's own stamp must not fall before the start.
    const bool dated = dated_bars(request.symbol, request.timeframe);
    const std::int64_t start = dated ? math::sat_sub(*request.start, math::kMsPerDay) : *request.start;
    query.emplace_back("start_time", std::to_string(start));
  }
  if (request.end) query.emplace_back("end_time", std::to_string(*request.end));
  return query;
}

// The bars of a reply body: each checked, stamped by its date where that applies,
// sorted, and one per time.
MarketResult<std::vector<Bar>> read_bars_reply(const HistoryRequest& request, const std::string& body) {
  auto bars = json::from_json<std::vector<Bar>>(body);
  if (!bars) return tl::unexpected(MarketError::parse(bars.error().text()));
  const Market market = request.symbol.market;
  const bool dated = dated_bars(request.symbol, request.timeframe);
  for (Bar& b : *bars) {
    if (!b.is_valid())
      return tl::unexpected(MarketError::parse("invalid bridge OHLCV at " + math::market_time_text(b.time, market)));
    if (dated) b.time = math::session_bucket_of_dated_bar(b.time, request.timeframe, market);
  }
  std::stable_sort(bars->begin(), bars->end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  for (std::size_t i = 1; i < bars->size(); ++i) {
    const Bar& a = (*bars)[i - 1];
    const Bar& b = (*bars)[i];
    if (a.time == b.time && !(a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
                              a.volume == b.volume))
      return tl::unexpected(MarketError::parse("conflicting bridge candles at the same timestamp"));
  }
  dedup_bars_by_time(*bars);
  return std::move(*bars);
}

// A bridge of one's own serves the timeframes its data tool exports and refuses the
// others as a bad request (422 from frameworks that check the parameter themselves).
// The bridge is up and answering: the refusal is about the timeframe, not the network.
bool refuses_timeframe(const tl::expected<HttpResponse, HttpError>& response) {
  return response && (response->status == 400 || response->status == 422);
}

}  // namespace

std::string_view bridge_provider_id(std::optional<Market> market) {
  if (!market) return "localhost-bridge";
  switch (*market) {
    case Market::CN: return "bridge-cn";
    case Market::US: return "bridge-us";
    case Market::CRYPTO: return "bridge-crypto";
  }
  return "localhost-bridge";
}

BridgeAdapter::BridgeAdapter(std::optional<Market> market, StreamDriver driver, WallClock now_ms)
    : source_key_(bridge_provider_id(market)),
      limiter_(RateLimiter::create(30, 15)),
      client_(bridge_client()),
      settings_(std::make_shared<SettingsCell>()),
      market_(market),
      driver_(std::move(driver)),
      now_ms_(now_ms ? std::move(now_ms) : WallClock(&now_epoch_ms)) {}

std::shared_ptr<BridgeAdapter> BridgeAdapter::localhost(StreamDriver driver, WallClock now_ms) {
  return std::make_shared<BridgeAdapter>(std::nullopt, std::move(driver), std::move(now_ms));
}

std::shared_ptr<BridgeAdapter> BridgeAdapter::create(Market market, StreamDriver driver, WallClock now_ms) {
  return std::make_shared<BridgeAdapter>(market, std::move(driver), std::move(now_ms));
}

BridgeSettings BridgeAdapter::read_bridge_settings() const {
  std::shared_lock lock(settings_->m);
  return settings_->value;
}

ProviderDescriptor BridgeAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(id());
  d.display_name = std::string(kBridgeDisplayName);
  if (market_) {
    d.markets = {*market_};
  } else {
    d.markets = {Market::CN, Market::US, Market::CRYPTO};
    d.preset_endpoint = std::string(kBridgeDefaultEndpoint);
  }
  d.max_bars_per_request = 10000;
  d.rate_capacity = 30.0;
  d.rate_per_second = 15.0;
  d.supports_websocket = false;
  d.requires_api_key = false;
  d.supports_endpoint_config = true;
  return d;
}

std::uint64_t BridgeAdapter::max_bars_per_request(const Timeframe&) const {
  return std::max<std::uint64_t>(descriptor().max_bars_per_request, 1);
}

MarketResult<void> BridgeAdapter::update_settings(std::optional<std::string_view> api_key,
                                               std::optional<std::string_view> endpoint) {
  std::optional<std::string> validated;
  if (endpoint && !trim_unicode_ws(*endpoint).empty()) {
    auto v = validate_bridge_url(*endpoint);
    if (!v) return tl::unexpected(v.error());
    validated = std::move(*v);
  }
  std::unique_lock lock(settings_->m);
  if (validated) settings_->value.endpoint = std::move(*validated);
  std::optional<std::string> key;
  if (api_key) {
    std::string_view t = trim_unicode_ws(*api_key);
    if (!t.empty()) key = std::string(t);
  }
  settings_->value.api_key = std::move(key);
  return {};
}

MarketResult<std::shared_ptr<MarketAdapter>> BridgeAdapter::with_settings(std::optional<std::string_view> api_key,
                                                                       std::optional<std::string_view> endpoint) const {
  auto fresh = std::make_shared<BridgeAdapter>(market_, driver_, now_ms_);
  fresh->limiter_ = limiter_;  // tokens and back-off survive the rebuild
  if (auto r = fresh->update_settings(api_key, endpoint); !r) return tl::unexpected(r.error());
  fresh->source_key_ = std::string(id()) + "@" + fresh->read_bridge_settings().endpoint;
  return fresh;
}

rt::Task<tl::expected<HttpResponse, HttpError>> BridgeAdapter::send(
    std::string path, std::vector<std::pair<std::string, std::string>> query, RequestPriority p) const {
  BridgeSettings s = read_bridge_settings();
  HttpRequest req("GET", s.endpoint + path);
  for (const auto& [k, v] : query) req.query(k, v);
  if (s.api_key) req.header("Authorization", "Bearer " + *s.api_key);
  // A loopback connection costs nothing to open, and a bridge that serves one
  // connection at a time would stall the requests behind a kept-alive one.
  req.header("Connection", "close");
  return send_rate_limited(limiter_, PreparedRequest{client_, std::move(req)}, p);
}

MarketResult<std::string> BridgeAdapter::checked_body(tl::expected<HttpResponse, HttpError> response,
                                                      BridgeAsks asks) const {
  // Every request maps failures the way the other sources do: a time-out stays a
  // time-out, 429 is a refusal, and anything outside 2xx (redirects included) is an
  // answer that is not data rather than a body to read.
  if (!response) return tl::unexpected(http_error_to_market_error(response.error()));
  if (response->status == 429) return tl::unexpected(MarketError::rate_limited(std::string(id())));
  if (response->status < 200 || response->status > 299) {
    MarketError refused = status_error(refusals::bridge_status(status_with_reason(response->status)));
    // A bridge of one's own answers 404 for a symbol its data tool does not export.
    if (asks == BridgeAsks::OneSymbol && response->status == 404)
      return tl::unexpected(std::move(refused).answered(SourceAnswer::NotServed));
    return tl::unexpected(std::move(refused));
  }
  if (response->body_error) return tl::unexpected(body_read_error(*response->body_error));
  return std::move(response->body);
}

AsyncMarketResult<std::vector<Bar>> BridgeAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  auto response = co_await send("/bars", bars_query(request), p);
  if (refuses_timeframe(response))
    co_return tl::unexpected(MarketError::unsupported_timeframe(std::string(id()), request.timeframe));
  auto body = checked_body(std::move(response), BridgeAsks::OneSymbol);
  if (!body) co_return tl::unexpected(body.error());
  co_return read_bars_reply(request, *body);
}

AsyncMarketResult<std::vector<SymbolInfo>> BridgeAdapter::search_symbols(std::string query_text,
                                                                      std::optional<Market> market,
                                                                      RequestPriority p) const {
  const std::optional<Market> m = market_ ? market_ : market;
  std::vector<std::pair<std::string, std::string>> query;
  query.emplace_back("q", std::string(trim_unicode_ws(query_text)));
  if (m) query.emplace_back("market", std::string(market_text(*m)));
  auto body = checked_body(co_await send("/symbols", std::move(query), p), BridgeAsks::List);
  if (!body) co_return tl::unexpected(body.error());
  auto hits = json::from_json<std::vector<SymbolInfo>>(*body);
  if (!hits) co_return tl::unexpected(MarketError::parse(hits.error().text()));
  std::erase_if(*hits, [&](const SymbolInfo& s) {
    return (m && s.id.market != *m) || !exchange_allowed(market_, s.id.exchange);
  });
  co_return std::move(*hits);
}

AsyncMarketResult<std::vector<CorporateAction>> BridgeAdapter::fetch_corporate_actions(SymbolId symbol,
                                                                                    RequestPriority p) const {
  std::vector<std::pair<std::string, std::string>> query;
  query.emplace_back("symbol", symbol.to_string());
  auto body = checked_body(co_await send("/actions", std::move(query), p), BridgeAsks::OneSymbol);
  if (!body) co_return tl::unexpected(body.error());
  auto actions = json::from_json<std::vector<CorporateAction>>(*body);
  if (!actions) co_return tl::unexpected(MarketError::parse(actions.error().text()));
  for (const auto& a : *actions) {
    if (!(a.symbolId == symbol) || !std::isfinite(a.dividendPerShare) || !(a.splitNumerator > 0) ||
        !(a.splitDenominator > 0))
      co_return tl::unexpected(MarketError::parse("Invalid corporate action in Bridge response"));
  }
  co_return std::move(*actions);
}

AsyncMarketResult<QuoteAnswer> BridgeAdapter::fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const {
  QuoteAnswer out;
  out.read = false;
  for (const SymbolId& symbol : symbols) {
    HistoryRequest request;
    request.symbol = symbol;
    request.timeframe = Timeframe::D1;
    request.limit = 2;
    request.end = now_ms_();
    auto response = co_await send("/bars", bars_query(request), p);
    // The day's price is as fresh as this reply: a candle of the day polled before it
    // must not count as newer.
    const std::int64_t fetched = now_ms_();
    // A bridge that is down, slow or refusing would answer the rest of the batch the
    // same way. One that fails a symbol (with an error status, or bad data of its own)
    // or does not have it has still to be asked for the others, a watchlist mixing
    // served and unserved symbols being the rule; a failure is that symbol's to tell.
    auto body = checked_body(std::move(response), BridgeAsks::OneSymbol);
    if (!body) {
      if (source_unreachable(body.error())) co_return tl::unexpected(std::move(body.error()));
      if (body.error().answer != SourceAnswer::NotServed) out.failed.emplace_back(symbol, std::move(body.error()));
      continue;
    }
    auto bars = read_bars_reply(request, *body);
    if (!bars) {
      out.failed.emplace_back(symbol, std::move(bars.error()));
      continue;
    }
    out.read = true;
    if (bars->empty()) continue;
    const Bar& last = bars->back();
    QuoteSnapshot q;
    q.symbol = symbol;
    q.last = last.close;
    q.volume = last.volume;
    q.ts = last.time;
    q.receivedAt = fetched;
    q.source = QuoteSource::Candle;
    q.dayBar = true;
    q.facts.session = symbol.market == Market::CRYPTO ? SessionKind::CONTINUOUS : SessionKind::REGULAR;
    if (bars->size() >= 2) {
      q.facts.dayBase = PricePoint::checked((*bars)[bars->size() - 2].close, last.time);
      if (q.facts.dayBase) q.changePct = (last.close / q.facts.dayBase->price - 1.0) * 100.0;
    }
    out.quotes.push_back(std::make_shared<const QuoteSnapshot>(std::move(q)));
  }
  co_return out;
}

AsyncMarketResult<StreamHandle> BridgeAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  if (!driver_) co_return tl::unexpected(MarketError::invalid_config("live bars of the local bridge are not available"));
  // The stream polls through its own copy, sharing limiter, client and settings.
  auto copy = std::make_shared<BridgeAdapter>(*this);
  co_return driver_(std::move(copy), std::move(request), std::move(sink), kBridgePollInterval);
}

}  // namespace qx::adapters
