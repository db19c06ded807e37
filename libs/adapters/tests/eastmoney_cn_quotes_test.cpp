#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/testing/parse.hpp"

namespace qx::adapters {
namespace {

using test::sym;

// `total` stays 9 whatever rows are passed, so the expected quote counts can come only from
// `diff`.
std::string quote_list(const std::string& rows) { return test::ok(R"({"rc":0,"data":{"total":9,"diff":[)" + rows + "]}}"); }

std::vector<QuotePtr> quotes_ok(const EastmoneyCnAdapter& a, std::vector<SymbolId> symbols) {
  auto q = test::block_on(a.fetch_quotes(std::move(symbols), RequestPriority::High));
  // A fatal `ASSERT_TRUE` needs a void function, so a failure is recorded here and an empty list
  // returned; callers that index the list must check its size first.
  EXPECT_TRUE(q) << q.error().debug();
  return q ? q->quotes : std::vector<QuotePtr>{};
}

TEST(EmCnQuotes, OneRequestPerThirtySymbolsWithExactTarget) {
  test::EastmoneyService svc;
  svc.on([](const test::RecordedRequest&) { return quote_list(""); });
  auto a = svc.adapter();
  EXPECT_TRUE(quotes_ok(*a, {}).empty());
  EXPECT_TRUE(svc.targets().empty());

  quotes_ok(*a, {sym("CN:SSE:600519"), sym("CN:SZSE:000858")});
  ASSERT_EQ(svc.targets().size(), 1u);
  EXPECT_EQ(svc.targets()[0], "/api/qt/ulist.np/get?fltt=2&secids=1.600519,0.000858&fields=f12,f14,f2,f3,f5,f13,f124,f18");

  std::vector<SymbolId> many;
  // The codes run from 600010 to 600040, so the batches hold 30 and 1, and the last code travels
  // alone. Target 0 belongs to the earlier two-symbol request.
  for (int i = 0; i < 31; ++i) many.push_back(sym("CN:SSE:6000" + std::to_string(10 + i)));
  quotes_ok(*a, many);
  const auto targets = svc.targets();
  ASSERT_EQ(targets.size(), 3u);
  const auto count = [](const std::string& t) {
    const std::string v = *test::query_value(t, "secids");
    return std::count(v.begin(), v.end(), ',') + 1;
  };
  EXPECT_EQ(count(targets[1]), 30);
  EXPECT_EQ(count(targets[2]), 1);
  EXPECT_EQ(*test::query_value(targets[2], "secids"), "1.600040");

  // A code that would break the query is sent encoded.
  SymbolId odd;
  odd.market = Market::CN;
  odd.exchange = "SSE";
  odd.code = "60&x=1";
  quotes_ok(*a, {odd});
  EXPECT_EQ(*test::query_value(svc.targets().back(), "secids"), "1.60%26x%3D1");
}

TEST(EmCnQuotes, RowsBecomeQuotesOrAreSkipped) {
  test::EastmoneyService svc;
  svc.on([](const test::RecordedRequest&) {
    // `f13` and `f12` together identify a row, which keeps the two 000001 listings apart. A price
    // in `f2` that is a dash, null, zero or negative drops the row, as does a code that is missing
    // or was not asked for. Three of the nine rows remain.
    return quote_list(
        R"({"f2":1700.5,"f3":-1.25,"f5":-3,"f12":"600519","f13":1,"f14":"贵州茅台","f18":1690,"f124":1709600000},)"
        R"({"f2":10,"f3":"-","f5":0,"f12":"000001","f13":0,"f18":0,"f124":1709600000.5},)"
        R"({"f2":3000,"f5":12,"f12":"000001","f13":1,"f124":"x"},)"
        R"({"f2":"-","f12":"000858","f13":0},)"
        R"({"f2":null,"f12":"000858","f13":0},)"
        R"({"f2":0,"f12":"000858","f13":0},)"
        R"({"f2":-1,"f12":"000858","f13":0},)"
        R"({"f2":5,"f12":"300750","f13":0},)"
        R"({"f2":7})");
  });
  svc.set_now(1709600001234);
  auto a = svc.adapter();
  auto quotes = quotes_ok(*a, {sym("CN:SSE:600519"), sym("CN:SZSE:000001"), sym("CN:SSE:000001"),
                               sym("CN:SZSE:000858"), sym("CN:SSE:600519")});
  // Two listings share code 000001; the repeated 600519 is asked for once.
  EXPECT_EQ(*test::query_value(svc.targets()[0], "secids"), "1.600519,0.000001,1.000001,0.000858");
  ASSERT_EQ(quotes.size(), 3u);

  const QuoteSnapshot& moutai = *quotes[0];
  EXPECT_EQ(moutai.symbol, sym("CN:SSE:600519"));
  EXPECT_EQ(moutai.last, 1700.5);
  EXPECT_EQ(moutai.changePct, -1.25);
  EXPECT_EQ(moutai.volume, -3);
  // `f124` is in seconds and `ts` in milliseconds: 1709600000 becomes 1709600000000.
  EXPECT_EQ(moutai.ts, 1709600000000);
  EXPECT_EQ(moutai.receivedAt, 1709600001234);
  EXPECT_EQ(moutai.source, QuoteSource::Ticker);
  EXPECT_EQ(moutai.facts.provider, "");
  EXPECT_EQ(moutai.facts.session, SessionKind::REGULAR);
  EXPECT_FALSE(moutai.facts.marketClosed);
  EXPECT_EQ(moutai.facts.dayBase, (PricePoint{1690, std::nullopt}));
  EXPECT_FALSE(moutai.facts.dayLots);  // negative volume
  EXPECT_FALSE(moutai.facts.regular);

  const QuoteSnapshot& bank = *quotes[1];
  EXPECT_EQ(bank.symbol, sym("CN:SZSE:000001"));
  // A dash in `f3` empties just this field and the quote stays. Likewise a zero `f18` gives no day
  // base, while a zero volume is a real value and fills `dayLots`.
  EXPECT_FALSE(bank.changePct);
  EXPECT_EQ(bank.volume, 0);
  EXPECT_EQ(bank.facts.dayLots, 0);
  EXPECT_FALSE(bank.facts.dayBase);
  EXPECT_FALSE(bank.ts);  // a fractional time

  const QuoteSnapshot& index = *quotes[2];
  EXPECT_EQ(index.symbol, sym("CN:SSE:000001"));
  EXPECT_EQ(index.last, 3000);
  EXPECT_FALSE(index.ts);
}

TEST(EmCnQuotes, FailuresEndTheWholeCall) {
  test::EastmoneyService svc;
  std::vector<std::string> replies;
  std::size_t served = 0;
  // The last reply repeats once the list is used up, and `run` resets the counter so that each
  // call starts at the first one.
  svc.on([&](const test::RecordedRequest&) { return replies.at(std::min(served++, replies.size() - 1)); });
  auto a = svc.adapter();
  std::vector<SymbolId> many;
  for (int i = 0; i < 31; ++i) many.push_back(sym("CN:SSE:6000" + std::to_string(10 + i)));
  const auto run = [&](std::vector<SymbolId> symbols) {
    served = 0;
    return test::block_on(a->fetch_quotes(std::move(symbols), RequestPriority::High));
  };

  // With 31 symbols there are two requests. The quotes of the good one are not handed out once the
  // other is refused.
  replies = {quote_list(R"({"f2":1,"f12":"600010","f13":1})"), test::http_reply(429, "{}")};
  auto limited = run(many);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), MarketError::rate_limited("cn-equities"));

  // `f13` as a string is a parse failure for the whole reply, unlike the text tolerated in `f2`,
  // `f3` or `f124`.
  replies = {quote_list(R"({"f2":1,"f12":"600519","f13":"1"})")};
  auto bad = run({sym("CN:SSE:600519")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, MarketErrorKind::Parse);
  EXPECT_EQ(bad.error().text.rfind("Invalid market data (Data at ", 0), 0u) << bad.error().text;

  for (std::string body : {R"({"data":null})", R"({"rc":0})", R"({"data":{"diff":null}})", R"({"data":{}})"}) {
    replies = {test::ok(body)};
    auto none = run({sym("CN:SSE:600519")});
    ASSERT_TRUE(none) << body;
    EXPECT_TRUE(none->quotes.empty());
  }
  // `diff` has to be an array; an object keyed by position is refused even though it holds a row.
  replies = {test::ok(R"({"data":{"diff":{"0":{"f2":1}}}})")};
  EXPECT_EQ(run({sym("CN:SSE:600519")}).error().kind, MarketErrorKind::Parse);
}

}  // namespace
}  // namespace qx::adapters
