#pragma once
// Windows for the sync tests.
//
//   SyncBridge: the real bridge server and the browser-mode window host over an
//   application after set-up; each `WindowClient` is one page, a WebSocket labelled
//   like a window ("main", "qx-win-1", …), reading its replies and channel messages as
//   the exact texts the core sent.
//
//   ChannelPage: a page for the tests that call the dispatcher directly, recording what
//   is sent on each channel; it can refuse a channel (the page dropped it) or hold every
//   send until released (a window that has stopped reading).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "charts/chart_service.hpp"
#include "harness.hpp"
#include "platform/bridge_server.hpp"
#include "platform/browser_windows.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "shell/platform_wiring.hpp"
#include "sync/sync_service.hpp"

namespace qx::test {

struct Answer {
  bool ok = false;
  std::string value;    // the value's JSON text, or the error's
  std::string refusal;  // an error's refusal, when it names one
};

class WindowClient {
 public:
  bool connect(std::uint16_t port, const std::string& cookie, const std::string& label) {
    return ws_.connect(port, cookie, label);
  }

  Answer call(const std::string& cmd, const std::string& args = "{}") {
    const auto id = next_id_++;
    ws_.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    const std::string ok = R"({"t":"ok","id":)" + std::to_string(id) + R"(,"value":)";
    const std::string err = R"({"t":"err","id":)" + std::to_string(id) + R"(,"error":)";
    while (auto m = ws_.read()) {
      if (starts(m->data, ok)) return {true, inner(m->data, ok)};
      if (starts(m->data, err)) return refused(inner(m->data, err));
      pending_.push_back(std::move(m->data));
    }
    return {false, "<connection ended>"};
  }

  // The next message on channel `ch`, in order; none when the socket ends or times out.
  std::optional<std::string> next(std::uint64_t ch) {
    const auto prefix = chan_prefix(ch);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (starts(*it, prefix)) {
        auto msg = inner(*it, prefix);
        pending_.erase(it);
        return msg;
      }
    while (auto m = ws_.read()) {
      if (starts(m->data, prefix)) return inner(m->data, prefix);
      pending_.push_back(std::move(m->data));
    }
    return std::nullopt;
  }
  // Messages on `ch` already read from the socket but not yet taken.
  std::size_t waiting(std::uint64_t ch) const {
    std::size_t n = 0;
    for (const auto& f : pending_) n += starts(f, chan_prefix(ch));
    return n;
  }
  // Drops `ch` and returns once the core has read the drop: a socket's frames are read
  // in order, so the answer to a call sent after it proves it. Without that, another
  // window's publish could reach the channel's task first, on a loaded machine.
  void drop(std::uint64_t ch) {
    ws_.send_text(R"({"t":"drop","ch":)" + std::to_string(ch) + "}");
    EXPECT_TRUE(call("get_core_runtime_stats").ok);
  }
  void close() { ws_.close(); }

 private:
  static bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
  // The error value and the refusal beside it: the refusal is the frame's last member,
  // and its unescaped key cannot occur inside the error's JSON text.
  static Answer refused(std::string rest) {
    const std::string key = R"(,"refusal":)";
    const auto at = rest.rfind(key);
    if (at == std::string::npos) return {false, std::move(rest), {}};
    return {false, rest.substr(0, at), rest.substr(at + key.size())};
  }
  static std::string inner(const std::string& frame, const std::string& prefix) {
    return frame.substr(prefix.size(), frame.size() - prefix.size() - 1);
  }
  static std::string chan_prefix(std::uint64_t ch) { return R"({"t":"chan","ch":)" + std::to_string(ch) + R"(,"msg":)"; }

  WsClient ws_;
  std::deque<std::string> pending_;
  std::uint64_t next_id_ = 1;
};

class SyncBridge : public ::testing::Test {
 protected:
  void SetUp() override { start(std::chrono::milliseconds(300)); }
  // Moves the windows' clock past the grace period until `label` is gone.
  bool window_gone(const std::string& label) {
    return eventually([&] {
      clock.advance(grace + std::chrono::milliseconds(1));
      host->clock_moved_for_testing();
      return !host->exists(label);
    });
  }
  void TearDown() override {
    if (server) server->stop();
    if (host) host->stop();
    h.app.shutdown();
  }

  // The grace period counts on the test's clock: a window goes only when the test moves
  // the clock past it, however slowly the machine runs.
  void start(std::chrono::milliseconds grace_period) {
    grace = grace_period;
    host = platform::BrowserWindowHost::create(
        events, [this](std::function<void()> fn) { h.app.runtime().post_shell(std::move(fn)); }, grace, clock.now());
    h.app.objects().window_host.set(host);
    auto o = test::dispatching_server_options(h);
    o.on_page = [this](const std::shared_ptr<platform::Page>& p, bool open) {
      if (open) host->page_opened(p);
      else host->page_closed(p);
    };
    auto s = platform::BridgeServer::start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    h.app.set_event_sink(server.get());
    port = server->port();
    cookie = login(port, server->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()));
  }

  std::unique_ptr<WindowClient> window(const std::string& label) {
    auto w = std::make_unique<WindowClient>();
    EXPECT_TRUE(w->connect(port, cookie, label)) << label;
    return w;
  }
  // The serials of the open pages of `label`, in no particular order: what the core files
  // a page's holdings under.
  std::vector<std::uint64_t> serials_of(const std::string& label) {
    std::vector<std::uint64_t> out;
    for (const auto& p : server->pages())
      if (p->label() == label) out.push_back(p->serial());
    return out;
  }
  // The serial of the one open page of `label`. A socket's handshake may finish before
  // the server counts its page as open, so it waits for the page.
  std::uint64_t serial_of(const std::string& label) {
    std::vector<std::uint64_t> all;
    EXPECT_TRUE(eventually([&] { return (all = serials_of(label)).size() == 1; })) << label;
    return all.empty() ? 0 : all.front();
  }


  TempDir dir;
  AppHarness h{dir.path()};
  platform::WindowEvents events{app::window_lifecycle(h.app)};
  TestClock clock;
  std::chrono::milliseconds grace{0};
  std::shared_ptr<platform::BrowserWindowHost> host;
  std::unique_ptr<platform::BridgeServer> server;
  std::uint16_t port = 0;
  std::string cookie;
};

// Whether the hub streams `symbol` for the watcher `watcher` of the page `page`.
inline bool hub_wants(DataHub& hub, std::uint64_t page, const std::string& watcher, const SymbolId& symbol) {
  return hub.quotes().watcher_wants_symbol(app::sync::SyncService::hub_watcher_id({page, watcher}), symbol);
}

class ChannelPage final : public platform::Page {
 public:
  explicit ChannelPage(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void reply(std::uint64_t id, platform::Reply r) override {
    std::lock_guard lock(m_);
    replies_.emplace(id, std::move(r));
    cv_.notify_all();
  }
  bool send_channel(std::uint64_t ch, std::string_view msg) override {
    std::unique_lock lock(m_);
    if (refused_.count(ch)) return false;
    ++attempts_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    messages_[ch].emplace_back(msg);
    cv_.notify_all();
    return true;
  }
  // Sends it as any message, noting which shared text it was.
  bool send_channel_shared(std::uint64_t ch, std::shared_ptr<const std::string> msg) override {
    {
      std::lock_guard lock(m_);
      shared_[ch].push_back(msg.get());
    }
    return send_channel(ch, *msg);
  }
  bool is_open() const override { return true; }

  // The shared texts sent on `ch`, in order.
  std::vector<const std::string*> shared_texts(std::uint64_t ch) {
    std::lock_guard lock(m_);
    return shared_[ch];
  }

  bool has(std::uint64_t id) {
    std::lock_guard lock(m_);
    return replies_.count(id) > 0;
  }
  platform::Reply wait(std::uint64_t id) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, kAnswerBound, [&] { return replies_.count(id) > 0; }))
      return platform::Reply::error("<no reply>");
    return replies_.at(id);
  }
  std::vector<std::string> messages(std::uint64_t ch) {
    std::lock_guard lock(m_);
    return messages_[ch];
  }
  bool wait_messages(std::uint64_t ch, std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kAnswerBound, [&] { return messages_[ch].size() >= n; });
  }
  // Sends attempted so far (held ones included).
  bool wait_attempts(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kAnswerBound, [&] { return attempts_ >= n; });
  }
  void refuse(std::uint64_t ch) {
    std::lock_guard lock(m_);
    refused_.insert(ch);
  }
  void hold(bool on) {
    std::lock_guard lock(m_);
    held_ = on;
    cv_.notify_all();
  }

 private:
  std::string label_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::uint64_t, platform::Reply> replies_;
  std::map<std::uint64_t, std::vector<std::string>> messages_;
  std::map<std::uint64_t, std::vector<const std::string*>> shared_;
  std::set<std::uint64_t> refused_;
  std::size_t attempts_ = 0;
  bool held_ = false;
};

// Calls the dispatcher as the bridge does, from `page`, and waits for the answer.
inline platform::Reply call_from(app::Dispatcher& d, const std::shared_ptr<ChannelPage>& page, std::uint64_t id,
                                 const std::string& cmd, const std::string& args) {
  d.handle(make_call(id, cmd, args, page));
  return page->wait(id);
}

}  // namespace qx::test
