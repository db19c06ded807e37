#include <gtest/gtest.h>

#include "alpaca_service.hpp"
#include "qx/runtime/sync.hpp"

namespace qx::adapters {
namespace {

using test::AlpacaService;

const test::NoProxyEnvironment no_proxy_env;

const SymbolId kAapl = *SymbolId::parse("US:NASDAQ:AAPL");

// A polling driver that notes what it was asked to poll.
struct PollLog {
  std::vector<std::pair<std::string, Duration>> calls;  // provider, interval
};

StreamDriver noting_driver(const std::shared_ptr<PollLog>& log) {
  return [log](std::shared_ptr<const MarketAdapter> adapter, StreamRequest, EventSink, Duration interval) {
    log->calls.emplace_back(std::string(adapter->id()), interval);
    return HubResult<StreamHandle>(StreamHandle());
  };
}

TEST(AlpacaStream, WithoutAKeyPairBarsArePolledEveryThreeSeconds) {
  AlpacaService service;
  auto log = std::make_shared<PollLog>();
  AlpacaConfig c = service.config();
  c.poll_stream = noting_driver(log);
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("PKONLY")}) {
    auto a = service.adapter(key, c);
    auto [tx, rx] = rt::channel<StreamEvent>(8);
    auto handle = test::block_on(a->stream_bars(StreamRequest{kAapl, Timeframe::M1}, std::move(tx)));
    ASSERT_TRUE(handle) << handle.error().message();
    // Quotes are not streamed without a key pair: nothing starts and the sink goes.
    QuoteSink sink(4);
    auto quotes = sink.subscribe();
    EXPECT_FALSE(a->stream_quotes({kAapl}, std::move(sink)).started());
  }
  ASSERT_EQ(log->calls.size(), 2u);
  for (const auto& [id, interval] : log->calls) {
    EXPECT_EQ(id, "us-alpaca");
    EXPECT_EQ(interval, std::chrono::seconds(3));
  }
}

TEST(AlpacaStream, SecondsAreRefusedWithOrWithoutKeys) {
  AlpacaService service;
  auto log = std::make_shared<PollLog>();
  AlpacaConfig c = service.config();
  c.poll_stream = noting_driver(log);
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(test::kAlpacaKeyText)}) {
    auto a = service.adapter(key, c);
    for (const Timeframe& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
      auto [tx, rx] = rt::channel<StreamEvent>(8);
      auto handle = test::block_on(a->stream_bars(StreamRequest{kAapl, tf}, std::move(tx)));
      ASSERT_FALSE(handle);
      EXPECT_EQ(handle.error(), HubError::unsupported_timeframe("us-alpaca", tf));
    }
  }
  EXPECT_TRUE(log->calls.empty());
}

}  // namespace
}  // namespace qx::adapters
