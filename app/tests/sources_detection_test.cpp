// Market API detection against hand-made servers on 127.0.0.1: the exact probes of
// every candidate and stage, the headers that carry the key, the classification of
// answers, the priority of failure codes, refusals that send nothing, and the source
// that is switched on with the checked address.
#include <algorithm>
#include <atomic>
#include <future>
#include <map>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "page_wire.hpp"
#include "sources_kit.hpp"

namespace qx::app {
namespace {

using test::quoted;

// Targets are compared as whole strings, as keys of the scripted tables and in the recorded
// requests, so even a reordered query parameter counts as another probe.
const std::string kChart = "/v8/finance/chart/AAPL?interval=1d&range=5d";
const std::string kSearch = "/v1/finance/search?q=AAPL&quotesCount=1&newsCount=0";
const std::string kUsKline =
    "/api/qt/stock/kline/get?secid=105.AAPL&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56&klt=101&fqt=0&"
    "end=20500101&lmt=1";
const std::string kCnKline =
    "/api/qt/stock/kline/get?secid=1.600519&fields1=f1,f2,f3&fields2=f51,f52,f53,f54,f55,f56&klt=101&fqt=0&"
    "end=20500101&lmt=1";
const std::string kCnSuggest = "/api/suggest/get?input=600519&type=14&count=1";
const std::string kFinnhub = "/api/v1/quote?symbol=AAPL";
const std::string kAlpaca = "/v2/stocks/AAPL/trades/latest?feed=iex";

// Answers each target from the table, anything else with 404.
std::unique_ptr<test::LoopbackServer> scripted(std::map<std::string, std::pair<int, std::string>> table) {
  // The handler keeps its own copy of the table, because it goes on answering after this function
  // has returned.
  return test::http_server([table](const test::RecordedRequest& r) {
    auto it = table.find(r.target);
    if (it == table.end()) return test::http_reply(404, "{}");
    return test::http_reply(it->second.first, it->second.second);
  });
}

// Gives the targets in the order the server recorded them. Tests sort the parts that belong to one
// group of candidates, where only the set of probes is fixed.
std::vector<std::string> targets(const test::LoopbackServer& s) {
  std::vector<std::string> out;
  for (const auto& r : s.requests()) out.push_back(r.target);
  return out;
}

class Detection : public test::SourcesFixture {
 protected:
  // `extra` is pasted right behind the address's closing quote, so it is either empty or starts
  // with a comma and holds whole JSON members. Neither `url` nor `extra` is escaped here.
  std::string add(const std::string& market, const std::string& url, const std::string& extra = "") {
    return call("add_market_api", R"({"market":")" + market + R"(","endpointUrl":")" + url + "\"" + extra + "}");
  }
};

TEST_F(Detection, ProbesEveryUsCandidateThenTheKeyedStageWithTheirOwnHeaders) {
  // An empty table answers each probe with 404, so no candidate ends the search early and both
  // stages show what they send.
  auto server = scripted({});
  // Trailing slashes go; the paths follow the last non-slash character.
  EXPECT_EQ(add("US", server->base() + "///", R"(,"apiKey":"  key-id:secret-key  ")"), quoted("unsupported-format"));
  auto got = targets(*server);
  ASSERT_EQ(got.size(), 6u);
  // Four table candidates come first and two keyed probes last. The size check above has to be an
  // ASSERT, since the iterator offset and the fixed indexes below need six entries.
  std::vector<std::string> first(got.begin(), got.begin() + 4);
  std::sort(first.begin(), first.end());
  std::vector<std::string> want = {kChart, kSearch, kUsKline, "/symbols?market=US"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(first, want);
  // The keyed probes run one after the other, after the candidates failed.
  EXPECT_EQ(got[4], kFinnhub);
  EXPECT_EQ(got[5], kAlpaca);
  const auto requests = server->requests();
  // The key is trimmed before use: the blanks around key-id:secret-key are gone in the Bearer
  // header. The Finnhub header stays absent here, as each stage sends only its own.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].header("authorization"), std::optional<std::string>("Bearer key-id:secret-key"));
    EXPECT_FALSE(requests[i].header("X-Finnhub-Token"));
  }
  EXPECT_EQ(requests[4].header("X-Finnhub-Token"), std::optional<std::string>("key-id:secret-key"));
  EXPECT_FALSE(requests[4].header("authorization"));
  // Alpaca takes the key as a pair split at the colon, key-id and secret-key, while Finnhub above
  // gets the same text unsplit as one token.
  EXPECT_EQ(requests[5].header("APCA-API-KEY-ID"), std::optional<std::string>("key-id"));
  EXPECT_EQ(requests[5].header("APCA-API-SECRET-KEY"), std::optional<std::string>("secret-key"));
  EXPECT_FALSE(requests[5].header("authorization"));
  // An address that nothing recognised changes no provider, so the page hears of no change.
  EXPECT_TRUE(events.take().empty());
}

TEST_F(Detection, ProbesTheCnCandidatesAndTheCryptoStagesByHint) {
  struct Case {
    std::string market, extra;
    std::vector<std::string> targets;
  };
  // A hint narrows the search to the one provider it names. The last row names a known keyed
  // provider, but as no key is given, there is nothing to send for it either.
  const std::vector<Case> cases = {
      {"CN", "", {kCnKline, kCnSuggest, "/symbols?market=CN"}},
      {"CRYPTO", R"(,"providerHint":"okx")", {"/api/v5/public/instruments?instType=SPOT"}},
      {"CRYPTO", R"(,"providerHint":"binance-usdm")", {"/fapi/v1/exchangeInfo"}},
      {"CRYPTO", R"(,"providerHint":"bitget-coin")", {"/api/v2/mix/market/contracts?productType=COIN-FUTURES"}},
      {"CRYPTO", R"(,"providerHint":"bridge-crypto")", {"/symbols?market=CRYPTO"}},
      // A hint that names nothing sends nothing.
      {"CRYPTO", R"(,"providerHint":"nobody")", {}},
      {"US", R"(,"providerHint":"us-finnhub")", {}},
  };
  // Each case gets a new server, so the recorded requests belong to that case alone.
  for (const auto& c : cases) {
    auto server = scripted({});
    EXPECT_EQ(add(c.market, server->base(), c.extra), quoted("unsupported-format")) << c.extra;
    auto got = targets(*server);
    std::sort(got.begin(), got.end());
    auto want = c.targets;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.market << c.extra;
  }
  // Without a hint: the three spot candidates and the bridge, then the seven venues.
  auto server = scripted({});
  EXPECT_EQ(add("CRYPTO", server->base()), quoted("unsupported-format"));
  auto got = targets(*server);
  // Four probes of the first stage plus seven venues. Only the late seven are compared by target
  // below, starting at index 4, which also shows that no venue was asked before the first stage
  // was through.
  ASSERT_EQ(got.size(), 11u);
  const std::vector<std::string> venues = {
      "/fapi/v1/exchangeInfo",
      "/dapi/v1/exchangeInfo",
      "/api/v5/public/instruments?instType=SWAP",
      "/api/v5/public/instruments?instType=FUTURES",
      "/api/v2/mix/market/contracts?productType=USDT-FUTURES",
      "/api/v2/mix/market/contracts?productType=USDC-FUTURES",
      "/api/v2/mix/market/contracts?productType=COIN-FUTURES"};
  std::vector<std::string> late(got.begin() + 4, got.end()), want = venues;
  std::sort(late.begin(), late.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(late, want);
}

// The same status is put to a candidate without a key (okx) and to a keyed one (us-finnhub),
// because the two read it differently. For the keyed probe only 401, 403 and 429 have a meaning of
// their own; 451, 418 and the 5xx answers, which the generic probe tells apart, all become
// unsupported-format.
TEST_F(Detection, ClassifiesGenericAndKeyedProbesApart) {
  struct Case {
    int status;
    std::string generic, keyed;
  };
  const std::vector<Case> cases = {
      {401, "access-denied", "access-denied"},     {403, "access-denied", "access-denied"},
      {451, "access-denied", "unsupported-format"}, {418, "rate-limited", "unsupported-format"},
      {429, "rate-limited", "rate-limited"},        {500, "unreachable", "unsupported-format"},
      {503, "unreachable", "unsupported-format"},   {404, "unsupported-format", "unsupported-format"},
      {302, "unsupported-format", "unsupported-format"},
  };
  for (const auto& c : cases) {
    auto server = test::http_server([&](const test::RecordedRequest&) { return test::http_reply(c.status, "{}"); });
    EXPECT_EQ(add("CRYPTO", server->base(), R"(,"providerHint":"okx")"), quoted(c.generic)) << c.status;
    EXPECT_EQ(add("US", server->base(), R"(,"providerHint":"us-finnhub","apiKey":"tok")"), quoted(c.keyed))
        << c.status;
  }
  // A 200 that is not JSON, or JSON of another shape, is the wrong format.
  auto server = scripted({{"/api/v5/public/instruments?instType=SPOT", {200, "not json"}}, {kFinnhub, {200, "{\"c\":0}"}}});
  // One body is no JSON at all; the other parses but has a price of 0. A `c` of 187.5 is
  // recognised as Finnhub in a later test, so the value counts and not just the presence of the
  // field.
  EXPECT_EQ(add("CRYPTO", server->base(), R"(,"providerHint":"okx")"), quoted("unsupported-format"));
  EXPECT_EQ(add("US", server->base(), R"(,"providerHint":"us-finnhub","apiKey":"tok")"), quoted("unsupported-format"));
  // Nobody listening.
  auto closed = server->base();
  // The address is copied out first because it can't be asked of a destroyed server. With no
  // server left the probe gets no HTTP answer, which is told with the same code as a 500.
  server.reset();
  EXPECT_EQ(add("CRYPTO", closed, R"(,"providerHint":"okx")"), quoted("unreachable"));
}

TEST_F(Detection, FailureCodesHaveAPriority) {
  struct Case {
    std::map<std::string, std::pair<int, std::string>> table;
    std::string answer;
  };
  // The codes rank access-denied, rate-limited, unreachable, unsupported-format, whichever
  // candidate they come from: the first two rows swap 403 and 500 between chart and kline and give
  // the same answer. Targets missing from a table answer 404, the lowest rank, so they never hide
  // a listed status. In the fourth row the 502 outranks a 200 whose body has the wrong shape.
  const std::vector<Case> cases = {
      {{{kChart, {403, ""}}, {kSearch, {429, ""}}, {kUsKline, {500, ""}}}, "access-denied"},
      {{{kChart, {500, ""}}, {kSearch, {429, ""}}, {kUsKline, {403, ""}}}, "access-denied"},
      {{{kChart, {500, ""}}, {kSearch, {429, ""}}}, "rate-limited"},
      {{{kChart, {502, ""}}, {kSearch, {200, "[]"}}}, "unreachable"},
      {{{kSearch, {200, "{\"quotes\":{}}"}}}, "unsupported-format"},
  };
  for (const auto& c : cases) {
    auto server = scripted(c.table);
    EXPECT_EQ(add("US", server->base()), quoted(c.answer));
  }
}

TEST_F(Detection, RefusedAddressesSendNothing) {
  auto server = scripted({});
  const auto port = std::to_string(server->port());
  // The rows cover plain http to a host that is not local, credentials in the address, a query, a
  // fragment, a foreign scheme, text that is no address, and an empty one. The row with
  // credentials points at the live server over http, so a probe sent in spite of the refusal would
  // be recorded.
  const std::vector<std::string> refused = {
      "http://example.com",
      "http://user:pw@127.0.0.1:" + port,
      "https://127.0.0.1:" + port + "/?q=1",
      "https://127.0.0.1:" + port + "/#f",
      "ftp://127.0.0.1:" + port,
      "not an address",
      "",
  };
  for (const auto& url : refused) EXPECT_EQ(add("US", url, R"(,"apiKey":"tok")"), quoted("invalid-address")) << url;
  EXPECT_TRUE(server->requests().empty());
  // A missing endpointUrl is an argument error with its own message, unlike the empty one above,
  // which is read and then refused as an address.
  EXPECT_EQ(call("add_market_api", R"({"market":"US"})"),
            quoted("invalid args `endpointUrl` for command `add_market_api`: command add_market_api missing required "
                   "key endpointUrl"));
}

TEST_F(Detection, TheRecognisedProviderIsSwitchedOnWithTheCheckedAddress) {
  // One listed symbol of the right shape is enough to recognise the bridge. The other candidates
  // get 404 here, and their failures don't count once one has succeeded.
  auto server = scripted({{"/symbols?market=US", {200, R"([{"id":"US:BRIDGE:ABC","displayName":"Abc","meta":{"market":"US","timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,"sessions":[],"supportsAdjustment":false}}])"}}});
  auto answer = json::parse_json(add("US", server->base() + "/", R"(,"apiKey":" bridge-secret ")"));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ(answer->get("id")->as_string(), "bridge-us");
  EXPECT_TRUE(answer->get("enabled")->as_bool());
  // The address is kept in its normalised form, without the trailing slash that was sent, so it is
  // the one that was probed.
  EXPECT_EQ(answer->get("endpointUrl")->as_string(), server->base());
  EXPECT_TRUE(answer->get("hasApiKey")->as_bool());
  auto got = events.take();
  // One successful detection makes exactly one change event, with the provider's id as its quoted
  // payload, and resets the plan monitor once.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(std::string("market-provider-changed"), quoted("bridge-us")));
  EXPECT_EQ(monitor->resets.load(), 1);
  // A table candidate recognised first gets no keyed probe, even with a key.
  const auto sent = targets(*server);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kFinnhub), 0);
}

TEST_F(Detection, AlpacaIsRecognisedAfterFinnhubFailed) {
  // Finnhub's 401 doesn't end the keyed stage: Alpaca is still asked, and its success wins over a
  // code that would otherwise have ranked highest.
  auto server = scripted({{kFinnhub, {401, ""}}, {kAlpaca, {200, R"({"trade":{"p":187.5}})"}}});
  auto answer = json::parse_json(add("US", server->base(), R"(,"apiKey":"id:secret")"));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ(answer->get("id")->as_string(), "us-alpaca");
  EXPECT_TRUE(answer->get("enabled")->as_bool());
  EXPECT_EQ(answer->get("endpointUrl")->as_string(), server->base());
  EXPECT_TRUE(answer->get("hasApiKey")->as_bool());
  auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(std::string("market-provider-changed"), quoted("us-alpaca")));
  // With both answering, Finnhub is the one recognised.
  server = scripted({{kFinnhub, {200, R"({"c":187.5})"}}, {kAlpaca, {200, R"({"trade":{"p":187.5}})"}}});
  answer = json::parse_json(add("US", server->base(), R"(,"apiKey":"id:secret")"));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ(answer->get("id")->as_string(), "us-finnhub");
  EXPECT_EQ(targets(*server).back(), kAlpaca);  // both keyed probes ran
  // Alpaca would answer here, but the hint limits the search to Finnhub. The single recorded
  // target shows that neither Alpaca nor the table candidates were tried.
  server = scripted({{kAlpaca, {200, R"({"trade":{"p":187.5}})"}}});
  EXPECT_EQ(add("US", server->base(), R"(,"apiKey":"id:secret","providerHint":"us-finnhub")"),
            quoted("unsupported-format"));
  EXPECT_EQ(targets(*server), std::vector<std::string>{kFinnhub});
}

// A US bridge whose probe answers once `released` is ready; `probed` is set while it waits.
std::unique_ptr<test::LoopbackServer> us_bridge(std::shared_future<void> released, std::atomic<bool>* probed) {
  return test::http_server([released, probed](const test::RecordedRequest& r) {
    // Other candidates are answered at once, so the bridge's probe is the only one that holds the
    // detection open.
    if (r.target != "/symbols?market=US") return test::http_reply(404, "{}");
    if (probed) *probed = true;
    released.wait();
    return test::http_reply(200, R"([{"id":"US:BRIDGE:ABC","displayName":"Abc","meta":{"market":"US",)"
                                 R"("timezone":"America/New_York","pricePrecision":2,"tickSize":0.01,"sessions":[],)"
                                 R"("supportsAdjustment":false}}])");
  });
}

// Only the arguments, for tests that send through a PageWire and wait for the reply later, where
// `add` would block until the detection is over.
std::string add_args(const std::string& address) { return R"({"market":"US","endpointUrl":")" + address + R"("})"; }

// The US bridge's status as the page lists it.
json::JsonValue bridge_us_status(const std::string& statuses) {
  auto parsed = json::parse_json(statuses);
  if (parsed && parsed->is_array())
    for (const auto& st : parsed->as_array())
      if (st.get("id")->as_string() == "bridge-us") return st;
  // ASSERT macros can't be used in a function that returns a value, so a missing bridge is
  // recorded as a failure with the whole list, and an empty object is returned.
  ADD_FAILURE() << statuses;
  return json::JsonValue(json::JsonObject{});
}

// A market address whose probe waits long holds up none of the page's later provider
// calls, and a change of the recognised provider sent after it stands over it.
TEST_F(Detection, AProbeThatWaitsLetsThePagesLaterProviderCallsGoFirst) {
  std::promise<void> release;
  // Declared before the server, so it is destroyed after it: the server's handler writes to this
  // flag.
  std::atomic<bool> probed{false};
  auto server = us_bridge(release.get_future().share(), &probed);
  const std::string later = "http://127.0.0.1:9/later";
  {
    test::PageWire wire(h.app, h.dispatcher);
    wire.send(900001, "add_market_api", add_args(server->base()), page);
    // The later calls go out only once the probe is known to be waiting. Sent earlier, they could
    // be answered before the probe began, and the test would show nothing about their order.
    ASSERT_TRUE(test::eventually([&] { return probed.load(); }));
    wire.send(900002, "list_provider_statuses", "{}", page);
    wire.send(900003, "update_provider_config",
              R"({"providerId":"bridge-us","enabled":false,"endpointUrl":")" + later + R"("})", page);
    // The probe is still held at this point, so both replies can only have come ahead of it.
    const bool answered = test::eventually([&] { return page->has(900002) && page->has(900003); });
    release.set_value();
    EXPECT_TRUE(answered) << "the page's later calls waited for the probe";
    const auto added = json::parse_json(page->wait(900001).body);
    ASSERT_TRUE(added && added->is_object()) << page->wait(900001).body;
    // The detection still answers with the provider it recognised, although a newer change has
    // settled that provider's address and switch.
    EXPECT_EQ(added->get("id")->as_string(), "bridge-us");
  }
  const auto st = bridge_us_status(call("list_provider_statuses"));
  // Recognition alone would have left the bridge enabled at the server's address; both values here
  // are those of the later update.
  EXPECT_EQ(st.get("endpointUrl")->as_string(), later);
  EXPECT_FALSE(st.get("enabled")->as_bool());
}

// Changes of the recognised provider that the page sent after the address and that were
// refused take effect nowhere: once recognised, the address is what the provider uses.
TEST_F(Detection, ARefusedChangeSentAfterTheAddressLeavesTheAddressToTakeEffect) {
  std::promise<void> release;
  std::atomic<bool> probed{false};
  auto server = us_bridge(release.get_future().share(), &probed);
  const std::string active = "http://127.0.0.1:9/active";
  // The two refusals below depend on this state: the bridge is enabled and `active` is the address
  // in use.
  ASSERT_NE(
      call("update_provider_config", R"({"providerId":"bridge-us","enabled":true,"endpointUrl":")" + active + R"("})")
          .find(R"("enabled":true)"),
      std::string::npos);
  {
    test::PageWire wire(h.app, h.dispatcher);
    wire.send(900011, "add_market_api", add_args(server->base()), page);
    ASSERT_TRUE(test::eventually([&] { return probed.load(); }));
    // Refused because the source is enabled; the next call is refused because it enables the
    // source with an empty address. Both are newer than the detection, yet as neither changed
    // anything, neither may displace it.
    wire.send(900012, "forget_saved_endpoint", R"({"providerId":"bridge-us","endpointUrl":")" + active + R"("})", page);
    wire.send(900013, "update_provider_config", R"({"providerId":"bridge-us","enabled":true,"endpointUrl":""})", page);
    // The outcome is stored and the probe released before the ASSERT, because a failing ASSERT
    // leaves the test at once and the handler would still be waiting.
    const bool answered = test::eventually([&] { return page->has(900012) && page->has(900013); });
    release.set_value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(page->wait(900012).body,
              quoted("invalid provider configuration: Disable the source before removing it."));
    EXPECT_EQ(page->wait(900013).body,
              quoted("invalid provider configuration: Enter the market API address before enabling this source."));
    const auto added = json::parse_json(page->wait(900011).body);
    ASSERT_TRUE(added && added->is_object()) << page->wait(900011).body;
    EXPECT_EQ(added->get("endpointUrl")->as_string(), server->base());
  }
  const auto st = bridge_us_status(call("list_provider_statuses"));
  // The address moved from `active` to the probed one, so the refused calls did not count as later
  // changes.
  EXPECT_EQ(st.get("endpointUrl")->as_string(), server->base());
  EXPECT_TRUE(st.get("enabled")->as_bool());
}

// Of two addresses of one provider sent back to back, the later stands, even when the
// earlier one's probe answers last.
TEST_F(Detection, TheAddressSentLastStandsWhicheverProbeAnswersLast) {
  std::promise<void> release, open;
  // `open` is fulfilled before any request arrives, so the second bridge never waits and needs no
  // flag.
  open.set_value();
  std::atomic<bool> probed{false};
  auto slow = us_bridge(release.get_future().share(), &probed);
  auto quick = us_bridge(open.get_future().share(), nullptr);
  {
    test::PageWire wire(h.app, h.dispatcher);
    wire.send(900021, "add_market_api", add_args(slow->base()), page);
    ASSERT_TRUE(test::eventually([&] { return probed.load(); }));
    wire.send(900022, "add_market_api", add_args(quick->base()), page);
    // The second address is answered while the first probe is still held, so the first detection
    // is sure to finish last.
    const bool answered = test::eventually([&] { return page->has(900022); });
    release.set_value();
    ASSERT_TRUE(answered);
    // Both replies name the quick server. The earlier call reports the provider as it stands when
    // its probe ends, not the address it was sent with.
    for (const auto id : {900021, 900022}) {
      const auto added = json::parse_json(page->wait(id).body);
      ASSERT_TRUE(added && added->is_object()) << page->wait(id).body;
      EXPECT_EQ(added->get("endpointUrl")->as_string(), quick->base()) << id;
    }
  }
  EXPECT_EQ(bridge_us_status(call("list_provider_statuses")).get("endpointUrl")->as_string(), quick->base());
}

}  // namespace
}  // namespace qx::app
