#pragma once
// Shared pieces of the app tests: a temporary data folder, an application after
// set-up, and a page that records what it is sent.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app.hpp"
#include "commands/dispatcher.hpp"
#include "platform/bridge.hpp"
#include "qx/testing/drawing_fixture.hpp"
#include "qx/testing/eventually.hpp"
#include "qx/testing/temp_dir.hpp"
#include "shell/setup.hpp"

namespace qx::test {

// A steady clock that moves only when the test moves it.
class TestClock {
 public:
  std::function<std::chrono::steady_clock::time_point()> now() {
    return [this] { return start_ + std::chrono::milliseconds(ms_.load()); };
  }
  void advance(std::chrono::milliseconds by) { ms_ += by.count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> ms_{0};
};

// How long a test waits for an answer that must come: the hang guard.
inline constexpr std::chrono::minutes kAnswerBound = kHangGuard;

// A call as the bridge hands it to the dispatcher, its arguments given as JSON text.
inline platform::IncomingCall make_call(std::uint64_t id, std::string cmd, const std::string& args_json,
                                        std::shared_ptr<platform::Page> page) {
  platform::IncomingCall c;
  c.id = id;
  c.cmd = std::move(cmd);
  auto v = json::parse_json(args_json);
  EXPECT_TRUE(v.has_value()) << args_json;
  c.payload = CommandPayload(v ? std::move(*v) : json::JsonValue(json::JsonObject{}));
  c.page = std::move(page);
  return c;
}

// A call as the bridge hands it on when it leaves the arguments in the frame's text:
// the whole frame, with the arguments' place in it.
inline platform::IncomingCall make_text_call(std::uint64_t id, std::string cmd, const std::string& args_json,
                                             std::shared_ptr<platform::Page> page) {
  const std::string head = R"({"t":"call","id":)" + std::to_string(id) + R"(,"args":)";
  platform::IncomingCall c;
  c.id = id;
  c.cmd = std::move(cmd);
  c.payload = CommandPayload::text(head + args_json + "}", head.size(), args_json.size());
  c.page = std::move(page);
  return c;
}

// The JSON value of `text`; a test failure and an empty value when it does not parse.
inline json::JsonValue parse(const std::string& text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::JsonValue();
}

class RecordingPage final : public platform::Page {
 public:
  explicit RecordingPage(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void reply(std::uint64_t id, platform::Reply r) override {
    std::lock_guard lock(m_);
    replies_.emplace(id, std::move(r));
    ++count_[id];
    cv_.notify_all();
  }
  bool send_channel(std::uint64_t, std::string_view) override { return false; }
  bool is_open() const override { return open_.load(); }
  bool send_frame(std::string_view frame) override {
    std::lock_guard lock(m_);
    frames_.emplace_back(frame);
    return true;
  }
  // The page's socket closed: what it answers from now on goes nowhere.
  void close() { open_ = false; }

  // The frames sent to the page's shim ({"t":"close"}, …), in order.
  std::vector<std::string> frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  bool has(std::uint64_t id) {
    std::lock_guard lock(m_);
    return replies_.count(id) > 0;
  }
  platform::Reply wait(std::uint64_t id) {
    std::unique_lock lock(m_);
    const bool got = cv_.wait_for(lock, kAnswerBound, [&] { return replies_.count(id) > 0; });
    if (!got) return platform::Reply::error("<no reply>");
    return replies_.at(id);
  }
  int times_answered(std::uint64_t id) {
    std::lock_guard lock(m_);
    return count_[id];
  }

 private:
  std::string label_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::uint64_t, platform::Reply> replies_;
  std::map<std::uint64_t, int> count_;
  std::vector<std::string> frames_;
  std::atomic<bool> open_{true};
};

// An application after set-up over `data_dir`.
struct AppHarness {
  // Two blocking threads unless told: a small pool shows what waits on what.
  explicit AppHarness(std::filesystem::path data_dir, bool test_hooks = false, std::size_t blocking_threads = 2)
      : app(make_options(std::move(data_dir), test_hooks, blocking_threads)), dispatcher(app) {
    auto st = app::setup_app(app);
    EXPECT_TRUE(st.has_value());
  }
  static app::AppOptions make_options(std::filesystem::path dir, bool hooks, std::size_t blocking_threads = 2) {
    app::AppOptions o;
    o.workers = 2;
    o.blocking_threads = blocking_threads;
    o.test_hooks = hooks;
    o.data_dir = std::move(dir);
    return o;
  }

  // The services set-up built (none when the database did not open).
  std::shared_ptr<DataHub> hub() { return app.objects().hub.get(); }
  std::shared_ptr<app::sync::SyncService> sync() { return app.objects().sync.get(); }
  std::shared_ptr<app::charts::ChartService> charts() { return app.objects().charts.get(); }

  app::App app;
  app::Dispatcher dispatcher;
};

}  // namespace qx::test
