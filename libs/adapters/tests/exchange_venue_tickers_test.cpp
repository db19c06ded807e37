#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "exchange_venue_server.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::envelope;
using test::exchange_stand_in;
using test::http_reply;
using test::ok_envelope;

constexpr std::int64_t kTs = 1700000000000;       // 2023-11-14 22:13:20 UTC
// 80,000,000 ms, or 22 h 13 min 20 s, before kTs. Written out as a number, it does not depend on
// the rounding under test.
constexpr std::int64_t kMidnight = 1699920000000;  // the UTC day of kTs

SymbolId symbol(std::string_view exchange, std::string_view code) {
  SymbolId id;
  id.market = Market::CRYPTO;
  id.exchange = std::string(exchange);
  id.code = std::string(code);  // exactly as a caller may hold it
  return id;
}

// The defaults rise from 100 to 110. The extra text is pasted in after ts, so it must start with a
// comma or be empty.
std::string okx_row(const std::string& code, const std::string& last = "110", const std::string& open = "100",
                    const std::string& extra = R"(,"sodUtc0":"105","vol24h":"100","volCcy24h":"5")") {
  return R"({"instId":")" + code + R"(","last":")" + last + R"(","open24h":")" + open + R"(","ts":")" +
         std::to_string(kTs) + "\"" + extra + "}";
}

// ts and base_volume are pasted in as text, so a test can send forms such as +1700000000000 or
// 1.7e12.
std::string bitget_row(const std::string& code, const std::string& last = "110", const std::string& open = "100",
                       const std::string& ts = std::to_string(kTs), const std::string& base_volume = "3") {
  return R"({"symbol":")" + code + R"(","lastPr":")" + last + R"(","open":")" + open + R"(","ts":")" + ts +
         R"(","openUtc":"105","baseVolume":")" + base_volume + R"(","quoteVolume":"330"})";
}

std::vector<std::string> codes_of(const QuoteAnswer& answer) {
  std::vector<std::string> out;
  for (const auto& q : answer.quotes) out.push_back(q->symbol.code);
  return out;
}

// The rows carry vol24h 100 and volCcy24h 5, and the instrument kind decides their places: on
// swaps and futures 5 is the base volume and 100 goes to the third slot, on spot 100 is the base
// volume and 5 goes to the second.
TEST(ExchangeTickers, OkxVolumesDependOnTheInstrumentKind) {
  struct Case {
    ExchangeVenue venue;
    std::string exchange;
    std::string target;
    Volume24h volume;
  };
  const Case cases[] = {
      {ExchangeVenue::OkxSwap, "OKX-SWAP", "/api/v5/market/tickers?instType=SWAP", Volume24h{5, std::nullopt, 100}},
      {ExchangeVenue::OkxFutures, "OKX-FUTURES", "/api/v5/market/tickers?instType=FUTURES",
       Volume24h{5, std::nullopt, 100}},
      {ExchangeVenue::OkxSpot, "OKX", "/api/v5/market/tickers?instType=SPOT", Volume24h{100, 5, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Four rows for three asked symbols: X was not asked for and B has a last price of 0, so
    // neither may give a quote.
    const std::string body = "[" + okx_row("C") + "," + okx_row("X") + "," + okx_row("A") + "," + okx_row("B", "0") + "]";
    auto s = exchange_stand_in(c.venue, [&](const test::RecordedRequest&) { return ok_envelope(body); });
    const std::int64_t before = now_epoch_ms();
    auto quotes = block_on(s.adapter->fetch_quotes(
        {symbol(c.exchange, "A"), symbol(c.exchange, "B"), symbol(c.exchange, "C")}, RequestPriority::High));
    SCOPED_TRACE(c.exchange);
    ASSERT_TRUE(quotes) << quotes.error().message();
    EXPECT_EQ(s.targets(), std::vector<std::string>{c.target});
    EXPECT_EQ(codes_of(*quotes), (std::vector<std::string>{"C", "A"}));  // reply order
    const QuoteSnapshot& q = *quotes->quotes.front();
    EXPECT_EQ(q.symbol, symbol(c.exchange, "C"));
    EXPECT_EQ(q.last, 110);
    // Repeats the double arithmetic because it yields about 10.000000000000009, and an exact
    // comparison with 10 would fail.
    EXPECT_EQ(q.changePct, (110.0 / 100.0 - 1.0) * 100.0);
    EXPECT_EQ(q.volume, c.volume.base);
    EXPECT_EQ(q.ts, kTs);
    EXPECT_GE(q.receivedAt, before);
    EXPECT_EQ(q.source, QuoteSource::Ticker);
    QuoteFacts facts = QuoteFacts::crypto(100, std::nullopt, 105, kTs);
    facts.volume24h = c.volume;
    EXPECT_EQ(q.facts, facts);
    EXPECT_EQ(q.facts.dayBase, (PricePoint{105, kMidnight}));
  }
}

// Ten codes are asked for and five quotes come back. A last price of 0 or NaN, or an open of 0,
// drops the row; a bad time or volume just empties the facts that rest on it.
TEST(ExchangeTickers, BitgetRowsThatGiveNoQuoteOrPartOfOne) {
  const std::string body =
      "[" + bitget_row("ZERO", "0") + "," + bitget_row("NOOPEN", "110", "0") + "," + bitget_row("btcusdt") + "," +
      bitget_row("NAN", "NaN") + "," + bitget_row("ZEROTS", "110", "100", "0") + "," +
      bitget_row("PLUS", "110", "100", "+" + std::to_string(kTs)) + "," + bitget_row("EXP", "110", "100", "1.7e12") +
      "," + bitget_row("NEGVOL", "110", "100", std::to_string(kTs), "-1") + "," +
      R"({"symbol":"BARE","lastPr":"2","open":"1","ts":"5"})" + "]";
  auto s = exchange_stand_in(ExchangeVenue::BitgetUsdtFutures, [&](const test::RecordedRequest&) {
    return http_reply(200, envelope(body, "00000", "success"));
  });
  std::vector<SymbolId> asked;
  // The reply lists btcusdt in lower case and this asks for BTCUSDT, so codes must match exactly;
  // UNLISTED has no row. Neither makes the call fail.
  for (const char* code : {"ZERO", "NOOPEN", "BTCUSDT", "NAN", "ZEROTS", "PLUS", "EXP", "NEGVOL", "BARE", "UNLISTED"})
    asked.push_back(symbol("BITGET-USDT-FUTURES", code));
  auto quotes = block_on(s.adapter->fetch_quotes(asked, RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().message();
  EXPECT_EQ(s.targets(), std::vector<std::string>{"/api/v2/mix/market/tickers?productType=USDT-FUTURES"});
  ASSERT_EQ(codes_of(*quotes), (std::vector<std::string>{"ZEROTS", "PLUS", "EXP", "NEGVOL", "BARE"}));

  // A ts of 0 counts as no time for the quote, while the day base still takes it as a moment, the
  // midnight of day 0.
  const QuoteSnapshot& zero_ts = *quotes->quotes[0];
  EXPECT_EQ(zero_ts.ts, std::nullopt);
  EXPECT_EQ(zero_ts.facts.dayBase, (PricePoint{105, 0}));  // still stamped at its UTC midnight
  EXPECT_EQ(quotes->quotes[1]->ts, kTs);
  // 1.7e12 is not read as a time. Without one there is no midnight to date openUtc by, so the day
  // base is missing although the row gives 105.
  const QuoteSnapshot& exp = *quotes->quotes[2];
  EXPECT_EQ(exp.ts, std::nullopt);
  EXPECT_EQ(exp.facts.dayBase, std::nullopt);
  // A base volume of -1 is dropped alone: the quote volume of 330 from the same row stays.
  const QuoteSnapshot& negative = *quotes->quotes[3];
  EXPECT_EQ(negative.volume, std::nullopt);
  EXPECT_EQ(negative.facts.volume24h, (Volume24h{std::nullopt, 330, std::nullopt}));
  // Symbol, prices and a time are enough for a quote: (2 / 1 - 1) * 100 = 100, with the volumes
  // and the day base empty.
  const QuoteSnapshot& bare = *quotes->quotes[4];
  EXPECT_EQ(bare.changePct, 100);
  EXPECT_EQ(bare.volume, std::nullopt);
  EXPECT_EQ(bare.facts.volume24h, (Volume24h{}));
  EXPECT_EQ(bare.facts.dayBase, std::nullopt);
}

TEST(ExchangeTickers, OneRequestServesDuplicatesAndEmptyInputSendsNone) {
  auto s = exchange_stand_in(ExchangeVenue::BitgetSpot, [](const test::RecordedRequest&) {
    return ok_envelope("[" + bitget_row("BTCUSDT") + "]");
  });
  auto quotes = block_on(s.adapter->fetch_quotes({symbol("BITGET", "BTCUSDT"), symbol("BITGET-OLD", "BTCUSDT")},
                                                 RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().message();
  ASSERT_EQ(quotes->quotes.size(), 1u);
  EXPECT_EQ(quotes->quotes.front()->symbol.exchange, "BITGET-OLD");  // the later symbol holds the code
  EXPECT_EQ(s.targets(), std::vector<std::string>{"/api/v2/spot/market/tickers"});

  // With nothing to ask, the call must succeed without any traffic; a request would show up in
  // targets().
  for (ExchangeVenue v : kAllExchangeVenues) {
    auto idle = exchange_stand_in(v, [](const test::RecordedRequest&) { return http_reply(500, ""); });
    auto none = block_on(idle.adapter->fetch_quotes({}, RequestPriority::High));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->quotes.empty());
    EXPECT_TRUE(idle.targets().empty());
  }

  // A 200 whose data is null fails the call as a parse error and must not pass for an empty
  // answer.
  auto failing = exchange_stand_in(ExchangeVenue::OkxSpot, [](const test::RecordedRequest&) {
    return http_reply(200, envelope("null"));
  });
  auto missing = block_on(failing.adapter->fetch_quotes({symbol("OKX", "BTC-USDT")}, RequestPriority::High));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), MarketError::parse("missing market data"));
}

// ---- Binance futures: one request per symbol -----------------------------------------------

std::string futures_ticker(const std::string& code, const std::string& fields = "") {
  // Carries three volumes so that one body serves both venues: USDM takes volume 120 as base and
  // quoteVolume 12000, COINM takes baseVolume 3.5 as base and moves the 120 to the third slot.
  // openTime is exactly 24 hours before closeTime.
  return R"({"symbol":")" + code +
         R"(","lastPrice":"100.5","priceChangePercent":"-3.5","closeTime":1700000000000,"openPrice":"104",)"
         R"("openTime":1699913600000,"volume":"120","quoteVolume":"12000","baseVolume":"3.5")" +
         fields + "}";
}

std::string requested_symbol(const test::RecordedRequest& r) { return *test::query_value(r.target, "symbol"); }

TEST(ExchangeFuturesTickers, VolumesByVenueAndTheTickerItself) {
  struct Case {
    ExchangeVenue venue;
    std::string reply;
    Volume24h volume;
    std::optional<PricePoint> rolling;
  };
  // USDM answers with an object, COINM with an array of one. The last two rows are partial: a
  // volume of x leaves the volumes empty, and an open price of 0 gives no rolling base while the
  // volume of 7 stays.
  const Case cases[] = {
      {ExchangeVenue::BinanceUsdm, futures_ticker("BTCUSDT"), Volume24h{120, 12000, std::nullopt},
       PricePoint{104, 1699913600000}},
      {ExchangeVenue::BinanceCoinm, "[" + futures_ticker("BTCUSDT") + "]", Volume24h{3.5, std::nullopt, 120},
       PricePoint{104, 1699913600000}},
      {ExchangeVenue::BinanceUsdm,
       R"({"symbol":"BTCUSDT","lastPrice":"100.5","priceChangePercent":"-3.5","closeTime":1700000000000,"volume":"x"})",
       Volume24h{}, std::nullopt},
      {ExchangeVenue::BinanceUsdm,
       R"({"symbol":"BTCUSDT","lastPrice":"100.5","priceChangePercent":"-3.5","closeTime":1700000000000,"volume":"7",)"
       R"("openPrice":"0","openTime":"1"})",
       Volume24h{7, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = exchange_stand_in(c.venue, [&c](const test::RecordedRequest&) { return http_reply(200, c.reply); });
    const SymbolId id = symbol(venue_exchange_code(c.venue), "BTCUSDT");
    auto quotes = block_on(s.adapter->fetch_quotes({id}, RequestPriority::High));
    SCOPED_TRACE(c.reply);
    ASSERT_TRUE(quotes) << quotes.error().message();
    const std::string prefix = c.venue == ExchangeVenue::BinanceUsdm ? "/fapi/v1" : "/dapi/v1";
    EXPECT_EQ(s.targets(), std::vector<std::string>{prefix + "/ticker/24hr?symbol=BTCUSDT"});
    ASSERT_EQ(quotes->quotes.size(), 1u);
    const QuoteSnapshot& q = *quotes->quotes.front();
    EXPECT_EQ(q.symbol, id);
    EXPECT_EQ(q.last, 100.5);
    // The venue's own priceChangePercent is passed on; working it out from 100.5 and 104 would
    // give about -3.37.
    EXPECT_EQ(q.changePct, -3.5);
    EXPECT_EQ(q.ts, kTs);
    EXPECT_EQ(q.volume, c.volume.base);
    EXPECT_EQ(q.facts.volume24h, c.volume);
    EXPECT_EQ(q.facts.rollingBase, c.rolling);
    // The ticker gives the open of the last 24 hours, which goes to rollingBase, and no open of
    // the UTC day.
    EXPECT_EQ(q.facts.dayBase, std::nullopt);
    EXPECT_EQ(q.facts.session, SessionKind::CONTINUOUS);
  }
}

TEST(ExchangeFuturesTickers, AnswersInInputOrderWhateverTheReplyOrder) {
  // The first symbol's reply waits until the other three have been answered.
  std::mutex m;
  // m, cv and answered are declared ahead of the server, whose handler holds references to them:
  // locals are destroyed in reverse order, so the server goes first.
  std::condition_variable cv;
  int answered = 0;
  auto server = std::make_unique<test::LoopbackServer>([&](test::TcpConn& sock) {
    auto req = test::parse_head(test::read_head(sock));
    const std::string code = requested_symbol(req);
    {
      std::unique_lock lock(m);
      if (code == "AUSDT") {
        // Waiting releases the lock, so the other handlers can get in and count. The time bound
        // ends the wait even if fewer than three of them arrive.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered >= 3; });
      } else {
        ++answered;
        cv.notify_all();
      }
    }
    sock.write(http_reply(200, futures_ticker(code)));
    sock.shutdown();
  });
  auto adapter = ExchangeAdapter::create(ExchangeVenue::BinanceUsdm, {}, server->base());
  std::vector<SymbolId> asked{symbol("BINANCE-USDM", "AUSDT"), symbol("BINANCE-USDM", "BUSDT"),
                              symbol("BINANCE-USDM", "CUSDT"), symbol("BINANCE-USDM", "BUSDT")};
  auto quotes = block_on(adapter->fetch_quotes(asked, RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().message();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(answered, 3);  // the repeated symbol is asked twice
  }
  // The repeated BUSDT keeps its own place, unlike in the Bitget spot answer above, where two
  // symbols with one code end as a single quote.
  EXPECT_EQ(codes_of(*quotes), (std::vector<std::string>{"AUSDT", "BUSDT", "CUSDT", "BUSDT"}));
}

// Each code stands for one way a symbol's own request can end. Asked together with two
// good symbols, each is answered as the venue said: a quote, nothing (the venue does not
// list it), a failure of that symbol alone (an answer that is not data), or a failure of
// the whole round (the venue refusing for load, or not there).
TEST(ExchangeFuturesTickers, EachSymbolIsAnsweredAsTheVenueAnsweredIt) {
  auto handler = [](const test::RecordedRequest& r) {
    const std::string code = requested_symbol(r);
    if (code == "GONE") return http_reply(400, R"({"code":-1121,"msg":"Invalid symbol."})");
    if (code == "EMPTY") return http_reply(200, "[]");
    // A sound ticker, but for another symbol than the one asked, which makes it a failure and not
    // a quote.
    if (code == "OTHER") return http_reply(200, futures_ticker("BTCUSDT"));
    if (code == "ZERO") return http_reply(200, R"({"symbol":"ZERO","lastPrice":"0","priceChangePercent":"1","closeTime":1})");
    // Here closeTime is a number in exponent form, which is refused. NUMERIC below sends the price
    // as a JSON number where a string is expected.
    if (code == "EXPTIME")
      return http_reply(200, R"({"symbol":"EXPTIME","lastPrice":"1","priceChangePercent":"1","closeTime":1.7e12})");
    if (code == "NUMERIC")
      return http_reply(200, R"({"symbol":"NUMERIC","lastPrice":1,"priceChangePercent":"1","closeTime":1})");
    if (code == "DOWN") return http_reply(502, "");
    if (code == "ERROR") return http_reply(500, R"({"code":-1000,"msg":"An unknown error occurred"})");
    if (code == "HTML") return http_reply(503, "<html><body>Service Unavailable</body></html>");
    if (code == "GARBLED") return http_reply(200, "<html>");
    if (code == "LIMITED") return http_reply(429, "");
    if (code == "HANGUP") return std::string();
    return http_reply(200, futures_ticker(code));
  };
  // NotServed leaves no trace in quotes or failed, Failed puts the symbol in failed with its
  // error, and RoundFails turns the whole answer into an error.
  enum class Outcome { NotServed, Failed, RoundFails };
  struct Case {
    std::string code;
    Outcome outcome;
    std::string error;  // of a failure
  };
  const Case cases[] = {
      {"GONE", Outcome::NotServed, ""},
      {"EMPTY", Outcome::NotServed, ""},
      {"OTHER", Outcome::Failed, "upstream parse error: Invalid Binance futures ticker"},
      {"ZERO", Outcome::Failed, "upstream parse error: Invalid Binance futures ticker"},
      {"EXPTIME", Outcome::Failed, "upstream parse error: Invalid Binance futures ticker"},
      {"NUMERIC", Outcome::Failed, "upstream parse error: Invalid Binance futures ticker"},
      {"DOWN", Outcome::Failed, "upstream network error: HTTP status server error (502 Bad Gateway)"},
      {"ERROR", Outcome::Failed, "upstream network error: HTTP status server error (500 Internal Server Error)"},
      {"HTML", Outcome::Failed, "upstream network error: HTTP status server error (503 Service Unavailable)"},
      {"GARBLED", Outcome::Failed,
       "upstream parse error: error decoding response body: expected value at line 1 column 1"},
      {"LIMITED", Outcome::RoundFails, "rate limited by provider 'binance-coinm'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The code under test sits between two good ones, so that harm to an earlier or a later symbol
    // would show.
    const std::vector<SymbolId> round{symbol("BINANCE-COINM", "A1"), symbol("BINANCE-COINM", c.code),
                                      symbol("BINANCE-COINM", "A2")};
    auto s = exchange_stand_in(ExchangeVenue::BinanceCoinm, handler);
    auto answer = block_on(s.adapter->fetch_quotes(round, RequestPriority::High));
    EXPECT_EQ(s.targets().size(), round.size());  // every symbol was asked, to the end
    if (c.outcome == Outcome::RoundFails) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(codes_of(*answer), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_TRUE(answer->read);
    if (c.outcome == Outcome::NotServed) {
      EXPECT_TRUE(answer->failed.empty());
      continue;
    }
    ASSERT_EQ(answer->failed.size(), 1u);
    EXPECT_EQ(answer->failed[0].first, round[1]);
    EXPECT_EQ(answer->failed[0].second.message(), c.error);
    // A 502 or a body that does not parse still came from a venue that answered, so the symbol's
    // error must not read as unreachable.
    EXPECT_FALSE(source_unreachable(answer->failed[0].second));
  }

  // A venue that does not answer at all fails the round, and one that says it lists
  // none of the symbols has answered nothing that read.
  auto s = exchange_stand_in(ExchangeVenue::BinanceCoinm, handler);
  auto hung_up = block_on(s.adapter->fetch_quotes({symbol("BINANCE-COINM", "HANGUP")}, RequestPriority::High));
  ASSERT_FALSE(hung_up);
  EXPECT_TRUE(source_unreachable(hung_up.error())) << hung_up.error().debug();
  // The call succeeds with nothing in it, and read is what tells this from a round that brought
  // data.
  auto none = block_on(s.adapter->fetch_quotes({symbol("BINANCE-COINM", "GONE")}, RequestPriority::High));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->quotes.empty());
  EXPECT_TRUE(none->failed.empty());
  EXPECT_FALSE(none->read);
}

// The batch call returns a slot for each symbol in input order, so a failure stays at its own
// index and does not disturb its neighbours.
TEST(ExchangeFuturesTickers, BatchKeepsOneSlotPerSymbol) {
  auto s = exchange_stand_in(ExchangeVenue::BinanceUsdm, [](const test::RecordedRequest& r) {
    const std::string code = requested_symbol(r);
    if (code == "GONE") return http_reply(400, "");
    if (code == "BAD") return http_reply(200, "{}");
    return http_reply(200, futures_ticker(code));
  });
  auto slots = block_on(fetch_exchange_tickers_batch(
      *s.adapter, "/fapi/v1", {symbol("BINANCE-USDM", "BAD"), symbol("BINANCE-USDM", "OK"), symbol("BINANCE-USDM", "GONE")},
      RequestPriority::High));
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_FALSE(slots[0]);
  EXPECT_EQ(slots[0].error(), MarketError::parse("Invalid Binance futures ticker"));
  ASSERT_TRUE(slots[1] && *slots[1]);
  EXPECT_EQ((*slots[1])->symbol.code, "OK");
  // An unlisted symbol is an error at this level, told apart by its answer field; fetch_quotes
  // reports the same case as neither quote nor failure.
  ASSERT_FALSE(slots[2]);
  EXPECT_EQ(slots[2].error().answer, SourceAnswer::NotServed);
}

}  // namespace
}  // namespace qx::adapters
