/*
 * Points the address detection at loopback servers that imitate different market data services,
 * and checks the source id or failure word it answers with. Just as important is what it sent:
 * several tests count the recorded requests or read their paths and headers, to show which probes
 * ran and which were skipped. A small wrapper turns success and failure into one string, so a
 * table can hold either. The last server serves a single connection at a time, which shows whether
 * the probes release their connections.
 */
#include "qx/adapters/detect.hpp"

#include <poll.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::http_reply;

// Answers by the first prefix of the request target that matches; 404 otherwise.
std::unique_ptr<test::LoopbackServer> scripted(std::vector<std::pair<std::string, std::string>> routes,
                                               std::string fallback = http_reply(404, "")) {
  // Routes and fallback are copied into the handler, which outlives this call. The first match
  // wins, so a longer prefix has to be listed before a shorter one that covers it.
  return test::http_server([routes, fallback](const test::RecordedRequest& r) {
    for (const auto& [prefix, reply] : routes)
      if (r.target.rfind(prefix, 0) == 0) return reply;
    return fallback;
  });
}

std::string detect(Market m, const std::string& address, std::optional<std::string> key = {},
                   std::optional<std::string> hint = {}, DetectOptions o = {}) {
  // Success gives the source id and failure gives the error's message, such as "unreachable", so
  // both can be compared with a plain string.
  auto r = block_on(detect_market_api(m, address, std::move(key), std::move(hint), o));
  return r ? *r : r.error().message();
}

// Cuts off the query and sorts, so the comparison does not depend on the order in which the probes
// arrived. Repeated paths are kept, which lets the size serve as a request count.
std::vector<std::string> paths(const test::LoopbackServer& s) {
  std::vector<std::string> out;
  for (const auto& r : s.requests()) out.push_back(r.target.substr(0, r.target.find('?')));
  std::sort(out.begin(), out.end());
  return out;
}

// A list with one US symbol on the BRIDGE exchange, which is what identifies a US bridge. Asked
// for CN, the same list does not count.
const std::string kBridgeUs =
    R"([{"id":"US:BRIDGE:ABC","displayName":"x","meta":{"market":"US","timezone":"UTC","pricePrecision":2,"tickSize":0.01,"sessions":[],"supportsAdjustment":false}}])";

// Same shape, but the symbol is on NASDAQ. It reads as a symbol list and still does not identify a
// bridge.
const std::string kRealExchangesUs =
    R"([{"id":"US:NASDAQ:AAPL","displayName":"Apple","meta":{"market":"US","timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,"sessions":[],"supportsAdjustment":false}}])";

// One address for each reason to refuse: a wrong scheme, user information, a query, a fragment,
// and plain http to a host that is not loopback.
TEST(Detect, RefusesBadAddressesBeforeSendingAnything) {
  auto s = scripted({});
  for (std::string a : {std::string("ftp://127.0.0.1"), "https://user@127.0.0.1:" + std::to_string(s->port()),
                        s->base() + "/?q", s->base() + "#f", std::string("http://10.0.0.2")})
    EXPECT_EQ(detect(Market::US, a), "invalid-address") << a;
  // The last check matters most: three of these addresses point at this running server, and none
  // of them may cause a request.
  EXPECT_TRUE(s->requests().empty());
}

// Each case fixes how several probe results are combined into one answer, as the probes of one
// address can end differently.
TEST(Detect, ClassifiesFirstStageOutcomes) {
  struct Case {
    Market market;
    std::vector<std::pair<std::string, std::string>> routes;
    std::string fallback;
    std::string answer;
  };
  // A refusal says more than a server error: 401 beside 503 gives access-denied, and 429 beside
  // 500 gives rate-limited. A recognised public service wins over a bridge on the same address.
  // The kline row needs six fields, so the one ending at 4 is refused, and so is valid JSON
  // followed by stray text.
  const Case cases[] = {
      {Market::US, {}, http_reply(200, "{}"), "unsupported-format"},
      {Market::US, {{"/v8/", http_reply(401, "")}, {"/api/qt/", http_reply(503, "")}}, http_reply(404, ""), "access-denied"},
      {Market::US, {{"/v8/", http_reply(429, "")}, {"/api/qt/", http_reply(500, "")}}, http_reply(404, ""), "rate-limited"},
      {Market::US, {{"/v8/", http_reply(451, "")}}, http_reply(404, ""), "access-denied"},
      {Market::US, {{"/symbols", http_reply(200, kBridgeUs)}}, http_reply(404, ""), "bridge-us"},
      {Market::US,
       {{"/symbols", http_reply(200, kBridgeUs)},
        {"/api/qt/", http_reply(200, R"({"data":{"klines":["2024-01-02,1,2,3,4,5"]}})")}},
       http_reply(404, ""), "us-eastmoney"},
      {Market::US, {{"/api/qt/", http_reply(200, R"({"data":{"klines":["2024-01-02,1,2,3,4"]}})")}}, http_reply(404, ""),
       "unsupported-format"},
      {Market::US, {{"/v1/finance/search", http_reply(200, R"({"quotes":[]} x)")}}, http_reply(404, ""),
       "unsupported-format"},
      // A symbol list that lacks a symbol of the market on BRIDGE is a bridge missing what
      // identifies it, not an unknown format.
      {Market::CN, {{"/symbols", http_reply(200, kBridgeUs)}}, http_reply(404, ""), "bridge-no-symbol"},
      {Market::US, {{"/symbols", http_reply(200, kRealExchangesUs)}}, http_reply(404, ""), "bridge-no-symbol"},
      {Market::US, {{"/symbols", http_reply(200, "[]")}}, http_reply(404, ""), "bridge-no-symbol"},
      {Market::US, {{"/symbols", http_reply(200, "{\"symbols\":[]}")}}, http_reply(404, ""), "unsupported-format"},
      {Market::CN, {{"/api/suggest/", http_reply(200, R"({"QuotationCodeTable":{"Data":[]}})")}}, http_reply(404, ""),
       "cn-equities"},
      {Market::CRYPTO, {{"/api/v5/", http_reply(200, R"({"code":0,"data":[{"instId":"A","baseCcy":"B"}]})")}},
       http_reply(404, ""), "unsupported-format"},
      {Market::CRYPTO, {{"/api/v2/spot/", http_reply(200, R"({"code":"00000","data":[{"symbol":"A","baseCoin":"B"}]})")}},
       http_reply(404, ""), "bitget"},
  };
  for (const auto& c : cases) {
    auto s = scripted(c.routes, c.fallback);
    EXPECT_EQ(detect(c.market, s->base()), c.answer) << c.answer;
  }
}

TEST(Detect, CryptoFallsBackToTheDerivativeVenues) {
  // The first symbol is halted and lacks the other fields, so the check has to look past it to the
  // trading perpetual contract.
  const std::string usdm =
      R"({"symbols":[{"status":"BREAK"},{"status":"TRADING","contractType":"PERPETUAL","symbol":"BTCUSDT","baseAsset":"BTC","quoteAsset":"USDT","filters":[{"filterType":"PRICE_FILTER","tickSize":"0.10"}]}]})";
  auto venue = scripted({{"/fapi/v1/exchangeInfo", http_reply(200, usdm)}});
  EXPECT_EQ(detect(Market::CRYPTO, venue->base()), "binance-usdm");
  EXPECT_EQ(venue->requests().size(), 4u + 7u);  // three public candidates, the bridge, seven venues

  // Recognised in the first stage, so the seven derivative venues are never asked.
  auto spot = scripted({{"/api/v3/exchangeInfo", http_reply(200, R"({"symbols":[{"baseAsset":"BTC","quoteAsset":"USDT"}]})")}});
  EXPECT_EQ(detect(Market::CRYPTO, spot->base()), "binance");
  EXPECT_EQ(spot->requests().size(), 4u);  // no venue stage

  // A hint replaces the search: only the hinted venue's path is requested, and when that fails the
  // answer is final, with no fallback to the others.
  auto hinted = scripted({});
  EXPECT_EQ(detect(Market::CRYPTO, hinted->base(), std::nullopt, "okx-swap"), "unsupported-format");
  EXPECT_EQ(paths(*hinted), (std::vector<std::string>{"/api/v5/public/instruments"}));
  auto spot_hint = scripted({});
  EXPECT_EQ(detect(Market::CRYPTO, spot_hint->base(), std::nullopt, "okx"), "unsupported-format");
  EXPECT_EQ(spot_hint->requests().size(), 1u);  // the spot candidate only
}

TEST(Detect, KeyedProbesForUsAddresses) {
  auto finnhub = scripted({{"/api/v1/quote", http_reply(200, R"({"c": 187.5})")}});
  EXPECT_EQ(detect(Market::US, finnhub->base(), "tok"), "us-finnhub");
  auto reqs = finnhub->requests();
  // Looked up by path, because the position of the quote request among the other probes is not
  // fixed.
  auto quote = std::find_if(reqs.begin(), reqs.end(), [](auto& r) { return r.target.rfind("/api/v1/quote", 0) == 0; });
  ASSERT_NE(quote, reqs.end());
  // The key travels in this header alone. Sending it as Authorization as well would be a change in
  // what the service receives.
  EXPECT_EQ(quote->header("X-Finnhub-Token"), "tok");
  EXPECT_EQ(quote->header("Authorization"), std::nullopt);
  EXPECT_EQ(paths(*finnhub).size(), 5u);  // no Alpaca probe: "tok" has no separator

  // The price must be a JSON number above zero. The text "5" is refused although it looks like a
  // valid price.
  for (std::string c : {"0", "-1", "\"5\""}) {
    auto s = scripted({{"/api/v1/quote", http_reply(200, "{\"c\": " + c + "}")}});
    EXPECT_EQ(detect(Market::US, s->base(), "tok"), "unsupported-format") << c;
  }
  // With a key, a 451 gives unsupported-format, unlike the 451 without a key in the first-stage
  // table, which gives access-denied.
  auto denied = scripted({{"/api/v1/quote", http_reply(451, "")}});
  EXPECT_EQ(detect(Market::US, denied->base(), "tok", "us-finnhub"), "unsupported-format");

  // The key is split at the colon and its halves go into separate headers. The hint limits
  // detection to this one request.
  auto alpaca = scripted({{"/v2/stocks/", http_reply(200, R"({"trade":{"p":12.5}})")}});
  EXPECT_EQ(detect(Market::US, alpaca->base(), "KEY:SECRET", "us-alpaca"), "us-alpaca");
  ASSERT_EQ(alpaca->requests().size(), 1u);
  EXPECT_EQ(alpaca->requests()[0].header("APCA-API-KEY-ID"), "KEY");
  EXPECT_EQ(alpaca->requests()[0].header("APCA-API-SECRET-KEY"), "SECRET");

  auto unavailable = scripted({{"/v2/stocks/", http_reply(503, "")}});
  EXPECT_EQ(detect(Market::US, unavailable->base(), "KEY:SECRET", "us-alpaca"), "unsupported-format");

  // Two hints that cannot be followed: one needs a key and has none, the other names a source
  // outside the US market. Both must be answered without sending a request.
  auto nokey = scripted({});
  EXPECT_EQ(detect(Market::US, nokey->base(), std::nullopt, "us-finnhub"), "unsupported-format");
  EXPECT_TRUE(nokey->requests().empty());
  EXPECT_EQ(detect(Market::US, nokey->base(), "tok", "binance"), "unsupported-format");
  EXPECT_TRUE(nokey->requests().empty());
}

TEST(Detect, TimeoutsAndTheOverallDeadlineAnswerUnreachable) {
  auto slow = test::http_server([](const test::RecordedRequest&) {
    std::this_thread::sleep_for(600ms);
    return http_reply(200, "{}");
  });
  // Each limit is tested by itself. Here a single probe gives up after 100 ms, well before the
  // server's 600 ms reply; below, the probe limit keeps its default and the 150 ms overall
  // deadline has to end the wait.
  DetectOptions quick;
  quick.probe_timeout = 100ms;
  EXPECT_EQ(detect(Market::CN, slow->base(), std::nullopt, std::nullopt, quick), "unreachable");
  DetectOptions short_deadline;
  short_deadline.deadline = 150ms;
  EXPECT_EQ(detect(Market::CN, slow->base(), std::nullopt, std::nullopt, short_deadline), "unreachable");
}

// Like Python's plain HTTPServer speaking HTTP/1.1: one connection at a time, kept open
// for further requests until the client closes it or asks to ("Connection: close"), or
// it lies idle for 8 s; a second connection waits meanwhile. Unknown paths answer 404.
std::unique_ptr<test::LoopbackServer> one_connection_at_a_time(std::string symbols) {
  auto gate = std::make_shared<std::mutex>();
  // The handler needs the server to record requests, but the server is built from the handler.
  // This shared slot starts out null and is filled right after construction, before the caller can
  // learn the address and connect.
  auto holder = std::make_shared<test::LoopbackServer*>(nullptr);
  auto server = std::make_unique<test::LoopbackServer>([gate, holder, symbols](test::TcpConn& s) {
    // Held until the handler returns, so a second connection waits for the whole life of the first
    // and not just for one request.
    std::lock_guard serving(*gate);
    for (;;) {
      pollfd fd{s.native_handle(), POLLIN, 0};
      // Zero means 8 seconds without data and a negative value an error; both end this connection
      // and let the next one in.
      if (::poll(&fd, 1, 8000) <= 0) return;
      test::RecordedRequest req;
      try {
        req = test::parse_head(test::read_head(s));
      } catch (...) {
        return;  // the client closed the connection
      }
      (*holder)->record(req);
      const bool listed = req.target.rfind("/symbols", 0) == 0;
      const std::string body = listed ? symbols : "{}";
      // The length is sent because the connection may stay open: the client cannot take the
      // closing of the connection as the end of the body.
      const std::string reply = std::string(listed ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
      s.write(reply);
      // Returning releases the lock at once. A client that does not send this header keeps the
      // others waiting until it closes or the idle time runs out.
      if (req.header("Connection") == "close") return;
    }
  });
  *holder = server.get();
  return server;
}

TEST(Detect, ABridgeServingOneConnectionAtATimeIsRecognisedAtOnce) {
  const std::string cn =
      R"([{"id":"CN:BRIDGE:DEMO","displayName":"x","meta":{"market":"CN","timezone":"Asia/Shanghai","pricePrecision":2,"tickSize":0.01,"sessions":[],"supportsAdjustment":false}}])";
  auto s = one_connection_at_a_time(cn);
  EXPECT_EQ(detect(Market::CN, s->base()), "bridge-cn");
  // Without closing each probe's connection the probes behind the first one wait for
  // its idle time-out and fail after 6 s; every probe must say it closes.
  EXPECT_EQ(s->requests().size(), 3u);
  // Checked on each request and not just the first, since one probe that keeps its connection is
  // enough to block those behind it.
  for (const auto& r : s->requests()) EXPECT_EQ(r.header("Connection"), "close") << r.target;
}

TEST(Detect, JsonPointerAndBridgeSymbols) {
  auto v = *json::parse_json(R"({"a":[{"b~c":1,"d/e":2}],"q":null})");
  // In a JSON pointer "~0" stands for "~" and "~1" for "/", so these two reach the keys "b~c" and
  // "d/e".
  EXPECT_EQ(json_pointer(v, "/a/0/b~0c")->as_u64(), 1u);
  EXPECT_EQ(json_pointer(v, "/a/0/d~1e")->as_u64(), 2u);
  // A missing place gives a null pointer: index 1 is past the end of a one-element array, and "01"
  // is not a valid index because of its leading zero. A JSON null that is present, as at "/q", is
  // found and returned as a value.
  EXPECT_EQ(json_pointer(v, "/a/1"), nullptr);
  EXPECT_EQ(json_pointer(v, "/a/01"), nullptr);
  EXPECT_TRUE(json_pointer(v, "/q")->is_null());
  // Dropping the opening bracket of the constant joins its symbol to the two bad entries. A number
  // and an unreadable id are skipped, and the search goes on to the valid symbol after them.
  auto bridge = *json::parse_json("[1, {\"id\":\"bad\"}, " + kBridgeUs.substr(1));
  EXPECT_TRUE(json_has_bridge_symbol(bridge, Market::US));
  EXPECT_FALSE(json_has_bridge_symbol(bridge, Market::CN));
  EXPECT_FALSE(json_has_bridge_symbol(*json::parse_json("{}"), Market::US));
}

}  // namespace
}  // namespace qx::adapters
