/*
 * Checks how drawings, their price basis histories and drawing actions go to and from JSON, and
 * which drawings the store rules accept. Input text is assembled from shared fragments, then read
 * along two routes, straight from the text and through a parsed value tree; the tables list where
 * the two differ. A successful read is written out again, so one string comparison covers both
 * reading and writing. Values that JSON can't express are set on the struct after parsing. The
 * remaining tests cover basis lookups by time, the action variants and the comparison of revision
 * maps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qx/model/drawing.hpp"
#include "qx/model/drawing_action.hpp"

namespace qx {
namespace {

using json::parse_json;

// JSON has no spelling for NaN or infinity, so the tests assign these to a drawing that has
// already been parsed.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The message without the text reader's position.
std::string strip_position(std::string text) {
  // The search runs from the end, so only the last " at line " is cut and the same words quoted
  // earlier in a message survive. A text without a position comes back unchanged, which lets
  // callers pass written drawings through here too.
  auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

// Success and failure are folded into one string, the rewritten drawing or the error text, so that
// a table row can expect either without a separate flag.
std::string via_text(std::string_view text) {
  auto d = parse_drawing_object_json(text);
  return d ? encode_drawing_object_json(*d) : d.error().text();
}

// Takes the detour through a value tree. The "unparsable: " prefix keeps a refusal by the JSON
// parser apart from one by the drawing reader, so a malformed test input can't pass for an
// expected reader error.
std::string via_value(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto d = read_drawing_object_value(*parsed);
  return d ? encode_drawing_object_json(*d) : d.error().text();
}

// The head, kind and anchors fragments each end in a comma and the tail doesn't, so they join into
// a valid object in that order. Extra members passed to obj must bring their own trailing comma.
const std::string kHead = R"("id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT",)";
const std::string kKind = R"("kind":"TrendLine",)";
const std::string kTail =
    R"("scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,"revision":0)";
// One anchor is fewer than the two that min_anchors_of gives for TrendLine, yet the drawing reads
// without error. The count is a matter for validate_drawing_for_store, not for the reader.
const std::string kAnchors = R"("anchors":[{"utcMs":1,"price":100.5}],)";

// The base drawing with one member's text replaced.
std::string base_with(const std::string& from, const std::string& to);

// An object drawing with `extra` members placed before the kind.
std::string obj(const std::string& extra, const std::string& kind = kKind, const std::string& anchors = kAnchors) {
  // Passing an empty kind drops that member altogether, which is how the missing `kind` case is
  // built.
  return "{" + kHead + extra + kind + anchors + kTail + "}";
}

std::string base_with(const std::string& from, const std::string& to) {
  std::string s = obj("");
  // Only the first occurrence is replaced, and `from` has to occur in the base text exactly as
  // spelled: otherwise find gives npos and replace throws std::out_of_range.
  s.replace(s.find(from), from.size(), to);
  return s;
}

// What the base drawing looks like once written. It differs from the input in having
// "hidden":false, the default for an absent member, while the absent name, adjBaseline and
// nativeBasis stay out of the output.
const std::string kWritten =
    R"({"id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":100.5}],"scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,"hidden":false,"revision":0})";

TEST(DrawingKinds, TableOfNamesAndMinimumAnchors) {
  // These stop the test on a mismatch, because the loops below index both tables by kind.
  ASSERT_EQ(kDrawingKindNames.size(), 92u);
  ASSERT_EQ(drawing_min_anchors.size(), 92u);
  // Pins the numeric value, name and minimum anchor count of selected kinds. Inserting a kind in
  // the middle of the enum shifts the later indices and fails here, even if the name table was
  // shifted along with it.
  struct Row {
    DrawingKind kind;
    std::size_t index;
    const char* name;
    int min;
  } rows[] = {
      {DrawingKind::TrendLine, 0, "TrendLine", 2},         {DrawingKind::HLine, 4, "HLine", 1},
      {DrawingKind::Pitchfork, 9, "Pitchfork", 3},         {DrawingKind::Fib, 10, "Fib", 2},
      {DrawingKind::FibExtension, 11, "FibExtension", 3},  {DrawingKind::FibWedge, 19, "FibWedge", 3},
      {DrawingKind::LongPosition, 25, "LongPosition", 3},  {DrawingKind::AnchoredVWAP, 27, "AnchoredVWAP", 1},
      {DrawingKind::AnchoredVP, 29, "AnchoredVP", 1},      {DrawingKind::PriceRange, 30, "PriceRange", 2},
      {DrawingKind::ArrowMarkDown, 39, "ArrowMarkDown", 1}, {DrawingKind::DoubleCurve, 46, "DoubleCurve", 4},
      {DrawingKind::XABCD, 49, "XABCD", 5},                {DrawingKind::PriceNote, 53, "PriceNote", 2},
      {DrawingKind::Signpost, 59, "Signpost", 2},          {DrawingKind::XPost, 63, "XPost", 1},
      {DrawingKind::TradingIdea, 64, "TradingIdea", 1},    {DrawingKind::FlatChannel, 69, "FlatChannel", 3},
      {DrawingKind::BarsPattern, 78, "BarsPattern", 3},    {DrawingKind::GhostFeed, 79, "GhostFeed", 2},
      {DrawingKind::Cypher, 81, "Cypher", 5},              {DrawingKind::HeadShoulders, 83, "HeadShoulders", 7},
      {DrawingKind::ThreeDrives, 85, "ThreeDrives", 7},    {DrawingKind::ElliottTriangle, 86, "ElliottTriangle", 6},
      {DrawingKind::ElliottCorrection, 90, "ElliottCorrection", 4}, {DrawingKind::Text, 91, "Text", 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<std::size_t>(r.kind), r.index) << r.name;
    EXPECT_EQ(drawing_kind_name(r.kind), r.name);
    EXPECT_EQ(min_anchors_of(r.kind), r.min) << r.name;
  }
  // Every name reads back to its own kind, and the table sums as listed.
  int total = 0;
  // Goes through the whole table, including the kinds that have no row above.
  for (std::size_t i = 0; i < kDrawingKindCount; ++i) {
    auto k = match_drawing_kind_name(kDrawingKindNames[i]);
    ASSERT_TRUE(k);
    EXPECT_EQ(static_cast<std::size_t>(*k), i);
    total += drawing_min_anchors[i];
  }
  // The sum guards the minimums of kinds without a row: raising one of them from 2 to 3 gives 220.
  // Two changes that cancel out would still pass, so a new kind with an unusual minimum deserves
  // its own row.
  EXPECT_EQ(total, 219);
  // A field's index is also its position in the array form of a drawing, counted from 0: revision
  // is the last of 13 elements and nativeBasis the eighth. Moving a field therefore changes which
  // arrays can be read.
  EXPECT_EQ(match_drawing_object_field("revision"), 12u);
  EXPECT_EQ(match_drawing_object_field("nativeBasis"), 7u);
  // Field names are matched by exact case. The reader then treats "Kind" like any unknown member
  // and skips it.
  EXPECT_EQ(match_drawing_object_field("Kind"), std::nullopt);
  std::string kind_text;
  write_drawing_kind_json(DrawingKind::TradingIdea, kind_text);
  EXPECT_EQ(kind_text, R"("TradingIdea")");
  auto unknown = match_drawing_kind_name("trendline");
  ASSERT_FALSE(unknown);
  const std::string msg = unknown.error().text();
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  // The next check pins the end, where the list of names breaks off in an ellipsis after
  // `Channel`.
  EXPECT_EQ(msg.rfind("unknown variant `trendline`, expected one of `TrendLine`, `Ray`, `ExtendedLine`, ", 0), 0u) << msg;
  EXPECT_TRUE(msg.ends_with("`Channel`, \u2026")) << msg;
}

TEST(DrawingObjectJson, ReadsObjectFormsAndWritesThemBack) {
  // Each input is read by both routes. The rows pin that a null name, adjBaseline or nativeBasis
  // counts as absent, whereas a null hidden is refused although leaving it out is fine. A kind may
  // be a plain name or a map with that name and null. Rows with both expectations empty are not
  // compared in the loop; their messages are checked after it.
  struct Case {
    std::string input;
    std::string from_value;  // written text or error
    std::string from_text;   // "": the same, with a position for errors
  } cases[] = {
      {obj(""), kWritten, ""},
      {obj(R"("extra":{"newer":[1,{"x":null}]},)"), kWritten, ""},
      {obj(R"("name":null,"adjBaseline":null,"nativeBasis":null,"hidden":false,)"), kWritten, ""},
      {obj("", R"("kind":{"TrendLine":null},)"), kWritten, ""},
      {obj(R"("Kind":"Ray",)", ""), "missing field `kind`", ""},
      {obj(R"("hidden":null,)"), "invalid type: null, expected a boolean", ""},
      {base_with(R"("locked":false)", R"("locked":1)"), "invalid type: integer `1`, expected a boolean", ""},
      {obj("", R"("kind":"trendline",)"), "", ""},  // checked below: the unknown variant lists all names
      {obj("", R"("kind":{"TrendLine":null,"Ray":null},)"), "", ""},
      {obj("", R"("kind":{"TrendLine":0},)"), "", ""},
      {obj("", R"("kind":{},)"), "", ""},
      {"{" + kHead + kKind + kAnchors +
           R"("scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,"revision":1.0})",
       "invalid type: floating point `1.0`, expected u64", ""},
      {"{" + kHead + kKind + kAnchors +
           R"("scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,"revision":-1})",
       "invalid value: integer `-1`, expected u64", ""},
      {obj(R"("adjBaseline":2,"name":"Top",)"),
       R"({"id":"d1","name":"Top","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":100.5}],"scaleMode":"LINEAR","adjBaseline":2.0,"visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,"hidden":false,"revision":0})",
       ""},
      {obj(R"("id":"d1",)"), R"(unparsable-or-equal)", "duplicate field `id`"},
      {R"({"id":"d1","symbolId":"bad",)" + kKind + kAnchors + kTail + "}",
       "invalid canonical SymbolId 'bad', expected MARKET:EXCHANGE:CODE", ""},
      {base_with(R"(["1h"])", R"(["1h","7x"])"), "invalid timeframe '7x'", ""},
      {base_with(R"({"color":"#fff","lineWidth":1.5})", "null"), "invalid type: null, expected struct DrawingStyle", ""},
      {obj(R"("style":null,)"), kWritten, "invalid type: null, expected struct DrawingStyle"},
      {R"("x")", "invalid type: string \"x\", expected struct DrawingObject", ""},
      {"{}", "missing field `id`", ""},
      {R"({"id":"d1"})", "missing field `symbolId`", ""},
  };
  for (const auto& c : cases) {
    const std::string v = via_value(c.input);
    const std::string t = via_text(c.input);
    // This marker stands for the repeated `id` row: the tree route must give the plain drawing,
    // while the text route reports the duplicate.
    if (c.from_value == "unparsable-or-equal") {
      // A parsed value keeps the last of a repeated key, so only the text reader refuses it.
      EXPECT_EQ(v, kWritten) << c.input;
    } else if (!c.from_value.empty()) {
      EXPECT_EQ(v, c.from_value) << c.input;
    }
    // An empty from_text means both routes agree. They part when `style` appears first as null and
    // later as an object: the tree holds just the later one and reads well, but the text reader
    // fails on the null before it reaches the second.
    const std::string& want_text = c.from_text.empty() ? c.from_value : c.from_text;
    if (!want_text.empty()) {
      EXPECT_EQ(strip_position(t), want_text) << c.input;
    }
  }
  EXPECT_EQ(via_value(obj("", R"("kind":"trendline",)")).rfind("unknown variant `trendline`, expected one of `TrendLine`", 0),
            0u);
  // The tree reader has the whole map at hand and can object to its two keys. The text reader has
  // taken the first entry when it meets the second, so it reports a syntax error instead, as the
  // next check shows.
  EXPECT_EQ(via_value(obj("", R"("kind":{"TrendLine":null,"Ray":null},)")),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(strip_position(via_text(obj("", R"("kind":{"TrendLine":null,"Ray":null},)"))), "expected value");
  // A kind carries no data, so null is the one value accepted beside its name in these cases; even
  // 0 is refused, by both routes.
  EXPECT_EQ(via_value(obj("", R"("kind":{"TrendLine":0},)")), "invalid type: integer `0`, expected unit");
  EXPECT_EQ(strip_position(via_text(obj("", R"("kind":{"TrendLine":0},)"))), "invalid type: integer `0`, expected unit");
  EXPECT_EQ(via_value(obj("", R"("kind":{},)")), "invalid value: map, expected map with a single key");
}

TEST(DrawingObjectJson, ArrayForm) {
  // Holds the first twelve fields in declared order, without revision. The optional name,
  // adjBaseline and nativeBasis can't be skipped in an array, so they take their places as null.
  // Appending ",0" supplies the revision and completes the thirteen.
  const std::string values12 =
      R"("d1",null,"CRYPTO:BINANCE:BTCUSDT","TrendLine",[[1,100.5]],"LINEAR",null,null,["1h"],{"color":"#fff","lineWidth":1.5},false,false)";
  EXPECT_EQ(via_value("[" + values12 + ",0]"), kWritten);
  EXPECT_EQ(via_text("[" + values12 + ",0]"), kWritten);
  EXPECT_EQ(via_value("[" + values12 + "]"), "invalid length 12, expected struct DrawingObject with 13 elements");
  EXPECT_EQ(strip_position(via_text("[" + values12 + "]")),
            "invalid length 12, expected struct DrawingObject with 13 elements");
  // With one element too many, the tree reader knows the full length of 14 and names it. The text
  // reader stops after the thirteenth element and sees only that something other than the closing
  // bracket follows.
  EXPECT_EQ(via_value("[" + values12 + ",0,1]"), "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(strip_position(via_text("[" + values12 + ",0,1]")), "trailing characters");
  EXPECT_EQ(strip_position(via_text("[" + values12 + ",0,]")), "trailing comma");
  // Elements are read in order, so the empty anchors and timeframes pass before the null in the
  // style position is refused. An empty list is thus no error to the reader.
  EXPECT_EQ(strip_position(via_text(R"(["d1",null,"CRYPTO:BINANCE:BTCUSDT","TrendLine",[],"LINEAR",null,null,[],null,false,false,0])")),
            "invalid type: null, expected struct DrawingStyle");
  // Ending the array just before the style gives a length error rather than a style error, and the
  // number in it is the count of elements that were present.
  EXPECT_EQ(via_value(R"(["d1",null,"CRYPTO:BINANCE:BTCUSDT","TrendLine",[],"LINEAR",null,null,[]])"),
            "invalid length 9, expected struct DrawingObject with 13 elements");
}

TEST(DrawingObjectJson, AnchorsAndPriceBases) {
  // An anchor array may leave out its third element, hfqPrice, but not the price: [5,10.5] reads,
  // [1] is refused. 9223372036854775808 is 2^63, one more than an i64 holds. A basis array is
  // scale first, so [2,3] means scale 2 and offset 3. A null hfqPrice followed by 2 is still a
  // duplicate to the text reader, while the tree keeps the 2.
  struct Case {
    std::string anchors;  // the anchors array
    std::string basis;    // the nativeBasis value, "" for none
    std::string from_value;
    std::string from_text;  // "": same message
  } cases[] = {
      {"[[5,10.5]]", "", R"([{"utcMs":5,"price":10.5}])", ""},
      {"[[5,10.5,null]]", "", R"([{"utcMs":5,"price":10.5}])", ""},
      {R"([{"utcMs":1,"price":1,"hfqPrice":null,"x":3}])", "", R"([{"utcMs":1,"price":1.0}])", ""},
      {R"([{"utcMs":1.5,"price":1}])", "", "invalid type: floating point `1.5`, expected i64", ""},
      {R"([{"utcMs":9223372036854775808,"price":1}])", "",
       "invalid value: integer `9223372036854775808`, expected i64", ""},
      {R"([{"price":1}])", "", "missing field `utcMs`", ""},
      {"[{}]", "", "missing field `utcMs`", ""},
      {R"([{"utcMs":1,"price":"1"}])", "", "invalid type: string \"1\", expected f64", ""},
      {R"([{"utcMs":1,"price":null}])", "", "invalid type: null, expected f64", ""},
      {"[[1]]", "", "invalid length 1, expected struct LogicalAnchor with 3 elements", ""},
      {"[[1,2,3,4]]", "", "invalid length 4, expected fewer elements in array", "trailing characters"},
      {R"([{"utcMs":1,"hfqPrice":null,"hfqPrice":2,"price":1}])", "", R"([{"utcMs":1,"price":1.0,"hfqPrice":2.0}])",
       "duplicate field `hfqPrice`"},
      {"[]", R"({"offset":0,"scale":1,"x":2})", R"(nb:{"scale":1.0,"offset":0.0})", ""},
      {"[]", "[2,3]", R"(nb:{"scale":2.0,"offset":3.0})", ""},
      {"[]", "{}", "missing field `scale`", ""},
      {"[]", R"({"scale":1})", "missing field `offset`", ""},
      {"[]", "[1]", "invalid length 1, expected struct DrawingPriceBasis with 2 elements", ""},
      {"[]", "[1,2,3]", "invalid length 3, expected fewer elements in array", "trailing characters"},
      {"[]", R"({"scale":1,"scale":2,"offset":0})", R"(nb:{"scale":2.0,"offset":0.0})", "duplicate field `scale`"},
  };
  for (const auto& c : cases) {
    // Rows without a basis leave the member out entirely instead of writing it as null.
    std::string extra = c.basis.empty() ? "" : R"("nativeBasis":)" + c.basis + ",";
    const std::string input = obj(extra, kKind, R"("anchors":)" + c.anchors + ",");
    // Takes what via_value or via_text returned and narrows it to the part under test, so that
    // rows needn't repeat the whole drawing.
    auto describe = [&](const std::string& written) -> std::string {
      // A successful read shows the anchors, or the basis for "nb:" cases.
      auto d = parse_drawing_object_json(written);
      // An error message is not a readable drawing, so failing to parse here means the first read
      // had failed, and the message is passed on for comparison.
      if (!d) return written;
      if (c.from_value.rfind("nb:", 0) == 0)
        return "nb:" + (d->native_basis ? json::to_json(*d->native_basis) : std::string("none"));
      return json::to_json(d->anchors);
    };
    EXPECT_EQ(describe(via_value(input)), c.from_value) << input;
    const std::string& want_text = c.from_text.empty() ? c.from_value : c.from_text;
    EXPECT_EQ(strip_position(describe(via_text(input))), want_text) << input;
  }
}

TEST(DrawingObjectJson, ValueTreeListsKeysInByteOrder) {
  // Sets the optional members in an order that is not sorted, so the expected text below can come
  // out right only if the tree orders its keys, nested objects included.
  auto d = parse_drawing_object_json(obj(
      R"("name":"n","nativeBasis":{"scale":2,"offset":1},"adjBaseline":1.5,)", R"("kind":"Fib",)",
      R"("anchors":[{"utcMs":1,"price":100.5,"hfqPrice":50}],)"));
  ASSERT_TRUE(d) << d.error().text();
  // Fills the levels on the struct, which carries the key ordering check one step deeper, into
  // style.fib.levels.
  d->style.fib = FibStyle{};
  d->style.fib->levels = std::vector<FibLevel>{{"fib_0", 0, true, "#fff", std::nullopt}};
  EXPECT_EQ(json::to_json_text(write_drawing_object_json_value(*d)),
            R"({"adjBaseline":1.5,"anchors":[{"hfqPrice":50.0,"price":100.5,"utcMs":1}],"hidden":false,"id":"d1","kind":"Fib","locked":false,"name":"n","nativeBasis":{"offset":1.0,"scale":2.0},"revision":0,"scaleMode":"LINEAR","style":{"color":"#fff","fib":{"levels":[{"color":"#fff","enabled":true,"key":"fib_0","ratio":0.0}]},"lineWidth":1.5},"symbolId":"CRYPTO:BINANCE:BTCUSDT","visibleTimeframes":["1h"]})");
  // The compact encoder keeps the field order of the record and starts with id, unlike the tree,
  // whose first key here is adjBaseline.
  EXPECT_EQ(encode_drawing_object_json(*d).substr(0, 6), R"({"id":)");
  // The store writes that text from the record, without the tree.
  std::string stored;
  // The direct writer has to match the tree's text byte for byte. A field added to one of them
  // must be added to the other, at its sorted place.
  write_drawing_object_stored_json(*d, stored);
  EXPECT_EQ(stored, json::to_json_text(write_drawing_object_json_value(*d)));
  // Repeats the comparison with a number that JSON can't hold, since the two writers must also
  // agree on how they replace it.
  d->anchors[0].hfq_price = NaN;
  stored.clear();
  write_drawing_object_stored_json(*d, stored);
  EXPECT_EQ(stored, json::to_json_text(write_drawing_object_json_value(*d)));
  // Put back to a finite value for the equality check at the end: NaN is unequal even to itself,
  // and it would be written as null and read back as absent.
  d->anchors[0].hfq_price = 50;
  // Without adjBaseline the stored text begins with the anchors.
  auto plain = parse_drawing_object_json(obj(""));
  EXPECT_EQ(json::to_json_text(write_drawing_object_json_value(*plain)).substr(0, 11), R"({"anchors":)");
  // Both forms read back to the same drawing.
  auto back = parse_drawing_object_json(json::to_json_text(write_drawing_object_json_value(*d)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *d);
}

TEST(DrawingObjectJson, NonFiniteNumbersBecomeNull) {
  auto d = parse_drawing_object_json(obj(R"("adjBaseline":2,)"));
  ASSERT_TRUE(d);
  // Both of these members are optional, so writing them as null loses the value but leaves a text
  // that still reads: they come back unset rather than as an error.
  d->anchors[0].hfq_price = NaN;
  d->adj_baseline = Inf;
  const std::string text = encode_drawing_object_json(*d);
  EXPECT_NE(text.find(R"("hfqPrice":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("adjBaseline":null)"), std::string::npos) << text;
  auto back = parse_drawing_object_json(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->anchors[0].hfq_price);
  EXPECT_FALSE(back->adj_baseline);
  // Being writable is a weaker demand than the store rules. The infinite adj_baseline passes here,
  // whereas validate_drawing_for_store insists on a finite and positive one.
  EXPECT_TRUE(check_drawing_writable(*d));
  EXPECT_EQ(encode_drawing_object_json_checked(*d), text);
  // A price or basis that is not finite would not read back; the check says so first.
  d->native_basis = DrawingPriceBasis{NaN, 0};
  EXPECT_EQ(check_drawing_writable(*d).error().message(), "invalid drawing price basis");
  // The basis has to be cleared first, or its refusal would hide the one for the line width.
  d->native_basis.reset();
  d->style.line_width = static_cast<float>(Inf);
  EXPECT_EQ(encode_drawing_object_json_checked(*d).error().message(), "drawing style lineWidth is not finite");
  // The line width is still infinite at this point, so getting the anchor message shows that
  // anchor prices are checked before the style.
  d->anchors[0].price = Inf;
  EXPECT_EQ(check_drawing_writable(*d).error().message(), "drawing anchor price must be finite");
}

// Starting point for the store rules and the action tests. It has two anchors, the minimum for its
// TrendLine kind. The text must stay one that the reader accepts, because the result is
// dereferenced directly.
DrawingObject valid_drawing() {
  auto d = parse_drawing_object_json(obj("", kKind, R"("anchors":[{"utcMs":1,"price":1},{"utcMs":2,"price":2}],)"));
  return *d;
}

TEST(DrawingStoreRules, RefusesWithTheFirstFailingRule) {
  // Several rows break two rules at once to pin the order: id, then anchor count, then basis, then
  // anchor price. Others sit on a boundary: 10000 anchors pass and 10001 don't, and scale 5e-324
  // passes while 0 and -0.0 don't. An id made of Unicode spaces such as U+3000 is blank, but
  // spaces around a letter are fine. The mutators capture nothing, as they must convert to plain
  // function pointers.
  struct Case {
    const char* what;
    void (*mutate)(DrawingObject&);
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"valid", [](DrawingObject&) {}, nullptr},
      {"blank id", [](DrawingObject& d) { d.id = " \t\u3000\u00a0"; }, "drawing id must not be empty"},
      {"empty id before anchors", [](DrawingObject& d) { d.id = ""; d.anchors.clear(); }, "drawing id must not be empty"},
      {"id with content", [](DrawingObject& d) { d.id = "\u2003a\u2003"; }, nullptr},
      {"id with colon", [](DrawingObject& d) { d.id = " :"; }, "drawing id must not contain ':' (reserved by ValueRef syntax)"},
      {"too few anchors", [](DrawingObject& d) { d.kind = DrawingKind::HeadShoulders; d.anchors.resize(6); },
       "HeadShoulders requires at least 7 logical anchors, got 6"},
      {"text without anchor", [](DrawingObject& d) { d.kind = DrawingKind::Text; d.anchors.clear(); },
       "Text requires at least 1 logical anchors, got 0"},
      {"XPost keeps its name", [](DrawingObject& d) { d.kind = DrawingKind::XPost; d.anchors.clear(); },
       "XPost requires at least 1 logical anchors, got 0"},
      {"most anchors", [](DrawingObject& d) { d.kind = DrawingKind::Path; d.anchors.resize(10'000); }, nullptr},
      {"too many anchors", [](DrawingObject& d) { d.kind = DrawingKind::Path; d.anchors.resize(10'001); },
       "Path allows at most 10000 logical anchors, got 10001"},
      {"too many anchors before basis",
       [](DrawingObject& d) { d.anchors.resize(10'001); d.native_basis = DrawingPriceBasis{0, 0}; },
       "TrendLine allows at most 10000 logical anchors, got 10001"},
      {"basis scale 0", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{0, 0}; }, "invalid drawing price basis"},
      {"basis scale -0", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{-0.0, 0}; }, "invalid drawing price basis"},
      {"basis negative", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{-1, 0}; }, "invalid drawing price basis"},
      {"basis NaN offset", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{1, NaN}; }, "invalid drawing price basis"},
      {"basis infinite", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{Inf, 0}; }, "invalid drawing price basis"},
      {"basis subnormal", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{5e-324, 0}; }, nullptr},
      {"basis before price", [](DrawingObject& d) { d.native_basis = DrawingPriceBasis{0, 0}; d.anchors[0].price = NaN; },
       "invalid drawing price basis"},
      {"anchor price NaN", [](DrawingObject& d) { d.anchors[1].price = NaN; }, "drawing anchor price must be finite"},
      {"hfq price NaN", [](DrawingObject& d) { d.anchors[1].hfq_price = NaN; }, nullptr},
      {"adj baseline 0", [](DrawingObject& d) { d.adj_baseline = 0.0; }, "drawing adj_baseline must be finite and positive"},
      {"adj baseline NaN", [](DrawingObject& d) { d.adj_baseline = NaN; }, "drawing adj_baseline must be finite and positive"},
      {"adj baseline tiny", [](DrawingObject& d) { d.adj_baseline = 1e-300; }, nullptr},
      {"visibility unit", [](DrawingObject& d) { d.style.visibility = std::vector<VisibilityRange>{{"x", 1, 2}}; },
       "invalid drawing visibility range"},
      {"visibility two letters", [](DrawingObject& d) { d.style.visibility = std::vector<VisibilityRange>{{"mm", 1, 2}}; },
       "invalid drawing visibility range"},
      {"visibility min 0", [](DrawingObject& d) { d.style.visibility = std::vector<VisibilityRange>{{"m", 0, 2}}; },
       "invalid drawing visibility range"},
      {"visibility max below min",
       [](DrawingObject& d) { d.style.visibility = std::vector<VisibilityRange>{{"M", 1, 1}, {"m", 9, 3}}; },
       "invalid drawing visibility range"},
      {"visibility empty", [](DrawingObject& d) { d.style.visibility = std::vector<VisibilityRange>{}; }, nullptr},
      {"visibility ok", [](DrawingObject& d) { d.style.visibility = std::vector<VisibilityRange>{{"M", 1, 12}}; }, nullptr},
      {"level NaN ratio",
       [](DrawingObject& d) { d.style.fib = FibStyle{.levels = std::vector<FibLevel>{{"a", NaN, true, {}, {}}}}; },
       "invalid or duplicate drawing level"},
      {"level empty key",
       [](DrawingObject& d) { d.style.fib = FibStyle{.levels = std::vector<FibLevel>{{"", 0.5, true, {}, {}}}}; },
       "invalid or duplicate drawing level"},
      {"level key with colon",
       [](DrawingObject& d) { d.style.fib = FibStyle{.levels = std::vector<FibLevel>{{"a:b", 0.5, true, {}, {}}}}; },
       "invalid or duplicate drawing level"},
      {"duplicate level even when disabled",
       [](DrawingObject& d) {
         // The ratios 0.5 and 0.6 differ, so the shared key alone makes the duplicate, and
         // disabling the second level doesn't exempt it.
         d.style.fib = FibStyle{.levels = std::vector<FibLevel>{{"a", 0.5, true, {}, {}}, {"a", 0.6, false, {}, {}}}};
       },
       "invalid or duplicate drawing level"},
      {"levels ok",
       [](DrawingObject& d) {
         // Ratios may be negative: -3 is accepted, while the NaN in an earlier row is not.
         d.style.fib = FibStyle{.levels = std::vector<FibLevel>{{"a", 0.5, true, {}, {}}, {"b", -3, false, {}, {}}}};
       },
       nullptr},
      {"line width 0", [](DrawingObject& d) { d.style.line_width = 0; }, "drawing line_width must be finite and positive"},
      {"line width infinite", [](DrawingObject& d) { d.style.line_width = static_cast<float>(Inf); },
       "drawing line_width must be finite and positive"},
      {"line width subnormal", [](DrawingObject& d) { d.style.line_width = 1e-45f; }, nullptr},
      {"dash negative", [](DrawingObject& d) { d.style.line_dash = std::vector<float>{4, -1}; },
       "drawing line_dash segments must be finite and non-negative"},
      {"dash NaN", [](DrawingObject& d) { d.style.line_dash = std::vector<float>{std::nanf("")}; },
       "drawing line_dash segments must be finite and non-negative"},
      {"dash negative zero", [](DrawingObject& d) { d.style.line_dash = std::vector<float>{-0.0f, 0.0f}; }, nullptr},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh drawing, so the changes of one case can't leak into the next.
    DrawingObject d = valid_drawing();
    c.mutate(d);
    auto r = validate_drawing_for_store(d);
    if (c.refusal) {
      // Stops here if the drawing was accepted, since the next line reads an error that would not
      // exist.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.refusal) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    }
  }
}

// Written exactly as the encoder writes it, with members in order and doubles such as 2.0, so the
// round trip can be compared as text. The second quote day, 259200000, has an empty list on
// purpose: a day without quotes must survive and still be found.
const char* kHistory =
    R"({"through":5,"raw":[{"from":0,"scale":2.0,"offset":1.0},{"from":200,"scale":3.0,"offset":0.5}],"forward":{"scale":1.5,"offset":0.0},"forwardQuotes":[[86400000,[[10.5,7.0],[11.0,7.25]]],[259200000,[]]],"precision":2})";

TEST(DrawingBasisHistory, StoredFormRoundTripsAndRefusesDamage) {
  auto h = parse_drawing_basis_history_json(kHistory);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(encode_drawing_basis_history_json(*h), kHistory);
  // The two "same" rows spell this history differently: one shuffles the members, adds an unknown
  // one and gives forward as an array, the other is an array throughout its top level. Segments in
  // raw are stricter than forward and must be objects. Precision is a u32, so 4294967296 is just
  // out of range.
  struct Case {
    const char* text;
    const char* result;  // "same" or the error without position
  } cases[] = {
      {R"({"precision":2,"extra":[1],"forwardQuotes":[[86400000,[[10.5,7],[11,7.25]]],[259200000,[]]],"forward":[1.5,0],"raw":[{"scale":2,"offset":1,"from":0},{"offset":0.5,"from":200,"scale":3}],"through":5})",
       "same"},
      {R"([5,[{"from":0,"scale":2,"offset":1},{"from":200,"scale":3,"offset":0.5}],{"scale":1.5,"offset":0},[[86400000,[[10.5,7],[11,7.25]]],[259200000,[]]],2])",
       "same"},
      {"{}", "missing field `through`"},
      {R"({"through":5,"forward":[1,0],"forwardQuotes":[],"precision":2})", "missing field `raw`"},
      {R"({"through":5.0,"raw":[],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "invalid type: floating point `5.0`, expected i64"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[],"precision":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[],"precision":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"through":5,"through":6,"raw":[],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "duplicate field `through`"},
      {R"({"through":5,"raw":[[0,1,2]],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "invalid type: sequence, expected struct DatedDrawingBasis"},
      {R"({"through":5,"raw":[{"scale":1,"offset":0}],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "missing field `from`"},
      {R"({"through":5,"raw":[{"from":1,"offset":0}],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "missing field `scale`"},
      {R"({"through":5,"raw":[{"from":1,"from":2,"scale":1,"offset":0}],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "duplicate field `from`"},
      {R"({"through":5,"raw":[{"from":1,"scale":null,"offset":0}],"forward":[1,0],"forwardQuotes":[],"precision":2})",
       "invalid type: null, expected f64"},
      {R"({"through":5,"raw":[],"forward":{"scale":1,"scale":1,"offset":0},"forwardQuotes":[],"precision":2})",
       "duplicate field `scale`"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[[1]],"precision":2})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[[1,[],3]],"precision":2})", "trailing characters"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[[1,[[1]]]],"precision":2})",
       "invalid length 1, expected an array of length 2"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[[1,[[1,2,3]]]],"precision":2})", "trailing characters"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[[1,[[1,null]]]],"precision":2})",
       "invalid type: null, expected f64"},
      {R"([5,[],[1,0],[]])", "invalid length 4, expected struct DrawingBasisHistory with 5 elements"},
      {R"({"through":5,"raw":[],"forward":[1,0],"forwardQuotes":[],"precision":2} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = parse_drawing_basis_history_json(c.text);
    // Wrapped in a string_view because comparing two const char pointers with == would compare
    // addresses, not characters.
    if (std::string_view(c.result) == "same") {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *h) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(strip_position(r.error().text()), c.result) << c.text;
    }
  }
  // A history can be empty although through, forward and precision are set; here both raw and
  // forwardQuotes have no entries. A segment lookup then has nothing to fall back on and gives a
  // null pointer.
  auto empty = parse_drawing_basis_history_json(R"({"through":1,"raw":[],"forward":[1,0],"forwardQuotes":[],"precision":0})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_empty());
  EXPECT_EQ(empty->native_segment_at(0), nullptr);
}

TEST(DrawingBasisHistory, Lookups) {
  auto h = *parse_drawing_basis_history_json(kHistory);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A segment holds from its own start until the next one begins, so 199 still belongs to the
  // segment from 0 and 200 to the next. Times before the first segment, down to the smallest i64,
  // also get the first one.
  struct SegCase {
    std::int64_t t;
    std::int64_t from;
  } segs[] = {{-50, 0}, {kMin, 0}, {0, 0}, {199, 0}, {200, 200}, {kMax, 200}};
  for (const auto& c : segs) EXPECT_EQ(h.native_segment_at(c.t)->from, c.from) << c.t;

  // A day covers its start and the 86399999 ms after it, so 172799999 falls in day 86400000. The
  // next millisecond starts a day with no entry and finds nothing, as lookups don't fall back to
  // an earlier day. The i64 extremes must likewise find nothing.
  struct DayCase {
    std::int64_t t;
    std::optional<std::int64_t> day;
  } days[] = {{86399999, std::nullopt},      {86400000, 86400000}, {86400000 + 86399999, 86400000},
              {86400000 * 2, std::nullopt},  {259200000 + 5, 259200000}, {kMin, std::nullopt},
              {kMax, std::nullopt}};
  for (const auto& c : days) {
    const auto* d = h.forward_quote_day_at(c.t);
    EXPECT_EQ(d ? std::optional<std::int64_t>(d->first) : std::nullopt, c.day) << c.t;
  }
  EXPECT_EQ(h.forward_quote_day_at(86400000)->second.size(), 2u);
  // With two decimals a quote matches within 1e-9.
  EXPECT_TRUE(h.quote_matches(10.5, 10.5 + 5e-10));
  EXPECT_FALSE(h.quote_matches(10.5, 10.5 + 2e-9));

  // NONE has no target at all, which differs from HFQ, whose target is the identity basis. QFQ
  // takes the history's own forward basis.
  EXPECT_EQ(h.target_basis(AdjustmentMode::NONE), std::nullopt);
  EXPECT_EQ(h.target_basis(AdjustmentMode::QFQ), (DrawingPriceBasis{1.5, 0.0}));
  EXPECT_EQ(h.target_basis(AdjustmentMode::HFQ), DrawingPriceBasis::identity());
}

TEST(DrawingBasisHistory, ReplyFormCarriesTheTargetBasis) {
  auto h = *parse_drawing_basis_history_json(kHistory);
  // The reply orders its members differently from the stored form: after through and basis come
  // forward, forwardQuotes, raw and precision. The mode affects the basis alone, so this tail is
  // shared by the cases.
  const char* tail =
      R"("forward":{"scale":1.5,"offset":0.0},"forwardQuotes":[[86400000,[[10.5,7.0],[11.0,7.25]]],[259200000,[]]],"raw":[{"from":0,"scale":2.0,"offset":1.0},{"from":200,"scale":3.0,"offset":0.5}],"precision":2})";
  struct Case {
    AdjustmentMode mode;
    // For NONE the member is written as null, not left out, so a reader of the reply finds "basis"
    // in each of these modes.
    const char* basis;
  } cases[] = {{AdjustmentMode::NONE, "null"},
               {AdjustmentMode::HFQ, R"({"scale":1.0,"offset":0.0})"},
               {AdjustmentMode::QFQ, R"({"scale":1.5,"offset":0.0})"}};
  for (const auto& c : cases) {
    std::string out;
    auto targeted = TargetedDrawingBasisHistory::of(h, c.mode);
    write_targeted_drawing_basis_history_json(targeted, out);
    EXPECT_EQ(out, std::string(R"({"through":5,"basis":)") + c.basis + "," + tail);
    // Choosing a target must leave the history itself as it was.
    EXPECT_EQ(targeted.history(), h);
  }
}

TEST(DrawingActionJson, WritesEachVariant) {
  DrawingObject d = valid_drawing();
  // Upserts embed a drawing in the same text that the drawing encoder gives on its own, so the
  // expected strings are built from it.
  const std::string compact = encode_drawing_object_json(d);
  // An unset revision or revision map is left out, but an empty map is written as {}, so the two
  // remain distinguishable. 18446744073709551615 is the largest u64 and must appear digit for
  // digit; going through a double would round it.
  struct Case {
    DrawingAction action;
    std::string text;
  } cases[] = {
      {DrawingUpsert{d}, R"({"kind":"Upsert","drawing":)" + compact + "}"},
      {DrawingBatchUpsert{{d, d}}, R"({"kind":"BatchUpsert","drawings":[)" + compact + "," + compact + "]}"},
      {DrawingBatchUpsert{}, R"({"kind":"BatchUpsert","drawings":[]})"},
      {DrawingDelete{"d1", std::nullopt}, R"({"kind":"Delete","drawingId":"d1"})"},
      {DrawingDelete{"d\"1", 4}, R"({"kind":"Delete","drawingId":"d\"1","revision":4})"},
      {DrawingReorder{{"b", "a"}}, R"({"kind":"Reorder","orderedIds":["b","a"]})"},
      {DrawingReorder{}, R"({"kind":"Reorder","orderedIds":[]})"},
      {DrawingClearSymbol{}, R"({"kind":"ClearSymbol"})"},
      {DrawingClearSymbol{DrawingRevisionMap{}}, R"({"kind":"ClearSymbol","revisions":{}})"},
      {DrawingClearSymbol{DrawingRevisionMap{{"a", 18446744073709551615ull}}},
       R"({"kind":"ClearSymbol","revisions":{"a":18446744073709551615}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_drawing_action_json(c.action), c.text);

  // A map of several entries is written in the map's own order: compare as values.
  DrawingRevisionMap map{{"a", 1}, {"b", 2}, {"c", 3}};
  // Parsing both sides makes the comparison independent of the order in which the map yields its
  // entries.
  auto written = parse_json(encode_drawing_action_json(DrawingClearSymbol{map}));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, *parse_json(R"({"kind":"ClearSymbol","revisions":{"c":3,"b":2,"a":1}})"));

  // The test supplies the outer braces itself, and the comma between the two fields comes from the
  // writer. An unset map given as a named field becomes null here, unlike in ClearSymbol, where
  // the member disappears.
  std::string msg = "{";
  json::ObjectWriter w(msg);
  write_json_field_drawing_action(w, "action", DrawingDelete{"x", 1});
  write_json_field_opt_revision_map(w, "none", std::nullopt);
  msg.push_back('}');
  EXPECT_EQ(msg, R"({"action":{"kind":"Delete","drawingId":"x","revision":1},"none":null})");
}

TEST(DrawingActionJson, RevisionMapsCompareWithoutOrder) {
  // Filled in opposite orders so that the iteration order may differ between the two maps although
  // their contents are equal.
  DrawingRevisionMap forward, backward;
  for (int i = 0; i < 20; ++i) forward.emplace("d" + std::to_string(i), i);
  for (int i = 19; i >= 0; --i) backward.emplace("d" + std::to_string(i), i);
  DrawingRevisionMap one_changed = forward;
  one_changed["d7"] = 70;
  DrawingRevisionMap extra = forward;
  extra["zz"] = 1;
  // Keeps the size at 20 and the value 3, but moves that value from "d3" to "d33". Comparing sizes
  // or values alone would miss this; the keys have to be looked up.
  DrawingRevisionMap renamed = forward;
  renamed.erase("d3");
  renamed["d33"] = 3;
  // The members are references, so the named maps are not copied. The temporary empty maps in the
  // table live as long as the array, because brace initialisation of an aggregate extends their
  // lifetime.
  struct Case {
    const DrawingRevisionMap& a;
    const DrawingRevisionMap& b;
    bool equal;
  } cases[] = {{forward, backward, true},   {DrawingRevisionMap{}, DrawingRevisionMap{}, true},
               {forward, one_changed, false}, {forward, extra, false},
               {extra, forward, false},      {forward, renamed, false}};
  // The larger map is tried on either side, since a check that only looked up the entries of the
  // first map would call `forward` and `extra` equal.
  for (const auto& c : cases) EXPECT_EQ(revision_maps_equal(c.a, c.b), c.equal);
}

}  // namespace
}  // namespace qx
