// The sync bus through the real bridge: windows "main", "qx-win-1" and "qx-win-10" as
// WebSocket pages, each subscribed on a channel of its own.
#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "qx/model/drawing.hpp"
#include "sync/sync_service.hpp"
#include "sync_test_kit.hpp"

namespace qx::test {
namespace {

constexpr std::uint64_t kCh = 7;

std::string subscribe_args(const std::string& window, std::uint64_t ch) {
  return R"({"windowId":")" + window + R"(","onEvent":{"__channel":)" + std::to_string(ch) + "}}";
}

std::string crosshair_args(const std::string& window, const std::string& pane, std::int64_t utc) {
  return R"({"sourceWindowId":")" + window + R"(","sourcePaneId":")" + pane +
         R"(","linkGroup":"RED","utcMs":)" + std::to_string(utc) + R"(,"visible":true})";
}

// The utcMs of a CrosshairMoved text.
std::string utc_of(const std::string& msg) {
  const auto at = msg.find("\"utcMs\":");
  return msg.substr(at + 8, msg.find(',', at) - at - 8);
}

using SyncBus = SyncBridge;

TEST_F(SyncBus, NoWindowHearsItselfAndAnUnnamedSourceReachesEveryone) {
  auto main = window("main");
  auto w1 = window("qx-win-1");
  auto w10 = window("qx-win-10");
  ASSERT_TRUE(main->call("subscribe_sync_bus", subscribe_args("main", kCh)).ok);
  ASSERT_TRUE(w1->call("subscribe_sync_bus", subscribe_args("qx-win-1", kCh)).ok);
  ASSERT_TRUE(w10->call("subscribe_sync_bus", subscribe_args("qx-win-10", kCh)).ok);

  EXPECT_EQ(main->call("publish_crosshair_sync", crosshair_args("main", "p", 11)).value, "null");
  // A change that names no window: every window hears it, its maker included.
  EXPECT_EQ(main->call("delete_watchlist_group", R"({"groupId":"none"})").value, "null");
  // qx-win-1 speaks: a prefix of qx-win-10 is not qx-win-10.
  EXPECT_EQ(w1->call("publish_crosshair_sync", crosshair_args("qx-win-1", "p", 22)).value, "null");

  const std::string unnamed = R"({"type":"WatchlistUpdated","sourceWindowId":""})";
  auto m1 = w1->next(kCh), m2 = w1->next(kCh);
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(utc_of(*m1), "11");
  EXPECT_EQ(*m2, unnamed);
  auto a = w10->next(kCh), b = w10->next(kCh), c = w10->next(kCh);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(utc_of(*a), "11");
  EXPECT_EQ(*b, unnamed);
  EXPECT_EQ(utc_of(*c), "22");
  // main's first message is the unnamed change: its own crosshair never came back.
  auto x = main->next(kCh), y = main->next(kCh);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(*x, unnamed);
  EXPECT_EQ(utc_of(*y), "22");
  // qx-win-1's own crosshair did not come back either: a marker from main comes next.
  ASSERT_TRUE(main->call("publish_crosshair_sync", crosshair_args("main", "p", 33)).ok);
  auto z = w1->next(kCh);
  ASSERT_TRUE(z);
  EXPECT_EQ(utc_of(*z), "33");
}

// Browser tabs of one window share its label: each hears what the others publish under
// it, a drawing saved or deleted in one included, and none hears its own. The detached
// window hears all of them, as before.
TEST_F(SyncBus, TabsOfOneWindowHearEachOtherButNeverThemselves) {
  auto a = window("main");
  ASSERT_TRUE(a->call("subscribe_sync_bus", subscribe_args("main", kCh)).ok);
  auto b = window("main");
  ASSERT_TRUE(b->call("subscribe_sync_bus", subscribe_args("main", kCh)).ok);
  auto w1 = window("qx-win-1");
  ASSERT_TRUE(w1->call("subscribe_sync_bus", subscribe_args("qx-win-1", kCh)).ok);

  const auto line = trend_line("d1", "CRYPTO:BINANCE:BTCUSDT");
  const std::string drawing = encode_drawing_object_json(line);
  ASSERT_TRUE(a->call("publish_crosshair_sync", crosshair_args("main", "p", 11)).ok);
  ASSERT_TRUE(a->call("upsert_drawing", R"({"drawing":)" + drawing + R"(,"sourceWindowId":"main"})").ok);
  ASSERT_TRUE(a->call("delete_drawing", R"({"drawingId":"d1","sourceWindowId":"main"})").ok);
  ASSERT_TRUE(b->call("publish_crosshair_sync", crosshair_args("main", "p", 22)).ok);
  ASSERT_TRUE(b->call("delete_watchlist_group", R"({"groupId":"none","sourceWindowId":"main"})").ok);
  // A change that names no window still reaches its maker.
  ASSERT_TRUE(b->call("delete_watchlist_group", R"({"groupId":"none"})").ok);

  auto kinds = [](WindowClient& w, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto m = w.next(kCh);
      if (!m) return out;
      EXPECT_NE(m->find(R"("sourceWindowId":")"), std::string::npos) << *m;
      auto kind = m->substr(9, m->find('"', 9) - 9);
      if (kind == "CrosshairMoved") kind += " " + utc_of(*m);
      if (kind == "DrawingCommitted") kind += m->find(R"("kind":"Delete")") != std::string::npos ? " delete" : " upsert";
      if (kind == "WatchlistUpdated") kind += m->find(R"("sourceWindowId":"")") != std::string::npos ? " unnamed" : " main";
      out.push_back(kind);
    }
    return out;
  };
  EXPECT_EQ(kinds(*b, 4), (std::vector<std::string>{"CrosshairMoved 11", "DrawingCommitted upsert",
                                                    "DrawingCommitted delete", "WatchlistUpdated unnamed"}));
  EXPECT_EQ(kinds(*a, 3),
            (std::vector<std::string>{"CrosshairMoved 22", "WatchlistUpdated main", "WatchlistUpdated unnamed"}));
  EXPECT_EQ(kinds(*w1, 6), (std::vector<std::string>{"CrosshairMoved 11", "DrawingCommitted upsert",
                                                     "DrawingCommitted delete", "CrosshairMoved 22",
                                                     "WatchlistUpdated main", "WatchlistUpdated unnamed"}));
  // Nothing else came to the tabs: the detached window's next crosshair is next for both.
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair_args("qx-win-1", "p", 33)).ok);
  for (auto* tab : {a.get(), b.get()}) {
    auto next = tab->next(kCh);
    ASSERT_TRUE(next);
    EXPECT_EQ(utc_of(*next), "33");
  }
}

TEST_F(SyncBus, ASecondSubscribeEndsTheFirstAndAnOldIdChangesNothing) {
  auto main = window("main");
  auto w1 = window("qx-win-1");
  // Published before anyone listens: delivered to nobody, ever.
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair_args("qx-win-1", "p", 1)).ok);
  auto first = main->call("subscribe_sync_bus", subscribe_args("main", 1));
  auto second = main->call("subscribe_sync_bus", subscribe_args("main", 2));
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(main->call("unsubscribe_sync_bus", R"({"windowId":"main","subId":)" + first.value + "}").value, "null");
  EXPECT_EQ(h.sync()->bus_subscribers().id_of({serial_of("main"), "main"}), std::stoull(second.value));

  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair_args("qx-win-1", "p", 2)).ok);
  auto got = main->next(2);
  ASSERT_TRUE(got);
  EXPECT_EQ(utc_of(*got), "2");
  EXPECT_EQ(main->waiting(1), 0u);

  // Refused arguments are the dispatcher's.
  EXPECT_EQ(main->call("unsubscribe_sync_bus", R"({"windowId":"main","subId":-1})").ok, false);
  EXPECT_EQ(main->call("unsubscribe_sync_bus", R"({"windowId":"main","subId":1.5})").ok, false);
  EXPECT_EQ(h.sync()->bus_subscribers().id_of({serial_of("main"), "main"}), std::stoull(second.value));

  // Without an id: whatever the window has goes; a window without one changes nothing.
  EXPECT_EQ(main->call("unsubscribe_sync_bus", R"({"windowId":"main"})").value, "null");
  EXPECT_EQ(main->call("unsubscribe_sync_bus", R"({"windowId":"qx-win-7","subId":null})").value, "null");
  EXPECT_EQ(h.sync()->bus_subscribers().id_of({serial_of("main"), "main"}), std::nullopt);
  ASSERT_TRUE(eventually([&] { return h.sync()->bus().receiver_count() == 0; }));
}

TEST_F(SyncBus, AChannelThePageDroppedRemovesOnlyItsOwnEntry) {
  auto main = window("main");
  auto w1 = window("qx-win-1");
  auto sub = main->call("subscribe_sync_bus", subscribe_args("main", 3));
  ASSERT_TRUE(sub.ok);
  main->drop(3);
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair_args("qx-win-1", "p", 1)).ok);
  ASSERT_TRUE(eventually([&] { return !h.sync()->bus_subscribers().id_of({serial_of("main"), "main"}); }));

  // A failing task whose entry a newer subscription has taken leaves that entry alone.
  auto again = main->call("subscribe_sync_bus", subscribe_args("main", 4));
  ASSERT_TRUE(again.ok);
  main->drop(4);
  h.sync()->bus_subscribers().with([&](auto& table) { table.at({serial_of("main"), "main"}).id = 424242; });
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair_args("qx-win-1", "p", 2)).ok);
  ASSERT_TRUE(eventually([&] { return h.sync()->bus().receiver_count() == 0; }));
  EXPECT_EQ(h.sync()->bus_subscribers().id_of({serial_of("main"), "main"}), 424242u);
}

// A change is written once for every page that hears it: each page is sent the one
// shared text, a batch's too, which is written a drawing at a time as it is stored.
TEST(SyncBusText, EveryPageIsSentTheOneTextOfAChange) {
  TempDir dir;
  AppHarness h{dir.path()};
  auto w1 = std::make_shared<ChannelPage>("qx-win-1");
  auto w10 = std::make_shared<ChannelPage>("qx-win-10");
  auto main = std::make_shared<ChannelPage>("main");
  ASSERT_EQ(call_from(h.dispatcher, w1, 1, "subscribe_sync_bus", subscribe_args("qx-win-1", 5)).body, "1");
  ASSERT_EQ(call_from(h.dispatcher, w10, 2, "subscribe_sync_bus", subscribe_args("qx-win-10", 5)).body, "2");
  const auto drawing = [](const std::string& id, const std::string& symbol) {
    return R"({"id":")" + id + R"(","symbolId":")" + symbol +
           R"(","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5},{"utcMs":2,"price":2.5}],)"
           R"("scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},)"
           R"("locked":false,"hidden":false,"revision":0})";
  };
  const auto batch = R"({"sourceWindowId":"main","drawings":[)" + drawing("a", "CRYPTO:BINANCE:BTCUSDT") + "," +
                     drawing("b", "US:NASDAQ:AAPL") + "," + drawing("c", "CRYPTO:BINANCE:BTCUSDT") + "]}";
  ASSERT_EQ(call_from(h.dispatcher, main, 3, "upsert_drawings_batch", batch).body, "3");
  EXPECT_EQ(call_from(h.dispatcher, main, 4, "publish_crosshair_sync", crosshair_args("main", "p", 7)).body, "null");
  ASSERT_TRUE(w1->wait_messages(5, 3));
  ASSERT_TRUE(w10->wait_messages(5, 3));
  const auto texts = w1->shared_texts(5);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts, w10->shared_texts(5));
  EXPECT_EQ(w1->messages(5), w10->messages(5));
  const auto got = w1->messages(5);
  EXPECT_NE(got[0].find(R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","action":{"kind":"BatchUpsert","drawings":[{"id":"a")"),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[0].find(R"({"id":"c")"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(R"("symbolId":"US:NASDAQ:AAPL")"), std::string::npos) << got[1];
  EXPECT_EQ(utc_of(got[2]), "7");
  h.app.shutdown();
}

TEST(SyncBusLag, ASubscriberFarBehindGetsTheNewest2048AndGoesOn) {
  TempDir dir;
  AppHarness h{dir.path()};
  auto page = std::make_shared<ChannelPage>("qx-win-1");
  auto sync = h.sync();
  ASSERT_EQ(call_from(h.dispatcher, page, 1, "subscribe_sync_bus", subscribe_args("qx-win-1", 5)).body, "1");
  auto message = [](std::int64_t i) {
    CrosshairMoved m;
    m.sourceWindowId = "main";
    m.sourcePaneId = "p";
    m.linkGroup = LinkGroup::RED;
    m.utcMs = i;
    m.visible = true;
    return SyncMessage(std::move(m));
  };
  // The window stops reading at its first message; 2,100 more arrive meanwhile.
  page->hold(true);
  sync->bus().publish(app::sync::kNoPage, message(0));
  ASSERT_TRUE(page->wait_attempts(1));
  for (std::int64_t i = 1; i <= 2100; ++i) sync->bus().publish(app::sync::kNoPage, message(i));
  page->hold(false);
  ASSERT_TRUE(page->wait_messages(5, 1 + 2048));
  sync->bus().publish(app::sync::kNoPage, message(9999));
  ASSERT_TRUE(page->wait_messages(5, 1 + 2048 + 1));
  const auto got = page->messages(5);
  EXPECT_EQ(utc_of(got[0]), "0");
  EXPECT_EQ(utc_of(got[1]), "53");  // 2100 - 2048 + 1: the oldest one still held
  EXPECT_EQ(utc_of(got[2048]), "2100");
  EXPECT_EQ(utc_of(got[2049]), "9999");
  h.app.shutdown();
}

}  // namespace
}  // namespace qx::test
