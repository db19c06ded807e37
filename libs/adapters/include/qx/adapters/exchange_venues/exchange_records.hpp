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

// The envelope of every OKX and Bitget reply: the venue's result code and message as
// text, and the payload, which a successful reply may still leave out (absent or null).
template <class T>
struct Response {
  std::string code;
  std::string msg;
  std::optional<T> data;
  bool operator==(const Response&) const = default;
};

// The payloads the envelope carries: candle rows (every element a text), ticker rows
// and instrument rows (one value of any kind each).
using TextRows = std::vector<std::vector<std::string>>;

// The Binance futures exchange information reply; each contract stays a value tree
// for the instrument reader.
struct ExchangeInfo {
  std::vector<json::JsonValue> symbols;
  bool operator==(const ExchangeInfo&) const = default;
};

// One row of an OKX or Bitget ticker reply. The two venues name six of the seven
// fields differently; each field answers to both names (the first is Bitget's), and
// a row giving both names of one field is refused as a duplicate of the first name.
struct Ticker {
  std::optional<std::string> sodUtc0;      // "openUtc"
  std::string symbol;                      // "instId"
  std::string lastPr;                      // "last"
  std::string open;                        // "open24h"
  std::optional<std::string> baseVolume;   // "vol24h"
  std::optional<std::string> quoteVolume;  // "volCcy24h"
  std::string ts;
  bool operator==(const Ticker&) const = default;
};

}  // namespace qx::adapters

namespace qx::json {

template <class T>
struct RecordTraits<adapters::Response<T>> {
  using R = adapters::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr auto fields =
      std::make_tuple(field("code", &R::code), field("msg", &R::msg), field("data", &R::data));
};

template <>
struct RecordTraits<adapters::ExchangeInfo> {
  using T = adapters::ExchangeInfo;
  static constexpr std::string_view name = "ExchangeInfo";
  static constexpr auto fields = std::make_tuple(field("symbols", &T::symbols));
};
QX_JSON_EXTERN_RECORD(adapters::ExchangeInfo)

// Hand-written: the record reader knows one key per field, and a ticker field has two.
template <>
struct JsonCodec<adapters::Ticker> {
  static ReadResult<adapters::Ticker> read(TextReader& r);
};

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
QX_JSON_EXTERN_RECORD(adapters::BinanceTicker24h)

template <>
struct RecordTraits<adapters::BinanceSymbolFilter> {
  using T = adapters::BinanceSymbolFilter;
  static constexpr std::string_view name = "BinanceSymbolFilter";
  static constexpr auto fields = std::make_tuple(field("filterType", &T::filterType), field("tickSize", &T::tickSize));
};
QX_JSON_EXTERN_RECORD(adapters::BinanceSymbolFilter)

template <>
struct RecordTraits<adapters::BinanceExchangeSymbol> {
  using T = adapters::BinanceExchangeSymbol;
  static constexpr std::string_view name = "BinanceExchangeSymbol";
  static constexpr auto fields =
      std::make_tuple(field("symbol", &T::symbol), field("status", &T::status), field("baseAsset", &T::baseAsset),
                      field("quoteAsset", &T::quoteAsset), field("filters", &T::filters).or_default());
};
QX_JSON_EXTERN_RECORD(adapters::BinanceExchangeSymbol)

template <>
struct RecordTraits<adapters::BinanceExchangeInfo> {
  using T = adapters::BinanceExchangeInfo;
  static constexpr std::string_view name = "BinanceExchangeInfo";
  static constexpr auto fields = std::make_tuple(field("symbols", &T::symbols).or_default());
};
QX_JSON_EXTERN_RECORD(adapters::BinanceExchangeInfo)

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

json::ReadResult<Ticker> read_exchange_ticker_json(json::TextReader& r);

// A whole OKX or Bitget reply body with its payload kind.
template <class T>
json::ReadResult<Response<T>> read_exchange_response_json(std::string_view body) {
  return json::from_json<Response<T>>(body);
}
json::ReadResult<ExchangeInfo> read_exchange_info_json(std::string_view body);

// The text of a reply whose code is neither success nor a rate limit:
// "OKX-SWAP 51001: Instrument ID does not exist".
std::string envelope_rejection_text(std::string_view market_code, std::string_view code, std::string_view msg);

}  // namespace qx::adapters
