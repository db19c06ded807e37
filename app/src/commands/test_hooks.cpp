// Diagnostic commands that exist only when ORVEX_TEST_HOOKS=1 was set at start: they
// let the page tests see every kind of reply, an event and a channel, without a market
// data source behind them.
#include "commands/bodies.hpp"

#include <chrono>

#include "platform/jobs.hpp"
#include "qx/model/json_write.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::app::bodies {

namespace {

constexpr std::uint64_t kMaxBinaryBytes = 64u << 20;
constexpr std::uint64_t kMaxChannelMessages = 100000;

std::string fnv1a_hex(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, h >>= 4) s[i] = digits[h & 15];
  return s;
}

}  // namespace

// Answers the "value" argument unchanged (null when absent).
platform::Reply test_echo(CommandContext& ctx) {
  const json::JsonValue* v = ctx.value("value");
  if (!v) return platform::Reply::null();
  std::string s;
  json::write_json_value_text(*v, s);
  return platform::Reply::json(std::move(s));
}

// `size` bytes counting up from 0 (mod 256), at most 64 MiB.
platform::Reply test_binary(CommandContext& ctx) {
  const auto size = platform::clamp_count(ctx.arg<std::uint64_t, json::UsizeCodec>("size"), kMaxBinaryBytes);
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i & 0xff);
  return platform::Reply::binary(std::move(bytes));
}

// {"bytes":N,"fnv1a":"<8 hex digits>","headers":{…}} of a raw-body call.
platform::Reply test_raw(CommandContext& ctx) {
  const std::string* body = ctx.call.payload.raw_bytes();
  if (!body) return platform::Reply::error("qx_test_raw expects a raw body");
  std::string s = "{\"bytes\":" + std::to_string(body->size()) + ",\"fnv1a\":\"" + fnv1a_hex(*body) + "\",\"headers\":{";
  bool first = true;
  for (const auto& [k, v] : ctx.call.headers) {
    if (!first) s += ',';
    first = false;
    json::write_string(s, k);
    s += ':';
    json::write_string(s, v);
  }
  s += "}}";
  return platform::Reply::json(std::move(s));
}

platform::Reply test_error(CommandContext& ctx) { return platform::Reply::error(ctx.arg<std::string>("message")); }

// Emits `name` with `payload` (null when absent) to every page, before answering null.
platform::Reply test_emit(CommandContext& ctx) {
  std::string payload = "null";
  if (const json::JsonValue* v = ctx.value("payload")) {
    payload.clear();
    json::write_json_value_text(*v, payload);
  }
  ctx.app.emit(ctx.arg<std::string>("name"), payload);
  return platform::Reply::null();
}

// Sends {"seq":0}, {"seq":1}, … on the channel, `intervalMs` apart, and answers
// {"sent":N,"failedAt":K|null}: K is the first message whose send failed (the page
// dropped the channel or went away), after which nothing more is sent.
rt::Task<platform::Reply> test_channel(CommandContext& ctx) {
  const auto count = platform::clamp_count(ctx.arg<std::uint64_t, json::UsizeCodec>("count"), kMaxChannelMessages);
  const auto interval = platform::clamp_count(ctx.opt_arg<std::uint64_t, json::UsizeCodec>("intervalMs").value_or(0), 10000);
  const platform::Channel channel = ctx.channel("onMessage");
  std::optional<std::uint64_t> failed_at;
  std::uint64_t sent = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!channel.send("{\"seq\":" + std::to_string(i) + "}")) {
      failed_at = i;
      break;
    }
    ++sent;
    if (interval) co_await rt::sleep_for(std::chrono::milliseconds(interval));
  }
  std::string s = "{\"sent\":" + std::to_string(sent) + ",\"failedAt\":" +
                  (failed_at ? std::to_string(*failed_at) : std::string("null")) + "}";
  co_return platform::Reply::json(std::move(s));
}

}  // namespace qx::app::bodies
