// A page's calls take effect in the order it sent them, as a page meets it: calls written
// on the real bridge socket in one write, routed by the real dispatcher, against a US
// bridge on 127.0.0.1. A call that reads the sources' settings or the stored formulas
// answers from what the calls sent before it left, whatever the page sent after it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "bridge_client.hpp"
#include "harness.hpp"
#include "platform/bridge_server.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/json_read.hpp"
#include "qx/storage/store.hpp"

namespace qx::test {
namespace {

constexpr const char* kApple = "US:NASDAQ:AAPL";
constexpr std::int64_t kBridgeDayMs = 86'400'000;

// The weekday bars of the last 400 days, stamped 00:00 UTC of their date, as a data tool
// exports them; at most the newest `limit`, and none after `end` when the request names
// one.
std::string weekday_bars_json(std::size_t limit, std::optional<std::int64_t> end) {
  const std::int64_t today = static_cast<std::int64_t>(std::time(nullptr)) * 1000 / kBridgeDayMs;
  std::vector<std::string> bars;
  for (std::int64_t d = today - 400; d <= today; ++d) {
    const auto weekday = (d + 4) % 7;  // 1970-01-01 was a Thursday
    if (weekday == 0 || weekday == 6 || (end && d * kBridgeDayMs > *end)) continue;
    const auto p = std::to_string(150 + d % 17);
    bars.push_back(R"({"time":)" + std::to_string(d * kBridgeDayMs) + R"(,"open":)" + p + R"(,"high":)" + p + R"(.9,"low":)" +
                   std::to_string(149 + d % 17) + R"(,"close":)" + p + R"(.5,"volume":1000})");
  }
  std::string out = "[";
  for (std::size_t i = bars.size() > limit ? bars.size() - limit : 0; i < bars.size(); ++i)
    out += (out.size() > 1 ? "," : "") + bars[i];
  return out + "]";
}

std::optional<std::int64_t> bar_query_number(const std::string& target, const std::string& key) {
  const auto at = target.find(key + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(target.substr(at + key.size() + 1));
}

// A US bridge: it lists AAPL, serves its daily bars and no corporate actions. Its answers
// for bars can be held until the test lets them go.
class UsBridge {
 public:
  UsBridge() {
    server_ = http_server([this](const RecordedRequest& r) { return answer(r); });
  }
  ~UsBridge() {
    let_bars_go();
    server_.reset();
  }
  std::string base() const { return server_->base(); }
  void hold_bars() {
    std::lock_guard lock(m_);
    held_ = true;
  }
  void let_bars_go() {
    std::lock_guard lock(m_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::string answer(const RecordedRequest& r) {
    if (r.target.rfind("/symbols", 0) == 0)
      return json_reply(R"([{"id":"US:NASDAQ:AAPL","displayName":"Apple","meta":{"market":"US",)"
                        R"("timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,"sessions":[],)"
                        R"("supportsAdjustment":false}}])");
    if (r.target.rfind("/actions", 0) == 0) return json_reply("[]");
    if (r.target.rfind("/bars", 0) != 0 || r.target.find("AAPL") == std::string::npos) return http_reply(404, "{}");
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return !held_; });
    }
    const auto limit = bar_query_number(r.target, "limit").value_or(300);
    return json_reply(weekday_bars_json(static_cast<std::size_t>(limit), bar_query_number(r.target, "end_time")));
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  std::unique_ptr<LoopbackServer> server_;  // last: its threads are joined before the rest goes
};

// One masked text frame, as a browser writes it (a zero key leaves the payload as it is).
std::string masked_text_frame(const std::string& payload) {
  std::string f{static_cast<char>(0x81)};
  const auto n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
  }
  f += std::string(4, '\0');
  return f + payload;
}

struct SocketAnswer {
  std::string kind;  // "ok", "err" or "binary"
  std::string body;  // the value or error as JSON text; the payload of a binary answer
};

struct SocketCall {
  std::string cmd;
  std::string args;
};

class PageOrderOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ServerOptions o;
    // As the application routes a page's calls: through the call order.
    o.on_call = [this](platform::IncomingCall call) {
      h.dispatcher.route(std::move(call), [this](std::function<void()> fn) { h.app.runtime().post_shell(std::move(fn)); });
    };
    auto s = platform::BridgeServer::start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    h.app.set_event_sink(server.get());
    h.dispatcher.set_ready();
    const auto port = server->port();
    ASSERT_TRUE(ws.connect(port, login(port, server->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()))));
    ASSERT_TRUE(eventually([&] { return server->pages().size() == 1; }));
    serial = server->pages().front()->serial();
    ASSERT_EQ(answer(send({enable()}).front()).kind, "ok");
    ASSERT_EQ(answer(send({{"prefer_chart_source", R"({"market":"US","providerId":"bridge-us"})"}}).front()).kind, "ok");
  }
  void TearDown() override {
    h.dispatcher.set_body_hook_for_testing(nullptr);
    bridge.let_bars_go();
    ws.close();
    h.app.set_event_sink(nullptr);
    if (server) server->stop();
    h.app.shutdown();
  }

  SocketCall enable() const {
    return {"update_provider_config",
            R"({"providerId":"bridge-us","enabled":true,"apiKey":null,"clearApiKey":false,"endpointUrl":")" + bridge.base() +
                R"("})"};
  }
  static SocketCall disable() { return {"update_provider_config", R"({"providerId":"bridge-us","enabled":false})"}; }

  // The calls in one write, as a page that sends them back to back; their ids.
  std::vector<std::uint64_t> send(const std::vector<SocketCall>& calls) {
    std::string bytes;
    std::vector<std::uint64_t> ids;
    for (const auto& c : calls) {
      ids.push_back(next_id++);
      bytes += masked_text_frame(R"({"t":"call","id":)" + std::to_string(ids.back()) + R"(,"cmd":")" + c.cmd +
                                 R"(","args":)" + c.args + "}");
    }
    ws.send_raw(bytes);
    return ids;
  }
  // The answer of call `id`, reading the socket until it has come; the others that come
  // meanwhile are kept.
  SocketAnswer answer(std::uint64_t id) {
    while (!answers.count(id)) {
      auto m = ws.read();
      if (!m) return {"none", ""};
      if (!m->text) {
        std::uint64_t of = 0;
        for (int i = 7; i >= 0 && m->data.size() >= 8; --i) of = of << 8 | static_cast<unsigned char>(m->data[i]);
        answers[of] = {"binary", m->data.substr(8)};
        continue;
      }
      auto frame = json::parse_json(m->data);
      if (!frame || !frame->is_object() || !frame->get("id") || !frame->get("t")) continue;
      const auto kind = frame->get("t")->as_string();
      if (kind != "ok" && kind != "err") continue;
      const auto* body = frame->get(kind == "ok" ? "value" : "error");
      answers[static_cast<std::uint64_t>(frame->get("id")->number_as_f64())] = {kind, body ? json::to_json(*body) : ""};
    }
    return answers[id];
  }

  // Holds the call `id` at the start of its body until `overtook` says the change sent
  // after it took effect, or the change has not been let start in the page's lane `kind`
  // (it waits behind the call): so the change comes first unless its lane makes it wait,
  // whatever the machine. A change that does not wait is let start before the call's
  // body runs, as both follow the same call before them.
  void hold_until_overtaken_or_waiting(std::uint64_t id, std::string kind, std::function<bool()> overtook) {
    h.dispatcher.set_body_hook_for_testing([this, id, kind, overtook](const platform::IncomingCall& c) {
      if (c.id != id) return;
      EXPECT_TRUE(eventually([&] {
        return overtook() || h.dispatcher.call_order().waiting_for_testing(app::LaneKey{serial, kind, ""}) > 0;
      }));
    });
  }

  TempDir dir;
  AppHarness h{dir.path()};
  UsBridge bridge;
  std::unique_ptr<platform::BridgeServer> server;
  WsClient ws;
  std::uint64_t serial = 0;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, SocketAnswer> answers;
};

// [disable, enable, R, disable] of the bridge: R answers from the enabled bridge, as it
// does when nothing is sent after it. The last disable takes effect after R has read the
// settings: a load lets it in once it has taken its source, and still answers from that
// source when the bridge's answer comes only after the disable has answered.
TEST_F(PageOrderOverSocket, AReaderAnswersFromTheSourcesAsTheCallsBeforeItLeftThem) {
  struct Case {
    const char* name;
    SocketCall reader;
    bool bars_come_after_the_disable;
    std::function<void(const SocketAnswer&)> from_the_enabled_bridge;
  };
  const auto listed_apple = [](const SocketAnswer& a) {
    EXPECT_EQ(a.kind, "ok") << a.body;
    EXPECT_NE(a.body.find(kApple), std::string::npos) << a.body;
  };
  const Case cases[] = {
      {"list_symbols", {"list_symbols", R"({"query":"AAPL","market":"US","providerId":"bridge-us"})"}, false, listed_apple},
      {"fetch_quote_round", {"fetch_quote_round", R"({"symbols":["US:NASDAQ:AAPL"]})"}, false, listed_apple},
      {"fetch_bars_binary",
       {"fetch_bars_binary",
        R"({"symbolId":"US:NASDAQ:AAPL","timeframe":"1d","limit":100,"sessionKey":"main:p1","forceRefresh":true})"},
       true,
       [](const SocketAnswer& a) {
         EXPECT_EQ(a.kind, "binary") << a.body;
         EXPECT_EQ(a.body.substr(0, 4), "QXB1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bars_come_after_the_disable) bridge.hold_bars();
    // The reader is the third of the calls sent next.
    hold_until_overtaken_or_waiting(next_id + 2, "providers", [&] { return !h.hub()->provider_enabled("bridge-us"); });
    const auto ids = send({disable(), enable(), c.reader, disable()});
    EXPECT_EQ(answer(ids[3]).kind, "ok");
    EXPECT_FALSE(h.hub()->provider_enabled("bridge-us"));
    bridge.let_bars_go();
    c.from_the_enabled_bridge(answer(ids[2]));
    h.dispatcher.set_body_hook_for_testing(nullptr);
    ASSERT_EQ(answer(send({enable()}).front()).kind, "ok");
  }
}

// [save a formula, its warm-up, delete it]: the warm-up is the saved formula's.
TEST_F(PageOrderOverSocket, AWarmUpAnswersFromTheFormulaSavedBeforeIt) {
  const std::string save =
      R"x({"record":{"id":"f1","name":"F","shortName":"","placement":"SUB_PANE","source":"X : MA(CLOSE, 30)"}})x";
  const SocketCall warm_up{"indicator_warmup_bars", R"({"specs":[{"kind":"CUSTOM:f1","params":{}}]})"};
  const auto saved = send({{"save_custom_indicator", save}, warm_up});
  const auto expected = answer(saved[1]);
  ASSERT_EQ(expected.kind, "ok");
  ASSERT_NE(expected.body, "0");

  auto store = h.app.objects().store.get();
  hold_until_overtaken_or_waiting(next_id + 1, "custom-indicators", [store] {
    auto found = store->get_custom_indicator("f1");
    return found && !found->has_value();
  });
  const auto ids = send({{"save_custom_indicator", save}, warm_up, {"delete_custom_indicator", R"({"id":"f1"})"}});
  EXPECT_EQ(answer(ids[2]).kind, "ok");
  EXPECT_EQ(answer(ids[1]).body, expected.body);
}

}  // namespace
}  // namespace qx::test
