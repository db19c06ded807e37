/*
 * Exercises the HTTP client over real loopback connections: encoding, decompression, limits,
 * time-outs, proxy routing and cancellation. The servers record what they receive, so a test can
 * check the bytes sent as well as the result. A failed transfer comes back as an error value,
 * while a body that grows too large is reported inside an otherwise successful response. The proxy
 * address is a setting shared by the whole process, so the tests that set it also clear it.
 */
#include "qx/adapters/transport/http.hpp"

#include <zlib.h>

#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"
#include "qx/adapters/transport/proxy.hpp"

namespace qx::adapters {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::http_reply;
using test::http_server;

HttpClient client(std::chrono::milliseconds timeout = 5s, std::size_t max_body = kDefaultMaxBodyBytes) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.user_agent = "Orvex/0.1";
  o.max_body_bytes = max_body;
  return *HttpClient::build(o);
}

tl::expected<HttpResponse, HttpError> get(const HttpClient& c, HttpRequest r) { return block_on(c.send(std::move(r))); }

// Compresses in one call, which works because the output buffer is larger than the short test
// input needs. The window value 31 is 15 plus 16, which makes zlib write a gzip header and trailer
// instead of its own format.
std::string gzip(const std::string& s) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(s.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized by estimate, so it is cut to the bytes really written; otherwise zeros
  // would follow the gzip data.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(HttpClient, SendsUserAgentDecodesGzipAndFollowsNoRedirect) {
  auto server = http_server([](const test::RecordedRequest& r) {
    if (r.target == "/moved") return http_reply(302, "", {"Location: /elsewhere"}, "Found");
    return http_reply(200, gzip("hello"), {"Content-Encoding: gzip"});
  });
  auto c = client();
  auto ok = get(c, HttpRequest("GET", server->base() + "/a").query("symbol", "US:NASDAQ:NVDA").query("q", "a b"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  auto moved = get(c, HttpRequest("GET", server->base() + "/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->header("location"), "/elsewhere");

  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);  // the redirect was not followed
  // Query values use form encoding: a colon becomes %3A and a space becomes a plus sign.
  EXPECT_EQ(reqs[0].target, "/a?symbol=US%3ANASDAQ%3ANVDA&q=a+b");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Orvex/0.1");
  EXPECT_NE(reqs[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST(HttpClient, RefusesHeadersThatWouldInjectLines) {
  auto server = http_server([](const test::RecordedRequest&) { return http_reply(200, "{}"); });
  auto c = client();
  // The third string needs its explicit length, because a plain literal would end at the zero byte
  // and test only "k".
  for (std::string bad : {std::string("k\r\nX-Evil: 1"), std::string("k\nx"), std::string("k\0x", 3)}) {
    auto r = get(c, HttpRequest("GET", server->base() + "/").header("Authorization", "Bearer " + bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Builder);
    // The refused value follows "Bearer " and may be a secret, so the message must not repeat it.
    EXPECT_EQ(r.error().message.find(bad), std::string::npos);
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST(HttpClient, CapsTheBodyWithAClearError) {
  auto server = http_server([](const test::RecordedRequest&) { return http_reply(200, std::string(5000, 'x')); });
  auto small = client(5s, 1000);
  auto r = get(small, HttpRequest("GET", server->base() + "/big"));
  // The status and headers had already arrived when the limit was reached, so the call succeeds
  // and the problem is in body_error. Callers have to look there before they use the body.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r->body_error);
  EXPECT_EQ(r->body_error->kind, HttpErrorKind::Body);
  EXPECT_EQ(r->body_error->message, "response body exceeds 1000 bytes");
}

TEST(HttpClient, ReportsTimeoutsAndRefusalsWithoutTheAddress) {
  auto slow = http_server([](const test::RecordedRequest&) {
    std::this_thread::sleep_for(1500ms);
    return http_reply(200, "late");
  });
  auto c = client(5s);
  // The 200 ms set on the request take precedence over the client's 5 s. The server waits 1.5 s,
  // so only the shorter limit can end this call with a time-out.
  auto t = get(c, HttpRequest("GET", slow->base() + "/slow?key=1").timeout(200ms));
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is_timeout());

  // A port nobody listens on: take one from a closed server.
  std::string dead;
  {
    // The server closes at the end of this block, and its port then refuses connections. The
    // address is copied out first, with a token in the query that the error must not show.
    auto s = http_server([](const test::RecordedRequest&) { return std::string(); });
    dead = s->base() + "/x?token=abc";
  }
  auto refused = get(c, HttpRequest("GET", dead));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_EQ(refused.error().message.find(dead), std::string::npos) << refused.error().message;
}

TEST(HttpClient, ProxySettingRoutesPublicHostsThroughTheProxyAndLoopbackDirect) {
  auto proxy = http_server([](const test::RecordedRequest&) { return http_reply(200, "via proxy"); });
  auto direct = http_server([](const test::RecordedRequest&) { return http_reply(200, "direct"); });
  ASSERT_TRUE(set_proxy_url(proxy->base()));
  auto c = client();
  ASSERT_EQ(c.proxy(), proxy->base());

  // This host does not have to resolve, because the client hands the name to the proxy.
  auto pub = get(c, HttpRequest("GET", "http://market.example/v1/x?a=1"));
  ASSERT_TRUE(pub) << pub.error().message;
  EXPECT_EQ(pub->body, "via proxy");
  auto loop = get(c, HttpRequest("GET", direct->base() + "/y"));
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->body, "direct");

  ASSERT_EQ(proxy->requests().size(), 1u);
  // A proxy receives the full address in the request line, not just the path, since it has to know
  // which host is meant.
  EXPECT_EQ(proxy->requests()[0].target, "http://market.example/v1/x?a=1");
  EXPECT_EQ(direct->requests().size(), 1u);

  // A client built without the setting (the local bridge's) never uses it.
  HttpClientOptions o;
  o.user_agent = "Orvex-Bridge/0.1";
  o.use_proxy_setting = false;
  auto bridge = *HttpClient::build(o);
  EXPECT_EQ(bridge.proxy(), std::nullopt);
  // Clearing the setting keeps clients built by later tests in this process from using a proxy
  // that is about to close.
  ASSERT_TRUE(set_proxy_url(std::nullopt));
}

TEST(HttpClient, ProxyPasswordNeverShowsInErrors) {
  std::string dead;
  {
    auto s = http_server([](const test::RecordedRequest&) { return std::string(); });
    dead = "127.0.0.1:" + std::to_string(s->port());
  }
  ASSERT_TRUE(set_proxy_url("http://user:s3cr3t@" + dead));
  auto r = get(client(), HttpRequest("GET", "http://market.example/x"));
  // The setting is cleared before the result is checked, because a failed ASSERT leaves the test
  // at once and would let the proxy leak into later tests.
  ASSERT_TRUE(set_proxy_url(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("s3cr3t"), std::string::npos) << r.error().message;
}

TEST(HttpClient, CancellingTheAwaitingTaskAbortsTheTransfer) {
  // The server's handler holds its own share of the flag, so it can still set it after the
  // coroutine has finished.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto server = std::make_unique<test::LoopbackServer>([gone](test::TcpConn& s) {
    (void)test::read_head(s);
    char c;
    s.read_some(&c, 1);  // returns when the client hangs up
    *gone = true;
  });
  auto c = client(20s);
  using namespace boost::asio::experimental::awaitable_operators;
  block_on([](const HttpClient& c, std::string url) -> rt::Task<void> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 100ms);
    // The operator || takes whichever side finishes first and cancels the other. Index 1 is the
    // timer, so after 100 ms the pending send is cancelled.
    auto which = co_await (c.send(HttpRequest("GET", url)) || t.async_wait(boost::asio::use_awaitable));
    EXPECT_EQ(which.index(), 1u);
  }(c, server->base() + "/hang"));
  // The client time-out is 20 s; the hang-up comes from the cancellation.
  for (int i = 0; i < 100 && !*gone; ++i) std::this_thread::sleep_for(50ms);
  // The loop above waits at most 100 * 50 ms = 5 s, well under the client's own limit, so a
  // time-out cannot be what closed the connection.
  EXPECT_TRUE(*gone);
}

TEST(HttpClient, StatusReasons) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(418), "418 I'm a teapot");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
  // Letters, digits and the characters * - . _ stay as they are. The tilde is encoded too, unlike
  // in ordinary URL encoding.
  EXPECT_EQ(form_urlencode("a b:*-._~/"), "a+b%3A*-._%7E%2F");
}

}  // namespace
}  // namespace qx::adapters
