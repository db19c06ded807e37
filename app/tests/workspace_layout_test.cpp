// Workspace layouts and drawing templates through the dispatcher on a real database
// file: refusals with their exact texts, blank ids and kinds, names that differ by a
// trailing blank, byte-order listing, echoed replies and one active layout after
// activations from several windows at once.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app {
namespace {

using test::parse;
using test::quoted;

std::string layout(const std::string& id, const std::string& name, bool active, const std::string& payload = "{}",
                   std::int64_t updated = 5) {
  return "{\"layout\":{\"id\":" + quoted(id) + ",\"name\":" + quoted(name) + ",\"isActive\":" +
         (active ? "true" : "false") + ",\"payloadJson\":" + quoted(payload) +
         ",\"updatedAtMs\":" + std::to_string(updated) + "}}";
}

class WorkspaceLayouts : public test::CommandFixture {
 protected:
  // Ids of the listed layouts with their active flags, in listed order.
  std::vector<std::pair<std::string, bool>> listed() {
    std::vector<std::pair<std::string, bool>> out;
    auto v = parse(call("list_workspace_layouts"));
    for (const auto& l : v.as_array()) out.emplace_back(l.get("id")->as_string(), l.get("isActive")->as_bool());
    return out;
  }
};

TEST_F(WorkspaceLayouts, SaveEchoesTheRecordAndTheStoreKeepsOneActive) {
  EXPECT_EQ(call("list_workspace_layouts"), "[]");
  // The reply is the record as sent: untrimmed id, the time sent even when the store stamps its own.
  const auto reply = parse(call("save_workspace_layout", layout(" a ", "First", true, "{\"panes\":[]}", 0)));
  EXPECT_EQ(reply.get("id")->as_string(), " a ");
  EXPECT_EQ(reply.get("updatedAtMs")->as_u64(), 0u);
  EXPECT_EQ(reply.get("payloadJson")->as_string(), "{\"panes\":[]}");
  auto rows = parse(call("list_workspace_layouts"));
  ASSERT_EQ(rows.as_array().size(), 1u);
  EXPECT_EQ(rows.as_array()[0].get("id")->as_string(), "a");
  EXPECT_GT(rows.as_array()[0].get("updatedAtMs")->as_u64(), 0u);

  call("save_workspace_layout", layout("b", "Second", true));
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"b", true}, {"a", false}}));
  // Saving the active one inactive leaves none active.
  call("save_workspace_layout", layout("b", "Second", false));
  for (const auto& [id, active] : listed()) EXPECT_FALSE(active) << id;

  EXPECT_EQ(call("set_active_workspace_layout", "{\"layoutId\":\"a\"}"), "null");
  EXPECT_EQ(listed().front(), (std::pair<std::string, bool>{"a", true}));
  EXPECT_EQ(call("delete_workspace_layout", "{\"layoutId\":\"a\"}"), "null");
  EXPECT_EQ(call("delete_workspace_layout", "{\"layoutId\":\"nope\"}"), "null");
  for (const auto& [id, active] : listed()) EXPECT_FALSE(active) << id;
}

TEST_F(WorkspaceLayouts, RefusalsLeaveTheTableAsItWas) {
  call("save_workspace_layout", layout("keep", "Keep", true));
  struct Case {
    std::string args, error_prefix;
  };
  const std::vector<Case> cases = {
      {layout("  ", "Name", false), quoted("invalid storage input: workspace layout id and name must be non-empty")},
      {layout("x", " \t", false), quoted("invalid storage input: workspace layout id and name must be non-empty")},
      {layout("x", "X", false, "[]"), quoted("invalid storage input: workspace layout payload must be a JSON object")},
      {layout("x", "X", false, "{"), "\"serialization error: "},
      {"{\"layoutId\":\"ghost\"}", quoted("invalid storage input: workspace layout 'ghost' does not exist")},
      {"{}", "\"invalid args `layout` for command `save_workspace_layout`: "},
  };
  for (const auto& c : cases) {
    const bool activate = c.args.find("layoutId") != std::string::npos;
    const auto got = call(activate ? "set_active_workspace_layout" : "save_workspace_layout", c.args);
    EXPECT_EQ(got.substr(0, c.error_prefix.size()), c.error_prefix) << c.args << " -> " << got;
  }
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"keep", true}}));
}

// A layout document of up to 1 MiB is stored, listed as it was sent and deleted; one
// larger is refused before the store, naming the bound. A larger one stored before the
// bound (here: through the store itself) still lists and deletes.
TEST_F(WorkspaceLayouts, ADocumentPastItsBoundIsRefusedAndOneStoredBeforeStillListsAndDeletes) {
  const auto document = [](std::size_t bytes) { return "{" + std::string(bytes - 2, ' ') + "}"; };
  const auto at_bound = parse(call("save_workspace_layout", layout("big", "Big", false, document(kLargestLayoutPayload))));
  ASSERT_TRUE(at_bound.is_object());
  EXPECT_EQ(call("save_workspace_layout", layout("bigger", "Bigger", false, document(kLargestLayoutPayload + 1))),
            quoted("invalid args `layout` for command `save_workspace_layout`: invalid value: `payloadJson` is a text "
                   "of more than 1048576 bytes, expected a layout of at most 1048576 bytes"));
  std::shared_ptr<storage::LayoutStore> store = h.app.objects().store.get();
  ASSERT_TRUE(store->save_workspace_layout({"old", "Old", false, document(2 * kLargestLayoutPayload), 7}));

  auto rows = parse(call("list_workspace_layouts"));
  ASSERT_EQ(rows.as_array().size(), 2u);
  for (const auto& row : rows.as_array()) {
    const bool old = row.get("id")->as_string() == "old";
    EXPECT_EQ(row.get("payloadJson")->as_string(), document(old ? 2 * kLargestLayoutPayload : kLargestLayoutPayload));
  }
  EXPECT_EQ(call("delete_workspace_layout", R"({"layoutId":"old"})"), "null");
  EXPECT_EQ(call("delete_workspace_layout", R"({"layoutId":"big"})"), "null");
  EXPECT_EQ(call("list_workspace_layouts"), "[]");
}

TEST_F(WorkspaceLayouts, ConcurrentActivationsEndWithOneActiveLayout) {
  for (int i = 0; i < 6; ++i) call("save_workspace_layout", layout("l" + std::to_string(i), "L", false));
  // Every activation is sent before any reply is awaited, so they race in the store.
  std::vector<std::uint64_t> ids;
  for (int round = 0; round < 5; ++round)
    for (int i = 0; i < 6; ++i) {
      const std::uint64_t id = 1000 + round * 10 + i;
      h.dispatcher.handle(test::make_call(id, "set_active_workspace_layout",
                                          "{\"layoutId\":\"l" + std::to_string(i) + "\"}", page));
      ids.push_back(id);
    }
  for (auto id : ids) EXPECT_EQ(page->wait(id).body, "null");
  int active = 0;
  for (const auto& [id, on] : listed()) active += on ? 1 : 0;
  EXPECT_EQ(active, 1);
}

class DrawingTemplates : public test::CommandFixture {
 protected:
  std::string save(const std::string& kind, const std::string& name, const std::string& payload) {
    return call("save_drawing_template",
                "{\"kind\":" + quoted(kind) + ",\"name\":" + quoted(name) + ",\"payloadJson\":" + quoted(payload) + "}");
  }
  std::vector<std::pair<std::string, std::string>> keys() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto list = parse(call("list_drawing_templates"));
    for (const auto& t : list.as_array())
      out.emplace_back(t.get("kind")->as_string(), t.get("name")->as_string());
    return out;
  }
};

TEST_F(DrawingTemplates, KindsAreTrimmedNamesAreNotAndTheListIsInByteOrder) {
  EXPECT_EQ(call("list_drawing_templates"), "[]");
  EXPECT_EQ(save("  line ", "A", "{\"w\":1}"), "null");
  EXPECT_EQ(save("line", "A ", "null"), "null");
  EXPECT_EQ(save("Fib", "", "[]"), "null");
  EXPECT_EQ(save("line", "   ", "3\n"), "null");
  EXPECT_EQ(keys(), (std::vector<std::pair<std::string, std::string>>{
                        {"Fib", ""}, {"line", "   "}, {"line", "A"}, {"line", "A "}}));
  const auto changed = events.take();
  ASSERT_EQ(changed.size(), 4u);
  for (const auto& e : changed) EXPECT_EQ(e, (std::pair<std::string, std::string>{"drawing-templates-changed", "null"}));

  // Saving a pair again replaces its payload; a delete with blanks around the kind finds it.
  EXPECT_EQ(save("line", "A", "{\"w\":2}"), "null");
  auto list = parse(call("list_drawing_templates"));
  EXPECT_EQ(list.as_array()[2].get("payloadJson")->as_string(), "{\"w\":2}");
  EXPECT_EQ(call("delete_drawing_template", "{\"kind\":\" line\\t\",\"name\":\"A\"}"), "null");
  EXPECT_EQ(call("delete_drawing_template", "{\"kind\":\"ghost\",\"name\":\"A\"}"), "null");
  EXPECT_EQ(keys().size(), 3u);
  EXPECT_EQ(events.take().size(), 3u);
}

TEST_F(DrawingTemplates, RefusedSavesAnnounceNothing) {
  EXPECT_EQ(save(" \u3000 ", "A", "{}"), quoted("invalid storage input: drawing template kind must not be empty"));
  for (const std::string payload : {"", "{} {}", "nope"}) {
    const auto got = save("line", "A", payload);
    EXPECT_EQ(got.rfind("\"serialization error: ", 0), 0u) << payload << " -> " << got;
  }
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(call("list_drawing_templates"), "[]");
}

}  // namespace
}  // namespace qx::app
