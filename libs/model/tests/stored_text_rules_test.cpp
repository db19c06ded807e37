// What a record written for storage or relayed to a window must be to read back: no
// null where a number is required, no text that is not UTF-8; and what the readers of
// stored plan and style texts skip without counting it against the nesting limit.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/plan_signal.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/model/utf8_check.hpp"

namespace qx {
namespace {

// JSON has no spelling for NaN or the infinities. The unchecked writers leave null in their place,
// and a reader that requires a number refuses that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// nested_arrays(2) gives [[]]. The result is well-formed JSON at any positive depth, so when a
// reader refuses it, depth is the reason.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- well-formed UTF-8 ------------------------------------------------------------------

TEST(WellFormedUtf8, AcceptsExactlyWhatTheJsonReaderAccepts) {
  // The rows sit on both sides of the UTF-8 limits: F4 8F BF BF is the highest code point,
  // U+10FFFF, and F4 90 80 80 is the one after it. An overlong form spends more bytes than its
  // character needs and is refused even though it could be decoded. Some rows put the bad byte
  // behind eight or more ASCII characters, where a check that takes several bytes at a time has to
  // switch back to single bytes.
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty", "", true},
      {"ascii longer than a word", "0123456789abcdefXYZ", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"three-byte", "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"four-byte", "\xF0\x9F\x93\x88", true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "ab\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut off", "abcdefgh\xE4\xB8", false},
      {"latin-1 byte after ascii run", "0123456789\xE9", false},
      {"0xFF", "\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::is_well_formed_utf8(c.text), c.ok) << c.what;
    // The JSON reader is the judge: what it refuses, the check refuses.
    std::string quoted = "\"" + c.text + "\"";
    // No row contains a quote, a backslash or a control character, so the quoted text is valid
    // JSON unless its bytes are ill-formed. That makes the two answers comparable.
    EXPECT_EQ(json::parse_json(quoted).has_value(), c.ok) << c.what;
  }
}

TEST(WellFormedUtf8, NamesTheFirstBadTextOfAValueTree) {
  // The tree has to start from good text, because the parser would refuse the bad bytes. They are
  // put in afterwards through references into the tree.
  auto tree = json::parse_json(R"({"a":"ok","b":[1,"ok",{"c":"BAD"}],"d":"BAD"})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(json::first_ill_formed_text(*tree), std::nullopt);
  auto& b = tree->as_object().find("b")->as_array();
  b[2].as_object().find("c")->as_string() = "\xFF";
  // The path names object keys and array positions: key b, third element, key c.
  EXPECT_EQ(json::first_ill_formed_text(*tree), "b[2].c");
  // Now two texts are bad. The answer stays b[2].c because b comes before d and the first one
  // found is reported.
  tree->as_object().find("d")->as_string() = "\xC0\xAF";
  EXPECT_EQ(json::first_ill_formed_text(*tree), "b[2].c");
}

// ---- trade plans, plan states, signals ------------------------------------------------------

constexpr const char* kPlan =
    R"({"id":"p1","name":"NVDA breakout","enabled":true,)"
    R"("scope":{"symbol":"US:NASDAQ:NVDA","timeframe":"1h","adjustment":"NONE"},)"
    R"("side":"LONG","evaluationMode":"ON_BAR_CLOSE","triggerPolicy":{"repeat":"ONCE"},)"
    R"("logic":{"op":"AND","conditions":[]},)"
    R"("scaleIns":[{"id":"s1","condition":{"op":"AND","conditions":[]},"qty":1.0,"label":"dip"}],)"
    R"("tags":["breakout"]})";

// Covers both sides of the checked writer: for a good plan it returns the same text as the plain
// writer, and for a bad one it returns an error holding the path of the offending text.
TEST(TradePlanWriteChecked, RefusesTextThatIsNotUtf8AndNamesIt) {
  auto plan = json::read_trade_plan_json(kPlan);
  ASSERT_TRUE(plan) << plan.error().text();
  auto good = json::write_trade_plan_json_checked(*plan);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, json::to_json(*plan));

  // Lambdas that capture nothing convert to plain function pointers, so a row can carry its own
  // change to the plan. The paths follow from kPlan: it already has one tag, so the added one is
  // tags[1], and it has no thesis, so that row sets an optional text that was absent.
  struct Case {
    void (*mutate)(TradePlan&);
    const char* field;
  } cases[] = {
      {[](TradePlan& p) { p.name = "NVDA \xFF"; }, "name"},
      {[](TradePlan& p) { p.scaleIns[0].label = "d\xC3"; }, "scaleIns[0].label"},
      {[](TradePlan& p) { p.tags.push_back("\xED\xA0\x80"); }, "tags[1]"},
      {[](TradePlan& p) { p.thesis = std::string("why\x80"); }, "thesis"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's bad text from being reported in the next.
    TradePlan bad = *plan;
    c.mutate(bad);
    // Written as it stands, the text would not read back: the plan would vanish on load.
    EXPECT_FALSE(json::read_trade_plan_json(json::to_json(bad))) << c.field;
    auto refused = json::write_trade_plan_json_checked(bad);
    ASSERT_FALSE(refused) << c.field;
    // The structured error and its message are both compared, since the message is built around
    // the same field path.
    EXPECT_EQ(refused.error(), (PlanWriteError{"trade plan", c.field, PlanWriteError::Problem::NotUtf8}));
    EXPECT_EQ(refused.error().message(), std::string("cannot write trade plan: `") + c.field + "` is not valid UTF-8");
  }
}

TEST(PlanStateAndSignalWriteChecked, RefuseTextThatIsNotUtf8) {
  PlanState state;
  state.triggeredScaleIns = {"s\xFF"};
  EXPECT_EQ(json::write_plan_state_json_checked(state).error().message(),
            "cannot write plan state: `triggeredScaleIns[0]` is not valid UTF-8");
  // Removes the first bad text, so the next refusal has to come from the fill.
  state.triggeredScaleIns.clear();
  state.fills.push_back(PlanPositionFill{"\xC3", SignalKind::ENTRY, 1.0, 1.0, 0, 0});
  EXPECT_EQ(json::write_plan_state_json_checked(state).error().field, "fills[0].legId");
  // A number that is not finite is still reported first, as before.
  state.openQty = kNaN;
  // The bad legId is still in fills, so this pins the order of the two checks: numbers come before
  // texts.
  EXPECT_EQ(json::write_plan_state_json_checked(state).error().message(),
            "cannot write plan state: `openQty` is not a finite number");

  auto signal = json::read_signal_json(
      R"({"planId":"p1","name":"n","scope":{"symbol":"US:NASDAQ:NVDA","timeframe":"1h","adjustment":"NONE"},)"
      R"("side":"LONG","kind":"ENTRY","legId":null,"price":1.0,"barTime":0,"atMs":0,"references":[],"sound":"default"})");
  // On success the streamed error is not evaluated, because the macro reaches it only when the
  // condition fails. That matters, as a successful result has no error to read.
  ASSERT_TRUE(signal) << signal.error().text();
  ASSERT_TRUE(json::write_signal_json_checked(*signal));
  // The name is changed after reading, because a signal text holding this byte would not have been
  // read at all.
  signal->name = "caf\xE9";
  EXPECT_EQ(json::write_signal_json_checked(*signal).error().message(),
            "cannot write signal: `name` is not valid UTF-8");
}

TEST(JournalEntryStorable, RefusesTextThatIsNotUtf8IncludingThePlanSnapshot) {
  JournalEntryRecord entry;
  entry.id = "j1";
  entry.planName = "ok";
  EXPECT_TRUE(check_journal_entry_storable(entry));
  // The good entry is copied for each variation, so every refusal below has a single cause.
  auto with_notes = entry;
  with_notes.notes = "\xFF";
  EXPECT_EQ(check_journal_entry_storable(with_notes).error().message(),
            "journal entry text `notes` is not valid UTF-8");
  auto with_snapshot = entry;
  with_snapshot.planSnapshot = *json::read_trade_plan_json(kPlan);
  // A good snapshot must pass first; otherwise the refusal below could come from the snapshot
  // being there at all.
  EXPECT_TRUE(check_journal_entry_storable(with_snapshot));
  with_snapshot.planSnapshot->name = "\xC0\xAF";
  // The path continues into the nested plan, so the name at fault can't be mistaken for the
  // entry's own planName.
  EXPECT_EQ(check_journal_entry_storable(with_snapshot).error().message(),
            "journal entry text `planSnapshot.name` is not valid UTF-8");
}

// ---- skipped values of ignored keys ---------------------------------------------------------

// An ignored key's value is skipped without taking any of the nesting budget, however
// deep it is; the records' own values are still counted.
TEST(StoredRecordReaders, SkippedValueOfAnIgnoredKeyDoesNotCountAgainstTheLimit) {
  // 500 levels is far beyond the reader's budget of 128, so a skip that counted its levels would
  // fail these rows.
  const std::string deep = nested_arrays(500);
  // This scope carries a deep note of its own and is shared by the signal and plan rows, so both
  // also test a skip inside a nested record.
  const std::string scope = R"({"symbol":"US:NASDAQ:NVDA","timeframe":"1h","adjustment":"NONE","note":)" + deep + "}";
  // The closing brace is left off so that the signal row can add a second note after the last key.
  // That row therefore skips two deep values, one inside the scope and one at the top level.
  const std::string signal_head =
      R"({"planId":"p1","name":"n","scope":)" + scope +
      R"(,"side":"LONG","kind":"ENTRY","legId":null,"price":1.0,"barTime":0,"atMs":0,"references":[],"sound":"default")";
  // The rows place the note at the end of a record, before the declared keys, or inside a nested
  // record such as a fill, a step or a fib level. These places matter separately, because a nested
  // record skips its unknown keys in its own reading. The reads pointer picks the reader that fits
  // the text.
  struct Case {
    const char* what;
    std::string text;
    bool (*reads)(const std::string&);
  } cases[] = {
      {"plan state", R"({"stage":"WAITING","note":)" + deep + "}",
       [](const std::string& t) { return json::read_plan_state_json(t).has_value(); }},
      {"plan state, note first and nested in objects", R"({"note":{"a":)" + deep + R"(},"stage":"WAITING"})",
       [](const std::string& t) { return json::read_plan_state_json(t).has_value(); }},
      {"fill inside a plan state",
       R"({"stage":"MANAGING","fills":[{"legId":"e","kind":"ENTRY","price":1,"qty":1,"atMs":0,"barTime":0,"note":)" +
           deep + "}]}",
       [](const std::string& t) { return json::read_plan_state_json(t).has_value(); }},
      {"sequence progress inside a plan state",
       R"({"stage":"WAITING","steps":{"0":{"next":0,"refs":[],"note":)" + deep + "}}}",
       [](const std::string& t) { return json::read_plan_state_json(t).has_value(); }},
      {"signal", signal_head + R"(,"note":)" + deep + "}",
       [](const std::string& t) { return json::read_signal_json(t).has_value(); }},
      {"scope inside a plan",
       std::string(R"({"id":"p1","name":"n","enabled":true,"scope":)") + scope +
           R"(,"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},"logic":{"op":"AND","conditions":[]}})",
       [](const std::string& t) { return json::read_trade_plan_json(t).has_value(); }},
      {"drawing style", R"({"color":"#fff","lineWidth":1,"note":)" + deep + "}",
       [](const std::string& t) { return json::from_json<DrawingStyle>(t).has_value(); }},
      {"fib level inside a style",
       R"({"color":"#fff","lineWidth":1,"fib":{"levels":[{"key":"a","ratio":0.5,"enabled":true,"note":)" + deep + "}]}}",
       [](const std::string& t) { return json::from_json<DrawingStyle>(t).has_value(); }},
  };
  // A row passes as soon as the text is read; the resulting record is not compared.
  for (const auto& c : cases) EXPECT_TRUE(c.reads(c.text)) << c.what;
}

TEST(StoredRecordReaders, EverythingElseStillCountsEveryLevel) {
  const std::string deep = nested_arrays(500);
  // A declared key's value is read, not skipped; a condition is buffered whole first.
  auto in_declared = json::read_signal_json(R"({"planId":"p1","condition":)" + deep + "}");
  ASSERT_FALSE(in_declared);
  // This text also lacks other keys a signal needs, but the depth error comes first, because it
  // arises while the values are still being read.
  EXPECT_EQ(in_declared.error().message, "recursion limit exceeded");
  // A record outside these readers (a bar) and the general reader keep the limit.
  auto bar = json::from_json<Bar>(R"({"time":0,"open":1,"high":1,"low":1,"close":1,"volume":1,"note":)" + deep + "}");
  // The bar has an unknown note just like the plan state above, yet its reader counts the levels
  // and refuses it.
  ASSERT_FALSE(bar);
  EXPECT_EQ(bar.error().message, "recursion limit exceeded");
  auto tree = json::parse_json(R"({"note":)" + deep + "}");
  // The general reader knows no ignored keys: it has to keep the note, so the levels count.
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "recursion limit exceeded");
  // A skipped value must still be well-formed.
  auto broken = json::read_plan_state_json(R"({"stage":"WAITING","note":[[1,]]})");
  // The inner array ends in a comma, and the skip reports it although the value would have been
  // thrown away.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "trailing comma");
}

TEST(TextReaderSkip, UncountedSkipLeavesTheBudgetAloneOnSuccessAndFailure) {
  // At this depth a skip that called itself once per level would be likely to run out of stack, so
  // the size tests more than the budget.
  const std::string deep = nested_arrays(200000);
  json::TextReader r(deep);
  // Passing false asks for the skip that takes nothing from the budget.
  ASSERT_TRUE(r.skip_value(false));
  // The skip must consume the value to its last bracket; stopping early would leave the reader in
  // the middle of it.
  EXPECT_TRUE(r.end());
  EXPECT_EQ(r.depth_budget(), 128u);
  // 300 brackets open, one closes right after the comma and 299 follow, so the brackets balance
  // and the comma is the sole error. It lies 300 levels deep, beyond what the budget would allow.
  const std::string broken = std::string(300, '[') + "1,]" + std::string(299, ']');
  json::TextReader cut(broken);
  auto st = cut.skip_value(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "trailing comma");
  // The failure leaves the skip from deep inside, and the budget must still be whole. If levels
  // were taken and not given back on that way out, a later read with the same reader would meet a
  // smaller limit.
  EXPECT_EQ(cut.depth_budget(), 128u);
}

// ---- symbol catalogs and drawing basis histories ---------------------------------------------

TEST(SymbolCatalogWriteChecked, RefusesATickSizeThatIsNotFiniteAndTextThatIsNotUtf8) {
  SymbolInfo info;
  info.id = *SymbolId::parse("US:NASDAQ:NVDA");
  info.displayName = "NVIDIA";
  info.meta.market = Market::US;
  info.meta.timezone = "America/New_York";
  info.meta.tickSize = 0.01;
  // Two copies of one good entry, so the index in a message shows which of them was refused.
  std::vector<SymbolInfo> list{info, info};
  auto ok = json::encode_symbol_info_list_json_checked(list);
  ASSERT_TRUE(ok);
  // For good input the checked writer must add nothing of its own: the text equals that of the
  // plain writer.
  EXPECT_EQ(*ok, json::encode_symbol_info_list_json(list));
  for (double bad : {kNaN, kInf, -kInf}) {
    // Only the second entry is bad, hence [1] in the path. NaN and both infinities give the same
    // message.
    list[1].meta.tickSize = bad;
    EXPECT_EQ(json::encode_symbol_info_list_json_checked(list).error().message(),
              "symbol catalog `[1].meta.tickSize` is not a finite number");
  }
  // Made finite again so that the text put into the first entry is the one thing left to refuse.
  list[1].meta.tickSize = 0.01;
  list[0].displayName = "NVIDIA \xFF";
  EXPECT_EQ(json::encode_symbol_info_list_json_checked(list).error().message(),
            "symbol catalog text `[0].displayName` is not valid UTF-8");
}

TEST(DrawingBasisHistoryWriteChecked, RefusesEveryNumberThatIsNotFinite) {
  DrawingBasisHistory h;
  h.through = 1000;
  // An entry is a time followed by its basis, scale first and then offset.
  h.raw = {{0, {1.0, 0.0}}, {500, {2.0, 1.0}}};
  h.forward = {0.5, 0.0};
  // One time with a list of two quotes, each a pair of numbers.
  h.forward_quotes = {{0, {{1.0, 2.0}, {3.0, 4.0}}}};
  auto ok = encode_drawing_basis_history_json_checked(h);
  // The unchanged history must pass, or the refusals below would prove nothing about the number
  // each row changes.
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, encode_drawing_basis_history_json(h));
  EXPECT_TRUE(parse_drawing_basis_history_json(*ok));
  // The paths follow the written JSON and not the C++ members: basis is left out, and
  // forward_quotes becomes forwardQuotes. In forwardQuotes[0][1][1][0] the steps are the first
  // entry, its quote list after the time, the second quote and that quote's first number, which is
  // the 3.0 that the last row replaces.
  struct Case {
    void (*mutate)(DrawingBasisHistory&);
    const char* refusal;
  } cases[] = {
      {[](DrawingBasisHistory& x) { x.raw[1].basis.scale = kNaN; }, "drawing basis history `raw[1].scale` is not a finite number"},
      {[](DrawingBasisHistory& x) { x.raw[0].basis.offset = kInf; }, "drawing basis history `raw[0].offset` is not a finite number"},
      {[](DrawingBasisHistory& x) { x.forward.scale = kNaN; }, "drawing basis history `forward.scale` is not a finite number"},
      {[](DrawingBasisHistory& x) { x.forward.offset = -kInf; }, "drawing basis history `forward.offset` is not a finite number"},
      {[](DrawingBasisHistory& x) { x.forward_quotes[0].second[1][0] = kNaN; },
       "drawing basis history `forwardQuotes[0][1][1][0]` is not a finite number"},
  };
  for (const auto& c : cases) {
    DrawingBasisHistory bad = h;
    c.mutate(bad);
    // Shows the harm the check prevents: the plain writer still produces a text, but the reader
    // refuses it, so a stored history would be lost.
    EXPECT_FALSE(parse_drawing_basis_history_json(encode_drawing_basis_history_json(bad))) << c.refusal;
    EXPECT_EQ(encode_drawing_basis_history_json_checked(bad).error().message(), c.refusal);
  }
}

// ---- relayed drawings -----------------------------------------------------------------------

DrawingObject preview_drawing() {
  auto d = parse_drawing_object_json(
      R"({"id":"d1","symbolId":"US:NASDAQ:NVDA","kind":"TrendLine","anchors":[{"utcMs":1,"price":1},{"utcMs":2,"price":2}],)"
      R"("scaleMode":"LINEAR","visibleTimeframes":[],"style":{"color":"#fff","lineWidth":1},"locked":false,"revision":1})");
  // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
  // returns a drawing. A failure is recorded here, but the next line still dereferences.
  EXPECT_TRUE(d) << d.error().text();
  return *d;
}

// The kind says why a record was refused, and `field` where the check knows the place.
TEST(RecordChecks, KindsAndFieldsSayWhyARecordWasRefused) {
  DrawingObject no_id = preview_drawing();
  // A single space is refused as an id, so the rule is about blank text and not just empty text.
  no_id.id = " ";
  DrawingObject nan_price = preview_drawing();
  nan_price.anchors[0].price = kNaN;
  JournalEntryRecord entry;
  entry.id = "j1";
  entry.notes = "\xFF";
  DrawingBasisHistory history;
  history.forward.offset = kInf;
  // The checks return different value types, so map drops the written text and leaves an expected
  // of void that fits one column. An empty field means that the check gives no place, as with the
  // two drawing rows and the sync message.
  struct Case {
    const char* what;
    tl::expected<void, RecordError> got;
    RecordError::Kind kind;
    const char* field;
  } cases[] = {
      {"drawing rule", validate_drawing_for_store(no_id), RecordError::Kind::Invalid, ""},
      {"drawing number", check_drawing_writable(nan_price), RecordError::Kind::NotFinite, ""},
      {"journal text", check_journal_entry_storable(entry), RecordError::Kind::NotUtf8, "notes"},
      {"basis history number", encode_drawing_basis_history_json_checked(history).map([](auto&&) {}),
       RecordError::Kind::NotFinite, "forward.offset"},
      {"sync message text", encode_sync_message_json_checked(WatchlistUpdated{"w\xFF"}).map([](auto&&) {}),
       RecordError::Kind::NotUtf8, ""},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().kind, c.kind) << c.what;
    EXPECT_EQ(c.got.error().field, c.field) << c.what;
  }
  // The general checked writer names the field but not the kind of record, whereas the journal
  // check puts "journal entry text" in front.
  auto text = json::to_json_utf8_checked(entry);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), RecordError::not_utf8("`notes` is not valid UTF-8", "notes"));
}

TEST(SyncMessageWriteChecked, RefusesDrawingsThatWouldHoldNullWhereANumberIsRequired) {
  const SymbolId nvda = *SymbolId::parse("US:NASDAQ:NVDA");
  DrawingObject good = preview_drawing();
  DrawingObject bad_price = good;
  // The bad price is in the second anchor, so a check that looked at the first one alone would
  // miss it.
  bad_price.anchors[1].price = kNaN;
  DrawingObject bad_width = good;
  bad_width.style.line_width = std::numeric_limits<float>::infinity();

  // The bad drawing travels in each message form that carries drawings: a preview, an upsert and a
  // batch, where it comes second behind a good one. A delete holds no drawing and passes. The
  // window id row has no drawing either, but fails the text check. The refusal says what is wrong
  // and not which drawing of a batch it was.
  struct Case {
    const char* what;
    SyncMessage message;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"good preview", DrawingPreview{"w1", "p1", nvda, good, 5}, nullptr},
      {"preview with a NaN price", DrawingPreview{"w1", "p1", nvda, bad_price, 5}, "drawing anchor price must be finite"},
      {"preview with an infinite width", DrawingPreview{"w1", "p1", nvda, bad_width, 5},
       "drawing style lineWidth is not finite"},
      {"committed upsert", DrawingCommitted{"w1", nvda, DrawingUpsert{bad_price}, 5}, "drawing anchor price must be finite"},
      {"committed batch", DrawingCommitted{"w1", nvda, DrawingBatchUpsert{{good, bad_width}}, 5},
       "drawing style lineWidth is not finite"},
      {"committed delete", DrawingCommitted{"w1", nvda, DrawingDelete{"d1", 3}, 5}, nullptr},
      {"window id not UTF-8", WatchlistUpdated{"w\xFF"}, "sync message text is not valid UTF-8"},
      {"crosshair", CrosshairMoved{"w1", "p1", LinkGroup::RED, 7, true, 5}, nullptr},
  };
  for (const auto& c : cases) {
    auto text = encode_sync_message_json_checked(c.message);
    // A null refusal marks a row that must be accepted, and its text must then match the plain
    // writer's.
    if (c.refusal == nullptr) {
      ASSERT_TRUE(text) << c.what << ": " << text.error().message();
      EXPECT_EQ(*text, encode_sync_message_json(c.message)) << c.what;
    } else {
      ASSERT_FALSE(text) << c.what;
      EXPECT_EQ(text.error().message(), c.refusal) << c.what;
    }
  }
}

}  // namespace
}  // namespace qx
