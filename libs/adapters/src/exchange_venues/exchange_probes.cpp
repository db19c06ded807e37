#include "qx/adapters/exchange_venues/exchange_probes.hpp"
#include "qx/model/refusals.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

// The round trip is measured before the Close; a server that never answers the Close
// must not hold the health check.
constexpr std::chrono::seconds kCloseWait{1};

MarketError ws_failure(const WsError& e) { return MarketError::network("WebSocket: " + e.display()); }

bool text_style(const StreamVenue& v) { return v.kind == StreamVenue::Kind::Okx || v.kind == StreamVenue::Kind::Bitget; }

}  // namespace

AsyncMarketResult<Duration> probe_stream_endpoint(StreamVenue venue, std::string url, WsOptions options) {
  auto opened = co_await connect_websocket_via_proxy(std::move(url), std::move(options));
  if (!opened) co_return tl::unexpected(ws_failure(opened.error()));
  WsConnection ws = std::move(*opened);
  const bool text = text_style(venue);

  const Instant start = SteadyClock::now();
  tl::expected<void, WsError> sent;
  if (text) {
    sent = co_await ws.write_text("ping");
  } else {
    sent = co_await ws.send_ping(std::string(kHealthPingPayload));
  }
  if (!sent) co_return tl::unexpected(ws_failure(sent.error()));
  for (;;) {
    auto frame = co_await ws.read_frame();
    if (!frame) co_return tl::unexpected(ws_failure(frame.error()));
    if (!*frame) co_return tl::unexpected(MarketError::network(refusals::ws_ended_before_pong()));
    const WsFrame& f = **frame;
    // A server Ping is answered by the WebSocket layer before it is seen here.
    if (f.kind == WsFrameKind::Close) co_return tl::unexpected(MarketError::network(refusals::ws_closed_before_pong()));
    const bool reply = text ? (f.kind == WsFrameKind::Text && f.data == "pong")
                            : (f.kind == WsFrameKind::Pong && f.data == kHealthPingPayload);
    if (reply) break;
  }
  const auto round_trip = std::chrono::duration_cast<Duration>(SteadyClock::now() - start);

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kCloseWait);
  co_await (ws.close_without_status() || limit.async_wait(asio::use_awaitable));
  co_return round_trip;
}

rt::Task<MarketResult<std::pair<Duration, Duration>>> join_health_pings(AsyncMarketResult<Duration> first,
                                                                     AsyncMarketResult<Duration> second) {
  auto ex = co_await asio::this_coro::executor;
  // The first failure cancels the other ping; a success waits for its partner.
  auto stop_on_failure = [](std::exception_ptr e, const MarketResult<Duration>& r) {
    return (e || !r) ? asio::cancellation_type::all : asio::cancellation_type::none;
  };
  auto [order, e1, r1, e2, r2] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(first), asio::deferred),
                                                       asio::co_spawn(ex, std::move(second), asio::deferred))
          .async_wait(stop_on_failure, asio::use_awaitable);
  // The failure that came first is the answer; the other was cut short.
  for (std::size_t i : order) {
    const std::exception_ptr& e = i == 0 ? e1 : e2;
    const MarketResult<Duration>& r = i == 0 ? r1 : r2;
    if (e) std::rethrow_exception(e);
    if (!r) co_return tl::unexpected(r.error());
  }
  co_return std::make_pair(*r1, *r2);
}

AsyncMarketResult<Duration> probe_exchange_ws(StreamVenue venue, std::shared_ptr<const ExchangeStreamContext> ctx) {
  WsOptions options = ctx ? ctx->ws_options : WsOptions();
  auto url = [&](StreamKind kind) { return ctx ? ctx->endpoint_for(venue, kind) : stream_endpoint(venue, kind); };
  if (venue.kind != StreamVenue::Kind::Okx)
    co_return co_await probe_stream_endpoint(venue, url(StreamKind::Ticker), std::move(options));
  auto both = co_await join_health_pings(probe_stream_endpoint(venue, url(StreamKind::Candle), options),
                                         probe_stream_endpoint(venue, url(StreamKind::Ticker), options));
  if (!both) co_return tl::unexpected(std::move(both.error()));
  co_return std::max(both->first, both->second);
}

}  // namespace qx::adapters
