// Windows in browser mode over the real bridge: tabs connect their sockets by label,
// a detached window is opened by the calling page, closing asks the tab to close
// itself, and a window whose socket stays away past the grace period is destroyed
// and gives back what it held.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "harness.hpp"
#include "platform/bridge_server.hpp"
#include "platform/browser_windows.hpp"
#include "platform/runtime.hpp"
#include "shell/platform_wiring.hpp"
#include "sync/sync_service.hpp"

namespace qx::test {
namespace {

class BrowserWindows : public ::testing::Test {
 protected:
  // Grace periods count on the test's clock, which moves only in `window_gone`.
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
    port = server->port();
    cookie = login(port, server->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()));
  }
  void TearDown() override {
    if (server) server->stop();
    if (host) host->stop();
    h.app.shutdown();
  }

  // Sends a call and answers the frames up to its reply, the reply last.
  std::vector<std::string> call(WsClient& ws, int id, const std::string& cmd, const std::string& args = "{}") {
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    std::vector<std::string> frames;
    const std::string tail = R"("id":)" + std::to_string(id) + ",";
    while (auto m = ws.read()) {
      frames.push_back(m->data);
      if (m->data.find(tail) != std::string::npos) break;
    }
    return frames;
  }

  bool wait_for(const std::function<bool()>& done) { return eventually(done); }
  // The serial of the one open page of `label`.
  std::uint64_t serial_of(const std::string& label) {
    for (const auto& p : server->pages())
      if (p->label() == label) return p->serial();
    ADD_FAILURE() << "no open page " << label;
    return 0;
  }
  // Opens qx-win-1, an hourly BTCUSDT window in no link group, as call `id` of `ws`.
  std::vector<std::string> open_btc_window(WsClient& ws, int id) {
    return call(ws, id, "open_detached_window",
                R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"NONE"})");
  }
  // Subscribes the page `ws` of `label` to the sync bus, as call `id`: something the page
  // holds in the core until it goes.
  void hold_something(WsClient& ws, int id, const std::string& label) {
    EXPECT_EQ(call(ws, id, "subscribe_sync_bus", R"({"windowId":")" + label + R"(","onEvent":{"__channel":1}})")
                  .back()
                  .rfind(R"({"t":"ok","id":)" + std::to_string(id) + ",", 0),
              0u);
  }
  bool holds_something(std::uint64_t page, const std::string& label) {
    return h.sync()->bus_subscribers().id_of({page, label}).has_value();
  }
  // Moves the clock past the grace period until `label` is gone.
  bool window_gone(const std::string& label) {
    return eventually([&] {
      clock.advance(grace + std::chrono::milliseconds(1));
      host->clock_moved_for_testing();
      return !host->exists(label);
    });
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

TEST_F(BrowserWindows, DetachedTabIsOpenedByTheCallerAndGoesWhenItsSocketStaysAway) {
  start(std::chrono::seconds(3));
  WsClient main;
  ASSERT_TRUE(main.connect(port, cookie, "main"));
  auto frames = call(main, 1, "open_detached_window",
                     R"({"symbolId":"CRYPTO:BINANCE:ETHUSDT","timeframe":"15m","linkGroup":"GREEN"})");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0],
            R"({"t":"open","label":"qx-win-1","url":"/index.html?windowId=qx-win-1&detached=1&symbol=CRYPTO%3ABINANCE%3AETHUSDT)"
            R"(&tf=15m&linkGroup=GREEN&adj=QFQ&scale=LINEAR&regularHours=0&magnet=WEAK"})");
  EXPECT_EQ(frames[1], R"j({"t":"ok","id":1,"value":{"label":"qx-win-1","title":"Orvex — ETHUSDT (15m)","isMain":false}})j");

  WsClient detached;
  ASSERT_TRUE(detached.connect(port, cookie, "qx-win-1"));
  // A reply on the tab's own socket: the window host has taken its page in (the handshake
  // alone does not say so), so the close below reaches it.
  EXPECT_EQ(call(detached, 1, "list_open_windows").back().rfind(R"({"t":"ok","id":1,)", 0), 0u);
  EXPECT_EQ(call(main, 2, "list_open_windows").back(),
            R"({"t":"ok","id":2,"value":[{"label":"main","title":"Orvex","isMain":true},)"
            R"j({"label":"qx-win-1","title":"Orvex — ETHUSDT (15m)","isMain":false}]})j");
  // Focus and hide have no meaning for a tab; they succeed without effect.
  EXPECT_EQ(call(main, 3, "focus_window", R"({"label":"qx-win-1"})").back(), R"({"t":"ok","id":3,"value":null})");

  hold_something(detached, 2, "qx-win-1");
  hold_something(main, 4, "main");
  const auto detached_page = serial_of("qx-win-1"), main_page = serial_of("main");

  EXPECT_EQ(call(main, 5, "close_detached_window", R"({"label":"qx-win-1"})").back(),
            R"({"t":"ok","id":5,"value":null})");
  auto asked = detached.read();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->data, R"({"t":"close"})");
  detached.close();
  ASSERT_TRUE(window_gone("qx-win-1"));
  ASSERT_TRUE(wait_for([&] { return !holds_something(detached_page, "qx-win-1"); }));
  EXPECT_TRUE(holds_something(main_page, "main"));
  EXPECT_EQ(call(main, 6, "list_open_windows").back(),
            R"({"t":"ok","id":6,"value":[{"label":"main","title":"Orvex","isMain":true}]})");
}

TEST_F(BrowserWindows, AReloadDestroysNothingAndATabThatNeverOpensIsForgotten) {
  start(std::chrono::seconds(30));
  std::uint64_t before = 0;
  {
    WsClient first;
    ASSERT_TRUE(first.connect(port, cookie, "main"));
    hold_something(first, 1, "main");
    before = serial_of("main");
    first.close();
  }
  ASSERT_TRUE(wait_for([&] { return server->open_pages() == 0; }));
  WsClient again;
  ASSERT_TRUE(again.connect(port, cookie, "main"));
  ASSERT_TRUE(wait_for([&] { return server->open_pages() == 1; }));
  EXPECT_TRUE(host->exists("main"));
  // The window lives on; what the page before the reload held is given back.
  ASSERT_TRUE(wait_for([&] { return !holds_something(before, "main"); }));

  // A detached window whose tab never came is closed at once when asked.
  auto frames = open_btc_window(again, 1);
  ASSERT_TRUE(host->exists("qx-win-1"));
  EXPECT_EQ(call(again, 2, "close_detached_window", R"({"label":"qx-win-1"})").back(),
            R"({"t":"ok","id":2,"value":null})");
  ASSERT_TRUE(wait_for([&] { return !host->exists("qx-win-1"); }));
  EXPECT_TRUE(host->exists("main"));
}

// The main window may close a detached one in the moment between its tab's handshake and
// the host taking the tab's page in: the tab is told to close when its page arrives,
// instead of bringing the window back.
TEST_F(BrowserWindows, ATabWhosePageArrivesAfterItsWindowClosedIsToldToClose) {
  start(std::chrono::seconds(30));
  ASSERT_TRUE(host->create(platform::DetachedWindow{"qx-win-7", "chart", "/"}, nullptr));
  ASSERT_TRUE(host->close("qx-win-7"));
  ASSERT_TRUE(wait_for([&] { return !host->exists("qx-win-7"); }));
  auto late = std::make_shared<RecordingPage>("qx-win-7");
  host->page_opened(late);
  EXPECT_EQ(late->frames(), std::vector<std::string>{R"({"t":"close"})"});
  EXPECT_FALSE(host->exists("qx-win-7"));

  // Tabs that never come at all (blocked pop-ups) are not waited for without end: of
  // many such windows, the oldest are forgotten first.
  for (int i = 100; i <= 200; ++i) {
    const auto label = "qx-win-" + std::to_string(i);
    ASSERT_TRUE(host->create(platform::DetachedWindow{label, "chart", "/"}, nullptr));
    ASSERT_TRUE(host->close(label));
    clock.advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(wait_for([&] { return !host->exists("qx-win-100") && !host->exists("qx-win-200"); }));
  auto oldest = std::make_shared<RecordingPage>("qx-win-100");
  host->page_opened(oldest);
  EXPECT_TRUE(oldest->frames().empty());
  EXPECT_TRUE(host->exists("qx-win-100"));
  auto newest = std::make_shared<RecordingPage>("qx-win-200");
  host->page_opened(newest);
  EXPECT_EQ(newest->frames(), std::vector<std::string>{R"({"t":"close"})"});
}

// A loaded machine may take longer than the grace period to open a tab. The first page
// of a window closed before any page of it came is that window's tab, however late it
// comes; only a tab the user brings back after it closed brings the window back.
TEST_F(BrowserWindows, ATabThatComesLongAfterItsWindowClosedIsToldToClose) {
  start(std::chrono::seconds(3));
  WsClient main;
  ASSERT_TRUE(main.connect(port, cookie, "main"));
  ASSERT_EQ(open_btc_window(main, 1).size(), 2u);
  EXPECT_EQ(call(main, 2, "close_detached_window", R"({"label":"qx-win-1"})").back(),
            R"({"t":"ok","id":2,"value":null})");
  ASSERT_TRUE(wait_for([&] { return !host->exists("qx-win-1"); }));
  clock.advance(10 * grace);
  host->clock_moved_for_testing();

  // The close comes before anything the late page asked.
  WsClient late;
  ASSERT_TRUE(late.connect(port, cookie, "qx-win-1"));
  const auto frames = call(late, 1, "list_open_windows");
  ASSERT_EQ(frames.size(), 2u) << frames.back();
  EXPECT_EQ(frames[0], R"({"t":"close"})");
  late.close();
  EXPECT_EQ(call(main, 3, "list_open_windows").back(),
            R"({"t":"ok","id":3,"value":[{"label":"main","title":"Orvex","isMain":true}]})");

  // The user brings the closed tab back: its window comes back with it.
  WsClient restored;
  ASSERT_TRUE(restored.connect(port, cookie, "qx-win-1"));
  EXPECT_EQ(call(restored, 1, "list_open_windows"),
            std::vector<std::string>{R"({"t":"ok","id":1,"value":[{"label":"main","title":"Orvex","isMain":true},)"
                                     R"({"label":"qx-win-1","title":"qx-win-1","isMain":false}]})"});
}

// A tab's socket may come back (a reload, a reconnect) just as its window is closed: the
// close sent to the page that was there does not reach the one that comes, so that one
// is told as well, instead of keeping the window alive.
TEST_F(BrowserWindows, APageThatConnectsWhileItsWindowClosesIsToldToClose) {
  start(std::chrono::seconds(3));
  WsClient main;
  ASSERT_TRUE(main.connect(port, cookie, "main"));
  ASSERT_EQ(open_btc_window(main, 1).size(), 2u);
  WsClient leaving;
  ASSERT_TRUE(leaving.connect(port, cookie, "qx-win-1"));
  // A reply on the tab's own socket: the host has taken its page in.
  ASSERT_EQ(call(leaving, 1, "list_open_windows").back().rfind(R"({"t":"ok","id":1,)", 0), 0u);
  EXPECT_EQ(call(main, 2, "close_detached_window", R"({"label":"qx-win-1"})").back(),
            R"({"t":"ok","id":2,"value":null})");

  WsClient coming;
  ASSERT_TRUE(coming.connect(port, cookie, "qx-win-1"));
  const auto frames = call(coming, 1, "list_open_windows");
  ASSERT_EQ(frames.size(), 2u) << frames.back();
  EXPECT_EQ(frames[0], R"({"t":"close"})");
  const auto asked = leaving.read();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->data, R"({"t":"close"})");

  // Both tabs close; the window is gone once its sockets stay away.
  leaving.close();
  coming.close();
  ASSERT_TRUE(wait_for([&] { return server->open_pages() == 1; }));
  ASSERT_TRUE(window_gone("qx-win-1"));
}

TEST_F(BrowserWindows, APageCannotSpeakForAWindowWithoutItsKey) {
  // Window mode hands each window a key; a socket without it, or with another
  // window's, is refused.
  platform::ServerOptions o;
  o.window_key = [](std::string_view label) -> std::optional<std::string> {
    if (label == "main") return std::string("k-main");
    return std::nullopt;
  };
  auto s = platform::BridgeServer::start(std::move(o));
  ASSERT_TRUE(s.has_value());
  const auto p = (*s)->port();
  const auto c = login(p, (*s)->launch_address().substr(("http://127.0.0.1:" + std::to_string(p)).size()));
  struct Case {
    std::string label;
    bool accepted;
  } cases[] = {{"main&key=k-main", true}, {"main", false}, {"main&key=k-mai", false}, {"main&key=k-main0", false},
               {"qx-win-1&key=k-main", false}};
  for (const auto& cse : cases) {
    WsClient ws;
    int status = 0;
    EXPECT_EQ(ws.connect(p, c, cse.label, {}, &status), cse.accepted) << cse.label << " " << status;
  }
  (*s)->stop();
}

}  // namespace
}  // namespace qx::test
