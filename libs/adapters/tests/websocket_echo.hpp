#pragma once
// What the WebSocket client tests share: a proxy setting for the length of a scope, and
// one echo round over a fresh connection.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qx/adapters/transport/proxy.hpp"
#include "qx/adapters/transport/websocket.hpp"

namespace qx::adapters::test_ws {

struct ProxyScope {
  explicit ProxyScope(const std::string& url) { EXPECT_TRUE(set_proxy_url(url)); }
  ~ProxyScope() { (void)set_proxy_url(std::nullopt); }
};

// Sends `text` on an open connection and answers the reply.
inline rt::Task<tl::expected<std::string, WsError>> talk(WsConnection& c, std::string text) {
  EXPECT_EQ(c.handshake_status(), 101);
  auto w = co_await c.write_text(std::move(text));
  if (!w) co_return tl::unexpected(w.error());
  auto r = co_await c.read();
  co_await c.close();
  co_return r;
}

// Connects and exchanges one message, all on one context (a connection lives on the
// context that opened it). The connection is opened from inside a coroutine exactly
// as the adapters open theirs: the plain one-argument call, or options braced in
// place. Both once freed memory that was never allocated on every path.
inline rt::Task<tl::expected<std::string, WsError>> echo_round(std::string target, std::string text) {
  auto c = co_await connect_websocket_via_proxy(std::move(target));
  if (!c) co_return tl::unexpected(c.error());
  co_return co_await talk(*c, std::move(text));
}
inline rt::Task<tl::expected<std::string, WsError>> echo_round(std::string target, std::string text, std::string ca_file) {
  auto c = co_await connect_websocket_via_proxy(std::move(target), WsOptions{std::move(ca_file)});
  if (!c) co_return tl::unexpected(c.error());
  co_return co_await talk(*c, std::move(text));
}

}  // namespace qx::adapters::test_ws
