/*
 * Checks the US adapter's search_symbols: how a query is encoded, how remote hits become listings,
 * and how they join the matches from the built-in symbol list. Local matches come first, remote
 * hits follow, and the answer is cut at thirty. A search also writes to the listing cache, which
 * maps a symbol to the secid used for later requests, so many tests look at both the answer and
 * the cache. A failing service costs only the remote part.
 */
#include <gtest/gtest.h>

#include "eastmoney_us_service.hpp"
#include "qx/adapters/helpers.hpp"

namespace qx::adapters {
namespace {

using test::ok;

using test::sym;

// The market number is a string here, unlike in the quote rows. An empty quote_id leaves the key
// out altogether, so the adapter has to build the secid from market and code.
std::string hit(const std::string& code, const std::string& mkt, const std::string& name = "Name",
                const std::string& quote_id = "") {
  std::string h = R"({"Code":")" + code + R"(","Name":")" + name + R"(","MktNum":")" + mkt + '"';
  if (!quote_id.empty()) h += R"(,"QuoteID":")" + quote_id + '"';
  return h + "}";
}

std::string hits(const std::vector<std::string>& items) {
  std::string body = R"({"QuotationCodeTable":{"Data":[)";
  for (std::size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
  return body + R"(],"Status":0,"TotalCount":1}})";
}

// Keeps the order of the list, so comparing the result also checks the ranking.
std::vector<std::string> ids(const std::vector<SymbolInfo>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id.to_string());
  return out;
}

TEST(EmUsSearch, TheQueryIsSentFormEncodedWithTheToken) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) { return ok(hits({})); });
  auto a = test::us_adapter(service);
  const std::string tail = "&type=14&token=5E1B0C9D2A7F4E6830B9C1D5A2F7E8C4&count=20";
  // Outer spaces are trimmed, an inner space becomes a plus and the tilde is escaped. Other text
  // is escaped byte by byte in UTF-8, so two Chinese characters give six escapes. Escaping & and =
  // keeps the typed text inside the input value.
  const std::pair<std::string, std::string> cases[] = {
      {"  aapl ", "aapl"},
      {"brk b", "brk+b"},
      {"a~b", "a%7Eb"},
      {"贵州", "%E8%B4%B5%E5%B7%9E"},
      {"a&count=1", "a%26count%3D1"},
  };
  for (const auto& [query, sent] : cases) {
    const auto before = service.targets().size();
    auto r = test::block_on(a->search_symbols(query, std::nullopt, RequestPriority::High));
    ASSERT_TRUE(r) << query;
    // Exactly one more request for each query; comparing with the count from before the call also
    // catches a search that sends nothing.
    ASSERT_EQ(service.targets().size(), before + 1) << query;
    EXPECT_EQ(service.targets().back(), "/api/suggest/get?input=" + sent + tail) << query;
  }

  // The token is a setting.
  auto config = test::us_config(service);
  config.search_token = "ABC";
  auto b = test::us_adapter(std::move(config));
  ASSERT_TRUE(test::block_on(b->search_symbols("x", Market::US, RequestPriority::High)));
  EXPECT_EQ(service.targets().back(), "/api/suggest/get?input=x&type=14&token=ABC&count=20");
}

TEST(EmUsSearch, BlankQueriesAndOtherMarketsSendNothing) {
  test::EastmoneyService service;
  auto a = test::us_adapter(service);
  auto blank = test::block_on(a->search_symbols("   ", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, default_us_symbols());  // all 36, beyond the limit of 30
  // The market filter wins over the text: "aapl" has a local match, yet asking for another market
  // returns an empty list.
  for (Market m : {Market::CN, Market::CRYPTO}) {
    auto r = test::block_on(a->search_symbols("aapl", m, RequestPriority::High));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  EXPECT_TRUE(service.targets().empty());
}

TEST(EmUsSearch, HitsBecomeListingsAndRecordTheirSecids) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) {
    // The market number picks the exchange: 105 is NASDAQ, 106 NYSE and 107 ARCA, with spaces
    // around it ignored. Five of the thirteen hits are dropped: market 155, the blank market, the
    // code with a colon, the blank code and the second DUP.
    return ok(hits({hit("zzzq", "105", "Zed Corp"), hit("brk_b", "106", "Berkshire"), hit("ABC", " 107 ", ""),
                    hit("OLD", "155"), hit("NONE", ""), hit("A:B", "105"), hit("   ", "105"),
                    hit("DUP", "105", "First"), hit("DUP", "106", "Second"), hit("NVDA", "106"),
                    hit("GOOD", "106", "Good", "106.GOOD_X"), hit("EVIL", "105", "Evil", "105.EVIL&lmt=1"),
                    hit("ODD", "105", "Odd", "155.ODD")}));
  });
  auto a = test::us_adapter(service);
  auto r = test::block_on(a->search_symbols("zzzq", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"US:NASDAQ:ZZZQ", "US:NYSE:BRK-B", "US:ARCA:ABC", "US:NASDAQ:DUP",
                                               "US:NYSE:NVDA", "US:NYSE:GOOD", "US:NASDAQ:EVIL", "US:NASDAQ:ODD"}));
  const SymbolInfo& first = (*r)[0];
  EXPECT_EQ(first.displayName, "Zed Corp");
  EXPECT_EQ(first.baseAsset, "ZZZQ");
  EXPECT_EQ(first.quoteAsset, "USD");
  EXPECT_EQ(first.meta, us_market_meta());
  EXPECT_EQ((*r)[2].displayName, "");
  // Of two hits with the same code the first is kept, even though they name different exchanges.
  EXPECT_EQ((*r)[3].displayName, "First");

  EXPECT_EQ(a->cached_listing(sym("US:NASDAQ:ZZZQ")), "105.ZZZQ");
  // The symbol is written with a dash, but the secid keeps the underscore the service uses.
  // Rebuilding the secid from the symbol's text would lose that spelling.
  EXPECT_EQ(a->cached_listing(sym("US:NYSE:BRK-B")), "106.BRK_B");
  EXPECT_EQ(a->cached_listing(sym("US:ARCA:ABC")), "107.ABC");
  // A usable QuoteID is preferred to market plus code, which would have given 106.GOOD.
  EXPECT_EQ(a->cached_listing(sym("US:NYSE:GOOD")), "106.GOOD_X");
  // A QuoteID that would reshape later requests, or names no US market, is not kept.
  EXPECT_EQ(a->cached_listing(sym("US:NASDAQ:EVIL")), "105.EVIL");
  EXPECT_EQ(a->cached_listing(sym("US:NASDAQ:ODD")), "105.ODD");
  // A hit that is not listed leaves nothing in the cache either.
  EXPECT_FALSE(a->cached_listing(sym("US:NASDAQ:OLD")));
}

TEST(EmUsSearch, LocalMatchesComeFirstAndADuplicateCodeIsDropped) {
  test::EastmoneyService service;
  // The first hit repeats the code of a local match on another exchange. Duplicates are judged by
  // code alone, so US:NYSE:AAPL is neither answered nor recorded.
  service.on([](const test::RecordedRequest&) { return ok(hits({hit("AAPL", "106"), hit("AAPX", "105")})); });
  auto a = test::us_adapter(service);
  auto r = test::block_on(a->search_symbols("aApl", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"US:NASDAQ:AAPL", "US:NASDAQ:AAPX"}));
  EXPECT_FALSE(a->cached_listing(sym("US:NYSE:AAPL")));
  // Display names match too, in any ASCII case.
  auto names = test::block_on(a->search_symbols("berkshire", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->front().id.to_string(), "US:NYSE:BRK-B");
}

TEST(EmUsSearch, AFailedServiceLeavesTheLocalMatches) {
  // Refused statuses, broken JSON, wrong field types and missing tables are all handled alike: the
  // search succeeds with the local match only, and nothing is cached.
  const std::string failures[] = {
      test::http_reply(429, "{}"),
      test::http_reply(500, "{}"),
      ok("not json"),
      ok(R"({"QuotationCodeTable":{"Data":[{"Code":"X","MktNum":"105"}]}})"),               // no Name
      ok(R"({"QuotationCodeTable":{"Data":[{"Code":"X","Name":"X","MktNum":105}]}})"),      // a number
      ok(R"({"QuotationCodeTable":null})"),
      ok(R"({"QuotationCodeTable":{"Status":0}})"),
      ok(R"({"QuotationCodeTable":{"Data":null}})"),
  };
  for (const std::string& reply : failures) {
    test::EastmoneyService service;
    service.on([&](const test::RecordedRequest&) { return reply; });
    auto a = test::us_adapter(service);
    auto r = test::block_on(a->search_symbols("aapl", std::nullopt, RequestPriority::High));
    ASSERT_TRUE(r) << reply;
    EXPECT_EQ(ids(*r), std::vector<std::string>{"US:NASDAQ:AAPL"}) << reply;
    EXPECT_EQ(a->cached_listing_count(), 0u);
  }
  // Without an address the request cannot be built: that alone is an error.
  auto unset = EastmoneyUsAdapter::create();
  // The query has a local match, but the configuration error is returned in its place.
  auto r = test::block_on(unset->search_symbols("aapl", std::nullopt, RequestPriority::High));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MarketError::invalid_config("Set your market API address in Data sources."));
}

TEST(EmUsSearch, TheAnswerStopsAtThirtyButEveryHitIsRecorded) {
  test::EastmoneyService service;
  service.on([](const test::RecordedRequest&) {
    std::vector<std::string> items;
    // Twenty hits and at least eleven local matches make 31 or more, one above the limit at the
    // least.
    for (int i = 0; i < 20; ++i) items.push_back(hit("QZ" + std::to_string(i), "105"));
    return ok(hits(items));
  });
  auto a = test::us_adapter(service);
  auto r = test::block_on(a->search_symbols("m", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(r);
  const auto defaults = default_us_symbols();
  // Repeats the local matching rule for "m": the letter may stand in the code or in the display
  // name, in either case. Counting here keeps the test valid when the built-in list changes.
  const auto local = static_cast<std::size_t>(std::count_if(defaults.begin(), defaults.end(), [](const SymbolInfo& s) {
    std::string name = s.displayName;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes outside ASCII can be.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s.id.code.find('M') != std::string::npos || name.find('M') != std::string::npos;
  }));
  ASSERT_GE(local, 11u);
  ASSERT_EQ(r->size(), 30u);
  for (std::size_t i = 0; i < local; ++i) EXPECT_NE((*r)[i].id.code.rfind("QZ", 0), 0u) << i;
  // Remote hits start right after the last local match and keep the service's order.
  EXPECT_EQ((*r)[local].id.code, "QZ0");
  EXPECT_EQ(a->cached_listing_count(), 20u);
  // With eleven local matches only 19 places remain, QZ0 to QZ18. QZ19 is cut from the answer but
  // still recorded.
  EXPECT_EQ(a->cached_listing(sym("US:NASDAQ:QZ19")), "105.QZ19");
}

}  // namespace
}  // namespace qx::adapters
