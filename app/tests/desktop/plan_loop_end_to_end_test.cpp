// A plan from its save to every place its signal goes, with real parts throughout: the
// page saves the plan over the bridge socket, a local data bridge on 127.0.0.1 stands in
// for the market and moves its current minute across the plan's level, and the signal
// reaches the page as "plan-signal", the stand-in notification service, the journal and
// a webhook on 127.0.0.1. Runs under dbus-run-session (ctest: orvex_desktop_notifications).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "../../../libs/adapters/tests/loopback_socket.hpp"
#include "bridge_client.hpp"
#include "fake_notification_service.hpp"
#include "harness.hpp"
#include "plans/plan_monitor.hpp"
#include "plans/signal_delivery.hpp"
#include "platform/bridge_server.hpp"
#include "platform/notifications.hpp"
#include "platform/runtime.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/runtime_thread.hpp"

namespace qx::app {
namespace {

constexpr std::int64_t kMin = 60'000;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A webhook receiver: records each request's target and body, answers 200.
class Webhook {
 public:
  Webhook()
      : server_([this](test::TcpConn& conn) {
          auto& s = test::socket_of(conn);
          boost::asio::streambuf buf;
          boost::system::error_code ec;
          boost::asio::read_until(s, buf, "\r\n\r\n", ec);
          if (ec) return;
          std::string all(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
          const auto head_end = all.find("\r\n\r\n") + 4;
          auto head = test::parse_head(all.substr(0, head_end));
          std::string body = all.substr(head_end);
          const auto length = std::stoul(head.header("Content-Length").value_or("0"));
          while (body.size() < length) {
            char chunk[4096];
            const auto n = s.read_some(boost::asio::buffer(chunk), ec);
            if (ec) break;
            body.append(chunk, n);
          }
          {
            std::lock_guard lock(m_);
            got_.emplace_back(head.target, body);
          }
          boost::asio::write(s, boost::asio::buffer(test::http_reply(200, "{}")), ec);
        }) {}
  std::string base() const { return server_.base(); }
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard lock(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> got_;
  test::LoopbackServer server_;
};

TEST(NotificationsPlanLoop, ACrossingCandleReachesThePageTheDesktopTheJournalAndTheWebhook) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  test::FakeNotificationService service;
  ASSERT_TRUE(service.ok());
  Webhook webhook;

  // The market: ten closed minutes around 100 and the current minute, which opened at 100
  // and whose close the test moves. The current minute keeps its open and its range from
  // there, so that the crossing is inside the minute's range even when the wall clock
  // starts a new minute just before the move (the plan then first sees that minute already
  // at 777, and still fills at its level).
  std::atomic<double> current{100.0};
  auto market = test::http_server([&](const test::RecordedRequest& r) {
    if (r.target.rfind("/bars", 0) != 0) return test::http_reply(200, "[]");
    const std::int64_t minute = wall_ms() / kMin * kMin;
    std::string body = "[";
    for (int i = 10; i >= 0; --i) {
      const double c = i == 0 ? current.load() : 100.0 + i;
      const double o = i == 0 ? 100.0 : c;
      body += (i == 10 ? "" : ",");
      body += R"({"time":)" + std::to_string(minute - i * kMin) + R"(,"open":)" + std::to_string(o) +
              R"(,"high":)" + std::to_string(std::max(o, c) + 1) + R"(,"low":)" +
              std::to_string(std::min(o, c) - 1) + R"(,"close":)" + std::to_string(c) + R"(,"volume":5})";
    }
    return test::http_reply(200, body + "]");
  });

  test::TempDir dir;
  test::AppHarness h{dir.path() / "data"};
  h.app.objects().notifier.set(platform::make_desktop_notifier());
  h.app.objects().signal_delivery.get()->listen_for_clicks();
  auto server = platform::BridgeServer::start(test::dispatching_server_options(h));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  h.app.set_event_sink(server->get());
  const auto port = (*server)->port();
  test::WsClient ws;
  ASSERT_TRUE(ws.connect(
      port, test::login(port, (*server)->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()))));

  std::uint64_t next_id = 1;
  std::vector<std::pair<std::string, std::string>> events;
  auto read_frame = [&]() -> std::optional<json::JsonValue> {
    auto m = ws.read();
    if (!m) return std::nullopt;
    auto v = json::parse_json(m->data);
    if (!v) return std::nullopt;
    if (v->get("t")->as_string() == "event") {
      std::string payload;
      json::write_json_value_text(*v->get("payload"), payload);
      events.emplace_back(std::string(v->get("name")->as_string()), payload);
    }
    return std::move(*v);
  };
  auto call = [&](const std::string& cmd, const std::string& args) -> std::string {
    const auto id = next_id++;
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    for (;;) {
      auto v = read_frame();
      if (!v) return "<no reply>";
      if (!v->get("id") || v->get("id")->as_u64() != id) continue;
      if (v->get("t")->as_string() == "ok") return "ok";
      return std::string(v->get("error")->as_string());
    }
  };

  ASSERT_EQ(call("update_provider_config",
                 R"({"providerId":"bridge-crypto","enabled":true,"endpointUrl":")" + market->base() + R"("})"),
            "ok");
  ASSERT_EQ(call("save_notification_channel",
                 R"({"channel":{"id":"hook","kind":"WEBHOOK","name":"Desk","enabled":true,"configJson":)"
                 R"("{\"url\":\")" + webhook.base() + R"(/orvex\"}","updatedAtMs":1}})"),
            "ok");
  ASSERT_EQ(call("save_trade_plan",
                 R"({"plan":{"id":"p1","name":"Breakout","enabled":true,"scope":{"symbol":"CRYPTO:BRIDGE:BTCUSDT",)"
                 R"("timeframe":"1m","adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK",)"
                 R"("triggerPolicy":{"repeat":"ONCE"},"logic":{"type":"GT","left":{"ref":"bar:close"},)"
                 R"("right":{"value":500}},"stopLoss":{"value":90}},"expectedRevision":null,"restart":false})"),
            "ok");
  auto monitor = h.app.objects().plan_monitor.get();
  ASSERT_TRUE(monitor);
  auto status = [&]() -> std::string {
    auto feeds = monitor->feeds();
    if (feeds.empty()) return "<no feed>";
    std::lock_guard lock(feeds[0].state->mutex);
    return feeds[0].state->status;
  };
  ASSERT_TRUE(test::eventually([&] { return status() == "LIVE"; })) << status();

  // The market's current minute crosses the plan's level.
  current.store(777.0);
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang guard
  while (!signalled && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(call("list_trade_plans", "{}"), "ok");  // keeps the socket read while waiting
    for (const auto& [name, payload] : events) signalled |= name == "plan-signal";
  }
  ASSERT_TRUE(signalled) << "no plan-signal reached the page";
  std::string signal;
  for (const auto& [name, payload] : events)
    if (name == "plan-signal") signal = payload;
  EXPECT_NE(signal.find(R"("planId":"p1")"), std::string::npos) << signal;
  EXPECT_NE(signal.find(R"("price":777.0)"), std::string::npos) << signal;

  auto shown = service.wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "做多首仓 · Long entry · Breakout");
  // An entry at a fixed level is shown at its level.
  EXPECT_EQ(shown[0].body, "BTCUSDT · BRIDGE · 1m @ 500 · +1 股 → 持仓 1 股 (均价 500)");

  auto store = h.app.objects().store.get();
  ASSERT_TRUE(test::eventually([&] { return !store->list_journal_entries(10)->empty(); }));
  const auto journal = *store->list_journal_entries(10);
  EXPECT_EQ(journal[0].planId, "p1");
  EXPECT_EQ(journal[0].outcome, "OPEN");

  ASSERT_TRUE(test::eventually([&] { return !webhook.received().empty(); }));
  const auto pushed = webhook.received();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].first, "/orvex");
  EXPECT_NE(pushed[0].second.find("\"p1\""), std::string::npos) << pushed[0].second;

  ws.close();
  h.app.set_event_sink(nullptr);
  (*server)->stop();
  h.app.shutdown();
}

}  // namespace
}  // namespace qx::app
