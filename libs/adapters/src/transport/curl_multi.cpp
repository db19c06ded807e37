#include "transport/curl_multi.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qx::adapters::detail {

namespace asio = boost::asio;

// Everything below the public calls runs on the engine thread: libcurl's multi handle
// is not thread-safe, and keeping it, the socket watches and the transfers on one
// thread needs no lock at all. Other threads only post to the io_context.
class Engine final : public CurlMulti {
 public:
  Engine() : timer_(io_), work_(io_.get_executor()) {}

  tl::expected<void, HttpSetupError> open() {
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    if (!multi_ || !share_) return tl::unexpected(HttpSetupError::engine());
    // Connections and name lookups are shared through the multi handle already; TLS
    // sessions are kept per easy handle unless shared, and every transfer gets a fresh
    // handle. Only the engine thread touches the share, so it needs no lock.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    try {
      thread_ = std::thread([this] { io_.run(); });
    } catch (const std::system_error& e) {
      return tl::unexpected(HttpSetupError::thread(e.what()));
    }
    pthread_setname_np(thread_.native_handle(), "qx-http");
    return {};
  }

  ~Engine() override {
    if (thread_.joinable()) {
      // Runs after every start and cancel posted so far: holders post only while they
      // hold the engine, and the last one has let go.
      asio::post(io_, [this] { shut_down(); });
      work_.reset();
      thread_.join();
    }
    if (multi_) curl_multi_cleanup(multi_);
    if (share_) curl_share_cleanup(share_);
  }

  std::uint64_t next_id() override { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  void start(std::uint64_t id, std::unique_ptr<Transfer> t) override {
    t->id_ = id;
    asio::post(io_, [this, t = std::move(t)]() mutable { add(std::move(t)); });
  }

  void cancel(std::uint64_t id) override {
    asio::post(io_, [this, id] { drop(id); });
  }

 private:
  // One socket libcurl asked about. The descriptor only watches: the socket stays
  // libcurl's, and is released (never closed) here when libcurl lets go of it.
  struct Watch {
    explicit Watch(asio::io_context& io, curl_socket_t s) : descriptor(io), fd(s) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int want = 0;          // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;  // a read wait is outstanding
    bool writing = false;  // a write wait is outstanding
    bool gone = false;     // released; waits still queued must do nothing
  };

  void add(std::unique_ptr<Transfer> t) {
    CURL* easy = t->easy();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      t->finish(TransferEnd::Done, CURLE_OUT_OF_MEMORY);
      return;
    }
    // libcurl asks for a zero timer from inside add_handle; the transfer starts there.
    const std::uint64_t id = t->id_;
    running_.emplace(id, std::move(t));
  }

  void drop(std::uint64_t id) {
    auto it = running_.find(id);
    if (it == running_.end()) return;  // it ended before the cancellation arrived
    std::unique_ptr<Transfer> t = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, t->easy());
    t->finish(TransferEnd::Cancelled, CURLE_ABORTED_BY_CALLBACK);
  }

  void act(curl_socket_t s, int flags) {
    int still_running = 0;
    curl_multi_socket_action(multi_, s, flags, &still_running);
    reap();
  }

  void reap() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      const CURLcode code = m->data.result;  // `m` dies with the removal below
      void* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      curl_multi_remove_handle(multi_, easy);
      auto it = running_.find(static_cast<Transfer*>(priv)->id_);
      if (it == running_.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      running_.erase(it);
      t->finish(TransferEnd::Done, code);
    }
  }

  void shut_down() {
    auto running = std::move(running_);
    running_.clear();
    for (auto& [id, t] : running) {
      curl_multi_remove_handle(multi_, t->easy());
      t->finish(TransferEnd::ShutDown, CURLE_ABORTED_BY_CALLBACK);
    }
    running.clear();
    // Closes the pooled connections; their sockets come back through on_close.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    for (auto& [fd, w] : watches_) {
      w->gone = true;
      w->descriptor.release();
    }
    watches_.clear();
    timer_.cancel();
  }

  void watch(curl_socket_t s, int what) {
    std::shared_ptr<Watch>& w = watches_[s];
    if (!w) {
      w = std::make_shared<Watch>(io_, s);
      boost::system::error_code ec;
      w->descriptor.assign(s, ec);
      if (ec) {
        // The transfer on this socket then ends by its own time-out.
        std::fprintf(stderr, "[Orvex] WARN: cannot watch a transfer socket: %s\n", ec.message().c_str());
        watches_.erase(s);
        return;
      }
    }
    w->want = what & (CURL_POLL_IN | CURL_POLL_OUT);
    arm(w);
  }

  void forget(curl_socket_t s) {
    auto it = watches_.find(s);
    if (it == watches_.end()) return;
    std::shared_ptr<Watch> w = std::move(it->second);
    watches_.erase(it);
    w->gone = true;
    w->descriptor.release();  // cancels the waits; the socket is libcurl's to close
  }

  // Starts a wait for each direction libcurl wants and none is outstanding for. A wait
  // for a direction no longer wanted stays until it fires and then lapses.
  void arm(const std::shared_ptr<Watch>& w) {
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               [this, w](const boost::system::error_code& ec) { ready(w, ec, CURL_POLL_IN); });
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               [this, w](const boost::system::error_code& ec) { ready(w, ec, CURL_POLL_OUT); });
    }
  }

  void ready(const std::shared_ptr<Watch>& w, const boost::system::error_code& ec, int direction) {
    (direction == CURL_POLL_IN ? w->reading : w->writing) = false;
    if (w->gone || ec == asio::error::operation_aborted || !(w->want & direction)) return;
    act(w->fd, ec ? CURL_CSELECT_ERR : (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
    if (!w->gone) arm(w);
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
    auto* e = static_cast<Engine*>(self);
    if (what == CURL_POLL_REMOVE) e->forget(s);
    else e->watch(s, what);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* self) {
    auto* e = static_cast<Engine*>(self);
    if (ms < 0) {
      e->timer_.cancel();
      return 0;
    }
    // Never act from inside this callback: libcurl forbids it, so even a zero timer
    // goes through the io_context.
    e->timer_.expires_after(std::chrono::milliseconds(ms));
    e->timer_.async_wait([e](const boost::system::error_code& ec) {
      if (!ec && e->multi_) e->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // libcurl closes its sockets here. Dropping the watch first keeps a stale reactor
  // entry from shadowing a new socket that reuses the number.
  static int on_close(void* self, curl_socket_t s) {
    static_cast<Engine*>(self)->forget(s);
    return ::close(s);
  }

  asio::io_context io_;
  asio::steady_timer timer_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;  // outlives every easy handle attached to it
  std::atomic<std::uint64_t> next_id_{1};
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

tl::expected<std::shared_ptr<CurlMulti>, HttpSetupError> CurlMulti::shared() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Never destroyed: a client destroyed during static destruction may still ask.
  static auto* m = new std::mutex;
  static auto* current = new std::weak_ptr<CurlMulti>;
  std::lock_guard lock(*m);
  if (auto e = current->lock()) return e;
  auto e = std::make_shared<Engine>();
  if (auto opened = e->open(); !opened) return tl::unexpected(opened.error());
  *current = e;
  return std::shared_ptr<CurlMulti>(std::move(e));
}

}  // namespace qx::adapters::detail
