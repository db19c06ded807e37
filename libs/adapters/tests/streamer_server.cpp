/*
 * Runs one WebSocket conversation for each loopback connection and records what the client sent.
 * Each connection thread registers its socket, does the handshake, takes the first message as the
 * subscription and then runs the script. One mutex guards the logs, the open sockets and the flags
 * that scripts wait on.
 */
#include "streamer_server.hpp"

#include <sys/socket.h>

namespace qx::test {

StreamerServer::StreamerServer(Script script) : script_(std::move(script)) {
  server_ = std::make_unique<LoopbackServer>([this](TcpConn& s) { serve(s); });
}

StreamerServer::~StreamerServer() {
  // Scripts parked in wait_released or wait_signal must wake first, or the server reset below
  // would wait for threads that cannot finish.
  release();
  {
    // A client that never said goodbye must not keep a connection thread reading.
    std::lock_guard lock(m_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  server_.reset();
}

std::vector<ConnLog> StreamerServer::logs() const {
  std::lock_guard lock(m_);
  std::vector<ConnLog> out;
  for (const auto& c : conns_) out.push_back(ConnLog{c.subscription, c.seen.pings, c.seen.pongs, c.seen.close_frame});
  return out;
}

void StreamerServer::release() {
  {
    std::lock_guard lock(m_);
    released_ = true;
  }
  cv_.notify_all();
}

void StreamerServer::wait_released() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return released_; });
}

void StreamerServer::signal() {
  {
    std::lock_guard lock(m_);
    ++signals_;
  }
  cv_.notify_all();
}

void StreamerServer::wait_signal(int n) {
  std::unique_lock lock(m_);
  // Release ends this wait too, so a script may continue with fewer than n signals.
  cv_.wait(lock, [&] { return signals_ >= n || released_; });
}

void StreamerServer::serve(TcpConn& s) {
  const int fd = s.native_handle();
  {
    std::lock_guard lock(m_);
    open_fds_.push_back(fd);
  }
  struct Forget {
    StreamerServer* server;
    int fd;
    ~Forget() {
      std::lock_guard lock(server->m_);
      // Runs on every return path, so the destructor never shuts down a descriptor whose
      // connection has ended.
      std::erase(server->open_fds_, fd);
    }
  } forget{this, fd};
  Conn* conn;
  {
    std::lock_guard lock(m_);
    conn = &conns_.emplace_back();
  }
  ++connections_;
  auto ws = accept_websocket(s, conn->seen, m_);
  if (!ws) return;
  auto subscription = ws->read();
  if (!subscription) return;
  {
    std::lock_guard lock(m_);
    conn->subscription = *subscription;
  }
  if (script_) {
    script_(*ws, *this);
  } else {
    ws->wait_gone();
  }
}

}  // namespace qx::test
