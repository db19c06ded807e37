#pragma once
// The one error of the market layer: adapters, the upstream transport and the data
// hub fail with a `MarketError`. Its display text is what the user reads; the variant
// decides the error code of the bar-loading commands, so a transport time-out must
// stay `RequestTimedOut` and a refusal `RateLimited` as errors travel up.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qx/model/refusal.hpp"
#include "qx/model/symbol.hpp"

namespace qx::json {
struct ReadError;
}

namespace qx::adapters {

enum class MarketErrorKind : std::uint8_t {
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

// What a failed request says of its source beside the error's kind, where the adapter
// knows. The kind alone cannot tell a source that was not reached from one that answered
// "HTTP 500": both are Network errors, and only the first says that asking it again for
// the next symbol is pointless.
enum class SourceAnswer : std::uint8_t {
  None,       // no answer came (or none is known): the source could not serve at all
  NotData,    // it answered, but not with data: a status outside 2xx, a reply of the wrong shape
  NotServed,  // it answered in its own words that it does not serve what was asked
};

struct MarketError {
  MarketErrorKind kind = MarketErrorKind::Network;
  std::string text;                   // every variant's text, or the provider id of UnsupportedTimeframe
  Market market = Market::CN;         // MarketUnsupported only
  Timeframe timeframe = Timeframe::M1;  // UnsupportedTimeframe only
  // Not part of what the error is (two errors of one kind and text are equal): it
  // is what the error tells of the source's health.
  SourceAnswer answer = SourceAnswer::None;
  // The reason of a kind that gives one (InvalidConfig, Network, IncompleteHistory, Parse,
  // Storage, InvalidValueRef) when it is one of our sentences, so that the error's
  // refusal keeps its code; `text` is its text, which a status that keeps only text
  // (a provider's last error) holds.
  std::shared_ptr<const Refusal> reason;

  static MarketError adapter_not_found(std::string id) { return {MarketErrorKind::AdapterNotFound, std::move(id)}; }
  static MarketError provider_disabled(std::string id) { return {MarketErrorKind::ProviderDisabled, std::move(id)}; }
  static MarketError invalid_config(Refusal why) { return because(MarketErrorKind::InvalidConfig, std::move(why)); }
  static MarketError market_unsupported(Market m) { return {MarketErrorKind::MarketUnsupported, {}, m}; }
  static MarketError unsupported_timeframe(std::string provider, Timeframe tf) {
    return {MarketErrorKind::UnsupportedTimeframe, std::move(provider), Market::CN, tf};
  }
  static MarketError request_timed_out() { return {MarketErrorKind::RequestTimedOut, {}}; }
  static MarketError network(Refusal why) { return because(MarketErrorKind::Network, std::move(why)); }
  static MarketError incomplete_history(Refusal why) {
    return because(MarketErrorKind::IncompleteHistory, std::move(why));
  }
  static MarketError parse(Refusal why) { return because(MarketErrorKind::Parse, std::move(why)); }
  static MarketError rate_limited(std::string provider) { return {MarketErrorKind::RateLimited, std::move(provider)}; }
  static MarketError storage(Refusal why) { return because(MarketErrorKind::Storage, std::move(why)); }
  static MarketError invalid_value_ref(Refusal why) {
    return because(MarketErrorKind::InvalidValueRef, std::move(why));
  }
  // An error of `kind` for the reason `why`: words, or one of our sentences.
  static MarketError because(MarketErrorKind kind, Refusal why) {
    MarketError e{kind, why.text};
    if (why.coded()) e.reason = std::make_shared<const Refusal>(std::move(why));
    return e;
  }

  // The text the user reads: "rate limited by provider 'binance'", ...
  std::string message() const { return refusal().text; }
  // The same, with its sentence's code and values (the provider, the timeframe, ...).
  Refusal refusal() const;
  // Developer rendering: the variant name and its values, texts quoted:
  // UnsupportedTimeframe("binance", 1m), RequestTimedOut.
  std::string debug() const;

  // The same error, as an answer of the source: `NotData` or `NotServed`.
  MarketError answered(SourceAnswer how) && {
    answer = how;
    return std::move(*this);
  }

  bool operator==(const MarketError& o) const {
    return kind == o.kind && text == o.text && market == o.market && timeframe == o.timeframe;
  }
};

// The source could not serve at all: it was not reached, took too long, or refused for
// load. A source asked one symbol at a time would answer every other symbol the same
// way; an answer that was not data, or one about a symbol it does not serve, tells
// nothing of the next symbol's.
bool source_unreachable(const MarketError& e);

std::string_view market_error_kind_name(MarketErrorKind kind);

// "Invalid market data (Syntax at 1:1)": the reader's category, line and column.
MarketError market_parse_error(const json::ReadError& e);
// "Syntax", "Eof" or "Data" for a reader error.
std::string_view json_error_category(const json::ReadError& e);

}  // namespace qx::adapters
