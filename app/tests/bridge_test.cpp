// The bridge over a real loopback WebSocket: the server, the dispatcher and the test
// hooks in one process, driven by a Beast client the way the page drives it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "harness.hpp"
#include "platform/access.hpp"
#include "platform/bridge_server.hpp"
#include "platform/incoming_budget.hpp"
#include "platform/incoming_frame.hpp"
#include "platform/memory_return.hpp"
#include "platform/port_memory.hpp"
#include "platform/runtime.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"

namespace qx::test {
namespace {

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { start_server(); }
  // The fixture's server again, with other limits.
  void start_server(const std::function<void(platform::ServerOptions&)>& adjust = {}) {
    if (server) {
      h.app.set_event_sink(nullptr);
      server->stop();
      server.reset();
    }
    auto o = test::dispatching_server_options(h);
    if (adjust) adjust(o);
    auto s = platform::BridgeServer::start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    h.app.set_event_sink(server.get());
    port = server->port();
    target = server->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size());
  }
  void TearDown() override {
    h.app.set_event_sink(nullptr);
    if (server) server->stop();
    h.app.shutdown();
  }

  std::string connected_cookie() { return login(port, target); }

  TempDir dir;
  AppHarness h{dir.path(), /*test_hooks=*/true};
  std::unique_ptr<platform::BridgeServer> server;
  std::uint16_t port = 0;
  std::string target;  // "/?code=…"
};

std::string text_of(const json::JsonValue& v) {
  std::string s;
  json::write_json_value_text(v, s);
  return s;
}

// What qx_test_raw answers for `body`.
std::string raw_reply(std::uint64_t id, const std::string& body) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : body) {
    h ^= c;
    h *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return R"({"t":"ok","id":)" + std::to_string(id) + R"(,"value":{"bytes":)" + std::to_string(body.size()) +
         R"(,"fnv1a":")" + hex + R"(","headers":{}}})";
}

std::string raw_call(std::uint64_t id) {
  return R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":"qx_test_raw","raw":true})";
}

std::string echo_call(std::uint64_t id, const std::string& value_json) {
  return R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":"qx_test_echo","args":{"value":)" + value_json + "}}";
}

// Every reply read up to the one to call `last`, by call id.
std::map<std::uint64_t, std::string> replies_until(WsClient& ws, std::uint64_t last) {
  std::map<std::uint64_t, std::string> replies;
  while (!replies.count(last)) {
    auto m = ws.read();
    if (!m || !m->text) {
      ADD_FAILURE() << "no text reply before the one to call " << last;
      break;
    }
    replies[parse(m->data).get("id")->as_u64()] = m->data;
  }
  return replies;
}

// The head of one whole binary message of `size` bytes (at least 126) as a page sends
// it, masked with a zero key so that the payload goes as it is.
std::string binary_frame_head(std::uint64_t size) {
  const int length_bytes = size < 65536 ? 2 : 8;  // the shortest form, as the protocol asks
  std::string head{static_cast<char>(0x82), static_cast<char>(0x80 | (length_bytes == 2 ? 126 : 127))};
  for (int i = length_bytes - 1; i >= 0; --i) head += static_cast<char>((size >> (8 * i)) & 0xff);
  head.append(4, '\0');
  return head;
}

TEST_F(Bridge, AnswersJsonBinaryRawErrorAndEventFramesOnOneSocket) {
  const auto cookie = connected_cookie();
  ASSERT_FALSE(cookie.empty());
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  ws.send_text(R"({"t":"call","id":1,"cmd":"qx_test_echo","args":{"value":{"a":[1,2.5,"x"],"b":null}}})");
  ws.send_text(R"({"t":"call","id":2,"cmd":"qx_test_binary","args":{"size":300}})");
  ws.send_text(R"({"t":"call","id":3,"cmd":"qx_test_raw","raw":true,"headers":{"X-Asset-Key":"k1","x-bad":"caf\u00e9"}})");
  ws.send_binary("hello");
  ws.send_text(R"({"t":"call","id":4,"cmd":"qx_test_error","args":{"message":"boom"}})");
  ws.send_text(R"({"t":"call","id":5,"cmd":"qx_test_emit","args":{"name":"plans-changed","payload":{"n":1}}})");
  ws.send_text(R"({"t":"call","id":6,"cmd":"Startup_storage_error","args":{}})");
  ws.send_text(R"({"t":"call","id":7,"cmd":"startup_storage_error"})");

  std::map<std::uint64_t, std::string> text_replies;
  std::string binary;
  std::vector<std::string> events;
  bool event_before_reply5 = false;
  while (text_replies.size() < 6 || binary.empty()) {
    auto m = ws.read();
    ASSERT_TRUE(m.has_value());
    if (!m->text) {
      binary = m->data;
      continue;
    }
    auto v = parse(m->data);
    if (v.get("t")->as_string() == "event") {
      events.push_back(m->data);
      event_before_reply5 = !text_replies.count(5);
      continue;
    }
    text_replies[v.get("id")->as_u64()] = m->data;
  }
  EXPECT_EQ(text_replies[1], R"({"t":"ok","id":1,"value":{"a":[1,2.5,"x"],"b":null}})");
  ASSERT_EQ(binary.size(), 308u);
  EXPECT_EQ(binary.substr(0, 8), std::string("\x02\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(static_cast<unsigned char>(binary[8 + 299]), 299 % 256);
  // FNV-1a of "hello"; only the plain-text header survives, its name in lower case.
  EXPECT_EQ(text_replies[3], R"({"t":"ok","id":3,"value":{"bytes":5,"fnv1a":"4f9f2cab","headers":{"x-asset-key":"k1"}}})");
  EXPECT_EQ(text_replies[4], R"({"t":"err","id":4,"error":"boom"})");
  EXPECT_EQ(text_replies[5], R"({"t":"ok","id":5,"value":null})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"t":"event","name":"plans-changed","payload":{"n":1}})");
  EXPECT_TRUE(event_before_reply5);
  EXPECT_EQ(
      text_replies[6],
      R"({"t":"err","id":6,"error":"Command Startup_storage_error not found","refusal":{"code":"commandNotFound","args":{"command":"Startup_storage_error"}}})");
  EXPECT_EQ(text_replies[7], R"({"t":"ok","id":7,"value":null})");
}

// A header named twice, in any case, counts with its later value, as a repeated key of
// any other object of a frame does; it keeps the place where it was first named.
TEST_F(Bridge, ARawCallsRepeatedHeaderKeepsItsLaterValue) {
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, connected_cookie()));
  const struct {
    std::string headers, kept;
  } cases[] = {
      {R"({"x-asset-key":"first","x-asset-key":"later"})", R"({"x-asset-key":"later"})"},
      {R"({"X-Asset-Key":"first","x-mime-type":"image/png","x-asset-KEY":"later"})",
       R"({"x-asset-key":"later","x-mime-type":"image/png"})"},
      // A later value that is not plain text leaves the header out, as one given alone.
      {R"({"x-asset-key":"first","x-asset-key":"caf\u00e9"})", "{}"},
      {R"({"x-asset-key":"first","x-asset-key":7})", "{}"},
      {R"({"x-asset-key":7,"x-asset-key":"later"})", R"({"x-asset-key":"later"})"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    ws.send_text(R"({"t":"call","id":)" + std::to_string(++id) + R"(,"cmd":"qx_test_raw","raw":true,"headers":)" +
                 c.headers + "}");
    ws.send_binary("body");
    auto replies = replies_until(ws, id);
    const auto reply = parse(replies[id]);
    const auto* value = reply.get("value");
    ASSERT_TRUE(value) << replies[id];
    EXPECT_EQ(text_of(*value->get("headers")), c.kept) << c.headers;
  }
}

// Frames the reader cannot act on are passed over without an answer (only a call that
// names no command is answered), and the socket goes on serving; a raw call whose body
// does not come next is answered with an error instead of never, and a body nobody
// waits for is passed over.
TEST_F(Bridge, PassesOverMalformedFramesAndAnswersARawCallWhoseBodyDoesNotFollow) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  ws.send_text("not json");
  ws.send_text("[1,2]");
  ws.send_text(R"({"id":1,"cmd":"qx_test_echo","args":{"value":1}})");
  ws.send_text(R"({"t":"cal","id":2,"cmd":"qx_test_echo","args":{"value":2}})");
  ws.send_text(R"({"t":"call","cmd":"qx_test_echo","args":{"value":3}})");
  ws.send_text(R"({"t":"call","id":"4","cmd":"qx_test_echo","args":{"value":4}})");
  ws.send_text(R"({"t":"call","id":5})");
  ws.send_binary("a body without its call");
  ws.send_text(R"({"t":"drop"})");
  ws.send_text(R"({"t":"drop","ch":"x"})");
  ws.send_text(R"({"t":"call","id":6,"cmd":"qx_test_raw","raw":true})");
  ws.send_text(R"({"t":"call","id":7,"cmd":"qx_test_echo","args":{"value":7}})");
  ws.send_binary("abc");
  ws.send_text(R"({"t":"call","id":8,"cmd":"qx_test_echo","args":{"value":8}})");
  ws.send_text(R"({"t":"call","id":9,"cmd":"qx_test_raw","raw":true})");
  ws.send_text(R"({"t":"call","id":10,"cmd":"qx_test_raw","raw":true})");
  ws.send_binary("xyz");
  ws.send_text(R"({"t":"call","id":11,"cmd":"qx_test_echo","args":{"value":11}})");

  const auto replies = replies_until(ws, 11);
  const std::map<std::uint64_t, std::string> expected{
      {5, R"({"t":"err","id":5,"error":"a call needs the command name in \"cmd\"","refusal":{"code":"callWithoutCommand","args":{}}})"},
      {6, R"({"t":"err","id":6,"error":"another frame came before this call's body","refusal":{"code":"rawBodyMissing","args":{}}})"},
      {7, R"({"t":"ok","id":7,"value":7})"},
      {8, R"({"t":"ok","id":8,"value":8})"},
      {9, R"({"t":"err","id":9,"error":"another frame came before this call's body","refusal":{"code":"rawBodyMissing","args":{}}})"},
      {10, raw_reply(10, "xyz")},
      {11, R"({"t":"ok","id":11,"value":11})"},
  };
  EXPECT_EQ(replies, expected);
}

// A call whose id reads is answered even when its arguments do not: with what was wrong,
// in the shape of any refused argument, and the command does not run. So is one whose
// frame does not read elsewhere, with what was wrong there. Half a surrogate pair is no
// fault: it reads as U+FFFD. A notice whose frame does not read is answered by nobody:
// its id is not a call's.
TEST_F(Bridge, AnswersACallWhoseArgumentsOrFrameDoNotRead) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  ws.send_text(echo_call(1, deep));
  ws.send_text(R"({"t":"call","id":2,"cmd":"qx_test_echo","args":)" + deep + "}");
  ws.send_text(echo_call(3, "tru"));
  ws.send_text(R"({"t":"call","id":4,"cmd":"qx_test_error","args":{"message":"boom",}})");
  ws.send_text(R"({"t":"call","id":5,"cmd":"no_such_command","args":{"value":)" + deep + "}}");
  ws.send_text(echo_call(6, R"(["cut \ud83d","\ude00 alone"])"));
  ws.send_text("{\"t\":\"call\",\"id\":505,\"cmd\":\"qx_te\x01st\",\"args\":{}}");
  ws.send_text(R"({"t":"call","id":513,"cmd":"qx_test_echo","args":{}}xx)");
  ws.send_text(R"({"t":"call","id":514,"cmd":"qx_test_raw","raw":true}})");
  ws.send_binary("a body whose call was refused");
  ws.send_text(R"({"t":"notified","id":600,"via":"toast"}})");
  // An id that does not read whole is no id: nothing is answered in its name.
  ws.send_text(R"({"t":"call","id":0x10,"cmd":"qx_test_echo","args":{"value":1}})");
  ws.send_text(R"({"t":"call","id":8[1],"cmd":"qx_test_echo","args":{"value":1}})");
  // The first fault is the one told.
  ws.send_text("{\"t\":\"call\",\"id\":515,\"cmd\":\"qx_test_echo\",\n\"args\":{\"value\":tru},\n\"z\":[}");
  ws.send_text("{\"t\":\"call\",\"id\":516,\"cmd\":\"qx_test_echo\",\n\"z\":[},\n\"args\":{\"value\":tru}}");
  // A long name is not repeated back: the answer stays small.
  ws.send_text(R"({"t":"call","id":517,"cmd":"qx_test_echo","args":{")" + std::string(1 << 20, 'k') + R"(":[}}})");
  // A raw call names few headers.
  std::string headers = R"("h0":"v")";
  for (int i = 1; i < 64; ++i) headers += ",\"h" + std::to_string(i) + "\":\"v\"";
  ws.send_text(R"({"t":"call","id":518,"cmd":"qx_test_raw","raw":true,"headers":{)" + headers + ",\"h64\":\"v\"}}");
  ws.send_binary("a body whose call named too many headers");
  ws.send_text(R"({"t":"call","id":519,"cmd":"qx_test_raw","raw":true,"headers":{)" + headers + "}}");
  ws.send_binary("abc");
  ws.send_text(echo_call(7, "7"));

  auto replies = replies_until(ws, 7);
  const std::map<std::uint64_t, std::string> expected{
      {1,
       R"({"t":"err","id":1,"error":"invalid args `value` for command `qx_test_echo`: arguments nested deeper than 126 levels","refusal":{"code":"invalidArgs","args":{"argument":"value","command":"qx_test_echo","detail":{"code":"argumentsTooDeep","args":{"limit":"126"}}}}})"},
      {2,
       R"({"t":"err","id":2,"error":"invalid args for command `qx_test_echo`: arguments nested deeper than 126 levels","refusal":{"code":"invalidCallArgs","args":{"command":"qx_test_echo","detail":{"code":"argumentsTooDeep","args":{"limit":"126"}}}}})"},
      {3,
       R"({"t":"err","id":3,"error":"invalid args `value` for command `qx_test_echo`: expected ident at line 1 column 60","refusal":{"code":"invalidArgs","args":{"argument":"value","command":"qx_test_echo","detail":null}}})"},
      {4,
       R"({"t":"err","id":4,"error":"invalid args for command `qx_test_error`: trailing comma at line 1 column 67","refusal":{"code":"invalidCallArgs","args":{"command":"qx_test_error","detail":null}}})"},
      {5,
       R"({"t":"err","id":5,"error":"Command no_such_command not found","refusal":{"code":"commandNotFound","args":{"command":"no_such_command"}}})"},
      {6, "{\"t\":\"ok\",\"id\":6,\"value\":[\"cut \xEF\xBF\xBD\",\"\xEF\xBF\xBD alone\"]}"},
      {505,
       R"({"t":"err","id":505,"error":"the frame does not read: \"cmd\": control character (\\u0000-\\u001F) found while parsing a string at line 1 column 34","refusal":{"code":"frameMemberUnreadable","args":{"member":"cmd","detail":null}}})"},
      {513,
       R"({"t":"err","id":513,"error":"the frame does not read: trailing characters at line 1 column 53","refusal":{"code":"frameUnreadable","args":{"detail":null}}})"},
      {514,
       R"({"t":"err","id":514,"error":"the frame does not read: trailing characters at line 1 column 53","refusal":{"code":"frameUnreadable","args":{"detail":null}}})"},
      {515,
       R"({"t":"err","id":515,"error":"invalid args `value` for command `qx_test_echo`: expected ident at line 2 column 20","refusal":{"code":"invalidArgs","args":{"argument":"value","command":"qx_test_echo","detail":null}}})"},
      {516,
       R"({"t":"err","id":516,"error":"the frame does not read: \"z\": expected value at line 2 column 6","refusal":{"code":"frameMemberUnreadable","args":{"member":"z","detail":null}}})"},
      {517,
       R"({"t":"err","id":517,"error":"invalid args for command `qx_test_echo`: expected value at line 1 column 1048631","refusal":{"code":"invalidCallArgs","args":{"command":"qx_test_echo","detail":null}}})"},
      {518, R"({"t":"err","id":518,"error":"a raw call names at most 64 headers","refusal":{"code":"tooManyRawHeaders","args":{"limit":"64"}}})"},
      {7, R"({"t":"ok","id":7,"value":7})"},
  };
  auto raw = replies.find(519);
  ASSERT_NE(raw, replies.end());
  EXPECT_NE(raw->second.find(R"("h63":"v")"), std::string::npos) << raw->second.substr(0, 200);
  replies.erase(raw);
  EXPECT_EQ(replies, expected);
}

// A raw call frame that does not read whole never runs, though a raw call reads no
// arguments: it is answered with what was wrong, and its body, which follows, finds no
// call waiting. A raw call waiting for its body is answered once another frame comes,
// whether that one's frame reads or not, so that a body is never taken for another's.
TEST_F(Bridge, ARawCallWhoseFrameDoesNotReadNeverRunsNorTakesABody) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  const std::string headers = R"("headers":{"x-asset-key":"b1","x-mime-type":"image/png"})";
  const std::string raw = R"({"t":"call","cmd":"qx_test_raw","raw":true,)" + headers;
  ws.send_text(R"({"t":"call","id":1,"cmd":"qx_test_raw","raw":true,)" + headers + R"(,"args":[}})");
  ws.send_binary("one");
  ws.send_text(R"({"t":"call","id":2,"cmd":"qx_test_raw","raw":true,)" + headers + R"(,"args":{"x":1x},"zz":[})");
  ws.send_binary("two");
  ws.send_text(R"({"t":"call","id":3,"cmd":"qx_test_raw","args":{"a":tru},"raw":true,)" + headers);
  ws.send_binary("three");
  // A call waits for its body; a broken raw call comes instead, then a body.
  ws.send_text(R"({"t":"call","id":4,"cmd":"qx_test_raw","raw":true,)" + headers + "}");
  ws.send_text(R"({"t":"call","id":5,"cmd":"qx_test_raw","raw":true,)" + headers + R"(,"zz":1x})");
  ws.send_binary("five");
  // The same when even the new frame's "raw" does not read.
  ws.send_text(R"({"t":"call","id":6,"cmd":"qx_test_raw","raw":true})");
  ws.send_text(R"({"t":"call","id":7,"cmd":"qx_test_raw","raw":tru})");
  ws.send_binary("seven");
  // A well-formed raw call after all that still gets its own body.
  ws.send_text(R"({"t":"call","id":8,"cmd":"qx_test_raw","raw":true})");
  ws.send_binary("abc");
  ws.send_text(echo_call(9, "9"));

  const auto replies = replies_until(ws, 9);
  const std::map<std::uint64_t, std::string> expected{
      {1,
       R"({"t":"err","id":1,"error":"invalid args for command `qx_test_raw`: expected value at line 1 column 116","refusal":{"code":"invalidCallArgs","args":{"command":"qx_test_raw","detail":null}}})"},
      {2,
       R"({"t":"err","id":2,"error":"invalid args for command `qx_test_raw`: expected `,` or `}` at line 1 column 121","refusal":{"code":"invalidCallArgs","args":{"command":"qx_test_raw","detail":null}}})"},
      {3,
       R"({"t":"err","id":3,"error":"invalid args `a` for command `qx_test_raw`: expected ident at line 1 column 55","refusal":{"code":"invalidArgs","args":{"argument":"a","command":"qx_test_raw","detail":null}}})"},
      {4, R"({"t":"err","id":4,"error":"another frame came before this call's body","refusal":{"code":"rawBodyMissing","args":{}}})"},
      {5,
       R"({"t":"err","id":5,"error":"the frame does not read: \"zz\": expected `,` or `}` at line 1 column 114","refusal":{"code":"frameMemberUnreadable","args":{"member":"zz","detail":null}}})"},
      {6, R"({"t":"err","id":6,"error":"another frame came before this call's body","refusal":{"code":"rawBodyMissing","args":{}}})"},
      {7,
       R"({"t":"err","id":7,"error":"the frame does not read: \"raw\": expected ident at line 1 column 49","refusal":{"code":"frameMemberUnreadable","args":{"member":"raw","detail":null}}})"},
      {8, R"({"t":"ok","id":8,"value":{"bytes":3,"fnv1a":"1a47e90b","headers":{}}})"},
      {9, R"({"t":"ok","id":9,"value":9})"},
  };
  EXPECT_EQ(replies, expected);
}

// Whatever text message comes between a raw call and its body, the call is answered
// with an error and takes no later body: above all a broken frame whose "raw" the reader
// cannot see, since its body comes next. Each case sends a raw call, the message, then
// a body meant for the message.
TEST_F(Bridge, ARawCallWaitingForItsBodyIsAnsweredByAnyTextFrameAndTakesNoLaterBody) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  const std::string headers = R"("headers":{"x-asset-key":"w51","x-mime-type":"image/png"})";
  const std::vector<std::string> between{
      // An earlier member that does not close takes "raw" into it.
      R"({"t":"call","id":900,"cmd":"qx_test_raw","args":{"a":[},"raw":true,)" + headers + "}",
      R"({"t":"call","id":901,"cmd":"qx_test_raw","zz":[1,"raw":true,)" + headers + "}",
      R"({"t":"call","id":902,"cmd":"qx_test_raw","zz":{"raw":true,)" + headers + "}",
      // Cut inside the name "raw".
      R"({"t":"call","id":903,"cmd":"qx_test_raw","ra)",
      R"({"t":"call","id":904,"cmd":"qx_test_raw","raw":tr)",
      "not json",
      R"({"t":"call","id":905,"cmd":"qx_test_echo","args":{"value":1}})",
      R"({"t":"drop","ch":1})",
      R"({"t":"notified","id":77,"via":"toast"})",
  };
  std::uint64_t id = 1;
  std::vector<std::uint64_t> waiting;
  for (const auto& message : between) {
    waiting.push_back(id);
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id++) + R"(,"cmd":"qx_test_raw","raw":true,)" + headers + "}");
    ws.send_text(message);
    ws.send_binary("a body meant for the frame before it");
  }
  // The socket goes on serving raw calls, each with its own body.
  const std::uint64_t last = id;
  ws.send_text(raw_call(last));
  ws.send_binary("abc");

  const auto replies = replies_until(ws, last);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const auto it = replies.find(waiting[i]);
    ASSERT_NE(it, replies.end()) << between[i];
    EXPECT_EQ(it->second, R"({"t":"err","id":)" + std::to_string(waiting[i]) +
                              R"(,"error":"another frame came before this call's body","refusal":{"code":"rawBodyMissing","args":{}}})")
        << between[i];
  }
  EXPECT_EQ(replies.at(last), raw_reply(last, "abc"));
  for (const auto& [n, reply] : replies) {
    if (n != last) {
      EXPECT_EQ(reply.find("fnv1a"), std::string::npos) << reply;
    }
  }
}

// The same on the real command: a picture whose body went to no call is not stored.
TEST_F(Bridge, APictureWhoseBodyDoesNotFollowItsFrameIsNotStored) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  ws.send_text(R"({"t":"call","id":1,"cmd":"save_drawing_image","raw":true,"headers":{"x-asset-key":"w50","x-mime-type":"image/png"}})");
  ws.send_text(R"({"t":"call","id":2,"cmd":"save_drawing_image","zz":[1,"raw":true,"headers":{"x-asset-key":"w51","x-mime-type":"image/png"}})");
  ws.send_binary("png bytes for w51");
  ws.send_text(R"({"t":"call","id":3,"cmd":"load_drawing_image","args":{"assetKey":"w50"}})");
  auto first = replies_until(ws, 1);
  EXPECT_EQ(first.at(1), R"({"t":"err","id":1,"error":"another frame came before this call's body","refusal":{"code":"rawBodyMissing","args":{}}})");
  std::optional<std::string> loaded;
  while (!loaded) {
    auto m = ws.read();
    ASSERT_TRUE(m.has_value());
    if (!m->text) loaded = m->data;
  }
  // The call id alone: no picture under the key.
  EXPECT_EQ(*loaded, std::string("\x03\0\0\0\0\0\0\0", 8));
}

// Of a key repeated inside an argument the later value counts, at any depth, whether
// the earlier one would read or not, and whatever the argument's size: a small argument
// and one of 70 KB, which is judged from its text alone, get one verdict.
TEST_F(Bridge, ARepeatedKeyInAnArgumentCountsItsLaterValueAtEverySize) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  const std::string drawing_head =
      R"({"id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","scaleMode":"LINEAR",)"
      R"("visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},"locked":false,"hidden":false,)"
      R"("revision":0,)";
  struct Case {
    std::string cmd, arg_before_pad, arg_after_pad, shows;
  };
  const std::vector<Case> cases{
      {"save_workspace_layout",
       R"({"layout":{"id":"L1","name":"Earlier","isActive":false,"payloadJson":"{}","updatedAtMs":5,"name":"Later")",
       "}}", R"("name":"Later")"},
      // The earlier value would not read.
      {"save_workspace_layout",
       R"({"layout":{"id":"L2","name":5,"isActive":false,"payloadJson":"{}","updatedAtMs":5,"name":"Later")", "}}",
       R"("name":"Later")"},
      // Inside a record inside the argument, the padding in the outer record.
      {"upsert_drawing",
       R"({"drawing":)" + drawing_head + R"("anchors":[{"utcMs":1,"price":"x","price":9.5},{"utcMs":2,"price":2.5}])",
       "}}", R"("price":9.5)"},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    for (const std::size_t pad : {std::size_t{0}, std::size_t{70} << 10}) {
      const std::string padding = pad ? R"(,"junk":")" + std::string(pad, 'x') + "\"" : "";
      ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + c.cmd + R"(","args":)" +
                   c.arg_before_pad + padding + c.arg_after_pad + "}");
      const auto replies = replies_until(ws, id);
      const auto& reply = replies.at(id);
      EXPECT_EQ(reply.rfind(R"({"t":"ok")", 0), 0u) << c.arg_before_pad << " padded by " << pad << ": "
                                                      << reply.substr(0, 300);
      EXPECT_NE(reply.find(c.shows), std::string::npos) << c.arg_before_pad << " padded by " << pad;
      ++id;
    }
  }
}

// Values no trader needs this many of, or this long, are refused with what the bound
// is, whether the argument is judged as a value (small) or from its text alone (large);
// one at the bound is taken.
TEST_F(Bridge, RefusesMoreThanATraderNeeds) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  const auto list = [](std::size_t n, const std::function<std::string(std::size_t)>& item) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item(i);
    return out;
  };
  const auto drawing_record = [&](std::size_t anchors, const std::string& id) {
    return R"({"id":")" + id + R"(","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"Path","anchors":[)" +
           list(anchors, [](std::size_t i) { return R"({"utcMs":)" + std::to_string(i) + R"(,"price":1.5})"; }) +
           R"(],"scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},)"
           R"("locked":false,"hidden":false,"revision":0})";
  };
  // A drawing to store, or its preview (`members` first).
  const auto drawing = [&](std::size_t anchors, const std::string& members = "") {
    return "{" + members + R"("drawing":)" + drawing_record(anchors, "d1") + "}";
  };
  const std::string preview = R"("sourceWindowId":"main","sourcePaneId":"p1",)";
  const auto layout = [](const std::string& id, const std::string& name) {
    return R"({"layout":{"id":")" + id + R"(","name":")" + name + R"(","isActive":false,"payloadJson":"{}","updatedAtMs":5}})";
  };
  const auto group = [](const std::string& name, const std::string& symbols = "") {
    return R"({"group":{"id":"g9","name":")" + name + R"(","sortOrder":9,"symbols":[)" + symbols +
           R"(],"updatedAtMs":5}})";
  };
  const auto laid_out = [](std::size_t payload_bytes) {
    return R"({"layout":{"id":"L2","name":"n","isActive":false,"payloadJson":"{)" + std::string(payload_bytes - 2, ' ') +
           R"(}","updatedAtMs":5}})";
  };
  // A symbol whose text is `n` bytes.
  const auto symbol = [](std::size_t n) { return "\"CRYPTO:BINANCE:" + std::string(n - 15, 'S') + "\""; };
  const auto params = [](std::size_t members, std::size_t pad) {
    std::string out = R"({"specs":[{"kind":"SMA","params":{)";
    for (std::size_t i = 0; i < members; ++i) out += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":1";
    return out + (pad ? R"(,"pad":")" + std::string(pad, 'x') + "\"" : "") + "}}]}";
  };
  const auto too_many_params = [](std::size_t n) {
    return "invalid args `specs` for command `indicator_warmup_bars`: invalid length " + std::to_string(n) +
           ", expected at most 64 indicator parameters";
  };
  const auto too_long_field = [](const std::string& arg, const std::string& cmd, const std::string& field) {
    return "invalid args `" + arg + "` for command `" + cmd + "`: invalid value: `" + field +
           "` is a text of more than 4096 bytes, expected a name of at most 4096 bytes";
  };
  const auto too_many_anchors = [](const std::string& arg, const std::string& cmd) {
    return "invalid args `" + arg + "` for command `" + cmd + "`: invalid length 10001, expected at most 10000 anchors";
  };
  const auto specs = [&](std::size_t n, std::size_t pad) {
    return R"({"specs":[)" + list(n, [](std::size_t) { return std::string(R"({"kind":"SMA","params":{"period":20}})"); }) +
           (pad ? R"(,{"kind":"SMA","params":{"period":20,"pad":")" + std::string(pad, 'x') + "\"}}" : "") + "]}";
  };
  const auto revisions = [&](std::size_t n) {
    return R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","expectedRevisions":{)" +
           list(n, [](std::size_t i) { return "\"d" + std::to_string(i) + "\":1"; }) + "}}";
  };
  const auto batch = [&](std::size_t n) {
    return R"({"drawings":[)" + list(n, [](std::size_t i) {
             return R"({"id":"d)" + std::to_string(i) +
                    R"(","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine","anchors":[{"utcMs":1,"price":1.5},)"
                    R"({"utcMs":2,"price":2.5}],"scaleMode":"LINEAR","visibleTimeframes":["1h"],)"
                    R"("style":{"color":"#fff","lineWidth":1.5},"locked":false,"hidden":false,"revision":0})";
           }) + "]}";
  };
  struct Case {
    std::string cmd, args;
    std::string refusal;  // empty: taken
    std::string code;     // of the bound inside the refusal; empty: the value reader's text
  };
  const auto too_long_name = [](const std::string& key, const std::string& cmd) {
    return "invalid args `" + key + "` for command `" + cmd +
           "`: invalid value: a text of more than 4096 bytes, expected a name of at most 4096 bytes";
  };
  const auto escaped_a = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\\u0041";
    return out;
  };
  const std::string too_many_specs =
      "invalid args `specs` for command `indicator_warmup_bars`: invalid length 257, expected at most 256 indicator "
      "requests";
  const std::vector<Case> cases{
      // A drawing's anchors, counted from its text whether it is stored or only previewed.
      {"upsert_drawing", drawing(10'000), ""},
      {"upsert_drawing", drawing(10'001), too_many_anchors("drawing", "upsert_drawing"), "tooManyAnchors"},
      {"publish_drawing_preview", drawing(10'000, preview), ""},
      {"publish_drawing_preview", drawing(10'001, preview), too_many_anchors("drawing", "publish_drawing_preview"), "tooManyAnchors"},
      {"upsert_drawings_batch", R"({"drawings":[)" + drawing_record(2, "d2") + "," + drawing_record(10'001, "d3") + "]}",
       too_many_anchors("drawings", "upsert_drawings_batch"), "tooManyAnchors"},
      // A name or id inside a saved record, bounded as one given on its own is.
      {"save_workspace_layout", layout("L1", std::string(4096, 'n')), ""},
      {"save_workspace_layout", layout("L1", std::string(4097, 'n')), too_long_field("layout", "save_workspace_layout", "name"), "memberNameTooLong"},
      {"save_workspace_layout", layout("L1", std::string(1 << 20, 'n')), too_long_field("layout", "save_workspace_layout", "name"), "memberNameTooLong"},
      {"save_workspace_layout", layout(std::string(4097, 'i'), "n"), too_long_field("layout", "save_workspace_layout", "id"), "memberNameTooLong"},
      {"save_watchlist_group", group(std::string(4096, 'n')), ""},
      {"save_watchlist_group", group(std::string(4097, 'n')), too_long_field("group", "save_watchlist_group", "name"), "memberNameTooLong"},
      // In the array form too.
      {"save_workspace_layout", R"({"layout":["L1",")" + std::string(4097, 'n') + R"(",false,"{}",5]})",
       too_long_field("layout", "save_workspace_layout", "name"), "memberNameTooLong"},
      // A stored symbol is one the chart and drawing commands take.
      {"save_watchlist_group", group("n", symbol(4096)), ""},
      {"save_watchlist_group", group("n", symbol(4097)), too_long_field("group", "save_watchlist_group", "symbols"), "memberNameTooLong"},
      {"set_watchlist_group_symbols", R"({"groupId":"g9","symbols":[)" + symbol(4096) + "]}", ""},
      {"set_watchlist_group_symbols", R"({"groupId":"g9","symbols":["a",)" + symbol(4097) + "]}",
       too_long_name("symbols", "set_watchlist_group_symbols"), "nameTooLong"},
      {"set_watchlist_group_symbols", R"({"groupId":"g9","symbols":[)" + symbol(70 << 10) + "]}",
       too_long_name("symbols", "set_watchlist_group_symbols"), "nameTooLong"},
      // A layout document: up to 1 MiB.
      {"save_workspace_layout", laid_out(1 << 20), ""},
      {"save_workspace_layout", laid_out((1 << 20) + 1),
       "invalid args `layout` for command `save_workspace_layout`: invalid value: `payloadJson` is a text of more than "
       "1048576 bytes, expected a layout of at most 1048576 bytes", "layoutTooLarge"},
      // An indicator request's parameters: as many as a kind or a formula could read.
      {"indicator_warmup_bars", params(64, 0), ""},
      {"indicator_warmup_bars", params(65, 0), too_many_params(65), "tooManyIndicatorParams"},
      {"indicator_warmup_bars", params(64, 70 << 10), too_many_params(65), "tooManyIndicatorParams"},
      {"indicator_warmup_bars", specs(256, 0), ""},
      {"indicator_warmup_bars", specs(257, 0), too_many_specs, "tooManyIndicatorRequests"},
      {"indicator_warmup_bars", specs(256, 70 << 10), too_many_specs, "tooManyIndicatorRequests"},
      {"clear_symbol_drawings", revisions(10'000), ""},
      {"clear_symbol_drawings", revisions(10'001),
       "invalid args `expectedRevisions` for command `clear_symbol_drawings`: invalid length 10001, expected at most "
       "10000 drawings", "tooManyDrawings"},
      {"set_watchlist_viewport",
       R"({"watcherId":"w","symbolIds":[)" + list(10'000, [](std::size_t) { return std::string(R"("CRYPTO:BINANCE:BTCUSDT")"); }) + "]}",
       ""},
      {"set_watchlist_viewport",
       R"({"watcherId":"w","symbolIds":[)" + list(10'001, [](std::size_t) { return std::string(R"("CRYPTO:BINANCE:BTCUSDT")"); }) + "]}",
       "invalid args `symbolIds` for command `set_watchlist_viewport`: invalid length 10001, expected at most 10000 "
       "elements", "tooManyElements"},
      // A name, key or id: up to 4,096 bytes as it reads, escapes counted as what they stand for.
      {"close_chart_session", R"({"sessionKey":")" + std::string(4096, 'k') + R"("})", ""},
      {"close_chart_session", R"({"sessionKey":")" + std::string(4097, 'k') + R"("})", too_long_name("sessionKey", "close_chart_session"), "nameTooLong"},
      {"close_chart_session", R"({"sessionKey":")" + escaped_a(4096) + R"("})", ""},
      {"close_chart_session", R"({"sessionKey":")" + std::string(70 << 10, 'k') + R"("})", too_long_name("sessionKey", "close_chart_session"), "nameTooLong"},
      {"save_indicator_template", R"({"id":"t","name":")" + std::string(1 << 20, 'n') + R"(","payloadJson":"[]"})",
       too_long_name("name", "save_indicator_template"), "nameTooLong"},
      {"upsert_drawings_batch", batch(2), ""},
      {"upsert_drawings_batch", batch(10'001),
       "invalid args `drawings` for command `upsert_drawings_batch`: invalid length 10001, expected at most 10000 "
       "drawings", "tooManyDrawings"},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + c.cmd + R"(","args":)" + c.args + "}");
    const auto reply = replies_until(ws, id).at(id);
    const std::string what = c.cmd + " of " + std::to_string(c.args.size()) + " bytes";
    if (c.refusal.empty()) {
      EXPECT_EQ(reply.find("invalid args"), std::string::npos) << what << ": " << reply.substr(0, 300);
      EXPECT_EQ(reply.find("at most"), std::string::npos) << what << ": " << reply.substr(0, 300);
    } else {
      // The refusal goes with its code, the page's names and the reason as its values.
      const std::string head = R"({"t":"err","id":)" + std::to_string(id) + R"(,"error":")" + c.refusal +
                               R"(","refusal":{"code":"invalidArgs",)";
      EXPECT_EQ(reply.substr(0, head.size()), head) << what;
      const std::string detail = c.code.empty() ? R"("detail":")" : R"("detail":{"code":")" + c.code + "\"";
      EXPECT_NE(reply.find(detail, head.size()), std::string::npos) << what << ": " << reply.substr(head.size(), 300);
    }
    ++id;
  }
}

// Pages come and go without a bound, so all of them together may leave only so many
// calls unanswered; but every page keeps a share of its own that no other page can take.
// Eight pages at their own bound leave a ninth its whole share: its calls are taken and
// answered while theirs still wait. Past its share, a page's next call is refused at
// once, in words that say so, while all pages together are at their bound; a page at
// its own bound hears its own refusal. The first call is held at its body, so every
// later synchronous call stays unanswered behind it on the shell.
TEST_F(Bridge, EveryPageKeepsItsShareOfCallsWhateverTheOtherPagesLeaveUnanswered) {
  start_server([this](platform::ServerOptions& o) {
    o.on_call = [this](platform::IncomingCall call) {
      h.dispatcher.route(std::move(call), [this](std::function<void()> fn) { h.app.runtime().post_shell(std::move(fn)); });
    };
  });
  h.dispatcher.set_ready();  // an asynchronous command starts on arrival, past the held shell
  const std::size_t per_page = app::Dispatcher::kMostUnanswered;
  const std::size_t share = app::Dispatcher::kReservedUnanswered;
  const std::size_t in_all = app::Dispatcher::kMostUnansweredInAll;
  const std::size_t full_pages = in_all / per_page;
  ASSERT_EQ(full_pages * per_page, in_all);
  const auto call = [](std::uint64_t id, const char* cmd = "get_app_version") {
    return R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})";
  };
  // Each bound's refusal has a code of its own, so a page words the two apart.
  const auto refusal = [](std::uint64_t id, std::size_t most, const std::string& whose) {
    const std::string code = whose == "all pages" ? "tooManyUnansweredInAll" : "tooManyUnanswered";
    return R"({"t":"err","id":)" + std::to_string(id) + R"(,"error":"command get_app_version refused: )" +
           std::to_string(most) + " calls of " + whose +
           R"( are still to be answered; send more once they have answered","refusal":{"code":")" + code +
           R"(","args":{"command":"get_app_version","limit":")" + std::to_string(most) + R"("}}})";
  };
  const auto cookie = connected_cookie();
  std::vector<std::unique_ptr<WsClient>> pages;
  for (std::size_t p = 0; p <= full_pages; ++p) {
    pages.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(pages.back()->connect(port, cookie, p == 0 ? "main" : "qx-win-" + std::to_string(p)));
  }
  struct Held {
    std::promise<void> gate;
    ~Held() { gate.set_value(); }  // however the test ends, before its pages close
  };
  auto held = std::make_unique<Held>();
  h.dispatcher.set_body_hook_for_testing([opened = held->gate.get_future().share()](const platform::IncomingCall& c) {
    if (c.id == 1) opened.wait();
  });
  // Page p's calls are numbered from p * 10,000 + 1. Each full page sends one past its
  // own bound: that refusal, its only answer while the shell is held, shows that the
  // dispatcher has taken all the page's calls before it.
  for (std::size_t p = 0; p < full_pages; ++p) {
    for (std::size_t i = 1; i <= per_page + 1; ++i) pages[p]->send_text(call(p * 10'000 + i));
    auto m = pages[p]->read();
    ASSERT_TRUE(m.has_value()) << "page " << p;
    EXPECT_EQ(m->data, refusal(p * 10'000 + per_page + 1, per_page, "this page"));
  }
  // All pages together are at their bound, and the ninth page is served within its share.
  WsClient& late = *pages[full_pages];
  const std::uint64_t late_id = full_pages * 10'000 + 1;
  late.send_text(call(late_id, "list_workspace_layouts"));
  auto m = late.read();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->data, R"({"t":"ok","id":)" + std::to_string(late_id) + R"(,"value":[]})");
  // Its whole share is taken; the call past it is refused for all pages.
  for (std::size_t i = 1; i <= share + 1; ++i) late.send_text(call(late_id + i));
  m = late.read();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->data, refusal(late_id + share + 1, in_all, "all pages"));

  held.reset();
  for (std::size_t p = 0; p <= full_pages; ++p) {
    const std::uint64_t first = p < full_pages ? p * 10'000 + 1 : late_id + 1;
    const std::size_t taken = p < full_pages ? per_page : share;
    const auto replies = replies_until(*pages[p], first + taken - 1);
    std::size_t ok = 0;
    for (const auto& [id, text] : replies) ok += text.find(R"("t":"ok")") != std::string::npos ? 1 : 0;
    EXPECT_EQ(ok, taken) << "page " << p;
  }
  // Once they have answered, room is made again.
  late.send_text(call(late_id + share + 2));
  m = late.read();
  ASSERT_TRUE(m.has_value());
  EXPECT_NE(m->data.find(R"("t":"ok")"), std::string::npos) << m->data;
  h.dispatcher.set_body_hook_for_testing(nullptr);
}

// A formula source far past its limit is refused for its size, with the hash of the
// source as it reads, whether the call's text holds it as it is or in escapes; a long
// blank one is still refused as empty first.
TEST_F(Bridge, AFormulaFarPastItsLimitIsRefusedWithTheHashOfItsSource) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  const std::string source = "X : C;" + std::string(100'000, 'x');
  std::uint32_t h = 2166136261u;
  for (unsigned char c : source) h = (h ^ c) * 16777619u;
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", h);
  const auto refused = [](const std::string& message, const std::string& refusal, const std::string& formula_hash) {
    return R"({"valid":false,"error":{"message":")" + message + R"(","line":1,"column":1,"refusal":)" + refusal +
           R"(},"params":[],"outputs":[],"referenceLines":[],"recommendedWarmup":0,"formulaHash":")" + formula_hash +
           "\"}";
  };
  const std::string too_long = R"({"code":"formulaTooLong","args":{"limit":"32768"}})";
  const std::string empty = R"({"code":"formulaEmpty","args":{}})";
  std::string escaped = R"(\u0058)" + source.substr(1);
  std::string blank(100'000, ' ');
  std::uint32_t hb = 2166136261u;
  for (unsigned char c : blank + "\n") hb = (hb ^ c) * 16777619u;
  char blank_hash[9];
  std::snprintf(blank_hash, sizeof blank_hash, "%08x", hb);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {source, refused("Formula source exceeds 32768 bytes limit", too_long, hash)},
      {escaped, refused("Formula source exceeds 32768 bytes limit", too_long, hash)},
      {blank + "\\n", refused("Formula source cannot be empty", empty, blank_hash)},
  };
  std::uint64_t id = 1;
  for (const auto& [text, answer] : cases) {
    ws.send_text(R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":"validate_custom_indicator","args":{"source":")" +
                 text + "\"}}");
    EXPECT_EQ(replies_until(ws, id).at(id), R"({"t":"ok","id":)" + std::to_string(id) + R"(,"value":)" + answer + "}");
    ++id;
  }
}

TEST_F(Bridge, ChannelMessagesArriveInOrderAndSendsFailOnceDropped) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  ws.send_text(R"({"t":"call","id":1,"cmd":"qx_test_channel","args":{"count":500,"onMessage":{"__channel":9}}})");
  std::uint64_t expected = 0;
  std::string done;
  while (done.empty()) {
    auto m = ws.read();
    ASSERT_TRUE(m.has_value());
    auto v = parse(m->data);
    if (v.get("t")->as_string() == "chan") {
      ASSERT_EQ(v.get("ch")->as_u64(), 9u);
      ASSERT_EQ(v.get("msg")->get("seq")->as_u64(), expected) << "out of order";
      ++expected;
    } else {
      done = m->data;
    }
  }
  EXPECT_EQ(expected, 500u);
  EXPECT_EQ(done, R"({"t":"ok","id":1,"value":{"sent":500,"failedAt":null}})");

  // A slow stream: drop it after three messages; the core's next send fails and the
  // forwarding ends.
  ws.send_text(R"({"t":"call","id":2,"cmd":"qx_test_channel","args":{"count":100000,"intervalMs":5,"onMessage":{"__channel":10}}})");
  int seen = 0;
  json::JsonValue reply;
  for (;;) {
    auto m = ws.read();
    ASSERT_TRUE(m.has_value());
    auto v = parse(m->data);
    if (v.get("t")->as_string() == "chan") {
      if (++seen == 3) ws.send_text(R"({"t":"drop","ch":10})");
      continue;
    }
    reply = v;
    break;
  }
  const auto* value = reply.get("value");
  ASSERT_NE(value, nullptr) << text_of(reply);
  ASSERT_EQ(value->get("failedAt")->kind(), json::JsonKind::Unsigned) << text_of(reply);
  EXPECT_GE(value->get("failedAt")->as_u64(), 3u);
  EXPECT_EQ(value->get("failedAt")->as_u64(), value->get("sent")->as_u64());
  EXPECT_LT(value->get("sent")->as_u64(), 100000u);
}

TEST_F(Bridge, KeepsNoNoteOfChannelsTheCoreDoesNotHold) {
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  // A page that drops ids nobody ever named: nothing to remember.
  for (std::uint64_t ch = 1; ch <= 20000; ++ch) ws.send_text(R"({"t":"drop","ch":)" + std::to_string(ch) + "}");
  ws.send_text(R"({"t":"call","id":1,"cmd":"qx_test_echo","args":{"value":1}})");
  auto echoed = ws.read();  // frames of one socket are read in order: every drop is in
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->data, R"({"t":"ok","id":1,"value":1})");
  EXPECT_EQ(server->channel_notes_for_testing(), 0u);

  // A call naming more channels than any command streams over is refused, holding none.
  std::string many = R"({"t":"call","id":3,"cmd":"qx_test_echo","args":{"value":1)";
  for (int ch = 1; ch <= 17; ++ch) many += ",\"c" + std::to_string(ch) + "\":{\"__channel\":" + std::to_string(ch) + "}";
  ws.send_text(many + "}}");
  auto refused = ws.read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->data, R"({"t":"err","id":3,"error":"a call names at most 16 channels","refusal":{"code":"tooManyChannels","args":{"limit":"16"}}})");
  EXPECT_EQ(server->channel_notes_for_testing(), 0u);

  // A channel the core sends on is noted while its task runs, and forgotten once the
  // task ends on the page's drop.
  ws.send_text(R"({"t":"call","id":2,"cmd":"qx_test_channel","args":{"count":100000,"intervalMs":5,"onMessage":{"__channel":10}}})");
  ASSERT_TRUE(ws.read().has_value());
  EXPECT_EQ(server->channel_notes_for_testing(), 1u);
  ws.send_text(R"({"t":"drop","ch":10})");
  for (;;) {
    auto m = ws.read();
    ASSERT_TRUE(m.has_value());
    if (m->data.rfind(R"({"t":"ok","id":2,)", 0) == 0) break;
  }
  EXPECT_TRUE(eventually([&] { return server->channel_notes_for_testing() == 0; }));
}

// A page that stops reading is cut off once the bound's worth of small frames waits
// for it, well before the largest message's worth would.
TEST_F(Bridge, APageThatStopsReadingIsCutOffOnceTheBoundWaits) {
  start_server([](platform::ServerOptions& o) { o.stalled_reader_limit = kAnswerBound; });  // the bound alone
  const auto cookie = connected_cookie();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, cookie));
  ASSERT_TRUE(eventually([&] { return server->open_pages() == 1; }));
  // The client reads nothing; the sockets' own buffers take a few MiB, the rest queues.
  const std::string mib = "\"" + std::string((1u << 20) - 2, 'x') + "\"";
  std::size_t sent = 0;
  while (server->open_pages() == 1 && sent < 400) {
    server->emit("bulk", mib, false);
    ++sent;
  }
  EXPECT_EQ(server->open_pages(), 0u) << "never cut off";
  const platform::ServerOptions defaults;
  EXPECT_LE(sent, defaults.max_queued_bytes / (1u << 20) + 40) << "MiB queued before the page was cut off";
}

// The bound is on what waits behind the frame being written: a large frame being
// written leaves the whole bound to the small ones behind it, so a page that is sent a
// large answer is not cut off for an event that comes meanwhile, and a second large
// frame goes behind it while the two are within the largest message. Past that the
// page is cut off.
TEST_F(Bridge, TheFramesWaitingBehindTheOneBeingWrittenAreBounded) {
  constexpr std::size_t kMiB = 1u << 20;
  start_server([](platform::ServerOptions& o) {
    o.max_message = 40 * kMiB;
    o.max_queued_bytes = 8 * kMiB;
    o.stalled_reader_limit = kAnswerBound;  // the bound alone
  });
  const auto frame = [](std::size_t mib) {
    return R"({"t":"event","name":"bulk","payload":")" + std::string(mib * kMiB - 40, 'x') + "\"}";
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> then;  // MiB of each frame sent after a 24 MiB one began to be written
    std::size_t taken;              // how many of them are taken before the page is cut off
  };
  const std::vector<Case> cases = {
      {"the bound's worth of small frames behind a large one", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 8},
      {"a frame that fills the bound, then one more", {4, 4, 1}, 2},
      {"a second large frame within the largest message, then one more", {16, 1}, 1},
      {"a second large frame past the largest message", {24}, 0},
  };
  const auto cookie = connected_cookie();
  for (const auto& c : cases) {
    WsClient ws;
    ASSERT_TRUE(ws.connect(port, cookie));
    ASSERT_TRUE(eventually([&] { return server->open_pages() == 1; })) << c.what;
    auto page = server->pages().at(0);
    // Far beyond what the sockets' own buffers take, so it stays being written.
    ASSERT_TRUE(page->send_frame(frame(24))) << c.what;
    ASSERT_TRUE(eventually([&] { return ws.unread_bytes() > 0; })) << c.what << ": the first frame is being written";
    std::size_t taken = 0;
    while (taken < c.then.size() && page->send_frame(frame(c.then[taken]))) ++taken;
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_TRUE(eventually([&] { return server->open_pages() == 0; })) << c.what;
  }
}

// While anything waits for a page, the page must take it at the least rate: one that
// stops reading is let go within the limit, however little waits for it, and the memory
// of what waited goes back to the system, though no frame of it was large.
TEST_F(Bridge, APageThatStopsReadingIsLetGoWithinTheLimitAndWhatWaitedGoesBack) {
  start_server([](platform::ServerOptions& o) { o.stalled_reader_limit = std::chrono::seconds(1); });
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, connected_cookie()));
  ASSERT_TRUE(eventually([&] { return server->open_pages() == 1; }));
  auto page = server->pages().at(0);
  // Small frames, none large, far more than the sockets' own buffers take but far
  // below the bound on what may wait.
  const std::string small = R"({"t":"event","name":"bulk","payload":")" + std::string(60u << 10, 'x') + "\"}";
  const auto give_backs = platform::memory_give_backs_for_testing();
  std::size_t sent = 0;
  while (sent < 256 && page->send_frame(small)) ++sent;
  ASSERT_EQ(sent, 256u) << "cut off by the bound, not by the limit";
  EXPECT_TRUE(eventually([&] { return server->open_pages() == 0; })) << "still open";
  EXPECT_TRUE(eventually([&] { return platform::memory_give_backs_for_testing() > give_backs; }))
      << "what waited stays resident";
}

// However a large message came (one frame, many frames, text), its buffer goes back
// once the message is handed on, and so does its share of the incoming budget.
TEST_F(Bridge, GivesALargeMessagesReadBufferBackOnceItIsHandedOn) {
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, connected_cookie()));
  const std::string body(3u << 20, 'b');
  const std::string long_text(3u << 20, 't');
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"raw body in one frame",
       [&] {
         ws.send_text(raw_call(1));
         ws.send_binary(body);
       },
       raw_reply(1, body)},
      {"raw body in 48 frames",
       [&] {
         ws.send_text(raw_call(2));
         for (int i = 0; i < 48; ++i) ws.send_binary_frame(body.substr(i * (64u << 10), 64u << 10), i == 47);
       },
       raw_reply(2, body)},
      {"text call", [&] { ws.send_text(R"({"t":"call","id":3,"cmd":"qx_test_echo","args":{"value":")" + long_text + "\"}}"); },
       R"({"t":"ok","id":3,"value":")" + long_text + "\"}"},
  };
  for (const auto& c : cases) {
    c.send();
    auto m = ws.read();
    ASSERT_TRUE(m.has_value()) << c.what;
    EXPECT_TRUE(m->data == c.reply) << c.what << ": " << m->data.substr(0, 200);
    EXPECT_LE(server->largest_read_buffer_for_testing(), 64u << 10) << c.what;
    EXPECT_EQ(server->incoming_bytes_for_testing(), 0u) << c.what;
  }
}

// Two pages that each stop half-way through a large message: the second waits, reading
// nothing more, rather than take what the first needs to finish, so neither is left
// waiting for the other; once the first is handed on, the second goes on.
TEST_F(Bridge, APageWhoseMessageDoesNotFitTheIncomingBudgetWaitsForIt) {
  start_server([](platform::ServerOptions& o) {
    o.max_message = 4u << 20;
    o.max_incoming_bytes = 5u << 20;
    o.incoming_reserve = 0;  // the common part alone
    o.stalled_frame_limit = kAnswerBound;  // the pages pause on purpose
  });
  const auto cookie = connected_cookie();
  WsClient first;
  WsClient second;
  ASSERT_TRUE(first.connect(port, cookie));
  ASSERT_TRUE(second.connect(port, cookie, "qx-win-1"));
  const std::string first_head(2u << 20, 'a');
  const std::string first_tail(2u << 20, 'z');  // the whole message: the largest size
  const std::string second_head(3u << 19, 'b');
  const std::string second_tail(3u << 19, 'y');
  first.send_text(raw_call(1));
  first.send_binary_frame(first_head, false);
  // Once the head is in, the first page's buffer doubles to room for a whole message;
  // waiting for that keeps the figure below from depending on how far its read got.
  const std::size_t first_holds = 4u << 20;
  ASSERT_TRUE(eventually([&] { return server->incoming_bytes_for_testing() == first_holds; }));

  std::thread sender([&] {  // blocks while its page waits
    second.send_text(raw_call(2));
    second.send_binary_frame(second_head, false);
    second.send_binary_frame(second_tail, true);
  });
  ASSERT_TRUE(eventually([&] { return server->pages_waiting_for_incoming_for_testing() == 1; }));
  EXPECT_EQ(server->incoming_bytes_for_testing(), first_holds);  // the waiting page holds nothing

  first.send_binary_frame(first_tail, true);
  auto first_reply = first.read();
  auto second_reply = second.read();
  sender.join();
  ASSERT_TRUE(first_reply.has_value());
  ASSERT_TRUE(second_reply.has_value());
  EXPECT_EQ(first_reply->data, raw_reply(1, first_head + first_tail));
  EXPECT_EQ(second_reply->data, raw_reply(2, second_head + second_tail));
  EXPECT_EQ(server->incoming_bytes_for_testing(), 0u);
  EXPECT_EQ(server->pages_waiting_for_incoming_for_testing(), 0u);
}

// The budget as the application sets it: a message of the largest size goes through
// while another page is half-way through a large one of its own.
TEST_F(Bridge, TakesTheLargestMessageWhileAnotherPageIsHalfWayThroughALargeOne) {
  start_server([](platform::ServerOptions& o) { o.stalled_frame_limit = kAnswerBound; });  // the first pauses on purpose
  const auto cookie = connected_cookie();
  WsClient first;
  WsClient second;
  ASSERT_TRUE(first.connect(port, cookie));
  ASSERT_TRUE(second.connect(port, cookie, "qx-win-1"));
  const std::string head(40u << 20, 'a');
  first.send_text(raw_call(1));
  first.send_binary_frame(head, false);
  ASSERT_TRUE(eventually([&] { return server->incoming_bytes_for_testing() >= head.size(); }));

  std::string largest(platform::kMaxBridgeMessage, 'L');
  second.send_text(raw_call(2));
  second.send_binary(largest);
  auto reply = second.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, raw_reply(2, largest));
  largest.clear();
  largest.shrink_to_fit();

  first.send_binary_frame("!", true);
  reply = first.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, raw_reply(1, head + "!"));
}

// A large JSON call's text goes on counting against the incoming budget after it was
// parsed, until its command has the call: calls that wait for their command (behind
// the shell's queue) hold back the other pages' large messages rather than pile up.
TEST_F(Bridge, ALargeJsonCallCountsAgainstTheIncomingBudgetUntilItsCommandHasIt) {
  // Shared with the server's handler, which lives on in the fixture past the test body.
  struct Arrived {
    std::mutex m;
    std::vector<platform::IncomingCall> calls;  // the calls no command has taken yet
  };
  auto arrived = std::make_shared<Arrived>();
  start_server([arrived](platform::ServerOptions& o) {
    o.max_message = 4u << 20;
    o.max_incoming_bytes = 6u << 20;
    o.incoming_reserve = 0;  // the common part alone
    o.on_call = [arrived](platform::IncomingCall call) {
      std::lock_guard lock(arrived->m);
      arrived->calls.push_back(std::move(call));
    };
  });
  auto command_takes = [&](std::size_t i) {
    platform::IncomingCall call;
    {
      std::lock_guard lock(arrived->m);
      call = std::move(arrived->calls.at(i));
    }
    h.dispatcher.handle(std::move(call));
  };
  auto arrived_count = [&] {
    std::lock_guard lock(arrived->m);
    return arrived->calls.size();
  };
  const auto cookie = connected_cookie();
  WsClient first;
  WsClient second;
  ASSERT_TRUE(first.connect(port, cookie));
  ASSERT_TRUE(second.connect(port, cookie, "qx-win-1"));
  const std::string value = "\"" + std::string(3u << 20, 'v') + "\"";
  const std::string first_call = echo_call(1, value);
  first.send_text(first_call);
  ASSERT_TRUE(eventually([&] { return arrived_count() == 1; }));
  ASSERT_EQ(server->incoming_bytes_for_testing(), first_call.size());

  // Blocks while its page waits; joined however the test ends.
  std::jthread sender([&] {
    try {
      second.send_text(echo_call(2, value));
    } catch (const std::exception&) {  // the reply below tells
    }
  });
  ASSERT_TRUE(eventually([&] { return server->pages_waiting_for_incoming_for_testing() == 1; }));
  EXPECT_EQ(arrived_count(), 1u);
  command_takes(0);
  ASSERT_TRUE(eventually([&] { return arrived_count() == 2; }));
  command_takes(1);
  auto first_reply = first.read();
  auto second_reply = second.read();
  ASSERT_TRUE(first_reply.has_value());
  ASSERT_TRUE(second_reply.has_value());
  EXPECT_TRUE(first_reply->data == R"({"t":"ok","id":1,"value":)" + value + "}") << first_reply->data.substr(0, 100);
  EXPECT_TRUE(second_reply->data == R"({"t":"ok","id":2,"value":)" + value + "}") << second_reply->data.substr(0, 100);
  EXPECT_EQ(server->incoming_bytes_for_testing(), 0u);
}

// A page that starts a frame and then sends nothing for a while loses its share of the
// incoming budget: its connection is closed, so the other pages' messages go on. A page
// that sends a frame slowly but steadily is never cut off.
TEST_F(Bridge, APageThatStopsHalfWayThroughAFrameIsClosedAndTheOtherPagesGoOn) {
  start_server([](platform::ServerOptions& o) {
    o.stalled_frame_limit = std::chrono::seconds(1);
    o.incoming_reserve = 0;  // the other page's message waits for the stalled ones
  });
  const auto cookie = connected_cookie();
  // Two messages of the largest size that stop after 1 MiB: their buffers take the
  // whole budget.
  WsClient stalled[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(stalled[i].connect(port, cookie, "qx-win-" + std::to_string(i + 1)));
    stalled[i].send_text(raw_call(i + 1));
    stalled[i].send_raw(binary_frame_head(platform::kMaxBridgeMessage) + std::string(1u << 20, 's'));
  }
  ASSERT_TRUE(eventually([&] { return server->incoming_bytes_for_testing() == 2 * platform::kMaxBridgeMessage; }));

  WsClient other;
  ASSERT_TRUE(other.connect(port, cookie, "qx-win-3"));
  const std::string value = "\"" + std::string(1u << 20, 'o') + "\"";
  // Blocks while its page waits; joined however the test ends.
  std::jthread sender([&] {
    try {
      other.send_text(echo_call(3, value));
    } catch (const std::exception&) {  // the reply below tells
    }
  });

  // Meanwhile a small frame in pieces, each well within the limit, longer in all.
  WsClient slow;
  ASSERT_TRUE(slow.connect(port, cookie));
  const std::string piece(8u << 10, 'p');
  slow.send_text(raw_call(4));
  slow.send_raw(binary_frame_head(5 * piece.size()));
  for (int i = 0; i < 5; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    slow.send_raw(piece);
  }
  auto slow_reply = slow.read();
  ASSERT_TRUE(slow_reply.has_value());
  EXPECT_EQ(slow_reply->data, raw_reply(4, piece + piece + piece + piece + piece));

  auto reply = other.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->data == R"({"t":"ok","id":3,"value":)" + value + "}") << reply->data.substr(0, 100);
  for (auto& ws : stalled) EXPECT_FALSE(ws.read().has_value()) << "the stalled page is still open";
  EXPECT_TRUE(eventually([&] { return server->open_pages() == 2; }));
  EXPECT_TRUE(eventually([&] { return server->incoming_bytes_for_testing() == 0; }));
}

// Every page has a reserve of the incoming budget that no other page can take: while
// two pages' large messages hold the whole common part, a third page's message within
// its reserve is read and answered at once, and so is the call behind it; only one
// past its reserve waits for the common part.
TEST_F(Bridge, APagesMessageWithinItsReserveIsReadWhateverTheOtherPagesHold) {
  constexpr std::size_t kMiB = 1u << 20;
  start_server([](platform::ServerOptions& o) {
    o.max_message = 8 * kMiB;
    o.max_incoming_bytes = 12 * kMiB;
    o.incoming_reserve = 2 * kMiB;
    o.stalled_frame_limit = kAnswerBound;  // the holding pages pause on purpose
  });
  const auto cookie = connected_cookie();
  // Each declares a message of the largest size and sends a part of it: its buffer takes
  // its reserve and 6 MiB of the common part.
  WsClient holding[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(holding[i].connect(port, cookie, "qx-win-" + std::to_string(i + 1)));
    holding[i].send_text(raw_call(i + 1));
    holding[i].send_raw(binary_frame_head(8 * kMiB) + std::string(kMiB, 'h'));
  }
  ASSERT_TRUE(eventually([&] { return server->incoming_bytes_for_testing() == 16 * kMiB; }));

  WsClient other;
  ASSERT_TRUE(other.connect(port, cookie, "qx-win-3"));
  const std::string within = "\"" + std::string(kMiB, 'o') + "\"";
  other.send_text(echo_call(3, within));
  other.send_text(echo_call(4, "4"));
  auto reply = other.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->data == R"({"t":"ok","id":3,"value":)" + within + "}") << reply->data.substr(0, 100);
  reply = other.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, R"({"t":"ok","id":4,"value":4})");
  EXPECT_EQ(server->incoming_bytes_for_testing(), 16 * kMiB) << "the holding pages were let go";

  // Past its reserve the page waits for the common part, which the first page's message
  // gives back once it is done.
  const std::string past = "\"" + std::string(3 * kMiB, 'p') + "\"";
  std::jthread sender([&] {  // blocks while its page waits; joined however the test ends
    try {
      other.send_text(echo_call(5, past));
    } catch (const std::exception&) {  // the reply below tells
    }
  });
  ASSERT_TRUE(eventually([&] { return server->pages_waiting_for_incoming_for_testing() == 1; }));
  holding[0].send_raw(std::string(7 * kMiB, 'h'));
  reply = holding[0].read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, raw_reply(1, std::string(8 * kMiB, 'h')));
  reply = other.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->data == R"({"t":"ok","id":5,"value":)" + past + "}") << reply->data.substr(0, 100);
}

// A message larger than the buffer every socket keeps must come at the least rate, or
// its page is closed and its buffer goes back: whether a byte still comes now and then
// within a frame, or the message waits between its frames. One sent at a usable pace,
// in pieces, is read.
TEST_F(Bridge, AMessageThatDoesNotComeAtTheLeastRateIsLetGo) {
  constexpr std::size_t kMiB = 1u << 20;
  start_server([](platform::ServerOptions& o) {
    o.stalled_frame_limit = std::chrono::seconds(1);
    o.least_message_rate = kMiB;
  });
  const auto cookie = connected_cookie();
  WsClient trickling;
  WsClient between;
  ASSERT_TRUE(trickling.connect(port, cookie, "qx-win-1"));
  ASSERT_TRUE(between.connect(port, cookie, "qx-win-2"));
  trickling.send_text(raw_call(1));
  trickling.send_raw(binary_frame_head(8 * kMiB) + std::string(2 * kMiB, 't'));
  between.send_text(raw_call(2));
  between.send_binary_frame(std::string(2 * kMiB, 'b'), false);
  // A byte well within the stall limit each time, far below the least rate; until the
  // page is closed.
  std::jthread trickle([&](std::stop_token stop) {
    try {
      while (!stop.stop_requested()) {
        trickling.send_raw("t");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::exception&) {
    }
  });
  EXPECT_TRUE(eventually([&] { return server->open_pages() == 0; })) << "a page is still open";
  trickle.request_stop();
  EXPECT_TRUE(eventually([&] { return server->incoming_bytes_for_testing() == 0; }));

  WsClient steady;
  ASSERT_TRUE(steady.connect(port, cookie, "qx-win-3"));
  steady.send_text(raw_call(3));
  const std::string piece(kMiB / 2, 's');
  for (int i = 0; i < 8; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    steady.send_binary_frame(piece, i == 7);
  }
  auto reply = steady.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, raw_reply(3, std::string(4 * kMiB, 's')));
}

// Freed memory goes back to the system once a large message (either way) is done with,
// and what its call became is gone; small messages leave the allocator alone.
TEST_F(Bridge, GivesFreedMemoryBackOnceALargeMessageIsDoneWith) {
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, connected_cookie()));
  const std::string big(2u << 20, 'b');
  struct Case {
    const char* what;
    std::function<void()> send;
    int replies;
    bool gives_back;
  };
  const std::vector<Case> cases = {
      // The second reply comes after the first call's command is over.
      {"small calls",
       [&] {
         ws.send_text(echo_call(1, "1"));
         ws.send_text(echo_call(2, "2"));
       },
       2, false},
      {"large JSON call",
       [&] { ws.send_text(R"({"t":"call","id":3,"cmd":"qx_test_echo","args":{"rows":")" + big + "\"}}"); }, 1, true},
      {"large raw call",
       [&] {
         ws.send_text(raw_call(4));
         ws.send_binary(big);
       },
       1, true},
      {"large reply", [&] { ws.send_text(R"({"t":"call","id":5,"cmd":"qx_test_binary","args":{"size":3000000}})"); }, 1,
       true},
  };
  for (const auto& c : cases) {
    const auto before = platform::memory_give_backs_for_testing();
    c.send();
    for (int i = 0; i < c.replies; ++i) ASSERT_TRUE(ws.read().has_value()) << c.what;
    if (c.gives_back) {
      EXPECT_TRUE(eventually([&] { return platform::memory_give_backs_for_testing() > before; })) << c.what;
    } else {
      EXPECT_EQ(platform::memory_give_backs_for_testing(), before) << c.what;
    }
  }
}

// A page that floods the socket with malformed frames gets them counted: at most one
// line a second, and the count of the rest when it goes.
TEST_F(Bridge, ReportsMalformedFramesAtMostOnceASecondWithTheirCount) {
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, connected_cookie()));
  ASSERT_TRUE(eventually([&] { return server->open_pages() == 1; }));
  constexpr int kNotJson = 5000;
  constexpr int kWithoutId = 20;
  const auto started = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  for (int i = 0; i < kNotJson; ++i) ws.send_text("not json");
  for (int i = 0; i < kWithoutId; ++i) ws.send_text(R"({"t":"call","cmd":"qx_test_echo"})");
  ws.send_text(R"({"t":"call","id":1,"cmd":"qx_test_echo","args":{"value":1}})");
  auto echoed = ws.read();
  ws.close();
  const bool closed = eventually([&] { return server->open_pages() == 0; });
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(echoed.has_value());
  ASSERT_TRUE(closed);

  const std::string prefix = "[Orvex] WARN: bridge: page 'main' sent ";
  std::size_t lines = 0;
  std::size_t counted = 0;
  std::string last;
  for (std::size_t at = 0; (at = log.find(prefix, at)) != std::string::npos;) {
    const auto end = log.find('\n', at);
    last = log.substr(at, end - at);
    counted += std::stoul(last.substr(prefix.size()));
    ++lines;
    at = end;
  }
  EXPECT_EQ(counted, std::size_t{kNotJson + kWithoutId}) << log.substr(0, 2000);
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 2) << log.substr(0, 2000);
  EXPECT_NE(last.find("(the last: a call without an id)"), std::string::npos) << last;
}

// A share is granted while what is left lets the largest share grow to a whole message;
// a refused one is woken once by the next give-back.
TEST(IncomingBudget, GrantsOnlyWhileTheLargestShareCanStillFinish) {
  std::map<char, int> wakes;
  platform::IncomingBudget budget(10, 4);
  platform::IncomingBudget::Share a(budget), b(budget), c(budget), d(budget);
  struct Step {
    platform::IncomingBudget::Share* share;
    char name;
    std::size_t bytes;
    bool granted;
  };
  const std::vector<Step> steps = {
      {&a, 'a', 3, true},
      {&b, 'b', 3, true},
      {&c, 'c', 3, true},
      {&d, 'd', 1, false},  // fits the total, but then no share could finish
      {&a, 'a', 4, true},   // the largest may always grow to a whole message
      {&b, 'b', 4, false},  // past the total
      {&a, 'a', 0, true},   // given back: d and b try again
      {&d, 'd', 1, true},
      {&b, 'b', 4, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    EXPECT_EQ(s.share->resize(s.bytes, [&wakes, n = s.name] { ++wakes[n]; }), s.granted) << "step " << i;
    if (i == 5) {
      EXPECT_EQ(budget.waiting(), 2u);
    }
  }
  EXPECT_EQ(wakes, (std::map<char, int>{{'b', 1}, {'d', 1}}));
  EXPECT_EQ(budget.in_use(), 3u + 4u + 1u);
  EXPECT_EQ(budget.waiting(), 0u);

  // A budget below the largest message is raised to it, so that message still fits.
  platform::IncomingBudget small(2, 4);
  platform::IncomingBudget::Share only(small);
  EXPECT_TRUE(only.resize(4));
  EXPECT_EQ(small.common(), 4u);
}

// A handed-on message keeps its bytes counted until its hold goes; a hold never grows,
// so it is not the share that lets the others wait safely.
TEST(IncomingBudget, AHandedOnMessageCountsUntilItsHoldGoes) {
  auto budget = std::make_shared<platform::IncomingBudget>(10, 4);
  platform::IncomingBudget::Share a(*budget), b(*budget), c(*budget);
  int woken = 0;
  ASSERT_TRUE(a.resize(4));
  auto hold = platform::IncomingBudget::hand_on(budget, a, 4);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(budget->in_use(), 4u);
  EXPECT_EQ(platform::IncomingBudget::hand_on(budget, a, 4), nullptr) << "a holds nothing to hand on";
  EXPECT_TRUE(b.resize(3));
  // 4 + 3 + 3 fits the total, but then neither b nor c could grow to a whole message
  // until the hold goes.
  EXPECT_FALSE(c.resize(3, [&] { ++woken; }));
  hold.reset();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(budget->in_use(), 3u);
  EXPECT_TRUE(c.resize(3));
}

// What a page holds within its reserve never counts against the common part, whatever
// the other pages hold; its holds stay on its own account, in its reserve first, even
// once the page has gone, until they go too.
TEST(IncomingBudget, EachPageHoldsItsReserveWhateverTheOthersHold) {
  auto budget = std::make_shared<platform::IncomingBudget>(8, 6, 2);
  auto a = std::make_unique<platform::IncomingBudget::Share>(*budget);
  platform::IncomingBudget::Share b(*budget), c(*budget), d(*budget);
  std::shared_ptr<const void> hold;
  struct Step {
    const char* what;
    std::function<bool()> act;
    bool granted;
    std::size_t in_use;
    std::size_t common_in_use;
  };
  const std::vector<Step> steps = {
      {"a within its reserve", [&] { return a->resize(2); }, true, 2, 0},
      {"b past its reserve", [&] { return b.resize(6); }, true, 8, 4},
      {"d takes the rest of the common part", [&] { return d.resize(6); }, true, 14, 8},
      {"c within its reserve, the common part full", [&] { return c.resize(2); }, true, 16, 8},
      {"c past its reserve", [&] { return c.resize(3); }, false, 16, 8},
      {"a hands its message on", [&] { return (hold = platform::IncomingBudget::hand_on(budget, *a, 2)) != nullptr; },
       true, 16, 8},
      {"a's hold fills its reserve, so its next message needs the common part", [&] { return a->resize(1); }, false, 16,
       8},
      {"b's message is done", [&] { return b.resize(0); }, true, 10, 4},
      {"a again", [&] { return a->resize(1); }, true, 11, 5},
      {"c again", [&] { return c.resize(3); }, true, 12, 6},
      {"a goes while its hold stays", [&] { a.reset(); return true; }, true, 11, 5},
      {"the hold goes", [&] { hold.reset(); return true; }, true, 9, 5},
      {"c's message is done", [&] { return c.resize(0); }, true, 6, 4},
      {"d's message is done", [&] { return d.resize(0); }, true, 0, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.act(), s.granted) << s.what;
    EXPECT_EQ(budget->in_use(), s.in_use) << s.what;
    EXPECT_EQ(budget->common_in_use(), s.common_in_use) << s.what;
  }
  EXPECT_EQ(budget->waiting(), 0u);
}

// A frame's own members are read as a value, its arguments left where they are in the
// text (the last "args" when repeated); a frame that does not begin as an object is
// malformed. Arguments that do not read are noted with the argument they go wrong in,
// anything else that does not read as the frame's fault, and the frame is read around
// either as far as it goes, so that a call whose id reads can be answered.
TEST(IncomingFrame, ReadsTheFrameAndLeavesItsArgumentsText) {
  struct Case {
    std::string text;
    bool read;
    std::string head;  // the frame without its arguments, as JSON text
    std::string args;  // the arguments' text; empty when there are none
    std::optional<platform::UnreadableArgs> unreadable;
    std::optional<std::string> fault;
    bool args_failed_first = false;
    std::string headers;  // the headers' text; empty when there are none
  };
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string long_name(65, 'k');
  const std::string deeper = std::string(127, '[') + std::string(127, ']');
  const std::vector<Case> cases = {
      {R"({"t":"call","id":1,"cmd":"x","args":{"a":[1,"]}"]}})", true, R"({"cmd":"x","id":1,"t":"call"})",
       R"({"a":[1,"]}"]})"},
      {R"( { "args" : 5 , "t" : "call" , "args" : { "b" : null } } )", true, R"({"t":"call"})", R"({ "b" : null })"},
      {R"({"t":"drop","ch":3})", true, R"({"ch":3,"t":"drop"})", ""},
      {R"({"t":"call","args":{"a":"\ud800"}})", true, R"({"t":"call"})", R"({"a":"\ud800"})"},
      {R"({"t":"call","args":)" + deep + "}", true, R"({"t":"call"})", deep},
      {R"({"t":"call","args":)" + deeper + R"(,"id":2})", true, R"({"id":2,"t":"call"})", "",
       platform::UnreadableArgs{"", refusals::arguments_too_deep("126")}},
      {R"({"t":"call","id":3,"args":{"v":[)" + deep + R"(]},"cmd":"x"})", true, R"({"cmd":"x","id":3,"t":"call"})", "",
       platform::UnreadableArgs{"v", refusals::arguments_too_deep("126")}},
      {R"({"t":"call","args":{"a":1,}})", true, R"({"t":"call"})", "",
       platform::UnreadableArgs{"", "trailing comma at line 1 column 27"}},
      {R"({"t":"call","args":{"a":tru,"b":"}"},"id":4})", true, R"({"id":4,"t":"call"})", "",
       platform::UnreadableArgs{"a", "expected ident at line 1 column 28"}},
      // Brackets that do not match still count as brackets, to find where the arguments end.
      {R"({"t":"call","id":5,"args":{"a":[1}},"cmd":"x"})", true, R"({"cmd":"x","id":5,"t":"call"})", "",
       platform::UnreadableArgs{"a", "expected `,` or `]` at line 1 column 34"}},
      // Arguments that did not read stop the call, whatever later ones hold.
      {R"({"t":"call","id":12,"args":[},"args":{}})", true, R"({"id":12,"t":"call"})", "",
       platform::UnreadableArgs{"", "expected value at line 1 column 29"}},
      {R"({"t":"call","id":6,"args":{"a":"never closed})", true, R"({"id":6,"t":"call"})", "",
       platform::UnreadableArgs{"a", "EOF while parsing a string at line 1 column 45"}},
      {R"({"t":"call","id":7,"args":{},"cmd":tru})", true, R"({"id":7,"t":"call"})", "{}", std::nullopt,
       R"(the frame does not read: "cmd": expected ident at line 1 column 39)"},
      {"{\"t\":\"call\",\"id\":505,\"cmd\":\"qx_te\x01st\",\"args\":{}}", true, R"({"id":505,"t":"call"})", "{}",
       std::nullopt,
       R"(the frame does not read: "cmd": control character (\u0000-\u001F) found while parsing a string at line 1 column 34)"},
      {R"({"t":"call","id":513,"cmd":"qx_test_echo","args":{}}xx)", true,
       R"({"cmd":"qx_test_echo","id":513,"t":"call"})", "{}", std::nullopt,
       "the frame does not read: trailing characters at line 1 column 53"},
      {R"({"t":"call","args":[1,2]} x)", true, R"({"t":"call"})", "[1,2]", std::nullopt,
       "the frame does not read: trailing characters at line 1 column 27"},
      // The last of equal keys counts, whether it read or not; the first fault is told.
      {"{\"t\":\"call\",\"cmd\":\"x\",\"id\":8,\"cmd\":\"\x02\"}", true, R"({"id":8,"t":"call"})", "", std::nullopt,
       R"(the frame does not read: "cmd": control character (\u0000-\u001F) found while parsing a string at line 1 column 37)"},
      {R"({"t":"call","cmd":[},"id":9,"cmd":"x","x":[1 2]})", true, R"({"cmd":"x","id":9,"t":"call"})", "",
       std::nullopt, R"(the frame does not read: "cmd": expected value at line 1 column 20)"},
      // A broken member list ends the reading where it broke; a value that never ends, too.
      {R"({"t":"call","id":10 "cmd":"x"})", true, R"({"id":10,"t":"call"})", "", std::nullopt,
       "the frame does not read: expected `,` or `}` at line 1 column 21"},
      {R"({"t":"call","id":11,"cmd":"never closed)", true, R"({"id":11,"t":"call"})", "", std::nullopt,
       R"(the frame does not read: "cmd": EOF while parsing a string at line 1 column 39)"},
      // A value reads only whole: a number glued to what follows is no id (nor any
      // other member), and the members after it are still read.
      {R"({"t":"call","id":0x10})", true, R"({"t":"call"})", "", std::nullopt,
       "the frame does not read: \"id\": expected `,` or `}` at line 1 column 19"},
      {R"({"t":"call","id":1x,"cmd":"x"})", true, R"({"cmd":"x","t":"call"})", "", std::nullopt,
       "the frame does not read: \"id\": expected `,` or `}` at line 1 column 19"},
      {R"({"t":"call","id":8[1],"cmd":"x"})", true, R"({"cmd":"x","t":"call"})", "", std::nullopt,
       "the frame does not read: \"id\": expected `,` or `}` at line 1 column 19"},
      {R"({"t":"call","cmd":"x"y,"id":15})", true, R"({"id":15,"t":"call"})", "", std::nullopt,
       "the frame does not read: \"cmd\": expected `,` or `}` at line 1 column 22"},
      {R"({"t":"call","id":16,"pad":1e5e,"cmd":"x"})", true, R"({"cmd":"x","id":16,"t":"call"})", "", std::nullopt,
       "the frame does not read: \"pad\": expected `,` or `}` at line 1 column 30"},
      {R"({"t":"call","id":17 , "cmd":"x" })", true, R"({"cmd":"x","id":17,"t":"call"})", ""},
      // Members a frame is not made of are checked and kept nowhere, and so is a member
      // of its own whose value is no scalar.
      {R"({"t":"call","id":18,"pad":[[],[{"a":1}]],"k1":{"x":"}"},"k2":"v","cmd":"x"})", true,
       R"({"cmd":"x","id":18,"t":"call"})", ""},
      {R"({"t":["call"],"id":{"n":19},"cmd":"x","ch":[1],"raw":true})", true, R"({"cmd":"x","raw":true})", ""},
      {R"({"t":"call","id":20,"cmd":"x","t":{}})", true, R"({"cmd":"x","id":20})", ""},
      {R"({"t":"call","id":21,"pad":[[],[1 2]],"cmd":"x"})", true, R"({"cmd":"x","id":21,"t":"call"})", "",
       std::nullopt, "the frame does not read: \"pad\": expected `,` or `]` at line 1 column 34"},
      {R"({"t":"call","id":22,"pad":)" + std::string(128, '[') + std::string(128, ']') + R"(,"cmd":"x"})", true,
       R"({"cmd":"x","id":22,"t":"call"})", "", std::nullopt,
       "the frame does not read: \"pad\": recursion limit exceeded at line 1 column 153"},
      // A raw call's headers stay text: the last object that read.
      {R"({"t":"call","id":23,"raw":true,"headers":{"A":"b"},"headers":{"X-Mime-Type":"image/png"}})", true,
       R"({"id":23,"raw":true,"t":"call"})", "", std::nullopt, std::nullopt, false, R"({"X-Mime-Type":"image/png"})"},
      {R"({"t":"call","id":24,"raw":true,"headers":{"A":"b"},"headers":"x"})", true,
       R"({"id":24,"raw":true,"t":"call"})", ""},
      {R"({"t":"call","id":29,"raw":true,"headers":{"A":"b"},"headers":[{"A":"b"}]})", true,
       R"({"id":29,"raw":true,"t":"call"})", ""},
      // The first fault is told: arguments that failed before a member that did not.
      {"{\"t\":\"call\",\"id\":25,\"cmd\":\"x\",\n\"args\":{\"a\":tru},\n\"z\":[}", true,
       R"({"cmd":"x","id":25,"t":"call"})", "", platform::UnreadableArgs{"a", "expected ident at line 2 column 16"},
       "the frame does not read: \"z\": expected value at line 3 column 6", true},
      {"{\"t\":\"call\",\"id\":26,\"cmd\":\"x\",\n\"z\":[},\n\"args\":{\"a\":tru}}", true,
       R"({"cmd":"x","id":26,"t":"call"})", "", platform::UnreadableArgs{"a", "expected ident at line 3 column 16"},
       "the frame does not read: \"z\": expected value at line 2 column 6"},
      // A long name is not repeated back, in the arguments as in the frame.
      {R"({"t":"call","id":27,"args":{")" + long_name + R"(":[}}})", true, R"({"id":27,"t":"call"})", "",
       platform::UnreadableArgs{"", "expected value at line 1 column 98"}},
      {R"({"t":"call","id":28,")" + long_name + R"(":[}})", true, R"({"id":28,"t":"call"})", "", std::nullopt,
       "the frame does not read: expected value at line 1 column 90"},
      {R"([{"t":"call"}])", false, "", ""},
      {"not json", false, "", ""},
  };
  for (const auto& c : cases) {
    auto frame = platform::read_incoming_frame(c.text);
    ASSERT_EQ(frame.has_value(), c.read) << c.text;
    if (!frame) continue;
    EXPECT_EQ(text_of(frame->head), c.head) << c.text;
    const std::string args = frame->args ? c.text.substr(frame->args->at, frame->args->size) : "";
    EXPECT_EQ(args, c.args) << c.text;
    EXPECT_EQ(frame->unreadable_args, c.unreadable) << c.text;
    EXPECT_EQ(frame->fault ? std::optional<std::string>(frame->fault->text) : std::nullopt, c.fault) << c.text;
    EXPECT_EQ(frame->args_failed_first, c.args_failed_first) << c.text;
    const std::string headers = frame->headers ? c.text.substr(frame->headers->at, frame->headers->size) : "";
    EXPECT_EQ(headers, c.headers) << c.text;
  }
}

// Once the server stops, a frame is left unread wherever its reading is: between its
// members, or inside one, stepping over a value or a text.
TEST(IncomingFrame, AStoppingServerLeavesTheFrameUnread) {
  std::atomic<bool> stop{false};
  const std::string frame = R"({"t":"call","id":1,"cmd":"x","args":{"a":[1,2]}})";
  EXPECT_TRUE(platform::read_incoming_frame(frame, &stop).has_value());
  stop = true;
  EXPECT_FALSE(platform::read_incoming_frame(frame, &stop).has_value());
  for (const std::string text : {R"([[1],[2]])", R"({"a":{}})"}) {
    json::TextReader r(text);
    r.stop_when(&stop);
    auto skipped = r.skip_value();
    ASSERT_FALSE(skipped) << text;
    EXPECT_EQ(skipped.error().message, "reading stopped") << text;
  }
  json::TextReader body(R"(a long text\n")");
  body.stop_when(&stop);
  auto skipped = body.skip_string_body();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message, "reading stopped");
}

// An argument names a channel when its value is an object whose "__channel" (the last
// one) is an unsigned integer, whatever else it holds.
TEST(IncomingFrame, FindsTheChannelAnArgumentNames) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {R"({"__channel":9})", 9},
      {R"( { "x" : "}\"{" , "y" : [ {"__channel":1} ] , "__channel" : 2 } )", 2},
      {R"({"__channel":3,"__channel":"x"})", std::nullopt},
      {R"({"__channel":"x","__channel":4})", 4},
      {R"({"__channel":-1})", std::nullopt},
      {R"({"__channel":1.0})", std::nullopt},
      {R"({"nested":{"__channel":5}})", std::nullopt},
      {R"([{"__channel":6}])", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(platform::channel_handle_in(text), id) << text;

  // Over a call's arguments: each top-level value that names one, in order.
  const std::string args = R"( { "a" : {"__channel":1} , "b" : [{"__channel":2}] , "c" : "{\"__channel\":3}" ,)"
                           R"( "d" : {"x":{"__channel":4},"__channel":5} } )";
  EXPECT_EQ(platform::channels_named_in(args, 2), (std::vector<std::uint64_t>{1, 5}));
  // More than a call may name: none at all.
  EXPECT_EQ(platform::channels_named_in(args, 1), std::nullopt);
  EXPECT_EQ(platform::channels_named_in("[{\"__channel\":1}]", 2), std::vector<std::uint64_t>{});
}

TEST(BridgeServer, AsksForTheKeptPortFirstAndTakesAnotherWhenItIsTaken) {
  std::uint16_t kept = 0;
  {
    auto first = platform::BridgeServer::start({});
    ASSERT_TRUE(first.has_value()) << first.error().message();
    kept = (*first)->port();
  }
  platform::ServerOptions again;
  again.preferred_port = kept;
  auto second = platform::BridgeServer::start(again);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ((*second)->port(), kept);
  // Held by the running one: the next takes a port of its own rather than failing.
  auto third = platform::BridgeServer::start(again);
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_NE((*third)->port(), kept);
  // A fixed port is that port or nothing.
  platform::ServerOptions fixed;
  fixed.port = kept;
  auto taken = platform::BridgeServer::start(fixed);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, platform::StartError::Kind::Listen);
  EXPECT_EQ(taken.error().message().rfind("cannot listen on 127.0.0.1:" + std::to_string(kept) + ": ", 0), 0u)
      << taken.error().message();
}

TEST(BridgeServer, EveryPageSessionEndsWithTheServerEvenWhileACallStillHoldsItsPage) {
  std::mutex m;
  std::shared_ptr<platform::Page> held;
  platform::ServerOptions o;
  o.on_call = [&](platform::IncomingCall call) {  // never answered
    std::lock_guard lock(m);
    held = std::move(call.page);
  };
  auto server = platform::BridgeServer::start(std::move(o));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const auto port = (*server)->port();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port, login(port, (*server)->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()))));
  ws.send_text(R"({"t":"call","id":1,"cmd":"anything","args":{}})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return held != nullptr;
  }));
  EXPECT_EQ((*server)->sessions_holding_a_stream_for_testing(), 1u);

  (*server)->stop();
  EXPECT_EQ((*server)->sessions_holding_a_stream_for_testing(), 0u) << "a page session outlived the server's stop";
  EXPECT_FALSE(held->is_open());
  EXPECT_FALSE(held->send_frame(R"({"t":"close"})"));
  held->reply(1, platform::Reply::null());  // nobody left to answer: nothing happens
  server->reset();  // the server, its threads and its context go while the page is held
  held.reset();
}

TEST(BridgeServer, APageATaskKeepsSendingOnWhileTheServerStopsHoldsNothingAfterwards) {
  // A channel task that sends on a held page while the server stops: a send that got in
  // just before the stop must not leave the page holding its socket once it is over.
  for (int round = 0; round < 20; ++round) {
    std::mutex m;
    std::shared_ptr<platform::Page> held;
    platform::ServerOptions o;
    o.on_call = [&](platform::IncomingCall call) {
      std::lock_guard lock(m);
      held = std::move(call.page);
    };
    auto server = platform::BridgeServer::start(std::move(o));
    ASSERT_TRUE(server.has_value()) << server.error().message();
    const auto port = (*server)->port();
    WsClient ws;
    ASSERT_TRUE(ws.connect(port, login(port, (*server)->launch_address().substr(("http://127.0.0.1:" + std::to_string(port)).size()))));
    ws.send_text(R"({"t":"call","id":1,"cmd":"anything","args":{}})");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(m);
      return held != nullptr;
    }));
    std::atomic<bool> stopped{false};
    std::thread sender([&] {
      while (!stopped.load()) held->send_frame(R"({"t":"event","name":"tick","payload":null})");
    });
    (*server)->stop();
    stopped = true;
    sender.join();
    EXPECT_EQ((*server)->sessions_holding_a_stream_for_testing(), 0u) << "round " << round;
    EXPECT_FALSE(held->send_frame("{}"));
    server->reset();
    held.reset();
  }
}

TEST(PortMemory, KeepsOnePortPerDataFolder) {
  TempDir dir;
  const auto folder = dir.path() / "new" / "data";
  EXPECT_EQ(platform::kept_port(folder), std::nullopt);
  ASSERT_TRUE(platform::keep_port(folder, 41234));
  EXPECT_EQ(platform::kept_port(folder), std::optional<std::uint16_t>(41234));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder / platform::kPortFileName).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const char* text : {"", "0", "65536", "80x", "-1", "abc", "123456789012345678"}) {
    std::FILE* f = std::fopen((folder / platform::kPortFileName).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
    EXPECT_EQ(platform::kept_port(folder), std::nullopt) << text;
  }
}

TEST_F(Bridge, RefusesConnectionsWithoutTheSecretOrFromElsewhere) {
  const auto cookie = connected_cookie();
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string cookie;
    RequestOptions opts;
    std::string label;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"valid", cookie, {}, "main", true},
      {"detached window", cookie, {}, "qx-win-3", true},
      {"no cookie", "", {}, "main", false},
      {"wrong secret", cookie.substr(0, cookie.find('=') + 1) + std::string(64, '0'), {}, "main", false},
      {"host by name", cookie, {.host = "localhost:" + std::to_string(port)}, "main", false},
      {"rebinding host", cookie, {.host = "evil.example"}, "main", false},
      {"foreign origin", cookie, {.origin = "http://evil.example"}, "main", false},
      {"second host after ours", cookie, {.second_host = "evil.example"}, "main", false},
      {"our host twice", cookie, {.second_host = "127.0.0.1:" + std::to_string(port)}, "main", false},
      {"other port origin", cookie, {.origin = "http://127.0.0.1:1"}, "main", false},
      {"unnamed detached page", cookie, {}, "page-0123456789abcdef", true},
      {"unknown label", cookie, {}, "evil", false},
      {"page id too short", cookie, {}, "page-0123", false},
      {"page id not hex", cookie, {}, "page-0123456789abcdeg", false},
      {"window number not digits", cookie, {}, "qx-win-1a", false},
  };
  for (const auto& c : cases) {
    WsClient ws;
    int status = 0;
    EXPECT_EQ(ws.connect(port, c.cookie, c.label, c.opts, &status), c.allowed) << c.what;
    if (!c.allowed) {
      EXPECT_EQ(status, 403) << c.what;
    }
  }

  // Plain requests: no page and no script without the secret or from elsewhere.
  EXPECT_EQ(http_get(port, "/", {}).status, 403);
  EXPECT_EQ(http_get(port, "/shell.js", {}).status, 403);
  EXPECT_EQ(http_get(port, "/", {.host = "evil.example", .cookie = cookie}).status, 403);
  EXPECT_EQ(http_get(port, "/", {.second_host = "evil.example", .cookie = cookie}).status, 403);
  EXPECT_EQ(http_get(port, "/", {.cookie = cookie, .origin = "http://evil.example"}).status, 403);
  EXPECT_EQ(http_get(port, "/", {.cookie = cookie}).status, 200);
  // The code works once: a second use gets no cookie.
  auto again = http_get(port, target);
  EXPECT_EQ(again.status, 403);
  EXPECT_TRUE(again.header("set-cookie").empty());
}

TEST_F(Bridge, TheCodeIsTradedForAStrictCookieAndARedirectWithoutIt) {
  auto r = http_get(port, "/?window=qx-win-2&" + target.substr(2));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("location"), "/?window=qx-win-2");
  const auto set = r.header("set-cookie");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(set.find(target.substr(7)), std::string::npos) << "the cookie must not be the code";
}

TEST_F(Bridge, ServesThePageUnderItsPolicyAndTheShellScript) {
  const auto cookie = connected_cookie();
  auto page = http_get(port, "/", {.cookie = cookie});
  ASSERT_EQ(page.status, 200);
  const auto csp = page.header("content-security-policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(port) + " data:;"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(page.body.find("/shell.js"), std::string::npos);
  EXPECT_TRUE(page.header("content-encoding").empty());

  auto br = http_get(port, "/index.html", {.cookie = cookie, .accept_encoding = "gzip, deflate, br"});
  EXPECT_EQ(br.header("content-encoding"), "br");
  EXPECT_NE(br.body, page.body);

  auto script = http_get(port, "/shell.js", {.cookie = cookie});
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.header("content-type").find("javascript"), std::string::npos);
  EXPECT_NE(script.body.find("window.__ORVEX_SHELL__=Object.freeze("), std::string::npos);
  EXPECT_NE(script.body.find("\"/ipc?window=\"+encodeURIComponent(label)"), std::string::npos);

  EXPECT_EQ(http_get(port, "/no/such/file.js", {.cookie = cookie}).status, 404);
}

TEST(AccessGate, ChecksHostOriginCookieAndSpendsTheCodeOnce) {
  platform::AccessGate gate(4321, "c0de", "5ecret");
  EXPECT_TRUE(gate.host_ok("127.0.0.1:4321"));
  EXPECT_FALSE(gate.host_ok("127.0.0.1:43210"));
  EXPECT_FALSE(gate.host_ok("localhost:4321"));
  EXPECT_TRUE(gate.origin_ok("http://127.0.0.1:4321"));
  EXPECT_FALSE(gate.origin_ok("null"));
  EXPECT_TRUE(gate.cookie_ok("a=b; qx_session_4321=5ecret"));
  EXPECT_FALSE(gate.cookie_ok("qx_session_4321=5ecre"));
  EXPECT_FALSE(gate.cookie_ok("qx_session_1234=5ecret"));
  EXPECT_EQ(gate.redeem("/?code=wrong"), std::nullopt);
  EXPECT_EQ(gate.redeem("/?page=notices&code=c0de"), std::optional<std::string>("/?page=notices"));
  EXPECT_EQ(gate.redeem("/?code=c0de"), std::nullopt);
  EXPECT_EQ(gate.launch_address(), "http://127.0.0.1:4321/?code=c0de");
}

}  // namespace
}  // namespace qx::test
