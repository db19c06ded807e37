// Many transfers at once on the HTTP client: they all run together on the transfer
// engine, a stalled one ends by its own time-out without holding up the rest, and
// dropped tasks or a dropped client leave nothing running behind them.

#include "qx/adapters/transport/http.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Result = tl::expected<HttpResponse, HttpError>;

// A loopback server on one thread, so that hundreds of open requests cost no thread
// each. Requests for paths under "/hold" are never answered: the server only notes
// when the client hangs up. Every other request waits until `gate` requests have
// arrived in all (held ones included), then is answered with its own path after a
// short pause.
class GatedServer {
 public:
  explicit GatedServer(std::size_t gate) : gate_(gate), acceptor_(io_) {
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen(1024);
    port_ = acceptor_.local_endpoint().port();
    opened_.expires_at(Clock::time_point::max());
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~GatedServer() {
    asio::post(io_, [this] { io_.stop(); });
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t arrived() const { return read([this] { return arrived_; }); }
  std::size_t held() const { return read([this] { return held_; }); }
  std::size_t hung_up() const { return read([this] { return hung_up_; }); }

 private:
  template <class F>
  std::size_t read(F f) const {
    // The counters live on the server thread; ask there.
    std::promise<std::size_t> p;
    asio::post(const_cast<asio::io_context&>(io_), [&] { p.set_value(f()); });
    return p.get_future().get();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket s) {
    boost::system::error_code ec;
    asio::streambuf buf;
    co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    const std::string target = test::parse_head(head).target;
    if (++arrived_ >= gate_) opened_.cancel();
    if (target.rfind("/hold", 0) == 0) {
      ++held_;
      char c;
      co_await s.async_read_some(asio::buffer(&c, 1), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) ++hung_up_;
      co_return;
    }
    if (arrived_ < gate_) co_await opened_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    asio::steady_timer pause(io_, 20ms);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::string reply = test::http_reply(200, target);
    co_await asio::async_write(s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  }

  std::size_t gate_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer opened_{io_};
  std::uint16_t port_ = 0;
  std::size_t arrived_ = 0, held_ = 0, hung_up_ = 0;
  std::thread thread_;
};

HttpClient client_with_timeout(std::chrono::milliseconds timeout) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.user_agent = "Orvex/0.1";
  return *HttpClient::build(o);
}

struct Outcome {
  std::optional<Result> result;
  int rank = -1;  // order of completion among the requests of a test
  Clock::duration took{};
};

rt::Task<void> fetch(const HttpClient* c, HttpRequest req, Outcome* out, int* finished) {
  const auto start = Clock::now();
  Result r = co_await c->send(std::move(req));
  out->took = Clock::now() - start;
  out->rank = (*finished)++;
  out->result = std::move(r);
}

// Waits on the test thread for a condition the server reports, for at most 20 s.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

TEST(HttpConcurrency, FiveHundredRequestsRunAtOnceAndAStalledOneTimesOutAlone) {
  constexpr int kOthers = 499;
  // Nothing is answered before all 500 requests are open at the server at once, which
  // no fixed set of worker threads short of 500 could bring about.
  GatedServer server(kOthers + 1);
  const auto c = client_with_timeout(30s);
  asio::io_context io;
  int finished = 0;
  Outcome stalled;
  std::vector<Outcome> others(kOthers);
  // The stalled request goes first and carries its own time-out.
  asio::co_spawn(io, fetch(&c, HttpRequest("GET", server.base() + "/hold").timeout(4s), &stalled, &finished),
                 asio::detached);
  for (int i = 0; i < kOthers; ++i)
    asio::co_spawn(io, fetch(&c, HttpRequest("GET", server.base() + "/r/" + std::to_string(i)), &others[i], &finished),
                   asio::detached);
  io.run();

  EXPECT_EQ(server.arrived(), static_cast<std::size_t>(kOthers + 1));
  for (int i = 0; i < kOthers; ++i) {
    ASSERT_TRUE(others[i].result) << i;
    ASSERT_TRUE(*others[i].result) << i << ": " << others[i].result->error().message;
    EXPECT_EQ((*others[i].result)->status, 200);
    EXPECT_EQ((*others[i].result)->body, "/r/" + std::to_string(i));
  }
  ASSERT_TRUE(stalled.result);
  ASSERT_FALSE(*stalled.result);
  EXPECT_TRUE(stalled.result->error().is_timeout()) << stalled.result->error().message;
  // The other 499 did not wait for it: it finished last, by its own 4 s time-out,
  // counted from its start (so neither cut short nor stretched to the client's 30 s).
  EXPECT_EQ(stalled.rank, kOthers);
  EXPECT_GE(stalled.took, 3900ms);
  EXPECT_LT(stalled.took, 30s);
  EXPECT_TRUE(eventually([&] { return server.hung_up() == 1; }));
}

TEST(HttpConcurrency, DroppedTasksCloseTheirConnectionsAndTheClientCarriesOn) {
  constexpr int kDropped = 64;
  GatedServer server(0);
  const auto c = client_with_timeout(30s);
  asio::io_context io;
  std::thread runner;
  int finished = 0;
  std::vector<Outcome> dropped(kDropped);
  std::vector<rt::TaskHandle> handles;
  {
    // The tasks run on the io_context's thread; the handles are held here.
    auto guard = asio::make_work_guard(io);
    for (int i = 0; i < kDropped; ++i)
      handles.push_back(rt::spawn(io.get_executor(), fetch(&c, HttpRequest("GET", server.base() + "/hold/" + std::to_string(i)),
                                                           &dropped[i], &finished)));
    runner = std::thread([&] { io.run(); });
    EXPECT_TRUE(eventually([&] { return server.held() == kDropped; }));
    handles.clear();  // cancels every task
    // Removing a transfer from the engine closes its connection at once; the client
    // time-out (30 s) plays no part.
    EXPECT_TRUE(eventually([&] { return server.hung_up() == kDropped; }));
  }
  runner.join();  // returns only once every task has ended: no transfer is left behind
  for (const auto& d : dropped) {
    if (!d.result) continue;  // the task ended at its cancellation point
    ASSERT_FALSE(*d.result);
    EXPECT_EQ(d.result->error().message, "request cancelled");
  }

  io.restart();
  Outcome after;
  asio::co_spawn(io, fetch(&c, HttpRequest("GET", server.base() + "/after"), &after, &finished), asio::detached);
  io.run();
  ASSERT_TRUE(after.result && *after.result);
  EXPECT_EQ((*after.result)->body, "/after");
}

TEST(HttpConcurrency, DestroyingTheAwaitingContextAbandonsItsTransfers) {
  // A runtime shut down with requests in flight: its io_context goes first, the client
  // lives on. The coroutines must be destroyed with their context (never resumed into
  // freed memory later) and their transfers taken out of the engine.
  constexpr int kHeld = 8;
  GatedServer server(0);
  const auto c = client_with_timeout(30s);
  int finished = 0;
  std::vector<Outcome> held(kHeld);
  {
    asio::io_context io;
    for (int i = 0; i < kHeld; ++i)
      asio::co_spawn(io, fetch(&c, HttpRequest("GET", server.base() + "/hold/" + std::to_string(i)), &held[i], &finished),
                     asio::detached);
    io.poll();  // starts every request
    EXPECT_TRUE(eventually([&] { return server.held() == kHeld; }));
  }
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(eventually([&] { return server.hung_up() == kHeld; }));

  asio::io_context io;
  Outcome after;
  asio::co_spawn(io, fetch(&c, HttpRequest("GET", server.base() + "/after"), &after, &finished), asio::detached);
  io.run();
  ASSERT_TRUE(after.result && *after.result);
  EXPECT_EQ((*after.result)->body, "/after");
}

TEST(HttpConcurrency, DroppingTheLastClientEndsItsTransfers) {
  GatedServer server(0);
  std::optional<HttpClient> c = client_with_timeout(30s);
  asio::io_context io;
  int finished = 0;
  Outcome held;
  asio::co_spawn(io, fetch(&*c, HttpRequest("GET", server.base() + "/hold"), &held, &finished), asio::detached);
  std::thread runner([&] { io.run(); });
  EXPECT_TRUE(eventually([&] { return server.held() == 1; }));
  // No other client is alive in this process, so the engine stops with the transfer
  // running: it ends with an error instead of outliving its engine.
  c.reset();
  runner.join();
  ASSERT_TRUE(held.result);
  ASSERT_FALSE(*held.result);
  EXPECT_EQ(held.result->error().message, "the HTTP client was shut down");
  EXPECT_TRUE(eventually([&] { return server.hung_up() == 1; }));

  // A client built afterwards starts a fresh engine.
  auto again = client_with_timeout(30s);
  asio::io_context io2;
  Outcome fresh;
  asio::co_spawn(io2, fetch(&again, HttpRequest("GET", server.base() + "/fresh"), &fresh, &finished), asio::detached);
  io2.run();
  ASSERT_TRUE(fresh.result && *fresh.result);
  EXPECT_EQ((*fresh.result)->body, "/fresh");
}

}  // namespace
}  // namespace qx::adapters
