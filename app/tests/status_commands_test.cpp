// The indicator list the chart's picker shows: the built-in catalog, then the user's
// formula indicators that still compile.
#include <string>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "qx/math/indicator_catalog.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {
namespace {

class ListIndicators : public test::CommandFixture {};

TEST_F(ListIndicators, BuiltInCatalogThenCompilingCustomFormulas) {
  const std::string builtin = model::encode_indicator_catalog_json(builtin_indicator_catalog());
  EXPECT_EQ(call("list_indicators"), builtin);

  auto store = h.app.objects().get<storage::Store>();
  // Saved oldest first; the list shows the most recently updated first.
  for (const auto& [id, source] : std::vector<std::pair<std::string, std::string>>{
           {"older", "N := INPUT(5)\nX : C * N"}, {"broken", "X : ("}, {"newer", "Y : C, DASHED"}}) {
    model::CustomIndicatorRecord r{id, "Name " + id, "", id == "newer" ? "SUB_PANE" : "MAIN", source, "", 0};
    ASSERT_TRUE(store->save_custom_indicator(r).has_value()) << id;
  }
  const std::string got = call("list_indicators");
  auto v = json::parse_json(got);
  ASSERT_TRUE(v.has_value()) << got;
  const auto& list = v->as_array();
  const auto builtin_count = builtin_indicator_catalog().size();
  ASSERT_EQ(list.size(), builtin_count + 2) << got;
  EXPECT_EQ(got.substr(0, builtin.size() - 1), builtin.substr(0, builtin.size() - 1));
  EXPECT_EQ(list[builtin_count].get("kind")->as_string(), "CUSTOM:newer");
  EXPECT_EQ(list[builtin_count + 1].get("kind")->as_string(), "CUSTOM:older");
  EXPECT_EQ(list[builtin_count].get("placement")->as_string(), "SUB_PANE");
  EXPECT_EQ(got.find("CUSTOM:broken"), std::string::npos);
}

}  // namespace
}  // namespace qx::app
