/*
 * Checks with GoogleTest how records are read from JSON and written back, and how command
 * arguments are found and decoded. Four small structs are bound to JSON by RecordTraits
 * specializations, and the tests push literals through two routes: straight from text, or parsed
 * to a tree first. Both helpers reduce the outcome to one string, so a single comparison covers
 * values and error texts alike. The CommandArgs tests do the same one level up, comparing payloads
 * held as a tree, as text and as raw bytes. Error wording and column numbers are compared exactly,
 * so a change of either in the codec shows up here.
 */
#include <gtest/gtest.h>

#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"

namespace qx::json {
namespace {

// Small records that exercise every rule of the generic reader and writer.
struct Rule {
  std::string kind;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Mixes the field kinds the codec tells apart: required strings and a list, an optional written as
// null, an optional left out when empty, and two with defaults. Tests initialise it by position,
// so member order matters here as well as in the traits.
struct Group {
  std::string id;
  std::string name;
  std::vector<std::string> symbols;
  std::optional<double> weight;
  std::optional<std::string> note;
  double qty = 1.0;
  bool pinned = false;
};

// Refuses unknown keys through its traits, while an absent price still reads as an empty optional
// and is written back as null.
struct Strict {
  std::string id;
  std::optional<double> price;
};

struct Counter {
  std::uint64_t next = 0;
};

}  // namespace

// The unnamed namespace is closed above because an explicit specialization has to stand in a
// namespace that encloses the primary template. It also has to come before the first use that
// would instantiate it.
template <>
struct RecordTraits<Rule> {
  // This name, not the C++ type's, appears in error texts: reading `5` as a Rule gives "expected
  // struct SessionRule".
  static constexpr std::string_view name = "SessionRule";
  // Tuple order is the order in which keys are written and the position of each field in the array
  // form, so `["REGULAR",570,900]` fills kind, start, end. Reordering the entries changes both.
  static constexpr auto fields =
      std::make_tuple(field("kind", &Rule::kind), field("start", &Rule::start), field("end", &Rule::end));
};

template <>
struct RecordTraits<Group> {
  static constexpr std::string_view name = "WatchlistGroup";
  // `weight` has no modifier, so it is written as null and needs its slot in an array. `note`
  // disappears from the output when empty. `qty` and `pinned` fall back to 1.0 and false, which
  // also lets an array stop before them.
  static constexpr auto fields = std::make_tuple(
      field("id", &Group::id), field("name", &Group::name), field("symbols", &Group::symbols),
      field("weight", &Group::weight), field("note", &Group::note).omit_if_absent(),
      field("qty", &Group::qty).or_default([] { return 1.0; }), field("pinned", &Group::pinned).or_default());
};

template <>
struct RecordTraits<Strict> {
  static constexpr std::string_view name = "PlanAccount";
  // Turns a key outside the field list into an error; Rule, which lacks this flag, skips such a
  // key together with its nested value.
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::make_tuple(field("id", &Strict::id), field("price", &Strict::price));
};

template <>
struct RecordTraits<Counter> {
  static constexpr std::string_view name = "SequenceProgress";
  // The codec replaces the field type's own reader, which is visible in the error: a negative
  // number is met with "expected usize".
  static constexpr auto fields = std::make_tuple(field("next", &Counter::next).codec<UsizeCodec>());
};

namespace {

// Reads directly from text, so errors carry a line and column. A value is returned re-serialised,
// which makes filled-in defaults and key order part of the comparison.
template <class T>
std::string read_text(std::string_view text) {
  auto v = from_json<T>(text);
  return v ? to_json(*v) : v.error().text();
}

// Goes through a parsed tree, where source positions are gone, so errors end without a line and
// column. The "unparsable: " prefix keeps a syntax error apart from a failure to decode the
// record.
template <class T>
std::string read_val(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto v = from_value<T>(*parsed);
  return v ? to_json(*v) : v.error().text();
}

TEST(JsonRecord, WritesKeysInDeclarationOrder) {
  // The empty `note` leaves no key while the empty `weight` gives null, and 2.0 keeps its fraction
  // so that it still reads as a floating number.
  Group g{"g1", "Main", {"CRYPTO:BINANCE:BTCUSDT"}, std::nullopt, std::nullopt, 2.0, true};
  EXPECT_EQ(to_json(g), R"({"id":"g1","name":"Main","symbols":["CRYPTO:BINANCE:BTCUSDT"],"weight":null,"qty":2.0,"pinned":true})");
  g.note = "x";
  // The tree orders keys by bytes, so `note` and `pinned` now come before `qty`, unlike in the
  // direct write above.
  EXPECT_EQ(to_json(to_value(g)),
            R"({"id":"g1","name":"Main","note":"x","pinned":true,"qty":2.0,"symbols":["CRYPTO:BINANCE:BTCUSDT"],"weight":null})");
}

TEST(JsonRecord, ReadsObjectsAndArraysFromText) {
  struct Case {
    const char* text;
    // Columns count from 1 and show where reading stopped. In `{"kind":"R","kind":"S"}` column 18
    // is the closing quote of the second key, so the repeat is refused before its value is read.
    // In `["R",1,2,3]` column 10 is the surplus 3.
    const char* result;
  } cases[] = {
      {R"({"end":900,"kind":"REGULAR","start":570})", R"({"kind":"REGULAR","start":570,"end":900})"},
      {R"(["REGULAR",570,900])", R"({"kind":"REGULAR","start":570,"end":900})"},
      {R"({"kind":"REGULAR","start":570,"end":900,"extra":{"deep":[1,2]}})", R"({"kind":"REGULAR","start":570,"end":900})"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"R","end":1})", "missing field `start` at line 1 column 20"},
      {R"({"kind":"R","kind":"S"})", "duplicate field `kind` at line 1 column 18"},
      {R"(["R",1])", "invalid length 2, expected struct SessionRule with 3 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct SessionRule with 3 elements at line 1 column 2"},
      {R"(["R",1,2,3])", "trailing characters at line 1 column 10"},
      {R"(["R",1,2,])", "trailing comma at line 1 column 10"},
      {R"("R")", "invalid type: string \"R\", expected struct SessionRule at line 1 column 3"},
      {R"({"kind":"R","start":-1,"end":2})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"kind":"R","start":1.5,"end":2})", "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text<Rule>(c.text), c.result) << c.text;
}

TEST(JsonRecord, DefaultsAndOptionalsInBothForms) {
  EXPECT_EQ(read_text<Group>(R"({"id":"a","name":"n","symbols":[]})"),
            R"({"id":"a","name":"n","symbols":[],"weight":null,"qty":1.0,"pinned":false})");
  // An optional without a default needs its element in the array form...
  EXPECT_EQ(read_text<Group>(R"(["a","n",[]])"),
            "invalid length 3, expected struct WatchlistGroup with 7 elements at line 1 column 12");
  // ...while defaulted fields may be left off the end.
  EXPECT_EQ(read_text<Group>(R"(["a","n",[],null,"x"])"),
            R"({"id":"a","name":"n","symbols":[],"weight":null,"note":"x","qty":1.0,"pinned":false})");
  // The integers 5 and 3 are accepted for double fields and written as 5.0 and 3.0; the null in
  // the fifth slot leaves `note` empty, so its key is missing from the output.
  EXPECT_EQ(read_val<Group>(R"(["a","n",[],5,null,3])"),
            R"({"id":"a","name":"n","symbols":[],"weight":5.0,"qty":3.0,"pinned":false})");
  EXPECT_EQ(read_val<Group>(R"([])"), "invalid length 0, expected struct WatchlistGroup with 7 elements");
  // The tree knows its length up front and reports all 8 elements, whereas the text route calls a
  // surplus element trailing characters.
  EXPECT_EQ(read_val<Group>(R"(["a","n",[],5,null,3,true,1])"), "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(read_text<Group>(R"({"id":"a","name":"n","symbols":"x"})"),
            "invalid type: string \"x\", expected a sequence at line 1 column 34");
}

TEST(JsonRecord, ParsedValuesMeetKeysInByteOrder) {
  // Both values are bad; the key that sorts first is reported.
  EXPECT_EQ(read_val<Rule>(R"({"start":"x","end":"y","kind":"R"})"), "invalid type: string \"y\", expected u32");
  // A key twice in parsed text keeps the second value.
  EXPECT_EQ(read_val<Rule>(R"({"kind":"A","kind":"B","start":1,"end":2})"), R"({"kind":"B","start":1,"end":2})");
  EXPECT_EQ(read_val<Rule>("5"), "invalid type: integer `5`, expected struct SessionRule");
  EXPECT_EQ(read_val<Rule>(R"({"kind":"A","start":1})"), "missing field `end`");
}

TEST(JsonRecord, StrictRecordsRefuseUnknownKeys) {
  // Column 15 is the closing quote of `foo`: the key is rejected before its value is looked at.
  EXPECT_EQ(read_text<Strict>(R"({"id":"a","foo":1})"), "unknown field `foo`, expected `id` or `price` at line 1 column 15");
  EXPECT_EQ(read_val<Strict>(R"({"id":"a","foo":1})"), "unknown field `foo`, expected `id` or `price`");
  EXPECT_EQ(read_text<Strict>(R"({"id":"a"})"), R"({"id":"a","price":null})");
}

TEST(JsonRecord, UsizeCodecNamesItsExpectation) {
  EXPECT_EQ(read_text<Counter>(R"({"next":-1})"), "invalid value: integer `-1`, expected usize at line 1 column 10");
  EXPECT_EQ(read_text<Counter>(R"([3])"), R"({"next":3})");
  EXPECT_EQ(read_text<Counter>(R"([])"), "invalid length 0, expected struct SequenceProgress with 1 element at line 1 column 2");
}

TEST(JsonRecord, RecordsNestInsideTheNestingBudget) {
  // With 126 brackets open, the record's own brace is level 127 and still fits. The closing
  // brackets are not read by this test.
  std::string deep = std::string(126, '[') + R"({"kind":"R","start":1,"end":2})" + std::string(126, ']');
  TextReader r(deep);
  for (int i = 0; i < 126; ++i) {
    // Each level is entered before its bracket is eaten, so the reader has the same depth and
    // position as if it had come through real arrays.
    ASSERT_TRUE(r.enter());
    r.eat();
  }
  EXPECT_TRUE(read_record_json<Rule>(r));
  std::string deeper = std::string(127, '[') + R"({"kind":"R","start":1,"end":2})";
  TextReader r2(deeper);
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(r2.enter());
    r2.eat();
  }
  // With 127 levels used, the record would be the 128th and is refused at its opening brace,
  // column 128.
  EXPECT_EQ(read_record_json<Rule>(r2).error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRecord, MapsPairsAndSets) {
  // Unlike a record, a map read from text accepts a repeated key and keeps the last value: `b`
  // ends as 3, written as 3.0.
  auto m = from_json<std::map<std::string, double>>(R"({"b":1,"a":2.5,"b":3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(to_json(*m), R"({"a":2.5,"b":3.0})");
  auto p = from_json<std::vector<std::pair<std::int64_t, double>>>("[[1,2],[3,null]]");
  ASSERT_FALSE(p);
  // A null inside the second pair fails the whole list; column 14 is the last letter of `null`.
  EXPECT_EQ(p.error().text(), "invalid type: null, expected f64 at line 1 column 14");
  auto p2 = from_json<std::pair<std::int64_t, double>>("[1]");
  EXPECT_EQ(p2.error().text(), "invalid length 1, expected a tuple of size 2 at line 1 column 3");
  // The repeated "b" is dropped without an error, and the output follows the set's sorted order.
  auto s = from_json<std::set<std::string>>(R"(["b","a","b"])");
  ASSERT_TRUE(s);
  EXPECT_EQ(to_json(*s), R"(["a","b"])");
}

TEST(CommandArgs, LookupAndInvalidArgsTexts) {
  auto args = parse_json(R"({"ids":"abc","group":{"id":"g"}})");
  ASSERT_TRUE(args);
  CommandPayload payload(*args);
  EXPECT_EQ(
      read_string_list_arg("reorder_watchlist_groups", "ids", payload).error().message(),
      "invalid args `ids` for command `reorder_watchlist_groups`: invalid type: string \"abc\", expected a sequence");
  EXPECT_EQ(read_command_arg<Group>("save_watchlist_group", "group", payload).error().message(),
            "invalid args `group` for command `save_watchlist_group`: missing field `name`");
  EXPECT_EQ(read_command_arg<Group>("save_watchlist_group", "other", payload).error().message(),
            "invalid args `other` for command `save_watchlist_group`: command save_watchlist_group missing required "
            "key other");
  EXPECT_EQ(
      read_command_arg<Group>("save_watchlist_group", "group", CommandPayload::raw("xyz")).error().message(),
      "invalid args `group` for command `save_watchlist_group`: command save_watchlist_group expected a value for key "
      "group but the IPC call used a bytes payload");
  // An empty key is refused before it counts as merely missing, and the lookup's own message lacks
  // the "invalid args" prefix that the reading functions add.
  EXPECT_EQ(command_argument_lookup("cmd", "", payload).error().message(),
            "command cmd has an argument with no name with a non-optional value");
  auto ok = parse_json(R"({"ids":["a","b"]})");
  EXPECT_EQ(*read_string_list_arg("x", "ids", CommandPayload(*ok)), (std::vector<std::string>{"a", "b"}));
}

// Arguments that stayed the call's text read as the same values, and fail with the
// same texts, as the same arguments parsed into a tree: of equal keys the last counts,
// a record whose text repeats a field reads as its tree does (the last one), and
// arguments that are no object have no keys.
TEST(CommandArgs, ArgumentsThatStayedTextReadAsTheirTreeWould) {
  // The second entry repeats a whole argument, the third a field inside one. The fifth hides a
  // brace in a string and adds blanks, and the sixth spells `ids` with an escape, so keys must be
  // compared after unescaping.
  const char* const kArgs[] = {
      R"({"ids":["a","b"],"group":{"id":"g","name":"n","symbols":["x"]},"n":null})",
      R"({"group":{"id":"g","name":"n"},"ids":[],"group":{"id":"h","name":"m","weight":2}})",
      R"({"group":{"id":"g","id":"h","name":"n"}})",
      R"({"ids":"abc","group":{"id":"g"}})",
      R"({ "ids" : [ "a" , "b" ] , "group" : 5 , "n" : { "x" : [ 1 , 2.50 , "}" ] } })",
      R"({"\u0069ds":["c"],"group":{"id":"g","name":"n","qty":1e2,"pinned":true,"other":[[{}]]}})",
      R"([1,2])",
      R"(5)",
      R"({})",
  };
  for (const std::string args : kArgs) {
    auto tree = parse_json(args);
    ASSERT_TRUE(tree) << args;
    const CommandPayload as_tree(*tree);
    const std::string head = R"({"t":"call","args":)";
    // The payload is given the whole call plus the offset and length of the arguments within it.
    // Here the head is 19 characters, so for the arguments `5` the window starts at 19 and is 1
    // long.
    const CommandPayload as_text = CommandPayload::text(head + args + "}", head.size(), args.size());
    EXPECT_EQ(*as_text.json(), *as_tree.json()) << args;
    // Found ahead in one walk (a key twice, one absent), or one at a time: the same.
    const CommandPayload ahead = CommandPayload::text(head + args + "}", head.size(), args.size());
    // `ids` and `n` are left out on purpose: keys that were not located ahead must still be found
    // afterwards.
    const std::string_view some[] = {"group", "missing", "group"};
    ahead.locate(some);
    for (const char* key : {"ids", "group", "n", "missing"})
      EXPECT_EQ(ahead.argument_text(key), as_text.argument_text(key)) << args << " " << key;
    for (const char* key : {"ids", "group", "n", "missing"}) {
      const JsonValue* from_tree = as_tree.argument(key);
      const JsonValue* from_text = as_text.argument(key);
      // Both sides must agree on absence before either pointer is dereferenced.
      ASSERT_EQ(from_tree == nullptr, from_text == nullptr) << args << " " << key;
      if (from_tree) {
        EXPECT_EQ(*from_text, *from_tree) << args << " " << key;
        // The slice must be complete JSON on its own; comparing an expected with a value is false
        // if the parse failed.
        EXPECT_EQ(parse_json(*as_text.argument_text(key)), *from_tree) << args << " " << key;
      }
      // Each key is read both as a Group and as a string list, so most pairings fail and the two
      // error values get compared too. For the third entry a plain text read would complain of the
      // duplicate `id`, while the tree has kept "h" and lacks `symbols`; the text payload must
      // give the tree's answer.
      auto group_tree = read_command_arg<Group>("cmd", key, as_tree);
      auto group_text = read_command_arg<Group>("cmd", key, as_text);
      ASSERT_EQ(group_tree.has_value(), group_text.has_value()) << args << " " << key;
      if (group_tree) {
        EXPECT_EQ(to_json(*group_text), to_json(*group_tree)) << args << " " << key;
      } else {
        EXPECT_EQ(group_text.error(), group_tree.error()) << args << " " << key;
      }
      auto ids_tree = read_string_list_arg("cmd", key, as_tree);
      auto ids_text = read_string_list_arg("cmd", key, as_text);
      EXPECT_EQ(ids_text, ids_tree) << args << " " << key;
    }
  }
}

// A value's text without the earlier members of each repeated key, at any depth, is
// well formed and parses as the value itself; a text that repeats nothing, or does not
// read, has none.
TEST(CommandArgs, TextWithoutEarlierRepeatsReadsAsItsValue) {
  // A cut runs from the earlier key up to the next key, taking the comma and blanks between:
  // `{"a":1, "b":2 ,"a":3}` loses `"a":1, ` and nothing else. Keys match after unescaping, while
  // string contents and equal array elements are not repeats.
  struct Case {
    const char* text;
    const char* cut;  // nullptr: none
  } cases[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"({"s":"{\"s\":1,\"s\":2}","t":["a","a"]})", nullptr},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"a":1, "b":2 ,"a":3})", R"({"b":2 ,"a":3})"},
      {R"( { "a" : [1] , "a" : 2 } )", R"( { "a" : 2 } )"},
      {R"({"\u0061":1,"a":2})", R"({"a":2})"},
      {R"([{"x":[1],"y":0,"x":{"z":1,"z":2}},{"z":1}])", R"([{"y":0,"x":{"z":2}},{"z":1}])"},
      // A repeat inside a member that is cut goes with it.
      {R"({"a":{"b":1,"b":2},"a":0})", R"({"a":0})"},
      {R"({"a":1,"a":)", nullptr},
      {R"({"a":1,"a":2}x)", nullptr},
  };
  for (const auto& c : cases) {
    const auto cut = without_earlier_repeats(c.text);
    if (!c.cut) {
      // The streamed `*cut` is evaluated only when the expectation fails, which is when there is a
      // value to show.
      EXPECT_FALSE(cut.has_value()) << c.text << " -> " << *cut;
      continue;
    }
    ASSERT_TRUE(cut.has_value()) << c.text;
    EXPECT_EQ(*cut, c.cut) << c.text;
    const auto read = parse_json(*cut);
    ASSERT_TRUE(read.has_value()) << *cut;
    EXPECT_EQ(*read, *parse_json(c.text)) << c.text;
  }
  // An argument whose text repeats a field reads from the text without the earlier one;
  // its other arguments stay as they were.
  const std::string args = R"({"group":{"id":"g","name":5,"id":"h","name":"n","symbols":[]},"ids":["a"]})";
  const std::string head = R"({"t":"call","args":)";
  const CommandPayload payload = CommandPayload::text(head + args + "}", head.size(), args.size());
  // False means nothing was cut, whether the argument repeats no key or does not exist.
  EXPECT_FALSE(payload.drop_earlier_repeats("ids"));
  EXPECT_FALSE(payload.drop_earlier_repeats("missing"));
  EXPECT_FALSE(read_whole_text<Group>(*payload.argument_text("group")));
  // Although the payload is const, this call changes what argument_text answers from here on, so
  // the failing read above has to come first. The earlier `id` and the unusable `name` of 5 both
  // go.
  ASSERT_TRUE(payload.drop_earlier_repeats("group"));
  EXPECT_EQ(*payload.argument_text("group"), R"({"id":"h","name":"n","symbols":[]})");
  EXPECT_TRUE(read_whole_text<Group>(*payload.argument_text("group")));
  EXPECT_EQ(*payload.argument_text("ids"), R"(["a"])");
  // A payload built from a tree has nothing to cut, since parsing already kept the last of the
  // repeated keys.
  EXPECT_FALSE(CommandPayload(*parse_json(args)).drop_earlier_repeats("group"));
}

// The kind of a reading error says why, and survives the wrapping into the command's
// "invalid args" text.
TEST(CommandArgs, ErrorKindsSayWhyAnArgumentWasNotRead) {
  auto args = parse_json(R"({"group":{"id":"g"}})");
  ASSERT_TRUE(args);
  const CommandPayload payload(*args);
  const CommandPayload bytes = CommandPayload::raw("xyz");
  struct Case {
    const char* what;
    // The read happens while the table is being built, so the loop below only inspects stored
    // results.
    tl::expected<Group, ArgumentError> got;
    ArgumentError::Kind kind;
    const char* text;
  } cases[] = {
      {"missing key", read_command_arg<Group>("save_watchlist_group", "other", payload),
       ArgumentError::Kind::MissingKey,
       "invalid args `other` for command `save_watchlist_group`: command save_watchlist_group missing required key "
       "other"},
      {"bytes payload", read_command_arg<Group>("save_watchlist_group", "group", bytes),
       ArgumentError::Kind::BytesPayload,
       "invalid args `group` for command `save_watchlist_group`: command save_watchlist_group expected a value for key "
       "group but the IPC call used a bytes payload"},
      {"unnamed argument", read_command_arg<Group>("save_watchlist_group", "", payload),
       ArgumentError::Kind::UnnamedArgument,
       "invalid args `` for command `save_watchlist_group`: command save_watchlist_group has an argument with no name "
       "with a non-optional value"},
      {"invalid value", read_command_arg<Group>("save_watchlist_group", "group", payload),
       ArgumentError::Kind::InvalidValue,
       "invalid args `group` for command `save_watchlist_group`: missing field `name`"},
  };
  for (const auto& c : cases) {
    // Stops the test if a value came back, because error() may only be called on a result that
    // holds an error.
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().kind, c.kind) << c.what;
    EXPECT_EQ(c.got.error().message(), c.text) << c.what;
  }
  // The lookup alone answers the bare text, with the same kinds.
  EXPECT_EQ(command_argument_lookup("cmd", "k", bytes).error(), ArgumentError::bytes_payload("cmd", "k"));
  EXPECT_EQ(command_argument_lookup("cmd", "k", payload).error().kind, ArgumentError::Kind::MissingKey);
}

}  // namespace
}  // namespace qx::json
