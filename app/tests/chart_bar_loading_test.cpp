// Bar loading and the session commands, through the dispatcher as the bridge calls them,
// against a scripted source behind the crypto exchange "FAKEX".

#include <atomic>

#include <gtest/gtest.h>

#include "chart_test_kit.hpp"
#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "charts/live_chart_stream.hpp"
#include "platform/windows.hpp"
#include "qx/testing/runtime_thread.hpp"
#include "shell/platform_wiring.hpp"

namespace qx::test {
namespace {

using Kind = platform::Reply::Kind;

TEST_F(ChartFixture, LoadAnswersTheBarsAndStoresTheMeta) {
  script_bars(minutes(kT0, 30));
  const auto bars = read_bars(load("w1:p1"));
  ASSERT_EQ(bars.count, 30u);
  EXPECT_EQ(bars.flags, 1u);
  EXPECT_EQ(bars.times.front(), static_cast<double>(kT0));
  EXPECT_EQ(bars.closes.back(), 129.0);

  // Both sides are compared as parsed ids: a symbol written in other letter case matches.
  EXPECT_EQ(call("fetch_last_bar_meta", R"({"sessionKey":"w1:p1","symbolId":"CRYPTO:fakex:btcusdt","timeframe":"1m"})"),
            R"({"extendedVolumeIncomplete":false,"reportedVolumes":[],"sessionBands":[],"supportsExtendedHours":false,)"
            R"("fromCache":false,"deltaPending":false,"cacheNotice":null,"providerId":"fakex","supportsWebsocket":false})");
  // Another timeframe, another pane, the main pane (no key), an unparsable id: null,
  // never an error.
  for (const char* args : {R"({"sessionKey":"w1:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"5m"})",
                           R"({"sessionKey":"w1:p2","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})",
                           R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})",
                           R"({"sessionKey":"w1:p1","symbolId":"FAKEX:BTCUSDT","timeframe":"1m"})"})
    EXPECT_EQ(call("fetch_last_bar_meta", args), "null") << args;
  // Its arguments are read by the dispatcher like any command's.
  EXPECT_EQ(call("fetch_last_bar_meta", R"({"sessionKey":"w1:p1","timeframe":"1m"})"),
            quoted("invalid args `symbolId` for command `fetch_last_bar_meta`: command fetch_last_bar_meta missing "
                   "required key symbolId"));
  EXPECT_NE(call("get_core_runtime_stats").find(R"("activeChartSessions":1)"), std::string::npos);

  // The snapshot answers the session's bars alone, with its market revision (0) in the flags.
  auto snap = reply("snapshot_session_bars", R"({"sessionKey":"w1:p1"})");
  ASSERT_EQ(snap.kind, Kind::Binary);
  const auto again = read_bars(snap.body);
  EXPECT_EQ(again.count, 30u);
  EXPECT_EQ(again.flags, 3u);
}

TEST_F(ChartFixture, EachPaneKeepsTheMetaOfItsOwnLoad) {
  script_bars(minutes(kT0, 30));
  // A second source, so the panes' metas differ in their provider.
  auto other = hubtest::FakeAdapter::make("fakey", {Market::CRYPTO});
  other->desc.max_bars_per_request = 1000;
  {
    std::lock_guard lock(other->script->m);
    other->script->bars.fallback = minutes(kT0, 20);
  }
  h.hub()->providers().write_registry([&](SourceRegistry& r) {
    r.register_adapter(other, {{Market::CRYPTO, "FAKEY"}});
  });
  ASSERT_TRUE(h.hub()->apply_provider_settings("fakey", true, std::nullopt, false, std::nullopt));

  struct Case {
    const char* key;
    const char* cmd;
    const char* symbol;
    std::string args;
    std::uint32_t bars;
    const char* provider;
  };
  const Case cases[] = {
      {"w1:p1", "fetch_bars_binary", "CRYPTO:FAKEX:BTCUSDT",
       R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":30,"sessionKey":"w1:p1"})", 30,
       R"("providerId":"fakex")"},
      {"w1:p2", "fetch_bars_binary", "CRYPTO:FAKEY:BTCUSDT",
       R"({"symbolId":"CRYPTO:FAKEY:BTCUSDT","timeframe":"1m","limit":30,"sessionKey":"w1:p2"})", 20,
       R"("providerId":"fakey")"},
      {"w1:p3", "fetch_plan_chart_bars", "CRYPTO:FAKEY:BTCUSDT",
       R"({"symbolId":"CRYPTO:FAKEY:BTCUSDT","timeframe":"1m","adjustment":"NONE","sessionKey":"w1:p3"})", 20,
       R"("providerId":"fakey")"},
  };
  const auto meta_of = [&](const Case& c) {
    return call("fetch_last_bar_meta", std::string(R"({"sessionKey":")") + c.key + R"(","symbolId":")" + c.symbol +
                                           R"(","timeframe":"1m"})");
  };
  std::vector<std::string> metas;
  for (const auto& c : cases) {
    // Every load answers the bars payload itself.
    const auto r = reply(c.cmd, c.args);
    ASSERT_EQ(r.kind, Kind::Binary) << c.key << " " << r.body;
    EXPECT_EQ(read_bars(r.body).count, c.bars) << c.key;
    metas.push_back(meta_of(c));
    EXPECT_NE(metas.back().find(c.provider), std::string::npos) << c.key << " " << metas.back();
  }
  // A later load of another pane leaves each pane its own meta.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(meta_of(cases[i]), metas[i]) << cases[i].key;
}

// The scripted source's requests for bars so far; its other calls (settings, metadata
// such as extended_volume_incomplete) never reach the network.
std::size_t upstream_bar_requests(hubtest::FakeScript& script) {
  std::lock_guard lock(script.m);
  std::size_t n = 0;
  for (const auto& c : script.calls) n += c == "fetch_history" || c == "fetch_bar_page" || c == "fetch_bars";
  return n;
}

// A page that notes how many bar requests the scripted source had seen when each answer came.
class UpstreamNotingPage final : public platform::Page {
 public:
  explicit UpstreamNotingPage(std::shared_ptr<hubtest::FakeScript> script) : script_(std::move(script)) {}
  const std::string& label() const override { return inner_.label(); }
  void reply(std::uint64_t id, platform::Reply r) override {
    upstream_at_reply_ = upstream_bar_requests(*script_);
    inner_.reply(id, std::move(r));
  }
  bool send_channel(std::uint64_t, std::string_view) override { return false; }
  bool is_open() const override { return true; }
  platform::Reply wait(std::uint64_t id) { return inner_.wait(id); }
  std::size_t upstream_at_reply() const { return upstream_at_reply_; }

 private:
  std::shared_ptr<hubtest::FakeScript> script_;
  RecordingPage inner_;
  std::atomic<std::size_t> upstream_at_reply_{0};
};

TEST_F(ChartFixture, StaleCachedBarsAreAnsweredBeforeTheRefreshBehindThemStarts) {
  // Bars from 2023 in the cache: a whole timeframe old against the wall clock.
  script_bars(minutes(kT0, 60));
  load("w1:p1", 60);
  const auto upstream_before = upstream_bar_requests(*fake->script);
  auto noting = std::make_shared<UpstreamNotingPage>(fake->script);
  h.dispatcher.handle(make_call(7, "fetch_bars_binary",
                                R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":60,"sessionKey":"w1:p2",)"
                                R"("progressive":true})",
                                noting));
  const auto r = noting->wait(7);
  ASSERT_EQ(r.kind, Kind::Binary) << r.body;
  EXPECT_EQ(read_bars(r.body).count, 60u);
  EXPECT_EQ(noting->upstream_at_reply(), upstream_before) << "the source was asked before the cached bars were answered";
  // The refresh still runs, behind the answer.
  EXPECT_TRUE(eventually([&] { return upstream_bar_requests(*fake->script) > upstream_before; }));
}

TEST_F(ChartFixture, LoadErrorsAreApiErrorObjects) {
  struct Case {
    const char* what;
    std::string args;
    std::string error;
  };
  const std::string ok_rest = R"(,"timeframe":"1m","limit":10})";
  const Case cases[] = {
      {"two-part id", R"({"symbolId":"FAKEX:BTCUSDT")" + ok_rest,
       R"({"code":"LOAD","message":"invalid canonical SymbolId 'FAKEX:BTCUSDT', expected MARKET:EXCHANGE:CODE","retryAfterMs":null})"},
      {"unknown market", R"({"symbolId":"MOON:FAKEX:BTCUSDT")" + ok_rest,
       R"({"code":"LOAD","message":"unsupported market 'MOON'","retryAfterMs":null})"},
  };
  for (const auto& c : cases) {
    auto r = reply("fetch_bars_binary", c.args);
    EXPECT_EQ(r.kind, Kind::Error) << c.what;
    EXPECT_EQ(r.body, c.error) << c.what;
  }
  // The pane's session was reset before the id was read: it exists, empty.
  EXPECT_NE(call("get_core_runtime_stats").find(R"("activeChartSessions":1)"), std::string::npos);
  EXPECT_EQ(read_bars(reply("snapshot_session_bars").body).count, 0u);

  // Argument errors come from the dispatcher before the body runs.
  auto missing = reply("fetch_bars_binary", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})");
  EXPECT_EQ(missing.kind, Kind::Error);
  EXPECT_NE(missing.body.find("missing required key limit"), std::string::npos) << missing.body;
  auto negative = reply("fetch_earlier_chart_page", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":-1})");
  EXPECT_EQ(negative.kind, Kind::Error);
  EXPECT_NE(negative.body.find("limit"), std::string::npos) << negative.body;
}

TEST_F(ChartFixture, MarketErrorsKeepTheirCodes) {
  {
    std::lock_guard lock(fake->script->m);
    fake->script->errors["fetch_history"] = adapters::MarketError::network("connection refused");
    fake->script->errors["fetch_bar_page"] = adapters::MarketError::network("connection refused");
  }
  auto r = reply("fetch_bars_binary", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":10})");
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_NE(r.body.find(R"("code":"NETWORK")"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("retryAfterMs":30000})"), std::string::npos) << r.body;

  ASSERT_TRUE(h.hub()->apply_provider_settings("fakex", false, std::nullopt, false, std::nullopt));
  r = reply("fetch_bars_binary", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":10})");
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_EQ(r.body.rfind(R"({"code":"SOURCE_DISABLED","message":")", 0), 0u) << r.body;
  EXPECT_NE(r.body.find(R"("retryAfterMs":null})"), std::string::npos) << r.body;

  // The cache-only load answers plain text, never an object.
  r = reply("fetch_bars_adjusted_cached",
            R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":10,"adjustment":"NONE"})");
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_EQ(r.body.front(), '"') << r.body;
}

TEST_F(ChartFixture, UnknownSessionKeysAnswerQuietly) {
  const auto snap = reply("snapshot_session_bars", R"({"sessionKey":"nowhere"})");
  ASSERT_EQ(snap.kind, Kind::Binary);
  EXPECT_EQ(snap.body.size(), 16u);
  EXPECT_EQ(read_bars(snap.body).flags, 3u);  // revision 0
  EXPECT_EQ(call("fetch_last_bar_meta", R"({"sessionKey":"nowhere","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})"),
            "null");

  const auto page = reply("fetch_earlier_chart_page",
                          R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":100,"sessionKey":"nowhere"})");
  ASSERT_EQ(page.kind, Kind::Binary);
  ASSERT_EQ(page.body.size(), 48u);
  const auto p = read_page(page.body);
  EXPECT_EQ(p.reason, 4u);
  EXPECT_EQ(p.flags, 1u);
  EXPECT_EQ(p.before, 0);
  EXPECT_TRUE(p.indicators.empty());
  EXPECT_TRUE(p.meta.empty());

  const auto bars = reply("fetch_earlier_bars_binary",
                          R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":100,"sessionKey":"nowhere"})");
  ASSERT_EQ(bars.kind, Kind::Binary);
  EXPECT_EQ(bars.body.size(), 16u);

  EXPECT_EQ(call("close_chart_session", R"({"sessionKey":"nowhere"})"), "null");
  EXPECT_EQ(call("unsubscribe_live_bars", R"({"subKey":"nowhere","subId":5})"), "null");
  EXPECT_EQ(call("compute_chart_indicators", R"({"sessionKey":"nowhere","specs":[]})"),
            quoted("chart session closed"));

  // A bad symbol id of the page command is a LOAD error; the loader's are HISTORY.
  auto bad = reply("fetch_earlier_chart_page", R"({"symbolId":"BINANCE:BTCUSDT","timeframe":"1m","limit":0})");
  EXPECT_EQ(bad.body, R"({"code":"LOAD","message":"invalid canonical SymbolId 'BINANCE:BTCUSDT', expected MARKET:EXCHANGE:CODE","retryAfterMs":null})");
  auto plain = reply("fetch_earlier_bars_binary", R"({"symbolId":"BINANCE:BTCUSDT","timeframe":"1m","limit":0})");
  EXPECT_EQ(plain.body, quoted("invalid canonical SymbolId 'BINANCE:BTCUSDT', expected MARKET:EXCHANGE:CODE"));
}

TEST_F(ChartFixture, CloseForgetsThePaneAndItsSubscriptionEntries) {
  script_bars(minutes(kT0, 10));
  load("w1:p1");
  auto& live = *h.charts()->live_streams();
  const auto key = app::charts::ChartService::page_pane_key(page->serial(), "w1:p1");
  live.register_owner(key, 77);
  EXPECT_FALSE(live.store(key, 76, std::make_shared<int>(1)));  // not the owner
  EXPECT_TRUE(live.store(key, 77, std::make_shared<int>(2)));
  EXPECT_EQ(call("unsubscribe_live_bars", R"({"subKey":"w1:p1","subId":5})"), "null");  // stale id
  EXPECT_TRUE(live.has_stream(key));

  EXPECT_EQ(call("close_chart_session", R"({"sessionKey":"w1:p1"})"), "null");
  EXPECT_FALSE(live.has_stream(key));
  EXPECT_FALSE(live.owner(key).has_value());
  // A subscription still connecting for the closed pane cannot store its stream.
  EXPECT_FALSE(live.store(key, 77, std::make_shared<int>(3)));
  EXPECT_EQ(call("fetch_last_bar_meta", R"({"sessionKey":"w1:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})"),
            "null");
  EXPECT_EQ(read_bars(reply("snapshot_session_bars", R"({"sessionKey":"w1:p1"})").body).count, 0u);
  EXPECT_NE(call("get_core_runtime_stats").find(R"("activeChartSessions":0)"), std::string::npos);
}

TEST_F(ChartFixture, APageThatGoesTakesOnlyItsOwnPanesAlong) {
  script_bars(minutes(kT0, 10));
  // Two tabs of one window: the same label, and pane keys made from it.
  const auto first = page;
  const auto second = std::make_shared<RecordingPage>("main");
  load("main:t:p1");
  load("main:t:p1:cmp:CRYPTO:FAKEX:BTCUSDT", 50, "5m");
  // The second tab shows the same layout: the same keys, a compare overlay's included.
  page = second;
  load("main:t:p1:cmp:CRYPTO:FAKEX:BTCUSDT");
  load("main:t:p2");
  page = first;
  EXPECT_NE(call("get_core_runtime_stats").find(R"("activeChartSessions":4)"), std::string::npos);
  app::window_lifecycle(h.app).release_page(second->serial());
  EXPECT_NE(call("get_core_runtime_stats").find(R"("activeChartSessions":2)"), std::string::npos);
  EXPECT_NE(call("fetch_last_bar_meta", R"({"sessionKey":"main:t:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})"),
            "null");
  // The first tab's compare overlay was neither superseded nor taken along.
  EXPECT_NE(call("fetch_last_bar_meta", R"({"sessionKey":"main:t:p1:cmp:CRYPTO:FAKEX:BTCUSDT",)"
                                        R"("symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"5m"})"),
            "null");
  app::window_lifecycle(h.app).release_page(first->serial());
  EXPECT_NE(call("get_core_runtime_stats").find(R"("activeChartSessions":0)"), std::string::npos);
  app::window_lifecycle(h.app).release_page(first->serial());  // again: nothing left to give
}

// A page goes (its socket closes and the shell releases it) at any point of a chart load
// or a live subscription of its own. The steps are the service's, in the order a call
// takes them: the command holds the pane, the load opens its session or the subscription
// takes the live key, the reply goes out, and the dispatcher then gives back what a
// closed page's call took. Wherever the release falls, nothing of the page is left.
TEST_F(ChartFixture, NothingAPageHeldOutlivesItWhereverItsReleaseFalls) {
  enum class At { BeforeHold, AfterHold, AfterOpen, AfterReply };
  const struct {
    At at;
    const char* name;
  } cases[] = {{At::BeforeHold, "before the hold"},
               {At::AfterHold, "between the hold and the session"},
               {At::AfterOpen, "between the session and the reply"},
               {At::AfterReply, "after the reply"}};
  auto charts = h.charts();
  for (const auto& c : cases) {
    const auto gone = std::make_shared<RecordingPage>("main");
    const auto key = app::charts::ChartService::page_pane_key(gone->serial(), "main:p1");
    auto release = [&] {
      gone->close();
      app::window_lifecycle(h.app).release_page(gone->serial());
    };
    if (c.at == At::BeforeHold) release();
    charts->hold(gone->serial(), key);
    if (c.at == At::AfterHold) release();
    const auto opened = app::charts::reset_chart_session(*charts, key);
    const bool owned = charts->own_live_stream(key, charts->take_id());
    // A pane its page gave back gets nothing; a load that opened first finds its
    // session gone.
    EXPECT_EQ(opened.has_value(), c.at != At::AfterHold) << c.name;
    EXPECT_EQ(owned, c.at != At::AfterHold) << c.name;
    if (!opened) {
      EXPECT_EQ(opened.error().message(), "chart session closed") << c.name;
    }
    if (c.at == At::AfterOpen) release();
    if (c.at == At::AfterReply) release();
    // The dispatcher's step after the reply.
    if (!gone->is_open()) app::window_lifecycle(h.app).release_page(gone->serial());

    EXPECT_FALSE(charts->sessions()->get(key).has_value()) << c.name;
    EXPECT_FALSE(charts->live_streams()->owner(key).has_value()) << c.name;
    EXPECT_TRUE(charts->panes_of_page_for_testing(gone->serial()).empty()) << c.name;
  }
  EXPECT_EQ(charts->sessions()->size(), 0u);
}

// The same through the dispatcher, with the load held inside the provider or the page
// gone before it asked: once the call has answered, the page's session is gone.
TEST_F(ChartFixture, ALoadOfAPageThatWentLeavesNoSession) {
  script_bars(minutes(kT0, 10));
  const std::string args = R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":10,"sessionKey":"main:p1"})";
  auto charts = h.charts();
  auto release = [&](RecordingPage& p) {
    p.close();
    app::window_lifecycle(h.app).release_page(p.serial());
  };

  // Gone while its load waits for the provider: the load finds its session closed.
  auto latch = std::make_shared<hubtest::Latch>();
  {
    std::lock_guard lock(fake->script->m);
    fake->script->holds["fetch_history"] = latch;
  }
  const auto waiting = std::make_shared<RecordingPage>("main");
  h.dispatcher.handle(make_call(1, "fetch_bars_binary", args, waiting));
  ASSERT_TRUE(eventually([&] { return latch->arrived() > 0; }));
  EXPECT_EQ(charts->sessions()->size(), 1u);
  release(*waiting);
  EXPECT_EQ(charts->sessions()->size(), 0u);
  latch->open();
  EXPECT_EQ(waiting->wait(1).body, R"({"code":"LOAD","message":"chart session closed","retryAfterMs":null})");
  EXPECT_EQ(charts->sessions()->size(), 0u);

  // Gone before it asked: the load runs, and its session goes once it has answered.
  {
    std::lock_guard lock(fake->script->m);
    fake->script->holds.clear();
  }
  const auto early = std::make_shared<RecordingPage>("main");
  release(*early);
  h.dispatcher.handle(make_call(1, "fetch_bars_binary", args, early));
  EXPECT_EQ(early->wait(1).kind, Kind::Binary);
  EXPECT_TRUE(eventually([&] { return charts->sessions()->size() == 0; }));
}

TEST_F(ChartFixture, ANewerLoadSupersedesAnOlderOne) {
  script_bars(minutes(kT0, 10));
  auto latch = std::make_shared<hubtest::Latch>();
  {
    std::lock_guard lock(fake->script->m);
    fake->script->holds["fetch_history"] = latch;
    fake->script->holds["fetch_bar_page"] = latch;
  }
  const std::string args = R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m","limit":10,"sessionKey":"w1:p1"})";
  // An id of its own, clear of the ones `call` and `reply` number from.
  constexpr std::uint64_t kFirst = 50'000;
  h.dispatcher.handle(make_call(kFirst, "fetch_bars_binary", args, page));
  // Wait until the first load is inside the provider, then start a second one.
  for (int i = 0; i < 2000 && latch->arrived() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(latch->arrived(), 0u);
  // While the load runs its pane has no meta yet: the page asks once the bars are there.
  EXPECT_EQ(call("fetch_last_bar_meta", R"({"sessionKey":"w1:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})"),
            "null");
  {
    std::lock_guard lock(fake->script->m);
    fake->script->holds.clear();
  }
  const auto second = reply("fetch_bars_binary", R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"5m","limit":10,"sessionKey":"w1:p1"})");
  latch->open();
  const auto first = page->wait(kFirst);
  EXPECT_EQ(first.body, R"({"code":"LOAD","message":"chart load superseded","retryAfterMs":null})");
  ASSERT_EQ(second.kind, Kind::Binary) << second.body;
  EXPECT_EQ(read_bars(second.body).count, 10u);
  // The session holds the newer load's meta, and none for the superseded one's timeframe.
  EXPECT_NE(call("fetch_last_bar_meta", R"({"sessionKey":"w1:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"5m"})"),
            "null");
  EXPECT_EQ(call("fetch_last_bar_meta", R"({"sessionKey":"w1:p1","symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m"})"),
            "null");
}

// ---- the registry's small helpers ---------------------------------------------------------

TEST(ChartSessionHelpers, UpsertKeepsBarsSortedAndReportsWhere) {
  struct Case {
    std::int64_t t;
    std::uint8_t result;
    std::vector<std::int64_t> after;
  };
  const Case cases[] = {
      {20, 0, {10, 20}}, {30, 1, {10, 20, 30}}, {15, 2, {10, 15, 20}}, {10, 2, {10, 20}}, {5, 2, {5, 10, 20}},
  };
  for (const auto& c : cases) {
    std::vector<Bar> bars{bar_t(10, 1), bar_t(20, 2)};
    EXPECT_EQ(app::charts::upsert_bar_sorted(bars, bar_t(c.t, 9)), c.result) << c.t;
    std::vector<std::int64_t> times;
    for (const auto& b : bars) times.push_back(b.time);
    EXPECT_EQ(times, c.after) << c.t;
  }
  std::vector<Bar> empty;
  EXPECT_EQ(app::charts::upsert_bar_sorted(empty, bar_t(1, 1)), 1);
}

TEST(ChartSessionHelpers, ExtendedFilterTakesOvernightOnlyFromAReportedCalendar) {
  using app::charts::SessionFilter;
  using app::charts::SessionFilterMode;
  SessionFilter f;
  f.mode = SessionFilterMode::extended();
  f.spans.emplace();
  (*f.spans)[100] = {200, SessionKind::OVERNIGHT};
  (*f.spans)[200] = {300, SessionKind::PRE};
  f.source_calendar = false;
  EXPECT_FALSE(app::charts::session_filter_accepts(f, 150));
  EXPECT_TRUE(app::charts::session_filter_accepts(f, 250));
  f.source_calendar = true;
  EXPECT_TRUE(app::charts::session_filter_accepts(f, 150));
  // Outside every span and without a hub to ask: rejected.
  EXPECT_FALSE(app::charts::session_filter_accepts(f, 350));
  f.mode = SessionFilterMode::all();
  EXPECT_TRUE(app::charts::session_filter_accepts(f, 350));
  f.mode = SessionFilterMode::only_kind(SessionKind::PRE);
  EXPECT_TRUE(app::charts::session_filter_accepts(f, 250));
  EXPECT_FALSE(app::charts::session_filter_accepts(f, 150));
}

}  // namespace
}  // namespace qx::test
