/*
 * Tests the HTTP layer of the market adapters against loopback servers: reading Retry-After,
 * building requests from the user's settings, turning replies into JSON or errors, and accounting
 * for rate-limit tokens. A context made by create is specialised by configure, and the contexts of
 * one family share a limiter, so a request or refusal through one is seen by the others. Tests
 * that count tokens look at the limiter before and after a request and compare this with what the
 * server received.
 */
#include "qx/adapters/transport/market_http.hpp"

#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/testing/eventually.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::http_reply;
using test::http_server;

TEST(RetryAfter, SecondsAndDates) {
  // A fixed clock makes the dates below exact: 08:51:07 is 90 seconds later.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));  // 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::string value;
    std::optional<Duration> hint;
  };
  // A number may have a leading plus and nothing else around its digits. Zero is a real hint of 0
  // s, not a missing one. With an offset, 09:51:07 +0100 is 08:51:07 GMT and gives the same 90 s.
  const Case cases[] = {
      {"30", 30s},
      {"+7", 7s},
      {"0", 0s},
      {"18446744073709551615", kMaxRetryAfter},  // fits 64 bits: saturated to the cap
      {"-7", std::nullopt},
      {"7.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"99999999999999999999", std::nullopt},  // overflows: not a date either
      {"3\x7f", std::nullopt},
      {"3\xc3\xa9", std::nullopt},
      {"Sun, 06 Nov 1994 08:51:07 GMT", 90s},
      {"Sun, 06 Nov 1994 09:51:07 +0100", 90s},
      {"06 Nov 1994 08:51:07 GMT", 90s},
      {"Sun, 06 Nov 1994 08:49:36 GMT", std::nullopt},  // in the past
      {"Mon, 06 Nov 1994 08:51:07 GMT", std::nullopt},  // wrong weekday
      {"Sunday, 06-Nov-94 08:51:07 GMT", std::nullopt},
      {"Sun Nov  6 08:51:07 1994", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, now), c.hint) << c.value;
}

TEST(MarketHttp, ConfigureSetsAddressKeyAndSourceKey) {
  auto base = MarketHttp::create("us-finnhub", 15, 1);
  EXPECT_EQ(base.source_key(), "us-finnhub");

  // Without an address the key is not kept either, and the source key stays the plain provider id.
  auto none = *base.configure("key", std::nullopt);
  EXPECT_EQ(none.source_key(), "us-finnhub");
  EXPECT_EQ(none.base_url(), std::nullopt);
  EXPECT_EQ(none.api_key(), std::nullopt);
  EXPECT_EQ(none.get("/x").error().message(), "invalid provider configuration: Set your market API address in Data sources.");
  EXPECT_FALSE(base.configure("key", "  ")->base_url());

  // The address loses its outer spaces and its trailing slash, so appending "/bars" gives a single
  // slash. The cleaned address becomes part of the source key.
  auto api = *base.configure("k", " https://127.0.0.1:8443/api/ ");
  EXPECT_EQ(api.source_key(), "us-finnhub@https://127.0.0.1:8443/api");
  EXPECT_EQ(api.get("/bars")->request.url(), "https://127.0.0.1:8443/api/bars");
  EXPECT_EQ(api.authorized_get("/q")->request.find_header("Authorization"), "Bearer k");
  EXPECT_EQ(api.get("/q")->request.find_header("Authorization"), std::nullopt);

  auto empty_key = *base.configure("", "https://h.example");
  EXPECT_EQ(empty_key.authorized_get("/q")->request.find_header("Authorization"), std::nullopt);
  auto blank_key = *base.configure("  ", "https://h.example");
  // Unlike the address, the key is not trimmed: two spaces are a key and follow the space after
  // Bearer. Only an empty key leaves the header out.
  EXPECT_EQ(blank_key.authorized_get("/q")->request.find_header("Authorization"), "Bearer   ");

  auto refused = base.configure("k", "http://10.0.0.2");
  EXPECT_EQ(refused.error().message(),
            "invalid provider configuration: Enter an HTTPS API base URL, or a local HTTP address, without "
            "credentials, query or fragment.");

  // Every context of one family shares the limiter.
  EXPECT_EQ(api.limiter(), base.limiter());
  EXPECT_EQ(empty_key.limiter(), api.limiter());
  const auto now = SteadyClock::now();
  // False means no wait, so the token was taken. It is taken through one context and missed in the
  // other.
  EXPECT_FALSE(api.limiter()->try_acquire_at(RequestPriority::High, now));
  EXPECT_LT(base.limiter()->tokens_at(now), 15.0);
}

// Both contexts exist before the proxy is set, so this fails if a context keeps the client it was
// created with.
TEST(MarketHttp, ClientFollowsTheProxySettingAfterAChange) {
  auto h = MarketHttp::create("okx", 4, 7);
  EXPECT_EQ(h.client().proxy(), std::nullopt);
  auto copy = *h.configure(std::nullopt, "https://h.example");
  ASSERT_TRUE(set_proxy_url("http://127.0.0.1:7890"));
  EXPECT_EQ(copy.client().proxy(), "http://127.0.0.1:7890");
  EXPECT_EQ(h.client().proxy(), "http://127.0.0.1:7890");
  // Cleared again so that later tests in the process do not go through the proxy.
  ASSERT_TRUE(set_proxy_url(std::nullopt));
  EXPECT_EQ(h.client().proxy(), std::nullopt);
}

// Keeps the server alive as long as the context that points at it. The context is declared last
// and so destroyed first.
struct Scripted {
  std::unique_ptr<test::LoopbackServer> server;
  MarketHttp http;
};

// The handler captures the reply by value because it runs after this function has returned. The
// address is read before the server is moved out.
Scripted scripted(std::string provider, std::string reply) {
  auto server = http_server([reply](const test::RecordedRequest&) { return reply; });
  auto http = *MarketHttp::create(std::move(provider), 10, 10).configure("secret", server->base());
  return Scripted{std::move(server), std::move(http)};
}

// Dereferences the request without a check, so the context must have an address.
tl::expected<json::JsonValue, MarketError> fetch(const MarketHttp& h, std::string_view path = "/x") {
  return block_on(h.get_json(*h.authorized_get(path)));
}

TEST(MarketHttp, GetJsonMapsStatusesAndBodies) {
  struct Case {
    std::string provider;
    std::string reply;
    std::string error;  // display text; empty for success
    bool blocks;
  };
  // A 418 blocks the limiter for both providers, but only binance reports it as a rate limit; okx
  // reports a network error. A redirect is an error and is not followed.
  const Case cases[] = {
      {"okx", http_reply(200, " {\"a\": 1} "), "", false},
      {"okx", http_reply(429, "", {"Retry-After: 30"}), "rate limited by provider 'okx'", true},
      {"binance", http_reply(418, ""), "rate limited by provider 'binance'", true},
      {"okx", http_reply(418, ""), "upstream network error: Market API returned HTTP 418 I'm a teapot", true},
      {"okx", http_reply(500, "oops"), "upstream network error: Market API returned HTTP 500 Internal Server Error", false},
      {"okx", http_reply(302, "", {"Location: /y"}), "upstream network error: Market API returned HTTP 302 Found", false},
      {"okx", http_reply(200, "<html>hi</html>"), "upstream parse error: Invalid market data (Syntax at 1:1)", false},
      {"okx", http_reply(200, "{\"a\": "), "upstream parse error: Invalid market data (Eof at 1:6)", false},
      {"okx", http_reply(200, "[1] x"), "upstream parse error: Invalid market data (Syntax at 1:5)", false},
  };
  for (const auto& c : cases) {
    auto s = scripted(c.provider, c.reply);
    auto r = fetch(s.http);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->get("a")->as_u64(), 1u);
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().message(), c.error) << c.reply;
    }
    // The limiter reports remaining time only while a block is on.
    EXPECT_EQ(s.http.limiter()->remaining().has_value(), c.blocks) << c.reply;
    // Exactly one request per case: no retry, and no second request to the redirect's target.
    ASSERT_EQ(s.server->requests().size(), 1u);
    EXPECT_EQ(s.server->requests()[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(s.server->requests()[0].header("User-Agent"), "Orvex/0.1");
  }
  // The server's hint outlasts the first penalty of 2 s.
  auto s = scripted("okx", http_reply(429, "", {"Retry-After: 30"}));
  (void)fetch(s.http);
  EXPECT_GT(*s.http.limiter()->remaining(), 29s);
}

TEST(MarketHttp, TimeoutsStayTimeoutsAndBlockedProvidersSendNothing) {
  auto slow = http_server([](const test::RecordedRequest&) {
    std::this_thread::sleep_for(700ms);
    return http_reply(200, "{}");
  });
  auto h = *MarketHttp::create("okx", 10, 10).configure(std::nullopt, slow->base());
  // The server answers after 700 ms, so the 100 ms limit ends the request first. A timeout is not
  // a refusal and must leave no block.
  auto r = block_on(h.get_json(h.get("/x")->timeout(100ms)));
  EXPECT_EQ(r.error(), MarketError::request_timed_out());
  EXPECT_FALSE(h.limiter()->remaining());

  // While blocked, a request waits for its token and goes nowhere.
  h.limiter()->note_rate_limited(std::nullopt);
  using namespace boost::asio::experimental::awaitable_operators;
  // The context is a parameter, not a capture: a coroutine's frame keeps its parameters but not
  // the captures of its lambda.
  block_on([](const MarketHttp& h) -> rt::Task<void> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 150ms);
    // The first to finish cancels the other. Index 1 is the timer, so the request was still
    // waiting for its token after 150 ms.
    auto which = co_await (h.get_json(*h.get("/y")) || t.async_wait(boost::asio::use_awaitable));
    EXPECT_EQ(which.index(), 1u);
  }(h));
  // The one request is the timed-out one from before.
  EXPECT_EQ(slow->requests().size(), 1u);
}

// Asks for `path` in a task that does not let cancellation throw and whose caller has
// given up on it already: the request takes its token and stops before it goes out.
rt::Task<void> get_given_up(const MarketHttp& h, boost::asio::cancellation_signal& caller, std::string path,
                            tl::expected<json::JsonValue, MarketError>& out) {
  // With throwing off, get_json can report the cancellation as an error value, which the caller of
  // this task then reads.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  caller.emit(boost::asio::cancellation_type::terminal);
  out = co_await h.get_json(*h.get(path));
}

// A request that reached the server stays counted when its caller gives up on it: the
// provider has seen it. Only a request given up on before it went out gives its token
// back, and sends nothing.
TEST(MarketHttp, AGivenUpRequestGivesItsTokenBackOnlyIfItNeverWentOut) {
  // Declared before the server whose handler writes to them, so they outlive it.
  std::atomic<int> arrived{0};
  std::atomic<bool> hung_up{false};
  auto held = std::make_unique<test::LoopbackServer>([&](test::TcpConn& s) {
    (void)test::read_head(s);
    ++arrived;
    char c;
    s.read_some(&c, 1);  // returns when the client hangs up
    hung_up = true;
  });
  auto answering = http_server([](const test::RecordedRequest&) { return http_reply(200, "{}"); });
  auto h = *MarketHttp::create("okx", 3, 0.1).configure(std::nullopt, held->base());
  // Full, and refilling nothing until long after the test: every token is counted.
  const auto frozen = SteadyClock::now() + 1h;
  // The call itself matters: it moves the last refill an hour ahead. Requests made at the real
  // time then carry an older instant and are credited nothing.
  ASSERT_EQ(h.limiter()->tokens_at(frozen), 3.0);

  // Given up on while its answer is on the way: the transfer ends, the token stays spent.
  using namespace boost::asio::experimental::awaitable_operators;
  block_on([](const MarketHttp& h, std::atomic<int>& arrived) -> rt::Task<void> {
    auto arrival = [](std::atomic<int>& a) -> rt::Task<void> {
      while (a.load() == 0) co_await rt::sleep_for(2ms);
    };
    // Index 1 is the arrival, so the request is cancelled only after the server has read its head.
    auto which = co_await (h.get_json(*h.get("/held")) || arrival(arrived));
    EXPECT_EQ(which.index(), 1u);
  }(h, arrived));
  EXPECT_TRUE(test::eventually([&] { return hung_up.load(); }));
  EXPECT_EQ(h.limiter()->tokens_at(frozen), 2.0);

  // Given up on between taking its token and going out: nothing sent, the token back.
  tl::expected<json::JsonValue, MarketError> never = json::JsonValue();
  // False means the task ended without an exception. The result starts out as a success, so the
  // error below must have been written by the request.
  EXPECT_FALSE(test::block_on_given_up(
      [&](boost::asio::cancellation_signal& caller) { return get_given_up(h, caller, "/never", never); }));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), MarketError::network("request cancelled"));
  EXPECT_EQ(arrived.load(), 1);
  // Still 2: the token was taken and given back, and the server saw no second arrival.
  EXPECT_EQ(h.limiter()->tokens_at(frozen), 2.0);

  // An answered request keeps its token.
  auto other = *h.configure(std::nullopt, answering->base());
  ASSERT_TRUE(block_on(other.get_json(*other.get("/x"))));
  // The other context shares the limiter, so its answered request brings the count from 2 to 1.
  EXPECT_EQ(h.limiter()->tokens_at(frozen), 1.0);
}

// A line break would end the header and start another, so the request fails before anything is
// sent. The message must not repeat the key.
TEST(MarketHttp, KeyWithLineBreakIsRefusedNotSent) {
  auto s = scripted("okx", http_reply(200, "{}"));
  auto h = *s.http.configure("abc\r\nX-Injected: 1", s.server->base());
  auto r = fetch(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MarketErrorKind::Network);
  EXPECT_EQ(r.error().message().find("abc"), std::string::npos);
  EXPECT_TRUE(s.server->requests().empty());
}

}  // namespace
}  // namespace qx::adapters
