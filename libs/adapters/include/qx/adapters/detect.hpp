#pragma once
// Finding out which known request format answers at a market API address that the
// user enters: every candidate provider's fixed probe is sent and its reply shape
// checked; the answer is the first matching provider id or one outcome code.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <tl/expected.hpp>

#include "qx/adapters/transport/market_http.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/task.hpp"

namespace qx::adapters {

inline constexpr std::string_view kDetectInvalidAddress = "invalid-address";
inline constexpr std::string_view kDetectUnreachable = "unreachable";
inline constexpr std::string_view kDetectAccessDenied = "access-denied";
inline constexpr std::string_view kDetectRateLimited = "rate-limited";
inline constexpr std::string_view kDetectUnsupportedFormat = "unsupported-format";
// A loopback server answered the bridge's symbol list, but it names no symbol of the
// market on the exchange "BRIDGE", by which a bridge is recognised.
inline constexpr std::string_view kDetectBridgeWithoutSymbol = "bridge-no-symbol";

// Not an aggregate, so that a braced temporary in a co_await expression is safe (see
// the compiler note in qx/runtime/task.hpp).
struct DetectOptions {
  DetectOptions() {}

  std::chrono::milliseconds probe_timeout{6000};
  // The whole detection gives up after this, answering "unreachable": a slow or
  // rate-limiting server cannot hold the command open without end.
  std::chrono::milliseconds deadline{60000};
};
static_assert(!std::is_aggregate_v<DetectOptions>, "braced temporaries of an aggregate break in co_await");

// Why no provider was recognised. The text is the outcome code, which the front end
// turns into its own words; the kinds rank the outcomes when probes disagree.
struct DetectError {
  enum class Kind : std::uint8_t {
    InvalidAddress,       // kDetectInvalidAddress
    Unreachable,          // kDetectUnreachable
    AccessDenied,         // kDetectAccessDenied
    RateLimited,          // kDetectRateLimited
    UnsupportedFormat,    // kDetectUnsupportedFormat
    BridgeWithoutSymbol,  // kDetectBridgeWithoutSymbol
  };

  Kind kind = Kind::UnsupportedFormat;
  std::string text;

  const std::string& message() const { return text; }

  static DetectError invalid_address() { return {Kind::InvalidAddress, std::string(kDetectInvalidAddress)}; }
  static DetectError unreachable() { return {Kind::Unreachable, std::string(kDetectUnreachable)}; }
  static DetectError access_denied() { return {Kind::AccessDenied, std::string(kDetectAccessDenied)}; }
  static DetectError rate_limited() { return {Kind::RateLimited, std::string(kDetectRateLimited)}; }
  static DetectError unsupported_format() { return {Kind::UnsupportedFormat, std::string(kDetectUnsupportedFormat)}; }
  static DetectError bridge_without_symbol() {
    return {Kind::BridgeWithoutSymbol, std::string(kDetectBridgeWithoutSymbol)};
  }

  bool operator==(const DetectError&) const = default;
};

// A provider id (value) or an outcome code (error).
using DetectResult = tl::expected<std::string, DetectError>;

// The short form uses the default options (an overload rather than a defaulted
// argument, for the same compiler note).
rt::Task<DetectResult> detect_market_api(Market market, std::string address, std::optional<std::string> api_key,
                                         std::optional<std::string> hint);
rt::Task<DetectResult> detect_market_api(Market market, std::string address, std::optional<std::string> api_key,
                                         std::optional<std::string> hint, DetectOptions options);

// One probe through the detection context: the parsed reply or an outcome code.
rt::Task<tl::expected<json::JsonValue, DetectError>> probe_user_endpoint(const MarketHttp& context, std::string path,
                                                                         std::chrono::milliseconds timeout);

// True when `value` is an array holding a symbol of `market` on the exchange "BRIDGE".
bool json_has_bridge_symbol(const json::JsonValue& value, Market market);

// RFC 6901 lookup; null when absent.
const json::JsonValue* json_pointer(const json::JsonValue& value, std::string_view pointer);

}  // namespace qx::adapters
