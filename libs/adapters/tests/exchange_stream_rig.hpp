#pragma once
// What the exchange stream tests share: a context whose endpoints are a stand-in
// server's, with short timings, and a bounded wait for the next event.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "qx/adapters/exchange_venues/exchange_streams.hpp"
#include "qx/testing/runtime_thread.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters::test_streams {

using namespace std::chrono_literals;
using test::RuntimeThread;
using test::WsStreamServer;

inline SymbolId sym(const std::string& exchange, const std::string& code) {
  return *SymbolId::create(Market::CRYPTO, exchange, code);
}

inline BackoffPolicy quick_backoff() {
  BackoffPolicy p;  // no jitter
  p.initial = 20ms;
  p.cap = 160ms;
  p.stable_after = 10s;
  p.rate_limit_floor = 300ms;
  return p;
}

// A context whose every endpoint is `url` + the venue's path, with short timings.
inline std::shared_ptr<ExchangeStreamContext> context(RuntimeThread& rt, const WsStreamServer& server) {
  auto ctx = std::make_shared<ExchangeStreamContext>();
  ctx->spawn = rt.spawner();
  const WsStreamServer* s = &server;
  ctx->endpoint = [s](const StreamVenue& v, StreamKind k) { return s->url(std::string(stream_endpoint_path(v, k))); };
  ctx->ws_options = WsOptions(server.ca_file());
  ctx->timings.connect_timeout = 5s;
  ctx->timings.keepalive = 10s;
  ctx->timings.stale_after = 30s;
  ctx->timings.reader_check = 20ms;
  ctx->timings.backoff = quick_backoff();
  return ctx;
}

// The next event within a generous bound; none when the channel closed.
inline std::optional<StreamEvent> next_event(rt::ChannelReceiver<StreamEvent>& rx) {
  boost::asio::io_context io;
  std::optional<StreamEvent> out;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> rt::Task<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer limit(io, 20s);
        auto r = co_await (rx.recv() || limit.async_wait(boost::asio::use_awaitable));
        if (r.index() == 0) out = std::move(std::get<0>(r));
        done = true;
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(done);
  return out;
}

}  // namespace qx::adapters::test_streams
