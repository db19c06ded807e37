/*
 * Checks the built-in provider tables against fixed values: the order in which the registration
 * plan fills the routes, and the descriptors. Applying the plan step by step to a RouteTable gives
 * the candidates for each market and exchange, in the order they are registered. The descriptors
 * are compared with the venue functions and with what the bridge adapters say of themselves, so
 * the copies cannot drift apart.
 */
#include "qx/adapters/providers.hpp"

#include <gtest/gtest.h>

#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/exchange_venues/venues.hpp"

namespace qx::adapters {
namespace {

using S = std::vector<std::string>;

TEST(Providers, RegistrationOrderGivesTheRouteCandidates) {
  RouteTable t;
  S order;
  for (const auto& step : builtin_registration_plan()) {
    t.apply(step);
    order.emplace_back(step.id);
  }
  EXPECT_EQ(order, (S{"binance", "binance-usdm", "binance-coinm", "okx", "okx-swap", "okx-futures", "bitget",
                      "bitget-usdt", "bitget-usdc", "bitget-coin", "us-equities", "us-finnhub", "us-alpaca",
                      "us-eastmoney", "cn-equities", "bridge-crypto", "bridge-us", "bridge-cn"}));
  // The bridge is registered last and so comes last for the US exchanges.
  const S us{"us-equities", "us-finnhub", "us-alpaca", "us-eastmoney", "bridge-us"};
  for (const char* ex : {"NASDAQ", "NYSE", "ARCA", "AMEX"}) EXPECT_EQ(t.candidates(Market::US, ex), us) << ex;
  for (const char* ex : {"SSE", "SZSE", "BSE"}) EXPECT_EQ(t.candidates(Market::CN, ex), (S{"cn-equities", "bridge-cn"}));
  EXPECT_EQ(t.candidates(Market::CRYPTO, "BINANCE"), S{"binance"});
  for (ExchangeVenue v : kAllExchangeVenues)
    EXPECT_EQ(t.candidates(Market::CRYPTO, venue_exchange_code(v)), S{std::string(venue_provider_id(v))});
  EXPECT_EQ(t.candidates(Market::CRYPTO, "BRIDGE"), S{"bridge-crypto"});
  EXPECT_EQ(t.candidates(Market::US, "BRIDGE"), S{"bridge-us"});
  EXPECT_EQ(t.candidates(Market::CN, "BRIDGE"), S{"bridge-cn"});
  // An exchange without a route gives an empty list, not the market's other providers.
  EXPECT_TRUE(t.candidates(Market::US, "OTC").empty());

  // Registering again moves the id to the front; adding never duplicates.
  Route nasdaq{Market::US, "NASDAQ"};
  // us-finnhub already has this route, so adding it changes nothing, neither count nor place.
  // Registering bridge-us moves it from last to first.
  t.add_route("us-finnhub", nasdaq);
  t.register_provider("bridge-us", std::span<const Route>(&nasdaq, 1));
  EXPECT_EQ(t.candidates(Market::US, "NASDAQ"), (S{"bridge-us", "us-equities", "us-finnhub", "us-alpaca", "us-eastmoney"}));
}

TEST(Providers, FixedDescriptorValues) {
  // One more than the 18 ids of the plan: localhost-bridge has a descriptor but no registration
  // step.
  EXPECT_EQ(builtin_providers().size(), 19u);
  for (ExchangeVenue v : kAllExchangeVenues) {
    const auto* p = find_builtin_provider(venue_provider_id(v));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->display_name, venue_display_name(v));
    EXPECT_EQ(p->max_bars_per_request, venue_max_bars_per_request(v));
    EXPECT_EQ(p->rate_capacity, 4);
    EXPECT_EQ(p->rate_per_second, 7);
  }
  EXPECT_TRUE(find_builtin_provider("us-finnhub")->requires_api_key);
  EXPECT_TRUE(find_builtin_provider("us-alpaca")->requires_api_key);
  EXPECT_FALSE(find_builtin_provider("us-equities")->requires_api_key);
  EXPECT_EQ(find_builtin_provider("binance")->max_bars_per_request, 1000u);
  EXPECT_EQ(find_builtin_provider("nope"), nullptr);
  // The bridge adapters describe themselves as the table says.
  for (const char* id : {"bridge-crypto", "bridge-us", "bridge-cn", "localhost-bridge"}) {
    const auto* p = find_builtin_provider(id);
    std::optional<Market> m;
    // localhost-bridge is not tied to a market, so m stays empty and the adapter comes from
    // localhost() instead of create().
    if (std::string_view(id) != "localhost-bridge") m = p->markets[0];
    auto d = (m ? BridgeAdapter::create(*m) : BridgeAdapter::localhost())->descriptor();
    EXPECT_EQ(d.id, p->id);
    EXPECT_EQ(d.display_name, p->display_name);
    EXPECT_EQ(d.markets, p->markets);
    EXPECT_EQ(d.max_bars_per_request, p->max_bars_per_request);
  }
}

}  // namespace
}  // namespace qx::adapters
