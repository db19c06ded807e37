#include "qx/adapters/hub_error.hpp"

namespace qx::adapters {

std::string_view hub_error_kind_name(HubErrorKind kind) {
  switch (kind) {
    case HubErrorKind::AdapterNotFound: return "AdapterNotFound";
    case HubErrorKind::ProviderDisabled: return "ProviderDisabled";
    case HubErrorKind::InvalidConfig: return "InvalidConfig";
    case HubErrorKind::MarketUnsupported: return "MarketUnsupported";
    case HubErrorKind::UnsupportedTimeframe: return "UnsupportedTimeframe";
    case HubErrorKind::RequestTimedOut: return "RequestTimedOut";
    case HubErrorKind::Network: return "Network";
    case HubErrorKind::IncompleteHistory: return "IncompleteHistory";
    case HubErrorKind::Parse: return "Parse";
    case HubErrorKind::RateLimited: return "RateLimited";
    case HubErrorKind::Storage: return "Storage";
    case HubErrorKind::InvalidValueRef: return "InvalidValueRef";
  }
  return "Network";
}

std::string HubError::message() const {
  switch (kind) {
    case HubErrorKind::AdapterNotFound: return "adapter not found for id '" + text + "'";
    case HubErrorKind::ProviderDisabled: return "provider '" + text + "' is disabled in settings";
    case HubErrorKind::InvalidConfig: return "invalid provider configuration: " + text;
    case HubErrorKind::MarketUnsupported: return "no adapter registered for market " + std::string(market_text(market));
    case HubErrorKind::UnsupportedTimeframe:
      return "provider '" + text + "' does not support timeframe " + timeframe.code();
    case HubErrorKind::RequestTimedOut: return "upstream request timed out";
    case HubErrorKind::Network: return "upstream network error: " + text;
    case HubErrorKind::IncompleteHistory: return "incomplete candle history: " + text;
    case HubErrorKind::Parse: return "upstream parse error: " + text;
    case HubErrorKind::RateLimited: return "rate limited by provider '" + text + "'";
    case HubErrorKind::Storage: return "local storage error: " + text;
    case HubErrorKind::InvalidValueRef: return "invalid ValueRef subscription: " + text;
  }
  return text;
}

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string_view market_variant(Market m) {
  switch (m) {
    case Market::CN: return "Cn";
    case Market::US: return "Us";
    case Market::CRYPTO: return "Crypto";
  }
  return "Cn";
}

}  // namespace

std::string HubError::debug() const {
  std::string name(hub_error_kind_name(kind));
  switch (kind) {
    case HubErrorKind::RequestTimedOut: return name;
    case HubErrorKind::MarketUnsupported: return name + "(" + std::string(market_variant(market)) + ")";
    case HubErrorKind::UnsupportedTimeframe: return name + "(" + quoted(text) + ", " + timeframe.code() + ")";
    default: return name + "(" + quoted(text) + ")";
  }
}

}  // namespace qx::adapters
