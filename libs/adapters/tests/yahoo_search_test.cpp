/*
 * Runs symbol search and the symbol directory of the Yahoo adapter against a loopback service with
 * scripted replies. A test scripts a reply, builds an adapter whose address is that service,
 * drives the call to its end with block_on, then compares the answer and often the recorded
 * requests too. The reply has to be scripted before the call, since a target without a script gets
 * a 404. The built-in symbol list is the shared yardstick: it supplies local matches, the answer
 * to a blank query and the head of the directory.
 */
#include "qx/adapters/yahoo/yahoo_search.hpp"

#include <gtest/gtest.h>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

using test::block_on;
using test::http_reply;

// Dereferences the result of create unchecked, so it is for exchange and code pairs known to be
// valid.
SymbolId us(std::string_view exchange, std::string_view code) { return *SymbolId::create(Market::US, exchange, code); }

// The with_settings step is what gives the adapter its address; one fresh from create refuses a
// search with invalid_config, as the failure test below shows. If the step fails, the test is
// marked failed and the caller gets nullptr.
std::shared_ptr<YahooAdapter> public_adapter(const test::YahooService& s) {
  auto made = YahooAdapter::create(s.config())->with_settings(std::nullopt, std::nullopt);
  EXPECT_TRUE(made);
  return made ? std::dynamic_pointer_cast<YahooAdapter>(*made) : nullptr;
}

// Splices the hits in as raw JSON objects separated by commas. The count stays 1 however many hits
// there are, so no expectation may lean on it.
std::string search_reply(const std::string& hits) {
  return http_reply(200, R"({"count":1,"quotes":[)" + hits + R"(],"news":[]})");
}

// Keeps the order of the list, so comparing the result checks ranking as well as membership.
std::vector<std::string> ids(const std::vector<SymbolInfo>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id.to_string());
  return out;
}

TEST(YahooSearch, AnswersWithoutAskingForOtherMarketsAndBlankQueries) {
  test::YahooService service;
  // The prefix "/" matches every target, so a stray request would be answered with a usable hit
  // and also show up in requests().
  service.on("/", search_reply(R"({"symbol":"X","exchange":"NYQ","quoteType":"EQUITY"})"));
  auto a = public_adapter(service);
  // Markets other than US give an empty success, not an error.
  for (Market m : {Market::CN, Market::CRYPTO}) {
    auto r = block_on(search_yahoo_symbols(*a, "apple", m, RequestPriority::High));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  // The whole built-in list, not cut to the search's 30 entries.
  for (const char* blank : {"", "   ", "\t \n"}) {
    auto r = block_on(search_yahoo_symbols(*a, blank, std::nullopt, RequestPriority::High));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, default_us_symbols()) << '"' << blank << '"';
    // Pins the length of the built-in list; the directory test relies on it when it looks for the
    // first added listing at index 36.
    EXPECT_EQ(r->size(), 36u);
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST(YahooSearch, LocalMatchesComeFirstAndHitsAreFiltered) {
  test::YahooService service;
  // Three of these hits survive. The others fall out for an unmapped or absent exchange, a kind
  // that is absent, unsupported or in lower case, a symbol with '=' or ':', a blank symbol, or a
  // code already listed. The last one repeats APLE in lower case on another exchange, so in a
  // search the code alone decides what is a repeat.
  service.on("/v1/finance/search", search_reply(R"(
    {"symbol":"AAPL","shortname":"Apple Inc.","exchange":"NMS","quoteType":"EQUITY"},
    {"symbol":"APLE","shortname":"Apple Hospitality","longname":"Apple Hospitality REIT","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":" aplx ","longname":"Long Name Only","exchange":" nms ","quoteType":"ETF"},
    {"symbol":"APPX","exchange":"PCX","quoteType":"INDEX"},
    {"symbol":"APOTC","shortname":"Pink","exchange":"PNK","quoteType":"EQUITY"},
    {"symbol":"APNOEX","shortname":"No exchange","quoteType":"EQUITY"},
    {"symbol":"APFUND","shortname":"Fund","exchange":"NAS","quoteType":"MUTUALFUND"},
    {"symbol":"APLOW","shortname":"Lower kind","exchange":"NAS","quoteType":"equity"},
    {"symbol":"APNOKIND","shortname":"No kind","exchange":"NAS"},
    {"symbol":"ES=F","shortname":"Future","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":"BTC:USD","shortname":"Pair","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":"   ","shortname":"Blank","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":"aple","shortname":"Repeat on another exchange","exchange":"ASE","quoteType":"EQUITY"})"));
  auto r = block_on(search_yahoo_symbols(*public_adapter(service), " aapl ", Market::US, RequestPriority::High));
  ASSERT_TRUE(r) << r.error().debug();
  // The surrounding blanks are gone but the lower case is kept in what the service is asked.
  EXPECT_EQ(service.targets(),
            std::vector<std::string>{"/v1/finance/search?q=aapl&quotesCount=25&newsCount=0&enableFuzzyQuery=false"});
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"US:NASDAQ:AAPL", "US:NYSE:APLE", "US:NASDAQ:APLX", "US:ARCA:APPX"}));
  const auto defaults = default_us_symbols();
  EXPECT_EQ((*r)[0], defaults[1]);  // the built-in entry, not the service's copy
  // The display name falls back in steps: shortname, then longname, then the code itself. The next
  // two entries show the second and third step.
  EXPECT_EQ((*r)[1].displayName, "Apple Hospitality");
  EXPECT_EQ((*r)[2].displayName, "Long Name Only");
  EXPECT_EQ((*r)[3].displayName, "APPX");
  // Starts at 1 because entry 0 was already compared whole with the built-in one.
  for (std::size_t i = 1; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].baseAsset, (*r)[i].id.code);
    EXPECT_EQ((*r)[i].quoteAsset, "USD");
    EXPECT_EQ((*r)[i].meta, us_market_meta());
  }

  // The query keeps its case and is percent-encoded.
  block_on(search_yahoo_symbols(*public_adapter(service), "S&P 500", std::nullopt, RequestPriority::High));
  // Looks at the last target because the service still holds the request of the first search.
  EXPECT_EQ(test::query_param(service.targets().back(), "q"), "S%26P%20500");
}

TEST(YahooSearch, ThirtyEntriesAtMost) {
  test::YahooService service;
  service.on("/v1/finance/search", search_reply(R"(
    {"symbol":"IA","exchange":"NYQ","quoteType":"EQUITY"},{"symbol":"IB","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":"IC","exchange":"NYQ","quoteType":"EQUITY"},{"symbol":"ID","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":"IE","exchange":"NYQ","quoteType":"EQUITY"})"));
  auto a = public_adapter(service);
  // The local list is asked with "I" and the search with "i", so the equality below also shows
  // that case does not matter for local matches.
  const auto local = match_default_symbols(a->default_symbols(), "I");
  // Guards the begin() + 30 below. With 30 local matches the limit is already used up, so the five
  // hits of the service find no room.
  ASSERT_GE(local.size(), 30u);
  auto r = block_on(search_yahoo_symbols(*a, "i", std::nullopt, RequestPriority::High));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<SymbolInfo>(local.begin(), local.begin() + 30));
}

TEST(YahooSearch, MatchesCodesAndDisplayNames) {
  const auto defaults = default_us_symbols();
  // Returns the codes in the order of the matches, so the expectations fix that order too.
  auto codes = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const auto& s : match_default_symbols(defaults, q)) out.push_back(s.id.code);
    return out;
  };
  EXPECT_EQ(codes("BRK"), std::vector<std::string>{"BRK-B"});
  // None of these codes contains MICRO, so they are found through their display names.
  EXPECT_EQ(codes("MICRO"), (std::vector<std::string>{"MSFT", "AMD", "MSTR", "MU"}));
  EXPECT_TRUE(codes("ZZZZ").empty());
}

TEST(YahooSearch, FailuresOfTheServiceFailSearchAndDirectory) {
  test::YahooService service;
  service.on("/v1/finance/search", http_reply(500, "{}"));
  auto a = public_adapter(service);
  // "aapl" has a match in the built-in list, yet the failed request fails the whole search instead
  // of returning the local part.
  auto search = block_on(search_yahoo_symbols(*a, "aapl", Market::US, RequestPriority::High));
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().message(), "upstream network error: Market API returned HTTP 500 Internal Server Error");
  auto directory = block_on(a->load_symbol_directory(RequestPriority::High));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), search.error());

  // An answer without its list of hits does not read.
  service.on("/v1/finance/search", http_reply(200, R"({"news":[]})"));
  search = block_on(a->search_symbols("aapl", Market::US, RequestPriority::High));
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().kind, MarketErrorKind::Parse);
  // rfind with position 0 is a test for a prefix; the column after "1:" is left open.
  EXPECT_EQ(search.error().text.rfind("Invalid market data (Data at 1:", 0), 0u) << search.error().text;

  // Without an address nothing is sent.
  auto unset = YahooAdapter::create(service.config());
  search = block_on(unset->search_symbols("aapl", Market::US, RequestPriority::High));
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error(), MarketError::invalid_config("Set your market API address in Data sources."));
  // The three are the failed search, the directory and the unreadable answer. The adapter without
  // an address added none.
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST(YahooSearch, TheDirectoryIsTheBuiltInListThenNewListings) {
  test::YahooService service;
  service.on("/v1/finance/search", search_reply(R"(
    {"symbol":"AAPL","exchange":"NMS","quoteType":"EQUITY"},
    {"symbol":"MSFT","shortname":"Microsoft on NYSE","exchange":"NYQ","quoteType":"EQUITY"},
    {"symbol":"NVDA","exchange":"NMS","quoteType":"EQUITY"},
    {"symbol":"AAPB","shortname":"Leveraged AAPL","exchange":"NGM","quoteType":"ETF"})"));
  auto r = block_on(public_adapter(service)->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(service.targets(),
            std::vector<std::string>{"/v1/finance/search?q=AAPL&quotesCount=25&newsCount=0&enableFuzzyQuery=false"});
  const auto defaults = default_us_symbols();
  // AAPL and NVDA are already in the list. MSFT counts as new because the directory compares the
  // whole id, exchange included, unlike the search, which goes by code.
  ASSERT_EQ(r->size(), defaults.size() + 2);
  // Safe to walk r this far because the size was asserted first.
  EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), r->begin()));
  EXPECT_EQ((*r)[36].id, us("NYSE", "MSFT"));
  EXPECT_EQ((*r)[36].displayName, "Microsoft on NYSE");
  EXPECT_EQ((*r)[37].id, us("NASDAQ", "AAPB"));
}

// Real answers mix in news-site hits that name no instrument at all; they are not
// listings, and one of them must not make the whole answer unreadable.
TEST(YahooSearch, HitsWithoutASymbolAreSkipped) {
  test::YahooService service;
  service.on("/v1/finance/search", search_reply(R"(
    {"name":"Apple Insider","permalink":"apple-insider","isYahooFinance":false},
    {"symbol":"AAPB","shortname":"Leveraged AAPL","exchange":"NGM","quoteType":"ETF"},
    {"symbol":null,"name":"Null symbol","exchange":"NMS","quoteType":"EQUITY"},
    {"name":"No symbol but listed","exchange":"NMS","quoteType":"EQUITY"})"));
  auto a = public_adapter(service);
  auto search = block_on(a->search_symbols("aap", Market::US, RequestPriority::High));
  ASSERT_TRUE(search) << search.error().text;
  // AAPL is no hit of the service here; it comes from the built-in list, which "aap" matches.
  EXPECT_EQ(ids(*search), (std::vector<std::string>{"US:NASDAQ:AAPL", "US:NASDAQ:AAPB"}));

  auto directory = block_on(a->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(directory) << directory.error().text;
  const auto defaults = default_us_symbols();
  ASSERT_EQ(directory->size(), defaults.size() + 1);
  EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), directory->begin()));
  EXPECT_EQ(directory->back().id, us("NASDAQ", "AAPB"));
}

TEST(YahooSearch, MapsTheServicesExchangeCodes) {
  // Pairs of service code and listing, where nullopt means the code is not accepted. " nyq " shows
  // that case and outer blanks are ignored, "NY Q" that an inner blank is not.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"NASDAQ", "NASDAQ"}, {"NMS", "NASDAQ"}, {"NGM", "NASDAQ"},     {"NCM", "NASDAQ"},  {"NAS", "NASDAQ"},
      {"NYSE", "NYSE"},     {"NYQ", "NYSE"},   {"SNP", "NYSE"},       {"DJI", "NYSE"},    {"NIM", "NYSE"},
      {"ARCA", "ARCA"},     {"BATS", "ARCA"},  {"PCX", "ARCA"},       {"BTS", "ARCA"},    {"AMEX", "AMEX"},
      {"ASE", "AMEX"},      {" nyq ", "NYSE"}, {"PNK", std::nullopt}, {"", std::nullopt}, {"NY Q", std::nullopt},
  };
  for (const auto& [code, listing] : cases) EXPECT_EQ(yahoo_exchange_for_code(code), listing) << code;
}

}  // namespace
}  // namespace qx::adapters
