/*
 * Builds market errors through their factory functions and compares the display message and the
 * debug text with fixed strings, so a change of wording shows up here.
 */
#include "qx/adapters/market_error.hpp"

#include <gtest/gtest.h>

namespace qx::adapters {
namespace {

TEST(MarketError, DisplaysEachVariantWithItsValues) {
  struct Case {
    MarketError error;
    const char* message;
    const char* debug;
  };
  // The two texts format values differently: the market is CN in the message but Cn in the debug
  // text, and debug puts strings in quotes while a timeframe such as 1m stays bare.
  const Case cases[] = {
      {MarketError::adapter_not_found("x"), "adapter not found for id 'x'", "AdapterNotFound(\"x\")"},
      {MarketError::provider_disabled("okx"), "provider 'okx' is disabled in settings", "ProviderDisabled(\"okx\")"},
      {MarketError::invalid_config("Set your market API address in Data sources."),
       "invalid provider configuration: Set your market API address in Data sources.",
       "InvalidConfig(\"Set your market API address in Data sources.\")"},
      {MarketError::market_unsupported(Market::CN), "no adapter registered for market CN", "MarketUnsupported(Cn)"},
      {MarketError::unsupported_timeframe("binance", Timeframe::M1), "provider 'binance' does not support timeframe 1m",
       "UnsupportedTimeframe(\"binance\", 1m)"},
      {MarketError::request_timed_out(), "upstream request timed out", "RequestTimedOut"},
      {MarketError::network("boom"), "upstream network error: boom", "Network(\"boom\")"},
      {MarketError::incomplete_history("gap"), "incomplete candle history: gap", "IncompleteHistory(\"gap\")"},
      {MarketError::parse("bad"), "upstream parse error: bad", "Parse(\"bad\")"},
      {MarketError::rate_limited("binance"), "rate limited by provider 'binance'", "RateLimited(\"binance\")"},
      {MarketError::storage("disk"), "local storage error: disk", "Storage(\"disk\")"},
      {MarketError::invalid_value_ref("v"), "invalid ValueRef subscription: v", "InvalidValueRef(\"v\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // A copy must carry its values along, not just its kind, or the message would lose the id or
    // detail.
    MarketError copy = c.error;
    EXPECT_EQ(copy.message(), c.message);
  }
  // The unit letter's case matters: 7M is seven months, while 1m above is one minute.
  EXPECT_EQ(MarketError::unsupported_timeframe("p", Timeframe::custom(7, TimeUnit::Month)).message(),
            "provider 'p' does not support timeframe 7M");
}

}  // namespace
}  // namespace qx::adapters
