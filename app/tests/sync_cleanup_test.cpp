// The window clean-up through the real bridge: a detached window whose socket stays
// away is destroyed and gives back what it held; the windows left are told to hide its
// crosshairs and drop its previews; a reloaded page gives back its predecessor's share.
#include <gtest/gtest.h>

#include "charts/chart_sessions.hpp"
#include "qx/datahub/hub.hpp"
#include "sync/sync_service.hpp"
#include "sync_test_kit.hpp"

namespace qx::test {
namespace {

constexpr std::uint64_t kCleanupCh = 1;

std::string sub(const std::string& window) {
  return R"({"windowId":")" + window + R"(","onEvent":{"__channel":1}})";
}
std::string crosshair(const std::string& window, const std::string& pane, const std::string& group) {
  return R"({"sourceWindowId":")" + window + R"(","sourcePaneId":")" + pane + R"(","linkGroup":")" + group +
         R"(","utcMs":5,"visible":true})";
}
std::string watch(const std::string& watcher, std::uint64_t ch) {
  return R"({"watcherId":")" + watcher + R"(","onQuote":{"__channel":)" + std::to_string(ch) + "}}";
}
std::string viewport(const std::string& watcher) {
  return R"({"watcherId":")" + watcher + R"(","symbolIds":["CRYPTO:BINANCE:BTCUSDT"]})";
}
std::string sent_at(const std::string& msg) {
  const auto at = msg.find("\"sentAtMs\":");
  return msg.substr(at + 11, msg.find('}', at) - at - 11);
}
std::string receivers(WindowClient& w) {
  auto stats = w.call("get_core_runtime_stats").value;
  const auto at = stats.find("\"syncBusReceivers\":");
  return stats.substr(at + 19, stats.find('}', at) - at - 19);
}

const SymbolId kBtc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");

using WindowCleanup = SyncBridge;

TEST_F(WindowCleanup, ADestroyedWindowIsHiddenEverywhereAndItsNeighbourKeepsEverything) {
  auto main = window("main");
  auto w10 = window("qx-win-10");
  ASSERT_TRUE(main->call("subscribe_sync_bus", sub("main")).ok);
  ASSERT_TRUE(w10->call("subscribe_sync_bus", sub("qx-win-10")).ok);
  ASSERT_TRUE(w10->call("subscribe_watchlist_quotes", watch("qx-win-10:left", 2)).ok);
  ASSERT_TRUE(w10->call("set_watchlist_viewport", viewport("qx-win-10:left")).ok);
  const auto before = receivers(*main);

  auto w1 = window("qx-win-1");
  ASSERT_TRUE(w1->call("subscribe_sync_bus", sub("qx-win-1")).ok);
  ASSERT_TRUE(w1->call("subscribe_watchlist_quotes", watch("qx-win-1", 2)).ok);
  ASSERT_TRUE(w1->call("set_watchlist_viewport", viewport("qx-win-1")).ok);
  ASSERT_TRUE(w1->call("subscribe_watchlist_quotes", watch("qx-win-1:left", 3)).ok);
  ASSERT_TRUE(w1->call("set_watchlist_viewport", viewport("qx-win-1:left")).ok);
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair("qx-win-1", "left", "RED")).ok);
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair("qx-win-1", "right", "BLUE")).ok);
  ASSERT_TRUE(w1->call("publish_drawing_preview",
                       R"({"sourceWindowId":"qx-win-1","sourcePaneId":"left","drawing":{"id":"d1",)"
                       R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5}],)"
                       R"("scaleMode":"LINEAR","visibleTimeframes":[],"style":{"color":"#fff","lineWidth":1},)"
                       R"("locked":false,"hidden":false,"revision":0}})").ok);
  ASSERT_TRUE(w10->call("publish_crosshair_sync", crosshair("qx-win-10", "left", "GREEN")).ok);
  h.charts()->sessions()->insert("qx-win-1:left", std::make_shared<app::charts::ChartSession>());
  h.charts()->sessions()->insert("qx-win-10:left", std::make_shared<app::charts::ChartSession>());
  EXPECT_NE(receivers(*main), before);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(main->next(kCleanupCh));  // the three shows and w10's
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w10->next(kCleanupCh));

  w1->close();
  ASSERT_TRUE(window_gone("qx-win-1"));

  const std::string hidden = R"({"type":"CrosshairMoved","sourceWindowId":"qx-win-1","sourcePaneId":")";
  for (auto* w : {main.get(), w10.get()}) {
    auto left = w->next(kCleanupCh), right = w->next(kCleanupCh), cleared = w->next(kCleanupCh);
    ASSERT_TRUE(left && right && cleared);
    EXPECT_EQ(left->substr(0, left->find(",\"sentAtMs\"")),
              hidden + R"(left","linkGroup":"RED","utcMs":null,"visible":false)");
    EXPECT_EQ(right->substr(0, right->find(",\"sentAtMs\"")),
              hidden + R"(right","linkGroup":"BLUE","utcMs":null,"visible":false)");
    EXPECT_EQ(sent_at(*left), sent_at(*right));
    EXPECT_EQ(*cleared, R"({"type":"DrawingPreviewCleared","sourceWindowId":"qx-win-1","sourcePaneId":"left",)"
                        R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d1"})");
  }

  EXPECT_FALSE(h.sync()->quote_watchers().id_of("qx-win-1"));
  EXPECT_FALSE(h.sync()->quote_watchers().id_of("qx-win-1:left"));
  EXPECT_TRUE(h.sync()->quote_watchers().id_of("qx-win-10:left"));
  EXPECT_FALSE(h.hub()->quotes().watcher_wants_symbol("qx-win-1", kBtc));
  EXPECT_FALSE(h.hub()->quotes().watcher_wants_symbol("qx-win-1:left", kBtc));
  EXPECT_TRUE(h.hub()->quotes().watcher_wants_symbol("qx-win-10:left", kBtc));
  EXPECT_FALSE(h.sync()->bus_subscribers().id_of("qx-win-1"));
  EXPECT_TRUE(h.sync()->bus_subscribers().id_of("qx-win-10"));
  EXPECT_FALSE(h.charts()->sessions()->get("qx-win-1:left").has_value());
  EXPECT_TRUE(h.charts()->sessions()->get("qx-win-10:left").has_value());
  std::vector<std::string> owners;
  h.sync()->crosshair_owners().with([&](auto& t) {
    for (const auto& [win, panes] : t) owners.push_back(win);
  });
  EXPECT_EQ(owners, std::vector<std::string>{"qx-win-10"});
  ASSERT_TRUE(eventually([&] { return receivers(*main) == before; }));
}

TEST_F(WindowCleanup, AWindowThatHeldNothingGoesWithoutAWord) {
  auto main = window("main");
  ASSERT_TRUE(main->call("subscribe_sync_bus", sub("main")).ok);
  {
    auto quiet = window("qx-win-2");
    ASSERT_TRUE(quiet->call("get_core_runtime_stats").ok);
    quiet->close();
  }
  ASSERT_TRUE(window_gone("qx-win-2"));
  auto w3 = window("qx-win-3");
  ASSERT_TRUE(w3->call("publish_viewport_sync",
                       R"({"sourceWindowId":"qx-win-3","sourcePaneId":"p","linkGroup":"RED","centerUtcMs":8})").ok);
  auto first = main->next(kCleanupCh);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("ViewportCenterMoved"), std::string::npos) << *first;
}

class PageReload : public SyncBridge {
 protected:
  void SetUp() override { start(std::chrono::seconds(30)); }
};

TEST_F(PageReload, AReloadedPageGivesBackWhatItsPredecessorHeld) {
  auto main = window("main");
  ASSERT_TRUE(main->call("subscribe_sync_bus", sub("main")).ok);
  {
    auto old = window("qx-win-1");
    ASSERT_TRUE(old->call("subscribe_sync_bus", sub("qx-win-1")).ok);
    ASSERT_TRUE(old->call("subscribe_watchlist_quotes", watch("qx-win-1:left", 2)).ok);
    ASSERT_TRUE(old->call("set_watchlist_viewport", viewport("qx-win-1:left")).ok);
    ASSERT_TRUE(old->call("publish_crosshair_sync", crosshair("qx-win-1", "left", "RED")).ok);
    ASSERT_TRUE(main->next(kCleanupCh));
    old->close();
  }
  ASSERT_TRUE(eventually([&] { return server->open_pages() == 1; }));
  auto fresh = window("qx-win-1");
  // The first call of the new page is served after the old page's share is given back.
  ASSERT_TRUE(fresh->call("get_core_runtime_stats").ok);
  EXPECT_TRUE(host->exists("qx-win-1"));
  EXPECT_FALSE(h.sync()->bus_subscribers().id_of("qx-win-1"));
  EXPECT_FALSE(h.sync()->quote_watchers().id_of("qx-win-1:left"));
  EXPECT_FALSE(h.hub()->quotes().watcher_wants_symbol("qx-win-1:left", kBtc));
  auto hidden = main->next(kCleanupCh);
  ASSERT_TRUE(hidden);
  EXPECT_NE(hidden->find(R"("sourcePaneId":"left","linkGroup":"RED","utcMs":null,"visible":false)"),
            std::string::npos)
      << *hidden;
  ASSERT_TRUE(eventually([&] { return receivers(*main) == "1"; }));
  // The new page subscribes like any other.
  ASSERT_TRUE(fresh->call("subscribe_sync_bus", sub("qx-win-1")).ok);
  EXPECT_TRUE(h.sync()->bus_subscribers().id_of("qx-win-1"));
}

}  // namespace
}  // namespace qx::test
