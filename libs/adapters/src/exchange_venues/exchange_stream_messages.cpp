/*
 * Builds the addresses and subscribe messages of the Binance, OKX and Bitget market streams and
 * turns their pushes into quotes and bar events. The channel name from stream_channel_name goes
 * into the subscription and is compared again when a push arrives, so both sides must use the same
 * text. Ticker pushes pass through handle_ticker_push and parse_ticker_push without state. Candle
 * pushes pass through read_push_candles into CandleTracker, which remembers the last candle it
 * emitted in order to drop repeats and close bars. Input that does not fit gives an empty result,
 * not an error.
 */
#include "qx/adapters/exchange_venues/exchange_stream_messages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qx/adapters/exchange_venues/exchange_common.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

using json::JsonKind;
using json::JsonValue;

std::string_view stream_host(const StreamVenue& v) {
  switch (v.kind) {
    case StreamVenue::Kind::BinanceSpot: return "data-stream.binance.vision";
    case StreamVenue::Kind::BinanceUsd: return "fstream.binance.com";
    case StreamVenue::Kind::BinanceCoin: return "dstream.binance.com";
    case StreamVenue::Kind::Okx: return "ws.okx.com";
    case StreamVenue::Kind::Bitget: return "ws.bitget.com";
  }
  return "";
}

// The bar text OKX and Bitget use in candle channel names.
std::string okx_bar_text(const Timeframe& tf) {
  // read_push_candles compares the channel text exactly, so these spellings must be the venue's
  // own: D1 gives the channel "candle1Dutc".
  switch (tf.kind) {
    case Timeframe::Kind::H1: return "1H";
    case Timeframe::Kind::H2: return "2H";
    case Timeframe::Kind::H4: return "4H";
    case Timeframe::Kind::D1: return "1Dutc";
    case Timeframe::Kind::W1: return "1Wutc";
    case Timeframe::Kind::Mo1: return "1Mutc";
    default: return tf.code();
  }
}

const JsonValue* member(const JsonValue& v, std::string_view key) { return v.is_object() ? v.get(key) : nullptr; }

// Null comes back when either step is missing or is not an object, so callers can chain lookups
// without checks of their own.
const JsonValue* nested(const JsonValue& v, std::string_view outer, std::string_view inner) {
  const JsonValue* o = member(v, outer);
  return o ? member(*o, inner) : nullptr;
}

bool text_equals(const JsonValue* v, std::string_view expected) {
  return v && v->is_string() && v->as_string() == expected;
}

// The pointer refers into the JSON value and is valid only while that value lives.
const std::string* text_of(const JsonValue* v) { return v && v->is_string() ? &v->as_string() : nullptr; }

// A whole number from a JSON integer or a text of digits with an optional sign.
std::optional<std::int64_t> whole_number(const JsonValue* v) {
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case JsonKind::Negative: return v->as_i64();
    case JsonKind::Unsigned:
      // Tested before the cast, since a value above the signed maximum would turn into a negative
      // number.
      if (v->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(v->as_u64());
    case JsonKind::String: return parse_i64_text(v->as_string());
    default: return std::nullopt;
  }
}

// Absent members count as null on both sides.
bool same_json(const JsonValue* a, const JsonValue* b) {
  static const JsonValue null_value;
  return (a ? *a : null_value) == (b ? *b : null_value);
}

}  // namespace

// OKX is the one venue whose path depends on the stream kind: tickers are served on the public
// path, candles on the business path.
std::string_view stream_endpoint_path(const StreamVenue& venue, StreamKind kind) {
  switch (venue.kind) {
    case StreamVenue::Kind::BinanceSpot: return "/ws";
    case StreamVenue::Kind::BinanceUsd: return "/market/ws";
    case StreamVenue::Kind::BinanceCoin: return "/ws";
    case StreamVenue::Kind::Okx: return kind == StreamKind::Ticker ? "/ws/v5/public" : "/ws/v5/business";
    case StreamVenue::Kind::Bitget: return "/v2/ws/public";
  }
  return "/ws";
}

std::string stream_endpoint(const StreamVenue& venue, StreamKind kind) {
  return "wss://" + std::string(stream_host(venue)) + std::string(stream_endpoint_path(venue, kind));
}

// No timeframe means the ticker channel. With one, Binance gets "kline_" plus the code, and the
// others "candle" plus the bar text, such as "candle4H" for H4.
std::string stream_channel_name(const StreamVenue& venue, std::optional<Timeframe> timeframe) {
  if (!timeframe) {
    return venue.kind == StreamVenue::Kind::Okx ? "tickers" : "ticker";
  }
  if (venue.is_binance()) return "kline_" + timeframe->code();
  return "candle" + okx_bar_text(*timeframe);
}

// Appends to out without clearing it. The symbol code "BTCUSDT" with the channel "ticker" becomes
// "btcusdt@ticker"; the stream name is in lower case, while the pushes are matched against the
// code as it stands.
void format_stream_names(std::span<const SymbolId> symbols, std::string_view channel, std::vector<std::string>& out) {
  out.reserve(out.size() + symbols.size());
  for (const auto& s : symbols) {
    std::string name = unicode::to_lower(s.code);
    name += '@';
    name += channel;
    out.push_back(std::move(name));
  }
}

// When two symbols have the same code, the later one replaces the earlier.
void collect_symbol_pairs(std::span<const SymbolId> symbols, SymbolCodeMap& table) {
  for (const auto& s : symbols) table.insert_or_assign(s.code, s);
}

json::JsonValue build_subscribe_message(const StreamVenue& venue, std::span<const SymbolId> symbols,
                                        std::string_view channel) {
  json::JsonObject o;
  // Binance takes flat stream names under "params"; OKX and Bitget take one argument object per
  // subscription under "args". is_multi_instrument looks for both names.
  if (venue.is_binance()) {
    std::vector<std::string> names;
    format_stream_names(symbols, channel, names);
    json::JsonArray params;
    for (auto& n : names) params.emplace_back(std::move(n));
    o.insert_or_assign("id", JsonValue::from_u64(1));
    o.insert_or_assign("method", JsonValue("SUBSCRIBE"));
    o.insert_or_assign("params", JsonValue(std::move(params)));
    return JsonValue(std::move(o));
  }
  json::JsonArray args;
  for (auto& a : venue_subscription_args(symbols, venue, channel)) args.push_back(std::move(a));
  o.insert_or_assign("args", JsonValue(std::move(args)));
  o.insert_or_assign("op", JsonValue("subscribe"));
  return JsonValue(std::move(o));
}

// Two or more entries count as multi. The stream loop uses this to decide whether one refused
// subscription ends the whole stream.
bool is_multi_instrument(const json::JsonValue& subscribe) {
  for (std::string_view key : {"params", "args"}) {
    const JsonValue* list = member(subscribe, key);
    if (list && list->is_array() && list->as_array().size() >= 2) return true;
  }
  return false;
}

// Accepts a JSON number or a decimal text, so "1.5" and 1.5 give the same result. Infinite and NaN
// values count as absent, which lets callers do arithmetic and comparisons on the result without
// testing again.
std::optional<double> read_push_number(const json::JsonValue* v) {
  if (!v) return std::nullopt;
  double d;
  if (v->is_number()) {
    d = v->number_as_f64();
  } else if (v->is_string()) {
    auto parsed = parse_decimal_f64(v->as_string());
    if (!parsed) return std::nullopt;
    d = *parsed;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Zero and negative times count as absent.
std::optional<std::int64_t> read_push_time(const json::JsonValue* v) {
  auto t = whole_number(v);
  if (!t || *t <= 0) return std::nullopt;
  return t;
}

// One unreadable field discards the whole candle, so a Bar is never built with a gap filled by a
// default. The finished bar must also pass its own is_valid test.
std::optional<Bar> read_push_candle(const json::JsonValue* time, const json::JsonValue* open,
                                    const json::JsonValue* high, const json::JsonValue* low,
                                    const json::JsonValue* close, const json::JsonValue* volume) {
  auto t = read_push_time(time);
  auto o = read_push_number(open), h = read_push_number(high), l = read_push_number(low),
       c = read_push_number(close), vol = read_push_number(volume);
  if (!t || !o || !h || !l || !c || !vol) return std::nullopt;
  Bar bar{*t, *o, *h, *l, *c, *vol};
  if (!bar.is_valid()) return std::nullopt;
  return bar;
}

bool push_matches_venue(const StreamVenue& venue, const json::JsonValue& push) {
  switch (venue.kind) {
    case StreamVenue::Kind::BinanceSpot:
    case StreamVenue::Kind::Okx: return true;
    case StreamVenue::Kind::BinanceUsd:
    case StreamVenue::Kind::BinanceCoin: {
      // The two Binance futures markets are told apart by "st", which must be 1 for BinanceUsd and
      // 2 for BinanceCoin, as a number or as text. A push without it, or with null, is accepted.
      const JsonValue* st = member(push, "st");
      if (!st || st->is_null()) return true;
      auto n = whole_number(st);
      return n && *n == (venue.kind == StreamVenue::Kind::BinanceUsd ? 1 : 2);
    }
    case StreamVenue::Kind::Bitget: return text_equals(nested(push, "arg", "instType"), venue.product_type);
  }
  return false;
}

// The codes are compared as text; stream_error_reply has already turned a numeric 429 into "429".
bool StreamErrorReply::rate_limited() const { return code && (*code == "429" || *code == "50011" || *code == "30006"); }

std::optional<StreamErrorReply> stream_error_reply(const StreamVenue& venue, const json::JsonValue& push) {
  const JsonValue* code = member(push, "code");
  // Any "code" member marks a Binance push as an error, while OKX and Bitget must say so with the
  // event "error". An error without a usable code still gives a reply, with code left empty.
  const bool error = text_equals(member(push, "event"), "error") || (venue.is_binance() && code);
  if (!error) return std::nullopt;
  StreamErrorReply reply;
  if (code && !code->is_null()) reply.code = code->is_string() ? code->as_string() : json::to_json_text(*code);
  return reply;
}

std::optional<QuoteSnapshot> parse_ticker_push(const StreamVenue& venue, const json::JsonValue& ticker,
                                               const SymbolCodeMap& symbols, std::int64_t received_at) {
  if (!ticker.is_object()) return std::nullopt;
  const std::string* code = nullptr;
  std::optional<double> last, change, raw_base, raw_quote, rolling, utc_open;
  std::optional<std::int64_t> ts, rolling_time;
  if (venue.is_binance()) {
    // Also filters out other messages on the connection, such as the reply to the subscription,
    // since they do not carry this event type.
    if (!text_equals(member(ticker, "e"), "24hrTicker")) return std::nullopt;
    code = text_of(member(ticker, "s"));
    last = read_push_number(member(ticker, "c"));
    change = read_push_number(member(ticker, "P"));
    ts = read_push_time(member(ticker, "E"));
    raw_base = read_push_number(member(ticker, "v"));
    raw_quote = read_push_number(member(ticker, "q"));
    rolling = read_push_number(member(ticker, "o"));
    rolling_time = read_push_time(member(ticker, "O"));
    utc_open = read_push_number(member(ticker, "openUtc"));
  } else {
    const bool okx = venue.kind == StreamVenue::Kind::Okx;
    last = read_push_number(member(ticker, okx ? "last" : "lastPr"));
    auto open24h = read_push_number(member(ticker, "open24h"));
    // The 24h open is the divisor of the change below, so a missing, zero or negative one rejects
    // the ticker.
    if (!open24h || !(*open24h > 0)) return std::nullopt;
    code = text_of(member(ticker, "instId"));
    ts = read_push_time(member(ticker, "ts"));
    // Binance sends the percentage itself; here it is computed. A last price of 110 against an
    // open of 100 gives (1.1 - 1) * 100, about 10 percent.
    if (last) change = (*last / *open24h - 1.0) * 100.0;
    raw_base = read_push_number(member(ticker, okx ? "vol24h" : "baseVolume"));
    raw_quote = read_push_number(member(ticker, okx ? "volCcy24h" : "quoteVolume"));
    rolling = open24h;
    utc_open = read_push_number(member(ticker, okx ? "sodUtc0" : "openUtc"));
  }
  if (!code || !last || !change || !ts) return std::nullopt;
  // The division can overflow when the open is tiny, so the computed change is tested again
  // although both inputs were finite.
  if (!std::isfinite(*change) || !(*last > 0)) return std::nullopt;
  auto symbol = symbols.find(*code);
  // A code that was not subscribed has no SymbolId to report under, so its ticker is dropped.
  if (symbol == symbols.end()) return std::nullopt;

  QuoteSnapshot q;
  // rolling_time is set only on the Binance path; for OKX and Bitget it stays empty.
  q.facts = QuoteFacts::crypto(rolling, rolling_time, utc_open, ts);
  const Volume24h volume = split_volume_24h(venue, symbol->second, raw_base, raw_quote);
  q.facts.volume24h = volume;
  q.symbol = symbol->second;
  q.last = *last;
  q.changePct = *change;
  q.volume = volume.base;
  q.ts = ts;
  q.receivedAt = received_at;
  q.source = QuoteSource::Ticker;
  return q;
}

std::optional<QuoteSnapshot> parse_ticker_data_item(const json::JsonValue& push, const json::JsonValue& item,
                                                    const StreamVenue& venue, const SymbolCodeMap& symbols,
                                                    std::int64_t received_at) {
  // The item must name the same instrument as the push's "arg". Two absent names also count as
  // equal here, but parse_ticker_push then rejects the item for want of a code.
  if (!same_json(member(item, "instId"), nested(push, "arg", "instId"))) return std::nullopt;
  return parse_ticker_push(venue, item, symbols, received_at);
}

// A Binance push is itself one ticker, so it yields at most one quote. OKX and Bitget wrap a list
// in "data"; a bad item is left out and the others are still delivered.
std::vector<QuoteSnapshot> handle_ticker_push(const StreamVenue& venue, std::string_view channel,
                                              const json::JsonValue& push, const SymbolCodeMap& symbols,
                                              std::int64_t received_at) {
  std::vector<QuoteSnapshot> out;
  if (venue.is_binance()) {
    if (auto q = parse_ticker_push(venue, push, symbols, received_at)) out.push_back(std::move(*q));
    return out;
  }
  if (!text_equals(nested(push, "arg", "channel"), channel)) return out;
  const JsonValue* data = member(push, "data");
  if (!data || !data->is_array()) return out;
  for (const auto& item : data->as_array())
    if (auto q = parse_ticker_data_item(push, item, venue, symbols, received_at)) out.push_back(std::move(*q));
  return out;
}

StreamEvent bar_closed_event(const SymbolId& symbol, const Timeframe& timeframe, const Bar& bar) {
  return StreamEvent(BarClosed{symbol, timeframe, bar});
}

std::vector<PushCandle> read_push_candles(const StreamVenue& venue, std::string_view code, std::string_view channel,
                                          const json::JsonValue& push) {
  std::vector<PushCandle> out;
  if (venue.is_binance()) {
    // The symbol is checked on the outer message and again inside "k", so a candle of another
    // instrument cannot slip into this stream.
    if (!text_equals(member(push, "e"), "kline") || !text_equals(member(push, "s"), code)) return out;
    const JsonValue* k = member(push, "k");
    if (!k || !text_equals(member(*k, "s"), code)) return out;
    if (const std::string* interval = text_of(member(*k, "i"))) {
      constexpr std::string_view kPrefix = "kline_";
      // For the channel "kline_1m" the interval must be "1m". The prefix test comes first because
      // substr throws when its start lies beyond the end of a shorter channel name. A candle
      // without a text interval skips this check.
      if (channel.substr(0, kPrefix.size()) != kPrefix || channel.substr(kPrefix.size()) != *interval) return out;
    }
    auto bar = read_push_candle(member(*k, "t"), member(*k, "o"), member(*k, "h"), member(*k, "l"), member(*k, "c"),
                                member(*k, "v"));
    const JsonValue* closed = member(*k, "x");
    if (bar && closed && closed->is_bool()) out.push_back(PushCandle{*bar, closed->as_bool()});
    return out;
  }
  if (!text_equals(nested(push, "arg", "channel"), channel) || !text_equals(nested(push, "arg", "instId"), code))
    return out;
  const JsonValue* data = member(push, "data");
  if (!data || !data->is_array()) return out;
  const bool okx = venue.kind == StreamVenue::Kind::Okx;
  for (const auto& row : data->as_array()) {
    if (!row.is_array()) continue;
    const auto& a = row.as_array();
    // Rows may be shorter than expected; a missing column becomes a null pointer, which the
    // readers treat as absent.
    auto at = [&](std::size_t i) -> const JsonValue* { return i < a.size() ? &a[i] : nullptr; };
    bool closed = false;
    if (okx) {
      // OKX puts the closed flag in column 8 as "1" or "0", and a row with anything else is
      // dropped. Bitget rows have no flag read from them and stay open; CandleTracker::feed closes
      // them later.
      const std::string* confirm = text_of(at(8));
      if (!confirm || confirm->size() != 1) continue;
      if (*confirm == "1") {
        closed = true;
      } else if (*confirm != "0") {
        continue;
      }
    }
    auto bar = read_push_candle(at(0), at(1), at(2), at(3), at(4), at(5));
    if (bar) out.push_back(PushCandle{*bar, closed});
  }
  // feed drops candles older than the last one, so rows that arrive newest first would lose all
  // but one without this sort. The stable sort keeps rows of equal time in arrival order, so the
  // later update wins.
  std::stable_sort(out.begin(), out.end(), [](const PushCandle& a, const PushCandle& b) { return a.bar.time < b.bar.time; });
  // A snapshot carries history, of which only the newest candle is kept; otherwise past bars would
  // be emitted as if they were live.
  if (text_equals(member(push, "action"), "snapshot") && out.size() >= 2) out.erase(out.begin(), out.end() - 1);
  return out;
}

CandleTracker::CandleTracker(StreamVenue venue, SymbolId symbol, Timeframe timeframe, std::string channel)
    : venue_(std::move(venue)), symbol_(std::move(symbol)), timeframe_(timeframe), channel_(std::move(channel)) {}

std::vector<StreamEvent> CandleTracker::handle(const json::JsonValue& push) {
  std::vector<StreamEvent> out;
  for (const auto& candle : read_push_candles(venue_, symbol_.code, channel_, push)) feed(candle, out);
  return out;
}

// Decides from the last emitted candle what the new one means. For open candles at times 1, 1 and
// 2 on Bitget, the first gives an update, the second one only if a value changed, and the third a
// close of bar 1 followed by an update of bar 2.
void CandleTracker::feed(const PushCandle& candle, std::vector<StreamEvent>& out) {
  auto emit = [&] {
    if (candle.closed) {
      out.emplace_back(BarClosed{symbol_, timeframe_, candle.bar});
    } else {
      out.emplace_back(BarUpdated{symbol_, timeframe_, candle.bar});
    }
    last_ = candle;
  };
  if (!last_) return emit();
  const Bar& prev = last_->bar;
  if (candle.bar.time < prev.time) return;
  if (candle.bar.time == prev.time) {
    // A closed bar is final, so later pushes for the same time are ignored.
    if (last_->closed) return;
    const Bar& b = candle.bar;
    const bool changed = b.open != prev.open || b.high != prev.high || b.low != prev.low || b.close != prev.close ||
                         b.volume != prev.volume;
    // An unchanged candle is still emitted when it closes the bar, or the close would be lost.
    if (changed || candle.closed) emit();
    return;
  }
  // Bitget never sends a final candle; the next one's arrival is what closes it.
  if (venue_.kind == StreamVenue::Kind::Bitget && !last_->closed) out.push_back(bar_closed_event(symbol_, timeframe_, prev));
  emit();
}

}  // namespace qx::adapters
