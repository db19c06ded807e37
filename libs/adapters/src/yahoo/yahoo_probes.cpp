/*
 * Times two kinds of Yahoo round trip for the adapter's health answers: a small daily chart
 * request and the opening of the streamer's web socket. Both probes are coroutines that take a
 * steady clock reading before the request and return either the elapsed time or the market error
 * that stopped them. The adapter's methods at the end only forward to these free functions, and
 * nothing is kept between calls.
 */
#include "qx/adapters/yahoo/yahoo_probes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/transport/websocket.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "qx/adapters/yahoo/yahoo_chart.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// The close handshake waits for the streamer's answer; a streamer that never sends one
// must not hold the health check, whose round trip is already measured.
constexpr std::chrono::seconds kCloseWait{2};

Duration since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

}  // namespace

AsyncMarketResult<Duration> probe_yahoo_rest(const YahooAdapter& adapter, RequestPriority priority) {
  const auto start = SteadyClock::now();
  auto results = co_await send_yahoo_chart(adapter, "AAPL", "interval=1d&range=5d", priority);
  if (!results) co_return tl::unexpected(std::move(results.error()));
  auto bars = parse_yahoo_chart_result(*results, "1d");
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  // A well-formed answer without bars fails the probe, so a service that replies but has no data
  // does not pass as healthy. The time returned below therefore includes the parse.
  if (bars->empty()) co_return tl::unexpected(MarketError::parse(std::string(kNoYahooChartData)));
  co_return since(start);
}

AsyncMarketResult<Duration> probe_yahoo_ws(const YahooAdapter& adapter) {
  // The refusal comes before the clock starts and before any connection is tried.
  if (!adapter.uses_public_endpoint())
    co_return tl::unexpected(MarketError::invalid_config(refusals::no_web_socket_health()));
  const auto start = SteadyClock::now();
  auto connection = co_await connect_websocket_via_proxy(adapter.config().streamer);
  if (!connection) co_return tl::unexpected(MarketError::network("Yahoo WS: " + connection.error().display()));
  const Duration round_trip = since(start);

  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kCloseWait);
  // The `||` resumes as soon as one side succeeds and cancels the other, so a prompt close does
  // not sit out the full limit. The result is dropped, as it does not change the measured time.
  co_await (connection->close() || limit.async_wait(asio::use_awaitable));
  co_return round_trip;
}

}  // namespace qx::adapters

namespace qx::adapters {

AsyncMarketResult<Duration> YahooAdapter::probe_websocket() const { return probe_yahoo_ws(*this); }

AsyncMarketResult<Duration> YahooAdapter::probe_rest(RequestPriority p) const { return probe_yahoo_rest(*this, p); }

}  // namespace qx::adapters
