/*
 * Pins how one adapter class behaves across nine exchange venues: which native candle interval
 * serves a requested timeframe, how the adapter identifies itself, how user settings change that
 * identity, and how live bars are started. The first two tests walk tables, building an adapter
 * for each row and comparing its answers with the expected values. The settings test derives
 * further adapters from one base adapter and checks that the base keeps its identity. The stream
 * test injects a recording service where polling would run. None of the tests fetches candles.
 */
#include <gtest/gtest.h>

#include "exchange_venue_server.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {
namespace {

using test::block_on;

using test::tf;

TEST(ExchangeInterval, MapsEveryFamilyAndRefusesSecondsOutsideOkx) {
  struct Case {
    ExchangeVenue venue;
    std::string_view requested;
    std::string_view native;  // empty: unsupported
    std::string_view text;
    // Counts requested bars, not native candles. A native timeframe gets the venue's full page of
    // 300 or 200, a folded one gets floor(page / factor) - 1, and an unsupported one gets 1. For
    // 21m from 3m on OKX the factor is 7, so 300 / 7 gives 42 and the row expects 41.
    std::uint64_t max_bars;
  };
  // The base is not simply the largest native timeframe that divides the request. OKX has its own
  // 2h, yet 6h folds from 1h; Binance has 8h, yet 16h folds from 4h. Another base changes both the
  // interval text and the bar limit, so native, text and max_bars have to be updated together.
  const Case cases[] = {
      // OKX: every fixed timeframe native, custom seconds from 1s, hours from 1h or 4h.
      {ExchangeVenue::OkxSwap, "1s", "1s", "1s", 300},
      {ExchangeVenue::OkxSwap, "1m", "1m", "1m", 300},
      {ExchangeVenue::OkxSwap, "1h", "1h", "1H", 300},
      {ExchangeVenue::OkxSwap, "2h", "2h", "2H", 300},
      {ExchangeVenue::OkxSwap, "4h", "4h", "4H", 300},
      {ExchangeVenue::OkxSpot, "1d", "1d", "1Dutc", 300},
      {ExchangeVenue::OkxSpot, "1w", "1w", "1Wutc", 300},
      {ExchangeVenue::OkxSpot, "1M", "1M", "1Mutc", 300},
      {ExchangeVenue::OkxSpot, "15s", "1s", "1s", 19},
      {ExchangeVenue::OkxSpot, "90m", "30m", "30m", 99},
      {ExchangeVenue::OkxSpot, "45m", "15m", "15m", 99},
      {ExchangeVenue::OkxSpot, "25m", "5m", "5m", 59},
      {ExchangeVenue::OkxSpot, "21m", "3m", "3m", 41},
      {ExchangeVenue::OkxSpot, "7m", "1m", "1m", 41},
      {ExchangeVenue::OkxSpot, "10m", "5m", "5m", 149},
      {ExchangeVenue::OkxSpot, "50m", "5m", "5m", 29},
      {ExchangeVenue::OkxFutures, "6h", "1h", "1H", 49},
      {ExchangeVenue::OkxFutures, "8h", "4h", "4H", 149},
      {ExchangeVenue::OkxFutures, "3d", "1d", "1Dutc", 99},
      {ExchangeVenue::OkxFutures, "2w", "1w", "1Wutc", 149},
      {ExchangeVenue::OkxFutures, "3M", "1M", "1Mutc", 99},
      // Bitget spot: its own minute texts, no seconds, 2h from 1h.
      {ExchangeVenue::BitgetSpot, "1s", "", "", 1},
      {ExchangeVenue::BitgetSpot, "1m", "1m", "1min", 200},
      {ExchangeVenue::BitgetSpot, "30m", "30m", "30min", 200},
      {ExchangeVenue::BitgetSpot, "1h", "1h", "1h", 200},
      {ExchangeVenue::BitgetSpot, "2h", "1h", "1h", 99},
      {ExchangeVenue::BitgetSpot, "4h", "4h", "4h", 200},
      {ExchangeVenue::BitgetSpot, "1d", "1d", "1Dutc", 200},
      {ExchangeVenue::BitgetSpot, "6h", "1h", "1h", 32},
      // Bitget futures.
      {ExchangeVenue::BitgetUsdtFutures, "15s", "", "", 1},
      {ExchangeVenue::BitgetUsdtFutures, "3m", "3m", "3m", 200},
      {ExchangeVenue::BitgetUsdcFutures, "2h", "1h", "1H", 99},
      {ExchangeVenue::BitgetCoinFutures, "1M", "1M", "1Mutc", 200},
      // Binance futures: the venue's own 2h, 6h, 8h, 12h and 3d.
      {ExchangeVenue::BinanceCoinm, "1s", "", "", 1},
      {ExchangeVenue::BinanceCoinm, "15s", "", "", 1},
      {ExchangeVenue::BinanceUsdm, "1h", "1h", "1h", 200},
      {ExchangeVenue::BinanceUsdm, "2h", "2h", "2h", 200},
      {ExchangeVenue::BinanceUsdm, "6h", "6h", "6h", 200},
      {ExchangeVenue::BinanceUsdm, "8h", "8h", "8h", 200},
      {ExchangeVenue::BinanceUsdm, "12h", "12h", "12h", 200},
      {ExchangeVenue::BinanceUsdm, "10h", "2h", "2h", 39},
      {ExchangeVenue::BinanceUsdm, "16h", "4h", "4h", 49},
      {ExchangeVenue::BinanceUsdm, "3h", "1h", "1h", 65},
      {ExchangeVenue::BinanceCoinm, "3d", "3d", "3d", 200},
      {ExchangeVenue::BinanceCoinm, "2d", "1d", "1d", 99},
      {ExchangeVenue::BinanceCoinm, "1M", "1M", "1M", 200},
  };
  for (const auto& c : cases) {
    auto adapter = ExchangeAdapter::create(c.venue);
    const Timeframe requested = tf(c.requested);
    auto interval = exchange_interval(c.venue, requested);
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)) + " " + std::string(c.requested));
    // Checked before the branch because an unsupported timeframe also has a limit, which is 1 and
    // not 0.
    EXPECT_EQ(adapter->max_bars_per_request(requested), c.max_bars);
    if (c.native.empty()) {
      // A failed ASSERT ends the whole test, not just this row, so later rows go unchecked; the
      // lines below need a result that holds an error.
      ASSERT_FALSE(interval);
      EXPECT_EQ(interval.error(), MarketError::unsupported_timeframe(std::string(venue_provider_id(c.venue)), requested));
      // The adapter and the free function must refuse with the same error, so callers of either
      // see one answer.
      EXPECT_EQ(adapter->check_timeframe(requested).error(), interval.error());
      // With no native timeframe to stream, the request comes back unchanged and no substitute is
      // picked; check_timeframe is what reports the refusal.
      EXPECT_EQ(adapter->stream_timeframe(requested, Timeframe::M1), requested);
      continue;
    }
    ASSERT_TRUE(interval) << interval.error().message();
    EXPECT_EQ(interval->native, tf(c.native));
    EXPECT_EQ(interval->text, c.text);
    EXPECT_TRUE(adapter->check_timeframe(requested));
    // Live bars use the same base as history: 90m on OKX spot gives 30m, whatever the M1 in the
    // second argument.
    EXPECT_EQ(adapter->stream_timeframe(requested, Timeframe::M1), tf(c.native));
  }
  // The rows above compare error values; this line fixes the rendered text, with the provider id
  // in quotes.
  EXPECT_EQ(exchange_interval(ExchangeVenue::BitgetUsdtFutures, tf("15s")).error().message(),
            "provider 'bitget-usdt' does not support timeframe 15s");
}

TEST(ExchangeAdapterSettings, IdentityOfEveryVenue) {
  struct Case {
    ExchangeVenue venue;
    std::string_view id;
    std::string_view name;
    std::uint64_t bars;
    // Expected allows_empty_directory(): false for the two spot rows, true for the seven
    // derivatives rows.
    bool empty_directory;
  };
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, "okx", "OKX · Spot", 300, false},
      {ExchangeVenue::OkxSwap, "okx-swap", "OKX · Perpetual", 300, true},
      {ExchangeVenue::OkxFutures, "okx-futures", "OKX · Expiry", 300, true},
      {ExchangeVenue::BitgetSpot, "bitget", "Bitget · Spot", 200, false},
      {ExchangeVenue::BitgetUsdtFutures, "bitget-usdt", "Bitget · USDT futures", 200, true},
      {ExchangeVenue::BitgetUsdcFutures, "bitget-usdc", "Bitget · USDC futures", 200, true},
      {ExchangeVenue::BitgetCoinFutures, "bitget-coin", "Bitget · Coin futures", 200, true},
      {ExchangeVenue::BinanceUsdm, "binance-usdm", "Binance · USDⓈ-M", 200, true},
      {ExchangeVenue::BinanceCoinm, "binance-coinm", "Binance · COIN-M", 200, true},
  };
  for (const auto& c : cases) {
    auto a = ExchangeAdapter::create(c.venue);
    const std::string official(venue_official_base(c.venue));
    EXPECT_EQ(a->id(), c.id);
    EXPECT_EQ(a->allows_empty_directory(), c.empty_directory) << c.id;
    EXPECT_EQ(a->catalog_mode(), CatalogMode::Directory);
    EXPECT_EQ(a->search_timeout(), std::chrono::seconds(46));
    // The source key joins id and address, so it stays distinct between venues on one host. The
    // upstream key is the address alone, which is what lets venues share it.
    EXPECT_EQ(a->source_key(), std::string(c.id) + "@" + official);
    EXPECT_EQ(a->upstream_key(), official);
    EXPECT_EQ(a->rate_limiter()->capacity(), 4);
    EXPECT_EQ(a->rate_limiter()->refill_per_second(), 7);
    ProviderDescriptor d;
    d.id = std::string(c.id);
    d.display_name = std::string(c.name);
    d.markets = {Market::CRYPTO};
    d.preset_endpoint = official;
    d.max_bars_per_request = c.bars;
    d.rate_capacity = 4;
    d.rate_per_second = 7;
    d.supports_websocket = true;
    d.supports_endpoint_config = true;
    // The descriptor is compared as a value. Its rate numbers repeat the limiter's 4 and 7 checked
    // above, so a change to the limiter has to reach the descriptor as well.
    EXPECT_EQ(a->descriptor(), d);
  }
  // One exchange's venues share an upstream service; the two Binance markets do not.
  EXPECT_EQ(ExchangeAdapter::create(ExchangeVenue::OkxSpot)->upstream_key(),
            ExchangeAdapter::create(ExchangeVenue::OkxFutures)->upstream_key());
  EXPECT_EQ(ExchangeAdapter::create(ExchangeVenue::BitgetSpot)->upstream_key(),
            ExchangeAdapter::create(ExchangeVenue::BitgetCoinFutures)->upstream_key());
  EXPECT_NE(ExchangeAdapter::create(ExchangeVenue::BinanceUsdm)->upstream_key(),
            ExchangeAdapter::create(ExchangeVenue::BinanceCoinm)->upstream_key());
}

// with_settings takes a key and an address and returns a further adapter. Setting either one moves
// the upstream key from the official address to the venue id, so a configured OKX swap adapter no
// longer shares its key with the other OKX venues.
TEST(ExchangeAdapterSettings, KeyOrCustomAddressLeavesTheOfficialAddress) {
  auto a = ExchangeAdapter::create(ExchangeVenue::OkxSwap);
  const std::string official(venue_official_base(ExchangeVenue::OkxSwap));

  auto keyed = a->with_settings("secret", std::nullopt);
  ASSERT_TRUE(keyed);
  EXPECT_EQ((*keyed)->id(), "okx-swap");
  // A key alone does not change where the data comes from, so the source key keeps the official
  // address although the upstream key changes.
  EXPECT_EQ((*keyed)->source_key(), "okx-swap@" + official);
  EXPECT_EQ((*keyed)->upstream_key(), "okx-swap");
  // Websocket support is withdrawn once a key is set, while the same venue without settings offers
  // it.
  EXPECT_FALSE((*keyed)->descriptor().supports_websocket);
  EXPECT_EQ((*keyed)->rate_limiter(), a->rate_limiter());  // one venue, one limiter

  auto custom = a->with_settings(std::nullopt, "http://127.0.0.1:9/");
  ASSERT_TRUE(custom);
  // The trailing slash is dropped, so one address written with or without it gives a single source
  // key.
  EXPECT_EQ((*custom)->source_key(), "okx-swap@http://127.0.0.1:9");
  EXPECT_EQ((*custom)->upstream_key(), "okx-swap");
  // The preset describes the venue's default, not the address in use, so a custom address leaves
  // it alone.
  EXPECT_EQ((*custom)->descriptor().preset_endpoint, official);

  // An address of spaces counts as none: the upstream key and websocket support are those of an
  // adapter without settings.
  auto blank = a->with_settings(std::nullopt, "  ");
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)->upstream_key(), official);
  EXPECT_TRUE((*blank)->descriptor().supports_websocket);

  // An unsupported scheme is refused while the settings are applied, as a configuration error, and
  // no adapter is returned.
  auto refused = a->with_settings(std::nullopt, "ftp://example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config(refusals::api_address_refused().text));
  EXPECT_EQ(a->upstream_key(), official);  // the running adapter is untouched
}

// stream_bars checks the timeframe, then hands the request to the poll_stream service with an
// interval of two seconds. A recorder stands in for that service, so the test sees what would be
// polled without a timer or a network.
TEST(ExchangeAdapterStreams, PollsHistoryForLiveBarsAndStreamsNoQuotes) {
  struct Call {
    std::string source_key;  // not the adapter: it holds these services
    StreamRequest request;
    Duration interval{};
  };
  // The recorder lives inside the adapter's services, so the list is shared between it and the
  // test. Keeping the adapter in the list would close a cycle of shared pointers and nothing in it
  // would be freed.
  auto calls = std::make_shared<std::vector<Call>>();
  ExchangeServices services;
  services.poll_stream = [calls](std::shared_ptr<const MarketAdapter> adapter, StreamRequest request, EventSink,
                                 Duration interval) -> MarketResult<StreamHandle> {
    // The key is copied into its own string, so the record stays readable after this adapter
    // pointer is released.
    calls->push_back({std::string(adapter->source_key()), std::move(request), interval});
    return StreamHandle{};
  };
  auto a = ExchangeAdapter::create(ExchangeVenue::BitgetSpot, services);
  SymbolId id = *SymbolId::create(Market::CRYPTO, "BITGET", "BTCUSDT");

  auto [sender, receiver] = rt::channel<StreamEvent>(4);
  auto started = block_on(a->stream_bars(StreamRequest{id, Timeframe::H1}, sender));
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].interval, std::chrono::seconds(2));
  EXPECT_EQ((*calls)[0].request.timeframe, Timeframe::H1);
  EXPECT_EQ((*calls)[0].source_key, a->source_key());

  // Bitget spot has no second candles, so the request must be refused before the service is
  // called; the count staying at 1 shows that it was.
  auto refused = block_on(a->stream_bars(StreamRequest{id, tf("1s")}, sender));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::unsupported_timeframe("bitget", tf("1s")));
  EXPECT_EQ(calls->size(), 1u);

  // Quotes have no polling fallback here: the handle simply comes back not started.
  EXPECT_FALSE(a->stream_quotes({id}, QuoteSink(4)).started());
}

}  // namespace
}  // namespace qx::adapters
