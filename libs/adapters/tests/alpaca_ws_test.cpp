/*
 * Checks the Alpaca WebSocket code in two layers. The first is plain functions that derive the
 * stream address, build the client messages and read trades out of a parsed message. The second is
 * the probe, which connects to a local server, sends its authentication and judges what comes back
 * within a short wait. Each probe case supplies a script for the server side, and the failure
 * cases also check that no credentials appear in the error text.
 */
#include <gtest/gtest.h>

#include "alpaca_service.hpp"
#include "qx/testing/eventually.hpp"
#include "streamer_server.hpp"

namespace qx::adapters {
namespace {

using test::AlpacaService;
using test::alpaca_utc;

TEST(AlpacaWs, StreamAddressOfTheEndpoint) {
  auto registered = AlpacaAdapter::create();
  // Goes through with_settings, as a user's endpoint would, and casts the result back because the
  // address function takes the concrete adapter.
  auto url = [&](std::optional<std::string_view> endpoint) {
    auto made = registered->with_settings("PK:S", endpoint);
    EXPECT_TRUE(made) << endpoint.value_or("(none)");
    return alpaca_ws_url(*std::dynamic_pointer_cast<const AlpacaAdapter>(*made));
  };
  const std::string iex = "wss://stream.data.alpaca.markets/v2/iex";
  EXPECT_EQ(alpaca_ws_url(*registered), iex);
  EXPECT_EQ(url(std::nullopt), iex);
  // Other spellings of the preset address lead to the same stream: a /v2 path, letter case, the
  // default port 443 and a trailing slash make no difference.
  EXPECT_EQ(url("https://data.alpaca.markets"), iex);
  EXPECT_EQ(url("https://data.alpaca.markets/v2"), iex);
  EXPECT_EQ(url("HTTPS://Data.Alpaca.Markets:443/"), iex);
  // Only the service's own host is the preset; a name that merely begins like it is not.
  EXPECT_EQ(url("https://data.alpaca.markets.example.net"), "wss://data.alpaca.markets.example.net/v2/iex");
  // Any other host keeps its name, port and path and gets /v2/iex appended, with https turned into
  // wss and http into ws. A trailing slash is dropped first, so /x/ becomes /x/v2/iex without a
  // double slash.
  EXPECT_EQ(url("https://md.example.com/alpaca"), "wss://md.example.com/alpaca/v2/iex");
  EXPECT_EQ(url("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/v2/iex");
  EXPECT_EQ(url("http://localhost:9/x/"), "ws://localhost:9/x/v2/iex");
}

TEST(AlpacaWs, ClientMessages) {
  // A quotation mark inside the secret must be escaped, or it would end the JSON string early.
  EXPECT_EQ(alpaca_auth_message("PKID", "se\"cret"), R"({"action":"auth","key":"PKID","secret":"se\"cret"})");
  EXPECT_EQ(alpaca_subscribe_message({"MSFT", "AAPL"}), R"({"action":"subscribe","trades":["MSFT","AAPL"]})");
  // An empty list still gives a complete message with an empty array.
  EXPECT_EQ(alpaca_subscribe_message({}), R"({"action":"subscribe","trades":[]})");
}

TEST(AlpacaWs, ReadsTradeElements) {
  // All timed elements below name this one instant in milliseconds: .123456 seconds comes out as
  // 123, and 10:51 at offset -05:00 is 15:51 UTC.
  const std::int64_t t = alpaca_utc(2024, 1, 10, 15, 51) + 123;
  using V = std::vector<StreamTrade>;
  struct Case {
    std::string message;
    V trades;
  };
  // Tickers are trimmed and put in upper case, so " aapl " becomes AAPL. A size that is missing,
  // negative, null or a string reads as 0 and the trade is kept. A bad price, time, symbol or type
  // drops the element; the 1970 stamp is time 0 and is dropped too. Elements that are not trades
  // do not stop the reading of those after them.
  const Case cases[] = {
      {R"({"T":"t","S":"AAPL","p":1,"t":"2024-01-10T15:51:00.123Z"})", {}},  // not an array
      {R"([{"T":"success","msg":"authenticated"},
           {"T":"t","S":" aapl ","p":187.5,"s":100,"t":"2024-01-10T15:51:00.123456Z"},
           {"T":"t","S":"aapl","p":187.25,"t":"2024-01-10T10:51:00.123-05:00"}])",
       V{{"AAPL", 187.5, t, 100}, {"AAPL", 187.25, t, 0}}},
      {R"([{"T":"t","S":"A","p":1,"s":-3,"t":"2024-01-10T15:51:00.123Z"},
           {"T":"t","S":"B","p":1,"s":"7","t":"2024-01-10T15:51:00.123Z"},
           {"T":"t","S":"C","p":1,"s":null,"t":"2024-01-10T15:51:00.123Z"}])",
       V{{"A", 1, t, 0}, {"B", 1, t, 0}, {"C", 1, t, 0}}},
      {R"([{"T":"t","S":"A","p":-1,"t":"2024-01-10T15:51:00.123Z"},
           {"T":"t","S":"A","p":0,"t":"2024-01-10T15:51:00.123Z"},
           {"T":"t","S":"A","p":"1","t":"2024-01-10T15:51:00.123Z"},
           {"T":"t","S":"A","p":1,"t":"10 Jan 2024"},
           {"T":"t","S":"A","p":1,"t":"1970-01-01T00:00:00Z"},
           {"T":"t","S":"A","p":1,"t":1704901860123},
           {"T":"t","S":7,"p":1,"t":"2024-01-10T15:51:00.123Z"},
           {"T":"tt","S":"A","p":1,"t":"2024-01-10T15:51:00.123Z"},
           {"T":"q","S":"A","bp":1,"t":"2024-01-10T15:51:00.123Z"},
           {"S":"A","p":1,"t":"2024-01-10T15:51:00.123Z"},
           5, "t", null])",
       V{}},
  };
  for (const Case& c : cases) {
    auto value = json::parse_json(c.message);
    ASSERT_TRUE(value) << c.message;
    EXPECT_EQ(parse_alpaca_ws_message(*value), c.trades) << c.message;
  }
}

// The stand-in stream: each connection reads the first message (the authentication)
// and runs the test's script; it notes a Close frame from the client.
struct ProbeServer {
  explicit ProbeServer(test::StreamerServer::Script s) : server(std::move(s)) {}

  // The default is a complete key pair; a test passes other text to try an incomplete one.
  std::shared_ptr<const AlpacaAdapter> adapter(std::optional<std::string> key = test::kAlpacaKeyText) {
    AlpacaConfig c = rest.config();
    c.stream_url = server.url() + "/v2/iex";
    // The silence case has to sit through this wait, so a larger value makes the tests slower.
    c.probe_read_wait = std::chrono::milliseconds(300);
    return rest.adapter(std::move(key), std::move(c));
  }

  AlpacaService rest;
  test::StreamerServer server;
};

TEST(AlpacaWsProbe, AcceptedAfterTheVerdictGreetingsOrSilence) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // sent after the authentication arrived
  };
  // The word authenticated wins even in a frame that also says error, and it counts outside JSON
  // as well. After four frames that decide nothing the probe stops reading and accepts, so the
  // rejection in fifth place has no effect. Silence is accepted once the read wait has passed.
  const Case cases[] = {
      {"verdict", {R"([{"T":"success","msg":"authenticated"}])"}},
      {"greeting then verdict", {R"([{"T":"success","msg":"connected"}])", R"([{"T":"success","msg":"authenticated"}])"}},
      {"both verdicts", {R"([{"T":"error","msg":"authenticated"}])"}},
      {"bare words", {"authenticated", "error", "x", "y"}},
      {"four greetings, then a rejection never read", {"a", "b", "c", "d", R"([{"T":"error","code":402}])"}},
      {"silence", {}},
  };
  for (const Case& c : cases) {
    // Capturing the case by reference is fine because the server lives within one pass of the
    // loop, shorter than the table.
    ProbeServer s([&c](test::WsPeer& ws, test::StreamerServer&) {
      for (const auto& f : c.frames) ws.send_text(f);
      ws.wait_gone();
    });
    auto r = test::block_on(s.adapter()->probe_websocket());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_GT(*r, Duration::zero());
    ASSERT_EQ(s.server.connections(), 1) << c.name;
    // The log entry holds the first client message, so this shows that the probe opens with its
    // authentication.
    EXPECT_EQ(s.server.log(0).subscription, R"({"action":"auth","key":"PKCANARY01","secret":"s3cr3t-CANARY"})")
        << c.name;
  }
}

TEST(AlpacaWsProbe, ARejectionIsQuotedSafelyAfterAClose) {
  // The service answers with a long frame holding control characters and the secret.
  const std::string frame = R"([{"T":"error","code":402,"msg":"auth failed for s3cr3t-CANARY)" +
                            std::string("\n\t\x01") + std::string(300, 'x') + "\"}]";
  ProbeServer s([&frame](test::WsPeer& ws, test::StreamerServer&) {
    ws.send_text(frame);
    ws.wait_gone();
  });
  auto r = test::block_on(s.adapter()->probe_websocket());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MarketErrorKind::InvalidConfig);
  const std::string prefix = "invalid provider configuration: Alpaca WS authentication rejected: ";
  const std::string message = r.error().message();
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  const std::string quoted = message.substr(prefix.size());
  // The filler alone is 300 characters, so a length of exactly 200 shows that the quoted frame was
  // cut.
  EXPECT_EQ(quoted.size(), 200u);
  // The secret appears as ***, and the newline, tab and \x01 that followed it are gone, which is
  // why the first x comes directly after the mask.
  EXPECT_TRUE(quoted.starts_with(R"([{"T":"error","code":402,"msg":"auth failed for ***xxx)")) << quoted;
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(message.find("PKCANARY01"), std::string::npos);
  // Without the cast, a byte of 0x80 or more would be negative where char is signed and would fail
  // the comparison.
  for (char ch : message) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
  // The server answers the Close before its read returns, so the probe may be back
  // before the server's thread has noted it.
  EXPECT_TRUE(test::eventually([&] { return s.server.log(0).close_seen; }));
}

TEST(AlpacaWsProbe, FailuresToConnectOrSend) {
  // No key pair: nothing is opened.
  ProbeServer idle({});
  // PKONLY has no colon and so no secret part. The error tells the user the expected form, and the
  // connection count stays at zero.
  auto none = test::block_on(idle.adapter(std::string("PKONLY"))->probe_websocket());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "invalid provider configuration: Enter Alpaca credentials as KEY_ID:SECRET_KEY in Data Sources.");
  EXPECT_EQ(idle.server.connections(), 0);

  // Nothing listens at the address.
  AlpacaService rest;
  AlpacaConfig c = rest.config();
  {
    // Borrows a real local address: the URL is stored in the configuration, and the server is
    // destroyed at the end of this block, before the probe runs.
    test::StreamerServer gone;
    c.stream_url = gone.url() + "/v2/iex";
  }
  auto refused = test::block_on(rest.adapter(test::kAlpacaKeyText, c)->probe_websocket());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MarketErrorKind::Network);
  EXPECT_TRUE(refused.error().text.starts_with("Alpaca WS: ")) << refused.error().text;
  // CANARY occurs in both the key id and the secret, so one search covers both.
  EXPECT_EQ(refused.error().text.find("CANARY"), std::string::npos);
}

}  // namespace
}  // namespace qx::adapters
