/*
 * Checks how stored signals, the run log and the plan snapshot are turned into JSON, and how
 * history items are read from parsed values. One fixed signal text is reused throughout: signal()
 * parses it, and the expected strings embed it unchanged, so each test is about the record around
 * the signal.
 */
#include <gtest/gtest.h>

#include "plan_test_util.hpp"
#include "qx/model/plan_run.hpp"

namespace qx {
namespace {

using plan_test::via_value;

// This must stay exactly as the signal writer prints it, in key order and number style, for
// instance 1500.0 and not 1500. It is compared byte for byte after a read and a write.
constexpr const char* kSignal =
    R"({"planId":"p1","name":"n","scope":{"symbol":"CN:SSE:600519","timeframe":"1d","adjustment":"QFQ"},)"
    R"("side":"LONG","kind":"STOP_LOSS","legId":null,"price":1500.0,"barTime":1,"atMs":2,"references":["bar:low"],"sound":"bell"})";

Signal signal() { return *json::read_signal_json(kSignal); }

TEST(PlanRun, HistoryItemWrittenAsTextAndTree) {
  // An absent notification leaves its key out altogether; it is not written as null.
  HistoryItem item{42, signal(), std::nullopt};
  std::string text;
  json::write_plan_signal_record_json(text, item);
  EXPECT_EQ(text, std::string(R"({"id":42,"signal":)") + kSignal + "}");
  item.notification = "SUBMITTED";
  // The string is reused, so it is emptied to let the next comparison cover one record alone.
  text.clear();
  json::write_plan_signal_record_json(text, item);
  EXPECT_EQ(text, std::string(R"({"id":42,"signal":)") + kSignal + R"(,"notification":"SUBMITTED"})");
  json::JsonValue tree = json::write_plan_signal_record_json_value(item);
  std::string printed = json::to_json_text(tree);
  // Tree members print in byte order, which moves notification ahead of signal and atMs to the
  // front of the signal.
  EXPECT_EQ(printed.rfind(R"({"id":42,"notification":"SUBMITTED","signal":{)", 0), 0u) << printed;
  EXPECT_NE(printed.find(R"("signal":{"atMs":2,"barTime":1,"kind":"STOP_LOSS")"), std::string::npos);
  auto back = json::read_plan_signal_row_value(tree);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, item);
}

TEST(PlanRun, HistoryItemFromParsedValues) {
  // The array form is id, signal, notification. The last may be null or left out, so two elements
  // are enough although the message speaks of 3.
  const std::string s = kSignal;
  const std::string written = std::string(R"({"id":7,"signal":)") + kSignal + "}";
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {R"({"id":7,"extra":[1],"signal":)" + s + "}", written},
      {"[7," + s + "]", written},
      {"[7," + s + ",null]", written},
      {"[7," + s + R"(,"FAILED boom"])", std::string(R"({"id":7,"signal":)") + kSignal + R"(,"notification":"FAILED boom"})"},
      {"[7]", "invalid length 1, expected struct HistoryItem with 3 elements"},
      {"[]", "invalid length 0, expected struct HistoryItem with 3 elements"},
      {"[7," + s + ",null,1]", "invalid length 4, expected fewer elements in array"},
      {R"({"id":7.0,"signal":)" + s + "}", "invalid type: floating point `7.0`, expected i64"},
      {R"({"signal":)" + s + "}", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":7})", "missing field `signal`"},
      {R"("x")", "invalid type: string \"x\", expected struct HistoryItem"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<HistoryItem>(c.input), c.want) << c.input;
}

TEST(PlanRun, CoverageRunLogAndSnapshot) {
  PlanRunLog empty;
  EXPECT_EQ(json::write_plan_run_log_json(empty), R"({"coverage":[],"signals":[]})");
  // Unlike notification, a coverage entry without since keeps its key and writes null.
  PlanRunLog log{{{100, std::nullopt, "LIVE"}, {90, 80, "GAP"}}, {{3, signal(), "SUBMITTED"}}};
  EXPECT_EQ(json::write_plan_run_log_json(log),
            std::string(R"({"coverage":[{"at":100,"since":null,"phase":"LIVE"},{"at":90,"since":80,"phase":"GAP"}],)") +
                R"("signals":[{"id":3,"signal":)" + kSignal + R"(,"notification":"SUBMITTED"}]})");

  PlanSnapshot snap;
  snap.plan = *json::read_trade_plan_json(
      R"({"id":"p","name":"n","enabled":false,"scope":{"symbol":"CN:SSE:600519","timeframe":"1d","adjustment":"QFQ"},)"
      R"("side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},"logic":{"op":"AND","conditions":[]}})");
  snap.revision = 4;
  std::string text;
  json::write_plan_snapshot_json(text, snap);
  // Plan and state come from their own writers, so the comparison pins just the snapshot's own
  // keys, their order and the nulls for unset figures.
  std::string plan_text = json::to_json(snap.plan);
  std::string state_text = json::to_json(snap.state);
  EXPECT_EQ(text, R"({"plan":)" + plan_text + R"(,"state":)" + state_text +
                      R"(,"revision":4,"evaluatedMs":null,"feedStatus":null,"transportMs":null,"marketMs":null,"missingDrawings":[]})");
}

}  // namespace
}  // namespace qx
