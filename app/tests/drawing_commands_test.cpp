// The drawing write commands through the real bridge on a real database file: what the
// windows are answered, what the other windows hear on the sync bus (exact text), what
// the store holds afterwards, and which unsaved previews a save settles.
#include <sqlite3.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qx/model/drawing.hpp"
#include "qx/runtime/sync.hpp"
#include "sync/sync_service.hpp"
#include "sync_test_kit.hpp"
#include "workspace/drawing_service.hpp"

namespace qx::test {
namespace {

constexpr std::uint64_t kCh = 9;
const std::string kBtc = "CRYPTO:BINANCE:BTCUSDT";
const std::string kAapl = "US:NASDAQ:AAPL";
const std::string kBadSymbol = R"("invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE")";

std::string js(const DrawingObject& d) { return encode_drawing_object_json(d); }

std::string upsert_args(const DrawingObject& d, const std::string& extra = "") {
  return R"({"drawing":)" + js(d) + extra + "}";
}

// A message with its sentAtMs replaced by "T"; the stamp itself goes to `sent`.
std::string unstamped(const std::string& msg, std::int64_t* sent = nullptr) {
  static const std::regex stamp("\"sentAtMs\":(\\d+)");
  std::smatch m;
  if (sent && std::regex_search(msg, m, stamp)) *sent = std::stoll(m[1].str());
  return std::regex_replace(msg, stamp, "\"sentAtMs\":T");
}

std::string committed(const std::string& source, const std::string& symbol, const std::string& action) {
  return R"({"type":"DrawingCommitted","sourceWindowId":")" + source + R"(","symbolId":")" + symbol +
         R"(","action":)" + action + R"(,"sentAtMs":T})";
}

// The refusal of a member's text past its bound, as the page reads it.
std::string quoted_error(const std::string& arg, const std::string& cmd, const std::string& member,
                         const std::string& most, const std::string& expected) {
  return "\"invalid args `" + arg + "` for command `" + cmd + "`: invalid value: `" + member +
         "` is a text of more than " + most + " bytes, expected " + expected + " of at most " + most + " bytes\"";
}

class DrawingCommands : public SyncBridge {
 protected:
  void SetUp() override {
    SyncBridge::SetUp();
    observer = window("main");
    w1 = window("qx-win-1");
    ASSERT_TRUE(observer->call("subscribe_sync_bus", R"({"windowId":"main","onEvent":{"__channel":9}})").ok);
  }

  // The observer's next message, sentAtMs masked.
  std::string heard() {
    auto m = observer->next(kCh);
    return m ? unstamped(*m) : "<nothing>";
  }
  // Proves that nothing was published since the last message heard: a marker change
  // of its own symbol must be the next thing the observer hears.
  void expect_nothing_heard() {
    ASSERT_EQ(w1->call("reorder_drawings", R"({"symbolId":"CRYPTO:TEST:MARKER","orderedIds":["m"]})").value, "null");
    EXPECT_EQ(heard(), committed("", "CRYPTO:TEST:MARKER", R"({"kind":"Reorder","orderedIds":["m"]})"));
  }
  std::string listed(const std::string& symbol) {
    return observer->call("list_drawings", R"({"symbolId":")" + symbol + R"("})").value;
  }
  std::string list_of(std::initializer_list<DrawingObject> ds) {
    std::string out = "[";
    for (const auto& d : ds) out += (out.size() > 1 ? "," : "") + js(d);
    return out + "]";
  }
  std::vector<std::string> previews() {
    std::vector<std::string> keys;
    h.sync()->drawing_previews().with([&](auto& t) {
      for (const auto& [win, entries] : t) {
        keys.push_back(win.id + ":");
        for (const auto& [key, symbol] : entries) keys.push_back(win.id + "/" + key.first + "/" + key.second);
      }
    });
    return keys;
  }

  std::unique_ptr<WindowClient> observer;
  std::unique_ptr<WindowClient> w1;
};

// The page's encoder writes half an emoji, as a text cut short leaves it, as a lone
// surrogate escape: the drawing is stored with U+FFFD in its place, not refused.
TEST_F(DrawingCommands, ATextCutInTheMiddleOfAnEmojiIsStoredWithTheReplacementCharacter) {
  auto sent = trend_line("t1", kBtc);
  sent.kind = DrawingKind::Text;
  sent.anchors.pop_back();
  sent.style.text = "up @";
  std::string args = upsert_args(sent);
  args.replace(args.find('@'), 1, R"(\ud83d)");
  auto stored = sent;
  stored.style.text = "up \xEF\xBF\xBD";
  const auto answer = w1->call("upsert_drawing", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, js(stored));
  EXPECT_EQ(listed(kBtc), list_of({stored}));
}

TEST_F(DrawingCommands, RefusalsAnswerTheirTextAndPublishNothing) {
  const auto stored = trend_line("d1", kBtc, 3);
  ASSERT_EQ(w1->call("upsert_drawing", upsert_args(stored)).value, js(stored));
  ASSERT_EQ(heard(), committed("", kBtc, R"({"kind":"Upsert","drawing":)" + js(stored) + "}"));
  ASSERT_TRUE(w1->call("upsert_drawing", upsert_args(trend_line("d2", kBtc, 1))).ok);
  ASSERT_TRUE(observer->next(kCh));

  auto empty_id = trend_line("", kBtc);
  auto colon_id = trend_line("a:b", kBtc);
  auto one_anchor = trend_line("x", kBtc);
  one_anchor.anchors.pop_back();
  auto zero_width = trend_line("x", kBtc);
  zero_width.style.line_width = 0.0f;
  auto other_symbol = trend_line("d1", kAapl, 4);
  auto edited = trend_line("d1", kBtc, 4);
  edited.anchors[0].price = 11.0;
  auto same_rev_other_content = edited;
  same_rev_other_content.revision = 3;

  struct Case {
    const char* what;
    std::string cmd;
    std::string args;
    std::string answer;
  } cases[] = {
      {"empty id", "upsert_drawing", upsert_args(empty_id), R"("invalid storage input: drawing id must not be empty")"},
      {"colon in id", "upsert_drawing", upsert_args(colon_id),
       R"x("invalid storage input: drawing id must not contain ':' (reserved by ValueRef syntax)")x"},
      {"too few anchors", "upsert_drawing", upsert_args(one_anchor),
       R"("invalid storage input: TrendLine requires at least 2 logical anchors, got 1")"},
      {"zero line width", "upsert_drawing", upsert_args(zero_width),
       R"("invalid storage input: drawing line_width must be finite and positive")"},
      {"lower revision", "upsert_drawing", upsert_args(trend_line("d1", kBtc, 2)),
       R"("drawing revision conflict: d1")"},
      {"same revision, other content", "upsert_drawing", upsert_args(same_rev_other_content),
       R"("drawing revision conflict: d1")"},
      {"stored under another symbol", "upsert_drawing", upsert_args(other_symbol), R"("drawing revision conflict: d1")"},
      {"stale expected revision", "upsert_drawing", upsert_args(edited, R"(,"expectedRevision":2)"),
       R"("drawing revision conflict: d1")"},
      {"restore over a stored drawing", "upsert_drawing", upsert_args(edited, R"(,"restore":true)"),
       R"("drawing revision conflict: d1")"},
      {"new drawing with an expected revision", "upsert_drawing",
       upsert_args(trend_line("n", kBtc), R"(,"expectedRevision":1)"),
       R"("drawing revision conflict: n")"},
      {"batch editing a stored drawing", "upsert_drawings_batch",
       R"({"drawings":[)" + js(trend_line("fresh", kBtc)) + "," + js(edited) + "]}",
       R"("drawing revision conflict: d1")"},
      {"batch with a refused drawing", "upsert_drawings_batch", R"({"drawings":[)" + js(empty_id) + "]}",
       R"("invalid storage input: drawing id must not be empty")"},
      {"reorder, bad symbol", "reorder_drawings", R"({"symbolId":"BTCUSDT","orderedIds":["d1"]})", kBadSymbol},
      {"clear, bad symbol", "clear_symbol_drawings", R"({"symbolId":"BTCUSDT"})", kBadSymbol},
      {"delete unknown at a revision", "delete_drawing", R"({"drawingId":"never","expectedRevision":1})",
       R"("drawing revision conflict: never")"},
      {"delete at a stale revision", "delete_drawing", R"({"drawingId":"d1","expectedRevision":2})",
       R"("drawing revision conflict: d1")"},
      {"clear leaving one out", "clear_symbol_drawings",
       R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","expectedRevisions":{"d1":3}})",
       R"("drawing revision conflict: CRYPTO:BINANCE:BTCUSDT")"},
      {"clear naming an extra id", "clear_symbol_drawings",
       R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","expectedRevisions":{"d1":3,"d2":1,"d3":1}})",
       R"("drawing revision conflict: CRYPTO:BINANCE:BTCUSDT")"},
      {"clear at another revision", "clear_symbol_drawings",
       R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","expectedRevisions":{"d1":3,"d2":2}})",
       R"("drawing revision conflict: CRYPTO:BINANCE:BTCUSDT")"},
  };
  for (const auto& c : cases) {
    auto got = w1->call(c.cmd, c.args);
    EXPECT_FALSE(got.ok) << c.what;
    EXPECT_EQ(got.value, c.answer) << c.what;
  }
  // Argument errors come from the dispatcher, before the body runs.
  auto missing = w1->call("upsert_drawing", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.find("invalid args `drawing` for command `upsert_drawing`"), std::string::npos)
      << missing.value;
  auto not_a_list = w1->call("upsert_drawings_batch", R"({"drawings":{}})");
  EXPECT_NE(not_a_list.value.find("invalid args `drawings` for command `upsert_drawings_batch`"), std::string::npos);

  // Nothing of the refused changes reached the store or the bus.
  EXPECT_EQ(listed(kBtc), list_of({stored, trend_line("d2", kBtc, 1)}));
  EXPECT_EQ(listed(kAapl), "[]");
  expect_nothing_heard();
  // The lock was given back on every error path: a change still goes through.
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":"d2"})").value, "null");
}

TEST_F(DrawingCommands, EachChangeIsAnnouncedWithItsAction) {
  const auto a = trend_line("a", kBtc);
  const auto b = trend_line("b", kBtc);
  const std::string from_w1 = R"(,"sourceWindowId":"qx-win-1")";
  ASSERT_EQ(w1->call("upsert_drawing", upsert_args(a, from_w1)).value, js(a));
  EXPECT_EQ(heard(), committed("qx-win-1", kBtc, R"({"kind":"Upsert","drawing":)" + js(a) + "}"));
  // An identical re-save changes nothing and is still announced.
  ASSERT_EQ(w1->call("upsert_drawing", upsert_args(a, R"(,"expectedRevision":1,"sourceWindowId":null)")).value, js(a));
  EXPECT_EQ(heard(), committed("", kBtc, R"({"kind":"Upsert","drawing":)" + js(a) + "}"));
  ASSERT_TRUE(w1->call("upsert_drawing", upsert_args(b)).ok);
  ASSERT_TRUE(observer->next(kCh));
  // A new drawing is stacked on top.
  EXPECT_EQ(listed(kBtc), list_of({a, b}));

  // Ids of other symbols and unknown ids change nothing, and are announced as sent.
  ASSERT_TRUE(w1->call("upsert_drawing", upsert_args(trend_line("x", kAapl))).ok);
  ASSERT_TRUE(observer->next(kCh));
  EXPECT_EQ(w1->call("reorder_drawings",
                     R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","orderedIds":["b","x","ghost","a"],"sourceWindowId":"qx-win-1"})")
                .value,
            "null");
  EXPECT_EQ(heard(), committed("qx-win-1", kBtc, R"({"kind":"Reorder","orderedIds":["b","x","ghost","a"]})"));
  EXPECT_EQ(listed(kBtc), list_of({b, a}));
  EXPECT_EQ(listed(kAapl), list_of({trend_line("x", kAapl)}));
  EXPECT_EQ(w1->call("reorder_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","orderedIds":[]})").value, "null");
  EXPECT_EQ(heard(), committed("", kBtc, R"({"kind":"Reorder","orderedIds":[]})"));

  // A delete names the symbol the drawing was stored under, whatever the caller said.
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":"a","symbolId":"US:NASDAQ:AAPL","expectedRevision":1})").value,
            "null");
  EXPECT_EQ(heard(), committed("", kBtc, R"({"kind":"Delete","drawingId":"a","revision":1})"));
  // An unknown id: announced under the caller's symbol when it reads, else not at all.
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":"ghost","symbolId":"US:NASDAQ:AAPL"})").value, "null");
  EXPECT_EQ(heard(), committed("", kAapl, R"({"kind":"Delete","drawingId":"ghost"})"));
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":"ghost","symbolId":"BTCUSDT"})").value, "null");
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":"ghost","expectedRevision":null})").value, "null");
  expect_nothing_heard();

  // A clear at the right revisions; then an empty map on an empty symbol; then none.
  EXPECT_EQ(w1->call("clear_symbol_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","expectedRevisions":{"b":1}})").value,
            "1");
  EXPECT_EQ(heard(), committed("", kBtc, R"({"kind":"ClearSymbol","revisions":{"b":1}})"));
  EXPECT_EQ(listed(kBtc), "[]");
  EXPECT_EQ(w1->call("clear_symbol_drawings", R"({"symbolId":"CRYPTO:BINANCE:ETHUSDT","expectedRevisions":{}})").value,
            "0");
  EXPECT_EQ(heard(), committed("", "CRYPTO:BINANCE:ETHUSDT", R"({"kind":"ClearSymbol","revisions":{}})"));
  EXPECT_EQ(w1->call("clear_symbol_drawings", R"({"symbolId":"US:NASDAQ:AAPL","expectedRevisions":null})").value, "1");
  EXPECT_EQ(heard(), committed("", kAapl, R"({"kind":"ClearSymbol"})"));
}

TEST_F(DrawingCommands, ABatchAnnouncesEachSymbolOnceWithOneStamp) {
  const auto a1 = trend_line("a1", kBtc, 2);
  const auto b1 = trend_line("b1", kAapl, 1);
  const auto a2 = trend_line("a2", kBtc, 1);
  EXPECT_EQ(w1->call("upsert_drawings_batch",
                     R"({"drawings":[)" + js(a1) + "," + js(b1) + "," + js(a2) + R"(],"sourceWindowId":"qx-win-1"})")
                .value,
            "3");
  std::map<std::string, std::string> by_symbol;
  std::vector<std::int64_t> stamps;
  for (int i = 0; i < 2; ++i) {
    auto m = observer->next(kCh);
    ASSERT_TRUE(m);
    std::int64_t sent = -1;
    auto text = unstamped(*m, &sent);
    stamps.push_back(sent);
    by_symbol[text.find(kBtc) != std::string::npos ? kBtc : kAapl] = text;
  }
  EXPECT_EQ(by_symbol[kBtc],
            committed("qx-win-1", kBtc, R"({"kind":"BatchUpsert","drawings":[)" + js(a1) + "," + js(a2) + "]}"));
  EXPECT_EQ(by_symbol[kAapl], committed("qx-win-1", kAapl, R"({"kind":"BatchUpsert","drawings":[)" + js(b1) + "]}"));
  EXPECT_EQ(stamps[0], stamps[1]);
  EXPECT_GT(stamps[0], 0);
  // Stacked by the position in the batch.
  EXPECT_EQ(listed(kBtc), list_of({a1, a2}));

  EXPECT_EQ(w1->call("upsert_drawings_batch", R"({"drawings":[]})").value, "0");
  expect_nothing_heard();
}

TEST_F(DrawingCommands, ASaveSettlesOnlyItsOwnWindowsPreviewsOfThatDrawing) {
  auto w2 = window("qx-win-2");
  const auto d1 = trend_line("d1", kBtc);
  auto preview = [&](WindowClient& w, const std::string& win, const std::string& pane, const DrawingObject& d) {
    ASSERT_EQ(w.call("publish_drawing_preview",
                     R"({"sourceWindowId":")" + win + R"(","sourcePaneId":")" + pane + R"(","drawing":)" + js(d) + "}")
                  .value,
              "null");
  };
  preview(*w1, "qx-win-1", "left", d1);
  preview(*w1, "qx-win-1", "right", d1);
  preview(*w1, "qx-win-1", "left", trend_line("d2", kBtc));
  preview(*w2, "qx-win-2", "left", d1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(observer->next(kCh));

  // A refused save settles nothing.
  auto bad = d1;
  bad.anchors.pop_back();
  ASSERT_FALSE(w1->call("upsert_drawing", upsert_args(bad, R"(,"sourceWindowId":"qx-win-1")")).ok);
  EXPECT_EQ(previews().size(), 6u);

  ASSERT_TRUE(w1->call("upsert_drawing", upsert_args(d1, R"(,"sourceWindowId":"qx-win-1")")).ok);
  EXPECT_EQ(previews(), (std::vector<std::string>{"qx-win-1:", "qx-win-1/left/d2", "qx-win-2:", "qx-win-2/left/d1"}));
  // The save is announced, and no preview withdrawal with it.
  EXPECT_EQ(heard(), committed("qx-win-1", kBtc, R"({"kind":"Upsert","drawing":)" + js(d1) + "}"));
  expect_nothing_heard();

  // The window's entry stays when its last preview is settled.
  ASSERT_TRUE(w1->call("upsert_drawing", upsert_args(trend_line("d2", kBtc), R"(,"sourceWindowId":"qx-win-1")")).ok);
  EXPECT_EQ(previews(), (std::vector<std::string>{"qx-win-1:", "qx-win-2:", "qx-win-2/left/d1"}));
}

TEST_F(DrawingCommands, SavesFromTwoWindowsAreAnnouncedInCommitOrder) {
  auto w2 = window("qx-win-2");
  constexpr int kEach = 6;
  // Held here, so both windows' first saves queue behind it.
  auto held = h.app.objects().drawings.get()->write_lock().try_acquire();
  ASSERT_TRUE(held);
  auto saves = [](WindowClient& w, const std::string& win, std::vector<bool>& ok) {
    for (int i = 0; i < kEach; ++i) {
      const auto d = trend_line(win + "-" + std::to_string(i), kBtc);
      ok.push_back(w.call("upsert_drawing", upsert_args(d, R"(,"sourceWindowId":")" + win + R"(")")).value == js(d));
    }
  };
  std::vector<bool> ok1, ok2;
  std::thread t1(saves, std::ref(*w1), "w1", std::ref(ok1));
  std::thread t2(saves, std::ref(*w2), "w2", std::ref(ok2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(listed(kBtc), "[]");  // reading takes no lock, and nothing is committed yet
  held->release();
  t1.join();
  t2.join();
  EXPECT_EQ(ok1, std::vector<bool>(kEach, true));
  EXPECT_EQ(ok2, std::vector<bool>(kEach, true));

  // New drawings are stacked in commit order, so the stored order is the commit order.
  auto stored = json::parse_json(listed(kBtc));
  ASSERT_TRUE(stored);
  std::vector<std::string> commits, announced;
  for (const auto& d : stored->as_array()) commits.push_back(d.get("id")->as_string());
  static const std::regex id_of(R"x("drawing":\{"id":"([^"]+)")x");
  for (int i = 0; i < 2 * kEach; ++i) {
    auto m = observer->next(kCh);
    ASSERT_TRUE(m);
    std::smatch got;
    ASSERT_TRUE(std::regex_search(*m, got, id_of)) << *m;
    announced.push_back(got[1].str());
  }
  EXPECT_EQ(commits.size(), 2u * kEach);
  EXPECT_EQ(announced, commits);
}

// A name or id a drawing holds is as long as the commands that list and delete drawings
// take (4,096 bytes), its text as long as a note may be (32,768 bytes), counted as they
// read; every write refuses one longer, naming the member, whether the drawing is told
// as a value (small) or from its text alone (large). One at the bounds is stored, then
// listed, deleted and cleared by the commands that take its names.
TEST_F(DrawingCommands, TextsPastTheirBoundsAreRefusedWhereverADrawingIsWritten) {
  const std::string long_symbol = "CRYPTO:BINANCE:" + std::string(4096 - 15, 'S');
  auto at_bounds = trend_line(std::string(4096, 'i'), long_symbol);
  at_bounds.kind = DrawingKind::Text;
  at_bounds.anchors.pop_back();
  at_bounds.name = std::string(4096, 'n');
  at_bounds.style.text = std::string(kLongestDrawingText, 't');
  const auto past = [&](auto&& change) {
    auto d = trend_line("d1", kBtc);
    change(d);
    return d;
  };
  // A note of two-byte letters written as escapes: 32,768 bytes from six times the text.
  std::string escaped = upsert_args(past([](DrawingObject& d) { d.style.text = "@"; }));
  std::string letters;
  for (std::size_t i = 0; i < kLongestDrawingText / 2; ++i) letters += R"(\u00e9)";
  escaped.replace(escaped.find('@'), 1, letters);
  std::string escaped_past = escaped;
  escaped_past.insert(escaped_past.find(R"(\u00e9)"), "x");

  const auto refusal = [](const std::string& arg, const std::string& cmd, const std::string& member, bool name) {
    return quoted_error(arg, cmd, member, name ? "4096" : "32768", name ? "a name" : "a text");
  };
  struct Case {
    const char* what;
    DrawingObject drawing;
    std::string member;
    bool name;
  };
  const std::vector<Case> cases = {
      {"id", past([](DrawingObject& d) { d.id = std::string(4097, 'i'); }), "id", true},
      {"symbol", past([&](DrawingObject& d) { d.symbol_id = *SymbolId::parse(long_symbol + "S"); }), "symbolId", true},
      {"name", past([](DrawingObject& d) { d.name = std::string(4097, 'n'); }), "name", true},
      {"colour", past([](DrawingObject& d) { d.style.color = std::string(4097, 'c'); }), "color", true},
      {"text", past([](DrawingObject& d) { d.style.text = std::string(kLongestDrawingText + 1, 't'); }), "text", false},
      {"large text", past([](DrawingObject& d) { d.style.text = std::string(70 << 10, 't'); }), "text", false},
      {"level label", past([](DrawingObject& d) {
         d.style.fib = FibStyle{};
         d.style.fib->levels = std::vector<FibLevel>{{"0.5", 0.5, true, std::nullopt, std::string(kLongestDrawingText + 1, 'l')}};
       }), "text", false},
  };
  for (const auto& c : cases) {
    const std::string one = js(c.drawing);
    EXPECT_EQ(w1->call("upsert_drawing", R"({"drawing":)" + one + "}").value,
              refusal("drawing", "upsert_drawing", c.member, c.name)) << c.what;
    EXPECT_EQ(w1->call("upsert_drawings_batch", R"({"drawings":[)" + js(trend_line("ok", kBtc)) + "," + one + "]}").value,
              refusal("drawings", "upsert_drawings_batch", c.member, c.name)) << c.what;
    EXPECT_EQ(w1->call("publish_drawing_preview",
                       R"({"sourceWindowId":"qx-win-1","sourcePaneId":"p1","drawing":)" + one + "}").value,
              refusal("drawing", "publish_drawing_preview", c.member, c.name)) << c.what;
  }
  EXPECT_EQ(w1->call("upsert_drawing", escaped_past).value, refusal("drawing", "upsert_drawing", "text", false));
  EXPECT_EQ(listed(kBtc), "[]");
  expect_nothing_heard();

  // At the bounds: stored, listed, deleted by its names; stored again and cleared.
  const auto stored = w1->call("upsert_drawing", upsert_args(at_bounds));
  ASSERT_TRUE(stored.ok) << stored.value.substr(0, 200);
  EXPECT_EQ(listed(long_symbol), list_of({at_bounds}));
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":")" + at_bounds.id + R"(","symbolId":")" + long_symbol + R"("})").value,
            "null");
  EXPECT_EQ(listed(long_symbol), "[]");
  auto again = at_bounds;
  again.revision = 2;
  EXPECT_EQ(w1->call("upsert_drawings_batch", R"({"drawings":[)" + js(again) + "]}").value, "1");
  EXPECT_EQ(w1->call("clear_symbol_drawings", R"({"symbolId":")" + long_symbol + R"("})").value, "1");
  EXPECT_EQ(listed(long_symbol), "[]");
  const auto accented = w1->call("upsert_drawing", escaped);
  ASSERT_TRUE(accented.ok) << accented.value.substr(0, 200);
}

// Drawings stored before their texts were bounded (a long name, a long note) read, list
// and delete as ever: nothing stored is lost to a bound on what pages may write.
TEST_F(DrawingCommands, DrawingsStoredPastTheBoundsStillListAndDelete) {
  auto note = trend_line("old-note", kBtc);
  note.kind = DrawingKind::Text;
  note.anchors.pop_back();
  note.name = std::string(5000, 'n');
  note.style.text = std::string(100'000, 't');
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "orvex.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO drawings (id,symbol_id,payload_json,revision,updated_at_ms,z_order) "
                                 "VALUES (?1,?2,?3,1,1,0)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    const std::string payload = js(note);
    sqlite3_bind_text(insert, 1, "old-note", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, kBtc.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, payload.c_str(), static_cast<int>(payload.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  EXPECT_EQ(listed(kBtc), list_of({note}));
  EXPECT_EQ(w1->call("delete_drawing", R"({"drawingId":"old-note","expectedRevision":1})").value, "null");
  EXPECT_EQ(listed(kBtc), "[]");
}

// The picture of a drawing deleted long after the picture was saved must survive the
// clean-up that follows the delete, or undoing the delete brings the drawing back
// without it.
TEST_F(DrawingCommands, UndoingADeleteOrAClearKeepsThePictures) {
  std::shared_ptr<storage::DrawingAssetStore> assets = h.app.objects().store.get();
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto pictured = [](std::string id, const std::string& key, std::uint64_t revision) {
    auto d = trend_line(std::move(id), kBtc, revision);
    d.style.annotation = AnnotationStyle{};
    d.style.annotation->asset_key = key;
    return d;
  };
  for (const char* key : {"pic-1", "pic-2", "pic-3", "unused"}) ASSERT_TRUE(assets->save_drawing_image(key, "image/png", png));
  const auto d1 = pictured("d1", "pic-1", 1);
  const auto d2 = pictured("d2", "pic-2", 1);
  const auto d3 = pictured("d3", "pic-3", 1);
  for (const auto& d : {d1, d2, d3}) ASSERT_TRUE(w1->call("upsert_drawing", upsert_args(d)).ok);
  {
    // Every picture was saved an hour ago.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "orvex.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE drawing_images SET updated_at_ms = updated_at_ms - 3600000", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  ASSERT_EQ(w1->call("delete_drawing", R"({"drawingId":"d1","expectedRevision":1})").value, "null");
  EXPECT_FALSE(assets->load_drawing_image("unused")->has_value());  // the clean-up did run
  auto back = d1;
  back.revision = 2;
  ASSERT_EQ(w1->call("upsert_drawing", upsert_args(back, R"(,"restore":true)")).value, js(back));
  auto picture = assets->load_drawing_image("pic-1");
  ASSERT_TRUE(picture && picture->has_value());
  EXPECT_EQ((*picture)->data, std::vector<std::uint8_t>(std::begin(png), std::end(png)));

  // Undoing a clear brings the drawings back as one batch.
  ASSERT_EQ(w1->call("clear_symbol_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})").value, "3");
  auto back2 = d2, back3 = d3;
  back2.revision = back3.revision = 2;
  back.revision = 3;
  ASSERT_EQ(w1->call("upsert_drawings_batch", R"({"drawings":[)" + js(back) + "," + js(back2) + "," + js(back3) + "]}")
                .value,
            "3");
  for (const char* key : {"pic-1", "pic-2", "pic-3"}) EXPECT_TRUE(assets->load_drawing_image(key)->has_value()) << key;
}

}  // namespace
}  // namespace qx::test
