#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qx/datahub/hub.hpp"
#include "qx/datahub/registry.hpp"
#include "harness.hpp"
#include "shell/adapter_registration.hpp"
#include "shell/app_state.hpp"

namespace qx::app {
namespace {

using Ids = std::vector<std::string>;

TEST(BuiltinAdapters, RegisterInTheFixedOrderWithTheirRoutes) {
  SourceRegistry reg;
  register_builtin_adapters(reg);
  // The sources of this build: US equities, then the three local bridges.
  EXPECT_EQ(reg.order(), (Ids{"us-equities", "bridge-crypto", "bridge-us", "bridge-cn"}));
  EXPECT_EQ(reg.candidates(Market::CRYPTO, "BRIDGE"), Ids{"bridge-crypto"});
  EXPECT_EQ(reg.candidates(Market::US, "BRIDGE"), Ids{"bridge-us"});
  EXPECT_EQ(reg.candidates(Market::CN, "BRIDGE"), Ids{"bridge-cn"});
  for (const char* ex : {"NASDAQ", "NYSE", "ARCA", "AMEX"})
    EXPECT_EQ(reg.candidates(Market::US, ex), (Ids{"us-equities", "bridge-us"})) << ex;
  for (const char* ex : {"SSE", "SZSE", "BSE"}) EXPECT_EQ(reg.candidates(Market::CN, ex), Ids{"bridge-cn"}) << ex;
  // A crypto exchange that no route names has no candidates.
  EXPECT_TRUE(reg.candidates(Market::CRYPTO, "NOWHERE").empty());
}

TEST(BuiltinAdapters, TheStateHoldsTheHubOverTheStore) {
  test::TempDir dir;
  auto store = storage::Store::open(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store.has_value());
  auto state = AppState::create(*store);
  ASSERT_NE(state->hub, nullptr);
  EXPECT_EQ(state->hub->market_cache(), state->market_cache);
  EXPECT_EQ(state->hub->read_registry([](const SourceRegistry& r) { return r.order().size(); }), 4u);
  EXPECT_EQ(state->store.get(), store->get());
}

}  // namespace
}  // namespace qx::app
