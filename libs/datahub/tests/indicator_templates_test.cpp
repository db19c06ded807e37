/*
 * Checks what saving, listing and removing indicator templates accept, refuse and report. Each
 * store comes from a fresh HubFixture, and the templates object works on that fixture's store and
 * clock, so a test can move time or make a store call fail. Refusals are compared by message text,
 * which makes the wording and the order of the checks part of what is pinned here.
 */
#include "qx/datahub/indicator_templates.hpp"

#include <gtest/gtest.h>

#include "hub_test_kit.hpp"

namespace qx {
namespace {

using hubtest::HubFixture;

TEST(IndicatorTemplates, RefusesMalformedTemplatesWithTheirReason) {
  struct Case {
    std::string id;
    std::string name;
    std::string payload;
    std::string reason;
  };
  // One character more than the 64 that the message quotes: the id is refused, and its text is cut
  // to 64 characters plus an ellipsis.
  const std::string long_id(65, 'a');
  const std::string long_payload = "[{\"kind\":\"CUSTOM:" + long_id + "\"}]";
  // Some rows could fail in more than one way and so fix the order of the checks: the blank id is
  // reported although its payload is not JSON either. Item numbers count from zero, so the 5 after
  // a valid SMA item is #1. Kinds are trimmed before lookup, hence 'NOPE' without its spaces, and
  // are case-sensitive, hence 'sma' is unknown.
  const Case cases[] = {
      {"  ", "n", "not json at all", "indicator template id and name must be non-empty"},
      {"t", " \t", "[]", "indicator template id and name must be non-empty"},
      {"t", "n", "{\"kind\":\"SMA\"}", "indicator template payload must be a JSON array"},
      {"t", "n", "[{\"kind\":\"SMA\"}, 5]", "template item #1 must be an object"},
      {"t", "n", "[{}]", "template item #0 missing 'kind'"},
      {"t", "n", "[{\"kind\":\"sma\"}]", "template item #0 invalid kind: unknown indicator kind 'sma'"},
      {"t", "n", "[{\"kind\":\" NOPE \"}]", "template item #0 invalid kind: unknown indicator kind 'NOPE'"},
      {"t", "n", "[{\"kind\":\"CUSTOM:\"}]", "template item #0 invalid kind: invalid custom indicator id ''"},
      {"t", "n", "[{\"kind\":\"CUSTOM:a b\"}]", "template item #0 invalid kind: invalid custom indicator id 'a b'"},
      {"t", "n", long_payload, "template item #0 invalid kind: invalid custom indicator id '" + long_id.substr(0, 64) + "…'"},
      {"t", "n", "[{\"kind\":\"RSI\",\"params\":[14]}]", "template item #0 'params' must be an object"},
      // Of a key repeated, the last one counts.
      {"t", "n", "[{\"kind\":\"RSI\",\"params\":{},\"params\":7}]", "template item #0 'params' must be an object"},
      {"t", "n", "[{\"kind\":\"RSI\",\"kind\":\"sma\"}]", "template item #0 invalid kind: unknown indicator kind 'sma'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // A store per case, so the empty list below proves that this very refusal wrote nothing.
    HubFixture f;
    IndicatorTemplates templates(f.store, f.clock);
    auto r = templates.save(c.id, c.name, c.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid provider configuration: " + c.reason);
    EXPECT_TRUE(templates.list()->empty());
  }
}

TEST(IndicatorTemplates, NonJsonPayloadCarriesTheReadersMessage) {
  HubFixture f;
  IndicatorTemplates templates(f.store, f.clock);
  auto r = templates.save("t", "n", "[1,");
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; the text after it is the JSON reader's own and is
  // left open.
  EXPECT_EQ(r.error().message().rfind("invalid provider configuration: invalid template payload json: ", 0), 0u);
  auto kind = templates.save("t", "n", "[{\"kind\":5}]");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message().rfind("invalid provider configuration: template item #0 invalid kind: invalid type", 0),
            0u)
      << kind.error().message();
}

TEST(IndicatorTemplates, SavesTrimmedIdentityAndPayloadAsSent) {
  HubFixture f;
  IndicatorTemplates templates(f.store, f.clock);
  // The spaces, the padded kind and the extra color key must all come back unchanged: trimming a
  // kind serves the check only, while id and name are stored trimmed.
  const std::string payload = "[ {\"kind\":\" EMA \", \"params\":{\"period\":20}, \"color\":\"#fff\"},{\"kind\":\"CUSTOM:my-ind_2\"} ]";
  auto saved = templates.save("  trend ", " Trend set ", payload);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->id, "trend");
  EXPECT_EQ(saved->name, "Trend set");
  EXPECT_EQ(saved->payloadJson, payload);
  EXPECT_EQ(saved->updatedAtMs, f.clock->wall_ms());
  ASSERT_TRUE(templates.save("empty", "Nothing", "[]"));
  // Of a key repeated, the last one counts, here one that reads.
  ASSERT_TRUE(templates.save("twice", "Twice", "[{\"kind\":5,\"kind\":\"SMA\",\"params\":[],\"params\":{}}]"));
  ASSERT_TRUE(templates.remove("twice"));

  // Gives the next template a later stamp than the others, so that newest first puts it at the
  // front.
  f.clock->advance_ms(1000);
  ASSERT_TRUE(templates.save("later", "Later", "[]"));
  auto list = templates.list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->front().id, "later");
  // The other two were saved at the same clock time, so either may come first.
  EXPECT_EQ((*list)[1].payloadJson == payload || (*list)[2].payloadJson == payload, true);

  // Removing an unknown id counts as success, not as an error.
  EXPECT_TRUE(templates.remove("no-such-template"));
  EXPECT_TRUE(templates.remove("trend"));
  EXPECT_EQ(templates.list()->size(), 2u);

  // A failing store read must surface as an error instead of passing for an empty list.
  f.store->fail("list_indicator_templates");
  auto failed = templates.list();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "local storage error: sqlite error: injected list_indicator_templates");
}

}  // namespace
}  // namespace qx
