#include "platform/bridge_server.hpp"

#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/access.hpp"
#include "platform/assets.hpp"
#include "qx/model/json_read.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxMessage = 100u << 20;  // 100 MiB: a 64 MiB download as base64

constexpr std::string_view kShellScript =
    "(function(){if(window.__ORVEX_SHELL__)return;var q=new URLSearchParams(location.search);"
    "var label=q.get(\"window\")||q.get(\"windowId\")||\"main\";"
    "window.__ORVEX_SHELL__=Object.freeze({label:label,ipcUrl:\"ws://\"+location.host+\"/ipc?window=\"+"
    "encodeURIComponent(label)});})();\n";

// "main" or "qx-win-N": labels the shell hands out; anything else is refused.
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

bool text_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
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

struct Outgoing {
  bool text = true;
  std::string data;
};

}  // namespace

class PageSession;

struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
  ServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<AccessGate> gate;
  std::vector<std::thread> threads;
  mutable std::mutex pages_mutex;
  std::vector<std::weak_ptr<PageSession>> pages;
  // Plain HTTP connections, so that stopping can close the idle ones.
  struct Conn {
    asio::any_io_executor ex;
    beast::tcp_stream* stream = nullptr;  // touched only on the connection's strand
  };
  std::vector<std::weak_ptr<Conn>> conns;
  std::atomic<bool> stopped{false};

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  http::response<http::string_body> respond(const http::request<http::string_body>& req);
  void add_page(const std::shared_ptr<PageSession>& p);
  bool window_key_ok(std::string_view label, const std::optional<std::string>& key) const;
  std::vector<std::shared_ptr<PageSession>> live_pages(bool include_unopened = false) const;
};

class PageSession final : public Page, public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream, std::string label)
      : server_(std::move(server)), ws_(std::move(stream)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  bool is_open() const override {
    std::lock_guard lock(mutex_);
    return accepted_ && !closed_;
  }

  void reply(std::uint64_t id, Reply r) override {
    switch (r.kind) {
      case Reply::Kind::Json: enqueue({true, ok_frame(id, r.body)}); break;
      case Reply::Kind::Error: enqueue({true, err_frame(id, r.body)}); break;
      case Reply::Kind::Binary: enqueue({false, binary_frame(id, r.body)}); break;
    }
  }

  bool send_channel(std::uint64_t ch, std::string_view msg_json) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || dropped_.count(ch)) return false;
    }
    return enqueue({true, chan_frame(ch, msg_json)});
  }

  void send_event(const std::string& frame) { enqueue({true, frame}); }

  bool send_frame(std::string_view frame_json) override { return enqueue({true, std::string(frame_json)}); }

  asio::awaitable<void> run(http::request<http::string_body> req) {
    auto self = shared_from_this();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    ws_.auto_fragment(false);
    server_->add_page(self);
    if (server_->stopped.load()) {
      mark_closed();
      co_return;
    }
    try {
      co_await ws_.async_accept(req, asio::use_awaitable);
    } catch (const std::exception&) {
      mark_closed();
      co_return;
    }
    {
      std::lock_guard lock(mutex_);
      accepted_ = true;
    }
    if (server_->options.on_page) server_->options.on_page(self, true);
    struct Closed {
      PageSession* page;
      ~Closed() {
        page->mark_closed();
        if (page->server_->options.on_page) page->server_->options.on_page(page->shared_from_this(), false);
      }
    } closed_notice{this};
    beast::flat_buffer buf;
    struct PendingRaw {
      std::uint64_t id;
      std::string cmd;
      std::vector<std::pair<std::string, std::string>> headers;
    };
    std::optional<PendingRaw> pending;
    for (;;) {
      buf.clear();
      try {
        co_await ws_.async_read(buf, asio::use_awaitable);
      } catch (const std::exception&) {
        break;
      }
      std::string data = beast::buffers_to_string(buf.data());
      if (!ws_.got_text()) {
        if (!pending) continue;  // a body without its call frame: nothing to answer
        IncomingCall call;
        call.id = pending->id;
        call.cmd = std::move(pending->cmd);
        call.payload = CommandPayload::raw(std::move(data));
        call.headers = std::move(pending->headers);
        call.page = self;
        pending.reset();
        deliver(std::move(call));
        continue;
      }
      auto frame = json::parse_json(data);
      if (!frame || !frame->is_object()) {
        std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' sent a frame that is not a JSON object\n", label_.c_str());
        continue;
      }
      const auto* t = frame->get("t");
      if (!t || !t->is_string()) continue;
      if (t->as_string() == "drop") {
        const auto* ch = frame->get("ch");
        if (ch && ch->kind() == json::JsonKind::Unsigned) {
          std::lock_guard lock(mutex_);
          dropped_.insert(ch->as_u64());
        }
        continue;
      }
      if (t->as_string() != "call") continue;
      const auto* id = frame->get("id");
      if (!id || id->kind() != json::JsonKind::Unsigned) {
        std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' sent a call without an id\n", label_.c_str());
        continue;
      }
      const auto* cmd = frame->get("cmd");
      if (!cmd || !cmd->is_string()) {
        reply(id->as_u64(), Reply::error("a call needs the command name in \"cmd\""));
        continue;
      }
      const auto* raw = frame->get("raw");
      if (raw && raw->is_bool() && raw->as_bool()) {
        PendingRaw p{id->as_u64(), cmd->as_string(), {}};
        if (const auto* h = frame->get("headers"); h && h->is_object()) {
          for (const auto& [k, v] : h->as_object()) {
            if (!v.is_string() || !text_header_value(v.as_string())) continue;
            std::string name = k;
            for (auto& c : name)
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            p.headers.emplace_back(std::move(name), v.as_string());
          }
        }
        pending = std::move(p);
        continue;
      }
      IncomingCall call;
      call.id = id->as_u64();
      call.cmd = cmd->as_string();
      const auto* args = frame->get("args");
      call.payload = CommandPayload(args ? *args : json::JsonValue(json::JsonObject{}));
      call.page = self;
      deliver(std::move(call));
    }
    mark_closed();
  }

  void close_now() {
    mark_closed();
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).close();
    });
  }

 private:
  void deliver(IncomingCall call) {
    if (server_->options.on_call) server_->options.on_call(std::move(call));
    else reply(call.id, Reply::error("the shell is not ready"));
  }

  void mark_closed() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }

  // Queues one frame; the single writer on the session's strand sends them in order.
  bool enqueue(Outgoing out) {
    bool start = false;
    bool overflow = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (queued_bytes_ + out.data.size() > server_->options.max_queued_bytes ||
          queue_.size() + 1 > server_->options.max_queued_frames) {
        overflow = true;
      } else {
        queued_bytes_ += out.data.size();
        queue_.push_back(std::move(out));
        if (!writing_) writing_ = start = true;
      }
    }
    if (overflow) {
      std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' fell behind; closing its connection\n", label_.c_str());
      close_now();
      return false;
    }
    if (start) asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    return true;
  }

  void write_next() {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.empty()) {
        writing_ = false;
        return;
      }
      current_ = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= current_.data.size();
    }
    ws_.text(current_.text);
    ws_.async_write(asio::buffer(current_.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->mark_closed();
        std::lock_guard lock(self->mutex_);
        self->writing_ = false;
        return;
      }
      self->write_next();
    });
  }

  std::shared_ptr<BridgeServer::Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  mutable std::mutex mutex_;
  std::deque<Outgoing> queue_;  // guarded by mutex_
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool accepted_ = false;
  bool closed_ = false;
  std::set<std::uint64_t> dropped_;
  Outgoing current_;  // the frame being written; touched only on the strand
};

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
  for (;;) {
    tcp::socket socket(asio::make_strand(io));
    try {
      co_await acceptor.async_accept(socket, asio::use_awaitable);
    } catch (const std::exception&) {
      if (stopped.load()) co_return;
      continue;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
  }
}

http::response<http::string_body> BridgeServer::Impl::respond(const http::request<http::string_body>& req) {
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
  if (!gate->host_ok(req[http::field::host])) return plain(http::status::forbidden, "wrong host\n");
  if (auto origin = req[http::field::origin]; !origin.empty() && !gate->origin_ok(origin))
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
      const bool allowed = target_path(target) == "/ipc" && gate->host_ok(req[http::field::host]) &&
                           gate->origin_ok(req[http::field::origin]) && gate->cookie_ok(req[http::field::cookie]) &&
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
      co_await page->run(std::move(req));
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

tl::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(ServerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return tl::unexpected("cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " + ec.message());
  const auto port = impl->acceptor.local_endpoint().port();
  try {
    impl->gate = std::make_unique<AccessGate>(port, random_hex(16), random_hex(32));
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  const std::size_t n = impl->options.threads ? impl->options.threads : 1;
  for (std::size_t i = 0; i < n; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

std::uint16_t BridgeServer::port() const { return impl_->gate->port(); }

std::string BridgeServer::launch_address() const { return impl_->gate->launch_address(); }

void BridgeServer::emit(std::string_view name, std::string_view payload_json, bool main_only) {
  const std::string frame = event_frame(name, payload_json);
  for (auto& p : impl_->live_pages())
    if (!main_only || p->label() == "main") p->send_event(frame);
}

std::size_t BridgeServer::open_pages() const { return impl_->live_pages().size(); }

void BridgeServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  asio::post(impl_->io, [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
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
}

std::string_view shell_script() { return kShellScript; }

}  // namespace qx::platform
