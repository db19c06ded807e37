#include "platform/bridge_server.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unordered_map>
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

constexpr std::size_t kMaxMessage = kMaxBridgeMessage;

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
  // Exactly one Host header, naming our address: with two, servers and proxies differ
  // on which one counts, and the check must not depend on that.
  bool single_host_ok(const http::request<http::string_body>& req) const {
    return req.count(http::field::host) == 1 && gate->host_ok(req[http::field::host]);
  }
  std::vector<std::shared_ptr<PageSession>> live_pages(bool include_unopened = false) const;
};

// One page's socket. A call, an event or a channel task may hold the page past the end
// of its socket and past the server itself: so the session lets go of its stream (and
// with it the socket and the strand) as soon as it has stopped reading and writing, and
// it keeps nothing of the server. What is left of it then answers that it is closed.
class PageSession final : public Page, public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(const std::shared_ptr<BridgeServer::Impl>& server, beast::tcp_stream stream, std::string label)
      : max_queued_bytes_(server->options.max_queued_bytes),
        max_queued_frames_(server->options.max_queued_frames),
        ws_(std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream))),
        ex_(ws_->get_executor()),
        label_(std::move(label)) {}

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
      if (closed_) return false;
      if (auto it = channels_.find(ch); it != channels_.end() && it->second.dropped) return false;
    }
    return enqueue({true, chan_frame(ch, msg_json)});
  }

  std::size_t channel_notes() const {
    std::lock_guard lock(mutex_);
    return channels_.size();
  }

  bool holds_stream() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(ex_);
  }

  void send_event(const std::string& frame) { enqueue({true, frame}); }

  bool send_frame(std::string_view frame_json) override { return enqueue({true, std::string(frame_json)}); }

  // Serves the page until its socket ends; on the session's strand. The caller (the
  // server's connection) keeps the server alive meanwhile.
  asio::awaitable<void> run(http::request<http::string_body> req, std::shared_ptr<BridgeServer::Impl> server) {
    auto self = shared_from_this();
    // However the session ends, it stops reading here; the stream goes once the writer
    // has stopped too.
    struct Ended {
      PageSession* page;
      ~Ended() { page->end_reading(); }
    } ended{this};
    auto& ws = *ws_;
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxMessage);
    ws.auto_fragment(false);
    server->add_page(self);
    if (server->stopped.load()) co_return;
    try {
      co_await ws.async_accept(req, asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    {
      std::lock_guard lock(mutex_);
      accepted_ = true;
    }
    if (server->options.on_page) server->options.on_page(self, true);
    struct Closed {
      PageSession* page;
      BridgeServer::Impl* server;
      ~Closed() {
        page->mark_closed();
        if (server->options.on_page) server->options.on_page(page->shared_from_this(), false);
      }
    } closed_notice{this, server.get()};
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
        co_await ws.async_read(buf, asio::use_awaitable);
      } catch (const std::exception&) {
        break;
      }
      std::string data = beast::buffers_to_string(buf.data());
      if (!ws.got_text()) {
        if (!pending) continue;  // a body without its call frame: nothing to answer
        IncomingCall call;
        call.id = pending->id;
        call.cmd = std::move(pending->cmd);
        call.payload = CommandPayload::raw(std::move(data));
        call.headers = std::move(pending->headers);
        call.page = self;
        pending.reset();
        deliver(*server, std::move(call));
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
          // An id no call named, or whose channel the core let go of, has nothing to stop.
          if (auto it = channels_.find(ch->as_u64()); it != channels_.end() && !it->second.hold.expired())
            it->second.dropped = true;
        }
        continue;
      }
      if (t->as_string() == "notified" || t->as_string() == "notice-click") {
        if (server->options.on_notice) server->options.on_notice(self, *frame);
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
      if (args && args->is_object())
        for (const auto& [name, value] : args->as_object())
          if (const auto* ch = value.is_object() ? value.get("__channel") : nullptr;
              ch && ch->kind() == json::JsonKind::Unsigned)
            call.channels.emplace_back(ch->as_u64(), hold_channel(ch->as_u64()));
      call.payload = CommandPayload(args ? *args : json::JsonValue(json::JsonObject{}));
      call.page = self;
      deliver(*server, std::move(call));
    }
  }

  // Once the server's threads have ended: a writer the session posted just before they
  // ran out of work never starts, so its claim on the stream is given up here, while the
  // io objects still exist and nothing else can touch the stream.
  void release_stream_after_stop() {
    std::unique_ptr<websocket::stream<beast::tcp_stream>> stream;
    asio::any_io_executor ex;
    mark_closed();
    std::lock_guard lock(mutex_);
    reading_ = writing_ = false;
    stream = std::move(ws_);
    ex = std::move(ex_);
    ex_ = nullptr;
  }

  void close_now() {
    mark_closed();
    asio::any_io_executor ex;
    {
      std::lock_guard lock(mutex_);
      ex = ex_;
    }
    if (!ex) return;  // the session is over
    asio::post(ex, [self = shared_from_this()] {
      if (!self->ws_) return;
      beast::error_code ec;
      beast::get_lowest_layer(*self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(*self->ws_).close();
    });
  }

 private:
  // The hold of channel `id`, shared with any call that named it before. No hold is
  // ever released under mutex_: its last release takes that lock.
  ChannelHold hold_channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto& entry = channels_[id];
    if (auto hold = entry.hold.lock()) return hold;
    std::weak_ptr<PageSession> weak = weak_from_this();
    std::shared_ptr<const char> hold(new char(0), [weak, id](const char* c) {
      delete c;
      if (auto page = weak.lock()) page->forget_channel(id);
    });
    entry = ChannelEntry{hold, false};
    return hold;
  }

  void forget_channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // A later call may have named the id again since this hold was let go.
    if (auto it = channels_.find(id); it != channels_.end() && it->second.hold.expired()) channels_.erase(it);
  }

  void deliver(BridgeServer::Impl& server, IncomingCall call) {
    if (server.options.on_call) server.options.on_call(std::move(call));
    else reply(call.id, Reply::error("the shell is not ready"));
  }

  void end_reading() {
    mark_closed();
    {
      std::lock_guard lock(mutex_);
      reading_ = false;
    }
    release_stream_when_idle();
  }

  // On the strand: once neither the reader nor the writer needs it, the stream goes, and
  // with it the socket and the session's hold on the strand.
  void release_stream_when_idle() {
    std::unique_ptr<websocket::stream<beast::tcp_stream>> stream;
    asio::any_io_executor ex;
    {
      std::lock_guard lock(mutex_);
      if (reading_ || writing_) return;
      stream = std::move(ws_);
      ex = std::move(ex_);
      ex_ = nullptr;
    }
  }

  void mark_closed() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }

  // Queues one frame; the single writer on the session's strand sends them in order.
  bool enqueue(Outgoing out) {
    bool overflow = false;
    asio::any_io_executor start;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if ((!queue_.empty() && queued_bytes_ + out.data.size() > max_queued_bytes_) ||
          queue_.size() + 1 > max_queued_frames_) {
        overflow = true;
      } else {
        queued_bytes_ += out.data.size();
        queue_.push_back(std::move(out));
        if (!writing_) {
          writing_ = true;
          start = ex_;  // open, so the session still holds its stream
        }
      }
    }
    if (overflow) {
      std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' fell behind; closing its connection\n", label_.c_str());
      close_now();
      return false;
    }
    if (start) asio::post(start, [self = shared_from_this()] { self->write_next(); });
    return true;
  }

  // On the strand.
  void write_next() {
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.empty() || !ws_) {
        writing_ = false;
      } else {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= current_.data.size();
        more = true;
      }
    }
    if (!more) {
      release_stream_when_idle();
      return;
    }
    ws_->text(current_.text);
    ws_->async_write(asio::buffer(current_.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) self->mark_closed();
      self->write_next();
    });
  }

  const std::size_t max_queued_bytes_;
  const std::size_t max_queued_frames_;
  // The socket's stream: touched on the session's strand only, and gone once the
  // session ended.
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  asio::any_io_executor ex_;  // guarded by mutex_; the strand, empty once the stream went
  std::string label_;
  mutable std::mutex mutex_;
  std::deque<Outgoing> queue_;  // guarded by mutex_
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool reading_ = true;
  bool accepted_ = false;
  bool closed_ = false;
  // The channels that calls named and that the core may still send on; an entry goes
  // with the last hold of its channel, so a page that drops ids the core never held, or
  // drops millions over a long life, leaves nothing behind.
  struct ChannelEntry {
    std::weak_ptr<const void> hold;
    bool dropped = false;
  };
  std::unordered_map<std::uint64_t, ChannelEntry> channels_;  // guarded by mutex_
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

tl::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(ServerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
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
