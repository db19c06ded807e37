/*
 * Checks the built-in market adapters from two sides: the routes that register_builtin_adapters
 * puts in a bare SourceRegistry, and the hub that build_data_hub makes over a store opened in a
 * temporary directory. The registry test pins the registration order and the candidates for a
 * market and exchange, so an adapter added or moved shows up here. The hub tests check that the
 * hub holds the same number of adapters, that its market cache is the store itself, and that a
 * task given to its spawner runs and reports back.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/testing/block_on.hpp"
#include "shell/adapter_registration.hpp"

namespace qx::app {
namespace {

using Ids = std::vector<std::string>;

TEST(BuiltinAdapters, RegisterInTheFixedOrderWithTheirRoutes) {
  SourceRegistry reg;
  register_builtin_adapters(reg);
  // The sources of this build: Binance spot, the exchange venues, US equities (Yahoo, then
  // Finnhub, Alpaca and Eastmoney behind it), A shares, then the three local bridges.
  EXPECT_EQ(reg.order(), (Ids{"binance", "binance-usdm", "binance-coinm", "okx", "okx-swap", "okx-futures", "bitget",
                              "bitget-usdt", "bitget-usdc", "bitget-coin", "us-equities", "us-finnhub", "us-alpaca",
                              "us-eastmoney", "cn-equities",
                              "bridge-crypto", "bridge-us", "bridge-cn"}));
  EXPECT_EQ(reg.candidates(Market::CRYPTO, "BINANCE"), Ids{"binance"});
  EXPECT_EQ(reg.candidates(Market::CRYPTO, "OKX-SWAP"), Ids{"okx-swap"});
  EXPECT_EQ(reg.candidates(Market::CRYPTO, "BITGET-USDT-FUTURES"), Ids{"bitget-usdt"});
  EXPECT_EQ(reg.candidates(Market::CRYPTO, "BINANCE-COINM"), Ids{"binance-coinm"});
  // One exchange name serves three markets: the market alone decides which bridge answers for
  // BRIDGE.
  EXPECT_EQ(reg.candidates(Market::CRYPTO, "BRIDGE"), Ids{"bridge-crypto"});
  EXPECT_EQ(reg.candidates(Market::US, "BRIDGE"), Ids{"bridge-us"});
  EXPECT_EQ(reg.candidates(Market::CN, "BRIDGE"), Ids{"bridge-cn"});
  for (const char* ex : {"NASDAQ", "NYSE", "ARCA", "AMEX"})
    EXPECT_EQ(reg.candidates(Market::US, ex),
              (Ids{"us-equities", "us-finnhub", "us-alpaca", "us-eastmoney", "bridge-us"}))
        << ex;
  for (const char* ex : {"SSE", "SZSE", "BSE"})
    EXPECT_EQ(reg.candidates(Market::CN, ex), (Ids{"cn-equities", "bridge-cn"})) << ex;
  // A crypto exchange that no route names has no candidates.
  EXPECT_TRUE(reg.candidates(Market::CRYPTO, "NOWHERE").empty());
}

TEST(BuiltinAdapters, TheHubHoldsEveryAdapterOverTheStore) {
  test::TempDir dir;
  auto store = storage::Store::open(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store.has_value());
  auto hub = build_data_hub(*store);
  ASSERT_NE(hub, nullptr);
  // The cast gives the store's MarketCache base, so both sides are addresses of the same kind and
  // equality means one shared object.
  EXPECT_EQ(hub->market_cache().get(), static_cast<storage::MarketCache*>(store->get()));
  // Ten crypto venues, four US sources, one for A shares and three bridges make 18; this number
  // moves with the list above.
  EXPECT_EQ(hub->read_registry([](const SourceRegistry& r) { return r.order().size(); }), 18u);
}

TEST(BuiltinAdapters, TheHubRunsItsTasksOnTheApplicationRuntime) {
  test::TempDir dir;
  auto store = storage::Store::open(dir.path() / "orvex.sqlite");
  ASSERT_TRUE(store.has_value());
  platform::Runtime runtime(2, 1);
  // The spawner holds the runtime by reference, so the runtime is declared before the hub and
  // outlives it.
  auto hub = build_data_hub(*store, [&runtime](rt::Task<void> task) {
    return rt::spawn(runtime.executor(), std::move(task));
  });
  ASSERT_TRUE(static_cast<bool>(hub->spawner()));
  auto [done_tx, done_rx] = rt::oneshot<int>();
  // The sender is a parameter, not a capture, so the coroutine's own frame owns it after the task
  // is detached.
  auto ran = [](rt::OneshotSender<int> done) -> rt::Task<void> {
    done.send(7);
    co_return;
  };
  hub->spawner()(ran(std::move(done_tx))).detach();
  auto got = test::block_on([](rt::OneshotReceiver<int> rx) -> rt::Task<std::optional<int>> {
    co_return co_await rx.recv();
  }(std::move(done_rx)));
  EXPECT_EQ(got, std::optional<int>(7));
  runtime.shutdown();
}

}  // namespace
}  // namespace qx::app
