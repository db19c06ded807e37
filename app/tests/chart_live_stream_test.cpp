// Live chart streams and their status texts, through the dispatcher: with the data
// hub's stream stood in for by a connector the test drives, and once through the hub's
// own connection to a local bridge on 127.0.0.1 that the hub polls for live bars.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "chart_test_kit.hpp"
#include "charts/chart_service.hpp"
#include "charts/live_chart_stream.hpp"
#include "page_wire.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/refusals.hpp"

namespace qx::test {
namespace {

using Kind = platform::Reply::Kind;
using app::charts::StreamGap;

// A page that records its replies and every channel message.
class ChannelPage final : public platform::Page {
 public:
  const std::string& label() const override { return label_; }
  void reply(std::uint64_t id, platform::Reply r) override {
    std::lock_guard lock(m_);
    replies_.emplace(id, std::move(r));
    cv_.notify_all();
  }
  bool send_channel(std::uint64_t channel, std::string_view msg) override {
    std::lock_guard lock(m_);
    messages_[channel].emplace_back(msg);
    cv_.notify_all();
    return true;
  }
  bool is_open() const override { return true; }

  bool has(std::uint64_t id) {
    std::lock_guard lock(m_);
    return replies_.count(id) > 0;
  }
  platform::Reply wait(std::uint64_t id) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return replies_.count(id) > 0; });
    return replies_.count(id) ? replies_.at(id) : platform::Reply::error("<no reply>");
  }
  // Waits until channel `ch` holds `n` messages; answers them all.
  std::vector<std::string> wait_messages(std::uint64_t ch, std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return messages_[ch].size() >= n; });
    return messages_[ch];
  }

 private:
  std::string label_ = "main";
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::uint64_t, platform::Reply> replies_;
  std::map<std::uint64_t, std::vector<std::string>> messages_;
};

// What the stand-in for the hub's stream holds for one subscriber.
struct FakeStream {
  std::optional<rt::ChannelSender<StreamEvent>> sink;
  rt::WatchSender<bool> receiving{false};
  rt::WatchSender<StreamGap> gap{StreamGap{}};
  std::shared_ptr<StreamActivity> activity;
};

class LiveChartFixture : public ChartFixture {
 protected:
  LiveChartFixture() {
    clock = std::make_shared<hubtest::FakeClock>(kT0 + 100 * kMin);
    h.charts()->live_streams()->set_connector([this](std::shared_ptr<DataHub>, SymbolId, Timeframe, AdjustmentMode,
                                                rt::ChannelSender<StreamEvent> sink, std::optional<Bar>)
                                             -> rt::Task<tl::expected<app::charts::LiveConnection, adapters::MarketError>> {
      std::shared_ptr<hubtest::Latch> hold;
      {
        std::lock_guard lock(m);
        hold = connect_hold;
      }
      if (hold) co_await hold->wait();
      auto s = std::make_shared<FakeStream>();
      s->sink.emplace(std::move(sink));
      s->activity = std::make_shared<StreamActivity>(clock);
      {
        std::lock_guard lock(m);
        streams.push_back(s);
      }
      app::charts::LiveConnection c;
      c.activity = s->activity;
      c.receiving = s->receiving.subscribe();
      c.gap = s->gap.subscribe();
      // Releasing the subscription ends the stream: its senders go with it.
      c.keep = std::shared_ptr<void>(nullptr, [this, s](void*) {
        std::lock_guard lock(m);
        std::erase(streams, s);
      });
      co_return c;
    });
  }

  // A stream still open lets go of itself through this fixture: before it goes.
  ~LiveChartFixture() override { h.app.release_page(chan->serial()); }

  platform::Reply send(const std::string& cmd, const std::string& args) {
    const auto id = next++;
    h.dispatcher.handle(make_call(id, cmd, args, chan));
    return chan->wait(id);
  }
  // Every call of these cases comes from the page that subscribes: panes are the page's
  // own, so a pane one page loads is none of another page's.
  platform::Reply reply(const std::string& cmd, const std::string& args = "{}") { return send(cmd, args); }
  std::string call(const std::string& cmd, const std::string& args = "{}") { return send(cmd, args).body; }
  std::string load(const std::string& key, int limit = 50, const std::string& tf = "1m") {
    auto r = send("fetch_bars_binary", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":")" + tf +
                                           R"(","limit":)" + std::to_string(limit) + R"(,"sessionKey":")" + key + R"("})");
    EXPECT_EQ(r.kind, platform::Reply::Kind::Binary) << r.body;
    return r.body;
  }

  std::shared_ptr<FakeStream> stream(std::size_t i = 0) {
    std::lock_guard lock(m);
    return i < streams.size() ? streams[i] : nullptr;
  }

  std::shared_ptr<hubtest::FakeClock> clock;
  std::shared_ptr<ChannelPage> chan = std::make_shared<ChannelPage>();
  std::mutex m;
  std::vector<std::shared_ptr<FakeStream>> streams;
  // While set, a connection waits here before it is made (guarded by m).
  std::shared_ptr<hubtest::Latch> connect_hold;
  std::uint64_t next = 500000;
};

const std::string kSub =
    R"("symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","onEvent":{"__channel":1},"onStatus":{"__channel":2})";

TEST_F(LiveChartFixture, SubscriptionNeedsThePanesLoad) {
  EXPECT_EQ(send("subscribe_live_chart_stream", R"({"subKey":"w1:p1",)" + kSub + "}").body,
            quoted("chart session closed"));
  script_bars(minutes(kT0, 10));
  load("w1:p1", 50, "5m");
  EXPECT_EQ(send("subscribe_live_chart_stream", R"({"subKey":"w1:p1",)" + kSub + "}").body,
            quoted("chart session changed"));
  EXPECT_EQ(send("subscribe_live_chart_stream", R"({"subKey":"w1:p1","symbolId":"FAKEX:BTC","timeframe":"1m",)"
                                                R"("onEvent":{"__channel":1},"onStatus":{"__channel":2}})")
                .body,
            quoted("invalid canonical SymbolId 'FAKEX:BTC', expected MARKET:EXCHANGE:CODE"));
}

TEST_F(LiveChartFixture, BarsArriveWithIndicatorPointsAndStatusFollowsTheStream) {
  script_bars(minutes(kT0, 10));
  load("w1:p1");
  ASSERT_EQ(reply("compute_chart_indicators", R"({"sessionKey":"w1:p1","specs":[{"kind":"SMA","params":{"period":2}}]})")
                .kind,
            Kind::Binary);
  const auto sub = send("subscribe_live_chart_stream", R"({"subKey":"w1:p1",)" + kSub + "}");
  ASSERT_EQ(sub.kind, Kind::Json) << sub.body;
  EXPECT_EQ(chan->wait_messages(2, 1).front(), R"("waiting")");

  auto s = stream();
  ASSERT_TRUE(s);
  const SymbolId sym = *SymbolId::parse("CRYPTO:FAKEX:BTCUSDT");
  ASSERT_TRUE(s->sink->try_send(BarClosed{sym, Timeframe::M1, bar_t(kT0 + 10 * kMin, 120.0)}));
  const auto events = chan->wait_messages(1, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("type":"BarClosed")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("indicatorPoints":[{"specHash":"sma_2_close","outputKey":"value","valueRef":"indicator:sma_2_close:value","value":114.5}])"),
            std::string::npos)
      << events[0];
  EXPECT_NE(events[0].find(R"("marketRevision":1)"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("requiresResync":false)"), std::string::npos) << events[0];
  // The pane's session took the bar in.
  EXPECT_EQ(read_bars(reply("snapshot_session_bars", R"({"sessionKey":"w1:p1"})").body).count, 11u);

  s->receiving.send(true);
  EXPECT_EQ(chan->wait_messages(2, 2).back(), R"("receiving")");
  s->gap.send(StreamGap{std::pair<std::int64_t, std::int64_t>{1000, 2000}});
  EXPECT_EQ(chan->wait_messages(2, 3).back(), R"("gap:1000:2000")");

  // Closing the pane releases the stream; the monitor says so once and ends.
  s.reset();
  EXPECT_EQ(call("close_chart_session", R"({"sessionKey":"w1:p1"})"), "null");
  EXPECT_EQ(chan->wait_messages(2, 4).back(), R"("disconnected")");
}

// A pane that has shown bars and whose source then fails its polls: the hub's flag drops
// at the first failure, but the pane is not waiting for first bars again. It says what
// it had until the run of failures counts, then "failing", and "receiving" once the
// source answers. Each step is read through a gap that opens and closes, so the monitor
// has taken the flag in before the status is looked at.
TEST_F(LiveChartFixture, AnOutageAfterBarsNeverSaysWaiting) {
  script_bars(minutes(kT0, 10));
  load("w1:p1");
  ASSERT_EQ(send("subscribe_live_chart_stream", R"({"subKey":"w1:p1",)" + kSub + "}").kind, Kind::Json);
  ASSERT_EQ(chan->wait_messages(2, 1).front(), R"("waiting")");
  auto s = stream();
  ASSERT_TRUE(s);
  s->receiving.send(true);
  ASSERT_EQ(chan->wait_messages(2, 2).back(), R"("receiving")");

  auto last = [&] { return chan->wait_messages(2, 1).back(); };
  // The status once the monitor has seen everything sent before.
  auto settled = [&] {
    s->gap.send(StreamGap{std::pair<std::int64_t, std::int64_t>{1000, 2000}});
    EXPECT_TRUE(eventually([&] { return last() == R"("gap:1000:2000")"; })) << last();
    s->gap.send(StreamGap{});
    EXPECT_TRUE(eventually([&] { return last() != R"("gap:1000:2000")"; }));
    return last();
  };
  // One lost poll, 20 s back by the hub's clock: the flag drops, the source does not
  // count as failing yet.
  auto& providers = h.hub()->providers();
  const std::string key = *h.hub()->source_key(*SymbolId::parse("CRYPTO:FAKEX:BTCUSDT"));
  providers.record_unavailable(key, h.hub()->clock().wall_ms() - 20'000);
  s->receiving.send(false);
  EXPECT_EQ(settled(), R"("receiving")");
  // Another, now: the run has lasted, a failed source.
  providers.record_unavailable(key, h.hub()->clock().wall_ms());
  s->receiving.send(false);
  EXPECT_EQ(settled(), R"("failing")");
  // It answers; its next bar brings the flag back.
  providers.record_success(key);
  s->activity->touch();
  s->receiving.send(true);
  EXPECT_EQ(settled(), R"("receiving")");
  const auto all = chan->wait_messages(2, 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), R"("waiting")"), 1) << ::testing::PrintToString(all);
}

TEST_F(LiveChartFixture, ANewSubscriptionReplacesTheKeysStream) {
  script_bars(minutes(kT0, 10));
  load("w1:p1");
  ASSERT_EQ(send("subscribe_live_chart_stream", R"({"subKey":"w1:p1",)" + kSub + "}").kind, Kind::Json);
  const auto second = send("subscribe_live_bars", R"({"subKey":"w1:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT",)"
                                                  R"("timeframe":"1m","onEvent":{"__channel":3}})");
  EXPECT_EQ(second.body, "null");
  // The first stream was released at the second registration: only one is left.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(m);
      if (streams.size() == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto s = stream();
  ASSERT_TRUE(s);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(streams.size(), 1u);
  }
  const SymbolId sym = *SymbolId::parse("CRYPTO:FAKEX:BTCUSDT");
  ASSERT_TRUE(s->sink->try_send(QuoteSnap{sym, 101.5, 0.5, 10.0, kT0}));
  const auto got = chan->wait_messages(3, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(R"("type":"QuoteSnap")"), std::string::npos) << got[0];
  EXPECT_EQ(call("unsubscribe_live_bars", R"({"subKey":"w1:p1"})"), "null");
  EXPECT_FALSE(h.charts()->live_streams()->has_stream(app::charts::ChartService::page_pane_key(chan->serial(), "w1:p1")));
}

// What a page sent last about a pane stands, whichever of its calls could start first:
// the first call of each case is held until the calls after it have answered or wait
// behind it, so without their order they would take effect first. The close
// starts once they have taken their place and is final; a load or subscription sent
// after a close opens the pane again; of two loads of one key the later one stands. A
// call that something sent after it overtook may say so; the last call of each case
// never fails.
TEST_F(LiveChartFixture, WhatAPageSentLastAboutAPaneStands) {
  script_bars(minutes(kT0, 10));
  auto charts = h.charts();
  const auto fetch = [](const std::string& key) {
    return std::pair<std::string, std::string>{
        "fetch_bars_binary",
        R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":10,"sessionKey":")" + key + R"("})"};
  };
  const auto close = [](const std::string& key) {
    return std::pair<std::string, std::string>{"close_chart_session", R"({"sessionKey":")" + key + R"("})"};
  };
  const auto live = [](const std::string& key) {
    return std::pair<std::string, std::string>{"subscribe_live_bars", R"({"subKey":")" + key +
                                                                          R"(","symbolId":"CRYPTO:FAKEX:BTCUSDT",)"
                                                                          R"("timeframe":"1m","onEvent":{"__channel":9}})"};
  };
  const auto unsubscribe = [](const std::string& key) {
    return std::pair<std::string, std::string>{"unsubscribe_live_bars", R"({"subKey":")" + key + R"("})"};
  };
  const struct {
    const char* name;
    std::string key;
    std::vector<std::pair<std::string, std::string>> calls;
    bool session;
    bool stream;
    bool held;  // the page holds the pane, so that its going takes what is left
  } cases[] = {
      {"a load, then the pane's close", "w1:a", {fetch("w1:a"), close("w1:a")}, false, false, false},
      {"a close, then a load", "w1:b", {close("w1:b"), fetch("w1:b")}, true, false, true},
      {"a live subscription, then the pane's close", "w1:c", {live("w1:c"), close("w1:c")}, false, false, false},
      {"a close, then a live subscription", "w1:d", {close("w1:d"), live("w1:d")}, false, true, true},
      {"a load and its subscription, then the close", "w1:e", {fetch("w1:e"), live("w1:e"), close("w1:e")}, false,
       false, false},
      {"a subscription, then its end", "w1:f", {live("w1:f"), unsubscribe("w1:f")}, false, false, true},
      {"two loads of one key", "w1:g", {fetch("w1:g"), fetch("w1:g")}, true, false, true},
  };
  for (const auto& c : cases) {
    const auto key = app::charts::ChartService::page_pane_key(chan->serial(), c.key);
    std::vector<std::uint64_t> ids;
    {
      PageWire wire(h.app, h.dispatcher);
      ids = wire.send_first_held(c.calls, chan, next, app::LaneKey{chan->serial(), "pane", c.key});
      for (const auto id : ids) {
        const auto r = chan->wait(id);
        if (r.kind != Kind::Error) continue;
        EXPECT_NE(id, ids.back()) << c.name << ": " << r.body;
        const bool overtaken = r.body.find(refusals::chart_session_closed().text) != std::string::npos ||
                               r.body.find(app::charts::kLoadSuperseded) != std::string::npos ||
                               r.body.find(app::charts::kSessionChanged) != std::string::npos;
        EXPECT_TRUE(overtaken) << c.name << ": " << r.body;
      }
    }
    EXPECT_EQ(charts->sessions()->get(key).has_value(), c.session) << c.name;
    EXPECT_EQ(charts->live_streams()->owner(key).has_value(), c.stream) << c.name;
    EXPECT_EQ(charts->panes_of_page_for_testing(chan->serial()).count(key) > 0, c.held) << c.name;
  }
  // A task's turn goes with its frame, just after its answer.
  EXPECT_TRUE(eventually([&] { return h.dispatcher.call_order().lanes_for_testing() == 0; }));

  // The service's own promise: a closed pane gets no session or stream until held again.
  const auto closed = app::charts::ChartService::page_pane_key(chan->serial(), "w1:z");
  charts->hold(chan->serial(), closed);
  charts->close_pane(closed);
  EXPECT_FALSE(app::charts::reset_chart_session(*charts, closed).has_value());
  EXPECT_FALSE(charts->own_live_stream(closed, charts->take_id()));
  charts->hold(chan->serial(), closed);
  EXPECT_TRUE(app::charts::reset_chart_session(*charts, closed).has_value());
}

// A load or a live subscription still in flight holds up nothing the page sends after
// it about the pane: the close, the pane's next load and the end of its stream take
// effect at once, and the call they overtook learns it where it would have filed its bars
// or its stream, so it leaves nothing behind. Each case starts on an empty cache, so that
// the held load waits for its provider before it answers.
class PaneCallsInFlight : public LiveChartFixture {
 protected:
  PaneCallsInFlight() { script_bars(minutes(kT0, 10)); }
  ~PaneCallsInFlight() override { free_provider(); }

  static std::string fetch(const std::string& key, const std::string& tf) {
    return R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":")" + tf + R"(","limit":10,"sessionKey":")" + key +
           R"("})";
  }
  static std::string session_key(const std::string& key) { return R"({"sessionKey":")" + key + R"("})"; }
  // The provider's answers wait for the latch until `free_provider`.
  std::shared_ptr<hubtest::Latch> hold_provider() {
    auto latch = std::make_shared<hubtest::Latch>();
    std::lock_guard lock(fake->script->m);
    fake->script->holds["fetch_history"] = latch;
    fake->script->holds["fetch_bar_page"] = latch;
    return latch;
  }
  void free_provider() {
    std::lock_guard lock(fake->script->m);
    fake->script->holds.clear();
  }
  std::uint64_t send_call(const std::string& cmd, const std::string& args) {
    const auto id = next++;
    wire.send(id, cmd, args, chan);
    return id;
  }
  std::string own(const std::string& key) const {
    return app::charts::ChartService::page_pane_key(chan->serial(), key);
  }

  PageWire wire{h.app, h.dispatcher};
};

TEST_F(PaneCallsInFlight, ACloseTakesEffectWhileItsPanesLoadRuns) {
  auto latch = hold_provider();
  const auto load = send_call("fetch_bars_binary", fetch("w1:a", "1m"));
  ASSERT_TRUE(eventually([&] { return latch->arrived() > 0; }));
  EXPECT_EQ(chan->wait(send_call("close_chart_session", session_key("w1:a"))).body, "null");
  free_provider();
  latch->open();
  EXPECT_EQ(chan->wait(load).body, R"({"code":"LOAD","message":"chart session closed","retryAfterMs":null})");
  EXPECT_FALSE(h.charts()->sessions()->get(own("w1:a")).has_value());
  EXPECT_EQ(h.charts()->panes_of_page_for_testing(chan->serial()).count(own("w1:a")), 0u);
}

TEST_F(PaneCallsInFlight, ThePanesNextLoadStandsOverTheOneItOvertook) {
  auto latch = hold_provider();
  const auto first = send_call("fetch_bars_binary", fetch("w1:b", "1m"));
  ASSERT_TRUE(eventually([&] { return latch->arrived() > 0; }));
  free_provider();
  const auto second = chan->wait(send_call("fetch_bars_binary", fetch("w1:b", "5m")));
  ASSERT_EQ(second.kind, Kind::Binary) << second.body;
  latch->open();
  EXPECT_EQ(chan->wait(first).body, R"({"code":"LOAD","message":"chart load superseded","retryAfterMs":null})");
  const auto meta = [&](const std::string& tf) {
    return chan
        ->wait(send_call("fetch_last_bar_meta",
                         R"({"sessionKey":"w1:b","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":")" + tf + R"("})"))
        .body;
  };
  EXPECT_NE(meta("5m"), "null");
  EXPECT_EQ(meta("1m"), "null");
}

// A subscription the page sends right behind its pane's load, before the load has its
// bars, stands on what the load brings; the close sent after both still goes at once.
TEST_F(PaneCallsInFlight, ASubscriptionSentBehindItsLoadStandsOnWhatTheLoadBrings) {
  auto latch = hold_provider();
  const auto load = send_call("fetch_bars_binary", fetch("w1:s", "1m"));
  ASSERT_TRUE(eventually([&] { return latch->arrived() > 0; }));
  const auto sub = send_call("subscribe_live_chart_stream", R"({"subKey":"w1:s",)" + kSub + "}");
  // It has taken its place (the pane's stream is its own) while the load still waits.
  ASSERT_TRUE(eventually([&] { return chan->has(sub) || h.charts()->live_streams()->owner(own("w1:s")).has_value(); }));
  EXPECT_FALSE(chan->has(sub)) << chan->wait(sub).body;
  free_provider();
  latch->open();
  EXPECT_EQ(chan->wait(load).kind, Kind::Binary) << chan->wait(load).body;
  EXPECT_EQ(chan->wait(sub).kind, Kind::Json) << chan->wait(sub).body;
  EXPECT_TRUE(eventually([&] { return stream() != nullptr; }));

  // Behind a load that never brings its bars, the close sent after the subscription goes
  // at once, and the subscription learns the pane is gone once the load gives up.
  latch = hold_provider();
  const auto second = send_call("fetch_bars_binary", fetch("w1:t", "5m"));  // not cached yet
  ASSERT_TRUE(eventually([&] { return latch->arrived() > 0; }));
  const auto waiting = send_call(
      "subscribe_live_chart_stream",
      R"({"subKey":"w1:t","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"5m","onEvent":{"__channel":1},"onStatus":{"__channel":2}})");
  ASSERT_TRUE(
      eventually([&] { return chan->has(waiting) || h.charts()->live_streams()->owner(own("w1:t")).has_value(); }));
  EXPECT_EQ(chan->wait(send_call("close_chart_session", session_key("w1:t"))).body, "null");
  free_provider();
  latch->open();
  EXPECT_EQ(chan->wait(second).body, R"({"code":"LOAD","message":"chart session closed","retryAfterMs":null})");
  EXPECT_EQ(chan->wait(waiting).body, "\"" + refusals::chart_session_closed().text + "\"");
  EXPECT_FALSE(h.charts()->live_streams()->owner(own("w1:t")).has_value());
}

TEST_F(PaneCallsInFlight, TheEndOfAStreamTakesEffectWhileItConnects) {
  for (const std::string end : {"close_chart_session", "unsubscribe_live_bars"}) {
    SCOPED_TRACE(end);
    const std::string key = end == "close_chart_session" ? "w1:c" : "w1:d";
    ASSERT_EQ(chan->wait(send_call("fetch_bars_binary", fetch(key, "1m"))).kind, Kind::Binary);
    auto latch = std::make_shared<hubtest::Latch>();
    {
      std::lock_guard lock(m);
      connect_hold = latch;
    }
    const auto sub = send_call("subscribe_live_chart_stream", R"({"subKey":")" + key + R"(",)" + kSub + "}");
    ASSERT_TRUE(eventually([&] { return latch->arrived() > 0; }));
    const auto args = end == "close_chart_session" ? session_key(key) : R"({"subKey":")" + key + R"("})";
    EXPECT_EQ(chan->wait(send_call(end, args)).body, "null");
    {
      std::lock_guard lock(m);
      connect_hold = nullptr;
    }
    latch->open();
    EXPECT_EQ(chan->wait(sub).kind, Kind::Json);
    EXPECT_FALSE(h.charts()->live_streams()->owner(own(key)).has_value());
    EXPECT_FALSE(h.charts()->live_streams()->has_stream(own(key)));
    EXPECT_TRUE(eventually([&] { return stream() == nullptr; })) << "the overtaken stream was kept";
  }
}

// The pane's live stream through the hub's real connection: the bridge source polled
// for its newest bars, the hub's relay, the chart session and the pane's channels.
TEST(HubLiveChart, BridgeBarsReachThePaneThroughTheHub) {
  std::atomic<double> last_close{100.0};
  auto server = http_server([&](const RecordedRequest& r) {
    if (r.target.rfind("/bars", 0) != 0) return http_reply(200, "[]");
    // Ten closed minutes and the current one, whose close the test moves.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::int64_t minute = now / kMin * kMin;
    std::string body = "[";
    for (int i = 10; i >= 0; --i) {
      const double c = i == 0 ? last_close.load() : 100.0 + i;
      body += (i == 10 ? "" : ",");
      body += R"({"time":)" + std::to_string(minute - i * kMin) + R"(,"open":)" + std::to_string(c) +
              R"(,"high":)" + std::to_string(c + 1) + R"(,"low":)" + std::to_string(c - 1) + R"(,"close":)" +
              std::to_string(c) + R"(,"volume":5})";
    }
    return http_reply(200, body + "]");
  });

  TempDir dir;
  AppHarness h{dir.path() / "data"};
  auto hub = h.hub();
  ASSERT_TRUE(hub
                  ->apply_provider_settings("bridge-crypto", true, std::nullopt, false, server->base())
                  .has_value());
  auto page = std::make_shared<ChannelPage>();
  auto send = [&](std::uint64_t id, const std::string& cmd, const std::string& args) {
    h.dispatcher.handle(make_call(id, cmd, args, page));
    return page->wait(id);
  };
  const std::string symbol = R"("symbolId":"CRYPTO:BRIDGE:BTCUSDT","timeframe":"1m")";
  const auto loaded = send(1, "fetch_bars_binary", "{" + symbol + R"(,"limit":50,"sessionKey":"w1:p1"})");
  ASSERT_EQ(loaded.kind, Kind::Binary) << loaded.body;
  EXPECT_EQ(read_bars(loaded.body).count, 11u);

  const auto sub = send(2, "subscribe_live_chart_stream",
                        R"({"subKey":"w1:p1",)" + symbol + R"(,"onEvent":{"__channel":1},"onStatus":{"__channel":2}})");
  ASSERT_EQ(sub.kind, Kind::Json) << sub.body;
  // The first poll runs at once on subscribe, so on a slow machine its answer may come
  // before the subscription's own first word.
  const auto first_status = page->wait_messages(2, 1).front();
  EXPECT_TRUE(first_status == R"("waiting")" || first_status == R"("receiving")") << first_status;

  // The bridge's current minute moves; the next poll carries it to the pane.
  last_close.store(777.0);
  std::string seen;
  for (int i = 0; i < 40 && seen.empty(); ++i) {
    for (const auto& m : page->wait_messages(1, 1))
      if (m.find(R"("close":777.0)") != std::string::npos) seen = m;
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_FALSE(seen.empty()) << "no live bar reached the pane";
  EXPECT_NE(seen.find(R"("type":"BarUpdated")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("symbol":"CRYPTO:BRIDGE:BTCUSDT")"), std::string::npos) << seen;
  // The pane's session took the bar in.
  const auto snap = send(3, "snapshot_session_bars", R"({"sessionKey":"w1:p1"})");
  const auto bars = read_bars(snap.body);
  ASSERT_FALSE(bars.closes.empty());
  EXPECT_EQ(bars.closes.back(), 777.0);

  // Closing the pane ends the stream; its monitor says so.
  EXPECT_EQ(send(4, "close_chart_session", R"({"sessionKey":"w1:p1"})").body, "null");
  for (int i = 0; i < 80; ++i) {
    const auto statuses = page->wait_messages(2, 1);
    if (statuses.back() == R"("disconnected")") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(page->wait_messages(2, 1).back(), R"("disconnected")");
  EXPECT_FALSE(h.charts()->live_streams()->has_stream(app::charts::ChartService::page_pane_key(page->serial(), "w1:p1")));
  h.app.shutdown();
}

TEST(StreamStatusLabel, FollowsActivitySessionAndGap) {
  hubtest::HubFixture f;
  f.registry.register_adapter(hubtest::FakeAdapter::make("fakex"), {{Market::CRYPTO, "FAKEX"}});
  f.enable("fakex");
  auto hub = f.build();
  // The stream's record and its source's keep one time.
  auto clock = f.clock;
  StreamActivity activity(clock);
  const SymbolId btc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  const auto mode = app::charts::SessionFilterMode::all();
  auto label = [&](bool been_in_step, StreamGap gap = std::nullopt) {
    return app::charts::market_stream_status_label(*hub, btc, Timeframe::M1, mode, activity, been_in_step, gap,
                                                   clock->wall_ms());
  };
  EXPECT_EQ(label(false).second, "waiting");
  EXPECT_EQ(label(true).second, "receiving");  // no data yet: never stale
  for (int i = 0; i < 10; ++i) {
    clock->advance_ms(1000);
    activity.touch();
    activity.record_data(clock->wall_ms());
  }
  EXPECT_EQ(label(true).second, "receiving");
  clock->advance_ms(89000);
  EXPECT_EQ(label(true).second, "receiving");
  clock->advance_ms(1000);
  EXPECT_EQ(label(true).first, "stale");  // crypto is always in session
  EXPECT_EQ(label(true, std::pair<std::int64_t, std::int64_t>{1000, 2000}).second, "gap:1000:2000");
  EXPECT_EQ(label(true, std::pair<std::int64_t, std::int64_t>{1000, 2000}).first, "stale");
  activity.record_data(clock->wall_ms());
  EXPECT_EQ(label(true).second, "receiving");

  // The source fails every poll: after a lost poll or two a stream that has been in
  // step still says so; a run of failures that has lasted 15 s is a failed feed, whether
  // or not the stream has been in step, until the source speaks again. The run is the
  // source's record, which its every request writes: here a served symbol's.
  const SymbolId served = *SymbolId::parse("CRYPTO:FAKEX:BTCUSDT");
  const std::string key = *hub->source_key(served);
  auto served_label = [&](bool been_in_step, StreamGap gap = std::nullopt) {
    return app::charts::market_stream_status_label(*hub, served, Timeframe::M1, mode, activity, been_in_step, gap,
                                                   clock->wall_ms());
  };
  hub->providers().record_unavailable(key, clock->wall_ms());
  clock->advance_ms(2000);
  hub->providers().record_unavailable(key, clock->wall_ms());
  EXPECT_EQ(served_label(true).second, "receiving");
  EXPECT_EQ(served_label(false).second, "waiting");
  clock->advance_ms(13000);
  EXPECT_EQ(served_label(false).second, "failing");
  EXPECT_EQ(served_label(true).second, "failing");
  EXPECT_EQ(served_label(false, std::pair<std::int64_t, std::int64_t>{1000, 2000}).first, "failing");
  clock->advance_ms(240000);  // a long outage is still a failure, not a stale feed
  EXPECT_EQ(served_label(false).second, "failing");
  EXPECT_EQ(label(true).first, "stale") << "another source's failure is none of this stream's";
  hub->providers().record_success(key);
  activity.touch();
  activity.record_data(clock->wall_ms());
  EXPECT_EQ(served_label(true).second, "receiving");
}

// A polled source's market keeps its hours: a feed that brings nothing new while the
// market is shut (evenings, the lunch break, weekends) is not stale; one that goes silent
// during a session of the chart is.
TEST(StreamStatusLabel, APolledMarketIsStaleOnlyInItsSession) {
  TempDir dir;
  AppHarness h{dir.path() / "data"};
  auto hub = h.hub();
  ASSERT_TRUE(hub->apply_provider_settings("bridge-cn", true, std::nullopt, false, "http://127.0.0.1:9").has_value());
  const SymbolId pingan = *SymbolId::parse("CN:SSE:601318");
  ASSERT_FALSE(hub->supports_websocket(pingan));
  constexpr std::int64_t kThursday10h = 1'768'442'400'000;  // 2026-01-15 10:00 in Beijing
  const struct {
    const char* name;
    std::int64_t now;
    Timeframe tf;
    const char* label;
  } cases[] = {
      {"in the morning session, 1d", kThursday10h, Timeframe::D1, "stale"},
      {"in the morning session, 1h", kThursday10h, Timeframe::H1, "stale"},
      {"over the lunch break, 1h", kThursday10h + 2 * 3'600'000, Timeframe::H1, "receiving"},
      {"in the evening, 1d", kThursday10h + 10 * 3'600'000, Timeframe::D1, "receiving"},
      {"on Saturday morning, 1d", kThursday10h + 2 * 86'400'000, Timeframe::D1, "receiving"},
  };
  for (const auto& c : cases) {
    // Ten polls that brought data a second apart, then 100 s without any.
    auto clock = std::make_shared<hubtest::FakeClock>(c.now - 110'000);
    StreamActivity activity(clock);
    for (int i = 0; i < 10; ++i) {
      clock->advance_ms(1000);
      activity.touch();
      activity.record_data(clock->wall_ms());
    }
    clock->advance_ms(100'000);
    const auto [label, text] = app::charts::market_stream_status_label(
        *hub, pingan, c.tf, app::charts::SessionFilterMode::all(), activity, true, std::nullopt, clock->wall_ms());
    EXPECT_EQ(label, c.label) << c.name;
  }
  h.app.shutdown();
}

}  // namespace
}  // namespace qx::test
