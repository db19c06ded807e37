// Indicator templates, custom indicators and the backup export through the dispatcher
// on a real database file: each template item refusal with its full text, generated
// ids, placement rules, compiler errors, and events only after a change succeeded.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "commands/workspace_commands.hpp"
#include "workspace/custom_indicators.hpp"

namespace qx::app {
namespace {

using test::parse;
using test::quoted;

constexpr std::string_view kConfig = "invalid provider configuration: ";

class IndicatorTemplates : public test::CommandFixture {
 protected:
  // The payload is JSON carried inside a JSON string. Quoting it keeps the outer arguments valid
  // even when the payload is broken, so the refusal comes from the template checks and not from
  // reading the arguments.
  std::string save(const std::string& id, const std::string& name, const std::string& payload) {
    return call("save_indicator_template",
                "{\"id\":" + quoted(id) + ",\"name\":" + quoted(name) + ",\"payloadJson\":" + quoted(payload) + "}");
  }
};

TEST_F(IndicatorTemplates, EachRefusalHasItsFullText) {
  struct Case {
    std::string id, name, payload, error;
    // Set where the message goes on with further text after the part given here, so only its
    // beginning is compared.
    bool prefix_only = false;
  };
  const std::string cfg(kConfig);
  // The first case is wrong twice, with a blank id and a payload that is not JSON, and expects the
  // id message: names are checked before the payload is parsed. Items count from zero, so an error
  // at #1 also shows that item #0, an SMA without params, was accepted. Leaving params out is
  // allowed, while an explicit null is refused.
  const std::vector<Case> cases = {
      {" ", "N", "not json", cfg + "indicator template id and name must be non-empty"},
      {"t", "\t", "[]", cfg + "indicator template id and name must be non-empty"},
      {"t", "N", "[] x", cfg + "invalid template payload json: ", true},
      {"t", "N", "{\"kind\":\"SMA\"}", cfg + "indicator template payload must be a JSON array"},
      {"t", "N", "[1]", cfg + "template item #0 must be an object"},
      {"t", "N", "[{\"kind\":\"SMA\"},{}]", cfg + "template item #1 missing 'kind'"},
      {"t", "N", "[{\"kind\":\"no-such-kind\"}]", cfg + "template item #0 invalid kind: unknown indicator kind '", true},
      {"t", "N", "[{\"kind\":\"SMA\",\"params\":null}]", cfg + "template item #0 'params' must be an object"},
      {"t", "N", "[{\"kind\":\"SMA\",\"params\":[]}]", cfg + "template item #0 'params' must be an object"},
  };
  for (const auto& c : cases) {
    const auto got = parse(save(c.id, c.name, c.payload));
    ASSERT_TRUE(got.is_string()) << c.payload;
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    if (c.prefix_only) EXPECT_EQ(got.as_string().rfind(c.error, 0), 0u) << got.as_string();
    else EXPECT_EQ(got.as_string(), c.error) << c.payload;
  }
  // One check after all the cases is enough: any refused template that had been stored would still
  // be in the list.
  EXPECT_EQ(call("list_indicator_templates"), "[]");
}

TEST_F(IndicatorTemplates, SavedTrimmedAndListedNewestFirst) {
  // The blanks around and inside the array are deliberate: id and name come back trimmed, but the
  // payload must come back byte for byte, not re-encoded.
  const std::string payload = " [ {\"kind\":\"SMA\",\"params\":{\"period\":5}}, {\"kind\":\"EMA\"} ] ";
  const auto first = parse(save(" t1 ", " One ", payload));
  ASSERT_TRUE(first.is_object()) << save(" t1 ", " One ", payload);
  EXPECT_EQ(first.get("id")->as_string(), "t1");
  EXPECT_EQ(first.get("name")->as_string(), "One");
  EXPECT_EQ(first.get("payloadJson")->as_string(), payload);
  EXPECT_GT(first.get("updatedAtMs")->as_u64(), 0u);
  // Times are in milliseconds and the list is ordered by them. Without the pauses, saves could
  // fall in the same millisecond and leave their order undecided.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(parse(save("t2", "Two", "[]")).is_object());
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // Saving an existing id replaces its row and renews its time, so there are still two rows and t1
  // moves ahead of t2.
  ASSERT_TRUE(parse(save("t1", "One again", "[]")).is_object());
  auto list = parse(call("list_indicator_templates"));
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(list.as_array()[0].get("id")->as_string(), "t1");
  EXPECT_EQ(list.as_array()[0].get("name")->as_string(), "One again");
  // The delete does not trim: with blanks it matches nothing.
  EXPECT_EQ(call("delete_indicator_template", "{\"id\":\" t2 \"}"), "null");
  EXPECT_EQ(parse(call("list_indicator_templates")).as_array().size(), 2u);
  EXPECT_EQ(call("delete_indicator_template", "{\"id\":\"t2\"}"), "null");
  EXPECT_EQ(parse(call("list_indicator_templates")).as_array().size(), 1u);
  // Template saves and deletes announce nothing, unlike those of custom indicators.
  EXPECT_TRUE(events.take().empty());
}

TEST(CustomIndicatorId, SlugAndTimeForm) {
  struct Case {
    std::string name, id;
  };
  // The time 1'700'000'000'000 is 18bcfe56800 in hex. With a usable name, the id is the lowercased
  // name, other characters collapsed to single underscores and cut to 18 characters, then the last
  // eight hex digits. A name with no ASCII letters or digits leaves nothing to use, so the id
  // carries all eleven digits instead.
  const std::vector<Case> cases = {
      {"My RSI (14)", "cf_my_rsi_14_cfe56800"},
      {"Very Long Indicator Name Here", "cf_very_long_indicato_cfe56800"},
      {"\xe5\x9d\x87\xe7\xba\xbf", "cf_18bcfe56800"},
      {"  --a__b--  ", "cf_a_b_cfe56800"},
      {"", "cf_18bcfe56800"},
      {std::string(40, 'Q'), "cf_" + std::string(18, 'q') + "_cfe56800"},
  };
  for (const auto& c : cases) EXPECT_EQ(custom_indicator_id(c.name, 1'700'000'000'000), c.id) << c.name;
}

TEST(CustomIndicatorPlacement, OnlyAnExactSubPaneIsASubPane) {
  // Letter case is ignored but blanks are not trimmed, so " SUB_PANE" falls back to MAIN like any
  // unknown word.
  for (const std::string p : {"sub_pane", "SUB_PANE", "Sub_Pane"}) EXPECT_EQ(normalize_placement(p), "SUB_PANE") << p;
  for (const std::string p : {"overlay", "", " SUB_PANE", "SUB_PANE ", "MAIN"}) EXPECT_EQ(normalize_placement(p), "MAIN") << p;
}

class CustomIndicators : public test::CommandFixture {
 protected:
  // The record carries a fixed updatedAtMs of 42, so a test can tell whether the time was taken
  // from the page or set on saving.
  std::string save(const std::string& id, const std::string& name, const std::string& source,
                   const std::string& placement = "MAIN", const std::string& short_name = "") {
    return call("save_custom_indicator", "{\"record\":{\"id\":" + quoted(id) + ",\"name\":" + quoted(name) +
                                             ",\"shortName\":" + quoted(short_name) + ",\"placement\":" +
                                             quoted(placement) + ",\"source\":" + quoted(source) +
                                             ",\"updatedAtMs\":42}}");
  }
  const std::string kSource = "X : CLOSE";
};

TEST_F(CustomIndicators, SaveGeneratesTheIdStoresAndAnnounces) {
  EXPECT_EQ(call("list_custom_indicators"), "[]");
  // A blank id asks for a generated one. Its ending depends on the clock, so only the part made
  // from the name is compared below.
  const auto text = save(" ", "My RSI (14)", kSource, "sub_PANE");
  const auto saved = parse(text);
  ASSERT_TRUE(saved.is_object()) << text;
  const auto& rec = *saved.get("record");
  const std::string id = rec.get("id")->as_string();
  EXPECT_EQ(id.rfind("cf_my_rsi_14_", 0), 0u) << id;
  EXPECT_EQ(rec.get("placement")->as_string(), "SUB_PANE");
  // The short name was sent empty and takes the full name, which at 11 characters is under the
  // 20-character cut seen in the second save.
  EXPECT_EQ(rec.get("shortName")->as_string(), "My RSI (14)");
  EXPECT_NE(rec.get("updatedAtMs")->as_u64(), 42u);
  ASSERT_NE(saved.get("metadata"), nullptr);
  // Reading the events also empties the list, so each later check sees only what happened since
  // the previous one.
  EXPECT_EQ(events.take(), (std::vector<std::pair<std::string, std::string>>{{"custom-indicators-changed", "null"}}));

  // Saving with that id replaces the row.
  const auto again = parse(save(id, "Renamed", kSource, "overlay", std::string(30, 's')));
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again.get("record")->get("placement")->as_string(), "MAIN");
  EXPECT_EQ(again.get("record")->get("shortName")->as_string(), std::string(20, 's'));
  auto list = parse(call("list_custom_indicators"));
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(list.as_array()[0].get("name")->as_string(), "Renamed");

  // Drops the event of the second save, so that the count at the end covers the two deletes alone.
  events.take();
  // Deleting an id that does not exist still answers null and still announces a change, which is
  // why two events are expected below.
  EXPECT_EQ(call("delete_custom_indicator", "{\"id\":\"no_such\"}"), "null");
  // This delete trims the id, so the blanks do not stop it from matching, in contrast to the
  // delete of indicator templates.
  EXPECT_EQ(call("delete_custom_indicator", "{\"id\":" + quoted(" " + id + " ") + "}"), "null");
  EXPECT_EQ(call("list_custom_indicators"), "[]");
  EXPECT_EQ(events.take().size(), 2u);
}

TEST_F(CustomIndicators, RefusalsStoreNothingAndAnnounceNothing) {
  // The compiler's message comes back as it is, with its line and column and without the storage
  // prefix that the other refusals carry.
  EXPECT_EQ(save("", "Name", "   \n"), quoted("Line 1:1: Formula source cannot be empty"));
  // An id that is given must already be well formed; it is refused, not turned into a slug as a
  // name would be.
  EXPECT_EQ(save("my id", "Name", kSource), quoted("invalid storage input: invalid custom indicator id 'my id'"));
  EXPECT_EQ(save("", " ", kSource), quoted("invalid storage input: custom indicator name cannot be empty"));
  // A valid id does not make up for a missing name.
  EXPECT_EQ(save("ok", "", kSource), quoted("invalid storage input: custom indicator name cannot be empty"));
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(call("list_custom_indicators"), "[]");
}

class WorkspaceBackupExport : public test::CommandFixture {};

TEST_F(WorkspaceBackupExport, ExportCarriesEveryKindAndNoPreferences) {
  // One record of each kind goes in through its own command, so each count of 1 below can come
  // only from the matching save.
  call("save_workspace_layout",
       R"({"layout":{"id":"l","name":"L","isActive":true,"payloadJson":"{}","updatedAtMs":1}})");
  call("save_drawing_template", R"({"kind":"line","name":"A","payloadJson":"{}"})");
  call("save_indicator_template", R"({"id":"t","name":"T","payloadJson":"[]"})");
  call("save_custom_indicator",
       R"({"record":{"id":"c","name":"C","shortName":"","placement":"MAIN","source":"X : CLOSE"}})");
  const auto doc = parse(call("export_workspace_backup", "{\"includeSnapshots\":false}"));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.get("version")->as_u64(), 1u);
  EXPECT_TRUE(doc.get("secretsExcluded")->as_bool());
  // A null pointer means the key is absent altogether, whereas a kind with no records, such as
  // drawings, is still present as an empty array.
  EXPECT_EQ(doc.get("frontendPrefs"), nullptr);
  EXPECT_EQ(doc.get("workspaceLayouts")->as_array().size(), 1u);
  EXPECT_EQ(doc.get("drawingTemplates")->as_array().size(), 1u);
  EXPECT_EQ(doc.get("indicatorTemplates")->as_array().size(), 1u);
  EXPECT_EQ(doc.get("customIndicators")->as_array().size(), 1u);
  EXPECT_TRUE(doc.get("drawings")->as_array().empty());
  // A wrong type is refused while the arguments are read. The expected text begins with a quote
  // because the raw reply is a JSON string, and only its start is compared.
  EXPECT_EQ(call("export_workspace_backup", "{\"includeSnapshots\":3}").rfind("\"invalid args `includeSnapshots`", 0),
            0u);
}

}  // namespace
}  // namespace qx::app
