#include "platform/bridge_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/access.hpp"
#include "platform/assets.hpp"
#include "platform/bridge_server_impl.hpp"
#include "platform/memory_return.hpp"
#include "platform/page_session.hpp"
#include "qx/model/json_read.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kShellScript =
    "(function(){if(window.__ORVEX_SHELL__)return;var q=new URLSearchParams(location.search);"
    "var label=q.get(\"window\")||q.get(\"windowId\")||\"main\";"
    "window.__ORVEX_SHELL__=Object.freeze({label:label,ipcUrl:\"ws://\"+location.host+\"/ipc?window=\"+"
    "encodeURIComponent(label)});})();\n";

// While accepting fails (above all when the process is out of file descriptors, and
// the waiting connection stays ready to accept), the loop pauses before it tries again,
// longer each time up to the bound, rather than spin until connections close.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLongestAcceptPause{500};

// Accepting fails with the system's own error numbers.
bool out_of_descriptors(const boost::system::error_code& ec) {
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

bool all_of_chars(std::string_view s, bool (*ok)(char)) {
  for (char c : s)
    if (!ok(c)) return false;
  return true;
}

// "main", a detached window's "qx-win-N", or the id a page opened as detached without
// a window of its own gives itself ("page-" and 16 hex digits), so it cannot pass for
// the main window and take over its subscriptions.
bool valid_label(std::string_view l) {
  if (l == "main") return true;
  constexpr std::string_view win = "qx-win-";
  if (l.size() > win.size() && l.size() <= win.size() + 19 && l.substr(0, win.size()) == win)
    return all_of_chars(l.substr(win.size()), [](char c) { return c >= '0' && c <= '9'; });
  constexpr std::string_view page = "page-";
  if (l.size() == page.size() + 16 && l.substr(0, page.size()) == page)
    return all_of_chars(l.substr(page.size()),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return false;
}

bool accepts_br(std::string_view accept_encoding) {
  // Enough for browsers: they list "br" as a token, without a zero q-value.
  std::size_t pos = 0;
  while ((pos = accept_encoding.find("br", pos)) != std::string_view::npos) {
    bool start_ok = pos == 0 || accept_encoding[pos - 1] == ' ' || accept_encoding[pos - 1] == ',';
    bool end_ok = pos + 2 == accept_encoding.size() || accept_encoding[pos + 2] == ',' ||
                  accept_encoding[pos + 2] == ';' || accept_encoding[pos + 2] == ' ';
    if (start_ok && end_ok) {
      auto rest = accept_encoding.substr(pos + 2);
      auto comma = rest.find(',');
      auto params = rest.substr(0, comma);
      return params.find("q=0") == std::string_view::npos || params.find("q=0.") != std::string_view::npos;
    }
    pos += 2;
  }
  return false;
}

}  // namespace

bool BridgeServer::Impl::single_host_ok(const Request& req) const {
  return req.count(http::field::host) == 1 && gate->host_ok(req[http::field::host]);
}

void BridgeServer::Impl::add_page(const std::shared_ptr<PageSession>& p) {
  std::lock_guard lock(pages_mutex);
  std::erase_if(pages, [](const auto& w) { return w.expired(); });
  pages.push_back(p);
}

bool BridgeServer::Impl::window_key_ok(std::string_view label, const std::optional<std::string>& key) const {
  if (!options.window_key) return true;
  const auto expected = options.window_key(label);
  if (!expected || !key || key->size() != expected->size()) return false;
  unsigned char diff = 0;  // compared in full, so timing tells nothing about the key
  for (std::size_t i = 0; i < key->size(); ++i) diff |= static_cast<unsigned char>((*key)[i] ^ (*expected)[i]);
  return diff == 0;
}

std::vector<std::shared_ptr<PageSession>> BridgeServer::Impl::live_pages(bool include_unopened) const {
  std::vector<std::shared_ptr<PageSession>> out;
  std::lock_guard lock(pages_mutex);
  for (const auto& w : pages)
    if (auto p = w.lock(); p && (include_unopened || p->is_open())) out.push_back(std::move(p));
  return out;
}

asio::awaitable<void> BridgeServer::Impl::accept_loop() {
  auto self = shared_from_this();
  std::chrono::milliseconds pause{0};
  bool warned = false;
  for (;;) {
    tcp::socket socket(asio::make_strand(io));
    beast::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (stopped.load()) co_return;
    if (!ec) {
      // Frames go out as they are written: held back for the page's acknowledgement of
      // the one before, a reply right behind an event would wait tens of milliseconds.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (warned) std::fprintf(stderr, "[Orvex] bridge: accepting connections again\n");
      warned = false;
      pause = std::chrono::milliseconds(0);
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
      continue;
    }
    if (!warned && out_of_descriptors(ec)) {
      warned = true;
      std::fprintf(stderr, "[Orvex] WARN: bridge: cannot accept connections: %s; trying again as descriptors free up\n",
                   std::strerror(ec.value()));
    }
    pause = pause.count() == 0 ? kFirstAcceptPause : std::min(2 * pause, kLongestAcceptPause);
    accept_pause.expires_after(pause);
    co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (stopped.load()) co_return;
  }
}

BridgeServer::Impl::Response BridgeServer::Impl::respond(const Request& req) {
  auto plain = [&](http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::move(body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  };
  if (!single_host_ok(req)) return plain(http::status::forbidden, "wrong host\n");
  if (auto origin = req[http::field::origin]; (!origin.empty() && !gate->origin_ok(origin)) || req.count(http::field::origin) > 1)
    return plain(http::status::forbidden, "foreign origin\n");
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return plain(http::status::method_not_allowed, "method not allowed\n");

  const std::string_view target = req.target();
  if (auto location = gate->redeem(target)) {
    http::response<http::string_body> res{http::status::see_other, req.version()};
    res.set(http::field::location, *location);
    res.set(http::field::set_cookie, gate->session_cookie());
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  if (!gate->cookie_ok(req[http::field::cookie]))
    return plain(http::status::forbidden, "Open the address that Orvex printed at start.\n");

  std::string path(target_path(target));
  if (path == "/shell.js") {
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/javascript; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::string(kShellScript);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(path);
  if (!asset) return plain(http::status::not_found, "not found\n");

  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, mime_type_for(path));
  res.set("X-Content-Type-Options", "nosniff");
  const bool html = path.size() >= 5 && path.substr(path.size() - 5) == ".html";
  if (html) {
    res.set("Content-Security-Policy", gate->content_security_policy());
    res.set(http::field::cache_control, "no-store");
    res.set("Referrer-Policy", "no-referrer");
  } else {
    res.set(http::field::cache_control, "no-cache");
  }
  res.set(http::field::vary, "Accept-Encoding");
  if (accepts_br(req[http::field::accept_encoding])) {
    res.set(http::field::content_encoding, "br");
    res.body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
  } else {
    auto raw = decompress_asset(*asset);
    if (!raw) return plain(http::status::internal_server_error, "damaged asset\n");
    res.body() = std::move(*raw);
  }
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

asio::awaitable<void> BridgeServer::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  auto conn = std::make_shared<Conn>();
  conn->ex = stream.get_executor();
  conn->stream = &stream;
  {
    std::lock_guard lock(pages_mutex);
    std::erase_if(conns, [](const auto& w) { return w.expired(); });
    conns.push_back(conn);
  }
  struct Release {
    Conn* c;
    ~Release() { c->stream = nullptr; }
  } release{conn.get()};
  if (stopped.load()) co_return;
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(16 * 1024);
    stream.expires_after(std::chrono::seconds(60));
    try {
      co_await http::async_read(stream, buf, parser, asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      const std::string_view target = req.target();
      auto label = query_param(target, "window").value_or("main");
      const bool allowed = target_path(target) == "/ipc" && single_host_ok(req) &&
                           req.count(http::field::origin) == 1 && gate->origin_ok(req[http::field::origin]) &&
                           gate->cookie_ok(req[http::field::cookie]) &&
                           valid_label(label) &&
                           window_key_ok(label, query_param(target, "key"));
      if (!allowed) {
        http::response<http::string_body> res{http::status::forbidden, req.version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "refused\n";
        res.keep_alive(false);
        res.prepare_payload();
        try {
          co_await http::async_write(stream, res, asio::use_awaitable);
        } catch (const std::exception&) {
        }
        co_return;
      }
      stream.expires_never();
      conn->stream = nullptr;
      auto page = std::make_shared<PageSession>(self, std::move(stream), std::move(label));
      co_await page->run(std::move(req), self);
      co_return;
    }
    auto res = respond(req);
    const bool keep = res.keep_alive();
    try {
      co_await http::async_write(stream, res, asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    if (!keep) {
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
  }
}

BridgeServer::BridgeServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(); }

tl::expected<std::unique_ptr<BridgeServer>, StartError> BridgeServer::start(ServerOptions options) {
  keep_large_buffers_apart();
  auto impl = std::make_shared<Impl>(std::move(options));
  beast::error_code ec;
  auto listen_on = [&](std::uint16_t port) {
    ec.clear();
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      impl->acceptor.close(ignored);
    }
  };
  const auto preferred = impl->options.port == 0 ? impl->options.preferred_port : std::uint16_t{0};
  if (preferred != 0) listen_on(preferred);
  if (preferred == 0 || ec) listen_on(impl->options.port);
  if (ec)
    return tl::unexpected(
        StartError::listen("cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " + ec.message()));
  const auto port = impl->acceptor.local_endpoint().port();
  try {
    impl->gate = std::make_unique<AccessGate>(port, random_hex(16), random_hex(32));
  } catch (const std::exception& e) {
    return tl::unexpected(StartError::access(e.what()));
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  const std::size_t n = impl->options.threads ? impl->options.threads : 1;
  for (std::size_t i = 0; i < n; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

std::uint16_t BridgeServer::port() const { return impl_->gate->port(); }

std::string BridgeServer::launch_address() const { return impl_->gate->launch_address(); }

void BridgeServer::emit(std::string_view name, std::string_view payload_json, bool main_only) {
  const auto frame = std::make_shared<const std::string>(event_frame(name, payload_json));
  for (auto& p : impl_->live_pages())
    if (!main_only || p->label() == "main") p->send_event(frame);
}

std::size_t BridgeServer::open_pages() const { return impl_->live_pages().size(); }

std::vector<std::shared_ptr<Page>> BridgeServer::pages() const {
  std::vector<std::shared_ptr<Page>> out;
  for (auto& p : impl_->live_pages()) out.push_back(std::move(p));
  std::stable_partition(out.begin(), out.end(), [](const auto& p) { return p->label() == "main"; });
  return out;
}

std::size_t BridgeServer::sessions_holding_a_stream_for_testing() const {
  std::size_t n = 0;
  for (const auto& p : impl_->live_pages(true)) n += p->holds_stream();
  return n;
}

std::size_t BridgeServer::largest_read_buffer_for_testing() const {
  std::size_t n = 0;
  for (const auto& p : impl_->live_pages(true)) n = std::max(n, p->read_buffer_capacity());
  return n;
}

std::size_t BridgeServer::incoming_bytes_for_testing() const { return impl_->incoming->in_use(); }

std::size_t BridgeServer::pages_waiting_for_incoming_for_testing() const { return impl_->incoming->waiting(); }

std::size_t BridgeServer::channel_notes_for_testing() const {
  std::size_t n = 0;
  for (const auto& p : impl_->live_pages(true)) n += p->channel_notes();
  return n;
}

void BridgeServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  asio::post(impl_->io, [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->accept_pause.cancel();
  });
  for (auto& p : impl_->live_pages(true)) p->close_now();
  std::vector<std::shared_ptr<Impl::Conn>> conns;
  {
    std::lock_guard lock(impl_->pages_mutex);
    for (auto& w : impl_->conns)
      if (auto c = w.lock()) conns.push_back(std::move(c));
  }
  for (auto& c : conns)
    asio::post(c->ex, [c] {
      if (!c->stream) return;
      beast::error_code ec;
      c->stream->socket().close(ec);
    });
  // Every coroutine ends once its socket is closed; the threads return when no work is left.
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  for (auto& p : impl_->live_pages(true)) p->release_stream_after_stop();
}

std::string_view shell_script() { return kShellScript; }

}  // namespace qx::platform
