#pragma once
// What the crypto exchange adapters share: the symbol-code check, the number readers
// for the texts in which venues send prices, the texts of refused replies, and the
// short-lived memory of codes a venue rejected.
//
// Venues send prices, volumes and times as JSON text. A price reads with the ordinary
// decimal syntax ("-1.5e3", "inf" and "NaN" read too, so callers check finiteness);
// anything else is refused with the reader's own message, which reaches the user.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"
#include "qx/adapters/exchange_venues/venues.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/quote_facts.hpp"
#include "qx/model/symbol_info.hpp"

namespace qx::adapters {

// Ranks directory entries against a query, best first (the hub's ranking); every
// exchange adapter searches its directory through it.
using SymbolRanker = std::function<std::vector<SymbolInfo>(std::span<const SymbolInfo> entries, std::string_view query)>;

// True for a non-empty text of letters and digits only, of any script ("BTCUSDT",
// "ÄBC1"); "-", "/", "_", "." and blanks fail it.
bool is_alphanumeric_code(std::string_view code);

// A symbol code as the venues want it: trimmed of white space, then upper-cased by
// full case mapping.
std::string normalize_symbol_code(std::string_view code);

// The data part of a venue's reply, or Parse "missing market data" when it had none.
template <class T>
tl::expected<T, MarketError> require_market_data(std::optional<T> data) {
  if (!data) return tl::unexpected(MarketError::parse("missing market data"));
  return std::move(*data);
}

// Why a text is not a decimal number. The texts are those of the venues' own readers,
// which a parse error of a reply quotes.
struct DecimalError {
  enum class Kind : std::uint8_t {
    Empty,    // "cannot parse float from empty string"
    Invalid,  // "invalid float literal"
  };

  Kind kind = Kind::Invalid;
  std::string text;

  const std::string& message() const { return text; }

  static DecimalError empty() { return {Kind::Empty, "cannot parse float from empty string"}; }
  static DecimalError invalid() { return {Kind::Invalid, "invalid float literal"}; }

  bool operator==(const DecimalError&) const = default;
};

// A decimal floating-point text: optional sign, digits with an optional point and
// exponent, or the spellings of infinity and not-a-number.
tl::expected<double, DecimalError> parse_decimal_f64(std::string_view text);
// The value when the text parses and is finite.
std::optional<double> parse_finite_f64(std::string_view text);

// A signed 64-bit decimal integer text: an optional "+" or "-" and digits only.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// The text of a refused HTTP status as the market requests report it, without the
// address: "HTTP status client error (404 Not Found)", "HTTP status server error (503
// Service Unavailable)".
Refusal refused_status_text(std::uint16_t status);
// The text of a reply body that does not decode: "error decoding response body: ..."
std::string body_decode_text(const json::ReadError& e);

// The 24-hour volumes of a ticker from its two raw volume fields, each kept only when
// finite and not negative. Contract venues (OKX swaps and futures, Binance COIN-M)
// count their first field in contracts, so there the second field is the base volume;
// everywhere else the first is the base and the second the quote volume.
Volume24h split_volume_24h(const StreamVenue& venue, const SymbolId& symbol, std::optional<double> raw_base,
                           std::optional<double> raw_quote);

// Codes a venue rejected, each with its expiry (Unix ms).
using ExpiryMap = std::unordered_map<std::string, std::int64_t>;

// Removes every entry whose expiry is at or before `now`; the map keeps its buckets.
void prune_expired_entries(ExpiryMap& map, std::int64_t now);

}  // namespace qx::adapters
