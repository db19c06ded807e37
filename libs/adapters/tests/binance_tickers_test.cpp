/*
 * Drives fetch_quotes against a scripted venue, then checks both the quotes it returns and the
 * requests it sent. The venue's handlers decode the codes out of each request to choose a reply,
 * and the tests decode the recorded targets the same way, so many expectations rest on the order
 * in which requests arrive. Codes the venue refuses end up in the adapter's rejected-symbol cache,
 * which later calls consult before sending. The last test works on that cache alone and passes in
 * its own times instead of reading the clock.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "binance_venue.hpp"

namespace qx::adapters {
namespace {

using test::binance_venue;
using test::block_on;
using test::http_reply;

// Fills the fields directly instead of going through SymbolId::create, so a test can hand
// fetch_quotes a padded, blank or malformed code.
SymbolId crypto(std::string_view exchange, std::string_view code) {
  SymbolId id;
  id.market = Market::CRYPTO;
  id.exchange = std::string(exchange);
  id.code = std::string(code);  // as a caller may hold it, not normalised
  return id;
}

// `last` and `change` are put inside JSON quotes, while `extra` is spliced in raw, so it can hold
// null or leave fields out. An empty `extra` also drops the comma before it. Nothing is escaped.
std::string ticker_json(const std::string& code, std::string last = "100", std::string change = "1.5",
                        std::string extra = R"("openPrice":"98.5","openTime":1699913600000,"volume":"12","quoteVolume":"1200","closeTime":1700000000000)") {
  return R"({"symbol":")" + code + R"(","lastPrice":")" + last + R"(","priceChangePercent":")" + change + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// Decodes the "symbols" query value back into its codes.
std::vector<std::string> requested_codes(const std::string& target) {
  // The target must carry a "symbols" parameter, as the result is dereferenced unchecked.
  std::string v = *test::query_value(target, "symbols");
  std::string decoded;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%') {
      // The two characters after '%' are a hex byte: "%5B" becomes '[' and "%22" a double quote.
      // Adding 2 here, plus the loop's own step, moves past all three characters.
      decoded.push_back(static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(v[i]);
    }
  }
  auto codes = json::from_json<std::vector<std::string>>(decoded);
  EXPECT_TRUE(codes) << decoded;
  return *codes;
}

// A venue that lists every code except those in `unlisted`, answering each listed code
// with a ticker; a batch holding an unlisted code is refused with 400.
test::BinanceVenue listing_venue(std::set<std::string> unlisted) {
  return binance_venue([unlisted](const test::RecordedRequest& r) {
    std::string body = "[";
    for (const auto& code : requested_codes(r.target)) {
      // The first unlisted code discards the body built so far. The refusal does not say which
      // code was at fault, so the adapter can only find it by asking for smaller batches.
      if (unlisted.contains(code)) return http_reply(400, R"({"code":-1121,"msg":"Invalid symbol."})");
      // A body of length 1 is just the opening bracket, so the first ticker gets no comma before
      // it.
      body += (body.size() > 1 ? "," : "") + ticker_json(code);
    }
    return http_reply(200, body + "]");
  });
}

// Sizes come in the order the venue recorded the requests, which lets a test check how batches
// were split as well as how many were sent.
std::vector<std::size_t> batch_sizes(const test::BinanceVenue& v) {
  std::vector<std::size_t> out;
  for (const auto& t : v.targets()) out.push_back(requested_codes(t).size());
  return out;
}

TEST(BinanceTickers, BuildsQuotesFromTickers) {
  auto v = listing_venue({});
  const SymbolId caller = crypto("BINANCE", " btcusdt ");
  const std::int64_t before = now_epoch_ms();
  auto quotes = block_on(v.adapter->fetch_quotes({caller, crypto("BINANCE", "ETHUSDT")}, RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().message();
  EXPECT_EQ(v.targets(),
            std::vector<std::string>{"/api/v3/ticker/24hr?symbols=%5B%22BTCUSDT%22%2C%22ETHUSDT%22%5D"});
  ASSERT_EQ(quotes->quotes.size(), 2u);
  const QuoteSnapshot& q = *quotes->quotes[0];
  EXPECT_EQ(q.symbol, caller);  // the caller's id, not the normalised code
  EXPECT_EQ(q.last, 100);
  EXPECT_EQ(q.changePct, 1.5);
  EXPECT_EQ(q.volume, 12);
  EXPECT_EQ(q.ts, 1700000000000);
  // The ticker holds only fixed past times, so a value no earlier than `before` must come from the
  // local clock; `ts` above is the ticker's closeTime.
  EXPECT_GE(q.receivedAt, before);
  EXPECT_EQ(q.source, QuoteSource::Ticker);
  QuoteFacts facts = QuoteFacts::crypto(98.5, 1699913600000, std::nullopt, std::nullopt);
  // The base-asset volume and the quoteVolume land in the first two members; the third has no
  // source in the ticker and stays empty.
  facts.volume24h = Volume24h{12, 1200, std::nullopt};
  EXPECT_EQ(q.facts, facts);
  EXPECT_EQ(q.facts.session, SessionKind::CONTINUOUS);
}

TEST(BinanceTickers, SkipsUnusableTickersAndValues) {
  // AAA has an unreadable price and BBB a non-finite change, and either drops the ticker. CCC, DDD
  // and eee lack only usable optional values, so they still give quotes. ZZZ was never asked for
  // and is ignored.
  const std::string body =
      "[" + ticker_json("AAA", "abc") + "," + ticker_json("BBB", "100", "NaN") + "," +
      ticker_json("CCC", "-2", "0", R"("volume":"-1","quoteVolume":"x","closeTime":0,"openPrice":"0")") + "," +
      ticker_json("DDD", "5", "1", "") + "," + ticker_json("ZZZ") + "," + ticker_json("eee", "7", "1", R"("openPrice":null,"openTime":null)") + "]";
  auto v = binance_venue([body](const test::RecordedRequest&) { return http_reply(200, body); });
  auto quotes = block_on(v.adapter->fetch_quotes(
      {crypto("BINANCE", "AAA"), crypto("BINANCE", "BBB"), crypto("BINANCE", "CCC"), crypto("BINANCE", "DDD"),
       crypto("BINANCE", "EEE")},
      RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().message();
  ASSERT_EQ(quotes->quotes.size(), 3u);
  const QuoteSnapshot& c = *quotes->quotes[0];
  EXPECT_EQ(c.symbol.code, "CCC");
  EXPECT_EQ(c.last, -2);  // zero and negative prices pass
  EXPECT_EQ(c.volume, std::nullopt);
  // Unusable volumes empty the members, but the Volume24h itself is still present, as it is for
  // DDD, which sends no volumes at all.
  EXPECT_EQ(c.facts.volume24h, (Volume24h{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(c.ts, std::nullopt);
  EXPECT_EQ(c.facts.rollingBase, std::nullopt);
  const QuoteSnapshot& d = *quotes->quotes[1];
  EXPECT_EQ(d.symbol.code, "DDD");
  EXPECT_EQ(d.ts, std::nullopt);
  EXPECT_EQ(d.facts.volume24h, (Volume24h{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(quotes->quotes[2]->symbol.code, "EEE");  // the reply's code is upper-cased to match
}

TEST(BinanceTickers, SendsOnlyValidFreshUniqueCodesInBatchesOfTwenty) {
  auto v = listing_venue({});
  // Neither code is usable, yet the call succeeds with an empty list and sends nothing.
  auto none = block_on(v.adapter->fetch_quotes({crypto("BINANCE", "BTC-USDT"), crypto("BINANCE", " ")},
                                               RequestPriority::High));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->quotes.empty());
  EXPECT_TRUE(v.targets().empty());

  std::vector<SymbolId> symbols;
  for (int i = 0; i < 45; ++i) symbols.push_back(crypto("BINANCE", "C" + std::to_string(i)));
  symbols.push_back(crypto("BINANCE-X", "C0"));  // same code, another exchange: not asked again
  auto quotes = block_on(v.adapter->fetch_quotes(symbols, RequestPriority::High));
  ASSERT_TRUE(quotes);
  // The 46 ids hold 45 distinct codes, giving batches of 20, 20 and 5.
  EXPECT_EQ(batch_sizes(v), (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(requested_codes(v.targets()[0]).front(), "C0");
  EXPECT_EQ(requested_codes(v.targets()[2]).back(), "C44");
  ASSERT_EQ(quotes->quotes.size(), 45u);
  // When two ids share a code, the first in the caller's list gets the only quote.
  EXPECT_EQ(quotes->quotes[0]->symbol.exchange, "BINANCE");
}

TEST(BinanceTickers, HalvesRefusedBatchesAndRemembersTheCode) {
  auto v = listing_venue({"C7"});
  std::vector<SymbolId> symbols;
  for (int i = 0; i < 20; ++i) symbols.push_back(crypto("BINANCE", "C" + std::to_string(i)));
  auto quotes = block_on(v.adapter->fetch_quotes(symbols, RequestPriority::High));
  ASSERT_TRUE(quotes) << quotes.error().message();
  EXPECT_EQ(quotes->quotes.size(), 19u);
  // 20 refused: C0-9 refused: C0-4 ok, C5-9 refused: C5-6 ok, C7-9 refused: C7 refused,
  // C8-9 ok; then C10-19 ok.
  EXPECT_EQ(batch_sizes(v), (std::vector<std::size_t>{20, 10, 5, 5, 2, 3, 1, 2, 10}));
  // The seventh request is the first to hold one code alone. A refusal there can be pinned on that
  // code, which is then remembered; refusals of larger batches blame nobody.
  EXPECT_EQ(requested_codes(v.targets()[6]), std::vector<std::string>{"C7"});
  EXPECT_TRUE(v.adapter->rejected_symbols()->holds("C7", now_epoch_ms()));

  // Within ten minutes the code is not asked for again.
  auto again = block_on(v.adapter->fetch_quotes({crypto("BINANCE", "C7"), crypto("BINANCE", "C1")}, RequestPriority::High));
  ASSERT_TRUE(again);
  EXPECT_EQ(requested_codes(v.targets().back()), std::vector<std::string>{"C1"});
  // With its only code held back, the next call must succeed without adding to this count.
  const std::size_t sent = v.targets().size();
  ASSERT_TRUE(block_on(v.adapter->fetch_quotes({crypto("BINANCE", "C7")}, RequestPriority::High)));
  EXPECT_EQ(v.targets().size(), sent);

  // Once its entry has expired it is asked for again.
  v.adapter->rejected_symbols()->record("C7", now_epoch_ms() - kRejectedSymbolTtlMs);
  // The entry is now exactly one lifetime old, which already counts as expired. The venue refuses
  // C7 again, but a refused single code is not an error, so the call still succeeds.
  ASSERT_TRUE(block_on(v.adapter->fetch_quotes({crypto("BINANCE", "C7")}, RequestPriority::High)));
  EXPECT_EQ(v.targets().size(), sent + 1);
}

// An odd batch puts its smaller half first, so three codes split into one and two. The requests
// are A B C, then A, then B C, then B, then C: refusing B does not stop C from being asked for.
TEST(BinanceTickers, RefusedBatchOfThreeTriesTheSingleCodeFirst) {
  auto v = listing_venue({"B"});
  auto quotes = block_on(v.adapter->fetch_quotes({crypto("BINANCE", "A"), crypto("BINANCE", "B"), crypto("BINANCE", "C")},
                                                 RequestPriority::High));
  ASSERT_TRUE(quotes);
  EXPECT_EQ(quotes->quotes.size(), 2u);
  auto t = v.targets();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(requested_codes(t[1]), std::vector<std::string>{"A"});
  EXPECT_EQ(requested_codes(t[2]), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(requested_codes(t[3]), std::vector<std::string>{"B"});
  EXPECT_EQ(requested_codes(t[4]), std::vector<std::string>{"C"});
}

// Codes found to be refused are only remembered if the whole call succeeds. Here D3 is refused in
// one batch while another batch fails, and the cache must stay empty.
TEST(BinanceTickers, AnErrorFailsTheWholeCallAndRecordsNothing) {
  struct Case {
    std::string second_reply;
    MarketError error;
  };
  // Both 429 and 418 count as rate limiting. A null closeTime fails the whole reply, unlike the
  // null openPrice and openTime accepted in BinanceTickers.SkipsUnusableTickersAndValues.
  const Case cases[] = {
      {http_reply(429, "{}"), MarketError::rate_limited("binance")},
      {http_reply(418, "{}"), MarketError::rate_limited("binance")},
      {http_reply(503, "{}"), MarketError::network("HTTP status server error (503 Service Unavailable)")},
      {http_reply(200, R"([{"symbol":"X","lastPrice":"1"}])"),
       MarketError::parse("error decoding response body: missing field `priceChangePercent`")},
      {http_reply(200, R"([{"symbol":"X","lastPrice":"1","priceChangePercent":"1","closeTime":null}])"),
       MarketError::parse("error decoding response body: invalid type: null")},
      {http_reply(200, R"({"symbol":"X"})"), MarketError::parse("error decoding response body: invalid type: map")},
  };
  for (const auto& c : cases) {
    std::mutex m;
    int calls = 0;
    // The first batch holds an unlisted code (refused, then split); the batch after the
    // first 20 codes answers the case's reply.
    auto v = binance_venue([&](const test::RecordedRequest& r) {
      std::lock_guard lock(m);
      ++calls;
      auto codes = requested_codes(r.target);
      // The 25 codes form batches D0 to D19 and D20 to D24, so only the second can begin with D20.
      // This check comes first, and no piece of the first batch can match it.
      if (codes.front() == "D20") return c.second_reply;
      // Each piece holding D3 is refused, so halving narrows it down: D0-19, D0-9, D0-4, D2-4,
      // D3-4, then D3 alone.
      if (std::find(codes.begin(), codes.end(), "D3") != codes.end()) return http_reply(400, "{}");
      std::string body = "[";
      for (const auto& code : codes) body += (body.size() > 1 ? "," : "") + ticker_json(code);
      return http_reply(200, body + "]");
    });
    std::vector<SymbolId> symbols;
    for (int i = 0; i < 25; ++i) symbols.push_back(crypto("BINANCE", "D" + std::to_string(i)));
    auto r = block_on(v.adapter->fetch_quotes(symbols, RequestPriority::High));
    ASSERT_FALSE(r) << c.second_reply;
    EXPECT_EQ(r.error().kind, c.error.kind);
    // Compares only as much of the text as the case spells out, so a decoding error may carry
    // further detail after it.
    EXPECT_EQ(r.error().text.substr(0, c.error.text.size()), c.error.text) << r.error().message();
    EXPECT_FALSE(v.adapter->rejected_symbols()->holds("D3", now_epoch_ms()));
    EXPECT_EQ(v.adapter->rejected_symbols()->size(), 0u);
  }
}

TEST(RejectedSymbols, ExpiresAfterTenMinutesAndStaysBounded) {
  RejectedSymbolCache cache;
  cache.record("A", 1000);
  EXPECT_TRUE(cache.holds("A", 1000));
  // An entry lives from its recording time up to, but not including, that time plus the lifetime:
  // the last millisecond still holds and the next does not.
  EXPECT_TRUE(cache.holds("A", 1000 + kRejectedSymbolTtlMs - 1));
  EXPECT_FALSE(cache.holds("A", 1000 + kRejectedSymbolTtlMs));
  EXPECT_FALSE(cache.holds("B", 1000));

  // Full of live entries: a new code empties the cache first.
  RejectedSymbolCache full;
  for (std::size_t i = 0; i < kRejectedSymbolCapacity; ++i) full.record("L" + std::to_string(i), 5000);
  EXPECT_EQ(full.size(), kRejectedSymbolCapacity);
  // At 5001 the entries are one millisecond old, so none can be dropped as expired. Making room
  // clears them all and leaves just the new code.
  full.record("NEW", 5001);
  EXPECT_EQ(full.size(), 1u);
  EXPECT_TRUE(full.holds("NEW", 5001));

  // With expired entries among them, only those go.
  RejectedSymbolCache mixed;
  for (std::size_t i = 0; i < kRejectedSymbolCapacity; ++i) mixed.record("M" + std::to_string(i), i < 10 ? 0 : 500000);
  // At this time the ten entries recorded at 0 are exactly one lifetime old and expire, while
  // those from 500000 are still live. Dropping the ten makes enough room, so the rest survive.
  mixed.record("NEW", kRejectedSymbolTtlMs);
  // Ten expired entries leave and NEW joins, hence the capacity less 10 plus 1.
  EXPECT_EQ(mixed.size(), kRejectedSymbolCapacity - 10 + 1);
  EXPECT_TRUE(mixed.holds("M10", kRejectedSymbolTtlMs));
}

}  // namespace
}  // namespace qx::adapters
