// The order in which a page's calls about one thing take effect: the lanes themselves,
// and, through the dispatcher, the stored records and the bus subscription a page
// writes without waiting for its last write to answer. The panes' and quote watchers'
// pairs are in the chart and watchlist tests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <future>
#include <map>
#include <memory>

#include "command_calls.hpp"
#include "commands/call_order.hpp"
#include "page_wire.hpp"
#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "sync/sync_service.hpp"

namespace qx::test {
namespace {

using app::CallOrder;
using app::LaneKey;

// Stands in for the runtime's workers: what a lane posts waits here until the test runs it.
struct PostedQueue {
  std::deque<std::function<void()>> posted;
  CallOrder::Post post() {
    return [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
  }
  // Runs what was posted, and what that posts, in order; answers how many ran.
  std::size_t run() {
    std::size_t ran = 0;
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
      ++ran;
    }
    return ran;
  }
};

// The calls of a test, each by its name: which have started, and the turns of those still
// running, which end when the test drops them.
struct Calls {
  PostedQueue workers;
  CallOrder order{workers.post()};
  std::vector<std::string> started;
  std::map<std::string, CallOrder::Turn> running;
  void enter(std::vector<LaneKey> holds, std::vector<LaneKey> reads, const std::string& name) {
    ASSERT_TRUE(order.enter(std::move(holds), std::move(reads), [this, name](CallOrder::Turn turn) {
      started.push_back(name);
      running[name] = std::move(turn);
    }));
  }
  void enter(std::vector<LaneKey> holds, const std::string& name) { enter(std::move(holds), {}, name); }
};

TEST(CallOrder, ACallStartsOnceTheCallsSentBeforeItAboutTheSameThingHaveEnded) {
  Calls c;
  const LaneKey pane{1, "pane", "p1"}, other_pane{1, "pane", "p2"}, other_kind{1, "watcher", "p1"},
      other_page{2, "pane", "p1"};
  c.enter({pane}, "load");
  c.enter({pane}, "subscribe");
  c.enter({other_pane}, "other pane");
  c.enter({other_kind}, "other kind");
  c.enter({other_page}, "other page");
  c.enter({pane}, "close");
  // Other lanes never wait for this one, nor for each other.
  EXPECT_EQ(c.started, (std::vector<std::string>{"load", "other pane", "other kind", "other page"}));
  EXPECT_EQ(c.order.in_lane_for_testing(pane), 3u);

  // The next call is posted, never started inside the end of the one before.
  c.running.erase("load");
  EXPECT_EQ(c.started.size(), 4u);
  EXPECT_EQ(c.workers.run(), 1u);
  EXPECT_EQ(c.started.back(), "subscribe");
  // Another lane's end starts nothing of this one.
  c.running.erase("other pane");
  EXPECT_EQ(c.workers.run(), 0u);
  EXPECT_EQ(c.started.back(), "subscribe");
  c.running.erase("subscribe");
  c.workers.run();
  EXPECT_EQ(c.started.back(), "close");
  EXPECT_EQ(c.started.size(), 6u);

  // A lane goes with its last call, and a call sent to an idle lane starts at once.
  c.running.erase("close");
  EXPECT_EQ(c.order.in_lane_for_testing(pane), 0u);
  c.enter({pane}, "load again");
  EXPECT_EQ(c.started.back(), "load again");
  c.running.clear();
  c.workers.run();
  EXPECT_EQ(c.order.lanes_for_testing(), 0u);
}

TEST(CallOrder, ATurnMovedOnEndsOnceWhereverItGoes) {
  PostedQueue workers;
  CallOrder order(workers.post());
  const LaneKey lane{1, "pane", "p"};
  CallOrder::Turn kept;
  int second = 0;
  ASSERT_TRUE(order.enter({lane}, [&](CallOrder::Turn turn) { kept = std::move(turn); }));
  ASSERT_TRUE(order.enter({lane}, [&](CallOrder::Turn) { ++second; }));
  CallOrder::Turn moved = std::move(kept);
  kept = CallOrder::Turn();  // the moved-from turn ends nothing
  workers.run();
  EXPECT_EQ(second, 0);
  moved = CallOrder::Turn();
  workers.run();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(order.lanes_for_testing(), 0u);
}

// Calls that each end at once, queued behind a slow one: the lane drains one post at a
// time, each on a stack of its own, however many wait.
TEST(CallOrder, ALaneOfCallsThatEndAtOnceDrainsWithoutNesting) {
  PostedQueue workers;
  CallOrder order(workers.post());
  const LaneKey lane{1, "providers", ""};
  CallOrder::Turn slow;
  ASSERT_TRUE(order.enter({lane}, [&](CallOrder::Turn turn) { slow = std::move(turn); }));
  int depth = 0, deepest = 0, ran = 0;
  for (std::size_t i = 0; i < CallOrder::kMostWaiting; ++i)
    ASSERT_TRUE(order.enter({lane}, [&](CallOrder::Turn turn) {
      ++depth;
      deepest = std::max(deepest, depth);
      ++ran;
      turn = CallOrder::Turn();  // refused at once, say
      --depth;
    }));
  slow = CallOrder::Turn();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(workers.run(), CallOrder::kMostWaiting);
  EXPECT_EQ(ran, static_cast<int>(CallOrder::kMostWaiting));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(order.lanes_for_testing(), 0u);
}

TEST(CallOrder, ALaneHoldsAtMostItsBoundOfWaitingCalls) {
  PostedQueue workers;
  CallOrder order(workers.post(), 3);
  const LaneKey lane{1, "providers", ""}, other{1, "plans", ""};
  std::vector<CallOrder::Turn> held;
  const auto keep = [&](CallOrder::Turn turn) { held.push_back(std::move(turn)); };
  ASSERT_TRUE(order.enter({lane}, keep));  // running
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(order.enter({lane}, keep)) << i;
  EXPECT_FALSE(order.enter({lane}, keep));
  // A call that holds a full lane among others is refused whole, and enters none.
  EXPECT_FALSE(order.enter({other, lane}, keep));
  EXPECT_EQ(order.in_lane_for_testing(other), 0u);
  EXPECT_TRUE(order.enter({other}, keep));
  EXPECT_EQ(order.in_lane_for_testing(lane), 4u);
  // A reader waits as the others do, and is refused as they are.
  EXPECT_FALSE(order.enter({}, {lane}, keep));
  // Once one has gone through, there is room again.
  held.erase(held.begin());
  workers.run();
  EXPECT_TRUE(order.enter({}, {lane}, keep));
  EXPECT_FALSE(order.enter({lane}, keep));

  // Readers that run at once wait for nothing: however many a page has running (its
  // panes loading), the lane takes the change sent after them.
  const LaneKey read{1, "custom-indicators", ""};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(order.enter({}, {read}, keep)) << i;
  EXPECT_EQ(order.in_lane_for_testing(read), 0u);
  EXPECT_TRUE(order.enter({read}, keep));
  EXPECT_EQ(order.in_lane_for_testing(read), 1u);
}

// A call holding several lanes starts once the calls before it in each have ended, and
// holds up the calls after it in each; lanes it does not hold go on.
TEST(CallOrder, ACallInSeveralLanesWaitsForEachAndHoldsEach) {
  Calls c;
  const LaneKey plans{1, "plans", ""}, drawings{1, "drawings", ""}, journal{1, "journal", ""};
  c.enter({plans}, "save plan");
  c.enter({drawings}, "save drawing");
  c.enter({plans, drawings}, "backup");
  c.enter({drawings}, "drawing after");
  c.enter({plans}, "plan after");
  c.enter({journal}, "journal");
  EXPECT_EQ(c.started, (std::vector<std::string>{"save plan", "save drawing", "journal"}));
  c.running.erase("save plan");
  c.workers.run();
  EXPECT_EQ(c.started.size(), 3u) << "the backup waits for the drawing sent before it too";
  c.running.erase("save drawing");
  c.workers.run();
  EXPECT_EQ(c.started.back(), "backup");
  EXPECT_EQ(c.started.size(), 4u);
  c.running.erase("backup");
  c.workers.run();
  EXPECT_EQ(c.started.size(), 6u);
  c.running.clear();
  c.workers.run();
  EXPECT_EQ(c.order.lanes_for_testing(), 0u);
}

// A reader starts once the calls that entered its lane before it to change it have ended;
// readers wait for no reader. A change waits for the readers sent before it as for any
// call, so a reader never answers from a change sent after it. A lane it holds besides
// holds up the calls after it there.
TEST(CallOrder, AReaderWaitsForTheChangesBeforeItAndTheChangesAfterItWaitForIt) {
  Calls c;
  const auto end = [&](const std::string& name) {
    c.running.erase(name);
    c.workers.run();
  };
  const LaneKey formulas{1, "custom-indicators", ""}, pane{1, "pane", "p1"};
  c.enter({}, {formulas}, "read of an idle lane");
  c.enter({formulas}, {}, "save");
  c.enter({}, {formulas}, "warm-up");
  c.enter({pane}, {formulas}, "indicators");
  c.enter({pane}, {}, "close");
  c.enter({formulas}, {}, "save again");
  c.enter({}, {formulas}, "warm-up again");
  EXPECT_EQ(c.started, (std::vector<std::string>{"read of an idle lane"}));
  // The two saves and the three readers waiting; the reader that runs is not counted.
  EXPECT_EQ(c.order.in_lane_for_testing(formulas), 5u);

  end("read of an idle lane");
  EXPECT_EQ(c.started.back(), "save");
  end("save");
  // The readers behind the save start together; the next save waits for both of them.
  EXPECT_EQ(c.started, (std::vector<std::string>{"read of an idle lane", "save", "warm-up", "indicators"}));
  end("warm-up");
  EXPECT_EQ(c.started.size(), 4u) << "the save waits for the indicators sent before it too";
  end("indicators");
  EXPECT_EQ(c.started, (std::vector<std::string>{"read of an idle lane", "save", "warm-up", "indicators", "close",
                                               "save again"}));
  end("save again");
  EXPECT_EQ(c.started.back(), "warm-up again");
  c.running.clear();
  c.workers.run();
  EXPECT_EQ(c.order.lanes_for_testing(), 0u);
}

// A reader that has taken what it answers from lets the changes sent after it in before it
// has ended, one kind of what it reads or all, and learns once such a change has started:
// whatever it finds changed from then on is the page's later word. Letting its held lanes
// go leaves its reading.
TEST(CallOrder, AReaderThatHasTakenItsStateLetsTheChangeAfterItInAndLearnsItStarted) {
  Calls c;
  const LaneKey providers{1, "providers", ""}, formulas{1, "custom-indicators", ""}, pane{1, "pane", "p1"};
  c.enter({pane}, {providers, formulas}, "indicators");
  c.enter({providers}, {}, "switch off");
  c.enter({formulas}, {}, "delete formula");
  c.enter({pane}, {}, "close");
  ASSERT_EQ(c.started, (std::vector<std::string>{"indicators"}));
  auto& indicators = c.running["indicators"];
  indicators.let_holds_go();  // it has taken its place in the pane
  c.workers.run();
  EXPECT_EQ(c.started, (std::vector<std::string>{"indicators", "close"})) << "the changes wait for its reading";
  indicators.let_reads_go("custom-indicators");
  c.workers.run();
  EXPECT_EQ(c.started.back(), "delete formula");
  EXPECT_EQ(c.started.size(), 3u) << "the switch waits for the reading of the sources";
  EXPECT_TRUE(indicators.overtaken());
  indicators.let_reads_go();
  c.workers.run();
  EXPECT_EQ(c.started.back(), "switch off");
  c.running.clear();
  c.workers.run();

  // Overtaken once the change behind it may start, and not before.
  const LaneKey sources{2, "providers", ""};
  c.enter({}, {sources}, "load");
  c.enter({sources}, {}, "switch");
  c.enter({}, {sources}, "search");
  auto& load = c.running["load"];
  EXPECT_FALSE(load.overtaken());
  load.let_reads_go();
  EXPECT_TRUE(load.overtaken());
  c.workers.run();
  EXPECT_EQ(c.started.back(), "switch");
  EXPECT_EQ(c.order.in_lane_for_testing(sources), 2u) << "the switch and the search behind it; the load holds up none";
  c.running.erase("switch");
  c.workers.run();
  EXPECT_EQ(c.started.back(), "search");

  // A change that enters after the reader let go starts at once, and is a later word too.
  const LaneKey elsewhere{3, "providers", ""};
  c.enter({}, {elsewhere}, "another load");
  auto& other = c.running["another load"];
  other.let_reads_go();
  EXPECT_FALSE(other.overtaken());
  c.enter({elsewhere}, {}, "switch on");
  EXPECT_EQ(c.started.back(), "switch on");
  EXPECT_TRUE(other.overtaken());

  c.running.clear();
  c.workers.run();
  EXPECT_EQ(c.order.lanes_for_testing(), 0u);
}

// What waits when the owner goes is let go unrun: neither a turn that ends later nor a
// start already posted runs it.
TEST(CallOrder, NothingQueuedStartsOnceTheOwnerHasGone) {
  PostedQueue workers;
  CallOrder::Turn slow, other_slow;
  int started = 0;
  auto gone = std::make_shared<int>(0);
  std::weak_ptr<int> held_by_waiting = gone;
  {
    CallOrder order(workers.post());
    const LaneKey lane{1, "pane", "p"}, other{1, "pane", "q"};
    ASSERT_TRUE(order.enter({lane}, [&](CallOrder::Turn turn) { slow = std::move(turn); }));
    ASSERT_TRUE(order.enter({lane}, [&started, gone](CallOrder::Turn) { ++started; }));
    ASSERT_TRUE(order.enter({}, {lane}, [&started, gone](CallOrder::Turn) { ++started; }));
    ASSERT_TRUE(order.enter({other}, [&](CallOrder::Turn turn) { other_slow = std::move(turn); }));
    ASSERT_TRUE(order.enter({other}, [&started](CallOrder::Turn) { ++started; }));
    other_slow = CallOrder::Turn();  // its next is posted, not run yet
    EXPECT_EQ(workers.posted.size(), 1u);
    gone.reset();
  }
  EXPECT_TRUE(held_by_waiting.expired()) << "what a waiting call held goes with its owner";
  slow = CallOrder::Turn();
  workers.run();
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(workers.posted.empty());
}

// A call as a page sends it: its arguments stay the frame's text, as the bridge reads them.
platform::IncomingCall text_call(std::uint64_t id, std::string cmd, const std::string& args,
                                 std::shared_ptr<platform::Page> page) {
  platform::IncomingCall c;
  c.id = id;
  c.cmd = std::move(cmd);
  c.payload = CommandPayload::text(args, 0, args.size());
  c.page = std::move(page);
  return c;
}

struct Sent {
  std::string cmd;
  std::string args;
  bool as_text = false;
};

class PageCallOrder : public CommandFixture {
 protected:
  // The page's calls through `PageWire::send_first_held`; answers their replies' bodies.
  std::vector<std::string> send_first_held(const std::vector<Sent>& calls, const LaneKey& lane) {
    std::vector<platform::IncomingCall> made;
    std::vector<std::uint64_t> ids;
    for (const auto& c : calls) {
      ids.push_back(next_++);
      made.push_back(c.as_text ? text_call(ids.back(), c.cmd, c.args, page) : make_call(ids.back(), c.cmd, c.args, page));
    }
    {
      PageWire wire(h.app, h.dispatcher);
      wire.send_first_held(std::move(made), *page, lane);
    }
    std::vector<std::string> out;
    for (const auto id : ids) out.push_back(page->wait(id).body);
    return out;
  }

  LaneKey stored(const std::string& kind) const { return LaneKey{page->serial(), kind, ""}; }

  std::uint64_t next_ = 1000;
};

std::string plan_json(const std::string& id) {
  return R"({"id":")" + id +
         R"(","name":"Breakout","enabled":false,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
         R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
         R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}},"stopLoss":{"value":90}})";
}
Sent save_plan(const std::string& id) {
  return {"save_trade_plan", R"({"plan":)" + plan_json(id) + R"(,"expectedRevision":null,"restart":false})"};
}

TEST_F(PageCallOrder, AStoredRecordKeepsTheWriteAPageSentLast) {
  const auto symbols = [&](const std::string& list) {
    return Sent{"set_watchlist_group_symbols", R"({"groupId":"wl-cn-core","symbols":)" + list + "}"};
  };
  call("list_watchlist_groups");  // the default groups are stored once listed
  for (const auto& r : send_first_held({symbols(R"(["CN:SSE:600519","CN:SSE:601318"])"), symbols(R"(["CN:SSE:601318"])")},
                                       stored("watchlist-groups")))
    EXPECT_EQ(r, "null");
  const auto listed = call("list_watchlist_groups");
  EXPECT_NE(listed.find(R"("id":"wl-cn-core","name":"A股核心","sortOrder":2,"symbols":["CN:SSE:601318"])"),
            std::string::npos)
      << listed;

  // A deletion sent after a write is not undone by it, nor a write after a deletion.
  const auto save = [](const std::string& name) {
    return Sent{"save_drawing_template", R"({"kind":"trend","name":")" + name + R"(","payloadJson":"{\"w\":2}"})"};
  };
  const auto drop = [](const std::string& name) {
    return Sent{"delete_drawing_template", R"({"kind":"trend","name":")" + name + R"("})"};
  };
  for (const auto& r : send_first_held({save("gone"), drop("gone")}, stored("drawing-templates"))) EXPECT_EQ(r, "null");
  call("save_drawing_template", R"({"kind":"trend","name":"kept","payloadJson":"{\"w\":1}"})");
  for (const auto& r : send_first_held({drop("kept"), save("kept")}, stored("drawing-templates"))) EXPECT_EQ(r, "null");
  const auto templates = call("list_drawing_templates");
  EXPECT_EQ(templates.find(R"("gone")"), std::string::npos) << templates;
  EXPECT_NE(templates.find(R"("kept")"), std::string::npos) << templates;
}

// A read a page asks for right after its writes holds them, whichever kind of record,
// and a backup holds the writes sent before it and none sent after it.
TEST_F(PageCallOrder, AReadSeesEveryWriteThePageSentBeforeIt) {
  const std::string drawing =
      R"({"id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5},)"
      R"({"utcMs":2,"price":2.5}],"scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff",)"
      R"("lineWidth":1.5},"locked":false,"hidden":false,"revision":0})";
  const std::string custom =
      R"({"record":{"id":"c","name":"C","shortName":"","placement":"MAIN","source":"X : CLOSE"}})";
  call("list_watchlist_groups");  // the default groups are stored once listed
  const struct {
    Sent first, then;
    std::string lane;
    std::string holds, lacks;  // in the later call's answer
  } cases[] = {
      {{"upsert_drawing", R"({"drawing":)" + drawing + "}"},
       {"list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"},
       "drawings",
       R"("id":"d1")",
       ""},
      {{"delete_drawing", R"({"drawingId":"d1"})"},
       {"list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"},
       "drawings",
       "[]",
       R"("id":"d1")"},
      {{"rename_watchlist_group", R"({"groupId":"wl-cn-core","name":"Renamed"})"},
       {"list_watchlist_groups", "{}"},
       "watchlist-groups",
       R"("name":"Renamed")",
       ""},
      {{"save_workspace_layout", R"({"layout":{"id":"l","name":"L","isActive":true,"payloadJson":"{}","updatedAtMs":1}})"},
       {"list_workspace_layouts", "{}"},
       "layouts",
       R"("id":"l")",
       ""},
      {{"save_indicator_template", R"({"id":"t","name":"T","payloadJson":"[]"})"},
       {"list_indicator_templates", "{}"},
       "indicator-templates",
       R"("id":"t")",
       ""},
      {{"save_custom_indicator", custom}, {"list_custom_indicators", "{}"}, "custom-indicators", R"("id":"c")", ""},
      {{"delete_custom_indicator", R"({"id":"c"})"}, {"list_indicators", "{}"}, "custom-indicators", "", R"("kind":"CUSTOM:c")"},
      {{"save_custom_indicator", custom}, {"list_indicators", "{}"}, "custom-indicators", R"("kind":"CUSTOM:c")", ""},
      {{"save_drawing_template", R"({"kind":"trend","name":"w2","payloadJson":"{\"w\":2}"})"},
       {"list_drawing_templates", "{}"},
       "drawing-templates",
       R"("w2")",
       ""},
      {save_plan("p1"), {"list_trade_plans", "{}"}, "plans", R"("id":"p1")", ""},
      {save_plan("p2"), {"export_workspace_backup", "{}"}, "plans", R"("id":"p2")", ""},
      {{"export_workspace_backup", "{}"}, save_plan("p3"), "plans", "", ""},
  };
  for (const auto& c : cases) {
    const auto answers = send_first_held({c.first, c.then}, stored(c.lane));
    const auto& listed = answers.back();
    if (!c.holds.empty()) {
      EXPECT_NE(listed.find(c.holds), std::string::npos) << c.then.cmd << " " << listed;
    }
    if (!c.lacks.empty()) {
      EXPECT_EQ(listed.find(c.lacks), std::string::npos) << c.then.cmd << " " << listed;
    }
    if (c.first.cmd == "export_workspace_backup") {
      EXPECT_EQ(answers.front().find(R"("id":"p3")"), std::string::npos) << "a backup holds no write sent after it";
    }
  }
}

// A restored backup is what a list sent right behind it reads.
TEST_F(PageCallOrder, AListSentAfterAnImportHoldsWhatItRestored) {
  ASSERT_EQ(call(save_plan("restored").cmd, save_plan("restored").args).find("error"), std::string::npos);
  const auto backup = call("export_workspace_backup");
  ASSERT_NE(backup.find(R"("id":"restored")"), std::string::npos) << backup;
  const auto revision = json::parse_json(call("list_trade_plans"));
  ASSERT_TRUE(revision && revision->is_array() && !revision->as_array().empty());
  const auto rev = revision->as_array()[0].get("revision");
  ASSERT_TRUE(rev);
  call("delete_trade_plan", R"({"id":"restored","revision":)" + json::to_json(*rev) + "}");
  ASSERT_EQ(call("list_trade_plans"), "[]");
  const auto answers =
      send_first_held({{"import_workspace_backup", R"({"payload":)" + backup + "}"}, {"list_trade_plans", "{}"}},
                      stored("plans"));
  EXPECT_NE(answers.back().find(R"("id":"restored")"), std::string::npos) << answers.front() << answers.back();
}

// A provider's address that the page forgets right after setting it stays forgotten.
TEST_F(PageCallOrder, AProviderChangeAndAForgettingSentAfterItKeepThePagesOrder) {
  const std::string address = "http://127.0.0.1:9/bridge";
  const auto answers = send_first_held(
      {{"update_provider_config", R"({"providerId":"bridge-us","enabled":false,"endpointUrl":")" + address + R"("})"},
       {"forget_saved_endpoint", R"({"providerId":"bridge-us","endpointUrl":")" + address + R"("})"}},
      stored("providers"));
  ASSERT_EQ(answers.back(), "null") << answers.front();
  const auto statuses = call("list_provider_statuses");
  ASSERT_NE(statuses.find(R"("id":"bridge-us")"), std::string::npos) << statuses;
  EXPECT_EQ(statuses.find(address), std::string::npos) << statuses;
}

// A page's load of the default pane names it with null, as the command reads it: the
// close sent after it closes what the load opened.
TEST_F(PageCallOrder, AnOptionalNameGivenAsNullIsTheDefaultThingsLane) {
  const auto answers = send_first_held(
      {{"fetch_bars_binary", R"({"symbolId":"NOPE","timeframe":"1h","limit":10,"sessionKey":null})", true},
       {"close_chart_session", R"({"sessionKey":"main-pane"})", true}},
      LaneKey{page->serial(), "pane", "main-pane"});
  EXPECT_EQ(answers.back(), "null");
  EXPECT_EQ(h.app.objects().charts.get()->sessions()->size(), 0u) << answers.front();
}

// A long name is one lane however the page escapes it: the close of a pane whose key the
// load wrote with escapes closes what that load opened.
TEST_F(PageCallOrder, ALongNameIsOneLaneWhateverItsEscapes) {
  const std::string name(100, 'a');
  std::string escaped;
  for (std::size_t i = 0; i < name.size(); ++i) escaped += "\\u0061";
  const auto answers =
      send_first_held({{"fetch_bars_binary",
                        R"({"symbolId":"NOPE","timeframe":"1h","limit":10,"sessionKey":")" + escaped + R"("})", true},
                       {"close_chart_session", R"({"sessionKey":")" + name + R"("})", true}},
                      LaneKey{page->serial(), "pane", "#" + std::to_string(std::hash<std::string>{}(name))});
  EXPECT_EQ(answers.back(), "null");
  EXPECT_EQ(h.app.objects().charts.get()->sessions()->size(), 0u) << answers.front();
}

// Two subscriptions of a window sent back to back (a page mounted twice), then the end
// of the first: the second stands, so the window goes on hearing the others.
TEST_F(PageCallOrder, TheBusSubscriptionAPageMadeLastStands) {
  const Sent subscribe{"subscribe_sync_bus", R"({"windowId":"main","onEvent":{"__channel":3}})"};
  const LaneKey bus{page->serial(), "bus", "main"};
  const auto ids = send_first_held({subscribe, subscribe}, bus);
  ASSERT_EQ(send_first_held({{"unsubscribe_sync_bus", R"({"windowId":"main","subId":)" + ids[0] + "}"}}, bus)[0], "null");
  EXPECT_EQ(h.sync()->bus_subscribers().id_of({page->serial(), "main"}), std::stoull(ids[1]));
}

// A page that floods one lane behind a call that waits long is refused past the bound,
// and every call is answered once.
TEST_F(PageCallOrder, ALaneFullOfCallsRefusesTheExcess) {
  std::vector<Sent> calls;
  calls.push_back({"update_provider_config", R"({"providerId":"bridge-us","enabled":false})"});
  const std::size_t flood = app::CallOrder::kMostWaiting + 20;
  for (std::size_t i = 0; i < flood; ++i)
    calls.push_back({"update_provider_config", R"({"providerId":"bridge-us","enabled":"no"})"});
  const auto answers = send_first_held(calls, stored("providers"));
  std::size_t refused = 0;
  for (std::size_t i = 1; i < answers.size(); ++i)
    if (answers[i].find("are already waiting for their turn") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 20u);
}

// A page may leave only so many calls unanswered: past that, its next call is refused at
// once, while another page's goes on; once the page's calls have answered it may send
// again. The first call is held at its body, so the others stay unanswered behind it.
TEST_F(PageCallOrder, APageWithTheMostCallsUnansweredIsRefusedMore) {
  const std::size_t most = app::Dispatcher::kMostUnanswered;
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  h.dispatcher.set_body_hook_for_testing([first = next_, opened](const platform::IncomingCall& c) {
    if (c.id == first) opened.wait();
  });
  auto other = std::make_shared<RecordingPage>();
  std::vector<std::uint64_t> ids;
  {
    PageWire wire(h.app, h.dispatcher);
    for (std::size_t i = 0; i < most + 5; ++i) {
      ids.push_back(next_++);
      wire.send(ids.back(), "get_app_version", "{}", page);
    }
    wire.send(1, "get_app_version", "{}", other);
    // The refused ones answered on arrival; the first still waits at its body.
    EXPECT_FALSE(page->has(ids.front()));
    for (std::size_t i = most; i < ids.size(); ++i) {
      EXPECT_TRUE(page->has(ids[i])) << "call " << i << " was taken";
      if (!page->has(ids[i])) continue;
      const auto refused = page->wait(ids[i]);
      EXPECT_EQ(refused.body,
                R"("command get_app_version refused: )" + std::to_string(most) +
                    R"( calls of this page are still to be answered; send more once they have answered")");
      // The page words it by its code, with the command and the limit as values.
      EXPECT_EQ(refused.refusal, R"({"code":"tooManyUnanswered","args":{"command":"get_app_version","limit":")" +
                                     std::to_string(most) + R"("}})");
    }
    gate->set_value();
    for (std::size_t i = 0; i < most; ++i) EXPECT_EQ(page->wait(ids[i]).kind, platform::Reply::Kind::Json);
    EXPECT_EQ(other->wait(1).kind, platform::Reply::Kind::Json);
    h.dispatcher.set_body_hook_for_testing(nullptr);
    const auto again = next_++;
    wire.send(again, "get_app_version", "{}", page);
    EXPECT_EQ(page->wait(again).kind, platform::Reply::Kind::Json);
  }
}

}  // namespace
}  // namespace qx::test
