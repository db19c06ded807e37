#pragma once
// What travels on the exchanges' public WebSocket market streams and how it is read:
// endpoints, channel names, the one subscribe message per connection, the venue
// filter, and the handlers that turn pushes into quotes (ticker streams) or bar
// events (candle streams).
//
//   auto channel = stream_channel_name(venue, Timeframe::M1);            // "kline_1m"
//   auto text = json::to_json_text(build_subscribe_message(venue, {symbol}, channel));
//   CandleTracker candles(venue, symbol, Timeframe::M1, channel);
//   for (auto& event : candles.handle(push)) ...                          // per parsed push
//
// Venues send numbers as JSON numbers or as text; the readers take both. Nothing here
// does I/O; the stream loops (exchange_streams.hpp) call it for every frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qx/adapters/exchange_venues/venues.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"

namespace qx::adapters {

// The stream venue of an exchange venue adapter.
inline StreamVenue stream_venue_for(ExchangeVenue v) { return venue_stream_venue(v); }

enum class StreamKind : std::uint8_t { Ticker, Candle };

// The public stream address of a venue ("wss://host/path"). OKX serves tickers on its
// public path and candles on its business path; every other venue has one path.
std::string stream_endpoint(const StreamVenue& venue, StreamKind kind);
// The path alone ("/ws", "/market/ws", "/ws/v5/public", "/ws/v5/business", "/v2/ws/public").
std::string_view stream_endpoint_path(const StreamVenue& venue, StreamKind kind);

// The channel of a stream: the ticker channel without a timeframe ("ticker", OKX
// "tickers"), else the candle channel ("kline_5m", "candle1H", "candle1Dutc").
std::string stream_channel_name(const StreamVenue& venue, std::optional<Timeframe> timeframe);

// One "<code lower-cased by full Unicode mapping>@<channel>" per symbol, appended in order.
void format_stream_names(std::span<const SymbolId> symbols, std::string_view channel, std::vector<std::string>& out);

using SymbolCodeMap = std::unordered_map<std::string, SymbolId>;
// Code (exactly as held) to symbol; a later symbol with the same code replaces an earlier one.
void collect_symbol_pairs(std::span<const SymbolId> symbols, SymbolCodeMap& table);

// The subscribe message, members in alphabetical order: Binance {"id":1,"method":
// "SUBSCRIBE","params":[names]}, OKX {"args":[{"channel","instId"}],"op":"subscribe"},
// Bitget the same with "instType".
json::JsonValue build_subscribe_message(const StreamVenue& venue, std::span<const SymbolId> symbols,
                                        std::string_view channel);
// Two or more entries in the message's "params" or "args".
bool is_multi_instrument(const json::JsonValue& subscribe);

// Field readers: a finite number from a JSON number or a numeric text; a positive
// whole time from a JSON integer or a text of digits with an optional sign.
std::optional<double> read_push_number(const json::JsonValue* v);
std::optional<std::int64_t> read_push_time(const json::JsonValue* v);
// A valid bar from the six fields (time, open, high, low, close, volume).
std::optional<Bar> read_push_candle(const json::JsonValue* time, const json::JsonValue* open,
                                    const json::JsonValue* high, const json::JsonValue* low,
                                    const json::JsonValue* close, const json::JsonValue* volume);

// Whether a parsed push belongs to the venue's stream (Binance futures "st", Bitget
// "arg"."instType").
bool push_matches_venue(const StreamVenue& venue, const json::JsonValue& push);

// An error reply: "event" equal to "error" on every venue, and on Binance venues any
// push with a "code" member. `code` is that member as text (numbers written out),
// absent when missing.
struct StreamErrorReply {
  std::optional<std::string> code;
  // "429", "50011" and "30006" mark a rate limit.
  bool rate_limited() const;
};
std::optional<StreamErrorReply> stream_error_reply(const StreamVenue& venue, const json::JsonValue& push);

// One ticker object (a whole Binance push, or one element of an OKX or Bitget "data"
// array) as a quote of a symbol in the map; `received_at` is the wall clock of parsing.
std::optional<QuoteSnapshot> parse_ticker_push(const StreamVenue& venue, const json::JsonValue& ticker,
                                               const SymbolCodeMap& symbols, std::int64_t received_at);
// An element of an OKX or Bitget push whose "instId" equals the push's "arg"."instId".
std::optional<QuoteSnapshot> parse_ticker_data_item(const json::JsonValue& push, const json::JsonValue& item,
                                                    const StreamVenue& venue, const SymbolCodeMap& symbols,
                                                    std::int64_t received_at);
// Every quote of one ticker push, in order.
std::vector<QuoteSnapshot> handle_ticker_push(const StreamVenue& venue, std::string_view channel,
                                              const json::JsonValue& push, const SymbolCodeMap& symbols,
                                              std::int64_t received_at);

// The synthetic close of a candle a venue never marks final.
StreamEvent bar_closed_event(const SymbolId& symbol, const Timeframe& timeframe, const Bar& bar);

// A candle read from a push with the venue's closed flag.
struct PushCandle {
  Bar bar;
  bool closed = false;
};

// The candles of one push for the stream's code and channel, sorted by time; a
// snapshot push keeps only its newest.
std::vector<PushCandle> read_push_candles(const StreamVenue& venue, std::string_view code, std::string_view channel,
                                          const json::JsonValue& push);

// The candle stream's memory of the last emitted candle, which decides what each
// pushed candle becomes: BarUpdated while forming, BarClosed when final, nothing for
// stale or unchanged repeats. Bitget never marks a candle final, so a newer candle
// closes the previous one. `reset` after every (re)connection.
class CandleTracker {
 public:
  CandleTracker(StreamVenue venue, SymbolId symbol, Timeframe timeframe, std::string channel);
  std::vector<StreamEvent> handle(const json::JsonValue& push);
  void reset() { last_.reset(); }

 private:
  void feed(const PushCandle& candle, std::vector<StreamEvent>& out);
  StreamVenue venue_;
  SymbolId symbol_;
  Timeframe timeframe_;
  std::string channel_;
  std::optional<PushCandle> last_;
};

}  // namespace qx::adapters
