#pragma once
// Calling commands the way the bridge does, for the command tests: an application after
// set-up over a temporary data folder, one recording page, and the events it emits.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "harness.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace qx::test {

class RecordingEvents final : public platform::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload_json, bool) override {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(name), std::string(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(m_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline std::string quoted(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// An application over its own data folder; `call` answers with the JSON text of the
// reply's value or error value.
class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() { h.app.set_event_sink(&events); }
  ~CommandFixture() override {
    h.app.set_event_sink(nullptr);
    h.app.shutdown();
  }

  std::string call(const std::string& cmd, const std::string& args = "{}") {
    const auto id = next_++;
    platform::IncomingCall c;
    c.id = id;
    c.cmd = cmd;
    auto v = json::parse_json(args);
    EXPECT_TRUE(v.has_value()) << args;
    c.payload = CommandPayload(v ? std::move(*v) : json::JsonValue(json::JsonObject{}));
    c.page = page;
    h.dispatcher.handle(std::move(c));
    return page->wait(id).body;
  }

  // A statement run on the application's database file itself, beside the application.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "data" / "orvex.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  TempDir dir;
  AppHarness h{dir.path() / "data"};
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  RecordingEvents events;

 private:
  std::uint64_t next_ = 1;
};

}  // namespace qx::test
