// Which venues push their bars over a stream and which are polled.
#include <gtest/gtest.h>

#include "exchange_stream_rig.hpp"
#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/exchange_venues/exchange_streams.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/testing/block_on.hpp"
#include "qx/testing/eventually.hpp"
#include "ws_stream_server.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::eventually;
using test::RuntimeThread;
using test::WsPeer;
using test::WsStreamServer;
using namespace test_streams;

// ---- push or poll ------------------------------------------------------------------------

struct PollRecorder {
  // The list sits behind a shared pointer because the driver keeps its own copy of that pointer:
  // what the driver records after being stored in the services is what the test reads through
  // calls.
  std::shared_ptr<std::vector<StreamRequest>> calls = std::make_shared<std::vector<StreamRequest>>();
  StreamDriver driver() {
    auto c = calls;
    // The sink is taken by value and released on return, so a polled stream delivers no events
    // here, while the empty handle still counts as a successful start.
    return [c](std::shared_ptr<const MarketAdapter>, StreamRequest r, EventSink, Duration every) -> MarketResult<StreamHandle> {
      EXPECT_EQ(every, std::chrono::seconds(2));
      c->push_back(std::move(r));
      return StreamHandle{};
    };
  }
};

// Each case starts one stream through live_bars() and tells push from poll by whether the recorder
// was called. A keyed adapter, or a timeframe the venue has no channel for, falls back to
// poll_stream; the other cases open a connection to the server.
TEST(ExchangeStreamChoice, VenuesPushOnlyOnTheirOfficialAddressAtNativeTimeframes) {
  WsStreamServer server([](WsPeer& p) { p.wait_gone(); });
  RuntimeThread rt;
  auto ctx = context(rt, server);
  struct Case {
    ExchangeVenue venue;
    std::string exchange;
    Timeframe timeframe;
    bool keyed;
    bool pushes;
  };
  // The third row differs from the first only in the key, so the key alone turns a pushed stream
  // into a polled one.
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, "OKX", Timeframe::H2, false, true},
      {ExchangeVenue::OkxSpot, "OKX", Timeframe::custom(10, TimeUnit::Minute), false, false},
      {ExchangeVenue::OkxSpot, "OKX", Timeframe::H2, true, false},
      {ExchangeVenue::BitgetSpot, "BITGET", Timeframe::H2, false, false},  // native 1h
      {ExchangeVenue::BitgetSpot, "BITGET", Timeframe::H1, false, true},
      {ExchangeVenue::BinanceUsdm, "BINANCE-USDM", Timeframe::M5, false, true},
  };
  int pushed = 0;
  for (const auto& c : cases) {
    PollRecorder poll;
    ExchangeServices services;
    services.poll_stream = poll.driver();
    services.streams = ctx;
    std::shared_ptr<MarketAdapter> adapter = ExchangeAdapter::create(c.venue, services);
    if (c.keyed) adapter = *adapter->with_settings("key", std::nullopt);
    auto [tx, rx] = rt::channel<StreamEvent>(4);
    auto h = block_on(
        adapter->live_bars()->stream_bars(StreamRequest{sym(c.exchange, "BTCUSDT"), c.timeframe}, std::move(tx)));
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(poll.calls->empty(), c.pushes) << venue_provider_id(c.venue) << " " << c.timeframe.code();
    if (c.pushes) {
      ++pushed;
      // The connection count is a running total over the loop, although each handle is dropped at
      // the end of its pass. The three pushing rows therefore expect 1, 2 and 3, and a polled row
      // that connected would upset the next comparison.
      EXPECT_TRUE(eventually([&] { return server.connections() == pushed; }));
    }
  }
  // 1s on Bitget: refused, the sink released, nothing started.
  ExchangeServices services;
  services.streams = ctx;
  auto bitget = ExchangeAdapter::create(ExchangeVenue::BitgetSpot, services);
  auto [tx, rx] = rt::channel<StreamEvent>(4);
  auto refused = block_on(bitget->stream_bars(StreamRequest{sym("BITGET", "BTCUSDT"), Timeframe::S1}, std::move(tx)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::unsupported_timeframe("bitget", Timeframe::S1));
  // With the sender moved into the refused call and destroyed there, the channel is closed and the
  // wait ends at once with no event.
  EXPECT_FALSE(next_event(rx).has_value());

  // Quotes stream on the official address only.
  EXPECT_TRUE(bitget->stream_quotes({sym("BITGET", "BTCUSDT")}, QuoteSink(4)).started());
  auto keyed = *bitget->with_settings("key", std::nullopt);
  EXPECT_FALSE(keyed->quotes()->stream_quotes({sym("BITGET", "BTCUSDT")}, QuoteSink(4)).started());
  rt.stop();
}

TEST(ExchangeStreamChoice, BinanceStartersStreamTheSpotKlines) {
  WsStreamServer server([](WsPeer& p) { p.wait_gone(); });
  RuntimeThread rt;
  auto ctx = context(rt, server);
  PollRecorder poll;
  BinanceServices services;
  services.poll_stream = poll.driver();
  services.candle_stream = binance_candle_starter(ctx);
  services.quote_stream = binance_ticker_starter(ctx);
  auto binance = BinanceAdapter::create(services);
  const SymbolId btc = sym("BINANCE", "BTCUSDT");
  {
    auto [tx, rx] = rt::channel<StreamEvent>(4);
    auto h = block_on(binance->stream_bars(StreamRequest{btc, Timeframe::custom(6, TimeUnit::Hour)}, std::move(tx)));
    ASSERT_TRUE(h);
    // The subscription is sent from the runtime's thread, so the test has to wait for it before it
    // may index seen()[0].texts[0].
    ASSERT_TRUE(eventually([&] {
      auto seen = server.seen();
      return !seen.empty() && !seen[0].texts.empty();
    }));
  }
  EXPECT_EQ(server.seen()[0].texts[0], R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@kline_6h"]})");
  EXPECT_TRUE(poll.calls->empty());
  {
    auto [tx, rx] = rt::channel<StreamEvent>(4);
    // Ten minutes has no kline interval on Binance, unlike the custom six hours above, which maps
    // to kline_6h. This request goes to the recorder and makes its count exactly one.
    ASSERT_TRUE(block_on(binance->stream_bars(StreamRequest{btc, Timeframe::custom(10, TimeUnit::Minute)}, std::move(tx))));
  }
  EXPECT_EQ(poll.calls->size(), 1u);
  rt.stop();
}

}  // namespace
}  // namespace qx::adapters
