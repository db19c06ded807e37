/*
 * Sets up the Finnhub adapter, its settings and its authenticated requests, and leans on a Yahoo
 * adapter for corporate actions and for where daily history starts. create builds the shared parts
 * once, and with_settings makes a new adapter around them with only the HTTP side reconfigured,
 * leaving the current one unchanged. A key that is blank after trimming counts as no key, both for
 * requests and for the stream address.
 */
#include "qx/adapters/finnhub/finnhub.hpp"

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

std::shared_ptr<FinnhubAdapter> FinnhubAdapter::create(FinnhubConfig config) {
  // Must come before the move of config below, since it reads config.yahoo.
  auto yahoo = YahooAdapter::create_public(config.yahoo);
  return std::make_shared<FinnhubAdapter>(
      MarketHttp::create(std::string(kFinnhubProviderId), kFinnhubRateCapacity, kFinnhubRatePerSecond),
      std::move(yahoo), std::make_shared<const FinnhubConfig>(std::move(config)), default_us_symbols(),
      TradePriceTables{});
}

FinnhubAdapter::FinnhubAdapter(MarketHttp rest, std::shared_ptr<const YahooAdapter> yahoo,
                               std::shared_ptr<const FinnhubConfig> config, std::vector<SymbolInfo> default_symbols,
                               TradePriceTables prices)
    : rest_(std::move(rest)),
      yahoo_(std::move(yahoo)),
      config_(std::move(config)),
      default_symbols_(std::move(default_symbols)),
      prices_(std::move(prices)) {}

ProviderDescriptor FinnhubAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(kFinnhubProviderId);
  d.display_name = std::string(kFinnhubDisplayName);
  d.markets = {Market::US};
  d.preset_endpoint = config_->rest_base;
  d.max_bars_per_request = kFinnhubMaxBars;
  d.rate_capacity = kFinnhubRateCapacity;
  d.rate_per_second = kFinnhubRatePerSecond;
  // A key of blanks counts here (the flag only says a key was given); every request
  // and the stream address still refuse it.
  d.supports_websocket = rest_.api_key().has_value();
  d.requires_api_key = true;
  d.supports_endpoint_config = true;
  return d;
}

std::optional<std::string> FinnhubAdapter::usable_key() const {
  if (!rest_.api_key()) return std::nullopt;
  std::string key(unicode::trim_white_space(*rest_.api_key()));
  if (key.empty()) return std::nullopt;
  return key;
}

MarketResult<std::shared_ptr<MarketAdapter>> FinnhubAdapter::with_settings(std::optional<std::string_view> api_key,
                                                                        std::optional<std::string_view> endpoint) const {
  // Without an endpoint the new adapter returns to the preset address, even if this one was
  // pointed elsewhere.
  const std::string base = endpoint ? std::string(*endpoint) : config_->rest_base;
  auto rest = rest_.configure(api_key, base);
  if (!rest) return tl::unexpected(std::move(rest.error()));
  return std::make_shared<FinnhubAdapter>(std::move(*rest), yahoo_, config_, default_symbols_, prices_);
}

// Refuses bars measured in seconds, whether the fixed S1 or a custom length; any other timeframe
// passes.
MarketResult<void> FinnhubAdapter::check_timeframe(const Timeframe& tf) const {
  if (tf == Timeframe::S1 || (tf.is_custom() && tf.unit == TimeUnit::Second))
    return tl::unexpected(MarketError::unsupported_timeframe(std::string(kFinnhubProviderId), tf));
  return {};
}

std::optional<std::string_view> FinnhubAdapter::history_edge_notice(const SymbolId& symbol, const Timeframe& tf,
                                                                    std::int64_t time) const {
  if (!is_daily_or_longer(tf)) return std::nullopt;
  auto daily = yahoo_->daily_bars_for(symbol);
  // Reports the start only if the first daily bar is at or after the given time, which relies on
  // bars sorted oldest first. With no daily bars nothing is known about the edge, so no notice is
  // given.
  if (!daily || daily->empty() || daily->front().time < time) return std::nullopt;
  return "start";
}

AsyncMarketResult<std::vector<CorporateAction>> FinnhubAdapter::fetch_corporate_actions(SymbolId symbol,
                                                                                     RequestPriority p) const {
  co_return co_await yahoo_->fetch_corporate_actions(std::move(symbol), p);
}

tl::expected<PreparedRequest, MarketError> finnhub_get(const MarketHttp& http, std::string_view path) {
  std::string key;
  if (http.api_key()) key = std::string(unicode::trim_white_space(*http.api_key()));
  // Checked before the request is built, so a missing key is reported as a configuration error and
  // nothing is sent.
  if (key.empty()) return tl::unexpected(MarketError::invalid_config(refusals::finnhub_no_key()));
  auto request = http.get(path);
  if (!request) return request;
  // The key travels in a header here, whereas finnhub_ws_url has to place it in the address.
  request->header("X-Finnhub-Token", std::move(key));
  return request;
}

}  // namespace qx::adapters
