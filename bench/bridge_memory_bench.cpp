// What the loopback bridge server holds of large messages, read from /proc/self/status
// (the clients run in the same process; their payload is built once, before the
// baseline, and Beast masks it in small pieces as it writes):
//   - IdlePagesAfterALargeCall: four pages each sent one 95 MiB call and were answered;
//     what the process holds over its baseline while they stay open.
//   - PagesSendingALargeCallAtOnce: four pages send 95 MiB at the same moment; the peak
//     over the baseline while they are read.
//   - APageThatDoesNotRead: 64 MiB frames to a page that reads nothing, until it is cut
//     off; the peak over the baseline.
// Each runs once; the figures are the counters (MiB), not the times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t kCall = 95u << 20;
constexpr std::size_t kReply = 64u << 20;
constexpr int kPages = 4;

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stod(line.substr(n + 1)) / 1024.0;
  return 0;
}

double rss_mib() { return status_mib("VmRSS"); }
double peak_mib() { return status_mib("VmHWM"); }
// Starts the peak over from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The server, answering every call at once and dropping its payload.
std::unique_ptr<qx::platform::BridgeServer> start_server() {
  qx::platform::ServerOptions o;
  o.on_call = [](qx::platform::IncomingCall call) { call.page->reply(call.id, qx::platform::Reply::null()); };
  auto s = qx::platform::BridgeServer::start(std::move(o));
  if (!s) std::abort();
  return std::move(*s);
}

std::string login(const qx::platform::BridgeServer& server) {
  const auto port = server.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string target = server.launch_address().substr(("http://" + host).size());
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  req.keep_alive(false);
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  const std::string set(res[http::field::set_cookie]);
  return set.substr(0, set.find(';'));
}

struct Page {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};

  Page(const qx::platform::BridgeServer& server, const std::string& cookie, const std::string& label) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/ipc?window=" + label);
  }

  // A raw call with `body`, answered before this returns.
  void call(const std::string& body) {
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({"t":"call","id":1,"cmd":"save","raw":true})")));
    ws.binary(true);
    ws.write(asio::buffer(body));
    beast::flat_buffer reply;
    ws.read(reply);
  }
};

std::vector<std::unique_ptr<Page>> open_pages(const qx::platform::BridgeServer& server) {
  const auto cookie = login(server);
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < kPages; ++i)
    pages.push_back(std::make_unique<Page>(server, cookie, i == 0 ? "main" : "qx-win-" + std::to_string(i)));
  return pages;
}

void BM_IdlePagesAfterALargeCall(benchmark::State& state) {
  const std::string body(kCall, 'x');
  for (auto _ : state) {
    auto server = start_server();
    auto pages = open_pages(*server);
    const double before = rss_mib();
    for (auto& p : pages) p->call(body);
    state.counters["held_MiB"] = rss_mib() - before;
  }
}
BENCHMARK(BM_IdlePagesAfterALargeCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PagesSendingALargeCallAtOnce(benchmark::State& state) {
  const std::string body(kCall, 'x');
  for (auto _ : state) {
    auto server = start_server();
    auto pages = open_pages(*server);
    const double before = rss_mib();
    reset_peak();
    std::vector<std::thread> senders;
    for (auto& p : pages) senders.emplace_back([&body, page = p.get()] { page->call(body); });
    for (auto& t : senders) t.join();
    state.counters["peak_MiB"] = peak_mib() - before;
  }
}
BENCHMARK(BM_PagesSendingALargeCallAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_APageThatDoesNotRead(benchmark::State& state) {
  const std::string frame = R"({"t":"event","name":"bulk","payload":")" + std::string(kReply, 'x') + "\"}";
  for (auto _ : state) {
    auto server = start_server();
    auto pages = open_pages(*server);
    while (server->pages().size() < pages.size()) std::this_thread::yield();
    auto page = server->pages().front();
    const double before = rss_mib();
    reset_peak();
    int accepted = 0;
    if (page->send_frame(frame)) ++accepted;
    // The next ones come while the first is being written, as replies spaced in time do.
    while (pages.front()->ws.next_layer().available() == 0) std::this_thread::yield();
    while (page->send_frame(frame)) ++accepted;
    state.counters["peak_MiB"] = peak_mib() - before;
    state.counters["frames_taken"] = accepted;
  }
}
BENCHMARK(BM_APageThatDoesNotRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
