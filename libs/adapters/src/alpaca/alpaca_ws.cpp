// Alpaca's trade WebSocket: its address, the messages the client sends, the reader of
// trade messages and the authentication probe.

#include <algorithm>
#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/alpaca/alpaca.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

// The elapsed time is taken before the Close; a server that never answers it must not
// hold the health check.
constexpr std::chrono::seconds kCloseWait{1};

bool same_service(std::string_view endpoint, std::string_view preset) {
  const auto a = parse_url(endpoint);
  const auto b = parse_url(preset);
  return a && b && a->host && a->host == b->host && a->port_or_default() == b->port_or_default();
}

// The service's frame as an error may quote it: no control characters, never the
// user's key id or secret (a service that echoes them must not put them in a status
// line), and at most 200 characters.
std::string quoted_frame(std::string_view text, const std::pair<std::string, std::string>& keys) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    clean.push_back(text[i]);
  }
  for (const std::string& secret : {keys.second, keys.first}) {
    if (secret.empty()) continue;
    for (std::size_t at = clean.find(secret); at != std::string::npos; at = clean.find(secret, at + 3))
      clean.replace(at, secret.size(), "***");
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars++ == kAlpacaRejectionQuote) return clean.substr(0, i);
  }
  return clean;
}

rt::Task<void> close_briefly(WsConnection& ws) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kCloseWait);
  co_await (ws.close_without_status() || limit.async_wait(asio::use_awaitable));
}

}  // namespace

std::string alpaca_ws_url(const AlpacaAdapter& adapter) {
  const AlpacaConfig& config = adapter.config();
  const auto& base = adapter.rest_api().base_url();
  const std::string_view endpoint = base ? std::string_view(*base) : std::string_view(config.rest_base);
  // The preset service is told by its host, not by a text prefix: another host whose
  // name merely begins the same way is the user's own service.
  if (same_service(endpoint, config.rest_base)) return config.stream_url;
  if (endpoint.starts_with("https://")) return "wss://" + std::string(endpoint.substr(8)) + "/v2/iex";
  if (endpoint.starts_with("http://")) return "ws://" + std::string(endpoint.substr(7)) + "/v2/iex";
  return config.stream_url;
}

std::string alpaca_auth_message(std::string_view key_id, std::string_view secret) {
  std::string out = R"({"action":"auth","key":)";
  json::write_string(out, key_id);
  out += R"(,"secret":)";
  json::write_string(out, secret);
  out += '}';
  return out;
}

std::string alpaca_subscribe_message(const std::vector<std::string>& codes) {
  std::string out = R"({"action":"subscribe","trades":[)";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, codes[i]);
  }
  out += "]}";
  return out;
}

std::vector<StreamTrade> parse_alpaca_ws_message(const json::JsonValue& message) {
  std::vector<StreamTrade> out;
  if (!message.is_array()) return out;
  for (const json::JsonValue& e : message.as_array()) {
    const json::JsonValue* type = e.get("T");
    if (!type || !type->is_string() || type->as_string() != "t") continue;
    const json::JsonValue* code = e.get("S");
    const json::JsonValue* price = e.get("p");
    const json::JsonValue* time = e.get("t");
    if (!code || !code->is_string() || !price || !price->is_number() || !time || !time->is_string()) continue;
    StreamTrade trade;
    trade.code = alpaca_request_code(code->as_string());
    trade.price = price->number_as_f64();
    if (!std::isfinite(trade.price) || !(trade.price > 0)) continue;
    const auto ms = parse_rfc3339_ms(time->as_string());
    if (!ms || *ms == 0) continue;
    trade.time = *ms;
    if (const json::JsonValue* size = e.get("s"); size && size->is_number()) {
      const double s = size->number_as_f64();
      trade.volume = std::isfinite(s) && s > 0 ? s : 0;
    }
    out.push_back(std::move(trade));
  }
  return out;
}

TradeProtocol alpaca_trade_protocol(std::string url, std::string key_id, std::string secret,
                                    const std::vector<SymbolId>& symbols) {
  // The stream hands over its codes as a set; the subscription lists them in the order
  // the symbols were asked for.
  std::vector<std::string> order;
  for (const SymbolId& s : symbols) {
    std::string code = alpaca_request_code(s.code);
    if (std::find(order.begin(), order.end(), code) == order.end()) order.push_back(std::move(code));
  }
  TradeProtocol p;
  p.url = std::move(url);
  // The service's reply to the authentication is not awaited: a refused key shows as
  // silence or a closed connection, which the stream's back-off handles.
  p.hello = [key_id = std::move(key_id), secret = std::move(secret),
             order = std::move(order)](const std::vector<std::string>& codes) {
    std::vector<std::string> listed;
    for (const std::string& c : order)
      if (std::find(codes.begin(), codes.end(), c) != codes.end()) listed.push_back(c);
    for (const std::string& c : codes)
      if (std::find(listed.begin(), listed.end(), c) == listed.end()) listed.push_back(c);
    return std::vector<std::string>{alpaca_auth_message(key_id, secret), alpaca_subscribe_message(listed)};
  };
  p.parse = &parse_alpaca_ws_message;
  return p;
}

AsyncMarketResult<Duration> probe_alpaca_ws(const AlpacaAdapter& adapter) {
  const auto keys = adapter.credentials();
  if (!keys) co_return tl::unexpected(MarketError::invalid_config(refusals::alpaca_no_credentials()));
  const AlpacaConfig& config = adapter.config();
  std::string url = alpaca_ws_url(adapter);
  const Instant start = SteadyClock::now();
  WsOptions ws_options = config.trade_options ? config.trade_options->ws : WsOptions();
  auto opened = co_await connect_websocket_via_proxy(std::move(url), std::move(ws_options));
  if (!opened) co_return tl::unexpected(MarketError::network("Alpaca WS: " + opened.error().display()));
  WsConnection ws = std::move(*opened);
  if (auto sent = co_await ws.write_text(alpaca_auth_message(keys->first, keys->second)); !sent)
    co_return tl::unexpected(MarketError::network("Alpaca WS auth: " + sent.error().display()));

  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  // Greetings before the verdict are read past; silence, a non-text frame or the end of
  // the connection leaves the verdict to the stream itself.
  for (int i = 0; i < kAlpacaProbeFrames; ++i) {
    asio::steady_timer wait(ex, config.probe_read_wait);
    auto next = co_await (ws.read_frame() || wait.async_wait(asio::use_awaitable));
    if (next.index() != 0) break;
    auto& frame = std::get<0>(next);
    if (!frame || !*frame || (*frame)->kind != WsFrameKind::Text) break;
    const std::string& text = (*frame)->data;
    if (text.find("\"authenticated\"") != std::string::npos) break;
    if (text.find("\"error\"") != std::string::npos) {
      co_await close_briefly(ws);
      co_return tl::unexpected(
          MarketError::invalid_config("Alpaca WS authentication rejected: " + quoted_frame(text, *keys)));
    }
  }
  const auto elapsed = std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
  co_await close_briefly(ws);
  co_return elapsed;
}

}  // namespace qx::adapters
