#include <gtest/gtest.h>

#include "exchange_venue_server.hpp"
#include "qx/adapters/helpers.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::envelope;
using test::exchange_stand_in;
using test::http_reply;
using test::ok_envelope;

// Keeps the order of the input, so a comparison with an expected list checks the sequence as well
// as the membership.
std::vector<std::string> codes_of(const std::vector<SymbolInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.id.code);
  return out;
}

TEST(ExchangeDirectory, ReadsEachFamilysListAndLeavesOutWhatDoesNotTrade) {
  struct Case {
    ExchangeVenue venue;
    std::string target;
    std::string body;
    std::vector<std::string> codes;
    std::string first_name;
  };
  // Rows drop out singly and the rest of the list survives. Of the six OKX elements two remain:
  // XRP is suspended, BTC-USDT is marked SPOT, ODD has an underlying that does not split into a
  // pair, and the last is a plain string. ETH has no instType and still counts as a swap. The
  // Bitget row with a colon in its symbol is left out, as is the Binance row whose tickSize is a
  // JSON number instead of a string.
  const Case cases[] = {
      {ExchangeVenue::OkxSwap, "/api/v5/public/instruments?instType=SWAP",
       envelope(R"([{"instId":"BTC-USDT-SWAP","state":"live","uly":"BTC-USDT","tickSz":"0.1","instType":"SWAP"},
                    {"instId":"ETH-USDT-SWAP","state":"live","uly":"ETH-USDT","tickSz":"0.0100"},
                    {"instId":"XRP-USDT-SWAP","state":"suspend","uly":"XRP-USDT","tickSz":"0.1"},
                    {"instId":"BTC-USDT","state":"live","uly":"BTC-USDT","tickSz":"0.1","instType":"SPOT"},
                    {"instId":"ODD-SWAP","state":"live","uly":"ODD","tickSz":"0.1"},
                    "not an object"])"),
       {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, "BTC / USDT · SWAP"},
      {ExchangeVenue::BitgetSpot, "/api/v2/spot/public/symbols",
       envelope(R"([{"symbol":"BTCUSDT","status":"online","baseCoin":"BTC","quoteCoin":"USDT","pricePrecision":"2"},
                    {"symbol":"OLDUSDT","status":"offline","baseCoin":"OLD","quoteCoin":"USDT","pricePrecision":"2"}])",
                "00000", "success"),
       {"BTCUSDT"}, "BTC / USDT"},
      {ExchangeVenue::BitgetUsdcFutures, "/api/v2/mix/market/contracts?productType=USDC-FUTURES",
       envelope(R"([{"symbol":"BTCPERP","symbolStatus":"normal","baseCoin":"BTC","quoteCoin":"USDC","pricePlace":"1",
                     "priceEndStep":"5","symbolType":"perpetual"},
                    {"symbol":"A:B","symbolStatus":"normal","baseCoin":"A","quoteCoin":"B","pricePlace":"1",
                     "priceEndStep":"1","symbolType":"perpetual"}])"),
       {"BTCPERP"}, "BTC / USDC · perpetual"},
      {ExchangeVenue::BinanceCoinm, "/dapi/v1/exchangeInfo",
       R"({"timezone":"UTC","symbols":[
           {"symbol":"BTCUSD_PERP","contractStatus":"TRADING","baseAsset":"BTC","quoteAsset":"USD",
            "contractType":"PERPETUAL","filters":[{"filterType":"LOT_SIZE"},{"filterType":"PRICE_FILTER","tickSize":"0.10"}]},
           {"symbol":"ETHUSD_PERP","contractStatus":"TRADING","baseAsset":"ETH","quoteAsset":"USD",
            "contractType":"PERPETUAL","filters":[{"filterType":"PRICE_FILTER","tickSize":0.01}]}]})",
       {"BTCUSD_PERP"}, "BTC / USD · PERPETUAL"},
  };
  for (const auto& c : cases) {
    // The handler holds c by reference, which works because the cases array outlives s, destroyed
    // at the end of each pass. It answers any path alike, so a wrong address shows up only in the
    // comparison of targets.
    auto s = exchange_stand_in(c.venue, [&c](const test::RecordedRequest&) { return http_reply(200, c.body); });
    auto directory = block_on(s.adapter->load_symbol_directory(RequestPriority::High));
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)));
    ASSERT_TRUE(directory) << directory.error().message();
    // Comparing the whole list also proves that one request was enough, with its query string
    // exactly as written.
    EXPECT_EQ(s.targets(), std::vector<std::string>{c.target});
    EXPECT_EQ(codes_of(*directory), c.codes);
    EXPECT_EQ(directory->front().id.exchange, venue_exchange_code(c.venue));
    EXPECT_EQ(directory->front().displayName, c.first_name);
  }
}

TEST(ExchangeDirectory, PrecisionAndTickFromTheVenuesRules) {
  // The tick text gives both the number of decimals and the step. Trailing zeros do not count:
  // "0.0100" becomes 2 decimals and 0.01, and "1.0" gives the same 0 decimals and step 1 as "1". D
  // with a zero tick and E with an extremely small one are left out.
  auto s = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest&) {
    return ok_envelope(R"([{"instId":"A-USDT","state":"live","baseCcy":"A","quoteCcy":"USDT","tickSz":"0.0100"},
                           {"instId":"B-USDT","state":"live","baseCcy":"B","quoteCcy":"USDT","tickSz":"1"},
                           {"instId":"C-USDT","state":"live","baseCcy":"C","quoteCcy":"USDT","tickSz":"1.0"},
                           {"instId":"D-USDT","state":"live","baseCcy":"D","quoteCcy":"USDT","tickSz":"0"},
                           {"instId":"E-USDT","state":"live","baseCcy":"E","quoteCcy":"USDT","tickSz":"0.0000000000000000001"}])");
  });
  auto directory = block_on(s.adapter->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(directory) << directory.error().message();
  // Must stop the test on a mismatch, because the lines below index elements 0 to 2.
  ASSERT_EQ(codes_of(*directory), (std::vector<std::string>{"A-USDT", "B-USDT", "C-USDT"}));
  EXPECT_EQ((*directory)[0].meta, crypto_market_meta(2, 0.01));
  EXPECT_EQ((*directory)[1].meta, crypto_market_meta(0, 1));
  EXPECT_EQ((*directory)[2].meta, crypto_market_meta(0, 1));
}

TEST(ExchangeDirectory, EmptyListsAndErrors) {
  // An empty list is a successful answer with nothing in it, unlike a reply that lacks the list
  // altogether, which is an error further down.
  auto empty = exchange_stand_in(ExchangeVenue::OkxFutures, [](const test::RecordedRequest&) { return ok_envelope("[]"); });
  auto none = block_on(empty.adapter->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());  // the hub decides whether to keep it

  auto refused = exchange_stand_in(ExchangeVenue::OkxFutures, [](const test::RecordedRequest&) {
    // The status is 200, so the refusal is visible only in the envelope's code. That code is
    // judged before the payload: the null data does not turn the result into a missing-data error.
    return http_reply(200, envelope("null", "50011", "Requests too frequent"));
  });
  auto limited = block_on(refused.adapter->load_symbol_directory(RequestPriority::High));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), MarketError::rate_limited("okx-futures"));

  auto bare = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest&) {
    return http_reply(200, R"({"timezone":"UTC"})");
  });
  auto missing = block_on(bare.adapter->load_symbol_directory(RequestPriority::High));
  ASSERT_FALSE(missing);
  // Column 18 is the closing brace of the 18-character body, the point where the absence of the
  // field becomes certain.
  EXPECT_EQ(missing.error(), MarketError::parse("error decoding response body: missing field `symbols` at line 1 column 18"));
}

TEST(ExchangeDirectory, SearchRanksAFreshDirectoryAndSkipsOtherMarkets) {
  auto s = exchange_stand_in(ExchangeVenue::BitgetSpot, [](const test::RecordedRequest&) {
    return ok_envelope(R"([{"symbol":"BTCUSDT","status":"online","baseCoin":"BTC","quoteCoin":"USDT","pricePrecision":"2"},
                           {"symbol":"ETHUSDT","status":"online","baseCoin":"ETH","quoteCoin":"USDT","pricePrecision":"2"}])");
  });
  // A market other than crypto is answered with an empty success and without a request. The check
  // of targets has to come before the next searches, which add to the same list.
  auto us = block_on(s.adapter->search_symbols("BTC", Market::US, RequestPriority::High));
  ASSERT_TRUE(us);
  EXPECT_TRUE(us->empty());
  EXPECT_TRUE(s.targets().empty());

  // No market given is treated like CRYPTO: the directory is loaded and ranked. The ranker is
  // contains_ranker, which exchange_stand_in supplies when the services bring none.
  auto found = block_on(s.adapter->search_symbols("ETH", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(codes_of(*found), std::vector<std::string>{"ETHUSDT"});
  auto again = block_on(s.adapter->search_symbols("BTC", Market::CRYPTO, RequestPriority::High));
  ASSERT_TRUE(again);
  EXPECT_EQ(codes_of(*again), std::vector<std::string>{"BTCUSDT"});
  EXPECT_EQ(s.targets().size(), 2u);  // nothing is cached between searches
}

// ---- the REST probe --------------------------------------------------------------------------

TEST(ExchangeProbe, AsksTheServerTimeOnTheOfficialAddress) {
  struct Case {
    ExchangeVenue venue;
    std::string target;
    int status;
    std::string body;
    // None means that the probe must succeed.
    std::optional<MarketError> error;
  };
  const MarketError implausible = MarketError::parse("Invalid market API time response");
  // The time may be a string or an integer, and a leading plus is accepted. Zero, a negative, a
  // fraction, an exponent form, a lone minus, an empty data list and a wrong key all end in the
  // same error. Bodies without code or msg are judged on the time alone. Status 418 is a network
  // error here, whereas the request step reports it as a rate limit for Binance USDM.
  const Case cases[] = {
      {ExchangeVenue::OkxSwap, "/api/v5/public/time", 200, R"({"code":"0","msg":"","data":[{"ts":"1700000000000"}]})",
       std::nullopt},
      {ExchangeVenue::OkxSwap, "/api/v5/public/time", 200, R"({"code":"0","data":[{"ts":"0"}]})", implausible},
      {ExchangeVenue::OkxSwap, "/api/v5/public/time", 200, R"({"code":"0","data":[{"ts":"17.5"}]})", implausible},
      {ExchangeVenue::OkxSwap, "/api/v5/public/time", 200, R"({"code":"0","data":[]})", implausible},
      {ExchangeVenue::BitgetSpot, "/api/v2/public/time", 200, R"({"code":"00000","data":{"serverTime":1700000000000}})",
       std::nullopt},
      {ExchangeVenue::BitgetUsdtFutures, "/api/v2/public/time", 200, R"({"data":{"serverTime":1.7e12}})", implausible},
      {ExchangeVenue::BitgetUsdtFutures, "/api/v2/public/time", 200, R"({"data":{"serverTime":-5}})", implausible},
      {ExchangeVenue::BitgetUsdtFutures, "/api/v2/public/time", 200, R"({"data":{"serverTime":"-"}})", implausible},
      {ExchangeVenue::BinanceUsdm, "/fapi/v1/time", 200, R"({"serverTime":"+1700000000000"})", std::nullopt},
      {ExchangeVenue::BinanceCoinm, "/dapi/v1/time", 200, R"({"serverTime":1700000000000})", std::nullopt},
      {ExchangeVenue::BinanceCoinm, "/dapi/v1/time", 200, R"({"time":1700000000000})", implausible},
      {ExchangeVenue::BinanceCoinm, "/dapi/v1/time", 418, "", MarketError::network("Market API returned HTTP 418 I'm a teapot")},
      {ExchangeVenue::BinanceCoinm, "/dapi/v1/time", 429, "", MarketError::rate_limited("binance-coinm")},
      {ExchangeVenue::OkxSpot, "/api/v5/public/time", 200, "<html></html>",
       MarketError::parse("Invalid market data (Syntax at 1:1)")},
  };
  for (const auto& c : cases) {
    auto s = exchange_stand_in(c.venue, [&c](const test::RecordedRequest&) { return http_reply(c.status, c.body); });
    auto probe = block_on(s.adapter->probe_rest(RequestPriority::High));
    // Several cases share a venue, so the body is needed to tell them apart in a failure.
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)) + " " + c.body);
    EXPECT_EQ(s.targets(), std::vector<std::string>{c.target});
    if (c.error) {
      ASSERT_FALSE(probe);
      EXPECT_EQ(probe.error(), *c.error) << probe.error().message();
    } else {
      ASSERT_TRUE(probe) << probe.error().message();
      // The value differs from run to run, so only its sign can be checked.
      EXPECT_GT(probe->count(), 0);
    }
  }
}

TEST(ExchangeProbe, LoadsTheDirectoryWhenKeyedOrMoved) {
  // This body has no server time, so a probe that asked for the time would fail on it. Success
  // shows that the directory was read instead.
  auto s = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest&) {
    return http_reply(200, R"({"symbols":[]})");
  });
  // With no address given, the keyed adapter goes on talking to the server of s, as the recorded
  // target at the end confirms.
  auto keyed = s.adapter->with_settings("secret", std::nullopt);
  ASSERT_TRUE(keyed);
  auto probe = block_on((*keyed)->probe_rest(RequestPriority::High));
  ASSERT_TRUE(probe) << probe.error().message();  // an empty list still answers

  auto other = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest&) {
    return http_reply(503, "");
  });
  // A changed address is enough to switch the probe to the directory, even without a key.
  auto moved = s.adapter->with_settings(std::nullopt, other.server->base());
  ASSERT_TRUE(moved);
  auto failed = block_on((*moved)->probe_rest(RequestPriority::High));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MarketError::network("HTTP status server error (503 Service Unavailable)"));

  // One entry on each server shows that neither probe asked for the time as well, and that the
  // moved adapter did not fall back to the first address.
  EXPECT_EQ(s.targets(), std::vector<std::string>{"/fapi/v1/exchangeInfo"});
  EXPECT_EQ(other.targets(), std::vector<std::string>{"/fapi/v1/exchangeInfo"});
}

}  // namespace
}  // namespace qx::adapters
