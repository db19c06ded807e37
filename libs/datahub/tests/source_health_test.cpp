// What a source's record (the provider status's last error and last sync, the rule that
// calls a source failed, the watchlist's issues) and its quotes say while the source
// answers, but only with errors: every kind of source, on a loopback stand-in that first
// serves its quote and then answers every request with an error status or a body that
// does not read, then serves again.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "../../adapters/tests/loopback_server.hpp"
#include "hub_test_kit.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/adapters/finnhub/finnhub.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"

namespace qx {
namespace {

using namespace hubtest;

constexpr std::int64_t kHealthNow = 1'700'000'000'000;  // the hub's clock: Tuesday 14 November 2023, 22:13 UTC
// Seconds, where the hub's clock above counts milliseconds: 10,000 s, or 2 h 46 min 40 s, before
// it and still on the same UTC day. Families whose source states milliseconds multiply it by 1000.
constexpr std::int64_t kHealthQuoteS = 1'699'990'000;   // the quotes' time, a few hours before
constexpr std::int64_t kHealthDay = 86'400'000;

// A target without a query passes through whole: find then gives npos, and substr(0, npos) is the
// full string.
std::string health_path(const test::RecordedRequest& r) { return r.target.substr(0, r.target.find('?')); }

// High and low are set one above and one below the close, so the bar stays consistent whatever
// close is given. The time goes out as given, in milliseconds.
std::string health_bridge_bar(std::int64_t t, double close) {
  return "{\"time\":" + std::to_string(t) + ",\"open\":" + std::to_string(close) +
         ",\"high\":" + std::to_string(close + 1) + ",\"low\":" + std::to_string(close - 1) +
         ",\"close\":" + std::to_string(close) + ",\"volume\":1000}";
}

// One kind of source: its provider, a symbol it serves, how its adapter is made on a
// stand-in, and the stand-in's answer that serves the symbol's quote.
struct SourceFamily {
  const char* name;
  std::string provider;
  SymbolId symbol;
  // Takes the fixture because an adapter may need the hub's fake clock, as the bridge does; the
  // other families ignore it.
  std::function<AdapterPtr(const HubFixture&)> make;
  // Handed to the fixture when the provider is enabled; empty for a source that is used without a
  // key.
  std::optional<std::string> key;
  std::function<std::string(const test::RecordedRequest&)> serve;
};

std::vector<SourceFamily> families() {
  std::vector<SourceFamily> out;
  out.push_back({"local bridge", "bridge-us", sym(Market::US, "NASDAQ", "AAPL"),
                 [](const HubFixture& f) -> AdapterPtr {
                   // The lambda keeps its own copy of the clock pointer instead of a reference to
                   // the fixture, and reads the time on each call, so later advances of the clock
                   // reach the adapter.
                   return adapters::BridgeAdapter::create(Market::US, {}, [c = f.clock] { return c->wall_ms(); });
                 },
                 std::nullopt,
                 [](const test::RecordedRequest& r) {
                   // Any other path gets an empty list with status 200, which still reads as an
                   // answer.
                   if (health_path(r) != "/bars") return test::http_reply(200, "[]");
                   // Rounds the clock down to midnight UTC: 1,700,000,000,000 becomes
                   // 1,699,920,000,000, and the earlier bar lies exactly one day before that.
                   const std::int64_t today = kHealthNow - kHealthNow % kHealthDay;
                   return test::http_reply(200,
                                           "[" + health_bridge_bar(today - kHealthDay, 148) + "," + health_bridge_bar(today, 150) + "]");
                 }});
  out.push_back({"Yahoo on a mirror", "us-equities", sym(Market::US, "NASDAQ", "AAPL"),
                 [](const HubFixture&) -> AdapterPtr {
                   adapters::YahooConfig c;
                   c.chart_base = "http://127.0.0.1:1";  // the public address is elsewhere: a mirror
                   c.streamer = "ws://127.0.0.1:9";
                   return adapters::YahooAdapter::create(c);
                 },
                 std::nullopt,
                 [](const test::RecordedRequest& r) {
                   const std::string t = std::to_string(kHealthQuoteS);
                   // Quote and spark requests are both answered, with the same price and time, so
                   // the two cannot contradict each other whichever one the adapter asks.
                   if (health_path(r) == "/v7/finance/quote")
                     return test::json_reply(R"({"quoteResponse":{"result":[{"symbol":"AAPL","regularMarketPrice":150,)"
                                             R"("regularMarketPreviousClose":148,"regularMarketTime":)" +
                                             t + "}],\"error\":null}}");
                   if (health_path(r) == "/v8/finance/spark")
                     return test::json_reply(R"({"AAPL":{"timestamp":[)" + t + R"(],"close":[150]}})");
                   return test::http_reply(404, "{}");
                 }});
  out.push_back({"Eastmoney A-shares", "cn-equities", sym(Market::CN, "SSE", "600519"),
                 [](const HubFixture&) -> AdapterPtr {
                   adapters::EastmoneyCnConfig c;
                   c.history_base = c.quote_base = c.search_base = "http://127.0.0.1:1";
                   return adapters::EastmoneyCnAdapter::create(c);
                 },
                 std::nullopt,
                 [](const test::RecordedRequest& r) {
                   // Only the quote list is served. The price of 1700.5 against 1690 is a rise of
                   // about 0.6 percent, which is what the f3 field says.
                   if (health_path(r) != "/api/qt/ulist.np/get") return test::http_reply(404, "{}");
                   return test::json_reply(R"({"rc":0,"data":{"total":1,"diff":[{"f2":1700.5,"f3":0.6,"f5":3,)"
                                           R"("f12":"600519","f13":1,"f18":1690,"f124":)" +
                                           std::to_string(kHealthQuoteS) + "}]}}");
                 }});
  out.push_back({"Finnhub", "us-finnhub", sym(Market::US, "NASDAQ", "AAPL"),
                 [](const HubFixture&) -> AdapterPtr {
                   adapters::FinnhubConfig c;
                   c.rest_base = "http://127.0.0.1:1";
                   c.stream_url = "ws://127.0.0.1:9";
                   // The Finnhub configuration holds a Yahoo configuration of its own; its
                   // addresses are moved to loopback too, so that this part does not keep its
                   // default ones.
                   c.yahoo.chart_base = "http://127.0.0.1:1";
                   c.yahoo.streamer = "ws://127.0.0.1:9";
                   return adapters::FinnhubAdapter::create(c);
                 },
                 "key",
                 [](const test::RecordedRequest& r) {
                   if (health_path(r) != "/api/v1/quote") return test::http_reply(404, "{}");
                   return test::json_reply(R"({"c":150,"pc":148,"t":)" + std::to_string(kHealthQuoteS) + "}");
                 }});
  out.push_back({"OKX spot", "okx", sym(Market::CRYPTO, "OKX", "BTC-USDT"),
                 [](const HubFixture&) -> AdapterPtr {
                   return adapters::ExchangeAdapter::create(adapters::ExchangeVenue::OkxSpot, {}, "http://127.0.0.1:1");
                 },
                 std::nullopt,
                 [](const test::RecordedRequest& r) {
                   // The time in this answer is a quoted string of milliseconds, unlike the bare
                   // seconds of the stock sources above.
                   if (health_path(r) != "/api/v5/market/tickers") return test::http_reply(404, "{}");
                   return test::json_reply(R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT","last":"110",)"
                                           R"("open24h":"100","sodUtc0":"105","vol24h":"1","volCcy24h":"1","ts":")" +
                                           std::to_string(kHealthQuoteS * 1000) + "\"}]}");
                 }});
  out.push_back({"Binance USD-M futures", "binance-usdm", sym(Market::CRYPTO, "BINANCE-USDM", "BTCUSDT"),
                 [](const HubFixture&) -> AdapterPtr {
                   return adapters::ExchangeAdapter::create(adapters::ExchangeVenue::BinanceUsdm, {},
                                                            "http://127.0.0.1:1");
                 },
                 std::nullopt,
                 [](const test::RecordedRequest& r) {
                   // The ticker covers exactly one day: it closes at the quotes' time and opens
                   // 86,400,000 ms earlier. Other paths answer an empty list, not a 404.
                   if (health_path(r) != "/fapi/v1/ticker/24hr") return test::json_reply("[]");
                   return test::json_reply(R"({"symbol":"BTCUSDT","lastPrice":"100.5","priceChangePercent":"-3.5",)"
                                           R"("openPrice":"104","openTime":)" +
                                           std::to_string(kHealthQuoteS * 1000 - kHealthDay) + R"(,"closeTime":)" +
                                           std::to_string(kHealthQuoteS * 1000) + R"(,"volume":"1","quoteVolume":"1"})");
                 }});
  return out;
}

// Answers that are not data.
struct FailureReply {
  const char* name;
  // The complete HTTP response as the server sends it, status line and headers included.
  std::string reply;
};
// The last entry has a success status, so only reading the body can reveal the failure. The array
// lives as long as the program, which lets a test hand out pointers to its replies.
const FailureReply kFailures[] = {
    {"500 with a JSON error",
     test::http_reply(500, R"({"error":"internal error"})", {"Content-Type: application/json"})},
    {"503 with an HTML page",
     test::http_reply(503, "<html><head><title>503</title></head><body>Service Unavailable</body></html>",
                      {"Content-Type: text/html"})},
    {"200 with a body that is not JSON", test::http_reply(200, "<html><body>maintenance</body></html>")},
};

// The family on its stand-in, through the hub, serving until told to fail.
struct SourceThroughTheHub {
  // Null while the source serves, otherwise the reply given to every request. The handler shares
  // ownership, and the atomic lets the test switch it between requests without a lock.
  std::shared_ptr<std::atomic<const std::string*>> failing = std::make_shared<std::atomic<const std::string*>>(nullptr);
  // Declared before the fixture and the hub, so it is destroyed after them and the address they
  // use stays served until they are released.
  std::unique_ptr<test::LoopbackServer> server;
  HubFixture f;
  std::shared_ptr<DataHub> hub;
  // Only a reference: the family must outlive this object. In the test below the loop keeps the
  // vector alive for all its passes.
  const SourceFamily& family;

  explicit SourceThroughTheHub(const SourceFamily& fam) : family(fam) {
    // The handler captures copies of the switch and of the serving function, not this object, so
    // it does not depend on the object's lifetime.
    server = test::http_server([failing = failing, serve = fam.serve](const test::RecordedRequest& r) {
      // Checked before the path is looked at, so every endpoint of the source fails together and
      // no fallback path can still answer.
      if (const std::string* reply = failing->load()) return *reply;
      return serve(r);
    });
    // The order matters: the clock is set before anything can record a time, and the adapter is
    // registered and its provider enabled, with the running server's address, before the hub is
    // built from them.
    f.clock->set_wall_ms(kHealthNow);
    f.registry.register_adapter(fam.make(f), {{fam.symbol.market, fam.symbol.exchange}});
    f.enable(fam.provider, server->base(), fam.key);
    hub = f.build();
  }

  QuoteRound round() { return block_on(hub->quotes().quote_round({family.symbol})); }
  ProviderStatus status() {
    for (auto& s : hub->provider_statuses())
      if (s.id == family.provider) return s;
    // A fatal assertion cannot be used in a function that returns a value, so a missing provider
    // is recorded as a failure and an empty status is returned.
    ADD_FAILURE() << "no status of " << family.provider;
    return {};
  }
  std::optional<QuoteSnapshot> cached() {
    // The cache's mutex is held while the entry is looked up and copied; callers get the copy and
    // may read it after the lock is gone.
    std::lock_guard lock(hub->quotes().cache().m);
    auto it = hub->quotes().cache().map.find(family.symbol);
    if (it == hub->quotes().cache().map.end()) return std::nullopt;
    return it->second;
  }
  bool source_failing() { return hub->source_failing(family.symbol, f.clock->wall_ms()); }
};

// Each of the six families meets each of the three failures on a fresh hub, 18 runs in all. A
// failed ASSERT ends the whole test, so the remaining combinations are then not run.
TEST(SourceHealth, ASourceAnsweringOnlyErrorsFailsAsOneThatIsNotReached) {
  for (const SourceFamily& family : families()) {
    for (const FailureReply& failure : kFailures) {
      SCOPED_TRACE(std::string(family.name) + ", " + failure.name);
      SourceThroughTheHub t(family);

      // Serving: a quote, and a source that answered.
      auto served = t.round();
      ASSERT_EQ(served.quotes.size(), 1u);
      EXPECT_TRUE(served.failed.empty());
      // Kept for comparison: later failed rounds run at a later clock time, so a sync wrongly
      // recorded for them would differ from this value.
      const auto synced = t.status().lastSyncMs;
      ASSERT_EQ(synced, kHealthNow);
      EXPECT_EQ(t.status().lastError, std::nullopt);

      // Failing: every round says so, and nothing of it reads as an answer.
      t.failing->store(&failure.reply);
      t.f.clock->advance_ms(1000);
      auto first = t.round();
      EXPECT_TRUE(first.quotes.empty());
      ASSERT_EQ(first.failed.count(family.symbol), 1u);
      // The round's own error text is the reference: the provider's status and the cached quote
      // must both carry exactly this message.
      const std::string why = first.failed.at(family.symbol).message();
      EXPECT_EQ(t.status().lastError, why);
      EXPECT_EQ(t.status().lastSyncMs, synced);
      // A failed round does not remove the quote from the cache; the entry stays and is marked
      // with the error.
      ASSERT_TRUE(t.cached());
      EXPECT_EQ(t.cached()->facts.error, why);
      // One failed round is not a failed source yet.
      EXPECT_FALSE(t.source_failing());
      EXPECT_TRUE(t.hub->quotes().quote_issues({family.symbol}).empty());

      // Counted from the first failed round, not from the last sync, so the full period has passed
      // by either measure when the next round runs.
      t.f.clock->advance_ms(kSourceFailingAfterMs);
      auto later = t.round();
      EXPECT_TRUE(later.quotes.empty());
      EXPECT_EQ(later.failed.count(family.symbol), 1u);
      EXPECT_EQ(t.status().lastSyncMs, synced);
      EXPECT_TRUE(t.source_failing());
      const auto issues = t.hub->quotes().quote_issues({family.symbol});
      ASSERT_EQ(issues.count(family.symbol), 1u);
      // The fallback text makes a missing error show up as a plain mismatch instead of reading an
      // empty optional.
      EXPECT_EQ(issues.at(family.symbol), t.status().lastError.value_or("<none>"));

      // Serving again: the first answer ends it all.
      t.failing->store(nullptr);
      t.f.clock->advance_ms(1000);
      auto back = t.round();
      EXPECT_TRUE(back.failed.empty());
      EXPECT_EQ(t.status().lastError, std::nullopt);
      // The sync time moves on to the present, 2000 ms plus the failing period after the first
      // one, which shows that this round was recorded as a new answer.
      EXPECT_EQ(t.status().lastSyncMs, t.f.clock->wall_ms());
      EXPECT_FALSE(t.source_failing());
      EXPECT_TRUE(t.hub->quotes().quote_issues({family.symbol}).empty());
      ASSERT_TRUE(t.cached());
      EXPECT_EQ(t.cached()->facts.error, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace qx
