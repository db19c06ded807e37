/*
 * Exercises symbol search and the symbol directory against canned suggest replies. A search takes
 * matches from the built-in list first, then appends remote hits that pass the market and board
 * checks and are not listed yet, up to 30 entries. The directory starts from the full default list
 * and appends remote hits in the same way. Most tests change a `reply` string that the service
 * handler reads at request time, so it must be set before each call.
 */
#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"

namespace qx::adapters {
namespace {

// `status` is pasted in without quotes and arrives as a JSON number, which lets callers pass `7`
// or `-1`.
std::string suggest(const std::string& hits, const std::string& status = "0") {
  return test::ok(R"({"QuotationCodeTable":{"Data":[)" + hits + R"(],"Status":)" + status +
                  R"(,"Message":"ok","TotalPage":1}})");
}

// Values are pasted in unescaped, so a quote or backslash in an argument would break the JSON.
// `MktNum` is sent as a string, the type the parser expects.
std::string hit(const std::string& code, const std::string& mkt, const std::string& classify = "AStock",
                const std::string& board = "沪A", const std::string& name = "名") {
  return R"({"Code":")" + code + R"(","Name":")" + name + R"(","Classify":")" + classify + R"(","MktNum":")" + mkt +
         R"(","SecurityTypeName":")" + board + R"("})";
}

std::vector<std::string> ids(const std::vector<SymbolInfo>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id.to_string());
  return out;
}

TEST(EmCnSearch, BlankQueryAndOtherMarketsAskNothing) {
  test::EastmoneyService svc;
  svc.on([](const test::RecordedRequest&) { return suggest(""); });
  auto a = svc.adapter();
  // A blank query is answered with 30 entries and a foreign market with none; the empty target
  // list at the end proves that neither case sent a request.
  auto all = test::block_on(a->search_symbols("   ", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 30u);
  for (Market m : {Market::US, Market::CRYPTO}) {
    auto none = test::block_on(a->search_symbols("600519", m, RequestPriority::High));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  EXPECT_TRUE(svc.targets().empty());
}

TEST(EmCnSearch, QueryIsTrimmedAndPercentEncoded) {
  test::EastmoneyService svc;
  svc.on([](const test::RecordedRequest&) { return suggest(""); });
  auto a = svc.adapter();
  struct Case {
    std::string query;
    std::string input;
  };
  // Outer blanks are cut, while an inner one becomes `%20`. A plus must be encoded because servers
  // commonly read a bare one as a space, and an encoded `&` keeps the query from adding a second
  // `type`. Chinese characters are encoded per UTF-8 byte, three for each one here.
  const Case cases[] = {
      {" gzmt ", "gzmt"},
      {"贵州 茅台", "%E8%B4%B5%E5%B7%9E%20%E8%8C%85%E5%8F%B0"},
      {"a~b", "a~b"},
      {"a+b", "a%2Bb"},
      {"x&type=1", "x%26type%3D1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::block_on(a->search_symbols(c.query, Market::CN, RequestPriority::High)));
    EXPECT_EQ(svc.targets().back(), "/api/suggest/get?input=" + c.input + "&type=14&count=25") << c.query;
  }
}

TEST(EmCnSearch, LocalMatchesFirstThenAdmittedHits) {
  test::EastmoneyService svc;
  std::string reply;
  svc.on([&](const test::RecordedRequest&) { return reply; });
  auto a = svc.adapter();
  const auto run = [&](std::string q) { return test::block_on(a->search_symbols(q, std::nullopt, RequestPriority::High)); };

  // An empty remote list leaves just the local matches, so this part shows the local rules alone:
  // case is ignored, and both names and codes are searched.
  reply = suggest("");
  auto etf = run("etf");  // display names hold "ETF"
  ASSERT_TRUE(etf);
  EXPECT_EQ(ids(*etf), (std::vector<std::string>{"CN:SSE:510300", "CN:SSE:510050", "CN:SSE:588000", "CN:SZSE:159915"}));
  auto six = run("600");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->size(), 5u);
  for (const auto& s : *six) EXPECT_NE(s.id.code.find("600"), std::string::npos);

  // `MktNum` must be exactly `0` or `1`; `01` and a padded ` 1` are refused, not read as numbers.
  // The board splits market 0 into Beijing and Shenzhen, and a known board admits a hit even if
  // `Classify` is `Bond` or absent. Codes are trimmed and upper-cased, and a blank one or one with
  // a colon is dropped.
  reply = suggest(
      hit("600519", "1") + "," +                          // a local match already: dropped
      hit("430047", "0", "AStock", "京A", "") + "," +     // Beijing, empty name
      hit("000002", "0", "AStock", "深A", " 万科A ") + "," +
      hit("688001", "1", "京A") + "," +                    // MktNum 1 stays Shanghai
      hit("1", "2") + "," + hit("2", "01") + "," + hit("3", " 1") + "," +
      R"({"Code":"4","Name":"n","Classify":"AStock"},)" +                        // no MktNum
      R"({"Code":"688111","Name":"n","Classify":"Bond","MktNum":"1","SecurityTypeName":"科创板"},)" +
      R"({"Code":"688112","Name":"n","MktNum":"1","SecurityTypeName":"科创板"},)" +
      R"({"Code":"688113","Name":"n","Classify":"Bond","MktNum":"1"},)" +       // no board: skipped
      hit(" 300750x ", "0", "AStock", "创业板") + "," + hit("ab12", "0", "Fund", "深A") + "," +
      hit("a:b", "0") + "," + hit("  ", "0") + "," + hit("000003", "0", "Index", "深A"));
  auto found = run("600519");
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"CN:SSE:600519", "CN:BSE:430047", "CN:SZSE:000002",
                                                   "CN:SSE:688001", "CN:SSE:688111", "CN:SSE:688112",
                                                   "CN:SZSE:300750X", "CN:SZSE:AB12", "CN:SZSE:000003"}));
  // The remote hit for 600519 is named `名`, so this name proves that the local entry was kept.
  EXPECT_EQ((*found)[0].displayName, "贵州茅台");
  // An empty name falls back to the code, whereas a name with blanks around it is kept as
  // received.
  EXPECT_EQ((*found)[1].displayName, "430047");
  EXPECT_EQ((*found)[2].displayName, " 万科A ");
  EXPECT_EQ((*found)[2].baseAsset, "000002");
  EXPECT_EQ((*found)[2].quoteAsset, "CNY");
  EXPECT_EQ((*found)[2].meta, cn_market_meta());

  // 40 distinct hits after three local matches: 30 entries, the local ones first.
  std::string many;
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + hit("7000" + std::to_string(10 + i), "1");
  reply = suggest(many);
  auto cut = run("ETF");
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 30u);
  EXPECT_EQ((*cut)[0].id.to_string(), "CN:SSE:510300");
  // The ETF query has four local matches at indexes 0 to 3, so index 4 is the first remote hit.
  // That leaves room for 26 of the 40.
  EXPECT_EQ((*cut)[4].id.to_string(), "CN:SSE:700010");
}

TEST(EmCnSearch, ReplyFailures) {
  test::EastmoneyService svc;
  std::string reply;
  svc.on([&](const test::RecordedRequest&) { return reply; });
  auto a = svc.adapter();
  const auto run = [&] { return test::block_on(a->search_symbols("茅台", std::nullopt, RequestPriority::High)); };

  // The reply holds a usable hit, yet a status other than 0 fails the search, and the local match
  // is not returned either.
  reply = suggest(hit("600519", "1"), "7");
  EXPECT_EQ(run().error(), MarketError::network("Symbol search returned status 7"));
  EXPECT_EQ(run().error().message(), "upstream network error: Symbol search returned status 7");
  reply = suggest("", "-1");
  EXPECT_EQ(run().error(), MarketError::network("Symbol search returned status -1"));

  // Null `Data` means no remote hits, so the local match is still returned. The next reply shows
  // that an absent `Status` counts as success.
  reply = test::ok(R"({"QuotationCodeTable":{"Data":null,"Status":0}})");
  auto local = run();
  ASSERT_TRUE(local);
  EXPECT_EQ(ids(*local), std::vector<std::string>{"CN:SSE:600519"});
  reply = test::ok(R"({"QuotationCodeTable":{"Data":null}})");
  EXPECT_TRUE(run());

  // A missing `Data` key fails although a null one passes. A numeric `MktNum` or a null `Code` in
  // one hit fails the whole reply, it is not skipped like a hit from another market.
  for (std::string body : {R"({"QuotationCodeTable":{"Status":0}})", R"({"Other":1})",
                           R"({"QuotationCodeTable":null})",
                           R"({"QuotationCodeTable":{"Data":[{"Code":"1","MktNum":1}]}})",
                           R"({"QuotationCodeTable":{"Data":[{"Code":null}]}})"}) {
    reply = test::ok(body);
    auto bad = run();
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error().kind, MarketErrorKind::Parse) << body;
    EXPECT_EQ(bad.error().text.rfind("Invalid market data (", 0), 0u) << bad.error().text;
  }

  reply = test::http_reply(503, "{}");
  EXPECT_EQ(run().error(), MarketError::network("Market API returned HTTP 503 Service Unavailable"));
  // The directory does not fall back to the default list when its request fails; the caller gets
  // the same error as a search.
  auto dir = test::block_on(a->load_symbol_directory(RequestPriority::High));
  EXPECT_EQ(dir.error(), MarketError::network("Market API returned HTTP 503 Service Unavailable"));
}

TEST(EmCnDirectory, DefaultListThenRemoteHitsItLacks) {
  test::EastmoneyService svc;
  std::string reply = suggest(hit("600519", "1") + "," + hit("000001", "0", "AStock", "深A"));
  svc.on([&](const test::RecordedRequest&) { return reply; });
  auto a = svc.adapter();
  auto dir = test::block_on(a->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(dir);
  // Both remote hits are already in the default list, so the result equals that list in content
  // and order.
  EXPECT_EQ(*dir, std::vector<SymbolInfo>(a->default_symbols().begin(), a->default_symbols().end()));
  EXPECT_EQ(svc.targets().at(0), "/api/suggest/get?input=600519&type=14&count=25");

  reply = suggest(hit("600520", "1"));
  dir = test::block_on(a->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(dir);
  // The default list has 30 entries and the one new hit goes to the end. The cap of 30 that
  // applies to a search does not apply here.
  ASSERT_EQ(dir->size(), 31u);
  EXPECT_EQ(dir->back().id.to_string(), "CN:SSE:600520");
}

}  // namespace
}  // namespace qx::adapters
