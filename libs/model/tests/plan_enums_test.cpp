/*
 * Pins the JSON forms of the plan enums, of Sound and of TriggerPolicy. Plain enums are checked
 * over their whole name table by one template, which writes each value and reads it back as a
 * string and as a one-key object. The failure tables then fix the exact messages, since text and
 * parsed values can word the same fault differently. TriggerPolicy has its own tests because it is
 * an object whose "repeat" member decides which other members matter.
 */
#include <gtest/gtest.h>

#include "plan_test_util.hpp"
#include "qx/model/plan_enums.hpp"

namespace qx {
namespace {

using plan_test::text_message;
using plan_test::via_text;
using plan_test::via_value;

// The index serves both as the enum's value and as the position of its name, so enumerators must
// count up from 0 in the order of EnumTraits<E>::names. Reordering one without the other makes the
// checks compare a value with itself under the wrong name, which still passes as long as reader
// and writer share the table.
template <class E>
void expect_every_name_round_trips() {
  for (std::size_t i = 0; i < json::EnumTraits<E>::names.size(); ++i) {
    E e = static_cast<E>(i);
    std::string text = json::to_json(e);
    EXPECT_EQ(text, "\"" + std::string(json::EnumTraits<E>::names[i]) + "\"");
    EXPECT_EQ(via_text<E>(text), text);
    EXPECT_EQ(via_value<E>(text), text);
    // The object form is accepted on reading but not kept: {"LONG":null} comes back as "LONG".
    std::string object = "{" + text + ":null}";
    EXPECT_EQ(via_text<E>(object), text);
    EXPECT_EQ(via_value<E>(object), text);
  }
}

TEST(PlanEnums, EveryValueRoundTripsInBothForms) {
  expect_every_name_round_trips<Side>();
  expect_every_name_round_trips<EvaluationMode>();
  expect_every_name_round_trips<ExitMode>();
  expect_every_name_round_trips<SignalKind>();
  expect_every_name_round_trips<TakeProfitSizeMode>();
  expect_every_name_round_trips<PlanStage>();
  // Sound cannot use the template, as custom carries a string. Each sample is already in the form
  // the writer gives, so it can serve as both input and expected output; an empty custom string
  // and an escaped quote must survive.
  for (const char* s : {R"("silent")", R"("default")", R"("bell")", R"("glass")", R"({"custom":"Ping"})",
                        R"({"custom":""})", R"({"custom":"a\"b"})"}) {
    EXPECT_EQ(via_text<Sound>(s), s);
    EXPECT_EQ(via_value<Sound>(s), s);
  }
  EXPECT_EQ(via_text<Sound>(R"({ "glass" : null })"), R"("glass")");
  EXPECT_EQ(json::to_json_text(json::write_sound_json_value(Sound::custom("Ping"))), R"({"custom":"Ping"})");
  EXPECT_EQ(Sound().name(), "default");
}

TEST(PlanEnums, UnknownNamesListTheNamesInOrder) {
  // Names are compared exactly: case matters, and the space in " ON_TICK" is not trimmed. The
  // wording depends on the size of the table, with two names joined by "or" and longer lists
  // introduced by "one of".
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {text_message<Side>(R"("long")"), "unknown variant `long`, expected `LONG` or `SHORT`"},
      {via_value<Side>(R"("Long")"), "unknown variant `Long`, expected `LONG` or `SHORT`"},
      {text_message<EvaluationMode>(R"("on_bar_close")"),
       "unknown variant `on_bar_close`, expected `ON_TICK` or `ON_BAR_CLOSE`"},
      {text_message<EvaluationMode>(R"(" ON_TICK")"), "unknown variant ` ON_TICK`, expected `ON_TICK` or `ON_BAR_CLOSE`"},
      {text_message<ExitMode>(R"("touch")"), "unknown variant `touch`, expected `SAMPLED_PRICE` or `TOUCH`"},
      {text_message<TakeProfitSizeMode>(R"("SHARE")"),
       "unknown variant `SHARE`, expected one of `PERCENT`, `SHARES`, `REMAINING`"},
      {text_message<PlanStage>(R"("waiting")"), "unknown variant `waiting`, expected one of `WAITING`, `MANAGING`, `COMPLETED`"},
      {via_value<SignalKind>(R"({"EXIT":null})"),
       "unknown variant `EXIT`, expected one of `ENTRY`, `SCALE_IN`, `STOP_LOSS`, `TAKE_PROFIT`, `EXIT_INDETERMINATE`"},
      {text_message<Sound>(R"("Bell")"), "unknown variant `Bell`, expected one of `silent`, `default`, `bell`, `glass`, `custom`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Escapes are decoded before the names are compared.
  EXPECT_EQ(via_text<EvaluationMode>(R"("ON\u005FTICK")"), R"("ON_TICK")");
}

TEST(PlanEnums, MalformedFormsFromTextAndValues) {
  // Text and parsed values part ways on shape. For {} the text reader has already opened the
  // object and wants a key, so it says "expected value", while the value reader can see the whole
  // map and asks for a single key. A wrong payload, such as 0 in {"SHORT":0}, gives the same
  // message on both routes.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      // text
      {text_message<Side>(R"({"SHORT":0})"), "invalid type: integer `0`, expected unit"},
      {text_message<ExitMode>(R"({"TOUCH":1})"), "invalid type: integer `1`, expected unit"},
      {text_message<Side>(R"({"SHORT":nul})"), "expected ident"},
      {text_message<Side>(R"({})"), "expected value"},
      {text_message<Side>(R"({"LONG":null,"SHORT":null})"), "expected value"},
      {text_message<Side>(R"({1:null})"), "key must be a string"},
      {text_message<Side>(R"({"LONG" null})"), "expected `:`"},
      {text_message<Side>(R"({"LONG")"), "EOF while parsing an object"},
      {text_message<Side>(R"({"LONG":null)"), "EOF while parsing an object"},
      {text_message<Side>(R"({)"), "EOF while parsing an object"},
      {text_message<Side>(""), "EOF while parsing a value"},
      {text_message<Side>("null"), "expected value"},
      {text_message<Side>("1"), "expected value"},
      {text_message<Side>(R"(["LONG"])"), "expected value"},
      {text_message<Sound>(R"("custom")"), "invalid type: unit variant, expected newtype variant"},
      {text_message<Sound>(R"({"custom":null})"), "invalid type: null, expected a string"},
      {text_message<Sound>(R"({"bell":"x"})"), "invalid type: string \"x\", expected unit"},
      // parsed values
      {via_value<Side>(R"({"SHORT":0})"), "invalid type: integer `0`, expected unit"},
      {via_value<Side>(R"({})"), "invalid value: map, expected map with a single key"},
      {via_value<Side>(R"({"LONG":null,"SHORT":null})"), "invalid value: map, expected map with a single key"},
      {via_value<Side>("null"), "invalid type: null, expected string or map"},
      {via_value<Side>("[]"), "invalid type: sequence, expected string or map"},
      {via_value<Sound>(R"("custom")"), "invalid type: unit variant, expected newtype variant"},
      {via_value<Sound>(R"({"custom":null})"), "invalid type: null, expected a string"},
      {via_value<Sound>(R"({"silent":null})"), R"("silent")"},
      {via_value<Sound>(R"({"silent":null,"bell":null})"), "invalid value: map, expected map with a single key"},
      {via_value<Sound>("true"), "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PlanEnums, ObjectFormTakesANestingLevel) {
  // The 127 brackets are entered and eaten by hand, which leaves the reader at the "{" with its
  // allowance used up. The object would be level 128, so it is refused before its key is looked
  // at.
  std::string deep = std::string(127, '[') + R"({"LONG":null})";
  json::TextReader r(deep);
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(r.enter());
    r.eat();
  }
  EXPECT_EQ(json::JsonCodec<Side>::read(r).error().message, "recursion limit exceeded");
}

TEST(TriggerPolicy, WritesTheTagFirst) {
  // The tag comes first in text, and cooldownSec is written just for the variant that has it.
  EXPECT_EQ(json::to_json(TriggerPolicy::once()), R"({"repeat":"ONCE"})");
  EXPECT_EQ(json::to_json(TriggerPolicy::once_per_bar()), R"({"repeat":"ONCE_PER_BAR"})");
  EXPECT_EQ(json::to_json(TriggerPolicy::cooldown_seconds(300)), R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":300})");
}

TEST(TriggerPolicy, ReadsFromTextAndValuesAlike) {
  // In object form the tag may come late, and members the variant does not use are dropped, even
  // cooldownSec beside ONCE. The array form is stricter: the tag is the first element and the
  // lengths in the messages leave it out, so ["ONCE",1] is length 1 where 0 is expected. The
  // seconds must be an integer from 0 to 4294967295; 3e2 is refused because it reads as the
  // floating point number 300.0.
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"repeat":"ONCE"})", R"({"repeat":"ONCE"})"},
      {R"({"repeat":"ONCE_PER_BAR"})", R"({"repeat":"ONCE_PER_BAR"})"},
      {R"({"cooldownSec":90,"repeat":"COOLDOWN_SECONDS"})", R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":90})"},
      {R"({"repeat":"ONCE","cooldownSec":90,"note":[1,2]})", R"({"repeat":"ONCE"})"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":30,"x":{"y":null}})", R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":30})"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":0})", R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":0})"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":4294967295})",
       R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":4294967295})"},
      {R"(["ONCE"])", R"({"repeat":"ONCE"})"},
      {R"(["COOLDOWN_SECONDS",45])", R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":45})"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":90.0})", "invalid type: floating point `90.0`, expected u32"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":3e2})", "invalid type: floating point `300.0`, expected u32"},
      {R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"repeat":"COOLDOWN_SECONDS"})", "missing field `cooldownSec`"},
      {R"({})", "missing field `repeat`"},
      {R"([])", "missing field `repeat`"},
      {R"({"repeat":"once"})", "unknown variant `once`, expected one of `ONCE`, `ONCE_PER_BAR`, `COOLDOWN_SECONDS`"},
      {R"({"repeat":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("ONCE")", "invalid type: string \"ONCE\", expected internally tagged enum TriggerPolicy"},
      {R"(null)", "invalid type: null, expected internally tagged enum TriggerPolicy"},
      {R"(["ONCE",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["COOLDOWN_SECONDS"])", "invalid length 0, expected struct variant TriggerPolicy::CooldownSeconds with 1 element"},
      {R"(["COOLDOWN_SECONDS",45,1])", "invalid length 2, expected 1 element in sequence"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    std::string want = c.want;
    // As in the other tables, a leading "{" marks an expected success, which the text route
    // prefixes with "ok: " and the value route does not.
    bool ok = want.rfind("{", 0) == 0;
    EXPECT_EQ(text_message<TriggerPolicy>(c.input), ok ? "ok: " + want : want) << c.input;
    EXPECT_EQ(via_value<TriggerPolicy>(c.input), want) << c.input;
  }
}

TEST(TriggerPolicy, DuplicatesAndPositionsFromText) {
  // A repeated tag fails even when both values agree, and at the end of the second key, column 25,
  // before its value is read. A missing field is known only once the object closes, so the error
  // further down points at its brace, column 29.
  EXPECT_EQ(via_text<TriggerPolicy>(R"({"repeat":"ONCE","repeat":"ONCE"})"), "duplicate field `repeat` at line 1 column 25");
  EXPECT_EQ(text_message<TriggerPolicy>(R"({"repeat":"COOLDOWN_SECONDS","cooldownSec":1,"cooldownSec":2})"),
            "duplicate field `cooldownSec`");
  EXPECT_EQ(via_text<TriggerPolicy>(R"({"repeat":"COOLDOWN_SECONDS"})"), "missing field `cooldownSec` at line 1 column 29");
  EXPECT_EQ(via_text<TriggerPolicy>(R"({"repeat":"NEVER"})"),
            "unknown variant `NEVER`, expected one of `ONCE`, `ONCE_PER_BAR`, `COOLDOWN_SECONDS` at line 1 column 17");
  // Held members must still be well-formed JSON.
  EXPECT_EQ(via_text<TriggerPolicy>(R"({"repeat":"ONCE","x":[1,}})"), "expected value at line 1 column 25");
  // Empty input has no character to point at, so the column is 0; the "x" below is at column 1.
  EXPECT_EQ(via_text<TriggerPolicy>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(via_text<TriggerPolicy>("x"), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace qx
