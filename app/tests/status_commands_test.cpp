// The indicator list the chart's picker shows: the built-in catalog, then the user's
// formula indicators that still compile.
#include <string>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/indicator_catalog.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {
namespace {

class ListIndicators : public test::CommandFixture {};

TEST_F(ListIndicators, BuiltInCatalogThenCompilingCustomFormulas) {
  const std::string builtin = model::encode_indicator_catalog_json(builtin_indicator_catalog());
  EXPECT_EQ(call("list_indicators"), builtin);

  auto store = h.app.objects().store.get();
  // Saved oldest first; the list shows the most recently updated first.
  for (const auto& [id, source] : std::vector<std::pair<std::string, std::string>>{
           {"older", "N := INPUT(5)\nX : C * N"}, {"broken", "X : ("}, {"newer", "Y : C, DASHED"}}) {
    // Placement is read ignoring ASCII case; a description of only (Unicode) white space
    // is no description.
    model::CustomIndicatorRecord r{id, "Name " + id, "", id == "newer" ? "sub_pane" : "MAIN", source,
                                   id == "newer" ? " \u3000\t" : "Scaled close", 0};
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
  EXPECT_EQ(list[builtin_count + 1].get("placement")->as_string(), "MAIN");
  EXPECT_EQ(list[builtin_count].get("description"), nullptr) << got;
  ASSERT_NE(list[builtin_count + 1].get("description"), nullptr) << got;
  EXPECT_EQ(list[builtin_count + 1].get("description")->as_string(), "Scaled close");
  EXPECT_EQ(got.find("CUSTOM:broken"), std::string::npos);
}

class StatusQueries : public test::CommandFixture {
 protected:
};

TEST_F(StatusQueries, AnIdleProgramCountsNothing) {
  EXPECT_EQ(call("get_core_runtime_stats"),
            R"({"activeUpstreamStreams":0,"activeChartSessions":0,"activeWatchlistSymbols":0,"syncBusReceivers":0})");
}

TEST_F(StatusQueries, QuoteIssuesNameOnlySymbolsWithAProblem) {
  const std::string crypto = "CRYPTO:BRIDGE:BTCUSDT";
  EXPECT_EQ(call("quote_issues", R"({"symbols":[]})"), "{}");
  // The bridge starts switched off.
  EXPECT_EQ(call("quote_issues", R"({"symbols":[")" + crypto + R"("]})"), R"({")" + crypto + R"(":"DISABLED"})");
  auto adapter = h.hub()->resolve_adapter(*SymbolId::parse(crypto));
  const std::string id = adapter ? std::string((*adapter)->id()) : "bridge-crypto";
  ASSERT_TRUE(h.hub()->apply_provider_settings(id, true, std::nullopt, false, std::string("http://127.0.0.1:9")));
  EXPECT_EQ(call("quote_issues", R"({"symbols":[")" + crypto + R"("]})"), "{}");

  // The provider's last request failed: no issue yet. Once its failures have lasted (the
  // first 20 s back by the hub's clock), its text, until a request succeeds.
  auto key = h.hub()->source_key(*SymbolId::parse(crypto));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  auto& providers = h.hub()->providers();
  providers.record_unavailable(*key, h.hub()->clock().wall_ms() - 20'000);
  providers.record_failure(*key, adapters::MarketError::network("refused"));
  EXPECT_EQ(call("quote_issues", R"({"symbols":[")" + crypto + R"("]})"),
            R"({")" + crypto + R"(":"upstream network error: refused"})");
  h.hub()->record_provider_error(*key, "upstream network error: reset");
  EXPECT_EQ(call("quote_issues", R"({"symbols":[")" + crypto + R"("]})"),
            R"({")" + crypto + R"(":"upstream network error: reset"})");
  h.hub()->record_provider_success(*key);
  EXPECT_EQ(call("quote_issues", R"({"symbols":[")" + crypto + R"("]})"), "{}");

  // Switched off again.
  ASSERT_TRUE(h.hub()->apply_provider_settings(id, false, std::nullopt, false, std::nullopt).has_value());
  EXPECT_EQ(call("quote_issues", R"({"symbols":[")" + crypto + R"("]})"), R"({")" + crypto + R"(":"DISABLED"})");
}

}  // namespace
}  // namespace qx::app
