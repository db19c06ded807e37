#pragma once
// The records into which the exchanges' REST replies are read. Prices, volumes and
// percentages stay text here; the adapters decide what a text is worth. Each record
// reads from an object (unknown keys dropped, a repeated key refused) or from an
// array holding its values in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx::adapters {

// One row of the Binance spot 24-hour ticker reply.
struct BinanceTicker24h {
  std::optional<std::string> openPrice;
  std::optional<std::int64_t> openTime;
  std::string symbol;
  std::string lastPrice;
  std::string priceChangePercent;
  std::string quoteVolume;     // empty when absent
  std::string volume;          // empty when absent
  std::int64_t closeTime = 0;  // 0 when absent
  bool operator==(const BinanceTicker24h&) const = default;
};

// One trading rule of a Binance spot pair; only the price filter matters here.
struct BinanceSymbolFilter {
  std::string filterType;
  std::optional<std::string> tickSize;
  bool operator==(const BinanceSymbolFilter&) const = default;
};

// One listed pair of the Binance spot exchange information.
struct BinanceExchangeSymbol {
  std::string symbol;
  std::string status;
  std::string baseAsset;
  std::string quoteAsset;
  std::vector<BinanceSymbolFilter> filters;  // empty when absent
  bool operator==(const BinanceExchangeSymbol&) const = default;
};

// The Binance spot exchange information reply.
struct BinanceExchangeInfo {
  std::vector<BinanceExchangeSymbol> symbols;  // empty when absent
  bool operator==(const BinanceExchangeInfo&) const = default;
};

}  // namespace qx::adapters

namespace qx::json {

template <>
struct RecordTraits<adapters::BinanceTicker24h> {
  using T = adapters::BinanceTicker24h;
  static constexpr std::string_view name = "BinanceTicker24h";
  static constexpr auto fields = std::make_tuple(
      field("openPrice", &T::openPrice), field("openTime", &T::openTime), field("symbol", &T::symbol),
      field("lastPrice", &T::lastPrice), field("priceChangePercent", &T::priceChangePercent),
      field("quoteVolume", &T::quoteVolume).or_default(), field("volume", &T::volume).or_default(),
      field("closeTime", &T::closeTime).or_default());
};

template <>
struct RecordTraits<adapters::BinanceSymbolFilter> {
  using T = adapters::BinanceSymbolFilter;
  static constexpr std::string_view name = "BinanceSymbolFilter";
  static constexpr auto fields = std::make_tuple(field("filterType", &T::filterType), field("tickSize", &T::tickSize));
};

template <>
struct RecordTraits<adapters::BinanceExchangeSymbol> {
  using T = adapters::BinanceExchangeSymbol;
  static constexpr std::string_view name = "BinanceExchangeSymbol";
  static constexpr auto fields =
      std::make_tuple(field("symbol", &T::symbol), field("status", &T::status), field("baseAsset", &T::baseAsset),
                      field("quoteAsset", &T::quoteAsset), field("filters", &T::filters).or_default());
};

template <>
struct RecordTraits<adapters::BinanceExchangeInfo> {
  using T = adapters::BinanceExchangeInfo;
  static constexpr std::string_view name = "BinanceExchangeInfo";
  static constexpr auto fields = std::make_tuple(field("symbols", &T::symbols).or_default());
};

}  // namespace qx::json

namespace qx::adapters {

// Readers at a value position; the errors are the JSON reader's, with their position.
json::ReadResult<BinanceTicker24h> read_binance_ticker24h_json(json::TextReader& r);
json::ReadResult<BinanceExchangeSymbol> read_binance_exchange_symbol_json(json::TextReader& r);
json::ReadResult<BinanceSymbolFilter> read_binance_symbol_filter_json(json::TextReader& r);
json::ReadResult<BinanceExchangeInfo> read_binance_exchange_info_json(json::TextReader& r);

// Whole reply bodies: one value, then only white space.
json::ReadResult<std::vector<BinanceTicker24h>> decode_binance_tickers(std::string_view body);
json::ReadResult<BinanceExchangeInfo> decode_binance_exchange_info(std::string_view body);

}  // namespace qx::adapters
