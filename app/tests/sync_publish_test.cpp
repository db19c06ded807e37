// The publish commands through the real bridge: what the other windows receive, as
// exact text, and what the per-window crosshair and preview tables keep.
#include <regex>

#include <gtest/gtest.h>

#include "qx/model/drawing.hpp"
#include "sync/sync_service.hpp"
#include "sync_test_kit.hpp"

namespace qx::test {
namespace {

// Must equal the "__channel":9 written in the subscribe calls below.
constexpr std::uint64_t kCh = 9;
const std::string kDrawing =
    R"({"id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":100.5}],)"
    R"("scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,)"
    R"("hidden":false,"revision":0})";

// Reads the drawing and encodes it again, so the expected text follows the encoder's own layout
// and not the spacing or member order of the literal. kDrawing must stay readable, as the parsed
// value is used directly.
std::string drawing_text() {
  auto v = json::parse_json(kDrawing);
  auto d = read_drawing_object_value(*v);
  EXPECT_TRUE(d.has_value());
  return encode_drawing_object_json(*d);
}

// Every preview carries drawing d1 and only the pane varies, which lets the table test file one
// drawing under two panes.
std::string preview_args(const std::string& pane) {
  return R"({"sourceWindowId":"qx-win-1","sourcePaneId":")" + pane + R"(","drawing":)" + kDrawing + "}";
}

// Replaces the sentAtMs value with "T" once it is checked to lie in [from, to].
std::string stamped(std::string msg, std::int64_t from, std::int64_t to) {
  static const std::regex sent("\"sentAtMs\":(\\d+)");
  std::smatch m;
  // A message without a time is returned as it is. Because the expected text then has no T either,
  // a time that appears where none belongs makes the comparison fail.
  if (!std::regex_search(msg, m, sent)) return msg;
  const auto at = std::stoll(m[1].str());
  EXPECT_GE(at, from);
  EXPECT_LE(at, to);
  return std::regex_replace(msg, sent, "\"sentAtMs\":T");
}

using SyncPublish = SyncBridge;

TEST_F(SyncPublish, OtherWindowsReceiveEachKindAsExactJson) {
  auto main = window("main");
  auto w1 = window("qx-win-1");
  ASSERT_TRUE(main->call("subscribe_sync_bus", R"({"windowId":"main","onEvent":{"__channel":9}})").ok);
  // Taken before the first publish, so it is a lower bound for every time the core stamps in this
  // test.
  const auto from = now_epoch_ms();
  const std::string w = R"({"sourceWindowId":"qx-win-1","sourcePaneId":"left",)";
  // A null time together with visible true is passed on unchanged; the one does not imply the
  // other.
  EXPECT_EQ(w1->call("publish_crosshair_sync", w + R"("linkGroup":"RED","utcMs":null,"visible":true})").value, "null");
  EXPECT_EQ(w1->call("publish_viewport_sync", w + R"("linkGroup":"BLUE","centerUtcMs":-5})").value, "null");
  // The symbol goes in as binance:ethusdt and has to reach the other window in upper case.
  EXPECT_EQ(w1->call("publish_link_group_sync",
                     w + R"("linkGroup":"GREEN","symbolId":"CRYPTO:binance:ethusdt","timeframe":"4h"})").value,
            "null");
  // A null symbol and a missing timeframe are both left out of the message instead of being sent
  // as null.
  EXPECT_EQ(w1->call("publish_link_group_sync", w + R"("linkGroup":"GREEN","symbolId":null})").value, "null");
  EXPECT_EQ(w1->call("publish_drawing_preview", preview_args("left")).value, "null");
  EXPECT_EQ(w1->call("publish_drawing_preview_cleared",
                     w + R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d1"})").value, "null");
  EXPECT_TRUE(w1->call("save_watchlist_group",
                       R"({"group":{"id":"g","name":"G","sortOrder":0,"symbols":[],"updatedAtMs":0},)"
                       R"("sourceWindowId":"qx-win-1"})").ok);
  // Drawing changes are published by the drawing commands; the bus carries them the same way.
  DrawingCommitted committed;
  committed.sourceWindowId = "qx-win-1";
  committed.symbolId = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  committed.action = DrawingDelete{"d1", 3};
  committed.sentAtMs = 5;
  // The serial says which page is publishing. Main has a different one, so the message reaches it.
  h.sync()->bus().publish(serial_of("qx-win-1"), std::move(committed));

  const std::string head = R"("sourceWindowId":"qx-win-1","sourcePaneId":"left",)";
  // Listed in the order of the publishes above, since main's channel is read in order and each
  // message is compared with the entry at its place.
  const std::vector<std::string> want = {
      R"({"type":"CrosshairMoved",)" + head + R"("linkGroup":"RED","utcMs":null,"visible":true,"sentAtMs":T})",
      R"({"type":"ViewportCenterMoved",)" + head + R"("linkGroup":"BLUE","centerUtcMs":-5,"sentAtMs":T})",
      R"({"type":"LinkGroupChanged",)" + head +
          R"("linkGroup":"GREEN","symbolId":"CRYPTO:BINANCE:ETHUSDT","timeframe":"4h"})",
      R"({"type":"LinkGroupChanged",)" + head + R"("linkGroup":"GREEN"})",
      R"({"type":"DrawingPreview",)" + head + R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","drawing":)" + drawing_text() +
          R"(,"sentAtMs":T})",
      R"({"type":"DrawingPreviewCleared",)" + head + R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","drawingId":"d1"})",
      R"({"type":"WatchlistUpdated","sourceWindowId":"qx-win-1"})",
      R"({"type":"DrawingCommitted","sourceWindowId":"qx-win-1","symbolId":"CRYPTO:BINANCE:BTCUSDT",)"
      R"("action":{"kind":"Delete","drawingId":"d1","revision":3},"sentAtMs":T})",
  };
  for (const auto& expected : want) {
    auto got = main->next(kCh);
    ASSERT_TRUE(got);
    // The committed drawing carries the time 5 set above, far below `from`, so its lower bound is
    // 5. The upper bound is read again for each message, after it has arrived.
    EXPECT_EQ(stamped(*got, expected.find("DrawingCommitted") != std::string::npos ? 5 : from, now_epoch_ms()),
              expected);
  }
}

// As nothing can be awaited here, a last publish with the value 77 serves as the marker: it must
// be the first message main receives, so everything before it stayed silent.
TEST_F(SyncPublish, GroupNonePublishesNothingAndReadsNoSymbol) {
  auto main = window("main");
  auto w1 = window("qx-win-1");
  ASSERT_TRUE(main->call("subscribe_sync_bus", R"({"windowId":"main","onEvent":{"__channel":9}})").ok);
  const std::string w = R"({"sourceWindowId":"qx-win-1","sourcePaneId":"left","linkGroup":"NONE",)";
  EXPECT_EQ(w1->call("publish_crosshair_sync", w + R"("visible":true})").value, "null");
  EXPECT_EQ(w1->call("publish_viewport_sync", w + R"("centerUtcMs":1})").value, "null");
  // The text is no valid symbol, yet the call succeeds, so the group must be looked at before the
  // symbol is read. With group RED below, a malformed symbol is refused.
  EXPECT_EQ(w1->call("publish_link_group_sync", w + R"("symbolId":"not a symbol"})").value, "null");
  // Starts as false so that the expectation cannot pass unless the callback has run.
  bool owners_empty = false;
  h.sync()->crosshair_owners().with([&](auto& t) { owners_empty = t.empty(); });
  EXPECT_TRUE(owners_empty);

  // Refusals publish nothing either.
  const std::string red = R"({"sourceWindowId":"qx-win-1","sourcePaneId":"left","linkGroup":"RED",)";
  // The error comes in two forms: a sentence as JSON text, and beside it a refusal with a code and
  // the offending symbol as an argument.
  auto bad = w1->call("publish_link_group_sync", red + R"("symbolId":"BTCUSDT"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, R"("invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE")");
  EXPECT_EQ(bad.refusal, R"({"code":"invalidSymbolId","args":{"symbol":"BTCUSDT"}})");
  // Times are whole milliseconds, so 1.5 is refused and not rounded.
  auto fractional = w1->call("publish_viewport_sync", red + R"("centerUtcMs":1.5})");
  EXPECT_FALSE(fractional.ok);
  auto bad_tf = w1->call("publish_link_group_sync", red + R"("timeframe":"7x"})");
  EXPECT_FALSE(bad_tf.ok);
  EXPECT_NE(bad_tf.value.find("invalid args `timeframe` for command `publish_link_group_sync`"), std::string::npos);

  ASSERT_TRUE(w1->call("publish_viewport_sync", red + R"("centerUtcMs":77})").ok);
  auto first = main->next(kCh);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("centerUtcMs":77)"), std::string::npos) << *first;
}

TEST_F(SyncPublish, CrosshairAndPreviewTablesFollowShowHideAndClear) {
  auto w1 = window("qx-win-1");
  // Copies the table and drops the page serial from the key. This is enough while the label has
  // one open page; a second page of the same label would be left out of the copy.
  auto owners = [&] {
    std::map<std::string, std::map<std::string, LinkGroup>> copy;
    h.sync()->crosshair_owners().with([&](auto& t) {
      for (const auto& [win, panes] : t) copy.emplace(win.id, panes);
    });
    return copy;
  };
  // Flattens each entry to window/pane/drawing, such as "qx-win-1/left/d1". The symbol stored with
  // the entry is not part of it.
  auto previews = [&] {
    std::vector<std::string> keys;
    h.sync()->drawing_previews().with([&](auto& t) {
      for (const auto& [win, entries] : t)
        for (const auto& [key, symbol] : entries) keys.push_back(win.id + "/" + key.first + "/" + key.second);
    });
    return keys;
  };
  const std::string w = R"({"sourceWindowId":"qx-win-1","sourcePaneId":"left",)";
  ASSERT_TRUE(w1->call("publish_crosshair_sync", w + R"("linkGroup":"RED","visible":true})").ok);
  ASSERT_TRUE(w1->call("publish_crosshair_sync", w + R"("linkGroup":"BLUE","visible":true})").ok);
  // A pane holds one group at a time, so showing it in BLUE replaces RED and does not add a second
  // entry.
  EXPECT_EQ(owners()["qx-win-1"]["left"], LinkGroup::BLUE);
  ASSERT_TRUE(w1->call("publish_crosshair_sync", w + R"("linkGroup":"BLUE","visible":false})").ok);
  // The page's own entry has to go with its last pane. An empty pane list left behind would still
  // make the table non-empty.
  EXPECT_TRUE(owners().empty());
  // Hiding a pane that was never shown is still announced, and records nothing.
  ASSERT_TRUE(w1->call("publish_crosshair_sync",
                       R"({"sourceWindowId":"qx-win-1","sourcePaneId":"x","linkGroup":"RED","visible":false})").ok);
  EXPECT_TRUE(owners().empty());

  ASSERT_TRUE(w1->call("publish_drawing_preview", preview_args("left")).ok);
  ASSERT_TRUE(w1->call("publish_drawing_preview", preview_args("right")).ok);
  // The same drawing previewed in two panes counts as two entries, because the pane is part of the
  // key.
  EXPECT_EQ(previews(), (std::vector<std::string>{"qx-win-1/left/d1", "qx-win-1/right/d1"}));
  // A symbol that does not read leaves the preview where it is.
  auto bad = w1->call("publish_drawing_preview_cleared", w + R"("symbolId":"BTCUSDT","drawingId":"d1"})");
  EXPECT_EQ(bad.value, R"("invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE")");
  // Both entries remain, so the symbol has to be read before anything is removed.
  EXPECT_EQ(previews().size(), 2u);
  // The pair names the preview, whatever symbol it was recorded with.
  ASSERT_TRUE(
      w1->call("publish_drawing_preview_cleared", w + R"("symbolId":"US:NASDAQ:AAPL","drawingId":"d1"})").ok);
  // Only the left pane's entry goes, although the right pane previews a drawing with the same id.
  EXPECT_EQ(previews(), (std::vector<std::string>{"qx-win-1/right/d1"}));
}

}  // namespace
}  // namespace qx::test
