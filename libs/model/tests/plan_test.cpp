/*
 * Checks how TradePlan and its parts are read from and written to JSON, with exact comparison of
 * output and error messages. A full plan and a minimal one serve as base texts, and most error
 * cases are made by swapping one fragment of the minimal plan. Inputs usually run through two
 * readers, one working on text and one on an already parsed value, because the two can report
 * different errors for the same input. Later tests move outward to the scope and account records,
 * command arguments, the nesting limit and the writers that add a plan to an enclosing object.
 */
#include <gtest/gtest.h>

#include "plan_test_util.hpp"
#include "qx/model/plan.hpp"

namespace qx {
namespace {

using plan_test::text_message;
using plan_test::via_text;
using plan_test::via_value;

// Every member present, as the writer produces it.
constexpr const char* kFullPlan =
    R"({"id":"p1","name":"NVDA breakout","enabled":true,)"
    R"("scope":{"symbol":"US:NASDAQ:NVDA","timeframe":"1h","adjustment":"HFQ","session":"REGULAR"},)"
    R"("side":"LONG","evaluationMode":"ON_BAR_CLOSE","exitMode":"TOUCH",)"
    R"("triggerPolicy":{"repeat":"COOLDOWN_SECONDS","cooldownSec":300},)"
    R"("logic":{"op":"AND","conditions":[{"type":"CROSS_UP","left":{"ref":"bar:close"},"right":{"ref":"drawing:d1:top"},"toleranceAbs":0.0,"tolerancePct":0.5}]},)"
    R"("initialQty":2.0,"entryEstimatedPrice":100.5,"account":{"equity":10000.0,"currency":"USD","maxRiskPct":1.5},)"
    R"("scaleIns":[{"id":"s1","condition":{"type":"LT","left":{"ref":"price:last"},"right":{"value":95.0},"toleranceAbs":0.0,"tolerancePct":0.0},"qty":1.0,"estimatedPrice":95.0,"label":"dip"}],)"
    R"("stopLoss":{"value":90.0},)"
    R"("takeProfits":[{"id":"t1","level":{"ref":"indicator:ema20:value"},"sizeMode":"PERCENT","sizeValue":50.0,"label":"half"}],)"
    R"("thesis":"","tags":["breakout","swing"],"sound":{"custom":"Ping"}})";

// The same plan in the array form, its legs, scope and account in theirs.
constexpr const char* kFullPlanArray =
    R"(["p1","NVDA breakout",true,["US:NASDAQ:NVDA","1h","HFQ","REGULAR"],"LONG","ON_BAR_CLOSE","TOUCH",)"
    R"(["COOLDOWN_SECONDS",300],)"
    R"({"op":"AND","conditions":[{"type":"CROSS_UP","left":{"ref":"bar:close"},"right":{"ref":"drawing:d1:top"},"tolerancePct":0.5}]},)"
    R"(2,100.5,[10000,"USD",1.5],)"
    R"([["s1",{"type":"LT","left":{"ref":"price:last"},"right":{"value":95}},1,95,"dip"]],)"
    R"({"value":90},[["t1",{"ref":"indicator:ema20:value"},"PERCENT",50,"half"]],"",["breakout","swing"],{"custom":"Ping"}])";

// Only the eight required members.
constexpr const char* kMinimalPlan =
    R"({"id":"p2","name":"n","enabled":false,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m","adjustment":"NONE"},)"
    R"("side":"SHORT","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},"logic":{"op":"OR","conditions":[]}})";

// What the writer makes of it: defaults filled in, absent members left out, no stop loss as null.
constexpr const char* kMinimalPlanWritten =
    R"({"id":"p2","name":"n","enabled":false,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m","adjustment":"NONE"},)"
    R"("side":"SHORT","evaluationMode":"ON_TICK","exitMode":"SAMPLED_PRICE","triggerPolicy":{"repeat":"ONCE"},)"
    R"("logic":{"op":"OR","conditions":[]},"initialQty":1.0,"scaleIns":[],"stopLoss":null,"takeProfits":[],"sound":"default"})";

// Swaps the first occurrence only. If `from` is not found, the test is marked as failed and the
// text comes back unchanged, so a fixture edit cannot quietly turn a case into a test of the
// unmodified plan. Replacing `"logic"` with `"tags":null,"logic"` inserts a member just ahead of
// it.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The object text is its own expected output, so members must be written in exactly the fixture's
// order. Both array inputs must produce that same object text, since the writer has a single
// output form whatever was read.
TEST(TradePlan, FullPlanRoundTripsInEveryForm) {
  EXPECT_EQ(via_text<TradePlan>(kFullPlan), kFullPlan);
  EXPECT_EQ(via_value<TradePlan>(kFullPlan), kFullPlan);
  EXPECT_EQ(via_text<TradePlan>(kFullPlanArray), kFullPlan);
  EXPECT_EQ(via_value<TradePlan>(kFullPlanArray), kFullPlan);
  auto plan = json::read_trade_plan_json(kFullPlan);
  ASSERT_TRUE(plan);
  // Guards against a reader and writer that agree with each other but store the wrong thing: the
  // members are compared with values built in code.
  EXPECT_EQ(plan->triggerPolicy, TriggerPolicy::cooldown_seconds(300));
  EXPECT_EQ(plan->sound, Sound::custom("Ping"));
  EXPECT_EQ(plan->thesis, std::optional<std::string>(""));
  // Writing twice gives the same bytes.
  EXPECT_EQ(json::to_json(*plan), json::to_json(*json::read_trade_plan_json(json::to_json(*plan))));
}

// Absent members are not handled alike on output. A missing `stopLoss` is written as null and
// missing legs as empty lists, while `account`, `thesis` and empty `tags` are left out altogether.
TEST(TradePlan, MissingOptionalMembersTakeTheirDefaults) {
  EXPECT_EQ(via_text<TradePlan>(kMinimalPlan), kMinimalPlanWritten);
  EXPECT_EQ(via_value<TradePlan>(kMinimalPlan), kMinimalPlanWritten);
  // The written form must be a fixed point: reading it, including its `"stopLoss":null`, and
  // writing again changes nothing.
  EXPECT_EQ(via_text<TradePlan>(kMinimalPlanWritten), kMinimalPlanWritten);
  auto plan = json::read_trade_plan_json(kMinimalPlan);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->exitMode, ExitMode::SAMPLED_PRICE);
  EXPECT_EQ(plan->initialQty, 1.0);
  EXPECT_EQ(plan->sound, Sound());
  // Nulls of optional members read as absent; tags with one element are written.
  std::string nulls = replace(kMinimalPlan, R"("logic")",
                              R"("entryEstimatedPrice":null,"account":null,"stopLoss":null,"thesis":null,"tags":["x"],"logic")");
  // Only `tags` survives from the inserted members, and it moves from before `logic` to just
  // before `sound`, because output follows the writer's order and not the input's.
  EXPECT_EQ(via_text<TradePlan>(nulls), replace(kMinimalPlanWritten, R"("sound")", R"("tags":["x"],"sound")"));
  EXPECT_EQ(via_value<TradePlan>(nulls), replace(kMinimalPlanWritten, R"("sound")", R"("tags":["x"],"sound")"));
}

TEST(TradePlan, ArrayFormLengths) {
  // Nine values (id through logic) read with everything after defaulted.
  std::string nine =
      R"(["p2","n",false,["CRYPTO:BINANCE:BTCUSDT","15m","NONE"],"SHORT","ON_TICK","SAMPLED_PRICE",["ONCE"],{"op":"OR","conditions":[]}])";
  EXPECT_EQ(via_text<TradePlan>(nine), kMinimalPlanWritten);
  EXPECT_EQ(via_value<TradePlan>(nine), kMinimalPlanWritten);
  std::string six = R"(["p2","n",false,["CRYPTO:BINANCE:BTCUSDT","15m","NONE"],"SHORT","ON_TICK"])";
  // Six values report length 7, not 6. Position 6, `exitMode`, has a default, so reading fails
  // first at position 7, `triggerPolicy`, which is required.
  EXPECT_EQ(text_message<TradePlan>(six), "invalid length 7, expected struct TradePlan with 18 elements");
  EXPECT_EQ(via_value<TradePlan>(six), "invalid length 7, expected struct TradePlan with 18 elements");
  std::string nineteen = std::string(kFullPlanArray);
  // Goes in just before the closing bracket, turning the 18 values into 19.
  nineteen.insert(nineteen.size() - 1, ",1");
  // The text reader stops after the 18th value and finds something other than a closing bracket.
  // The parsed array knows its full size, so the other reader can name 19.
  EXPECT_EQ(text_message<TradePlan>(nineteen), "trailing characters");
  EXPECT_EQ(via_value<TradePlan>(nineteen), "invalid length 19, expected fewer elements in array");
  // `via_text` keeps the line and column of an error; `text_message` compares without them, and
  // errors from a parsed value have no position.
  EXPECT_EQ(via_text<TradePlan>("[]"), "invalid length 0, expected struct TradePlan with 18 elements at line 1 column 2");
  EXPECT_EQ(via_value<TradePlan>("[]"), "invalid length 0, expected struct TradePlan with 18 elements");
  EXPECT_EQ(via_value<TradePlan>(R"(["p","n"])"), "invalid length 2, expected struct TradePlan with 18 elements");
}

// Problems met while reading a member win over missing members, which are reported only after the
// record ends. With `logic` replaced by `zzz`, the message is about the unknown key and not the
// missing one. When several members are missing, the first in declared order is named, as with
// `id`, `name` and `enabled` removed together. Key names are case-sensitive, so `Id` is unknown.
TEST(TradePlan, ErrorsOfTheRecordAndItsMembers) {
  const std::string p = kMinimalPlan;
  // The first of the record's keys, as a reason names a long list.
  const char* plan_keys = "`id`, `name`, `enabled`, `scope`, `side`, `evaluationMode`, `exitMode`, `triggerPolicy`, `logic`, \u2026";
  // Two expectations per input, because the readers disagree in places. A null `sound` or
  // `exitMode` is `expected value` from text but an invalid type from a parsed value.
  struct Case {
    std::string input;
    std::string text;   // message from text
    std::string value;  // message from a parsed value ("" = same as text)
  } cases[] = {
      {"{}", "missing field `id`", ""},
      {"null", "invalid type: null, expected struct TradePlan", ""},
      {R"("plan")", "invalid type: string \"plan\", expected struct TradePlan", ""},
      {replace(p, R"("id":"p2","name":"n","enabled":false,)", ""), "missing field `id`", ""},
      {replace(p, R"("logic":{"op":"OR","conditions":[]})", R"("zzz":1)"),
       std::string("unknown field `zzz`, expected one of ") + plan_keys, ""},
      {replace(p, R"("id":"p2")", R"("Id":"x","id":"p2")"), std::string("unknown field `Id`, expected one of ") + plan_keys, ""},
      {replace(p, R"("enabled":false)", R"("enabled":1)"), "invalid type: integer `1`, expected a boolean", ""},
      // Text meets "enabled" first; a parsed value visits keys in byte order and meets "enabled" too.
      {replace(p, R"("enabled":false)", R"("enabled":1,"zzz":1)"), "invalid type: integer `1`, expected a boolean", ""},
      // Text meets the undeclared key first; a parsed value meets "Note" before "enabled".
      {replace(p, R"("id":"p2")", R"("id":"p2","Note":1)"), std::string("unknown field `Note`, expected one of ") + plan_keys,
       ""},
      {replace(p, R"("logic")", R"("initialQty":true,"logic")"), "invalid type: boolean `true`, expected f64", ""},
      {replace(p, R"("logic")", R"("initialQty":null,"logic")"), "invalid type: null, expected f64", ""},
      {replace(p, R"("logic")", R"("tags":null,"logic")"), "invalid type: null, expected a sequence", ""},
      {replace(p, R"("logic")", R"("scaleIns":null,"logic")"), "invalid type: null, expected a sequence", ""},
      {replace(p, R"("logic")", R"("tags":["a",1],"logic")"), "invalid type: integer `1`, expected a string", ""},
      {replace(p, R"("logic")", R"("sound":null,"logic")"), "expected value", "invalid type: null, expected string or map"},
      {replace(p, R"("logic")", R"("exitMode":null,"logic")"), "expected value", "invalid type: null, expected string or map"},
      {replace(p, R"("name":"n")", R"("name":"n","name":"m")"), "duplicate field `name`", "ok"},
      {replace(p, R"("logic":{"op":"OR","conditions":[]})", R"("logic":{"op":"OR"})"),
       "data did not match any variant of untagged enum Condition", ""},
      {replace(p, R"("logic")", R"("stopLoss":{"ref":"bar:bogus"},"logic")"),
       "data did not match any variant of untagged enum Operand", ""},
      {replace(p, R"("CRYPTO:BINANCE:BTCUSDT")", R"("BTCUSDT")"),
       "invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE", ""},
      {replace(p, R"("15m")", R"("0m")"), "invalid timeframe '0m'", ""},
      {replace(p, R"(,"adjustment":"NONE")", ""), "missing field `adjustment`", ""},
      {replace(p, R"("logic")", R"("account":{"equity":1},"logic")"), "missing field `currency`", ""},
      {replace(p, R"("logic")", R"("account":{"equity":1,"currency":"USD","broker":"x"},"logic")"),
       "unknown field `broker`, expected one of `equity`, `currency`, `maxRiskPct`", ""},
      {replace(p, R"("logic")", R"("account":[1],"logic")"), "invalid length 1, expected struct PlanAccount with 3 elements",
       ""},
      {replace(p, R"("logic")", R"("takeProfits":[{"id":"t","level":{"value":1},"sizeMode":"SHARES"}],"logic")"),
       "missing field `sizeValue`", ""},
      {replace(p, R"("logic")", R"("takeProfits":[["t",{"value":1},"SHARES"]],"logic")"),
       "invalid length 3, expected struct TakeProfitLeg with 5 elements", ""},
      {replace(p, R"("logic")", R"("takeProfits":[{"id":"t","level":{"value":1},"sizeMode":"SHARE","sizeValue":1}],"logic")"),
       "unknown variant `SHARE`, expected one of `PERCENT`, `SHARES`, `REMAINING`", ""},
      {replace(p, R"("logic")", R"("scaleIns":[{"id":"s","condition":{"op":"OR","conditions":[]},"qty":1,"size":2}],"logic")"),
       "unknown field `size`, expected one of `id`, `condition`, `qty`, `estimatedPrice`, `label`", ""},
      {replace(p, R"("logic")", R"("scaleIns":[7],"logic")"), "invalid type: integer `7`, expected struct ScaleInLeg", ""},
      {replace(p, R"("logic")", R"("takeProfits":[{"id":"t","level":{"value":1},"sizeMode":"SHARES","sizeValue":1,"x":0}],"logic")"),
       "unknown field `x`, expected one of `id`, `level`, `sizeMode`, `sizeValue`, `label`", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_message<TradePlan>(c.input), c.text) << c.input;
    std::string want = c.value.empty() ? c.text : c.value;
    // No prefix marks success here: the result is either the written JSON or the bare error
    // message.
    std::string got = via_value<TradePlan>(c.input);
    // `ok` is for the repeated `name`. Text sees both keys and refuses, but parsing into a value
    // has already merged them, so the plan reads. Only the opening brace is checked, which leaves
    // open which of the two names is kept.
    if (want == "ok") EXPECT_EQ(got.rfind("{", 0), 0u) << c.input;
    else EXPECT_EQ(got, want) << c.input;
  }
}

// Scope is more lenient than the plan around it, which refuses undeclared keys. Here `label` is
// skipped along with its nested content, and a null `session` counts as absent. In the array form
// `session` may be left off, but two values fail at position 2, `adjustment`.
TEST(TradePlan, ScopeSkipsUnknownKeysAndTakesArrays) {
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"symbol":"US:NASDAQ:AAPL","timeframe":"1d","adjustment":"QFQ","label":{"x":[1]},"session":null})",
       R"({"symbol":"US:NASDAQ:AAPL","timeframe":"1d","adjustment":"QFQ"})"},
      {R"(["US:NASDAQ:AAPL","1d","QFQ"])", R"({"symbol":"US:NASDAQ:AAPL","timeframe":"1d","adjustment":"QFQ"})"},
      {R"(["US:NASDAQ:AAPL","1d","QFQ","PRE"])",
       R"({"symbol":"US:NASDAQ:AAPL","timeframe":"1d","adjustment":"QFQ","session":"PRE"})"},
      {R"(["US:NASDAQ:AAPL","1d"])", "invalid length 2, expected struct Scope with 4 elements"},
      {R"({"timeframe":"1d","adjustment":"QFQ"})", "missing field `symbol`"},
  };
  for (const auto& c : cases) {
    std::string want = c.want;
    // `text_message` puts `ok: ` before the JSON of a successful read and `via_value` does not.
    // The opening brace tells the expected JSON apart from an expected error.
    EXPECT_EQ(text_message<Scope>(c.input), want.rfind("{", 0) == 0 ? "ok: " + want : want) << c.input;
    EXPECT_EQ(via_value<Scope>(c.input), want) << c.input;
  }
  EXPECT_EQ(text_message<Scope>("null"), "invalid type: null, expected struct Scope");
  // The parse results are dereferenced unchecked, so these literals have to stay valid.
  Scope s{*SymbolId::parse("US:NASDAQ:AAPL"), *Timeframe::parse("1h"), AdjustmentMode::HFQ, SessionKind::POST};
  // Going through a JSON value sorts the keys by bytes, so `adjustment` comes first here, whereas
  // the direct writer starts with `symbol`.
  EXPECT_EQ(json::to_json_text(json::write_scope_json_value(s)),
            R"({"adjustment":"HFQ","session":"POST","symbol":"US:NASDAQ:AAPL","timeframe":"1h"})");
}

TEST(TradePlan, AccountProfileTextAndReply) {
  EXPECT_EQ(via_text<PlanAccount>(R"( {"currency":"USD","equity":5} )"), R"({"equity":5.0,"currency":"USD"})");
  // The third value, `maxRiskPct`, may be left off the array and is then left out of the output
  // too.
  EXPECT_EQ(via_text<PlanAccount>(R"([5,"USD"])"), R"({"equity":5.0,"currency":"USD"})");
  // All three values are read, null being a valid `maxRiskPct`; the error points at the extra 1 in
  // column 15.
  EXPECT_EQ(via_text<PlanAccount>(R"([5,"USD",null,1])"), "trailing characters at line 1 column 15");
  // Column 20 is the closing quote of the second `equity`, so a duplicate is refused as soon as
  // its key is read, before its value.
  EXPECT_EQ(via_text<PlanAccount>(R"({"equity":1,"equity":2,"currency":"USD"})"),
            "duplicate field `equity` at line 1 column 20");
  EXPECT_EQ(via_text<PlanAccount>(R"({"equity":1,"currency":"USD"} x)"), "trailing characters at line 1 column 31");
  EXPECT_EQ(via_value<PlanAccount>(R"({"equity":1,"currency":"USD","note":1})"),
            "unknown field `note`, expected one of `equity`, `currency`, `maxRiskPct`");
  auto account = json::read_plan_account_json(R"({"equity":10000,"currency":"CNY","maxRiskPct":2})");
  ASSERT_TRUE(account);
  EXPECT_EQ(json::encode_plan_account_json(*account), R"({"equity":10000.0,"currency":"CNY","maxRiskPct":2.0})");
  json::TextReader r(" null");
  // Two layers are checked below: the read itself must succeed, and the optional inside it must be
  // empty, since null is a valid absent account.
  auto none = json::JsonCodec<std::optional<PlanAccount>>::read(r);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The readers take a command name and a key, and wrap a failure as ``invalid args `key` for
// command `name`: reason``. The reason is either the plan reader's own message or a complaint
// about the payload, such as an absent key.
TEST(TradePlan, CommandArguments) {
  auto args = json::parse_json(std::string(R"({"plan":)") + kMinimalPlan + R"(,"profile":{"equity":1,"currency":"USD"},"bad":{"id":"x"}})");
  ASSERT_TRUE(args);
  CommandPayload payload(*args);
  auto plan = read_trade_plan_arg("save_trade_plan", "plan", payload);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(json::to_json(*plan), kMinimalPlanWritten);
  EXPECT_EQ(
      read_trade_plan_arg("save_trade_plan", "missing", payload).error().message(),
      "invalid args `missing` for command `save_trade_plan`: command save_trade_plan missing required key missing");
  // The comma is removed together with `logic`, which is the last member, so the text stays valid
  // JSON and the failure comes from the plan reader.
  auto no_logic = json::parse_json(std::string(R"({"plan":)") + replace(kMinimalPlan, R"(,"logic":{"op":"OR","conditions":[]})", "") + "}");
  EXPECT_EQ(read_trade_plan_arg("save_trade_plan", "plan", CommandPayload(*no_logic)).error().message(),
            "invalid args `plan` for command `save_trade_plan`: missing field `logic`");
  EXPECT_EQ(read_plan_account_arg("save_plan_account_profile", "profile", payload)->currency, "USD");
  // A raw payload carries bytes and has no keys to look up, so the error differs from that of a
  // missing key.
  EXPECT_EQ(
      read_plan_account_arg("save_plan_account_profile", "profile", CommandPayload::raw("x")).error().message(),
      "invalid args `profile` for command `save_plan_account_profile`: command save_plan_account_profile expected a "
      "value for key profile but the IPC call used a bytes payload");
  auto null_plan = json::parse_json("null");
  // For the optional reader null is a success with no plan, unlike the plain reader, which refuses
  // null.
  auto opt = json::read_opt_trade_plan_value(*null_plan);
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_value());
}

TEST(TradePlan, NestingLimitCoversTheWholePlan) {
  // The logic tree shares the plan's budget of 127 open arrays and objects: the plan
  // object and 63 group levels (two each) fill it exactly.
  auto nested = [](int groups, std::string_view innermost) {
    // Each group opens one object and one array, and the second loop closes them in the opposite
    // order, so `groups` levels add twice that many to the depth.
    std::string s;
    for (int i = 0; i < groups; ++i) s += R"({"op":"AND","conditions":[)";
    s += innermost;
    for (int i = 0; i < groups; ++i) s += "]}";
    return s;
  };
  // Depth is 1 for the plan plus 63 times 2 for the groups, 127 in all, the deepest input still
  // accepted.
  std::string full = replace(kMinimalPlan, R"({"op":"OR","conditions":[]})", nested(63, ""));
  EXPECT_TRUE(json::read_trade_plan_json(full));
  // One array more inside fails while buffering, although the same tree on its own is
  // within the budget (and is then refused for its shape).
  std::string deep = replace(kMinimalPlan, R"({"op":"OR","conditions":[]})", nested(63, "[]"));
  // The extra `[]` makes 1 + 126 + 1 = 128, one over the budget. The limit error must come through
  // as it is and not be turned into the general Condition mismatch.
  EXPECT_EQ(text_message<TradePlan>(deep), "recursion limit exceeded");
  // Without the plan object around it the same tree is 126 + 1 = 127 deep, so it passes the limit
  // and fails only because an empty array is not a condition.
  EXPECT_EQ(text_message<Condition>(nested(63, "[]")), "data did not match any variant of untagged enum Condition");
}

TEST(TradePlan, MemberWriters) {
  auto plan = json::read_trade_plan_json(kMinimalPlan);
  ASSERT_TRUE(plan);
  // The braces are added by hand; the ObjectWriter appends members to `out` and puts the commas
  // between them.
  std::string out = "{";
  json::ObjectWriter w(out);
  json::write_json_field_trade_plan(w, "plan", *plan);
  // An absent plan still writes its key, with null as the value, and an empty list is written as
  // `[]`, so a caller who wants a key left out must skip the call.
  json::write_json_field_opt_trade_plan(w, "none", std::nullopt);
  json::write_json_field_trade_plan_list(w, "plans", {});
  out += "}";
  EXPECT_EQ(out, std::string(R"({"plan":)") + kMinimalPlanWritten + R"(,"none":null,"plans":[]})");
}

}  // namespace
}  // namespace qx
