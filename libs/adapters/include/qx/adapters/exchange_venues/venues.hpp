#pragma once
// The crypto exchange venues served by the exchange venue adapter, their stream
// venues, and how their instrument lists become symbol directories.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_value.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"

namespace qx::adapters {

enum class ExchangeVenue : std::uint8_t {
  OkxSpot,
  OkxSwap,
  OkxFutures,
  BitgetSpot,
  BitgetUsdtFutures,
  BitgetUsdcFutures,
  BitgetCoinFutures,
  BinanceUsdm,
  BinanceCoinm,
};

inline constexpr ExchangeVenue kAllExchangeVenues[] = {
    ExchangeVenue::OkxSpot,           ExchangeVenue::OkxSwap,           ExchangeVenue::OkxFutures,
    ExchangeVenue::BitgetSpot,        ExchangeVenue::BitgetUsdtFutures, ExchangeVenue::BitgetUsdcFutures,
    ExchangeVenue::BitgetCoinFutures, ExchangeVenue::BinanceUsdm,       ExchangeVenue::BinanceCoinm,
};

// "okx", "okx-swap", ..., "binance-coinm".
std::string_view venue_provider_id(ExchangeVenue v);
// "OKX", "OKX-SWAP", ..., "BINANCE-COINM".
std::string_view venue_exchange_code(ExchangeVenue v);
// "OKX · Spot", ..., "Binance · COIN-M".
std::string_view venue_display_name(ExchangeVenue v);
// 300 for OKX, 200 for the others.
std::uint64_t venue_max_bars_per_request(ExchangeVenue v);
// True for every venue but OKX spot and Bitget spot.
bool venue_allows_empty_directory(ExchangeVenue v);
std::optional<ExchangeVenue> venue_from_provider_id(std::string_view id);

// The venue of an exchange WebSocket stream. Bitget carries its product type.
struct StreamVenue {
  enum class Kind : std::uint8_t { BinanceSpot, BinanceUsd, BinanceCoin, Okx, Bitget };
  Kind kind = Kind::BinanceSpot;
  std::string product_type;  // Bitget only: "SPOT", "USDT-FUTURES", "USDC-FUTURES", "COIN-FUTURES"

  // The variant name; Bitget followed by its product type: Bitget("SPOT").
  std::string debug() const;
  bool is_binance() const { return kind == Kind::BinanceSpot || kind == Kind::BinanceUsd || kind == Kind::BinanceCoin; }
  bool operator==(const StreamVenue&) const = default;
};

StreamVenue venue_stream_venue(ExchangeVenue v);

// The instrument list path of the venue, relative to its REST base address.
std::string exchange_instruments_path(ExchangeVenue v);

// One row of the venue's list as a symbol, or nothing when the row is left out.
std::optional<SymbolInfo> parse_exchange_instrument(ExchangeVenue v, const json::JsonValue& row);

// The symbol of extracted values; nothing when precision exceeds 18, the tick size is
// not finite and positive, or the code makes no valid id.
std::optional<SymbolInfo> exchange_symbol_info(ExchangeVenue v, std::string_view code, std::string_view base,
                                               std::string_view quote, std::uint8_t precision, double tick_size,
                                               std::string_view kind);

// The "args" entries of an OKX or Bitget subscription, one object per symbol.
std::vector<json::JsonValue> venue_subscription_args(std::span<const SymbolId> symbols, const StreamVenue& venue,
                                                     std::string_view channel);

}  // namespace qx::adapters
