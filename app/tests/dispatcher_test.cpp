/*
 * Sends commands to the dispatcher as a page would and compares the replies with exact expected
 * text; other tests here check the command tables, the object slots and the id counters on their
 * own. A call goes from make_call or make_text_call through the dispatcher to a RecordingPage,
 * which keeps replies by call id, and answer waits there for the one wanted. Ids on one page must
 * therefore differ within a test. The same arguments can travel as a parsed tree or as the call's
 * text, and both ways must lead to the same reply.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "commands/command_table.hpp"
#include "harness.hpp"
#include "platform/ids.hpp"
#include "platform/window_labels.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace qx::app {
namespace {

using test::AppHarness;
using test::make_call;
using test::quoted;
using test::RecordingPage;
using test::TempDir;

// The text a call is answered with: the JSON text of a value or of an error value.
std::string answer(RecordingPage& page, std::uint64_t id) { return page.wait(id).body; }

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  auto table = command_table();
  // The totals are fixed numbers, so adding, removing or changing the mode of a command means
  // updating them here: 25 plain synchronous, 5 inline and 69 asynchronous rows make 99.
  ASSERT_EQ(table.size(), 99u);
  int sync = 0, inline_ = 0, async = 0;
  std::set<std::string_view> names;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.mode == Mode::Async) ++async;
    else if (c.mode == Mode::Inline) ++inline_;
    else ++sync;
  }
  // The set drops repeated names, so a size equal to the table's means that no name stands twice.
  EXPECT_EQ(names.size(), 99u);
  // `sync` counts only the rows that are neither Async nor Inline, so the inline ones are added
  // back: 25 + 5 = 30.
  EXPECT_EQ(sync + inline_, 30);
  EXPECT_EQ(inline_, 5);
  EXPECT_EQ(async, 69);
  int api = 0;
  for (const auto& c : table) api += c.api_error;
  EXPECT_EQ(api, 3);
}

TEST(CommandTable, EveryRowHasTheBodyItsModeRuns) {
  for (auto table : {command_table(), shell_command_table(), test_hook_table()})
    for (const auto& c : table) {
      // Inline rows and plain synchronous rows both use the sync body. Exactly one of the two
      // bodies may be set, so a row whose mode is changed without moving its body fails here.
      if (c.mode == Mode::Async) EXPECT_TRUE(c.body.async && !c.body.sync) << c.name;
      else EXPECT_TRUE(c.body.sync && !c.body.async) << c.name;
    }
}

// Every row that names what its calls are about names it by an argument it declares, so
// that the lane is read from the same text the command reads.
TEST(CommandTable, CallsInOrderAreNamedByTheirOwnArguments) {
  for (const auto& c : command_table()) {
    // A row without an order, or with an order that names no argument, has nothing to look up.
    if (!c.order || c.order->by.empty()) continue;
    bool declared = false;
    // Argument types are told apart by the address of their descriptor. Only kText and kName
    // count, so an order key declared with a more specific type such as kSymbolId would fail the
    // test.
    for (const auto& a : c.args) declared |= a.key == c.order->by && (a.type == &kText || a.type == &kName);
    EXPECT_TRUE(declared) << c.name;
  }
}

// What a type refuses as a value it refuses as text, with a reason of its own: a large
// argument is refused from its text, without a value tree of it. (The words may differ:
// the text readers word some refusals as a parser does, "expected value".)
TEST(CommandTable, EveryArgumentTypeTellsFromTheTextWhyItRefusesAValue) {
  // The list is kept by hand: an argument type that is not added here is not compared.
  const ArgType* types[] = {&kText, &kBool, &kI64, &kU64, &kCount, &kF64, &kSymbolId, &kTimeframe, &kMarket,
                            &kAdjustment, &kPriceScale, &kSessionKind, &kLinkGroup, &kTextList, &kSymbolIdList,
                            &kF64List, &kIndicatorSpecList, &kDrawingList, &kRevisionMap, &kWatchlistGroup,
                            &kLayoutRecord, &kCustomIndicator, &kBackupPayload, &kDrawing, &kTradePlan, &kPlanAccount,
                            &kJournalEntry, &kNotificationChannel, &kChannel, &kAny};
  // Each entry must be valid JSON, since the loop parses it first. Among them are the edges where
  // two readers could differ: 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // integer holds, and the last text has an escaped NUL inside a string.
  const char* values[] = {
      "null", "true", "0", "-1", "1.5", "18446744073709551616", R"("x")", R"("1m")", R"("CRYPTO:BINANCE:BTCUSDT")",
      "[]", "[1,2]", R"(["a",1])", R"([null])", "{}", R"({"a":1})", R"({"__channel":1.0})", R"({"__channel":"1"})",
      R"({"__channel":[1,1]})", R"([{"kind":1}])", R"([{"kind":"NOPE"}])", R"([{"params":[]}])", R"([["SMA",1]])",
      R"([[]])", R"([["SMA",{},3]])", R"([5])", R"({"id":"d"})", R"({"x":{"y":[1,{"z":true}]}})",
      R"("a\u0000b")"};
  for (const ArgType* type : types) {
    // A type without a text reader ends the test here, before the empty function would be called
    // below.
    ASSERT_TRUE(type->text_reason) << type->name;
    for (const char* text : values) {
      auto value = json::parse_json(text);
      ASSERT_TRUE(value.has_value()) << text;
      // A value in the result means "refused". Only whether both readers refuse is compared, so
      // for -1 and kU64 both must give a reason, whatever its wording.
      EXPECT_EQ(type->text_reason(text).has_value(), type->check(*value).has_value()) << type->name << " " << text;
    }
  }
}

// Starts a whole application on a fresh temporary folder for each test, so stored settings and
// call ids never carry over from one test to the next.
class FullStart : public ::testing::Test {
 protected:
  // Must stay above `h`: the harness is built from this folder's path, and as members are
  // destroyed in reverse order, the application goes before its folder does.
  TempDir dir;
  AppHarness h{dir.path()};
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();

  // Sends one call under the next free id and waits for its reply, so synchronous and asynchronous
  // commands can be tested alike.
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    const auto id = next_++;
    h.dispatcher.handle(make_call(id, cmd, args, page));
    return answer(*page, id);
  }
  // The call as the bridge hands it on: its arguments stay the frame's text.
  std::string text_call(std::uint64_t id, const std::string& cmd, const std::string& args) {
    // The id comes from the caller and does not move `next_`. A test that mixes this with `call`
    // has to pick ids well away from the low numbers.
    h.dispatcher.handle(test::make_text_call(id, cmd, args, page));
    return answer(*page, id);
  }

 private:
  // Counts up from 1 in each test, which is why tests that choose their own ids start at 100 or
  // higher when they also need `call`.
  std::uint64_t next_ = 1;
};

TEST_F(FullStart, AsynchronousCallsStartOnArrivalOnceSetUpHasFinished) {
  // A shell strand that does not turn until the test runs what was posted to it.
  std::vector<std::function<void()>> strand;
  // Stores the work instead of running it, so the test can look at what is still waiting before it
  // turns the strand itself.
  const auto post = [&strand](std::function<void()> fn) { strand.push_back(std::move(fn)); };
  // Before set-up has finished every call waits for the strand, asynchronous or not.
  h.dispatcher.route(make_call(1, "search_local_symbols", R"({"query":"btc"})", page), post);
  EXPECT_EQ(strand.size(), 1u);
  // From here on route may start asynchronous calls directly. Call 1 was posted earlier and stays
  // in the queue.
  h.dispatcher.set_ready();
  h.dispatcher.route(make_call(2, "get_app_version", "{}", page), post);
  h.dispatcher.route(make_call(3, "search_local_symbols", R"({"query":"btc"})", page), post);
  h.dispatcher.route(make_call(4, "no_such_command", "{}", page), post);
  // The three are call 1 (routed before set-up finished), call 2 (synchronous) and call 4 (unknown
  // name). Call 3 is asynchronous and never reached the strand.
  ASSERT_EQ(strand.size(), 3u);
  // The asynchronous call is answered while the synchronous one still waits its turn.
  EXPECT_EQ(page->wait(3).kind, platform::Reply::Kind::Json);
  // Being asynchronous does not help call 1 once it has been posted: it has no reply until the
  // strand runs.
  EXPECT_FALSE(page->has(1));
  EXPECT_FALSE(page->has(2));
  // Runs the posted work in order of arrival, as a strand would.
  for (auto& fn : strand) fn();
  // Both calls ask the same query, so the late start must not change the result.
  EXPECT_EQ(page->wait(1).body, page->wait(3).body);
  EXPECT_EQ(page->wait(2).kind, platform::Reply::Kind::Json);
  EXPECT_EQ(answer(*page, 4), quoted("Command no_such_command not found"));
}

TEST_F(FullStart, UnknownNamesAreAnsweredNotFound) {
  // Names are matched exactly: a capital letter, a space at either end or a missing last letter
  // each make a different name. The empty name gets the same kind of answer.
  for (std::string name : {"Startup_storage_error", " startup_storage_error", "startup_storage_error ",
                           "startup_storage_erro", "qx_test_echo", ""}) {
    EXPECT_EQ(call(name), quoted("Command " + name + " not found")) << name;
    EXPECT_EQ(h.dispatcher.find(name), nullptr);
  }
}

TEST_F(FullStart, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    std::string cmd, args, expected;
  };
  // Rows come in near pairs that mark the borders. A null for a required key is a wrong type, not
  // a missing key. For an i64, 3.0 is refused although it is whole, and 9223372036854775808 is
  // 2^63, one more than the type holds.
  const std::vector<Case> cases = {
      // the first argument read is the one reported
      {"fetch_bars_binary", "{}", "invalid args `symbolId` for command `fetch_bars_binary`: command fetch_bars_binary missing required key symbolId"},
      {"fetch_bars_binary", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1m","limit":-5})",
       "invalid args `limit` for command `fetch_bars_binary`: invalid value: integer `-5`, expected usize"},
      {"fetch_bars_binary", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1m","limit":10.5})",
       "invalid args `limit` for command `fetch_bars_binary`: invalid type: floating point `10.5`, expected usize"},
      {"fetch_bars_binary", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1m","limit":5,"regularHours":"true"})",
       "invalid args `regularHours` for command `fetch_bars_binary`: invalid type: string \"true\", expected a boolean"},
      {"fetch_bars_binary", R"({"symbolId":null})",
       "invalid args `symbolId` for command `fetch_bars_binary`: invalid type: null, expected a string"},
      {"prefer_chart_source", R"({"market":"cn","providerId":"x"})",
       "invalid args `market` for command `prefer_chart_source`: unknown variant `cn`, expected one of `CN`, `US`, `CRYPTO`"},
      {"publish_viewport_sync",
       R"({"sourceWindowId":"main","sourcePaneId":"p","linkGroup":"RED","centerUtcMs":3.0})",
       "invalid args `centerUtcMs` for command `publish_viewport_sync`: invalid type: floating point `3.0`, expected i64"},
      {"publish_viewport_sync",
       R"({"sourceWindowId":"main","sourcePaneId":"p","linkGroup":"RED","centerUtcMs":9223372036854775808})",
       "invalid args `centerUtcMs` for command `publish_viewport_sync`: invalid value: integer `9223372036854775808`, expected i64"},
      {"unsubscribe_live_bars", R"({"subKey":"k","subId":-1})",
       "invalid args `subId` for command `unsubscribe_live_bars`: invalid value: integer `-1`, expected u64"},
      {"quote_issues", R"({"symbols":"CRYPTO:BINANCE:BTCUSDT"})",
       "invalid args `symbols` for command `quote_issues`: invalid type: string \"CRYPTO:BINANCE:BTCUSDT\", expected a sequence"},
      {"subscribe_sync_bus", R"({"windowId":"main","onEvent":7})",
       "invalid args `onEvent` for command `subscribe_sync_bus`: expected a channel handle {\"__channel\":ID}"},
      {"validate_custom_indicator", R"({"source":42})",
       "invalid args `source` for command `validate_custom_indicator`: invalid type: integer `42`, expected a string"},
  };
  // The table holds the plain message; quoted turns it into the JSON string that the page
  // receives, with the inner quotation marks escaped.
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), quoted(c.expected)) << c.cmd << " " << c.args;
}

TEST_F(FullStart, AcceptedArgumentsReachTheBodyOrItsNotAvailableAnswer) {
  // A whole number is accepted for f64; keys the command does not declare are ignored.
  EXPECT_EQ(call("evaluate_drawing_prices_cmd", R"({"drawing":1,"targetIndex":3,"anchorIndices":[],"adjRatio":1})")
                .find("invalid args `drawing`"),
            1u);
  // Position 1 is just behind the opening brace, so `valid` is the first key of a result object:
  // the body ran, and the undeclared key `extra` did not stop it.
  EXPECT_EQ(call("validate_custom_indicator", R"({"source":"x:=1;","extra":true})").find("\"valid\":"), 1u);
  // Optional null and absent behave alike; limit 0 is accepted.
  // (Deleting an unknown drawing without a revision is no error.)
  EXPECT_EQ(call("delete_drawing", R"({"drawingId":"d"})"), "null");
  EXPECT_EQ(call("delete_drawing", R"({"drawingId":"d","expectedRevision":null})"), "null");
  // The object with a code comes from the command's own failure, not from the argument check,
  // whose refusals are plain strings. This command thus takes any text as symbolId at first and
  // refuses 'x' only later, after limit 0 has passed.
  EXPECT_EQ(call("fetch_bars_binary", R"({"symbolId":"x","timeframe":"1m","limit":0})"),
            R"({"code":"LOAD","message":"invalid canonical SymbolId 'x', expected MARKET:EXCHANGE:CODE",)"
            R"("retryAfterMs":null})");
  // The database opened in this fixture, so there is no start-up error to report.
  EXPECT_EQ(call("startup_storage_error"), "null");
}

// The bridge hands a call's arguments on as the call's text, read straight from there
// where they read; every answer is the one the same arguments as a tree get, refusals
// word for word. A record whose text repeats a field, which the text reader refuses,
// reads as its tree does: the last one counts.
TEST_F(FullStart, ArgumentsThatStayedTheCallsTextAreAnsweredAsTheirTree) {
  const std::string drawing = encode_drawing_object_json(test::trend_line("d1", "CRYPTO:BINANCE:BTCUSDT"));
  // The tail of a call's arguments: it begins with a comma and ends with the closing brace, so it
  // fits directly behind a drawing's text.
  const std::string prices = R"(,"targetIndex":1500,"anchorIndices":[0,1],"adjRatio":1})";
  // substr(1) drops the drawing's opening brace, so the two `locked` fields are put in front of
  // its own fields within a single object.
  const std::string repeated = R"({"locked":true,"locked":false,)" + drawing.substr(1);
  // Accepted and refused calls are mixed on purpose, with odd spacing, repeated keys, unknown
  // nested fields, and arguments that are not an object at all.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"fetch_bars_binary", "{}"},
      {"fetch_bars_binary", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1m","limit":-5})"},
      {"fetch_bars_binary", R"({"symbolId":"x","timeframe":"1m","limit":0})"},
      {"fetch_bars_binary", R"({ "symbolId" : "x" , "timeframe" : "1m" , "limit" : 0 , "limit" : 10.5 })"},
      {"prefer_chart_source", R"({"market":"cn","providerId":"x"})"},
      {"publish_viewport_sync", R"({"sourceWindowId":"main","sourcePaneId":"p","linkGroup":"RED","centerUtcMs":3.0})"},
      {"quote_issues", R"({"symbols":"CRYPTO:BINANCE:BTCUSDT"})"},
      {"quote_issues", R"({"symbols":["CRYPTO:BINANCE:BTCUSDT","CRYPTO:BINANCE:ETHUSDT"]})"},
      {"subscribe_sync_bus", R"({"windowId":"main","onEvent":7})"},
      {"validate_custom_indicator", R"({"source":"x:=1;","extra":true})"},
      {"delete_drawing", R"({"drawingId":"d","expectedRevision":null})"},
      {"evaluate_drawing_prices_cmd", R"({"drawing":)" + drawing + prices},
      {"evaluate_drawing_prices_cmd", R"({"drawing":)" + repeated + prices},
      {"evaluate_drawing_prices_cmd", R"({"drawing":{"id":"d"})" + prices},
      {"evaluate_drawing_prices_cmd",
       R"({"drawing":)" + drawing + R"(,"targetIndex":"1","anchorIndices":[],"adjRatio":1})"},
      {"evaluate_drawing_prices_cmd", R"({"drawing":{"junk":[1,{"a":[2]}],)" + drawing.substr(1) + prices},
      {"indicator_warmup_bars", R"({"specs":[{"kind":"SMA","params":{"period":30,"period":50,"x":[1,{"a":2}]},"junk":{"q":[1]}}]})"},
      {"indicator_warmup_bars", R"({"specs":[["EMA",{"period":12}],["RSI"],{"kind":"SMA","kind":"EMA"}]})"},
      {"indicator_warmup_bars", R"({"specs":[{"kind":"SMA","params":{"period":[1]}}]})"},
      {"indicator_warmup_bars", R"({"specs":[{"kind":"SMA","params":[]}]})"},
      {"indicator_warmup_bars", R"({"specs":[["SMA",{},3]]})"},
      {"indicator_warmup_bars", R"({"specs":[{"kind":"NOPE"}]})"},
      {"get_app_version", "[1,2]"},
      {"list_drawings", "5"},
  };
  // Each row uses two ids, 1000 and 1001 for the first, so that the two replies to the same call
  // can be told apart.
  std::uint64_t id = 1000;
  for (const auto& [cmd, args] : calls) {
    const std::uint64_t tree_id = id++;
    const std::uint64_t text_id = id++;
    h.dispatcher.handle(make_call(tree_id, cmd, args, page));
    // No expected text is written down: the tree's reply is the measure. Replies are fetched by
    // id, so it does not matter which of the two arrives first.
    EXPECT_EQ(text_call(text_id, cmd, args), answer(*page, tree_id)) << cmd << " " << args;
  }
}

// An argument of the wrong kind larger than the dispatcher makes a tree of is refused
// from its text, a channel handle is told from its text, and an answer quotes at most
// 64 bytes of what the page sent.
TEST_F(FullStart, ALargeArgumentIsToldFromItsTextAndAnAnswerQuotesLittleOfIt) {
  // Builds an array of 100001 ones, 200003 bytes of text: the bracket, 100000 times "1,", then
  // "1]".
  std::string ones = "[";
  for (int i = 0; i < 100000; ++i) ones += "1,";
  ones += "1]";
  const std::string long_name(100000, 'w');
  // The ellipsis comes on top of the 64 quoted bytes.
  const std::string cut = std::string(64, 'w') + "\u2026";
  // In the indicator row, ones.substr(1) drops the opening bracket, so the list reads
  // [{"kind":"SMA"},1,1,...]. The first element is a proper spec, and the refusal names the second
  // one, the integer 1.
  const struct {
    const char* cmd;
    std::string args;
    std::string expected;
  } cases[] = {
      {"focus_window", R"({"label":)" + ones + "}",
       "invalid args `label` for command `focus_window`: invalid type: sequence, expected a string"},
      {"subscribe_sync_bus", R"({"windowId":"main","onEvent":{"__channel":)" + ones + "}}",
       R"(invalid args `onEvent` for command `subscribe_sync_bus`: expected a channel handle {"__channel":ID})"},
      {"compute_chart_indicators", R"({"sessionKey":"k","specs":[{"kind":"SMA"},)" + ones.substr(1) + "}",
       "invalid args `specs` for command `compute_chart_indicators`: invalid type: integer `1`, expected struct "
       "IndicatorSpecRequest"},
      // A window's label as long as a name may be is quoted in part; a longer one is no name.
      {"focus_window", R"({"label":")" + std::string(4096, 'w') + R"("})", "window '" + cut + "' not found"},
      {"focus_window", R"({"label":")" + long_name + R"("})",
       "invalid args `label` for command `focus_window`: invalid value: a text of more than 4096 bytes, expected a "
       "name of at most 4096 bytes"},
      {"prefer_chart_source", R"({"market":")" + long_name + R"(","providerId":"x"})",
       "invalid args `market` for command `prefer_chart_source`: unknown variant `" + cut +
           "`, expected one of `CN`, `US`, `CRYPTO`"},
      {"open_detached_window", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","linkGroup":"RED","timeframe":")" + long_name + R"("})",
       "invalid args `timeframe` for command `open_detached_window`: invalid timeframe '" + cut + "'"},
  };
  std::uint64_t id = 5000;
  for (const auto& c : cases) EXPECT_EQ(text_call(id++, c.cmd, c.args), quoted(c.expected)) << c.cmd;
  // The command's own name is also text from the page, so the "not found" answer cuts it in the
  // same way.
  EXPECT_EQ(text_call(id++, long_name, "{}"), quoted("Command " + cut + " not found"));
}

TEST_F(FullStart, RawBodyFailsKeyedArgumentsOnly) {
  // Builds the call by hand because make_call takes arguments as JSON, while this payload is plain
  // bytes.
  auto raw_call = [&](std::uint64_t id, std::string cmd) {
    platform::IncomingCall c;
    c.id = id;
    c.cmd = std::move(cmd);
    c.payload = CommandPayload::raw("bytes");
    c.page = page;
    h.dispatcher.handle(std::move(c));
    return answer(*page, id);
  };
  // The reason differs from that of a missing key: it says that the call carried bytes, where no
  // key could be looked up.
  EXPECT_EQ(raw_call(100, "list_drawings"),
            quoted("invalid args `symbolId` for command `list_drawings`: command list_drawings expected a value for "
                   "key symbolId but the IPC call used a bytes payload"));
  // No keyed argument: a raw body changes nothing.
  EXPECT_EQ(raw_call(101, "list_workspace_layouts"), "[]");
  // The version is spelled out here and again in the NoStorage test, so both must change along
  // with the application's version.
  EXPECT_EQ(raw_call(102, "get_app_version").find("\"version\":\"0.2.1\""), 1u);
}

TEST_F(FullStart, SyncCommandsAnswerBeforeDispatchReturnsAsyncOnesLater) {
  // Calls dispatch_command directly to see its result, which tells whether the name is known, not
  // whether the command succeeded.
  EXPECT_TRUE(h.dispatcher.dispatch_command(make_call(200, "startup_storage_error", "{}", page)));
  // Uses has, which does not wait: the reply must already be there when dispatch_command returns.
  EXPECT_TRUE(page->has(200));
  // An asynchronous command whose arguments are refused is still accepted.
  EXPECT_TRUE(h.dispatcher.dispatch_command(make_call(201, "list_drawings", "{}", page)));
  EXPECT_EQ(answer(*page, 201),
            quoted("invalid args `symbolId` for command `list_drawings`: command list_drawings missing required key symbolId"));
  // An unknown name gives false and no reply from this function. Through handle, the same case is
  // answered with "not found".
  EXPECT_FALSE(h.dispatcher.dispatch_command(make_call(202, "no_such_command", "{}", page)));
  // Checked after the wait for 201, so that a second reply to either call has had some time to
  // show up.
  EXPECT_EQ(page->times_answered(200), 1);
  EXPECT_EQ(page->times_answered(201), 1);
  EXPECT_EQ(page->times_answered(202), 0);
}

TEST_F(FullStart, PlanSessionsOfACryptoSymbolAreEmpty) {
  EXPECT_EQ(call("plan_sessions", R"({"symbol":"CRYPTO:BRIDGE:BTCUSDT","timeframe":"1m"})"), "[]");
  // This command refuses a malformed symbol while reading its arguments. Only the start of the
  // message is compared; the reason behind it is left open.
  EXPECT_NE(call("plan_sessions", R"({"symbol":"nonsense","timeframe":"1m"})").find("invalid args `symbol` for command `plan_sessions`: "),
            std::string::npos);
}

TEST_F(FullStart, PlanCommandsRunOnTheStartedMonitor) {
  // A fresh folder holds no plans. An empty list, not a "not available" answer, shows that the
  // plan monitor exists.
  EXPECT_EQ(call("list_trade_plans"), "[]");
  EXPECT_EQ(call("take_plan_focus"), "null");
}

TEST_F(FullStart, NetworkProxyIsNormalisedStoredAndCleared) {
  EXPECT_EQ(call("get_network_proxy"), "null");
  // Spaces around the address and the final slash go, and scheme and host become lower case; the
  // reply is the stored form, not the text sent.
  EXPECT_EQ(call("set_network_proxy", R"({"proxyUrl":"  HTTP://Proxy.Local:7890/ "})"), "\"http://proxy.local:7890\"");
  EXPECT_EQ(call("get_network_proxy"), "\"http://proxy.local:7890\"");
  // Reads the store directly, since get_network_proxy alone would not show that the setting was
  // written there.
  auto stored = h.app.objects().store.get()->get_setting("network_proxy_url");
  // Two layers: the outer value says that the read worked, the inner optional whether the setting
  // exists.
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, std::optional<std::string>("http://proxy.local:7890"));
  // A refused address changes nothing.
  EXPECT_EQ(call("set_network_proxy", R"({"proxyUrl":"socks5://127.0.0.1:1080"})").find("\"invalid provider configuration: "), 0u);
  EXPECT_EQ(call("get_network_proxy"), "\"http://proxy.local:7890\"");
  // An address of nothing but spaces clears the proxy, and the setting is then absent from the
  // store instead of being kept as an empty text.
  EXPECT_EQ(call("set_network_proxy", R"({"proxyUrl":"   "})"), "null");
  EXPECT_EQ(call("get_network_proxy"), "null");
  stored = h.app.objects().store.get()->get_setting("network_proxy_url");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->has_value());
}

TEST(NoStorage, CommandsNeedingTheDatabaseFailWhileTheRestWork) {
  TempDir dir;
  // A regular file where the data folder should be: the folder cannot be created.
  const auto blocker = dir.path() / "not-a-folder";
  { std::FILE* f = std::fopen(blocker.c_str(), "w"); std::fputs("x", f); std::fclose(f); }
  // The path runs through a regular file, so the database cannot open, yet the harness must still
  // come up and take calls.
  AppHarness h(blocker / "data");
  auto page = std::make_shared<RecordingPage>();
  std::uint64_t id = 1;
  auto call = [&](const std::string& cmd, const std::string& args) {
    h.dispatcher.handle(make_call(id, cmd, args, page));
    // The id moves on only after the reply has been fetched, so handle and answer use the same
    // number.
    return answer(*page, id++);
  };
  const std::string reason = call("startup_storage_error", "{}");
  const std::string db = (blocker / "data" / "orvex.sqlite").string();
  // rfind with position 0 tests only the start of the text. The part after the dash is left open
  // because it depends on the system's own error.
  EXPECT_EQ(reason.rfind("\"" + db + " — ", 0), 0u) << reason;
  // The symbolId is there for list_drawings, which would otherwise be refused for a missing key
  // before it could report the database. Commands that do not declare the key ignore it.
  for (std::string cmd : {"list_drawings", "get_core_runtime_stats", "list_custom_indicators", "get_network_proxy"}) {
    const std::string got = call(cmd, R"({"symbolId":"x"})");
    EXPECT_NE(got.find("is not available (the database did not open at start-up)"), std::string::npos) << cmd << got;
  }
  // The plan commands miss the monitor, not the store, so their answer names another object than
  // the loop above expects.
  EXPECT_EQ(call("list_trade_plans", "{}"), quoted(missing_object("monitor", "list_trade_plans").text));
  EXPECT_EQ(call("get_app_version", "{}").find("\"version\":\"0.2.1\""), 1u);
  // Checking a formula needs no database: the broken source "(" gives a normal result with valid
  // set to false, not a failed call.
  EXPECT_EQ(call("validate_custom_indicator", R"({"source":"("})").find("{\"valid\":false"), 0u);
  EXPECT_EQ(h.hub(), nullptr);
}

TEST(AppObjects, ASlotKeepsTheFirstObjectSetInIt) {
  AppObjects objects;
  auto first = std::make_shared<StartupStorageError>(StartupStorageError{"first"});
  EXPECT_TRUE(objects.startup.set(first));
  // A second set is refused with false and leaves the first object in place, as the next check
  // shows.
  EXPECT_FALSE(objects.startup.set(std::make_shared<StartupStorageError>(StartupStorageError{"second"})));
  EXPECT_EQ(objects.startup.get()->reason, std::optional<std::string>("first"));
  // A slot that was never set gives null, so users of a slot have to test for it.
  EXPECT_EQ(objects.downloads.get(), nullptr);
  objects.clear();
  EXPECT_EQ(objects.startup.get(), nullptr);
  // After clear only the test's own pointer is left, so the slots kept no hidden share that would
  // hold the object alive.
  EXPECT_EQ(first.use_count(), 1);
}

// The two counters are independent: taking ids 1 and 2 does not move the window labels, which
// start at qx-win-1.
TEST(Counters, HandOutIdsAndWindowLabelsFromOne) {
  platform::IdSource ids;
  EXPECT_EQ(ids.take(), 1u);
  EXPECT_EQ(ids.take(), 2u);
  platform::WindowLabels windows;
  EXPECT_EQ(windows.take(), "qx-win-1");
  EXPECT_EQ(windows.take(), "qx-win-2");
}

}  // namespace
}  // namespace qx::app
