/*
 * Builds and configures the adapter that the chart code calls through. A factory makes the first
 * instance, and a change of key or address yields a new instance while the old one stays as it
 * was. Instances derived this way share the immutable config, but their learned stores, quote
 * pause and request log start fresh. Whether an instance points at the public address decides what
 * it advertises and which extra steps the chart code runs.
 */
#include "qx/adapters/yahoo/yahoo.hpp"

#include <cstdio>
#include <cstdlib>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo_daily_reference.hpp"
#include "qx/adapters/yahoo/yahoo_history.hpp"

namespace qx::adapters {

// Monotonic, so the difference between two readings survives wall-clock changes; a single reading
// is not a date.
std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

YahooAdapter::YahooAdapter(MarketHttp transport, std::shared_ptr<const YahooConfig> config,
                           std::vector<SymbolInfo> default_symbols)
    : transport_(std::move(transport)),
      config_(std::move(config)),
      default_symbols_(std::move(default_symbols)),
      trading_periods_(std::make_shared<LearnedTradingPeriods>()),
      overnight_bars_(std::make_shared<LearnedOvernightBars>()),
      quote_pause_(std::make_shared<std::atomic<std::int64_t>>(0)),
      daily_references_(std::make_shared<YahooDailyReferences>()),
      request_log_(std::make_shared<YahooRequestLog>()) {}

std::shared_ptr<YahooAdapter> YahooAdapter::create(YahooConfig config) {
  auto transport = MarketHttp::create(std::string(kYahooProviderId), kYahooRateCapacity, kYahooRatePerSecond);
  return std::make_shared<YahooAdapter>(std::move(transport),
                                        std::make_shared<const YahooConfig>(std::move(config)),
                                        default_us_symbols());
}

std::shared_ptr<YahooAdapter> YahooAdapter::create_public(YahooConfig config) {
  auto adapter = create(std::move(config));
  // The address is read back from the adapter because config has been moved from by now.
  auto transport = adapter->transport_.configure(std::nullopt, adapter->config_->chart_base);
  if (!transport) {
    // The built-in address always passes; failing here is a defect of this build.
    std::fprintf(stderr, "[Orvex] fatal: Yahoo public endpoint %s\n", transport.error().debug().c_str());
    std::abort();
  }
  adapter->transport_ = std::move(*transport);
  return adapter;
}

MarketResult<std::shared_ptr<MarketAdapter>> YahooAdapter::with_settings(std::optional<std::string_view> api_key,
                                                                      std::optional<std::string_view> endpoint) const {
  // The view borrows from the caller or from config_, both of which outlive the configure call.
  const std::string_view address = endpoint ? *endpoint : std::string_view(config_->chart_base);
  auto transport = transport_.configure(api_key, address);
  if (!transport) return tl::unexpected(std::move(transport.error()));
  // Learned periods describe what one address answered; a new instance learns afresh.
  return std::make_shared<YahooAdapter>(std::move(*transport), config_, default_symbols_);
}

// An exact text match on the address, and a key alone is enough to make this false even when the
// address matches.
bool YahooAdapter::uses_public_endpoint() const {
  return transport_.base_url() && *transport_.base_url() == config_->chart_base && !transport_.api_key();
}

ProviderDescriptor YahooAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(kYahooProviderId);
  d.display_name = std::string(kYahooDisplayName);
  d.markets = {Market::US};
  d.preset_endpoint = config_->chart_base;
  d.max_bars_per_request = kYahooMaxBars;
  d.rate_capacity = kYahooRateCapacity;
  d.rate_per_second = kYahooRatePerSecond;
  // Depends on the instance, so a descriptor taken before with_settings may not fit the adapter it
  // returns.
  d.supports_websocket = uses_public_endpoint();
  d.requires_api_key = false;
  d.supports_endpoint_config = true;
  return d;
}

// The interval itself is dropped; a timeframe passes when yahoo_interval can map it.
MarketResult<void> YahooAdapter::check_timeframe(const Timeframe& tf) const {
  auto interval = yahoo_interval(tf);
  if (!interval) return tl::unexpected(std::move(interval.error()));
  return {};
}

}  // namespace qx::adapters
