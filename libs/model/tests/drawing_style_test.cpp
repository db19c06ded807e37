/*
 * Checks that drawing styles and their nested records read alike from text and from parsed values,
 * and that they are written alike by the writers. Helper templates turn each outcome, whether JSON
 * or an error, into one string, so a table row can state either. The tables cover both input
 * forms, key order, duplicates, missing fields and array lengths. Later tests cover numbers that
 * are not finite, where the plain writers give null and the checked writer refuses what could not
 * be read again, then key lookup and long nested lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qx/model/drawing_style.hpp"

namespace qx {
namespace {

using json::from_json;
using json::from_value;
using json::parse_json;
using json::to_json;
using json::to_value;

// Text reader: the compact text written back, or the error with its position.
template <class T>
std::string via_text(std::string_view text) {
  // The reader runs over the raw text, so it sees keys in the order they were typed and can notice
  // a key given twice. Writing the record back puts the fields in record order and drops nulls and
  // unknown keys, which makes the result comparable whatever the input looked like.
  auto v = from_json<T>(text);
  return v ? to_json(*v) : v.error().text();
}

// Parsed-value reader: the compact text written back, or the error (no position).
template <class T>
std::string via_value(std::string_view text) {
  // A text that is not JSON gets its own prefix, so a mistake in a table is not taken for an error
  // of the record reader.
  auto parsed = parse_json(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  // By now parsing has kept just the last value of a repeated key and put the keys in byte order.
  // The same input can therefore succeed here and fail in via_text, or fail on another field
  // first.
  auto v = from_value<T>(*parsed);
  return v ? to_json(*v) : v.error().text();
}

// The value tree as the store prints it.
template <class T>
std::string via_tree(std::string_view text) {
  // The record comes from the text reader, but the output is printed from a value tree, whose keys
  // are in byte order rather than record order.
  auto v = from_json<T>(text);
  return v ? json::to_json_text(to_value(*v)) : v.error().text();
}

// The same text written from the record without the tree.
template <class T>
std::string via_tree_text(std::string_view text) {
  // This must give the same bytes as via_tree, sorted keys and widened numbers included; the form
  // test holds both to one expected string.
  auto v = from_json<T>(text);
  if (!v) return v.error().text();
  std::string out;
  json::write_tree_text(out, *v);
  return out;
}

// One input with its two expected spellings. They differ in key order and in the digits of 32-bit
// numbers, so neither can stand in for the other.
struct FormCase {
  const char* input;
  const char* written;  // compact text from both readers
  const char* tree;     // printed value tree
};

// Reading is lenient about layout and strict about content: null means absent, unknown keys
// vanish, and an array may stop once color and width are given. No range is applied, so a width of
// -1 or 0 is read.
TEST(DrawingStyle, ReadsAndWritesEveryFormAlike) {
  // For 1.2 the record writer prints the shortest digits that name the 32-bit number, while the
  // tree holds it as a 64-bit number and prints 1.2000000476837158. Numbers that are 64-bit in the
  // record, such as the band's upperWidth of 1e-7, look the same in both columns. In the array
  // rows nine nulls fill positions 0 to 8, so color is at 9 and width at 10.
  const FormCase cases[] = {
      {R"({"color":"#f59e0b","lineWidth":1.5})", R"({"color":"#f59e0b","lineWidth":1.5})",
       R"({"color":"#f59e0b","lineWidth":1.5})"},
      // A 32-bit width enters the tree widened exactly.
      {R"({"color":"#f59e0b","lineWidth":1.2})", R"({"color":"#f59e0b","lineWidth":1.2})",
       R"({"color":"#f59e0b","lineWidth":1.2000000476837158})"},
      {R"({"lineDash":[4,4],"lineWidth":2,"color":"#a855f7","visibility":[{"unit":"h","min":1,"max":24}]})",
       R"({"visibility":[{"unit":"h","min":1,"max":24}],"color":"#a855f7","lineWidth":2.0,"lineDash":[4.0,4.0]})",
       R"({"color":"#a855f7","lineDash":[4.0,4.0],"lineWidth":2.0,"visibility":[{"max":24,"min":1,"unit":"h"}]})"},
      // Nulls are absent and are not written back; an empty dash list stays present.
      {R"({"color":"#fff","lineWidth":1,"fib":null,"vwap":null,"lineDash":null,"fillColor":null,"text":null})",
       R"({"color":"#fff","lineWidth":1.0})", R"({"color":"#fff","lineWidth":1.0})"},
      {R"({"color":"#fff","lineWidth":1,"lineDash":[],"visibility":[]})",
       R"({"visibility":[],"color":"#fff","lineWidth":1.0,"lineDash":[]})",
       R"({"color":"#fff","lineDash":[],"lineWidth":1.0,"visibility":[]})"},
      // Unknown keys and keys in another letter case are dropped.
      {R"({"Color":"x","line_width":3,"color":"#fff","lineWidth":-1,"extra":{"a":[1,{"b":2}]}})",
       R"({"color":"#fff","lineWidth":-1.0})", R"({"color":"#fff","lineWidth":-1.0})"},
      // Array form with the nine sub-styles null.
      {R"([null,null,null,null,null,null,null,null,null,"#fff",1])", R"({"color":"#fff","lineWidth":1.0})",
       R"({"color":"#fff","lineWidth":1.0})"},
      {R"([null,null,null,null,null,null,null,null,null,"#fff",0,[1],"#000","t"])",
       R"({"color":"#fff","lineWidth":0.0,"lineDash":[1.0],"fillColor":"#000","text":"t"})",
       R"({"color":"#fff","fillColor":"#000","lineDash":[1.0],"lineWidth":0.0,"text":"t"})"},
      // A StudyStyle always carries its four keys; empty sub-styles stay present as {}.
      {R"({"study":{},"position":{},"measurement":[],"annotation":{},"fib":{},"vwap":[],"profile":{},"rectangle":[],"color":"c","lineWidth":1})",
       R"({"study":{"upper":null,"lower":null,"flip":null,"mirror":null},"position":{},"measurement":{},"annotation":{},"fib":{},"vwap":{},"profile":{},"rectangle":{},"color":"c","lineWidth":1.0})",
       R"({"annotation":{},"color":"c","fib":{},"lineWidth":1.0,"measurement":{},"position":{},"profile":{},"rectangle":{},"study":{"flip":null,"lower":null,"mirror":null,"upper":null},"vwap":{}})"},
      // Members of a codec of their own, lists of records, texts with escapes.
      {R"({"color":"\"q\"\n\u0001é","lineWidth":0.1,"profile":{"size":7,"opacity":0.25},"fib":{"levels":[{"key":"b","ratio":1e21,"enabled":false},{"key":"a","ratio":-0.0,"enabled":true,"text":"t\\"}]},"vwap":{"bands":[{"enabled":true,"multiplier":2,"upper":true,"lower":false,"fill":true,"color":"#0f0","upperWidth":1e-7}]}})",
       R"({"fib":{"levels":[{"key":"b","ratio":1e+21,"enabled":false},{"key":"a","ratio":-0.0,"enabled":true,"text":"t\\"}]},"vwap":{"bands":[{"upperWidth":1e-7,"enabled":true,"multiplier":2.0,"upper":true,"lower":false,"fill":true,"color":"#0f0"}]},"profile":{"opacity":0.25,"size":7},"color":"\"q\"\n\u0001é","lineWidth":0.1})",
       R"({"color":"\"q\"\n\u0001é","fib":{"levels":[{"enabled":false,"key":"b","ratio":1e+21},{"enabled":true,"key":"a","ratio":-0.0,"text":"t\\"}]},"lineWidth":0.10000000149011612,"profile":{"opacity":0.25,"size":7},"vwap":{"bands":[{"color":"#0f0","enabled":true,"fill":true,"lower":false,"multiplier":2.0,"upper":true,"upperWidth":1e-7}]}})"},
  };
  // Each input takes four routes. The first two must agree on the record text, the last two on the
  // tree text, so a field handled differently by one reader or writer shows up.
  for (const auto& c : cases) {
    EXPECT_EQ(via_text<DrawingStyle>(c.input), c.written) << c.input;
    EXPECT_EQ(via_value<DrawingStyle>(c.input), c.written) << c.input;
    EXPECT_EQ(via_tree<DrawingStyle>(c.input), c.tree) << c.input;
    EXPECT_EQ(via_tree_text<DrawingStyle>(c.input), c.tree) << c.input;
  }
}

// The two error columns are kept apart because more than the position can differ: a repeated key
// is an error in text only, and sorted keys can change which error comes first.
struct ErrorCase {
  const char* input;
  const char* from_text;
  const char* from_value;
};

// Reading stops at the first problem, and color is reported before lineWidth when both are
// missing. A repeated key is refused as soon as its name is read, even if the first value was
// null: in `{"fib":null,"fib"` the second name ends at column 17. In the parsed form the later
// value has already replaced the earlier one, so the row succeeds.
TEST(DrawingStyle, ReportsTheFirstError) {
  // Array errors count from the record's first position. `["#fff",1]` fails because position 0
  // expects a StudyStyle, not a color. Nine or ten elements are too few, because the required
  // width is at position 10; eleven are enough. A fifteenth element is trailing text to one reader
  // and a wrong length to the other.
  const ErrorCase cases[] = {
      {"{}", "missing field `color` at line 1 column 2", "missing field `color`"},
      {R"({"lineWidth":1})", "missing field `color` at line 1 column 15", "missing field `color`"},
      {R"({"color":"#fff"})", "missing field `lineWidth` at line 1 column 16", "missing field `lineWidth`"},
      {R"({"color":null,"lineWidth":1})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"color":"#fff","lineWidth":"2"})", "invalid type: string \"2\", expected f32 at line 1 column 31",
       "invalid type: string \"2\", expected f32"},
      {R"({"color":"#fff","lineWidth":null})", "invalid type: null, expected f32 at line 1 column 32",
       "invalid type: null, expected f32"},
      {R"({"color":"#fff","lineWidth":1,"lineDash":[1,null]})",
       "invalid type: null, expected f32 at line 1 column 48", "invalid type: null, expected f32"},
      {R"({"color":"#fff","lineWidth":1,"lineDash":7})", "invalid type: integer `7`, expected a sequence at line 1 column 42",
       "invalid type: integer `7`, expected a sequence"},
      {R"({"color":"#fff","lineWidth":1,"lineWidth":2})", "duplicate field `lineWidth` at line 1 column 41",
       R"({"color":"#fff","lineWidth":2.0})"},
      {R"({"fib":null,"fib":{},"color":"#fff","lineWidth":1})", "duplicate field `fib` at line 1 column 17",
       R"({"fib":{},"color":"#fff","lineWidth":1.0})"},
      {R"([null,null,null,null,null,null,null,null,null])",
       "invalid length 9, expected struct DrawingStyle with 14 elements at line 1 column 46",
       "invalid length 9, expected struct DrawingStyle with 14 elements"},
      {R"([null,null,null,null,null,null,null,null,null,"#fff"])",
       "invalid length 10, expected struct DrawingStyle with 14 elements at line 1 column 53",
       "invalid length 10, expected struct DrawingStyle with 14 elements"},
      {R"(["#fff",1])", "invalid type: string \"#fff\", expected struct StudyStyle at line 1 column 7",
       "invalid type: string \"#fff\", expected struct StudyStyle"},
      {R"([null,null,null,null,null,null,null,null,null,"#fff",1,null,null,null,0])",
       "trailing characters at line 1 column 71", "invalid length 15, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct DrawingStyle at line 1 column 3",
       "invalid type: string \"x\", expected struct DrawingStyle"},
      // Parsed values meet keys in byte order: "color" sorts before "lineWidth".
      {R"({"lineWidth":"w","color":5})", "invalid type: string \"w\", expected f32 at line 1 column 16",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(via_text<DrawingStyle>(c.input), c.from_text) << c.input;
    EXPECT_EQ(via_value<DrawingStyle>(c.input), c.from_value) << c.input;
  }
}

// Sub-styles: one table per record of what reads, what is written back and what fails.
struct SubCase {
  // This is the same JSON text for both readers; via_value parses it before reading the record.
  const char* input;
  const char* from_text;   // written text or error
  const char* from_value;  // written text or error; nullptr: same as from_text
};

// Runs a table for one record type through both readers. T cannot be deduced from the table, so
// each caller names it.
template <class T>
void run_sub_cases(const std::vector<SubCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(via_text<T>(c.input), c.from_text) << c.input;
    // A null third column means that both readers give the same string, which suits rows that
    // succeed; an error needs its own text here because it has no position.
    EXPECT_EQ(via_value<T>(c.input), c.from_value ? c.from_value : c.from_text) << c.input;
  }
}

// All three fields are required, and the bounds must be unsigned 32-bit integers. 4294967296 is
// one past the largest, so it is an invalid value, while 1.5 is an invalid type. The unit is not
// compared with a list and the bounds may be zero, as the row with unit "x" shows.
TEST(DrawingStyle, VisibilityRanges) {
  run_sub_cases<VisibilityRange>({
      {R"({"unit":"m","min":1,"max":59})", R"({"unit":"m","min":1,"max":59})", nullptr},
      {R"(["w",1,52])", R"({"unit":"w","min":1,"max":52})", nullptr},
      {R"({"unit":"x","min":0,"max":0,"label":"x"})", R"({"unit":"x","min":0,"max":0})", nullptr},
      {R"(["w",1])", "invalid length 2, expected struct VisibilityRange with 3 elements at line 1 column 7",
       "invalid length 2, expected struct VisibilityRange with 3 elements"},
      {R"(["w",1,52,0])", "trailing characters at line 1 column 11", "invalid length 4, expected fewer elements in array"},
      {R"({"min":1,"max":5})", "missing field `unit` at line 1 column 17", "missing field `unit`"},
      {R"({"unit":"h"})", "missing field `min` at line 1 column 12", "missing field `min`"},
      {R"({"unit":"m","min":-1,"max":2})", "invalid value: integer `-1`, expected u32 at line 1 column 20",
       "invalid value: integer `-1`, expected u32"},
      {R"({"unit":"m","min":1,"max":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"unit":"m","min":1.5,"max":2})", "invalid type: floating point `1.5`, expected u32 at line 1 column 21",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"unit":"m","unit":"h","min":1,"max":2})", "duplicate field `unit` at line 1 column 18",
       R"({"unit":"h","min":1,"max":2})"},
  });
  // Null stands for an absent list, but inside a list it is an element and must be a full range.
  EXPECT_EQ(via_text<DrawingStyle>(R"({"color":"c","lineWidth":1,"visibility":[null]})"),
            "invalid type: null, expected struct VisibilityRange at line 1 column 45");
}

// Every field is optional, so `{}` and `[]` give the same empty record. Values are not checked for
// sense: an opacity of -5 is kept. Elements are read before the length is judged, so fourteen
// zeros fail on the second one, which must be a string. Fourteen nulls pass the thirteen fields
// and fail at column 67, where the extra element starts.
TEST(DrawingStyle, RectangleStyle) {
  run_sub_cases<RectangleStyle>({
      {"{}", "{}", nullptr},
      {"[]", "{}", nullptr},
      {R"({"opacity":null,"bold":null})", "{}", nullptr},
      {R"({"middleWidth":0.1,"fontSize":12,"opacity":50})", R"({"opacity":50.0,"middleWidth":0.1,"fontSize":12.0})",
       nullptr},
      {R"({"extend":"top","opacity":-5,"align":"middle","color":"#fff"})",
       R"({"opacity":-5.0,"extend":"top","align":"middle"})", nullptr},
      {R"([40,"both",false])", R"({"opacity":40.0,"extend":"both","background":false})", nullptr},
      {R"({"bold":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 13",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"fontSize":true})", "invalid type: boolean `true`, expected f32 at line 1 column 16",
       "invalid type: boolean `true`, expected f32"},
      {R"({"bold":true,"bold":false})", "duplicate field `bold` at line 1 column 19", R"({"bold":false})"},
      {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "invalid type: integer `0`, expected a string at line 1 column 4",
       "invalid type: integer `0`, expected a string"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "trailing characters at line 1 column 67", "invalid length 14, expected fewer elements in array"},
  });
  // A 32-bit size beyond range reads as infinite; both writers turn it into null,
  // which reads back as absent.
  auto r = from_json<RectangleStyle>(R"({"fontSize":1e39})");
  // The assertion ends the test here if reading failed, since the lines below use the record.
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isinf(*r->font_size));
  EXPECT_EQ(to_json(*r), R"({"fontSize":null})");
  // The round trip loses the size without an error, because fontSize is optional and its null
  // reads as absent. A required number could not be lost this way.
  EXPECT_EQ(via_text<RectangleStyle>(to_json(*r)), "{}");
  // The tree shows middleWidth as a widened 32-bit number, while 30.0 is exact at either width.
  // The keys come out sorted although the input had them in another order.
  EXPECT_EQ(json::to_json_text(to_value(*from_json<RectangleStyle>(R"({"valign":"top","align":"left","opacity":30,"middleWidth":0.1})"))),
            R"({"align":"left","middleWidth":0.10000000149011612,"opacity":30.0,"valign":"top"})");
}

// Levels may mix object and array form within one list, and both are written back as objects. A
// map where a list belongs is refused before its brace is consumed, so the error is at column 10,
// on the colon. The record has twenty fields, so the twenty-first null is the one refused.
TEST(DrawingStyle, FibStyleAndLevels) {
  run_sub_cases<FibStyle>({
      {"{}", "{}", nullptr},
      {R"({"levelLabels":null,"log":null})", "{}", nullptr},
      {R"({"levels":[]})", R"({"levels":[]})", nullptr},
      {R"({"extend":"right","log":true,"levels":[{"key":"fib_0","ratio":0,"enabled":true},["fib_0.618",0.618,false,"#94a3b8"]],"fontSize":14,"levelLabels":false})",
       R"({"levelLabels":false,"fontSize":14.0,"levels":[{"key":"fib_0","ratio":0.0,"enabled":true},{"key":"fib_0.618","ratio":0.618,"enabled":false,"color":"#94a3b8"}],"log":true,"extend":"right"})",
       nullptr},
      {"[false]", R"({"levelLabels":false})", nullptr},
      {R"({"log":null,"log":true})", "duplicate field `log` at line 1 column 17", R"({"log":true})"},
      {R"({"levels":{}})", "invalid type: map, expected a sequence at line 1 column 10",
       "invalid type: map, expected a sequence"},
      {R"({"levels":[null]})", "invalid type: null, expected struct FibLevel at line 1 column 15",
       "invalid type: null, expected struct FibLevel"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "trailing characters at line 1 column 102", "invalid length 21, expected fewer elements in array"},
  });
  // The key, ratio and enabled flag are required; color and text may be missing or null. An array
  // may therefore end after three elements, although the message names five. A number does not
  // count as a flag: enabled must be true or false, not 1.
  run_sub_cases<FibLevel>({
      {R"({"key":"fib_1","ratio":1,"enabled":true,"color":null,"text":null})",
       R"({"key":"fib_1","ratio":1.0,"enabled":true})", nullptr},
      {R"(["fib_1",1,true])", R"({"key":"fib_1","ratio":1.0,"enabled":true})", nullptr},
      {R"({"key":"fib_0.5","ratio":0.5})", "missing field `enabled` at line 1 column 29", "missing field `enabled`"},
      {R"({"enabled":true})", "missing field `key` at line 1 column 16", "missing field `key`"},
      {R"({"key":1})", "invalid type: integer `1`, expected a string at line 1 column 8",
       "invalid type: integer `1`, expected a string"},
      {R"({"key":"k","ratio":null,"enabled":true})", "invalid type: null, expected f64 at line 1 column 23",
       "invalid type: null, expected f64"},
      {R"({"key":"k","ratio":1,"enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 32",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["fib_1",1])", "invalid length 2, expected struct FibLevel with 5 elements at line 1 column 11",
       "invalid length 2, expected struct FibLevel with 5 elements"},
      {"[]", "invalid length 0, expected struct FibLevel with 5 elements at line 1 column 2",
       "invalid length 0, expected struct FibLevel with 5 elements"},
      {R"(["k",1,true,null,null,0])", "trailing characters at line 1 column 23",
       "invalid length 6, expected fewer elements in array"},
  });
}

// The style's five fields are optional, and an empty band list stays distinct from an absent one:
// `[]` is written back, null is not. A list holding anything but bands is refused at the offending
// element.
TEST(DrawingStyle, VwapStyleAndBands) {
  run_sub_cases<VwapStyle>({
      {"{}", "{}", nullptr},
      {"[]", "{}", nullptr},
      {R"({"bands":null})", "{}", nullptr},
      {R"({"bands":[]})", R"({"bands":[]})", nullptr},
      {R"(["HLC3"])", R"({"source":"HLC3"})", nullptr},
      {R"({"bands":{}})", "invalid type: map, expected a sequence at line 1 column 9",
       "invalid type: map, expected a sequence"},
      {R"({"bands":[1]})", "invalid type: integer `1`, expected struct VwapBand at line 1 column 11",
       "invalid type: integer `1`, expected struct VwapBand"},
      {R"([null,null,null,null,null,0])", "trailing characters at line 1 column 27",
       "invalid length 6, expected fewer elements in array"},
  });
  // A band begins with eight optional fields, followed by six required ones. In an array that ends
  // early the optional fields count as absent, so `[]` fails at the first required position and
  // reports length 8, not 0. With eleven elements the next required position is 11, which is the
  // length reported. Multipliers and opacities are not range checked, so -1 and 250 are kept.
  run_sub_cases<VwapBand>({
      {R"({"enabled":true,"multiplier":2,"upper":true,"lower":true,"fill":false,"color":"#ab9c49","opacity":3})",
       R"({"enabled":true,"multiplier":2.0,"upper":true,"lower":true,"fill":false,"color":"#ab9c49"})", nullptr},
      {R"({"fillOpacity":250,"upperColor":"#319887","enabled":true,"multiplier":-1,"upper":true,"lower":true,"fill":true,"color":"#66ab63"})",
       R"({"upperColor":"#319887","fillOpacity":250.0,"enabled":true,"multiplier":-1.0,"upper":true,"lower":true,"fill":true,"color":"#66ab63"})",
       nullptr},
      {R"({"multiplier":1,"upper":true,"lower":true,"fill":true})", "missing field `enabled` at line 1 column 54",
       "missing field `enabled`"},
      {R"({"enabled":true,"multiplier":1,"upper":true,"lower":true,"fill":true,"Color":"x"})",
       "missing field `color` at line 1 column 81", "missing field `color`"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15",
       "invalid type: null, expected a boolean"},
      {R"({"multiplier":true})", "invalid type: boolean `true`, expected f64 at line 1 column 18",
       "invalid type: boolean `true`, expected f64"},
      {R"({"upperColor":null,"upperColor":"#319887"})", "duplicate field `upperColor` at line 1 column 31",
       "missing field `enabled`"},
      {"[]", "invalid length 8, expected struct VwapBand with 14 elements at line 1 column 2",
       "invalid length 8, expected struct VwapBand with 14 elements"},
      {"[null,null,null,null,null,null,null,null,true,1,true]",
       "invalid length 11, expected struct VwapBand with 14 elements at line 1 column 53",
       "invalid length 11, expected struct VwapBand with 14 elements"},
      {R"([null,null,null,null,null,null,null,null,true,1,true,true,false,"#66ab63"])",
       R"({"enabled":true,"multiplier":1.0,"upper":true,"lower":true,"fill":false,"color":"#66ab63"})", nullptr},
      {R"([null,null,null,null,null,null,null,null,true,1,true,true,false,"#66ab63",0])",
       "trailing characters at line 1 column 75", "invalid length 15, expected fewer elements in array"},
  });
  // The sorting reaches into nested records too: the band's keys are in byte order, and its absent
  // optional fields leave no key.
  auto tree = via_tree<VwapStyle>(
      R"({"source":"HLC3","mode":"percent","bands":[{"upperColor":"a","enabled":true,"multiplier":1,"upper":true,"lower":false,"fill":true,"color":"c"}],"label":true,"nameLabel":false})");
  EXPECT_EQ(tree,
            R"({"bands":[{"color":"c","enabled":true,"fill":true,"lower":false,"multiplier":1.0,"upper":true,"upperColor":"a"}],"label":true,"mode":"percent","nameLabel":false,"source":"HLC3"})");
}

// The size must be a whole number written as an integer, so 36.0 is refused and -1 is out of
// range, while width accepts 45 and is written as 45.0. Unknown keys are skipped together with
// whatever they contain, however deeply nested.
TEST(DrawingStyle, ProfileStyle) {
  run_sub_cases<ProfileStyle>({
      {"{}", "{}", nullptr},
      {"[]", "{}", nullptr},
      {R"({"opacity":null,"pocColor":"#26a69a"})", R"({"pocColor":"#26a69a"})", nullptr},
      {R"({"size":24,"layout":"ticks","width":45,"odd":{"a":[1,{"b":[]}]}})",
       R"({"layout":"ticks","size":24,"width":45.0})", nullptr},
      {R"([80,"#123456"])", R"({"opacity":80.0,"backgroundColor":"#123456"})", nullptr},
      {R"({"size":36.0})", "invalid type: floating point `36.0`, expected usize at line 1 column 12",
       "invalid type: floating point `36.0`, expected usize"},
      {R"({"size":-1})", "invalid value: integer `-1`, expected usize at line 1 column 10",
       "invalid value: integer `-1`, expected usize"},
      {R"({"vah":1})", "invalid type: integer `1`, expected a boolean at line 1 column 8",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"width":1,"width":2})", "duplicate field `width` at line 1 column 18", R"({"width":2.0})"},
      {"true", "invalid type: boolean `true`, expected struct ProfileStyle at line 1 column 4",
       "invalid type: boolean `true`, expected struct ProfileStyle"},
      // Text meets the bad "opacity" first; the parsed object sorts "backgroundColor" first.
      {R"({"opacity":"x","backgroundColor":1})", "invalid type: string \"x\", expected f64 at line 1 column 14",
       "invalid type: integer `1`, expected a string"},
  });
  // Builds an array with exactly one null for each of the 31 fields, left open so that the checks
  // below can close it or add an element.
  std::string nulls31 = "[";
  for (int i = 0; i < 31; ++i) nulls31 += i ? ",null" : "null";
  EXPECT_EQ(via_text<ProfileStyle>(nulls31 + "]"), "{}");
  EXPECT_EQ(via_value<ProfileStyle>(nulls31 + ",null]"), "invalid length 32, expected fewer elements in array");
  // The open array is 155 characters long: one bracket, 31 nulls of four and 30 commas. The added
  // comma is at 156, so the extra element starts at column 157.
  EXPECT_EQ(via_text<ProfileStyle>(nulls31 + ",null]"), "trailing characters at line 1 column 157");
}

// Runs the four smaller records through the same tables. What varies between them is the set of
// fields, the length of the array form and, for StudyStyle, how absent values are treated.
TEST(DrawingStyle, AnnotationMeasurementPositionStudy) {
  // Ten optional fields make up the array form. "text" is not one of them, so it is dropped here
  // although DrawingStyle has a field of that name. An empty url is a present value and is written
  // back, unlike null.
  run_sub_cases<AnnotationStyle>({
      {R"({"x":0.25,"y":0.5,"bold":true})", R"({"bold":true,"x":0.25,"y":0.5})", nullptr},
      {R"({"width":200,"aspect":2,"assetKey":"k","text":"hello"})", R"({"assetKey":"k","aspect":2.0,"width":200.0})",
       nullptr},
      {R"({"align":"justify","size":-3,"url":""})", R"({"align":"justify","url":"","size":-3.0})", nullptr},
      {R"([true,null,"right"])", R"({"bold":true,"align":"right"})", nullptr},
      {R"({"bold":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"x":0.1,"x":0.2})", "duplicate field `x` at line 1 column 12", R"({"x":0.2})"},
      {"[null,null,null,null,null,null,null,null,null,null,null]", "trailing characters at line 1 column 52",
       "invalid length 11, expected fewer elements in array"},
  });
  // Nine flags fill the array form, and a tenth element starts at column 47 and is refused. Flags
  // that are false are written, since absent and false are different states.
  run_sub_cases<MeasurementStyle>({
      {R"({"priceBadge":false})", R"({"priceBadge":false})", nullptr},
      {"[true,true,true,true,true,true,true,true,true]",
       R"({"price":true,"percent":true,"ticks":true,"bars":true,"duration":true,"volume":true,"angle":true,"priceBadge":true,"dateBadge":true})",
       nullptr},
      {"[true,true,true,true,true,true,true,true,true,true]", "trailing characters at line 1 column 47",
       "invalid length 10, expected fewer elements in array"},
      {R"({"price":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 14",
       "invalid type: string \"yes\", expected a boolean"},
  });
  // The precision is a plain number, so 2.5 is kept as it is, and the unknown "x" is skipped even
  // though its value is an object.
  run_sub_cases<PositionStyle>({
      {R"({"risk":1,"precision":2.5,"x":{}})", R"({"risk":1.0,"precision":2.5})", nullptr},
      {R"({"percent":"y"})", "invalid type: string \"y\", expected a boolean at line 1 column 14",
       "invalid type: string \"y\", expected a boolean"},
      {R"({"currency":5})", "invalid type: integer `5`, expected a string at line 1 column 13",
       "invalid type: integer `5`, expected a string"},
      {R"({"risk":1,"risk":2})", "duplicate field `risk` at line 1 column 16", R"({"risk":2.0})"},
  });
  // This record writes its four keys even when they are empty, as null, so `{}` does not come back
  // as `{}`. The array form is stricter than the object form: it needs four elements, nulls
  // included, and `[1,2]` is refused for its length while an object may leave out any key.
  run_sub_cases<StudyStyle>({
      {"{}", R"({"upper":null,"lower":null,"flip":null,"mirror":null})", nullptr},
      {"[null,null,true,null]", R"({"upper":null,"lower":null,"flip":true,"mirror":null})", nullptr},
      {"[1,2]", "invalid length 2, expected struct StudyStyle with 4 elements at line 1 column 5",
       "invalid length 2, expected struct StudyStyle with 4 elements"},
      {"[]", "invalid length 0, expected struct StudyStyle with 4 elements at line 1 column 2",
       "invalid length 0, expected struct StudyStyle with 4 elements"},
      {"[null,null,null,null,null]", "trailing characters at line 1 column 22",
       "invalid length 5, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct StudyStyle at line 1 column 1",
       "invalid type: integer `7`, expected struct StudyStyle"},
  });
  // These three checks cover the tree form of records whose tables above compare only the record
  // form. Keys are sorted and absent fields are left out.
  EXPECT_EQ(via_tree<PositionStyle>(R"({"risk":1,"fx":2,"leverage":3,"account":4})"),
            R"({"account":4.0,"fx":2.0,"leverage":3.0,"risk":1.0})");
  EXPECT_EQ(via_tree<MeasurementStyle>(R"({"volume":true,"angle":false,"dateBadge":true})"),
            R"({"angle":false,"dateBadge":true,"volume":true})");
  EXPECT_EQ(via_tree<AnnotationStyle>(R"({"width":200,"aspect":2,"assetKey":"k"})"),
            R"({"aspect":2.0,"assetKey":"k","width":200.0})");
}

// Follows one value that is too large through reading, plain writing and checked writing, then
// shows which such values the checked writer lets through.
TEST(DrawingStyle, InfiniteWidthIsWrittenAsNullButRefusedByTheCheckedWriter) {
  // 1e39 is above the largest 32-bit number, about 3.4e38, and reads as infinity instead of being
  // an error.
  auto s = from_json<DrawingStyle>(R"({"color":"#fff","lineWidth":1e39})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::isinf(s->line_width));
  // The plain writers follow the JSON rule: the width becomes null and no longer reads.
  EXPECT_EQ(to_json(*s), R"({"color":"#fff","lineWidth":null})");
  // The width is required and null is not a number, so the plain writer's text can no longer be
  // read. The checked writer reports an error instead of producing such a text.
  EXPECT_FALSE(from_json<DrawingStyle>(to_json(*s)));
  EXPECT_EQ(encode_drawing_style_json_checked(*s).error().message(), "drawing style lineWidth is not finite");

  // The rule is whether the written text would read again. A null inside lineDash is refused on
  // reading, so a value that is not finite there blocks the write. The two fontSize fields are
  // optional, so their null merely reads as absent and the style stays writable.
  struct Case {
    const char* input;
    const char* refusal;  // nullptr: writable
  } cases[] = {
      {R"({"color":"c","lineWidth":0})", nullptr},  // readable; only the store refuses it
      {R"({"color":"c","lineWidth":1,"lineDash":[1,-1e39]})", "drawing style lineDash holds a value that is not finite"},
      {R"({"color":"c","lineWidth":1,"fontSize":1e39,"rectangle":{"fontSize":1e39}})", nullptr},  // null reads as absent
  };
  // A style that counts as writable must also read back from the checked text, so a passing check
  // alone is not enough. The input itself has to read first, or there is nothing to encode.
  for (const auto& c : cases) {
    auto style = from_json<DrawingStyle>(c.input);
    ASSERT_TRUE(style) << c.input;
    auto checked = encode_drawing_style_json_checked(*style);
    if (c.refusal)
      EXPECT_EQ(checked.error().message(), c.refusal) << c.input;
    else EXPECT_TRUE(checked && from_json<DrawingStyle>(*checked)) << c.input;
  }
  // The style is built in code because JSON has no spelling for NaN. The ratio is required, so its
  // null could not be read back, and the message names the level's key to tell it from its
  // neighbours.
  DrawingStyle bad_level{.fib = FibStyle{.levels = std::vector<FibLevel>{{"k", std::nan(""), true, {}, {}}}},
                         .color = "c", .line_width = 1};
  EXPECT_EQ(check_drawing_style_writable(bad_level).error().message(),
            "drawing style level `k` has a ratio that is not finite");
  // The multiplier is 64-bit, so 1e39, which overflows a width, would be finite here; the test
  // sets infinity directly.
  DrawingStyle bad_band{.vwap = VwapStyle{.bands = std::vector<VwapBand>{{.multiplier = INFINITY, .color = "c"}}},
                        .color = "c", .line_width = 1};
  EXPECT_EQ(check_drawing_style_writable(bad_band).error().message(),
            "drawing style VWAP band has a multiplier that is not finite");
}

// A match gives the field's position in the array form, and anything else gives no value. This
// agrees with the array rows above: nine sub-styles come first, so lineWidth is at 10 and the last
// field, text, at 13. Names in another letter case, with underscores or empty do not match.
TEST(DrawingStyle, KeyMatchersAreExact) {
  struct Case {
    std::optional<std::size_t> got;
    std::optional<std::size_t> want;
  } cases[] = {
      {match_drawing_style_field("study"), 0},      {match_drawing_style_field("lineWidth"), 10},
      {match_drawing_style_field("text"), 13},      {match_drawing_style_field("LineWidth"), std::nullopt},
      {match_drawing_style_field("line_width"), std::nullopt},
      {match_profile_style_field("opacity"), 0},    {match_profile_style_field("size"), 23},
      {match_profile_style_field("boundaries"), 30}, {match_profile_style_field("Boundaries"), std::nullopt},
      {match_annotation_style_field("assetKey"), 3}, {match_annotation_style_field("y"), 9},
      {match_measurement_style_field("dateBadge"), 8}, {match_position_style_field("fx"), 8},
      {match_position_style_field(""), std::nullopt},
  };
  // The tried name is not stored in the table, so the row number is printed to find a failing
  // case.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

TEST(DrawingStyle, NestingLimitCountsEveryLevel) {
  // The style (1), "fib" (2), "levels" (3), a level (4): well inside the limit here, but
  // the reader must give the units back so a long list does not exhaust them.
  std::string many = R"({"color":"c","lineWidth":1,"fib":{"levels":[)";
  // The levels use the short array form, such as `["k0",0.5,true]`, with a comma before each one
  // but the first. They are side by side, so the depth stays at four while the number of nested
  // values opened and closed grows to hundreds.
  for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + R"(["k)" + std::to_string(i) + R"(",0.5,true])";
  many += "]}}";
  auto s = from_json<DrawingStyle>(many);
  // The error text is evaluated only when the assertion fails, so error() is not called on a style
  // that was read.
  ASSERT_TRUE(s) << s.error().text();
  // The count shows that no level was dropped on the way, which success alone would not prove.
  EXPECT_EQ(s->fib->levels->size(), 300u);
}

}  // namespace
}  // namespace qx
