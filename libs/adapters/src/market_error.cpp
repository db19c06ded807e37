/*
 * Turns market errors into the forms other code needs: a stable kind name, a `Refusal` to show,
 * and a compact debug text. It also decides which errors mean that the source could not be
 * reached, and reduces JSON read errors to a category and a position. The switches on the error
 * kind in `market_error_kind_name` and `refusal` name each kind without a default, so a compiler
 * that checks enum switches can point out a newly added one.
 */
#include "qx/adapters/market_error.hpp"

#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

std::string_view market_error_kind_name(MarketErrorKind kind) {
  switch (kind) {
    case MarketErrorKind::AdapterNotFound: return "AdapterNotFound";
    case MarketErrorKind::ProviderDisabled: return "ProviderDisabled";
    case MarketErrorKind::InvalidConfig: return "InvalidConfig";
    case MarketErrorKind::MarketUnsupported: return "MarketUnsupported";
    case MarketErrorKind::UnsupportedTimeframe: return "UnsupportedTimeframe";
    case MarketErrorKind::RequestTimedOut: return "RequestTimedOut";
    case MarketErrorKind::Network: return "Network";
    case MarketErrorKind::IncompleteHistory: return "IncompleteHistory";
    case MarketErrorKind::Parse: return "Parse";
    case MarketErrorKind::RateLimited: return "RateLimited";
    case MarketErrorKind::Storage: return "Storage";
    case MarketErrorKind::InvalidValueRef: return "InvalidValueRef";
  }
  // Reached only by a value outside the enumerators listed above.
  return "Network";
}

// A network error counts only when no answer came back; once the source has answered in some way,
// it was reachable. Timeouts and rate limits count regardless of `answer`.
bool source_unreachable(const MarketError& e) {
  switch (e.kind) {
    case MarketErrorKind::RequestTimedOut:
    case MarketErrorKind::RateLimited:
      return true;
    case MarketErrorKind::Network:
      return e.answer == SourceAnswer::None;
    default:
      return false;
  }
}

Refusal MarketError::refusal() const {
  // A structured `reason` wins over the plain `text`, which is used only when there is no reason.
  const auto why = [this] { return reason ? RefusalValue(*reason) : RefusalValue(text); };
  switch (kind) {
    case MarketErrorKind::AdapterNotFound:
      return refusals::adapter_not_found(unicode::excerpt(text));
    case MarketErrorKind::ProviderDisabled:
      return refusals::provider_disabled(unicode::excerpt(text));
    case MarketErrorKind::InvalidConfig:
      return refusals::invalid_config(why());
    case MarketErrorKind::MarketUnsupported:
      return refusals::market_unsupported(std::string(market_text(market)));
    case MarketErrorKind::UnsupportedTimeframe:
      return refusals::unsupported_timeframe(unicode::excerpt(text), timeframe.code());
    case MarketErrorKind::RequestTimedOut:
      return refusals::timed_out();
    case MarketErrorKind::Network:
      return refusals::network(why());
    case MarketErrorKind::IncompleteHistory:
      return refusals::incomplete_history(why());
    case MarketErrorKind::Parse:
      return refusals::parse(why());
    case MarketErrorKind::RateLimited:
      return refusals::rate_limited(unicode::excerpt(text));
    case MarketErrorKind::Storage:
      return refusals::storage(why());
    case MarketErrorKind::InvalidValueRef:
      return refusals::invalid_value_ref(why());
  }
  return text;
}

namespace {

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; line breaks and other control
// characters pass through unchanged.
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

// Shows `text` and never `reason`. A timeout prints as its bare name, and an unsupported US market
// as MarketUnsupported(Us).
std::string MarketError::debug() const {
  std::string name(market_error_kind_name(kind));
  switch (kind) {
    case MarketErrorKind::RequestTimedOut: return name;
    case MarketErrorKind::MarketUnsupported: return name + "(" + std::string(market_variant(market)) + ")";
    case MarketErrorKind::UnsupportedTimeframe: return name + "(" + quoted(text) + ", " + timeframe.code() + ")";
    default: return name + "(" + quoted(text) + ")";
  }
}

// The category rests entirely on how the message begins, so rewording the JSON reader's messages
// can change it. A message starting with "invalid number" is Syntax, while one starting with
// "invalid type" matches no prefix and falls to Data.
std::string_view json_error_category(const json::ReadError& e) {
  std::string_view m = e.message;
  if (m.starts_with("EOF while")) return "Eof";
  for (std::string_view p : {"expected", "invalid escape", "invalid number", "number out of range", "invalid unicode",
                             "control character", "key must be", "trailing", "recursion limit"}) {
    if (m.starts_with(p)) return "Syntax";
  }
  return "Data";
}

// Keeps the category, line and column but leaves out the reader's message, giving for example
// "Syntax at 3:14".
MarketError market_parse_error(const json::ReadError& e) {
  return MarketError::parse(refusals::invalid_market_data(std::string(json_error_category(e)) + " at " +
                                                          std::to_string(e.line) + ":" + std::to_string(e.column)));
}

}  // namespace qx::adapters
