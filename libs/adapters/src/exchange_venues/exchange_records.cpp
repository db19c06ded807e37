/*
 * Turns exchange JSON into typed records. The Binance records and ExchangeInfo go through the
 * generic JSON codec, while Ticker has a hand-written decoder that accepts two sets of member
 * names. read_exchange_ticker_json looks at the first character, takes the object or the array
 * path, and both paths hand each field to read_ticker_field by its index in kTickerKeys. That
 * index ties the table, the optional-field test and the assignments together, so they must change
 * as one.
 */
#include "qx/adapters/exchange_venues/exchange_records.hpp"

#include <array>
#include <iterator>

QX_JSON_INSTANTIATE_RECORD(qx::adapters::ExchangeInfo)
QX_JSON_INSTANTIATE_RECORD(qx::adapters::BinanceTicker24h)
QX_JSON_INSTANTIATE_RECORD(qx::adapters::BinanceSymbolFilter)
QX_JSON_INSTANTIATE_RECORD(qx::adapters::BinanceExchangeSymbol)
QX_JSON_INSTANTIATE_RECORD(qx::adapters::BinanceExchangeInfo)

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

namespace qx::adapters {

namespace {

struct TickerKey {
  std::string_view first;
  std::string_view second;
};

// In declaration order; the array form takes the fields in this order.
constexpr TickerKey kTickerKeys[] = {
    {"sodUtc0", "openUtc"}, {"symbol", "instId"},         {"lastPr", "last"}, {"open", "open24h"},
    {"baseVolume", "vol24h"}, {"quoteVolume", "volCcy24h"}, {"ts", ""},
};
constexpr std::size_t kTickerFields = std::size(kTickerKeys);

// Returns the row in kTickerKeys, or -1 for a member the record does not hold: "lastPr" and "last"
// both give 2. The empty second name of "ts" is passed over, or a member with an empty key would
// be read as ts.
int ticker_field(std::string_view key) {
  for (std::size_t i = 0; i < kTickerFields; ++i)
    if (key == kTickerKeys[i].first || (!kTickerKeys[i].second.empty() && key == kTickerKeys[i].second))
      return static_cast<int>(i);
  return -1;
}

// Indices 0, 4 and 5 are sodUtc0, baseVolume and quoteVolume. A row inserted in kTickerKeys shifts
// these numbers and those in read_ticker_field.
bool optional_field(std::size_t i) { return i == 0 || i == 4 || i == 5; }

json::ReadStatus read_ticker_field(json::TextReader& r, Ticker& t, std::size_t i) {
  if (optional_field(i)) {
    auto v = json::read_opt_string_json(r);
    if (!v) return json::fail(std::move(v.error()));
    (i == 0 ? t.sodUtc0 : i == 4 ? t.baseVolume : t.quoteVolume) = std::move(*v);
    return {};
  }
  auto v = json::read_string_json(r);
  if (!v) return json::fail(std::move(v.error()));
  (i == 1 ? t.symbol : i == 2 ? t.lastPr : i == 3 ? t.open : t.ts) = std::move(*v);
  return {};
}

json::ReadStatus read_ticker_members(json::TextReader& r, Ticker& t) {
  std::array<bool, kTickerFields> seen{};
  json::MapAccess map;
  for (;;) {
    auto key = map.next_key(r);
    if (!key) return json::fail(std::move(key.error()));
    if (!*key) break;
    const int idx = ticker_field(**key);
    if (auto c = json::MapAccess::colon(r); !c) return c;
    if (idx < 0) {
      // Unknown members are skipped whole, so a member the exchange adds does not break decoding.
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    const auto i = static_cast<std::size_t>(idx);
    // Both names of a field count as that field: an object holding "open" and "open24h" is refused
    // as a duplicate, reported under the first name.
    if (seen[i]) return json::fail(json::duplicate_field(kTickerKeys[i].first));
    seen[i] = true;
    if (auto st = read_ticker_field(r, t, i); !st) return st;
  }
  for (std::size_t i = 0; i < kTickerFields; ++i)
    if (!seen[i] && !optional_field(i)) return json::fail(json::missing_field(kTickerKeys[i].first));
  return {};
}

// Position alone decides the field here, so all seven elements must be present, the optional ones
// included. An array of three fails at i = 3 with length 3.
json::ReadStatus read_ticker_elements(json::TextReader& r, Ticker& t) {
  json::SeqAccess seq;
  for (std::size_t i = 0; i < kTickerFields; ++i) {
    auto more = seq.has_next(r);
    if (!more) return json::fail(std::move(more.error()));
    if (!*more) return json::fail(json::invalid_length(i, json::struct_with_elements("Ticker", kTickerFields)));
    if (auto st = read_ticker_field(r, t, i); !st) return st;
  }
  return {};
}

}  // namespace

json::ReadResult<Ticker> read_exchange_ticker_json(json::TextReader& r) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[' && c != '{') return json::fail(r.peek_invalid_type("struct Ticker"));
  if (auto e = r.enter(); !e) return json::fail(std::move(e.error()));
  r.eat();
  Ticker out;
  json::ReadStatus ret = c == '[' ? read_ticker_elements(r, out) : read_ticker_members(r, out);
  // Runs before ret is tested, so a failed read also gives back the nesting level taken by enter.
  r.leave();
  if (!ret) return json::fail(r.fix(std::move(ret.error())));
  json::ReadStatus end = c == '[' ? json::end_seq(r) : json::end_map(r);
  if (!end) return json::fail(std::move(end.error()));
  return out;
}

json::ReadResult<ExchangeInfo> read_exchange_info_json(std::string_view body) {
  return json::from_json<ExchangeInfo>(body);
}

// Joins the parts as "X 51001: gone" for the market code "X", the code "51001" and the message
// "gone".
std::string envelope_rejection_text(std::string_view market_code, std::string_view code, std::string_view msg) {
  std::string out(market_code);
  out += ' ';
  out += code;
  out += ": ";
  out += msg;
  return out;
}

}  // namespace qx::adapters

namespace qx::json {

ReadResult<adapters::Ticker> JsonCodec<adapters::Ticker>::read(TextReader& r) {
  return adapters::read_exchange_ticker_json(r);
}

}  // namespace qx::json
