// Notifications without a desktop notification service: the open pages show them and
// answer which way; plan receipts and "Test alert" say so; a click on one comes back as
// a click on a desktop notification would; a page that never answers holds up nothing
// but its own notifications. The page's side is played by stand-in pages here and by a
// WebSocket client over the real bridge.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "bridge_client.hpp"
#include "harness.hpp"
#include "plans/plan_monitor.hpp"
#include "plans/signal_delivery.hpp"
#include "platform/bridge_server.hpp"
#include "platform/page_notifier.hpp"
#include "platform/runtime.hpp"
#include "qx/model/json_read.hpp"
#include "qx/storage/store.hpp"

namespace qx::test {
namespace {

// A desktop notifier on a bus address where nothing listens: no service at all.
std::shared_ptr<platform::Notifier> no_desktop() {
  return platform::make_desktop_notifier("unix:path=/nonexistent/orvex-test-bus");
}

// A page that answers every notification it is sent as told ("browser", "toast",
// "none", or nothing at all), at once, the way the page's bridge answers.
class AnsweringPage final : public platform::Page {
 public:
  AnsweringPage(std::string label, std::optional<std::string> via) : label_(std::move(label)), via_(std::move(via)) {}
  void answer_to(platform::PageNotifier* notifier) { notifier_ = notifier; }

  const std::string& label() const override { return label_; }
  void reply(std::uint64_t, platform::Reply) override {}
  bool send_channel(std::uint64_t, std::string_view) override { return false; }
  bool is_open() const override { return true; }
  bool send_frame(std::string_view frame) override {
    auto v = parse(std::string(frame));
    {
      std::lock_guard lock(m_);
      frames_.emplace_back(frame);
    }
    if (via_ && notifier_)
      notifier_->on_page_frame(*this, parse(R"({"t":"notified","id":)" + std::to_string(v.get("id")->as_u64()) +
                                            R"(,"via":")" + *via_ + "\"}"));
    return true;
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(m_);
    return frames_;
  }

 private:
  std::string label_;
  std::optional<std::string> via_;
  platform::PageNotifier* notifier_ = nullptr;
  std::mutex m_;
  std::vector<std::string> frames_;
};

TEST(PageNotifier, WithoutADesktopServiceTheOpenPagesShowItMainFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> pages;  // label, answer
    std::optional<platform::NotificationRoute> route;
    std::vector<std::size_t> asked;  // pages sent the notification, by index
  };
  using R = platform::NotificationRoute;
  const std::vector<Case> cases = {
      {"main allowed browser notifications", {{"qx-win-1", "toast"}, {"main", "browser"}}, R::Browser, {1}},
      {"main shows a toast", {{"main", "toast"}}, R::Toast, {0}},
      {"main cannot show it: the next page can", {{"main", "none"}, {"qx-win-1", "toast"}}, R::Toast, {0, 1}},
      {"no page answers in time", {{"main", std::nullopt}}, std::nullopt, {0}},
      {"no page is open", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    platform::PageNotifier notifier(no_desktop(), std::chrono::milliseconds(200));
    std::vector<std::shared_ptr<AnsweringPage>> pages;
    for (const auto& [label, via] : c.pages) {
      pages.push_back(std::make_shared<AnsweringPage>(label, via));
      pages.back()->answer_to(&notifier);
    }
    notifier.set_pages([&] {
      std::vector<std::shared_ptr<platform::Page>> out(pages.begin(), pages.end());
      std::stable_partition(out.begin(), out.end(), [](const auto& p) { return p->label() == "main"; });
      return out;
    });
    auto shown = notifier.show({"止损 · SL · p", "BTCUSDT · BINANCE · 15m @ 90", std::nullopt, std::nullopt, {}});
    if (c.route) {
      ASSERT_TRUE(shown.has_value()) << c.what << ": " << shown.error().message();
      EXPECT_EQ(*shown, *c.route) << c.what;
    } else {
      ASSERT_FALSE(shown.has_value()) << c.what;
      EXPECT_EQ(shown.error().kind, platform::NotifyError::Kind::NoPage) << c.what;
      EXPECT_EQ(shown.error().message().rfind(
                    std::string(platform::kNoWayToNotify) + " (desktop notifications are unavailable: ", 0),
                0u)
          << shown.error().message();
    }
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (!pages[i]->frames().empty()) asked.push_back(i);
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

TEST(PageNotifier, TheFrameCarriesTheTextsAndAClickComesBackAsATap) {
  platform::PageNotifier notifier(no_desktop());
  auto main = std::make_shared<AnsweringPage>("main", "browser");
  main->answer_to(&notifier);
  notifier.set_pages([&] { return std::vector<std::shared_ptr<platform::Page>>{main}; });
  std::vector<std::pair<std::string, std::string>> taps;
  notifier.on_action("plan-signal", [&](std::string_view action, std::string_view extra) {
    taps.emplace_back(std::string(action), std::string(extra));
  });
  ASSERT_TRUE(notifier.show({"做多首仓 · Long entry · \"BTC\"", "a\nb", std::string("bell"), "plan-signal", R"({"k":1})"}));
  ASSERT_TRUE(notifier.show({"Orvex", "测试通知 · Test notification", std::nullopt, std::nullopt, {}}));
  const auto frames = main->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], R"({"t":"notify","id":1,"title":"做多首仓 · Long entry · \"BTC\"","body":"a\nb","silent":false})");
  EXPECT_EQ(frames[1], R"({"t":"notify","id":2,"title":"Orvex","body":"测试通知 · Test notification","silent":true})");

  // Another page cannot click for main; a notification without an action has no click.
  AnsweringPage other("qx-win-1", std::nullopt);
  notifier.on_page_frame(other, parse(R"({"t":"notice-click","id":1})"));
  notifier.on_page_frame(*main, parse(R"({"t":"notice-click","id":2})"));
  notifier.on_page_frame(*main, parse(R"({"t":"notice-click","id":99})"));
  EXPECT_TRUE(taps.empty());
  notifier.on_page_frame(*main, parse(R"({"t":"notice-click","id":1})"));
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0], (std::pair<std::string, std::string>{"tap", R"({"k":1})"}));
}

// The application with the notifier of the real program and one bridge page.
class PageNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    notifier = std::make_shared<platform::PageNotifier>(no_desktop(), answer_within());
    h.app.objects().notifier.set(notifier);
    h.app.objects().signal_delivery.get()->listen_for_clicks();
    auto o = dispatching_server_options(h);
    o.on_notice = [n = notifier](const std::shared_ptr<platform::Page>& page, const json::JsonValue& frame) {
      n->on_page_frame(*page, frame);
    };
    auto s = platform::BridgeServer::start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    h.app.set_event_sink(server.get());
    notifier->set_pages([s = server.get()] { return s->pages(); });
    const auto port = server->port();
    ASSERT_TRUE(ws.connect(port, login(port, server->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()))));
    // The handshake's answer can reach the test before the core has marked the page open,
    // and a signal delivered meanwhile would find no page; a call answered on the socket
    // comes after the mark.
    ws.send_text(R"({"t":"call","id":1000000,"cmd":"get_app_version","args":{}})");
    ASSERT_EQ(until_reply(1000000, "browser").rfind(R"({"t":"ok","id":1000000,)", 0), 0u);
  }
  void TearDown() override {
    ws.close();
    notifier->set_pages(nullptr);
    h.app.set_event_sink(nullptr);
    if (server) server->stop();
    h.app.shutdown();
  }

  // Reads frames until the reply of call `id`; answers each notification with `via`.
  std::string until_reply(std::uint64_t id, const std::string& via, std::vector<std::string>* notices = nullptr) {
    const std::string ok = R"({"t":"ok","id":)" + std::to_string(id) + ",";
    const std::string err = R"({"t":"err","id":)" + std::to_string(id) + ",";
    while (auto m = ws.read()) {
      if (m->data.rfind(ok, 0) == 0 || m->data.rfind(err, 0) == 0) return m->data;
      auto v = parse(m->data);
      if (v.get("t")->as_string() != "notify") continue;
      if (notices) notices->push_back(m->data);
      ws.send_text(R"({"t":"notified","id":)" + std::to_string(v.get("id")->as_u64()) + R"(,"via":")" + via + "\"}");
    }
    return "<connection ended>";
  }

  // The program's own answer time, unless a test needs the page's silence to outlast
  // more work than a loaded machine does in it.
  virtual std::chrono::milliseconds answer_within() const { return std::chrono::seconds(10); }

  TempDir dir;
  // The program's own blocking pool: what a silent page may hold up is measured on it.
  AppHarness h{dir.path(), false, app::AppOptions{}.blocking_threads};
  std::shared_ptr<platform::PageNotifier> notifier;
  std::unique_ptr<platform::BridgeServer> server;
  WsClient ws;
};

TEST_F(PageNotifications, TestAlertSaysWhichWayItWent) {
  struct Case {
    std::string via;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"browser", R"({"t":"ok","id":1,"value":"BROWSER_NOTIFICATION"})"},
      {"toast", R"({"t":"ok","id":2,"value":"PAGE_TOAST"})"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    ws.send_text(R"({"t":"call","id":)" + std::to_string(++id) + R"(,"cmd":"test_plan_notification","args":{}})");
    std::vector<std::string> notices;
    EXPECT_EQ(until_reply(id, c.via, &notices), c.reply);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(R"("title":"Orvex","body":"测试通知 · Test notification","silent":true)"), std::string::npos)
        << notices[0];
  }
  // A page that cannot show it: the failure says so in words, the technical cause after.
  ws.send_text(R"({"t":"call","id":3,"cmd":"test_plan_notification","args":{}})");
  const auto failed = until_reply(3, "none");
  EXPECT_EQ(failed.rfind(R"({"t":"err","id":3,"error":")" + std::string(platform::kNoWayToNotify) + " (", 0), 0u)
      << failed;
}

TEST_F(PageNotifications, APlanReceiptSaysTheSignalWentToThePage) {
  auto store = h.app.objects().store.get();
  auto plan = json::read_trade_plan_json(
      R"({"id":"p1","name":"Breakout","enabled":false,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90}})");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(store->save_trade_plan(*plan, std::nullopt, false));
  auto row = store->load_trade_plans()->at(0);
  Signal s;
  s.planId = "p1";
  s.name = "Breakout";
  s.scope = row.plan.scope;
  s.price = 101;
  s.atMs = 1700000000000;
  auto stored = store->apply_plan_progress(row, row.state, {s}, std::nullopt);
  ASSERT_TRUE(stored && *stored);
  const auto record = stored->value().at(0);

  h.app.objects().signal_delivery.get()->deliver(record);
  // "plan-history-recovered" comes once the receipt is stored.
  while (auto m = ws.read()) {
    auto v = parse(m->data);
    if (v.get("t")->as_string() == "notify")
      ws.send_text(R"({"t":"notified","id":)" + std::to_string(v.get("id")->as_u64()) + R"(,"via":"browser"})");
    if (v.get("t")->as_string() == "event" && v.get("name")->as_string() == "plan-history-recovered") break;
  }
  ws.send_text(R"({"t":"call","id":1,"cmd":"list_plan_signals","args":{}})");
  const auto reply = until_reply(1, "browser");
  const auto answer = parse(reply);
  const auto* listed = answer.get("value");
  ASSERT_TRUE(listed && listed->is_array() && listed->as_array().size() == 1u) << reply;
  const auto* receipt = listed->as_array()[0].get("notification");
  ASSERT_TRUE(receipt && receipt->is_string()) << reply;
  EXPECT_EQ(receipt->as_string(), "SUBMITTED BROWSER_NOTIFICATION");
}

// A webhook on 127.0.0.1: notes what each push carried.
class Webhook {
 public:
  Webhook() : server_([this](TcpConn& c) { take(c); }) {}
  std::string base() const { return server_.base(); }
  std::vector<std::string> pushes() {
    std::lock_guard lock(m_);
    return pushes_;
  }

 private:
  void take(TcpConn& c) {
    std::string in;
    char buf[4096];
    std::size_t head_end = 0;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const auto n = c.read_some(buf, sizeof buf);
      if (n == 0) return;
      in.append(buf, n);
    }
    const auto head = parse_head(in.substr(0, head_end + 4));
    const auto length = std::stoul(head.header("Content-Length").value_or("0"));
    std::string body = in.substr(head_end + 4);
    while (body.size() < length) {
      const auto n = c.read_some(buf, sizeof buf);
      if (n == 0) return;
      body.append(buf, n);
    }
    {
      std::lock_guard lock(m_);
      pushes_.push_back(std::move(body));
    }
    c.write(http_reply(200, "{}"));
  }

  std::mutex m_;
  std::vector<std::string> pushes_;
  LoopbackServer server_;
};

// Two bursts of plans must fire and be pushed while the first burst's notifications still
// wait: on a machine loaded with parallel builds that took more than the program's ten
// seconds, so here the page's silence lasts longer.
class SilentPageNotifications : public PageNotifications {
 protected:
  std::chrono::milliseconds answer_within() const override { return std::chrono::seconds(40); }
};

// A frozen background tab: the page takes every notification and never answers. Plans
// firing meanwhile are stored, evaluated and pushed as if it were not there; each
// notification fails on its own once its answer time is up, and its receipt says so.
TEST_F(SilentPageNotifications, APageThatNeverAnswersHoldsUpNoPush) {
  Webhook webhook;
  // The market: the current minute, opened at 100, closes where the test puts it.
  std::atomic<double> price{100.0};
  auto market = http_server([&](const RecordedRequest& r) {
    if (r.target.rfind("/bars", 0) != 0) return http_reply(200, "[]");
    constexpr std::int64_t kMin = 60'000;
    const auto minute = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() /
                        kMin * kMin;
    std::string body = "[";
    for (int i = 10; i >= 0; --i) {
      const double c = i == 0 ? price.load() : 100.0;
      body += (i == 10 ? "" : ",");
      body += R"({"time":)" + std::to_string(minute - i * kMin) + R"(,"open":100,"high":)" +
              std::to_string(std::max(100.0, c) + 1) + R"(,"low":99,"close":)" + std::to_string(c) +
              R"(,"volume":5})";
    }
    return http_reply(200, body + "]");
  });

  std::uint64_t next_id = 1;
  std::size_t notices = 0;
  std::vector<std::string> signals;  // plan ids, as "plan-signal" announced them
  // A call, reading every frame up to its reply; notifications are taken, never answered.
  auto call = [&](const std::string& cmd, const std::string& args) -> std::string {
    const auto id = next_id++;
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    while (auto m = ws.read()) {
      auto v = parse(m->data);
      const auto& t = v.get("t")->as_string();
      if (t == "notify") ++notices;
      if (t == "event" && v.get("name")->as_string() == "plan-signal")
        signals.push_back(v.get("payload")->get("signal")->get("planId")->as_string());
      if ((t == "ok" || t == "err") && v.get("id")->as_u64() == id) return t == "ok" ? "ok" : m->data;
    }
    return "<connection ended>";
  };
  // Keeps the page reading, as a tab's socket does, until `done` holds or the hang guard.
  auto read_until = [&](const std::function<bool()>& done) {
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    while (!done() && std::chrono::steady_clock::now() < guard) {
      if (call("get_app_version", "{}") != "ok") return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };

  ASSERT_EQ(call("update_provider_config",
                 R"({"providerId":"bridge-crypto","enabled":true,"endpointUrl":")" + market->base() + R"("})"),
            "ok");
  ASSERT_EQ(call("save_notification_channel",
                 R"({"channel":{"id":"hook","kind":"WEBHOOK","name":"Desk","enabled":true,"configJson":)"
                 R"("{\"url\":\")" + webhook.base() + R"(/orvex\"}","updatedAtMs":1}})"),
            "ok");
  // Two bursts of 24 plans each: above 500, and above 700.
  constexpr int kPerBurst = 24;
  for (int i = 0; i < 2 * kPerBurst; ++i) {
    const std::string level = i < kPerBurst ? "500" : "700";
    ASSERT_EQ(call("save_trade_plan",
                   R"({"plan":{"id":"p)" + std::to_string(i) + R"(","name":"Level )" + level +
                       R"(","enabled":true,"scope":{"symbol":"CRYPTO:BRIDGE:BTCUSDT","timeframe":"1m",)"
                       R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK",)"
                       R"("triggerPolicy":{"repeat":"ONCE"},"logic":{"type":"GT","left":{"ref":"bar:close"},)"
                       R"("right":{"value":)" + level + R"(}},"stopLoss":{"value":90}},"expectedRevision":null,"restart":false})"),
              "ok");
  }
  auto monitor = h.app.objects().plan_monitor.get();
  ASSERT_TRUE(monitor);
  auto live = [&] {
    auto feeds = monitor->feeds();
    if (feeds.size() != 1) return false;
    std::lock_guard lock(feeds[0].state->mutex);
    return feeds[0].state->status == "LIVE";
  };
  ASSERT_TRUE(read_until(live));

  // The second burst fires while every notification of the first still waits for the page.
  price.store(600.0);
  ASSERT_TRUE(read_until([&] { return signals.size() >= kPerBurst; }));
  price.store(800.0);
  ASSERT_TRUE(read_until([&] { return signals.size() >= 2 * kPerBurst && webhook.pushes().size() >= 2 * kPerBurst; }))
      << signals.size() << " signals, " << webhook.pushes().size() << " pushes";
  EXPECT_EQ(signals.size(), 2u * kPerBurst);

  // Every push went out while each notification still waited for the page's answer.
  auto store = h.app.objects().store.get();
  const auto waiting = store->list_all_plan_signals(std::nullopt, 100);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->size(), 2u * kPerBurst);
  for (const auto& r : *waiting) EXPECT_FALSE(r.notification.has_value()) << *r.notification;
  std::vector<std::string> pushed;
  for (const auto& push : webhook.pushes())
    pushed.push_back(parse(push).get("signal")->get("signal")->get("planId")->as_string());
  std::sort(pushed.begin(), pushed.end());
  EXPECT_EQ(std::unique(pushed.begin(), pushed.end()), pushed.end());

  // Every notification reached the page and failed, unanswered, in its own time.
  ASSERT_TRUE(read_until([&] {
    auto listed = store->list_all_plan_signals(std::nullopt, 100);
    if (!listed || listed->size() != 2u * kPerBurst) return false;
    return std::all_of(listed->begin(), listed->end(), [](const auto& r) { return r.notification.has_value(); });
  }));
  const auto stored = store->list_all_plan_signals(std::nullopt, 100);
  ASSERT_TRUE(stored.has_value());
  for (const auto& r : *stored)
    EXPECT_EQ(r.notification->rfind("FAILED " + std::string(platform::kNoWayToNotify) + " (", 0), 0u)
        << *r.notification;
  EXPECT_EQ(notices, 2u * kPerBurst);
}

}  // namespace
}  // namespace qx::test
