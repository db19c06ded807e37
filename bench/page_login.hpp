#pragma once
// How a benchmark's page logs in, as a browser opening the launch address does: one GET
// of the address's target, whose answer sets the session cookie the WebSocket then sends.
// Shared by the benchmarks of the bridge in this process and of the real binary.

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace bench_login {

// The cookie ("name=value") set by the server on 127.0.0.1:`port` for `target`.
inline std::string login_cookie(std::uint16_t port, const std::string& target) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.keep_alive(false);
  http::write(sock, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  const std::string set(res[http::field::set_cookie]);
  return set.substr(0, set.find(';'));
}

}  // namespace bench_login
