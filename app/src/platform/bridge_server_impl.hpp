#pragma once
// The loopback server's shared state, seen by the server and its page sessions only.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/access.hpp"
#include "platform/bridge_server.hpp"
#include "platform/incoming_budget.hpp"

namespace qx::platform {

class PageSession;

struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        incoming(std::make_shared<IncomingBudget>(options.max_incoming_bytes, options.max_message,
                                                  options.incoming_reserve)) {}

  ServerOptions options;
  // Shared with the holds of the calls handed on, which may outlive the server.
  std::shared_ptr<IncomingBudget> incoming;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  // The accept loop's pause while the process is out of file descriptors.
  boost::asio::steady_timer accept_pause{io};
  std::unique_ptr<AccessGate> gate;
  std::vector<std::thread> threads;
  mutable std::mutex pages_mutex;
  std::vector<std::weak_ptr<PageSession>> pages;
  // Plain HTTP connections, so that stopping can close the idle ones.
  struct Conn {
    boost::asio::any_io_executor ex;
    boost::beast::tcp_stream* stream = nullptr;  // touched only on the connection's strand
  };
  std::vector<std::weak_ptr<Conn>> conns;
  std::atomic<bool> stopped{false};

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  Response respond(const Request& req);
  void add_page(const std::shared_ptr<PageSession>& p);
  bool window_key_ok(std::string_view label, const std::optional<std::string>& key) const;
  // Exactly one Host header, naming our address: with two, servers and proxies differ
  // on which one counts, and the check must not depend on that.
  bool single_host_ok(const Request& req) const;
  std::vector<std::shared_ptr<PageSession>> live_pages(bool include_unopened = false) const;
};

}  // namespace qx::platform
