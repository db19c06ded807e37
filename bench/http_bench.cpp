// Requests through the HTTP client to a loopback server that answers at once: how
// many complete per second with N in flight together on the transfer engine.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "qx/adapters/transport/http.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Keeps connections alive and answers every request with a two-byte body, on one
// thread of its own.
class LoopbackServer {
 public:
  // Port 0 lets the system pick a free port, which is read back below for url().
  LoopbackServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when the io_context has no
    // work.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackServer() {
    // After stop, run() returns and the join completes; destroying a thread that is still joinable
    // would terminate the program.
    asio::post(io_, [this] { io_.stop(); });
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/q"; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }
  // The socket is taken by value, so the coroutine owns the connection and closes it when it
  // returns.
  static asio::awaitable<void> serve(tcp::socket s) {
    static const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    asio::streambuf buf;
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Drops just the request that was read, blank line included. Bytes already received beyond
      // it stay in buf for the next round, so buf lives outside the loop.
      buf.consume(n);
      co_await asio::async_write(s, asio::buffer(kReply), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The client and the counter are borrowed and must outlive the task. The counter is a plain int
// because one thread runs the io_context these tasks are spawned on.
qx::rt::Task<void> one(const qx::adapters::HttpClient* client, std::string url, int* ok) {
  auto r = co_await client->send(qx::adapters::HttpRequest("GET", std::move(url)));
  if (r && r->status == 200) ++*ok;
}

void BM_HttpRequestsInFlight(benchmark::State& state) {
  LoopbackServer server;
  qx::adapters::HttpClientOptions o;
  o.user_agent = "Orvex/0.1";
  o.use_proxy_setting = false;
  auto client = *qx::adapters::HttpClient::build(o);
  const int n = static_cast<int>(state.range(0));
  const std::string url = server.url();
  for (auto _ : state) {
    // A new context per iteration, since one whose run() has finished needs a restart before it
    // can run again.
    asio::io_context io;
    int ok = 0;
    for (int i = 0; i < n; ++i) asio::co_spawn(io, one(&client, url, &ok), asio::detached);
    io.run();
    if (ok != n) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// Wall time is used because part of the work happens on the server's thread, which the benchmark
// thread's CPU time leaves out.
BENCHMARK(BM_HttpRequestsInFlight)->Arg(1)->Arg(32)->Arg(256)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
