#pragma once
// The one error of the market layer: adapters, the upstream transport and the data
// hub fail with a `HubError`. Its display text is what the user reads; the variant
// decides the error code of the bar-loading commands, so a transport time-out must
// stay `RequestTimedOut` and a refusal `RateLimited` as errors travel up.

#include <cstdint>
#include <string>
#include <string_view>

#include "qx/model/symbol.hpp"

namespace qx::adapters {

enum class HubErrorKind : std::uint8_t {
  AdapterNotFound,
  ProviderDisabled,
  InvalidConfig,
  MarketUnsupported,
  UnsupportedTimeframe,
  RequestTimedOut,
  Network,
  IncompleteHistory,
  Parse,
  RateLimited,
  Storage,
  InvalidValueRef,
};

struct HubError {
  HubErrorKind kind = HubErrorKind::Network;
  std::string text;                   // every variant's text, or the provider id of UnsupportedTimeframe
  Market market = Market::CN;         // MarketUnsupported only
  Timeframe timeframe = Timeframe::M1;  // UnsupportedTimeframe only

  static HubError adapter_not_found(std::string id) { return {HubErrorKind::AdapterNotFound, std::move(id)}; }
  static HubError provider_disabled(std::string id) { return {HubErrorKind::ProviderDisabled, std::move(id)}; }
  static HubError invalid_config(std::string reason) { return {HubErrorKind::InvalidConfig, std::move(reason)}; }
  static HubError market_unsupported(Market m) { return {HubErrorKind::MarketUnsupported, {}, m}; }
  static HubError unsupported_timeframe(std::string provider, Timeframe tf) {
    return {HubErrorKind::UnsupportedTimeframe, std::move(provider), Market::CN, tf};
  }
  static HubError request_timed_out() { return {HubErrorKind::RequestTimedOut, {}}; }
  static HubError network(std::string what) { return {HubErrorKind::Network, std::move(what)}; }
  static HubError incomplete_history(std::string what) { return {HubErrorKind::IncompleteHistory, std::move(what)}; }
  static HubError parse(std::string what) { return {HubErrorKind::Parse, std::move(what)}; }
  static HubError rate_limited(std::string provider) { return {HubErrorKind::RateLimited, std::move(provider)}; }
  static HubError storage(std::string what) { return {HubErrorKind::Storage, std::move(what)}; }
  static HubError invalid_value_ref(std::string what) { return {HubErrorKind::InvalidValueRef, std::move(what)}; }

  // The text the user reads: "rate limited by provider 'binance'", ...
  std::string message() const;
  // Developer rendering: the variant name and its values, texts quoted:
  // UnsupportedTimeframe("binance", 1m), RequestTimedOut.
  std::string debug() const;

  bool operator==(const HubError&) const = default;
};

std::string_view hub_error_kind_name(HubErrorKind kind);

}  // namespace qx::adapters
