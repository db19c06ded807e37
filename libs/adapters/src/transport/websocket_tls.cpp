// TLS for the WebSocket client, over any stream: to the target directly, to an https
// proxy, and to the target inside that proxy's tunnel. Compiled here, once.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "transport/websocket_stream.hpp"

namespace qx::adapters::ws_detail {

namespace {

using TlsStream = beast::ssl_stream<AnyStream>;

class TlsIo final : public AnyStream::Io {
 public:
  TlsIo(AnyStream next, std::shared_ptr<ssl::context> ctx) : ctx_(std::move(ctx)), tls_(std::move(next), *ctx_) {}

  TlsStream& tls() { return tls_; }

  AnyStream::executor_type executor() override { return tls_.get_executor(); }
  tcp::socket& socket() override { return tls_.next_layer().lowest_layer(); }
  void read_some(asio::mutable_buffer buffer, ErasedIo handler) override {
    tls_.async_read_some(buffer, std::move(handler));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ErasedIo handler) override {
    tls_.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, ErasedDone handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, tls_, std::move(handler));
  }

 private:
  std::shared_ptr<ssl::context> ctx_;  // outlives the stream that uses it
  TlsStream tls_;
};

}  // namespace

bool is_tls_truncation(const error_code& ec) { return ec == ssl::error::stream_truncated; }
bool is_tls_error(const error_code& ec) { return ec.category() == asio::error::get_ssl_category(); }

std::shared_ptr<ssl::context> tls_context(const WsOptions& options) {
  // One context for the system's store, shared by every connection; a private
  // trust file gets a context of its own.
  static std::shared_ptr<ssl::context> system = [] {
    auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    return c;
  }();
  if (options.ca_file.empty()) return system;
  auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  c->load_verify_file(options.ca_file, ec);
  c->set_verify_mode(ssl::verify_peer);
  return c;
}

rt::Task<tl::expected<AnyStream, WsError>> start_tls(AnyStream next, std::string host,
                                                     std::shared_ptr<ssl::context> ctx, bool name_always) {
  auto io = std::make_unique<TlsIo>(std::move(next), std::move(ctx));
  auto& tls = io->tls();
  error_code ec;
  if (!name_always) asio::ip::make_address(host, ec);
  if ((name_always || ec) && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    co_return tl::unexpected(WsError{WsErrorKind::Tls, IoErrorKind::Other, "cannot set the TLS server name"});
  tls.set_verify_callback(ssl::host_name_verification(host));
  auto [tec] = co_await erased<ErasedDone>(
      [&](ErasedDone h) { tls.async_handshake(ssl::stream_base::client, std::move(h)); });
  if (tec) co_return tl::unexpected(WsError{WsErrorKind::Tls, IoErrorKind::Other, tec.message()});
  co_return AnyStream(std::move(io));
}

}  // namespace qx::adapters::ws_detail
