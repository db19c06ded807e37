/*
 * Covers provider settings, the earlier endpoints kept beside them, and the chart source chosen
 * per exchange. A settings save touches two tables: it writes provider_configs and may move the
 * endpoint being left, with its key, into saved_market_endpoints. Tests therefore compare both
 * tables through raw SQL after each step, and read them through cache() where ordering, NULL
 * handling or refusal of bad rows matters.
 */
#include <gtest/gtest.h>

#include "market_test_fixture.hpp"

namespace qx::storage {
namespace {

using namespace testing;
using O = std::optional<std::string>;

class MarketSettings : public MarketCacheTest {
 protected:
  // Takes the endpoint before the key, while ProviderSettings is filled with the key first. Both
  // are optional strings, so a swap would still compile.
  StorageStatus save(const char* id, O endpoint, O key, std::int64_t at = 1, bool enabled = true) {
    return cache().save_provider_config(ProviderSettings{id, enabled, std::move(key), std::move(endpoint), at});
  }
  Rows saved() { return rows(db(), "SELECT provider_id, endpoint_url, api_key FROM saved_market_endpoints ORDER BY 1,2"); }
  Rows configs() {
    return rows(db(), "SELECT provider_id, enabled, api_key, endpoint_url, updated_at_ms FROM provider_configs");
  }
};

// Leaving A for B keeps A with K. Going back to A keeps B with K2 and removes A's row, since the
// endpoint in use is not also listed as a saved one.
TEST_F(MarketSettings, ChangingTheEndpointKeepsTheOldOneWithItsKey) {
  ASSERT_TRUE(save("bridge-us", "A", "K"));  // the first save has nothing to keep
  EXPECT_EQ(saved(), Rows{});

  ASSERT_TRUE(save("bridge-us", "B", "K2", 2));
  EXPECT_EQ(saved(), (Rows{{"bridge-us", "A", "K"}}));
  EXPECT_EQ(configs(), (Rows{{"bridge-us", "1", "K2", "B", "2"}}));

  ASSERT_TRUE(save("bridge-us", "A", "K3", 3));  // going back
  EXPECT_EQ(saved(), (Rows{{"bridge-us", "B", "K2"}}));
  EXPECT_EQ(cache().saved_endpoint_key("bridge-us", "A").value(), std::nullopt);
  EXPECT_EQ(cache().saved_endpoint_key("bridge-us", "B").value(), O("K2"));

  ASSERT_TRUE(save("bridge-us", "A", "K3", 4));  // the same endpoint: nothing kept
  EXPECT_EQ(saved(), (Rows{{"bridge-us", "B", "K2"}}));

  // Clearing the endpoint adds no row for A. The key K3 stays in the settings, now beside a NULL
  // endpoint.
  ASSERT_TRUE(save("bridge-us", std::nullopt, "K3", 5));  // back to the preset endpoint
  EXPECT_EQ(saved(), (Rows{{"bridge-us", "B", "K2"}}));
  EXPECT_EQ(configs(), (Rows{{"bridge-us", "1", "K3", "NULL", "5"}}));
}

// An empty string counts as an endpoint being left, so changing to B keeps it, together with its
// NULL key.
TEST_F(MarketSettings, AnEmptyStoredEndpointIsStillAnEndpoint) {
  ASSERT_TRUE(save("bridge-cn", "", std::nullopt));
  ASSERT_TRUE(save("bridge-cn", "B", "K"));
  EXPECT_EQ(saved(), (Rows{{"bridge-cn", "", "NULL"}}));
  // The endpoint list tells only whether a key is kept: never for NULL or empty keys.
  exec(db(), "INSERT INTO saved_market_endpoints VALUES ('bridge-us','z','key'),('bridge-us','a',''),"
             "('bridge-cn','x','k')");
  auto list = cache().list_saved_endpoints();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<SavedEndpoint>{{"bridge-cn", "", false},
                                                {"bridge-cn", "x", true},
                                                {"bridge-us", "a", false},
                                                {"bridge-us", "z", true}}));
  // An empty key comes back as an empty string, while a NULL key and an endpoint with no row both
  // give nullopt. Callers cannot tell those last two apart. "Z" misses the row for "z" because the
  // match is case-sensitive.
  EXPECT_EQ(cache().saved_endpoint_key("bridge-us", "a").value(), O(""));
  EXPECT_EQ(cache().saved_endpoint_key("bridge-cn", "").value(), std::nullopt);
  EXPECT_EQ(cache().saved_endpoint_key("bridge-us", "Z").value(), std::nullopt);

  ASSERT_TRUE(cache().forget_saved_endpoint("bridge-us", "z"));
  ASSERT_TRUE(cache().forget_saved_endpoint("bridge-us", "z"));
  // B is in provider_configs and has no saved row, so this succeeds without removing anything. Of
  // the four saved rows only z is gone, leaving three.
  ASSERT_TRUE(cache().forget_saved_endpoint("bridge-cn", "B"));  // in use: settings stay
  EXPECT_EQ(cache().list_saved_endpoints().value().size(), 3u);
  EXPECT_EQ(configs(), (Rows{{"bridge-cn", "1", "K", "B", "1"}}));
}

TEST_F(MarketSettings, LoadsEveryProviderByIdAndRefusesAWrongType) {
  ASSERT_TRUE(save("okx", "https://x", "k", 7, false));
  ASSERT_TRUE(save("binance", std::nullopt, std::nullopt, 8));
  // An enabled value of 2 loads as true: any difference between nonzero integers is lost on
  // reading.
  exec(db(), "INSERT INTO provider_configs VALUES ('bitget', 2, NULL, NULL, 9)");
  auto loaded = cache().load_provider_configs();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, (std::vector<ProviderSettings>{{"binance", true, std::nullopt, std::nullopt, 8},
                                                     {"bitget", true, std::nullopt, std::nullopt, 9},
                                                     {"okx", false, "k", "https://x", 7}}));
  // SQLite keeps 'yes' as TEXT in an INTEGER column because it does not convert to a number. That
  // one row fails the whole load, and index 1 is the zero-based position of enabled.
  exec(db(), "UPDATE provider_configs SET enabled = 'yes' WHERE provider_id='okx'");
  auto refused = cache().load_provider_configs();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "sqlite error: invalid column type TEXT at index 1, name: enabled");
}

TEST_F(MarketSettings, AFailedSaveChangesNeitherTable) {
  ASSERT_TRUE(save("bridge-us", "A", "K"));
  // The settings write fails after the endpoint bookkeeping already ran in the same call.
  exec(db(), "CREATE TRIGGER refuse BEFORE UPDATE ON provider_configs BEGIN SELECT RAISE(ABORT,'locked'); END;");
  // The trigger fires on UPDATE, so this also shows that saving a known provider updates its row
  // in place; a delete and insert would pass it by. The row for A and K must be rolled back with
  // the refused write, or saved() would list an endpoint still in use.
  auto r = save("bridge-us", "B", "K2");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "sqlite error: locked");
  EXPECT_EQ(saved(), Rows{});
  EXPECT_EQ(configs(), (Rows{{"bridge-us", "1", "K", "A", "1"}}));
}

TEST_F(MarketSettings, ChartSourcePreferencesPerExchange) {
  const std::string both[] = {"NASDAQ", "NYSE"};
  const std::string nyse[] = {"NYSE"};
  ASSERT_TRUE(cache().save_chart_source_preference(Market::US, both, "us-equities"));
  ASSERT_TRUE(cache().save_chart_source_preference(Market::US, nyse, "us-finnhub"));
  // With no exchanges there is nothing to key a row by, so the save succeeds and writes none.
  ASSERT_TRUE(cache().save_chart_source_preference(Market::CN, {}, "cn-equities"));
  EXPECT_EQ(rows(db(), "SELECT * FROM chart_source_preferences ORDER BY 1,2"),
            (Rows{{"US", "NASDAQ", "us-equities"}, {"US", "NYSE", "us-finnhub"}}));
  auto loaded = cache().load_chart_source_preferences();
  ASSERT_TRUE(loaded.has_value());
  // The load order is not part of what is tested, so the result is sorted before it is compared.
  std::sort(loaded->begin(), loaded->end(), [](auto& a, auto& b) { return a.exchange < b.exchange; });
  EXPECT_EQ(*loaded, (std::vector<ChartSourcePreference>{{Market::US, "NASDAQ", "us-equities"},
                                                          {Market::US, "NYSE", "us-finnhub"}}));

  // Market text is matched in its exact case: 'us' is no market, and this single row makes the
  // whole load fail.
  exec(db(), "INSERT INTO chart_source_preferences VALUES ('us','AMEX','x')");
  auto refused = cache().load_chart_source_preferences();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid storage input: us");
}

}  // namespace
}  // namespace qx::storage
