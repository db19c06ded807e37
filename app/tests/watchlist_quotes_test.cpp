// Watchlist quote streams over the data hub with its fake adapter: viewports and their
// generations, the per-watcher filter, subscription replacement, the round with its
// cached remainder, and the end of a stream whose page went.
#include <future>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "command_calls.hpp"
#include "page_wire.hpp"
#include "platform/ids.hpp"
#include "qx/model/chart_answer.hpp"
#include "sync/sync_service.hpp"
#include "sync_test_kit.hpp"

namespace qx::test {
namespace {

SymbolId coin(int i) { return hubtest::sym(Market::CRYPTO, "BINANCE", "C" + std::to_string(i) + "USDT"); }

QuoteSnapshot quote(const SymbolId& s, double last) {
  QuoteSnapshot q;
  q.symbol = s;
  q.last = last;
  q.ts = 1'700'000'000'000;
  q.receivedAt = 1'700'000'000'000;
  q.facts.provider = "binance";
  q.facts.dayBase = PricePoint{1, 1'699'999'000'000};
  return q;
}

std::string texts(const std::vector<SymbolId>& symbols) {
  std::string out = "[";
  for (std::size_t i = 0; i < symbols.size(); ++i) out += (i ? ",\"" : "\"") + symbols[i].to_string() + "\"";
  return out + "]";
}

class WatchlistQuotes : public CommandFixture {
 protected:
  WatchlistQuotes() {
    hf.registry.register_adapter(adapter, {{Market::CRYPTO, "BINANCE"}});
    hf.enable("binance");
    hub = hf.build();
    // The program's watchers, over this test's hub.
    auto& objects = h.app.objects();
    objects.hub.reset();
    objects.hub.set(hub);
    objects.sync.reset();
    objects.sync.set(
        std::make_shared<app::sync::SyncService>(hub, std::make_shared<platform::IdSource>(), h.app.runtime()));
  }
  void cache(const QuoteSnapshot& q) {
    std::lock_guard lock(hub->quotes().cache().m);
    hub->quotes().cache().map[q.symbol] = q;
  }
  std::string on(const std::string& cmd, const std::string& args) {
    return call_from(h.dispatcher, cp, next_++, cmd, args).body;
  }
  std::string viewport(const std::string& watcher, const std::string& symbols) {
    return on("set_watchlist_viewport", R"({"watcherId":")" + watcher + R"(","symbolIds":)" + symbols + "}");
  }
  std::string subscribe(const std::string& watcher, std::uint64_t ch) {
    return on("subscribe_watchlist_quotes",
              R"({"watcherId":")" + watcher + R"(","onQuote":{"__channel":)" + std::to_string(ch) + "}}");
  }
  // The page's watcher as the core files it, and whether the hub streams `s` for it.
  app::sync::PageKey key(const std::string& watcher) const { return {cp->serial(), watcher}; }
  bool wants(const std::string& watcher, const SymbolId& s) const {
    return hub->quotes().watcher_wants_symbol(app::sync::SyncService::hub_watcher_id(key(watcher)), s);
  }

  hubtest::HubFixture hf;
  std::shared_ptr<hubtest::FakeAdapter> adapter = hubtest::FakeAdapter::make("binance");
  std::shared_ptr<DataHub> hub;
  std::shared_ptr<ChannelPage> cp = std::make_shared<ChannelPage>("main");
  std::uint64_t next_ = 100;
};

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_F(WatchlistQuotes, AViewportKeepsSixtyAndAnEmptyOneRemovesIt) {
  std::vector<SymbolId> seventy;
  for (int i = 0; i < 70; ++i) {
    seventy.push_back(coin(i));
    cache(quote(coin(i), 10 + i));
  }
  auto listed = texts(seventy);
  listed.insert(1, R"("not a symbol",)");
  const auto answer = viewport("main", listed);
  EXPECT_EQ(count_of(answer, R"("symbol":)"), 60u);
  EXPECT_NE(answer.find(coin(59).to_string()), std::string::npos);
  EXPECT_EQ(answer.find(coin(60).to_string()), std::string::npos);
  EXPECT_TRUE(wants("main", coin(59)));
  EXPECT_FALSE(wants("main", coin(60)));

  EXPECT_EQ(viewport("main", R"(["BTCUSDT","x:y"])"), "[]");
  EXPECT_FALSE(wants("main", coin(0)));
  EXPECT_EQ(viewport("main", "[" + std::string("\"") + coin(1).to_string() + "\"]"),
            "[" + encode_quote_snapshot_json(quote(coin(1), 11)) + "]");
  EXPECT_EQ(viewport("main", "[]"), "[]");
  EXPECT_FALSE(wants("main", coin(1)));
}

TEST_F(WatchlistQuotes, AViewportOvertakenBeforeItsQuotesWereReadAnswersNothing) {
  cache(quote(coin(1), 1));
  cache(quote(coin(2), 2));
  // Both pool threads busy: each viewport call waits with its quotes unread.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  for (int i = 0; i < 2; ++i) boost::asio::post(h.app.runtime().blocking().executor(), [opened] { opened.wait(); });
  h.dispatcher.handle(make_call(1, "set_watchlist_viewport", R"({"watcherId":"w","symbolIds":[")" +
                                                                 coin(1).to_string() + R"("]})", cp));
  ASSERT_TRUE(eventually([&] { return wants("w", coin(1)); }));
  h.dispatcher.handle(make_call(2, "set_watchlist_viewport", R"({"watcherId":"w","symbolIds":[")" +
                                                                 coin(2).to_string() + R"("]})", cp));
  ASSERT_TRUE(eventually([&] { return wants("w", coin(2)); }));
  gate.set_value();
  EXPECT_EQ(cp->wait(1).body, "[]");
  EXPECT_EQ(cp->wait(2).body, "[" + encode_quote_snapshot_json(quote(coin(2), 2)) + "]");
}

// What a page sent last about a watcher stands, whichever of its calls could start
// first: the first call of each case is held until the calls after it have answered or
// wait behind it, so without their order they would take effect first. Each case has a
// watcher of its own, as the panel makes one per subscription.
TEST_F(WatchlistQuotes, WhatAPageSentLastAboutAWatcherStands) {
  cache(quote(coin(1), 1));
  cache(quote(coin(2), 2));
  using Call = std::pair<std::string, std::string>;
  const auto rows = [](const std::string& w, int i) {
    return Call{"set_watchlist_viewport", R"({"watcherId":")" + w + R"(","symbolIds":)" + texts({coin(i)}) + "}"};
  };
  const auto stream = [](const std::string& w) {
    return Call{"subscribe_watchlist_quotes", R"({"watcherId":")" + w + R"(","onQuote":{"__channel":7}})"};
  };
  const auto end = [](const std::string& w) {
    return Call{"unsubscribe_watchlist_quotes", R"({"watcherId":")" + w + R"("})"};
  };
  const struct {
    const char* name;
    std::string watcher;
    std::vector<Call> calls;
    std::vector<int> watched;  // the coins the hub streams for the watcher afterwards
    bool streaming;
  } cases[] = {
      {"rows, then the watcher's end", "a", {rows("a", 1), end("a")}, {}, false},
      {"the end, then rows", "b", {end("b"), rows("b", 1)}, {1}, false},
      {"rows A, then rows B", "c", {rows("c", 1), rows("c", 2)}, {2}, false},
      {"rows B, then rows A", "d", {rows("d", 2), rows("d", 1)}, {1}, false},
      {"a stream and rows, then the end", "e", {stream("e"), rows("e", 1), end("e")}, {}, false},
      {"the end, then a stream and rows", "f", {end("f"), stream("f"), rows("f", 2)}, {2}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> ids;
    {
      PageWire wire(h.app, h.dispatcher);
      ids = wire.send_first_held(c.calls, cp, next_, app::LaneKey{cp->serial(), "watcher", c.watcher});
      for (const auto id : ids) EXPECT_NE(cp->wait(id).kind, platform::Reply::Kind::Error) << c.name;
    }
    for (int i : {1, 2}) {
      const bool watched = std::find(c.watched.begin(), c.watched.end(), i) != c.watched.end();
      EXPECT_EQ(wants(c.watcher, coin(i)), watched) << c.name << ": coin " << i;
    }
    EXPECT_EQ(h.sync()->quote_watchers().id_of(key(c.watcher)).has_value(), c.streaming) << c.name;
  }
  // A call's turn ends just after its answer went.
  EXPECT_TRUE(eventually([&] { return h.dispatcher.call_order().lanes_for_testing() == 0; }));
}

TEST_F(WatchlistQuotes, EachStreamCarriesOnlyItsWatchersViewportAsItIsNow) {
  ASSERT_EQ(viewport("w1", texts({coin(1)})), "[]");
  ASSERT_EQ(viewport("w2", texts({coin(2)})), "[]");
  ASSERT_NE(subscribe("w1", 1).find_first_of("0123456789"), std::string::npos);
  ASSERT_NE(subscribe("w2", 2).find_first_of("0123456789"), std::string::npos);
  hub->quotes().broadcast_quote(quote(coin(1), 1));
  hub->quotes().broadcast_quote(quote(coin(2), 2));
  hub->quotes().broadcast_quote(quote(coin(3), 3));
  hub->quotes().broadcast_quote(quote(coin(1), 11));
  // w1 has read past the quotes of the other symbols once its second one arrived.
  ASSERT_TRUE(cp->wait_messages(1, 2));
  ASSERT_TRUE(cp->wait_messages(2, 1));
  // w1 follows its new viewport without subscribing again.
  ASSERT_EQ(viewport("w1", texts({coin(2)})), "[]");
  hub->quotes().broadcast_quote(quote(coin(2), 22));
  ASSERT_TRUE(cp->wait_messages(1, 3));
  ASSERT_TRUE(cp->wait_messages(2, 2));
  EXPECT_EQ(cp->messages(1), (std::vector<std::string>{encode_quote_snapshot_json(quote(coin(1), 1)),
                                                        encode_quote_snapshot_json(quote(coin(1), 11)),
                                                        encode_quote_snapshot_json(quote(coin(2), 22))}));
  EXPECT_EQ(cp->messages(2), (std::vector<std::string>{encode_quote_snapshot_json(quote(coin(2), 2)),
                                                        encode_quote_snapshot_json(quote(coin(2), 22))}));
}

TEST_F(WatchlistQuotes, AReplacedSubscriptionsIdChangesNothing) {
  const auto first = subscribe("w", 1);
  const auto second = subscribe("w", 2);
  ASSERT_NE(first, second);
  ASSERT_EQ(viewport("w", texts({coin(1)})), "[]");
  EXPECT_EQ(on("unsubscribe_watchlist_quotes", R"({"watcherId":"w","subId":)" + first + "}"), "null");
  EXPECT_EQ(h.sync()->quote_watchers().id_of(key("w")), std::stoull(second));
  EXPECT_TRUE(wants("w", coin(1)));
  ASSERT_TRUE(eventually([&] { return hub->quotes().watchlist_subscribers() == 1; }));
  hub->quotes().broadcast_quote(quote(coin(1), 1));
  ASSERT_TRUE(cp->wait_messages(2, 1));
  EXPECT_TRUE(cp->messages(1).empty());

  // The current id ends the stream and takes the viewport with it.
  EXPECT_EQ(on("unsubscribe_watchlist_quotes", R"({"watcherId":"w","subId":)" + second + "}"), "null");
  EXPECT_FALSE(h.sync()->quote_watchers().id_of(key("w")));
  EXPECT_FALSE(wants("w", coin(1)));
  // A watcher without a stream still loses its viewport when unsubscribed without an id.
  ASSERT_EQ(viewport("x", texts({coin(1)})), "[]");
  EXPECT_EQ(on("unsubscribe_watchlist_quotes", R"({"watcherId":"x","subId":null})"), "null");
  EXPECT_FALSE(wants("x", coin(1)));
  EXPECT_NE(on("unsubscribe_watchlist_quotes", R"({"watcherId":"x","subId":-3})").find("invalid args `subId`"),
            std::string::npos);
}

TEST_F(WatchlistQuotes, AStreamWhosePageIsGoneEndsAndReleasesTheViewport) {
  ASSERT_EQ(viewport("gone", texts({coin(1)})), "[]");
  subscribe("gone", 5);
  cp->refuse(5);
  hub->quotes().broadcast_quote(quote(coin(1), 1));
  ASSERT_TRUE(eventually([&] { return !h.sync()->quote_watchers().id_of(key("gone")); }));
  // Otherwise the hub would go on streaming the symbol for nobody.
  ASSERT_TRUE(eventually([&] { return !wants("gone", coin(1)); }));
}

// A row taken off the list and put back minutes later: its cached quote is the price of
// before it left, which the viewport's answer gives as a stand-in, not as live.
TEST_F(WatchlistQuotes, ARowPutBackMinutesLaterIsAnsweredItsOldQuoteAsAStandIn) {
  QuoteSnapshot q = quote(coin(1), 11.53);
  q.receivedAt = hf.clock->wall_ms();
  cache(q);
  const std::string row = texts({coin(1)});
  EXPECT_NE(viewport("main", row).find(R"("source":"ticker")"), std::string::npos);
  EXPECT_EQ(viewport("main", "[]"), "[]");
  hf.clock->advance_ms(150'000);
  const auto back = viewport("main", row);
  EXPECT_NE(back.find(R"("last":11.53)"), std::string::npos) << back;
  EXPECT_NE(back.find(R"("source":"cache")"), std::string::npos) << back;
}

TEST_F(WatchlistQuotes, ARoundAnswersItsOwnQuotesThenCachedOnes) {
  auto fresh = std::make_shared<QuoteSnapshot>(quote(coin(1), 101));
  adapter->script->quotes.fallback = std::vector<adapters::QuotePtr>{fresh};
  cache(quote(coin(2), 202));
  const auto answer = on("fetch_quote_round", R"({"symbols":[")" + coin(2).to_string() + R"(",")" +
                                                  coin(1).to_string() + R"(","US:NYSE:IBM"]})");
  const auto round_at = answer.find(R"("symbol":")" + coin(1).to_string());
  const auto cached_at = answer.find(R"("symbol":")" + coin(2).to_string());
  ASSERT_NE(round_at, std::string::npos) << answer;
  ASSERT_NE(cached_at, std::string::npos) << answer;
  EXPECT_LT(round_at, cached_at);
  EXPECT_EQ(answer.find("IBM"), std::string::npos);
  EXPECT_EQ(count_of(answer, R"("symbol":)"), 2u);
  EXPECT_NE(on("fetch_quote_round", R"({"symbols":["BTCUSDT"]})").find("invalid args `symbols`"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
