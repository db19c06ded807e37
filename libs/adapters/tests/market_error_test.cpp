#include "qx/adapters/hub_error.hpp"

#include <gtest/gtest.h>

namespace qx::adapters {
namespace {

TEST(HubError, DisplaysEachVariantWithItsValues) {
  struct Case {
    HubError error;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {HubError::adapter_not_found("x"), "adapter not found for id 'x'", "AdapterNotFound(\"x\")"},
      {HubError::provider_disabled("okx"), "provider 'okx' is disabled in settings", "ProviderDisabled(\"okx\")"},
      {HubError::invalid_config("Set your market API address in Data sources."),
       "invalid provider configuration: Set your market API address in Data sources.",
       "InvalidConfig(\"Set your market API address in Data sources.\")"},
      {HubError::market_unsupported(Market::CN), "no adapter registered for market CN", "MarketUnsupported(Cn)"},
      {HubError::unsupported_timeframe("binance", Timeframe::M1), "provider 'binance' does not support timeframe 1m",
       "UnsupportedTimeframe(\"binance\", 1m)"},
      {HubError::request_timed_out(), "upstream request timed out", "RequestTimedOut"},
      {HubError::network("boom"), "upstream network error: boom", "Network(\"boom\")"},
      {HubError::incomplete_history("gap"), "incomplete candle history: gap", "IncompleteHistory(\"gap\")"},
      {HubError::parse("bad"), "upstream parse error: bad", "Parse(\"bad\")"},
      {HubError::rate_limited("binance"), "rate limited by provider 'binance'", "RateLimited(\"binance\")"},
      {HubError::storage("disk"), "local storage error: disk", "Storage(\"disk\")"},
      {HubError::invalid_value_ref("v"), "invalid ValueRef subscription: v", "InvalidValueRef(\"v\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    HubError copy = c.error;
    EXPECT_EQ(copy.message(), c.message);
  }
  EXPECT_EQ(HubError::unsupported_timeframe("p", Timeframe::custom(7, TimeUnit::Month)).message(),
            "provider 'p' does not support timeframe 7M");
}

}  // namespace
}  // namespace qx::adapters
