// The request step of the exchange venues (envelope, status, key header) and the
// records of their replies.
#include <gtest/gtest.h>

#include "exchange_venue_server.hpp"
#include "qx/adapters/transport/address_rules.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::envelope;
using test::exchange_stand_in;
using test::http_reply;

// ---- the request step -------------------------------------------------------------------

TEST(ExchangeRequest, EnvelopeAndStatusRules) {
  // One reply and the outcome it must lead to, either a payload or an exact error.
  struct Case {
    ExchangeVenue venue;
    int status;
    std::string body;
    std::optional<MarketError> error;  // none: the payload is read
    // True for the rate-limited cases, whether the signal came from the HTTP status or from the
    // envelope's code.
    bool blocks_limiter = false;
  };
  // The smallest payload that reads as TextRows, one row with one text.
  const std::string rows = "[[\"a\"]]";
  // The code outranks the payload: the rate-limited envelopes carry good rows and still fail. Null
  // data and absent data under a success code give the same error. Other codes become the venue's
  // name, the code and the message, and an empty message leaves the trailing "1: ". Columns count
  // from 1 to the offending value: in envelope("[[1]]") the data key's colon is at 28 and two
  // brackets follow, so the integer is at 31.
  const Case cases[] = {
      {ExchangeVenue::OkxSpot, 200, envelope(rows), std::nullopt},
      // The success and rate-limit codes of both exchanges count on every venue.
      {ExchangeVenue::OkxSpot, 200, envelope(rows, "00000"), std::nullopt},
      {ExchangeVenue::BitgetSpot, 200, envelope(rows, "00000"), std::nullopt},
      {ExchangeVenue::BitgetUsdtFutures, 200, envelope(rows, "50011", "Too Many Requests"),
       MarketError::rate_limited("bitget-usdt"), true},
      {ExchangeVenue::OkxSpot, 200, envelope(rows, "429"), MarketError::rate_limited("okx"), true},
      {ExchangeVenue::OkxSwap, 200, envelope("[]", "51001", "Instrument ID does not exist"),
       MarketError::network("OKX-SWAP 51001: Instrument ID does not exist")},
      {ExchangeVenue::OkxSwap, 200, envelope("[]", "1"), MarketError::network("OKX-SWAP 1: ")},
      {ExchangeVenue::BitgetCoinFutures, 200, envelope("[]", "40034", "Parameter does not exist"),
       MarketError::network("BITGET-COIN-FUTURES 40034: Parameter does not exist")},
      {ExchangeVenue::OkxSpot, 200, envelope("null"), MarketError::parse("missing market data")},
      {ExchangeVenue::OkxSpot, 200, R"({"msg":"","code":"0"})", MarketError::parse("missing market data")},
      {ExchangeVenue::BinanceUsdm, 418, "", MarketError::rate_limited("binance-usdm"), true},
      {ExchangeVenue::BitgetSpot, 429, "", MarketError::rate_limited("bitget"), true},
      {ExchangeVenue::OkxSpot, 404, "", MarketError::network("HTTP status client error (404 Not Found)")},
      {ExchangeVenue::BinanceCoinm, 503, "", MarketError::network("HTTP status server error (503 Service Unavailable)")},
      {ExchangeVenue::OkxSpot, 200, R"({"code":0,"msg":"","data":[]})",
       MarketError::parse("error decoding response body: invalid type: integer `0`, expected a string at line 1 column 9")},
      {ExchangeVenue::BitgetSpot, 200, envelope("[[1]]"),
       MarketError::parse("error decoding response body: invalid type: integer `1`, expected a string at line 1 column "
                       "31")},
      {ExchangeVenue::OkxSpot, 200, "<html>",
       MarketError::parse("error decoding response body: expected value at line 1 column 1")},
      // The Binance futures body is the payload, without an envelope.
      {ExchangeVenue::BinanceUsdm, 200, rows, std::nullopt},
      {ExchangeVenue::BinanceUsdm, 200, envelope(rows),
       MarketError::parse("error decoding response body: invalid type: map, expected a sequence at line 1 column 0")},
  };
  for (const auto& c : cases) {
    auto s = exchange_stand_in(c.venue, [&c](const test::RecordedRequest&) { return http_reply(c.status, c.body); });
    // The path already has a query, so the parameters must be joined with "&" and not a second
    // "?", in the order given.
    auto payload = block_on(s.adapter->get_exchange_json<TextRows>("/x?a=1", {{"b", "2"}, {"c", "3"}},
                                                                    RequestPriority::High));
    SCOPED_TRACE(std::string(venue_provider_id(c.venue)) + " " + std::to_string(c.status) + " " + c.body);
    // A single entry also means that the failing statuses, 429 and 503 among them, are not retried
    // within the call.
    EXPECT_EQ(s.targets(), std::vector<std::string>{"/x?a=1&b=2&c=3"});
    if (c.error) {
      ASSERT_FALSE(payload);
      EXPECT_EQ(payload.error(), *c.error) << payload.error().message();
    } else {
      ASSERT_TRUE(payload) << payload.error().message();
      EXPECT_EQ(*payload, (TextRows{{"a"}}));
    }
    // Checked for every case, so an ordinary failure such as 404 or 51001 must leave the limiter
    // open.
    EXPECT_EQ(s.adapter->rate_limit_wait().has_value(), c.blocks_limiter);
  }
}

TEST(ExchangeRequest, TransportFailureAndKeyHeader) {
  // The handler returns an empty text, without even a status line, so the client gets no valid
  // HTTP response.
  auto s = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest&) { return std::string(); });
  auto dropped = block_on(s.adapter->get_exchange_json<json::JsonValue>("/x", {}, RequestPriority::High));
  ASSERT_FALSE(dropped);
  // Only the kind is compared, since the wording of a transport failure depends on the platform
  // and library.
  EXPECT_EQ(dropped.error().kind, MarketErrorKind::Network);
  EXPECT_EQ(dropped.error().text.find("127.0.0.1"), std::string::npos);  // never the address

  auto k = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest&) {
    return http_reply(200, envelope("[]"));
  });
  // The key and the address are set together, and the request must reach k, not the server of s.
  auto keyed = s.adapter->with_settings("secret", k.server->base());
  ASSERT_TRUE(keyed);
  // The cast is needed to reach get_exchange_json and is not checked at run time. It holds only
  // while with_settings on an exchange adapter returns another ExchangeAdapter.
  auto ok = block_on(static_cast<const ExchangeAdapter&>(**keyed)
                         .get_exchange_json<std::vector<json::JsonValue>>("/x", {}, RequestPriority::High));
  ASSERT_TRUE(ok) << ok.error().message();
  // Stops the test unless there is exactly one request, as the next line reads the first element.
  ASSERT_EQ(k.server->requests().size(), 1u);
  EXPECT_EQ(k.server->requests()[0].header("Authorization"), "Bearer secret");
}

// ---- reply records ---------------------------------------------------------------------------

TEST(ExchangeRecords, TickerAnswersToBothKeyNames) {
  // Both bodies carry the same values under the two exchanges' key names, so the records must be
  // equal. The nested "extra" value is an unknown key and is skipped whole.
  auto bitget = json::from_json<Ticker>(
      R"({"symbol":"BTCUSDT","lastPr":"110","open":"100","openUtc":"105","baseVolume":"3","quoteVolume":"330","ts":"1700000000000","extra":[1,{"a":2}]})");
  auto okx = json::from_json<Ticker>(
      R"({"instId":"BTCUSDT","last":"110","open24h":"100","sodUtc0":"105","vol24h":"3","volCcy24h":"330","ts":"1700000000000"})");
  ASSERT_TRUE(bitget) << bitget.error().text();
  ASSERT_TRUE(okx) << okx.error().text();
  EXPECT_EQ(*bitget, *okx);
  // The order here is the order of the fields, with the optional UTC open first. The array form
  // below relies on the same positions.
  EXPECT_EQ(*okx, (Ticker{"105", "BTCUSDT", "110", "100", "3", "330", "1700000000000"}));

  // An optional field may be absent, like sodUtc0, or null, like vol24h; both read as none.
  auto bare = json::from_json<Ticker>(R"({"instId":"X","last":"1","open24h":"1","ts":"1","vol24h":null})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(*bare, (Ticker{std::nullopt, "X", "1", "1", std::nullopt, std::nullopt, "1"}));

  // Without keys the position decides, so null has to hold the place of each missing optional: "2"
  // lands in the quote volume and not in the base volume.
  auto array = json::from_json<Ticker>(R"([null,"X","1","1",null,"2","5"])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, (Ticker{std::nullopt, "X", "1", "1", std::nullopt, "2", "5"}));

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  // Two names of one field in the same object count as a duplicate, reported under the name
  // lastPr. Null is refused for a required field, and numbers are not converted to text. The
  // column is that of the value's last character: the null in the third case fills columns 24 to
  // 27.
  const Bad bad[] = {
      {R"({"symbol":"X","lastPr":"1","last":"1","open":"1","ts":"1"})", "duplicate field `lastPr` at line 1 column 34"},
      {R"({"symbol":"X","lastPr":"1","open":"1","ts":1})", "invalid type: integer `1`, expected a string at line 1 column 44"},
      {R"({"symbol":"X","lastPr":null,"open":"1","ts":"1"})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"symbol":"X","lastPr":"1","ts":"1"})", "missing field `open` at line 1 column 35"},
      {R"(["105","X","1","1","3","330"])", "invalid length 6, expected struct Ticker with 7 elements at line 1 column 28"},
      {R"("X")", "invalid type: string \"X\", expected struct Ticker at line 1 column 3"},
  };
  for (const auto& b : bad) {
    auto t = json::from_json<Ticker>(b.text);
    ASSERT_FALSE(t) << b.text;
    EXPECT_EQ(t.error().text(), b.error);
  }
  // One bad row fails the whole list.
  EXPECT_FALSE(read_exchange_response_json<std::vector<Ticker>>(
      envelope(R"([{"instId":"X","last":"1","open24h":"1","ts":"1"},{"instId":"Y","last":1,"open24h":"1","ts":"1"}])")));
}

TEST(ExchangeRecords, EnvelopeAndExchangeInfoForms) {
  using Rows = Response<TextRows>;
  // Either value is set and error is empty, or value is none and error holds the full text.
  struct Case {
    std::string_view text;
    std::optional<Rows> value;
    std::string_view error;
  };
  // Code "7" reads without an error, because this step only parses; judging the code belongs to
  // the request step. Keys may come in any order and unknown ones are skipped. Data may be null or
  // absent, both read as none, while [] is a present, empty payload. Code and msg are required,
  // and the array form needs all three elements.
  const Case cases[] = {
      {R"({"code":"0","msg":"","data":[["1","2"]]})", Rows{"0", "", TextRows{{"1", "2"}}}, ""},
      {R"({"ts":"1","code":"0","msg":"ok","data":null})", Rows{"0", "ok", std::nullopt}, ""},
      {R"({"code":"7","msg":"no"})", Rows{"7", "no", std::nullopt}, ""},
      {R"(["0","",[]])", Rows{"0", "", TextRows{}}, ""},
      {R"({"code":0,"msg":"","data":[]})", std::nullopt, "invalid type: integer `0`, expected a string at line 1 column 9"},
      {R"({"code":"0","data":[]})", std::nullopt, "missing field `msg` at line 1 column 22"},
      {R"({"code":"0","code":"1","msg":""})", std::nullopt, "duplicate field `code` at line 1 column 18"},
      {R"(["0",""])", std::nullopt, "invalid length 2, expected struct Response with 3 elements at line 1 column 8"},
      {R"({"code":"0","msg":"","data":[["1",2]]})", std::nullopt,
       "invalid type: integer `2`, expected a string at line 1 column 35"},
  };
  for (const auto& c : cases) {
    auto r = read_exchange_response_json<TextRows>(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto info = read_exchange_info_json(R"({"timezone":"UTC","symbols":[{"symbol":"BTCUSDT"},3]})");
  ASSERT_TRUE(info) << info.error().text();
  // The bare 3 is counted too: entries are not checked at this stage, so one odd symbol cannot
  // fail the whole reply.
  EXPECT_EQ(info->symbols.size(), 2u);
  EXPECT_TRUE(read_exchange_info_json(R"({"symbols":[]})"));
  // The request step puts "error decoding response body: " in front of this same text, as the
  // directory test expects.
  EXPECT_EQ(read_exchange_info_json(R"({"timezone":"UTC"})").error().text(), "missing field `symbols` at line 1 column 18");
  EXPECT_EQ(envelope_rejection_text("OKX-SWAP", "1", ""), "OKX-SWAP 1: ");
}

}  // namespace
}  // namespace qx::adapters
