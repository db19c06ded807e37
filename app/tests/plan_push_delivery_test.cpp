// Push alerts against real loopback HTTP and HTTPS servers standing in for the
// messaging platforms: the exact request of every channel kind, the failure texts in
// the order they are checked, platform errors inside 2xx replies, and the push
// delivery of one signal over a stored channel list.
#include <chrono>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "../../libs/adapters/tests/loopback_socket.hpp"
#include "../../libs/adapters/tests/test_ca.hpp"
#include "command_calls.hpp"
#include "plans/push_delivery.hpp"
#include "platform/runtime.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::app {
namespace {

namespace ssl = boost::asio::ssl;
using test::quoted;

// One request as the server saw it: the parsed request line and headers, and the body as raw bytes
// so that tests can compare it exactly.
struct Received {
  test::RecordedRequest head;
  std::string body;
};

// Reads one request, body included (by its Content-Length), from a plain or TLS stream.
template <class Stream>
Received read_request(Stream& s) {
  // `read_until` may pull in bytes past the blank line, so the start of the body can already be in
  // this buffer. The whole buffer is copied and split, because going straight on to read from the
  // socket would lose those bytes.
  boost::asio::streambuf buf;
  boost::asio::read_until(s, buf, "\r\n\r\n");
  std::string all(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
  // The 4 is the length of the blank-line marker, so the head keeps its closing "\r\n\r\n" and the
  // body starts right after it.
  const auto head_end = all.find("\r\n\r\n") + 4;
  Received r{test::parse_head(all.substr(0, head_end)), all.substr(head_end)};
  // A request without Content-Length counts as having no body, so the loop below is skipped
  // instead of waiting for bytes that may not come.
  const auto length = std::stoul(r.head.header("Content-Length").value_or("0"));
  while (r.body.size() < length) {
    char chunk[4096];
    boost::system::error_code ec;
    const auto n = s.read_some(boost::asio::buffer(chunk), ec);
    // A connection that closes early ends the read with a short body. The test then fails on its
    // body comparison instead of hanging.
    if (ec) break;
    r.body.append(chunk, n);
  }
  return r;
}

// A platform on 127.0.0.1: records each request with its body and answers `reply`
// (an empty reply: hold the connection without answering until the test ends).
class Platform {
 public:
  // The certificate and key are loaded before the server is created, because a connection may
  // arrive as soon as it listens and its handshake needs a ready `ctx_`.
  explicit Platform(std::string reply, bool tls = false) : reply_(std::move(reply)), tls_(tls) {
    if (tls_) {
      ctx_.use_certificate_chain_file(ca_.cert_file);
      ctx_.use_private_key_file(ca_.key_file, ssl::context::pem);
    }
    server_ = std::make_unique<test::LoopbackServer>([this](test::TcpConn& conn) {
      auto& s = test::socket_of(conn);
      if (!tls_) return serve(s);
      ssl::stream<test::tcp::socket&> stream(s, ctx_);
      boost::system::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      // A failed handshake records nothing, so a client that rejects the certificate shows up in
      // the test as a missing request.
      if (!ec) serve(stream);
    });
  }
  ~Platform() {
    // The release has to come before the server goes away: a handler holding a connection for an
    // empty reply waits on `released_` and could not finish otherwise.
    release_.set_value();
    server_.reset();
  }

  // The address has no trailing slash, so callers append a path that starts with one. The port is
  // what follows the last colon, and some tests cut it out that way.
  std::string base() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server_->port());
  }
  const std::string& ca_file() const { return ca_.ca_file; }
  // Returns a copy made under the lock, since the handler may be adding a request while the test
  // reads.
  std::vector<Received> received() {
    std::lock_guard lock(m_);
    return received_;
  }

 private:
  template <class Stream>
  void serve(Stream& s) {
    auto r = read_request(s);
    {
      // The request is stored before the reply is written. A client that has its answer can
      // therefore rely on `received()` already holding the request, and the tests need no waiting
      // or polling.
      std::lock_guard lock(m_);
      received_.push_back(r);
    }
    if (reply_.empty()) {
      released_.wait();
      return;
    }
    // A write error is dropped on purpose: the client may have gone away, and the request is
    // already recorded by then.
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(reply_), ec);
  }

  // The complete HTTP response, status line and headers included, sent as it stands to every
  // request that is answered.
  std::string reply_;
  bool tls_;
  // This initialiser reads `tls_`, so `tls_` must stay declared above it. A plain server skips
  // making certificates and keeps a default `TestCa`.
  test::TestCa ca_ = tls_ ? test::make_test_ca() : test::TestCa{};
  ssl::context ctx_{ssl::context::tls_server};
  std::promise<void> release_;
  // A shared future, so that several held connections can wait on the one release. It is taken
  // from `release_`, which must be declared first.
  std::shared_future<void> released_ = release_.get_future().share();
  std::mutex m_;
  std::vector<Received> received_;
  // Declared last because the handler uses the members above through `this`: they are built before
  // the server starts and outlive it on destruction.
  std::unique_ptr<test::LoopbackServer> server_;
};

NotificationChannelRecord channel(std::string kind, std::string config, std::string name = "ch", bool enabled = true) {
  NotificationChannelRecord c;
  // The id is built from `name` before `name` is moved from two lines below; swapping them would
  // leave the ids without their distinguishing part. "first" gives "c-first".
  c.id = "c-" + name;
  c.kind = std::move(kind);
  c.name = std::move(name);
  c.enabled = enabled;
  c.configJson = std::move(config);
  return c;
}

// Builds a flat JSON object of string values in the order given, so {{"url", "x"}} becomes
// {"url":"x"} and an empty list becomes {}.
std::string config_json(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "{";
  for (const auto& [k, v] : entries) {
    // A length above 1 means an entry already follows the opening brace, so a comma goes before
    // each entry but the first.
    if (out.size() > 1) out += ',';
    out += quoted(k) + ":" + quoted(v);
  }
  return out + "}";
}

// The fields not set here keep their defaults, and the WEBHOOK row below spells those out too
// (barTime 0, kind ENTRY, side LONG). A changed default in the record therefore shows up as a
// failed body comparison.
HistoryItem sample_record() {
  HistoryItem r;
  r.id = 7;
  r.signal.planId = "p1";
  r.signal.name = "BTC 突破监控";
  r.signal.scope.symbol = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  r.signal.scope.timeframe = *Timeframe::parse("15m");
  r.signal.price = 95200;
  r.signal.atMs = 1700000000000;
  return r;
}

// Sends with a fixed title and body and blocks until the result is in. `kText` and the expected
// request bodies repeat these two strings, so they must be changed together.
tl::expected<void, PlanError> send(const NotificationChannelRecord& c, std::optional<HistoryItem> record = std::nullopt,
                                   PushOptions options = PushOptions()) {
  return test::block_on(send_push_alert(c, "做多首仓 · Long entry · BTC 突破监控", "BTCUSDT · BINANCE · 15m @ 95200",
                                        std::move(record), std::move(options)));
}

// The JSON string literal, quotes included, that the text-only kinds should send: a "[Orvex] "
// prefix, the title, a line break and the body. In this raw string the \n stays a backslash and an
// n, which is the escaped form seen on the wire.
const std::string kText = R"("[Orvex] 做多首仓 · Long entry · BTC 突破监控\nBTCUSDT · BINANCE · 15m @ 95200")";

TEST(PushAlert, EveryKindSendsItsOwnRequest) {
  Platform plain(test::http_reply(200, R"({"ok":true})"));
  Platform tls(test::http_reply(204, ""), /*tls=*/true);
  struct Row {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> config;
    // Chooses which of the two servers must have received the request.
    bool over_tls;
    std::string path;  // as the server sees it
    std::string body;
    // No value means the header must be absent, which differs from being present but empty.
    std::optional<std::string> authorization;
    bool with_record = false;
  };
  const std::string hook = plain.base() + "/robot/send?access_token=t0k";
  // clang-format off
  const std::vector<Row> rows = {
      {"TELEGRAM", {{"botToken", " 123:AAE-x_y "}, {"chatId", " 42 "}}, true, "/bot123:AAE-x_y/sendMessage",
       R"({"chat_id":"42","text":)" + kText + "}", std::nullopt, false},
      // A secret means nothing to any kind but WEBHOOK.
      {"DINGTALK", {{"url", "  " + hook + " "}, {"secret", "s3"}}, false, "/robot/send?access_token=t0k",
       R"({"msgtype":"text","text":{"content":)" + kText + "}}", std::nullopt, false},
      {"WECOM", {{"url", plain.base() + "/cgi-bin/webhook/send?key=K"}}, false, "/cgi-bin/webhook/send?key=K",
       R"({"msgtype":"text","text":{"content":)" + kText + "}}", std::nullopt, false},
      {"FEISHU", {{"url", plain.base() + "/open-apis/bot/v2/hook/abc"}}, false, "/open-apis/bot/v2/hook/abc",
       R"({"content":{"text":)" + kText + R"(},"msg_type":"text"})", std::nullopt, false},
      // An upper-case scheme is accepted; the address goes out as typed.
      {"DISCORD", {{"url", "HTTPS://127.0.0.1:" + tls.base().substr(tls.base().rfind(':') + 1) + "/api/webhooks/1/Zz"}},
       true, "/api/webhooks/1/Zz", R"({"content":)" + kText + "}", std::nullopt, false},
      {"BARK", {{"url", plain.base() + "/dev-key/"}}, false, "/dev-key/",
       R"({"body":"BTCUSDT · BINANCE · 15m @ 95200","group":"Orvex","title":"做多首仓 · Long entry · BTC 突破监控"})",
       std::nullopt, false},
      {"WEBHOOK", {{"url", plain.base() + "/hook"}, {"secret", " s3 "}}, false, "/hook",
       R"({"body":"BTCUSDT · BINANCE · 15m @ 95200","signal":{"id":7,"signal":{"atMs":1700000000000,"barTime":0,)"
       R"("kind":"ENTRY","legId":null,"name":"BTC 突破监控","planId":"p1","price":95200.0,"references":[],)"
       R"("scope":{"adjustment":"NONE","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m"},"side":"LONG","sound":"default"}},)"
       R"("source":"Orvex","title":"做多首仓 · Long entry · BTC 突破监控"})",
       "Bearer s3", true},
      // A blank secret sends no Authorization; a test alert carries signal null.
      {"WEBHOOK", {{"url", plain.base() + "/hook2"}, {"secret", "   "}}, false, "/hook2",
       R"({"body":"BTCUSDT · BINANCE · 15m @ 95200","signal":null,"source":"Orvex","title":"做多首仓 · Long entry · BTC 突破监控"})",
       std::nullopt, false},
  };
  // clang-format on
  PushOptions options;
  // The Telegram address comes from the options and not from the channel config, so this is what
  // points that row at the local server.
  options.telegram_base = tls.base();
  // The local certificate is signed by a test authority, which the client has to be told to trust
  // for the TLS rows to connect.
  options.ca_file = tls.ca_file();
  // Running totals per server. Only the total of the server a row uses goes up, so the size check
  // proves that this send made exactly one new request there.
  std::size_t plain_seen = 0, tls_seen = 0;
  for (const auto& row : rows) {
    // The path is part of the trace because WEBHOOK appears twice and the kind alone would not
    // tell which row failed.
    SCOPED_TRACE(row.kind + " " + row.path);
    auto sent = send(channel(row.kind, config_json(row.config)),
                     row.with_record ? std::optional(sample_record()) : std::nullopt, options);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    auto got = row.over_tls ? tls.received() : plain.received();
    ASSERT_EQ(got.size(), (row.over_tls ? ++tls_seen : ++plain_seen));
    // `got` is a local copy, so this reference stays valid however the server's own list changes.
    // The newest request is the last one.
    const auto& r = got.back();
    EXPECT_EQ(r.head.method, "POST");
    EXPECT_EQ(r.head.target, row.path);
    EXPECT_EQ(r.head.header("User-Agent"), "Orvex-Alerts/0.1");
    EXPECT_EQ(r.head.header("Content-Type"), "application/json");
    EXPECT_EQ(r.head.header("Authorization"), row.authorization);
    EXPECT_EQ(r.body, row.body);
  }
}

// The push guide shows sample requests (web/src/push/push_samples.json); they must be what
// this sender really writes, so a change on either side fails here.
TEST(PushAlert, TheGuideSamplesAreWhatTheSenderWrites) {
  // Opened in binary mode so that line endings are not translated before parsing.
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/web/src/push/push_samples.json", std::ios::binary);
  ASSERT_TRUE(in) << "the push guide's samples are missing";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto samples = json::parse_json(text);
  ASSERT_TRUE(samples && samples->is_object());
  const auto* requests = samples->get("requests");
  ASSERT_NE(requests, nullptr);

  Platform plain(test::http_reply(200, R"({"ok":true})"));
  Platform tls(test::http_reply(200, R"({"ok":true})"), /*tls=*/true);
  PushOptions options;
  options.telegram_base = tls.base();
  options.ca_file = tls.ca_file();

  const auto* telegram = requests->get("TELEGRAM");
  ASSERT_NE(telegram, nullptr);
  // The token and chat id must be the ones used in the sample file, since both the target and the
  // body are compared with it.
  auto tg = send(channel("TELEGRAM", config_json({{"botToken", "123456789:AAExampleBotTokenFromBotFather"},
                                                  {"chatId", "-1001234567890"}})),
                 std::nullopt, options);
  ASSERT_TRUE(tg.has_value()) << tg.error().message();
  ASSERT_EQ(tls.received().size(), 1u);
  // The sample shows the full public address while the request went to the local server. Cutting
  // `kTelegramApiBase` off the sample and putting the local base in its place leaves the path as
  // the part really compared.
  EXPECT_EQ(options.telegram_base + tls.received()[0].head.target,
            tls.base() + std::string(telegram->get("target")->as_string()).substr(std::string(kTelegramApiBase).size()));
  EXPECT_EQ(tls.received()[0].body, telegram->get("body")->as_string());

  // The webhook sample carries a whole signal record: read back, it must be written as shown.
  const auto* webhook = requests->get("WEBHOOK");
  ASSERT_NE(webhook, nullptr);
  const std::string body(webhook->get("body")->as_string());
  auto shown = json::parse_json(body);
  ASSERT_TRUE(shown && shown->is_object());
  // Reading the shown signal into a record and sending that record makes a round trip: a field the
  // reader drops, or the writer orders or formats differently, breaks the byte comparison below.
  auto record = json::read_plan_signal_row_value(*shown->get("signal"));
  ASSERT_TRUE(record.has_value());
  auto wh = send(channel("WEBHOOK", config_json({{"url", plain.base() + "/orvex-alert"}, {"secret", "s3"}})), *record,
                 options);
  ASSERT_TRUE(wh.has_value()) << wh.error().message();
  ASSERT_EQ(plain.received().size(), 1u);
  EXPECT_EQ(plain.received()[0].body, body);
  EXPECT_EQ(plain.received()[0].head.header("Authorization"), std::optional<std::string>("Bearer s3"));
}

TEST(PushAlert, TheTestMessageGoesOutByteForByte) {
  Platform plain(test::http_reply(200, "{}"));
  auto c = channel("DISCORD", config_json({{"url", plain.base() + "/x"}}), "off", /*enabled=*/false);
  std::optional<HistoryItem> none;
  // Calls the sender directly because the `send` helper has its own fixed title and body, and this
  // test needs the real test-message constants.
  auto sent = test::block_on(
      send_push_alert(c, std::string(kPushTestTitle), std::string(kPushTestBody), std::move(none), PushOptions()));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_EQ(plain.received().size(), 1u) << "a disabled channel can still be tested";
  EXPECT_EQ(
      plain.received()[0].body,
      "{\"content\":\"[Orvex] Orvex 推送测试 · Push Test\\n你的交易计划推送通道已连接成功 / Your trade plan alert "
      "channel is connected.\"}");
}

TEST(PushAlert, FailuresAreCheckedInOrder) {
  struct Row {
    std::string kind;
    std::string config;
    std::string expected;
    // Set where the message goes on with details that this test does not pin, so just its start is
    // compared.
    bool prefix = false;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"NOPE", "{not json", "Invalid channel config: ", true},
      {"telegram", config_json({{"botToken", "1:a"}, {"chatId", "1"}}), "Unsupported notification channel kind: telegram"},
      {"TELEGRAM", config_json({{"botToken", "   "}}), "Telegram botToken is required"},
      {"TELEGRAM", config_json({{"botToken", "1:a"}, {"chatId", " "}}), "Telegram chatId is required"},
      {"WEBHOOK", "{}", "Invalid push URL: ", true},
      {"BARK", config_json({{"url", "/relative/path"}}), "Invalid push URL: ", true},
      {"DINGTALK", config_json({{"url", "ftp://127.0.0.1/x"}}), "Push URL must use https:// or http://"},
      {"WECOM", config_json({{"url", "ftp:///x"}}), "Push URL must use https:// or http://"},
      {"FEISHU", config_json({{"url", "http:///"}}), "Push URL missing host"},
      {"BARK", config_json({{"url", " HTTPS:// "}}), "Push URL missing host"},
  };
  // clang-format on
  for (const auto& row : rows) {
    auto sent = send(channel(row.kind, row.config));
    ASSERT_FALSE(sent.has_value()) << row.kind << " " << row.config;
    // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with".
    if (row.prefix)
      EXPECT_EQ(sent.error().message().rfind(row.expected, 0), 0u) << sent.error().message();
    else
      EXPECT_EQ(sent.error().message(), row.expected);
  }
}

TEST(PushAlert, RepliesDecideByStatusAndPlatformErrors) {
  struct Row {
    std::string kind;
    std::string reply;
    std::optional<std::string> failure;
  };
  // Longer than the 200 characters the expected text keeps, so the WECOM row that uses it proves
  // the platform's message is cut. The last row works on size too: its error code sits behind
  // 71680 spaces, and the send still counts as delivered.
  const std::string long_msg(300, 'm');
  // clang-format off
  const std::vector<Row> rows = {
      {"DISCORD", test::http_reply(204, ""), std::nullopt},
      {"DISCORD", test::http_reply(400, R"({"message":"Cannot send an empty message"})"), "HTTP 400"},
      // Redirects are never followed: a moved webhook is a failure, not a second request.
      {"WEBHOOK", test::http_reply(302, "", {"Location: http://127.0.0.1:1/elsewhere"}), "HTTP 302"},
      {"DINGTALK", test::http_reply(200, R"({"errcode":0,"errmsg":"ok"})"), std::nullopt},
      {"DINGTALK", test::http_reply(200, "{\"errcode\":310000,\"errmsg\":\"keywords not in content\\n\\u0007!\"}"),
       "Platform error 310000: keywords not in content!"},
      {"WECOM", test::http_reply(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"),
       "Platform error 93000: invalid webhook url"},
      {"WECOM", test::http_reply(200, R"({"errcode":-1,"errmsg":")" + long_msg + "\"}"),
       "Platform error -1: " + long_msg.substr(0, 200)},
      {"FEISHU", test::http_reply(200, R"({"code":19021,"msg":"sign match fail or timestamp is not within one hour"})"),
       "Platform error 19021: sign match fail or timestamp is not within one hour"},
      {"FEISHU", test::http_reply(200, R"({"StatusCode":9499,"StatusMessage":"错误 Bad Request"})"),
       "Platform error 9499: 错误 Bad Request"},
      {"FEISHU", test::http_reply(200, R"({"code":0,"msg":"success","StatusCode":0})"), std::nullopt},
      // Other kinds keep the status rule, whatever their body says.
      {"DISCORD", test::http_reply(200, R"({"errcode":5,"code":3})"), std::nullopt},
      {"DINGTALK", test::http_reply(200, "not json"), std::nullopt},
      {"DINGTALK", test::http_reply(200, std::string(70 * 1024, ' ') + R"({"errcode":1})"), std::nullopt},
  };
  // clang-format on
  for (const auto& row : rows) {
    // A fresh server for each row, so the count below starts from zero and belongs to this row
    // alone.
    Platform p(row.reply);
    auto sent = send(channel(row.kind, config_json({{"url", p.base() + "/h?key=s3cr3t"}})));
    // Exactly one request also rules out a retry after a failure status.
    EXPECT_EQ(p.received().size(), 1u) << row.kind;
    if (row.failure) {
      // The reply is shortened for the failure text because one row's reply is over 70 KB.
      ASSERT_FALSE(sent.has_value()) << row.kind << " " << row.reply.substr(0, 80);
      EXPECT_EQ(sent.error().message(), *row.failure);
    } else {
      EXPECT_TRUE(sent.has_value()) << row.kind << ": " << sent.error().message();
    }
  }
}

TEST(PushAlert, TransportFailuresNeverNameTheAddress) {
  Platform silent("");  // takes the request and never answers
  PushOptions quick;
  // The silent server holds the connection until it is destroyed, so the client's own timeout has
  // to end this send. A short one keeps the test quick.
  quick.timeout = std::chrono::milliseconds(300);
  auto timed_out =
      send(channel("WEBHOOK", config_json({{"url", silent.base() + "/h?key=s3cr3t"}})), std::nullopt, quick);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().message().find("timed out"), std::string::npos) << timed_out.error().message();

  std::uint16_t closed_port = 0;
  {
    // Started only to obtain a port number. It is gone at the end of this block, so the sends
    // below go to a port it no longer listens on.
    Platform gone(test::http_reply(200, ""));
    closed_port = static_cast<std::uint16_t>(std::stoi(gone.base().substr(gone.base().rfind(':') + 1)));
  }
  auto refused = send(channel("DINGTALK", config_json({{"url", "http://127.0.0.1:" + std::to_string(closed_port) +
                                                                   "/robot?access_token=s3cr3t"}})));
  ASSERT_FALSE(refused.has_value());

  PushOptions unreachable_telegram;
  // For Telegram the secret is the bot token inside the path, not a query value, which is why
  // "/bot" is among the texts searched for below.
  unreachable_telegram.telegram_base = "http://127.0.0.1:" + std::to_string(closed_port);
  auto telegram = send(channel("TELEGRAM", config_json({{"botToken", "999:s3cr3t"}, {"chatId", "1"}})), std::nullopt,
                       unreachable_telegram);
  ASSERT_FALSE(telegram.has_value());
  // The host may be named (it tells a refused connection from a failed look-up); the
  // path and query, where the keys are, never.
  for (const auto& text : {timed_out.error().message(), refused.error().message(), telegram.error().message()}) {
    // An empty message would pass all the searches below without telling the user anything, so it
    // is ruled out first.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("http://"), std::string::npos) << text;
    EXPECT_EQ(text.find("/robot"), std::string::npos) << text;
    EXPECT_EQ(text.find("/bot"), std::string::npos) << text;
  }
}

// Runs a task on the application's runtime and waits for it here.
void run_on(App& app, rt::Task<void> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  // The lambda captures nothing and takes the task and the promise pointer as parameters.
  // Parameters are kept in the coroutine's own frame, whereas captures would vanish with the
  // temporary lambda while the coroutine is still running.
  app.runtime().spawn_detached([](rt::Task<void> t, std::promise<void>* out) -> rt::Task<void> {
    co_await std::move(t);
    out->set_value();
  }(std::move(task), &done));
  // Blocks until the task has ended. This also keeps `done` alive on this stack while the
  // coroutine holds a pointer to it.
  finished.get();
}

class PushDelivery : public test::CommandFixture {};

TEST_F(PushDelivery, EveryEnabledChannelGetsTheSignalAndAFailureIsOneLine) {
  // The failing server sits between two working ones, so the third request shows that a failure
  // does not stop the remaining channels.
  Platform first(test::http_reply(200, "{}")), second(test::http_reply(500, "down")),
      third(test::http_reply(200, "{}"));
  Platform disabled(test::http_reply(200, "{}"));
  auto store = h.app.objects().store.get();
  ASSERT_TRUE(
      store->save_notification_channel(channel("DISCORD", config_json({{"url", first.base() + "/1"}}), "first")));
  ASSERT_TRUE(store->save_notification_channel(
      channel("WECOM", config_json({{"url", second.base() + "/2?key=s3cr3t"}}), "second")));
  ASSERT_TRUE(store->save_notification_channel(channel("BARK", config_json({{"url", third.base() + "/3"}}), "third")));
  ASSERT_TRUE(store->save_notification_channel(
      channel("DISCORD", config_json({{"url", disabled.base() + "/4"}}), "muted", /*enabled=*/false)));

  // Capture covers the whole delivery and ends only after `run_on` returns. The exact comparison
  // at the end means that anything else written to stderr in between would fail the test.
  testing::internal::CaptureStderr();
  run_on(h.app, push_plan_signal_task(h.app.runtime().blocking(), PushOptions(), store, sample_record(), "T", "B"));
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(first.received().size(), 1u);
  EXPECT_EQ(second.received().size(), 1u);
  EXPECT_EQ(third.received().size(), 1u);
  EXPECT_TRUE(disabled.received().empty());
  // The line names the channel by its name and kind. Comparing the whole text also proves that the
  // key in the second channel's address is not logged and that the successful channels print
  // nothing.
  EXPECT_EQ(err, "[Orvex] push channel second (WECOM) failed: HTTP 500\n");
}

TEST_F(PushDelivery, TestNotificationChannelAnswersNullOrTheFailureText) {
  Platform ok(test::http_reply(200, "{}")), bad(test::http_reply(403, "no"));
  // `configJson` is a string that itself holds JSON, so it is quoted again to escape its inner
  // quotes. `enabled` is false throughout, so the calls below also show that a disabled channel
  // can be tested through the command.
  auto args = [](const NotificationChannelRecord& c) {
    return R"({"channel":{"id":"x","kind":")" + c.kind + R"(","name":"n","enabled":false,"configJson":)" +
           quoted(c.configJson) + R"(,"updatedAtMs":0}})";
  };
  EXPECT_EQ(call("test_notification_channel", args(channel("DISCORD", config_json({{"url", ok.base() + "/"}})))),
            "null");
  // A failed push is still an ordinary answer of the command: the failure text comes back as a
  // JSON string, where success gives null.
  EXPECT_EQ(call("test_notification_channel", args(channel("DISCORD", config_json({{"url", bad.base() + "/"}})))),
            quoted("HTTP 403"));
  EXPECT_EQ(call("test_notification_channel", args(channel("telegram", "{}"))),
            quoted("Unsupported notification channel kind: telegram"));
  // A channel with missing fields is turned down while the arguments are read. The expected text
  // starts with a quote because this answer is a JSON string too, and the details after the colon
  // are left open.
  EXPECT_EQ(call("test_notification_channel", R"({"channel":{"id":"x"}})")
                .rfind("\"invalid args `channel` for command `test_notification_channel`: ", 0),
            0u);
}

}  // namespace
}  // namespace qx::app
