// The order in which a page's calls about one thing take effect: the lanes themselves,
// and, through the dispatcher, the stored records and the bus subscription a page
// writes without waiting for its last write to answer. The panes' and quote watchers'
// pairs are in the chart and watchlist tests.
#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "commands/call_order.hpp"
#include "page_wire.hpp"
#include "sync/sync_service.hpp"

namespace qx::test {
namespace {

using app::CallOrder;
using app::LaneKey;

TEST(CallOrder, ACallStartsOnceTheCallsSentBeforeItAboutTheSameThingHaveEnded) {
  CallOrder order;
  std::vector<std::string> started;
  std::map<std::string, CallOrder::Turn> running;
  const auto enter = [&](const LaneKey& key, const std::string& name) {
    order.enter(key, [&, name](CallOrder::Turn turn) {
      started.push_back(name);
      running[name] = std::move(turn);
    });
  };
  const LaneKey pane{1, "pane", "p1"}, other_pane{1, "pane", "p2"}, other_kind{1, "watcher", "p1"},
      other_page{2, "pane", "p1"};
  enter(pane, "load");
  enter(pane, "subscribe");
  enter(other_pane, "other pane");
  enter(other_kind, "other kind");
  enter(other_page, "other page");
  enter(pane, "close");
  // Other lanes never wait for this one, nor for each other.
  EXPECT_EQ(started, (std::vector<std::string>{"load", "other pane", "other kind", "other page"}));
  EXPECT_EQ(order.in_lane_for_testing(pane), 3u);

  running.erase("load");
  EXPECT_EQ(started.back(), "subscribe");
  // Another lane's end starts nothing of this one.
  running.erase("other pane");
  EXPECT_EQ(started.back(), "subscribe");
  running.erase("subscribe");
  EXPECT_EQ(started.back(), "close");
  EXPECT_EQ(started.size(), 6u);

  // A lane goes with its last call, and a call sent to an idle lane starts at once.
  running.erase("close");
  EXPECT_EQ(order.in_lane_for_testing(pane), 0u);
  enter(pane, "load again");
  EXPECT_EQ(started.back(), "load again");
  running.clear();
  EXPECT_EQ(order.lanes_for_testing(), 0u);
}

TEST(CallOrder, ATurnMovedOnEndsOnceWhereverItGoes) {
  CallOrder order;
  const LaneKey lane{1, "pane", "p"};
  CallOrder::Turn kept;
  int second = 0;
  order.enter(lane, [&](CallOrder::Turn turn) { kept = std::move(turn); });
  order.enter(lane, [&](CallOrder::Turn) { ++second; });
  CallOrder::Turn moved = std::move(kept);
  kept = CallOrder::Turn();  // the moved-from turn ends nothing
  EXPECT_EQ(second, 0);
  moved = CallOrder::Turn();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(order.lanes_for_testing(), 0u);
}

class PageCallOrder : public CommandFixture {
 protected:
  // Sends `calls` back to back while the runtime's workers are held, so that none of
  // them has started when the last is sent; answers their replies' bodies.
  std::vector<std::string> send_back_to_back(const std::vector<std::pair<std::string, std::string>>& calls) {
    std::vector<std::uint64_t> ids;
    {
      PageWire wire(h.app, h.dispatcher);
      ids = wire.send_held(calls, page, next_);
      wire.release_workers();
      for (const auto id : ids) page->wait(id);
    }
    std::vector<std::string> out;
    for (const auto id : ids) out.push_back(page->wait(id).body);
    return out;
  }

  std::uint64_t next_ = 1000;
};

TEST_F(PageCallOrder, AStoredRecordKeepsTheWriteAPageSentLast) {
  const std::string group = "wl-cn-core";
  const auto symbols = [&](const std::string& list) {
    return std::pair<std::string, std::string>{"set_watchlist_group_symbols",
                                               R"({"groupId":")" + group + R"(","symbols":)" + list + "}"};
  };
  call("list_watchlist_groups");  // the default groups are stored once listed
  for (const auto& r : send_back_to_back({symbols(R"(["CN:SSE:600519"])"), symbols(R"(["CN:SSE:600519","CN:SSE:601318"])"),
                                          symbols(R"(["CN:SSE:601318"])")}))
    EXPECT_EQ(r, "null");
  const auto listed = call("list_watchlist_groups");
  EXPECT_NE(listed.find(R"("id":"wl-cn-core","name":"A股核心","sortOrder":2,"symbols":["CN:SSE:601318"])"),
            std::string::npos)
      << listed;

  // A deletion sent after a write is not undone by it, nor a write after a deletion.
  const auto save = [](const std::string& name) {
    return std::pair<std::string, std::string>{
        "save_drawing_template", R"({"kind":"trend","name":")" + name + R"(","payloadJson":"{\"w\":2}"})"};
  };
  const auto drop = [](const std::string& name) {
    return std::pair<std::string, std::string>{"delete_drawing_template",
                                               R"({"kind":"trend","name":")" + name + R"("})"};
  };
  for (const auto& r : send_back_to_back({save("gone"), drop("gone"), drop("kept"), save("kept")})) EXPECT_EQ(r, "null");
  const auto templates = call("list_drawing_templates");
  EXPECT_EQ(templates.find(R"("gone")"), std::string::npos) << templates;
  EXPECT_NE(templates.find(R"("kept")"), std::string::npos) << templates;
}

// A list a page asks for right after its writes holds them, whichever kind of record.
TEST_F(PageCallOrder, AReadSeesEveryWriteThePageSentBeforeIt) {
  const std::string drawing =
      R"({"id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5},)"
      R"({"utcMs":2,"price":2.5}],"scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff",)"
      R"("lineWidth":1.5},"locked":false,"hidden":false,"revision":0})";
  call("list_watchlist_groups");  // the default groups are stored once listed
  const struct {
    std::vector<std::pair<std::string, std::string>> writes;
    std::pair<std::string, std::string> read;
    std::string holds, lacks;
  } cases[] = {
      {{{"upsert_drawing", R"({"drawing":)" + drawing + "}"}},
       {"list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"},
       R"("id":"d1")",
       ""},
      {{{"delete_drawing", R"({"drawingId":"d1"})"}},
       {"list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"},
       "[]",
       R"("id":"d1")"},
      {{{"rename_watchlist_group", R"({"groupId":"wl-cn-core","name":"Renamed"})"}},
       {"list_watchlist_groups", "{}"},
       R"("name":"Renamed")",
       ""},
      {{{"save_workspace_layout",
         R"({"layout":{"id":"l","name":"L","isActive":true,"payloadJson":"{}","updatedAtMs":1}})"}},
       {"list_workspace_layouts", "{}"},
       R"("id":"l")",
       ""},
      {{{"save_indicator_template", R"({"id":"t","name":"T","payloadJson":"[]"})"}},
       {"list_indicator_templates", "{}"},
       R"("id":"t")",
       ""},
      {{{"save_custom_indicator",
         R"({"record":{"id":"c","name":"C","shortName":"","placement":"MAIN","source":"X : CLOSE"}})"}},
       {"list_custom_indicators", "{}"},
       R"("id":"c")",
       ""},
      {{{"save_drawing_template", R"({"kind":"trend","name":"w2","payloadJson":"{\"w\":2}"})"}},
       {"list_drawing_templates", "{}"},
       R"("w2")",
       ""},
      {{{"update_provider_config", R"({"providerId":"bridge-us","enabled":true})"},
        {"update_provider_config", R"({"providerId":"bridge-us","enabled":false})"}},
       {"list_provider_statuses", "{}"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    auto calls = c.writes;
    calls.push_back(c.read);
    const auto answers = send_back_to_back(calls);
    const auto& listed = answers.back();
    if (!c.holds.empty()) {
      EXPECT_NE(listed.find(c.holds), std::string::npos) << c.read.first << " " << listed;
    }
    if (!c.lacks.empty()) {
      EXPECT_EQ(listed.find(c.lacks), std::string::npos) << c.read.first << " " << listed;
    }
    if (c.read.first == "list_provider_statuses") {
      auto statuses = json::parse_json(listed);
      ASSERT_TRUE(statuses && statuses->is_array()) << listed;
      bool found = false;
      for (const auto& st : statuses->as_array())
        if (const auto* id = st.get("id"); id && id->is_string() && id->as_string() == "bridge-us") {
          found = true;
          ASSERT_NE(st.get("enabled"), nullptr) << listed;
          EXPECT_EQ(*st.get("enabled"), json::JsonValue(false)) << listed;
        }
      EXPECT_TRUE(found) << listed;
    }
  }
}

// Two subscriptions of a window sent back to back (a page mounted twice), then the end
// of the first: the second stands, so the window goes on hearing the others.
TEST_F(PageCallOrder, TheBusSubscriptionAPageMadeLastStands) {
  const auto subscribe = std::pair<std::string, std::string>{
      "subscribe_sync_bus", R"({"windowId":"main","onEvent":{"__channel":3}})"};
  const auto ids = send_back_to_back({subscribe, subscribe});
  ASSERT_EQ(send_back_to_back({{"unsubscribe_sync_bus", R"({"windowId":"main","subId":)" + ids[0] + "}"}})[0],
            "null");
  EXPECT_EQ(h.sync()->bus_subscribers().id_of({page->serial(), "main"}), std::stoull(ids[1]));
}

}  // namespace
}  // namespace qx::test
