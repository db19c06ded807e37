#include "qx/adapters/exchange_records.hpp"

namespace qx::adapters {

json::ReadResult<BinanceTicker24h> read_binance_ticker24h_json(json::TextReader& r) {
  return json::JsonCodec<BinanceTicker24h>::read(r);
}

json::ReadResult<BinanceExchangeSymbol> read_binance_exchange_symbol_json(json::TextReader& r) {
  return json::JsonCodec<BinanceExchangeSymbol>::read(r);
}

json::ReadResult<BinanceSymbolFilter> read_binance_symbol_filter_json(json::TextReader& r) {
  return json::JsonCodec<BinanceSymbolFilter>::read(r);
}

json::ReadResult<BinanceExchangeInfo> read_binance_exchange_info_json(json::TextReader& r) {
  return json::JsonCodec<BinanceExchangeInfo>::read(r);
}

json::ReadResult<std::vector<BinanceTicker24h>> decode_binance_tickers(std::string_view body) {
  return json::from_json<std::vector<BinanceTicker24h>>(body);
}

json::ReadResult<BinanceExchangeInfo> decode_binance_exchange_info(std::string_view body) {
  return json::from_json<BinanceExchangeInfo>(body);
}

}  // namespace qx::adapters
