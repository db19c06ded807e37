#pragma once
// The loopback bridge server as the benchmarks drive it: a server that answers every
// call at once, or the application behind its dispatcher; pages that log in and talk to
// it over a real WebSocket, as the front end does; and what the process holds. Included
// by the bridge benchmarks only.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "commands/app.hpp"
#include "page_login.hpp"
#include "commands/dispatcher.hpp"
#include "platform/bridge_server.hpp"
#include "platform/runtime.hpp"
#include "shell/setup.hpp"

namespace bench_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The server, answering every call at once and dropping its payload.
inline std::unique_ptr<qx::platform::BridgeServer> start_server() {
  qx::platform::ServerOptions o;
  o.on_call = [](qx::platform::IncomingCall call) { call.page->reply(call.id, qx::platform::Reply::null()); };
  auto s = qx::platform::BridgeServer::start(std::move(o));
  if (!s) std::abort();
  return std::move(*s);
}

inline std::string login(const qx::platform::BridgeServer& server) {
  const auto port = server.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return bench_login::login_cookie(port, server.launch_address().substr(("http://" + host).size()));
}

inline double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stod(line.substr(n + 1)) / 1024.0;
  return 0;
}

inline double rss_mib() { return status_mib("VmRSS"); }
inline double peak_mib() { return status_mib("VmHWM"); }
// Starts the peak over from the current size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The application after set-up over a fresh data folder, its dispatcher, and the server
// handing it calls as the program does.
struct Core {
  std::filesystem::path dir;
  std::unique_ptr<qx::app::App> app;
  std::unique_ptr<qx::app::Dispatcher> dispatcher;
  std::unique_ptr<qx::platform::BridgeServer> server;

  Core() {
    char tmpl[] = "/tmp/qx_bridge_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    qx::app::AppOptions o;
    o.workers = 2;
    o.blocking_threads = 2;
    o.test_hooks = true;
    o.data_dir = dir;
    app = std::make_unique<qx::app::App>(std::move(o));
    if (!qx::app::setup_app(*app)) std::abort();
    dispatcher = std::make_unique<qx::app::Dispatcher>(*app);
    dispatcher->set_ready();
    qx::platform::ServerOptions so;
    so.on_call = [this](qx::platform::IncomingCall call) {
      dispatcher->route(std::move(call),
                        [this](std::function<void()> fn) { app->runtime().post_shell(std::move(fn)); });
    };
    auto s = qx::platform::BridgeServer::start(std::move(so));
    if (!s) std::abort();
    server = std::move(*s);
  }
  ~Core() {
    server->stop();
    app->shutdown();
    server.reset();
    dispatcher.reset();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Page {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  // Where the replies of call_text land: taken before any baseline, so that it is a
  // mapping of its own that goes back whole when it is let go (release_replies), and
  // what the client holds does not pass for what the server holds.
  beast::flat_buffer replies;
  std::size_t last_reply_size = 0;

  Page(const qx::platform::BridgeServer& server, const std::string& cookie, const std::string& label) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/ipc?window=" + label);
    ws.read_message_max(128u << 20);  // echoed calls come back as large as they went
    replies.reserve(64u << 20);
  }

  // A raw call with `body`, answered before this returns.
  void call(const std::string& body, const std::string& cmd = "save") {
    ws.text(true);
    ws.write(asio::buffer(R"({"t":"call","id":1,"cmd":")" + cmd + R"(","raw":true})"));
    ws.binary(true);
    ws.write(asio::buffer(body));
    beast::flat_buffer reply;
    ws.read(reply);
  }

  // A call frame as it is, answered before this returns; the reply's first bytes.
  std::string call_text(const std::string& frame) {
    ws.text(true);
    ws.write(asio::buffer(frame));
    ws.read(replies);
    last_reply_size = replies.size();
    const auto data = replies.cdata();
    std::string head(static_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 200));
    replies.consume(replies.size());
    return head;
  }

  // Waits for the next message the core sends this page (a channel's), and lets it go;
  // read where the replies land, so that it too is no part of what the server holds.
  void read_message() {
    ws.read(replies);
    replies.consume(replies.size());
  }

  void release_replies() { replies = beast::flat_buffer(); }
};

}  // namespace bench_bridge
