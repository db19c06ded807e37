#include "loopback_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "loopback_socket.hpp"

namespace qx::test {

namespace asio = boost::asio;

void TcpConn::write(std::string_view data) { asio::write(socket_of(*this), asio::buffer(data.data(), data.size())); }

std::size_t TcpConn::read_some(char* data, std::size_t size) {
  boost::system::error_code ec;
  const std::size_t n = socket_of(*this).read_some(asio::buffer(data, size), ec);
  return ec ? 0 : n;
}

void TcpConn::shutdown() {
  boost::system::error_code ec;
  socket_of(*this).shutdown(tcp::socket::shutdown_both, ec);
}

int TcpConn::native_handle() { return socket_of(*this).native_handle(); }

std::uint16_t unused_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct LoopbackServer::Impl {
  explicit Impl(RawHandler raw) : raw(std::move(raw)), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  void accept_loop() {
    for (;;) {
      tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      if (stop || ec) return;
      conns.emplace_back([this, s = std::move(s)]() mutable {
        TcpConn::Socket socket{std::move(s)};
        TcpConn conn(socket);
        try {
          raw(conn);
        } catch (...) {
        }
      });
    }
  }

  RawHandler raw;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::atomic<bool> stop{false};
  std::thread accept_thread;
  std::vector<std::thread> conns;
};

LoopbackServer::LoopbackServer(RawHandler raw) : impl_(std::make_unique<Impl>(std::move(raw))) {
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  impl_->stop = true;
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  } catch (...) {
  }
  impl_->accept_thread.join();
  for (auto& t : impl_->conns) t.join();
}

std::string read_head(TcpConn& s) {
  asio::streambuf buf;
  asio::read_until(socket_of(s), buf, "\r\n\r\n");
  std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  return all.substr(0, all.find("\r\n\r\n") + 4);
}

std::unique_ptr<LoopbackServer> http_server(LoopbackServer::HttpHandler handler) {
  auto holder = std::make_shared<LoopbackServer*>(nullptr);
  auto server = std::make_unique<LoopbackServer>([holder, handler](TcpConn& s) {
    auto req = parse_head(read_head(s));
    (*holder)->record(req);
    std::string reply = handler(req);
    if (!reply.empty()) s.write(reply);
    s.shutdown();
  });
  *holder = server.get();
  return server;
}

}  // namespace qx::test
