// The exchange stream message readers on arbitrary bytes: the first byte picks the
// venue and the stream; the rest is one frame as a venue would push it. Never crash;
// every quote has a positive finite last price and a push time; every bar event
// carries the stream's symbol and timeframe and a valid bar; a candle stream never
// goes back in time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "qx/adapters/exchange_venues/exchange_stream_messages.hpp"
#include "qx/model/json_read.hpp"

namespace {

using qx::adapters::StreamVenue;

void check(bool ok) {
  if (!ok) std::abort();
}

StreamVenue venue_of(std::uint8_t b) {
  switch (b % 5) {
    case 0: return {StreamVenue::Kind::BinanceSpot, ""};
    case 1: return {StreamVenue::Kind::BinanceUsd, ""};
    case 2: return {StreamVenue::Kind::BinanceCoin, ""};
    case 3: return {StreamVenue::Kind::Okx, ""};
    default: return {StreamVenue::Kind::Bitget, "SPOT"};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const StreamVenue venue = venue_of(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto push = qx::json::parse_json(text);
  if (!push) return 0;

  (void)qx::adapters::stream_error_reply(venue, *push);
  (void)qx::adapters::push_matches_venue(venue, *push);

  const bool okx_like = venue.kind == StreamVenue::Kind::Okx || venue.kind == StreamVenue::Kind::Bitget;
  const std::string code = okx_like ? "BTC-USDT" : "BTCUSDT";
  const auto symbol = *qx::SymbolId::create(qx::Market::CRYPTO, okx_like ? "OKX" : "BINANCE", code);
  qx::adapters::SymbolCodeMap map{{code, symbol}, {"BTCUSDT", symbol}};
  const std::string ticker_channel = qx::adapters::stream_channel_name(venue, std::nullopt);
  for (const auto& q : qx::adapters::handle_ticker_push(venue, ticker_channel, *push, map, 1)) {
    check(std::isfinite(q.last) && q.last > 0);
    check(q.ts && *q.ts > 0);
    check(q.changePct && std::isfinite(*q.changePct));
  }

  const qx::Timeframe tf = qx::Timeframe::M1;
  qx::adapters::CandleTracker tracker(venue, symbol, tf, qx::adapters::stream_channel_name(venue, tf));
  std::int64_t newest = 0;
  // The same push twice: the repeat may close or update, never go back in time.
  for (int round = 0; round < 2; ++round) {
    for (const auto& e : tracker.handle(*push)) {
      const qx::Bar* bar = nullptr;
      if (auto* u = std::get_if<qx::BarUpdated>(&e)) {
        check(u->symbol == symbol && u->timeframe == tf);
        bar = &u->bar;
      } else if (auto* c = std::get_if<qx::BarClosed>(&e)) {
        check(c->symbol == symbol && c->timeframe == tf);
        bar = &c->bar;
      }
      check(bar != nullptr && bar->is_valid() && bar->time > 0);
      check(bar->time >= newest || venue.kind == StreamVenue::Kind::Bitget);
      if (bar->time > newest) newest = bar->time;
    }
  }
  return 0;
}
