// The window clean-up through the real bridge: a detached window whose socket stays
// away is destroyed and gives back what it held; the windows left are told to hide its
// crosshairs and drop its previews; a reloaded page gives back its predecessor's share.
#include <gtest/gtest.h>

#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/datahub/hub.hpp"
#include "sync/sync_service.hpp"
#include "sync_test_kit.hpp"

namespace qx::test {
namespace {

// The same number as the literal "__channel":1 in sub(), so the two must change together. Quotes
// use channels 2 and 3, and a message read on one channel leaves those on the others queued.
constexpr std::uint64_t kCleanupCh = 1;

// The id is pasted into the JSON as it is, without escaping, so it must hold no quote or
// backslash. The other builders below do the same.
std::string sub(const std::string& window) {
  return R"({"windowId":")" + window + R"(","onEvent":{"__channel":1}})";
}
// A shown crosshair carries utcMs 5 and visible true. The hide messages expected later carry null
// and false, so the two cannot be mistaken for each other.
std::string crosshair(const std::string& window, const std::string& pane, const std::string& group) {
  return R"({"sourceWindowId":")" + window + R"(","sourcePaneId":")" + pane + R"(","linkGroup":")" + group +
         R"(","utcMs":5,"visible":true})";
}
// Channel numbers belong to a page's own socket, so several windows can use channel 2 at once
// without hearing each other's quotes.
std::string watch(const std::string& watcher, std::uint64_t ch) {
  return R"({"watcherId":")" + watcher + R"(","onQuote":{"__channel":)" + std::to_string(ch) + "}}";
}
// The watcher id must be the one given to watch(), since hub_wants looks for the symbol under that
// page and watcher.
std::string viewport(const std::string& watcher) {
  return R"({"watcherId":")" + watcher + R"(","symbolIds":["CRYPTO:BINANCE:BTCUSDT"]})";
}
std::string preview(const std::string& window, const std::string& pane, const std::string& drawing) {
  return R"({"sourceWindowId":")" + window + R"(","sourcePaneId":")" + pane + R"(","drawing":{"id":")" + drawing +
         R"(","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5}],)"
         R"("scaleMode":"LINEAR","visibleTimeframes":[],"style":{"color":"#fff","lineWidth":1},)"
         R"("locked":false,"hidden":false,"revision":0}})";
}
// Returns the digits as text: the key with its quotes and colon is 11 characters, so
// `"sentAtMs":123}` gives "123". The key must be present and be the last member before a closing
// brace.
std::string sent_at(const std::string& msg) {
  const auto at = msg.find("\"sentAtMs\":");
  return msg.substr(at + 11, msg.find('}', at) - at - 11);
}
// Works as sent_at does, with a key of 19 characters. The count stays text, which is enough to
// compare two readings or to match "1".
std::string receivers(WindowClient& w) {
  auto stats = w.call("get_core_runtime_stats").value;
  const auto at = stats.find("\"syncBusReceivers\":");
  return stats.substr(at + 19, stats.find('}', at) - at - 19);
}

// Has to be the symbol that viewport() and preview() spell out, or the hub checks would ask about
// something no window requested.
const SymbolId kBtc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");

using WindowCleanup = SyncBridge;

// "qx-win-1" is a prefix of "qx-win-10", and so are their pane ids up to the colon. A clean-up
// that matched names by prefix would take the neighbour's holdings too, and the second half of
// this test would fail.
TEST_F(WindowCleanup, ADestroyedWindowIsHiddenEverywhereAndItsNeighbourKeepsEverything) {
  auto main = window("main");
  auto w10 = window("qx-win-10");
  ASSERT_TRUE(main->call("subscribe_sync_bus", sub("main")).ok);
  ASSERT_TRUE(w10->call("subscribe_sync_bus", sub("qx-win-10")).ok);
  ASSERT_TRUE(w10->call("subscribe_watchlist_quotes", watch("qx-win-10:left", 2)).ok);
  ASSERT_TRUE(w10->call("set_watchlist_viewport", viewport("qx-win-10:left")).ok);
  // Read while main and qx-win-10 are subscribed and qx-win-1 is not yet open. The last line of
  // the test expects the count to come back to this value.
  const auto before = receivers(*main);

  auto w1 = window("qx-win-1");
  ASSERT_TRUE(w1->call("subscribe_sync_bus", sub("qx-win-1")).ok);
  ASSERT_TRUE(w1->call("subscribe_watchlist_quotes", watch("qx-win-1", 2)).ok);
  ASSERT_TRUE(w1->call("set_watchlist_viewport", viewport("qx-win-1")).ok);
  // A second watcher in the same window, on its own channel. One is named like the window and one
  // like a pane, and both have to be given back.
  ASSERT_TRUE(w1->call("subscribe_watchlist_quotes", watch("qx-win-1:left", 3)).ok);
  ASSERT_TRUE(w1->call("set_watchlist_viewport", viewport("qx-win-1:left")).ok);
  // Two panes in two groups, so the clean-up owes two hide messages and not one for the whole
  // window.
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair("qx-win-1", "left", "RED")).ok);
  ASSERT_TRUE(w1->call("publish_crosshair_sync", crosshair("qx-win-1", "right", "BLUE")).ok);
  ASSERT_TRUE(w1->call("publish_drawing_preview",
                       R"({"sourceWindowId":"qx-win-1","sourcePaneId":"left","drawing":{"id":"d1",)"
                       R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5}],)"
                       R"("scaleMode":"LINEAR","visibleTimeframes":[],"style":{"color":"#fff","lineWidth":1},)"
                       R"("locked":false,"hidden":false,"revision":0}})").ok);
  ASSERT_TRUE(w10->call("publish_crosshair_sync", crosshair("qx-win-10", "left", "GREEN")).ok);
  // Taken while both pages are open: serial_of waits for exactly one open page of the label, and
  // p1 is still needed as a key after its window has gone.
  const auto p1 = serial_of("qx-win-1"), p10 = serial_of("qx-win-10");
  // The key is filed under the page's serial as well as put into the session table. The sessions
  // are bare objects, because only the presence of their keys is checked.
  h.charts()->hold(p1, "qx-win-1:left");
  h.charts()->hold(p10, "qx-win-10:left");
  h.charts()->sessions()->insert("qx-win-1:left", std::make_shared<app::charts::ChartSession>());
  h.charts()->sessions()->insert("qx-win-10:left", std::make_shared<app::charts::ChartSession>());
  // Without this, the final comparison could pass on a count that had not moved at all.
  EXPECT_NE(receivers(*main), before);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(main->next(kCleanupCh));  // the three shows and w10's
  // One fewer than main, because a window does not receive what it published itself. Both queues
  // must be emptied here, or the first message read after the close would be an old show.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w10->next(kCleanupCh));

  w1->close();
  // Closing the socket only starts the grace period. The window goes once window_gone has moved
  // the test's clock beyond it.
  ASSERT_TRUE(window_gone("qx-win-1"));

  const std::string hidden = R"({"type":"CrosshairMoved","sourceWindowId":"qx-win-1","sourcePaneId":")";
  for (auto* w : {main.get(), w10.get()}) {
    // The declarations are evaluated from left to right, so the names follow the order of arrival:
    // hides in pane order, then the cleared preview.
    auto left = w->next(kCleanupCh), right = w->next(kCleanupCh), cleared = w->next(kCleanupCh);
    ASSERT_TRUE(left && right && cleared);
    // The time differs from run to run, so it is cut off, and all the text before it must match
    // exactly.
    EXPECT_EQ(left->substr(0, left->find(",\"sentAtMs\"")),
              hidden + R"(left","linkGroup":"RED","utcMs":null,"visible":false)");
    EXPECT_EQ(right->substr(0, right->find(",\"sentAtMs\"")),
              hidden + R"(right","linkGroup":"BLUE","utcMs":null,"visible":false)");
    // Both hides carry one time, so the clean-up has to stamp them together and not pane by pane.
    EXPECT_EQ(sent_at(*left), sent_at(*right));
    // This message has no time, so it is compared whole.
    EXPECT_EQ(*cleared, R"({"type":"DrawingPreviewCleared","sourceWindowId":"qx-win-1","sourcePaneId":"left",)"
                        R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d1"})");
  }

  // Holdings are looked up by page serial and id together. The checks come in groups: what
  // qx-win-1 held is gone, and its neighbour's entry under p10 is still there.
  EXPECT_FALSE(h.sync()->quote_watchers().id_of({p1, "qx-win-1"}));
  EXPECT_FALSE(h.sync()->quote_watchers().id_of({p1, "qx-win-1:left"}));
  EXPECT_TRUE(h.sync()->quote_watchers().id_of({p10, "qx-win-10:left"}));
  EXPECT_FALSE(hub_wants(*h.hub(), p1, "qx-win-1", kBtc));
  EXPECT_FALSE(hub_wants(*h.hub(), p1, "qx-win-1:left", kBtc));
  EXPECT_TRUE(hub_wants(*h.hub(), p10, "qx-win-10:left", kBtc));
  EXPECT_FALSE(h.sync()->bus_subscribers().id_of({p1, "qx-win-1"}));
  EXPECT_TRUE(h.sync()->bus_subscribers().id_of({p10, "qx-win-10"}));
  EXPECT_FALSE(h.charts()->sessions()->get("qx-win-1:left").has_value());
  EXPECT_TRUE(h.charts()->sessions()->get("qx-win-10:left").has_value());
  // The ids are copied out so that the comparison runs after the callback has returned. Only the
  // neighbour's GREEN crosshair should be left.
  std::vector<std::string> owners;
  h.sync()->crosshair_owners().with([&](auto& t) {
    for (const auto& [win, panes] : t) owners.push_back(win.id);
  });
  EXPECT_EQ(owners, std::vector<std::string>{"qx-win-10"});
  // Polled instead of read once, so the count may settle a little after the window itself has
  // gone.
  ASSERT_TRUE(eventually([&] { return receivers(*main) == before; }));
}

// Silence is shown without waiting for a timeout: another window publishes afterwards, and its
// message must be the first that main hears. A stray hide or clear would arrive ahead of it.
TEST_F(WindowCleanup, AWindowThatHeldNothingGoesWithoutAWord) {
  auto main = window("main");
  ASSERT_TRUE(main->call("subscribe_sync_bus", sub("main")).ok);
  {
    auto quiet = window("qx-win-2");
    // The answer shows that the core is serving this page. Without it, window_gone could succeed
    // simply because the window had not been counted yet.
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

// Browser tabs of one window share its label and the ids their pages derive from it
// (window, watcher and pane ids): opening or closing one must leave the other's
// quotes, links and charts running.
TEST_F(WindowCleanup, TwoTabsOfOneWindowKeepTheirOwnWhateverTheOtherDoes) {
  // Publishes from outside the shared window, so one message should reach both tabs.
  auto neighbour = window("qx-win-1");
  auto a = window("main");
  // Must be read before the second tab opens, since serial_of accepts only a single open page for
  // the label.
  const auto pa = serial_of("main");
  ASSERT_TRUE(a->call("subscribe_sync_bus", sub("main")).ok);
  ASSERT_TRUE(a->call("subscribe_watchlist_quotes", watch("main", 2)).ok);
  ASSERT_TRUE(a->call("set_watchlist_viewport", viewport("main")).ok);
  h.charts()->hold(pa, "main:t:left:a");
  h.charts()->sessions()->insert("main:t:left:a", std::make_shared<app::charts::ChartSession>());

  auto b = window("main");
  std::uint64_t pb = 0;
  // The serials come in no fixed order, so the new tab's is found as the one that differs from pa.
  // It stays 0 if none is found, which the assertion below catches.
  ASSERT_TRUE(eventually([&] { return serials_of("main").size() == 2; }));
  for (auto s : serials_of("main"))
    if (s != pa) pb = s;
  ASSERT_NE(pb, 0u);
  ASSERT_TRUE(b->call("subscribe_sync_bus", sub("main")).ok);
  // The same watcher id, channel and symbol as the first tab. Only the page serial tells the two
  // subscriptions apart.
  ASSERT_TRUE(b->call("subscribe_watchlist_quotes", watch("main", 2)).ok);
  ASSERT_TRUE(b->call("set_watchlist_viewport", viewport("main")).ok);
  ASSERT_TRUE(b->call("publish_crosshair_sync", crosshair("main", "left", "RED")).ok);
  // The other tab of the window hears it.
  auto shown = a->next(kCleanupCh);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find(R"("sourceWindowId":"main","sourcePaneId":"left","linkGroup":"RED","utcMs":5,"visible":true)"),
            std::string::npos)
      << *shown;
  h.charts()->hold(pb, "main:t:left:b");
  h.charts()->sessions()->insert("main:t:left:b", std::make_shared<app::charts::ChartSession>());

  // One snapshot serves the whole test and only `last` changes, so the expected text is encoded
  // from the very object that was broadcast.
  QuoteSnapshot q;
  q.symbol = kBtc;
  q.ts = q.receivedAt = 1'700'000'000'000;
  q.facts.provider = "binance";
  const std::string mark = R"("sourceWindowId":"qx-win-1")";
  // Each call takes a new price and time, so a message left over from an earlier round cannot
  // satisfy it. A failed ASSERT inside leaves only this lambda, and the test goes on after it.
  auto both_hear = [&](double last, std::int64_t utc) {
    q.last = last;
    h.hub()->quotes().broadcast_quote(q);
    ASSERT_TRUE(neighbour->call("publish_viewport_sync", R"({"sourceWindowId":"qx-win-1","sourcePaneId":"p",)"
                                                         R"("linkGroup":"RED","centerUtcMs":)" +
                                                             std::to_string(utc) + "}")
                    .ok);
    for (auto* tab : {a.get(), b.get()}) {
      // Quote and link may arrive in either order, because the client keeps messages of other
      // channels until they are asked for.
      auto quote = tab->next(2);
      ASSERT_TRUE(quote);
      EXPECT_EQ(*quote, encode_quote_snapshot_json(q));
      auto link = tab->next(kCleanupCh);
      ASSERT_TRUE(link);
      EXPECT_NE(link->find(mark), std::string::npos) << *link;
      EXPECT_NE(link->find(std::to_string(utc)), std::string::npos) << *link;
    }
  };
  // The second tab took up the same ids, and the first still hears everything.
  both_hear(1.5, 101);

  b->close();
  b.reset();
  // The checks below read once, so they count on the tab's other holdings being given back by the
  // time its bus subscription is gone.
  ASSERT_TRUE(eventually([&] { return !h.sync()->bus_subscribers().id_of({pb, "main"}); }));
  EXPECT_TRUE(host->exists("main")) << "a window with a tab left is not destroyed";
  EXPECT_FALSE(h.sync()->quote_watchers().id_of({pb, "main"}));
  EXPECT_FALSE(h.charts()->sessions()->get("main:t:left:b").has_value());
  EXPECT_TRUE(h.sync()->bus_subscribers().id_of({pa, "main"}));
  EXPECT_TRUE(h.sync()->quote_watchers().id_of({pa, "main"}));
  EXPECT_TRUE(hub_wants(*h.hub(), pa, "main", kBtc));
  EXPECT_TRUE(h.charts()->sessions()->get("main:t:left:a").has_value());
  // Starts at 1 so that the expectation fails if the callback does not run.
  std::size_t owners = 1;
  h.sync()->crosshair_owners().with([&](auto& t) { owners = t.size(); });
  EXPECT_EQ(owners, 0u) << "the closed tab's crosshair is withdrawn";

  // The first tab is told to hide the crosshair the closed one showed.
  auto hidden = a->next(kCleanupCh);
  ASSERT_TRUE(hidden);
  EXPECT_NE(hidden->find(R"("sourceWindowId":"main","sourcePaneId":"left","linkGroup":"RED","utcMs":null,"visible":false)"),
            std::string::npos)
      << *hidden;

  // The first tab's quotes and links go on.
  q.last = 2.5;
  h.hub()->quotes().broadcast_quote(q);
  auto quote = a->next(2);
  ASSERT_TRUE(quote);
  EXPECT_EQ(*quote, encode_quote_snapshot_json(q));
  ASSERT_TRUE(neighbour->call("publish_viewport_sync",
                              R"({"sourceWindowId":"qx-win-1","sourcePaneId":"p","linkGroup":"RED","centerUtcMs":202})")
                  .ok);
  auto link = a->next(kCleanupCh);
  ASSERT_TRUE(link);
  // 202 differs from the 101 sent earlier, so this has to be a message published after the other
  // tab closed.
  EXPECT_NE(link->find("202"), std::string::npos) << *link;
}

// The pages know a crosshair by its group, window and pane, and a preview by its
// drawing; two tabs of one window with the same layout show both under the same names.
// A closing tab withdraws only what it showed last, so what the other tab shows since
// stays shown everywhere, whichever of its panes or the tab itself goes first.
TEST_F(WindowCleanup, AClosingTabWithdrawsNothingAnotherPageShowsUnderTheSameNames) {
  // An outside observer: what it hears is what pages beyond the shared window would show.
  auto w1 = window("qx-win-1");
  ASSERT_TRUE(w1->call("subscribe_sync_bus", sub("qx-win-1")).ok);
  auto a = window("main");
  const auto pa = serial_of("main");
  auto c = window("main");
  ASSERT_TRUE(eventually([&] { return serials_of("main").size() == 2; }));
  std::uint64_t pc = 0;
  for (auto s : serials_of("main"))
    if (s != pa) pc = s;
  ASSERT_NE(pc, 0u);

  // "left" in RED and drawing d1: the closing tab showed them first, the other tab since.
  ASSERT_TRUE(c->call("publish_crosshair_sync", crosshair("main", "left", "RED")).ok);
  ASSERT_TRUE(c->call("publish_drawing_preview", preview("main", "left", "d1")).ok);
  ASSERT_TRUE(a->call("publish_crosshair_sync", crosshair("main", "left", "RED")).ok);
  ASSERT_TRUE(a->call("publish_drawing_preview", preview("main", "left", "d1")).ok);
  // "right" in BLUE: the other tab showed it first, the closing tab since; d2 is the
  // closing tab's alone.
  ASSERT_TRUE(a->call("publish_crosshair_sync", crosshair("main", "right", "BLUE")).ok);
  ASSERT_TRUE(c->call("publish_crosshair_sync", crosshair("main", "right", "BLUE")).ok);
  ASSERT_TRUE(c->call("publish_drawing_preview", preview("main", "right", "d2")).ok);
  // Four crosshairs and three previews. All must be taken first so that expect_heard starts from
  // an empty queue.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(w1->next(kCleanupCh));

  // Uses a group and a pane that nothing else in the test uses, so the marker leaves the
  // crosshairs and previews under test alone.
  const std::string marker =
      R"({"sourceWindowId":"main","sourcePaneId":"m","linkGroup":"PURPLE","centerUtcMs":)";
  // Has tab a publish a numbered marker, then requires w1 to hear the wanted messages in order and
  // the marker straight after. Anything extra would take the marker's place and fail. It needs tab
  // a to be open.
  auto expect_heard = [&](const std::vector<std::string>& want, int mark) {
    ASSERT_TRUE(a->call("publish_viewport_sync", marker + std::to_string(mark) + "}").ok);
    for (const auto& w : want) {
      auto got = w1->next(kCleanupCh);
      ASSERT_TRUE(got);
      EXPECT_NE(got->find(w), std::string::npos) << "wanted " << w << " in " << *got;
    }
    auto last = w1->next(kCleanupCh);
    ASSERT_TRUE(last);
    EXPECT_NE(last->find(R"("centerUtcMs":)" + std::to_string(mark)), std::string::npos) << *last;
  };
  // Both tabs publish as "main", so the text cannot show which tab a hide came from. The test
  // tells them apart by when the message arrives.
  const std::string hidden_left = R"("sourcePaneId":"left","linkGroup":"RED","utcMs":null,"visible":false)";
  const std::string hidden_right = R"("sourcePaneId":"right","linkGroup":"BLUE","utcMs":null,"visible":false)";
  const std::string cleared_d1 = R"("sourcePaneId":"left","symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d1")";
  const std::string cleared_d2 = R"("sourcePaneId":"right","symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d2")";

  // The closing tab's "left" pane closes: the other tab shows both of its names.
  ASSERT_TRUE(c->call("close_chart_session", R"({"sessionKey":"main:left"})").ok);
  // An empty list means that the marker itself must be the next message, so neither the RED
  // crosshair nor d1 was withdrawn.
  expect_heard({}, 1);
  // The tab goes: what it showed last goes with it.
  c->close();
  // Looks for the closing page's own entry by serial, because the other tab still has one under
  // the same label.
  ASSERT_TRUE(eventually([&] {
    bool left = false;
    h.sync()->crosshair_owners().with([&](auto& t) { left = t.count({pc, "main"}) > 0; });
    return !left;
  }));
  expect_heard({hidden_right, cleared_d2}, 2);
  // Then the other tab: what it still shows goes with it.
  a->close();
  ASSERT_TRUE(eventually([&] {
    bool left = false;
    h.sync()->drawing_previews().with([&](auto& t) { left = t.count({pa, "main"}) > 0; });
    return !left;
  }));
  // No marker can follow now that tab a is closed, so just two messages are read. Order still
  // tells something: if a's overtaken BLUE crosshair were withdrawn as well, its hide would come
  // before the cleared preview and heard[1] would not match.
  std::vector<std::string> heard;
  for (int i = 0; i < 2; ++i) {
    auto got = w1->next(kCleanupCh);
    ASSERT_TRUE(got);
    heard.push_back(*got);
  }
  EXPECT_NE(heard[0].find(hidden_left), std::string::npos) << heard[0];
  EXPECT_NE(heard[1].find(cleared_d1), std::string::npos) << heard[1];
}

// The grace period counts on the test's clock, which this test does not move. The window therefore
// outlives the reload, and the clean-up has to come from the new page replacing the old one.
class PageReload : public SyncBridge {
 protected:
  void SetUp() override { start(std::chrono::seconds(30)); }
};

TEST_F(PageReload, AReloadedPageGivesBackWhatItsPredecessorHeld) {
  auto main = window("main");
  ASSERT_TRUE(main->call("subscribe_sync_bus", sub("main")).ok);
  // Declared outside the block because the old page's serial is still needed as a key after its
  // client is gone.
  std::uint64_t before = 0;
  {
    auto old = window("qx-win-1");
    before = serial_of("qx-win-1");
    ASSERT_TRUE(old->call("subscribe_sync_bus", sub("qx-win-1")).ok);
    ASSERT_TRUE(old->call("subscribe_watchlist_quotes", watch("qx-win-1:left", 2)).ok);
    ASSERT_TRUE(old->call("set_watchlist_viewport", viewport("qx-win-1:left")).ok);
    ASSERT_TRUE(old->call("publish_crosshair_sync", crosshair("qx-win-1", "left", "RED")).ok);
    // Takes the show off the queue so that the next message main reads is the hide.
    ASSERT_TRUE(main->next(kCleanupCh));
    old->close();
  }
  // Only main's page is left. Opening the new page before this would make it a second tab beside
  // the old one and not its successor.
  ASSERT_TRUE(eventually([&] { return server->open_pages() == 1; }));
  auto fresh = window("qx-win-1");
  ASSERT_TRUE(fresh->call("get_core_runtime_stats").ok);
  EXPECT_TRUE(host->exists("qx-win-1"));
  // The label is the same for both pages, so the old serial is what shows that the predecessor's
  // entry went.
  ASSERT_TRUE(eventually([&] { return !h.sync()->bus_subscribers().id_of({before, "qx-win-1"}); }));
  EXPECT_FALSE(h.sync()->quote_watchers().id_of({before, "qx-win-1:left"}));
  EXPECT_FALSE(hub_wants(*h.hub(), before, "qx-win-1:left", kBtc));
  auto hidden = main->next(kCleanupCh);
  ASSERT_TRUE(hidden);
  EXPECT_NE(hidden->find(R"("sourcePaneId":"left","linkGroup":"RED","utcMs":null,"visible":false)"),
            std::string::npos)
      << *hidden;
  // The one receiver left is main's. This has to be checked before the new page subscribes, which
  // would raise the count.
  ASSERT_TRUE(eventually([&] { return receivers(*main) == "1"; }));
  // The new page subscribes like any other.
  ASSERT_TRUE(fresh->call("subscribe_sync_bus", sub("qx-win-1")).ok);
  EXPECT_TRUE(h.sync()->bus_subscribers().id_of({serial_of("qx-win-1"), "qx-win-1"}));
}

}  // namespace
}  // namespace qx::test
