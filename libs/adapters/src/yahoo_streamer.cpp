#include "qx/adapters/yahoo_streamer.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "qx/adapters/proxy.hpp"
#include "qx/adapters/reconnect_backoff.hpp"
#include "qx/adapters/yahoo.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// How long a Close may take before the session lets go of the connection anyway.
constexpr auto kCloseGrace = std::chrono::seconds(2);

std::string upper_code(std::string_view code) {
  std::string out(unicode::trim_white_space(code));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// What the reading side and the heartbeat hand to the session loop.
struct HeartbeatTick {};
struct ReadFailed {};
using Incoming = std::variant<WsMessage, HeartbeatTick, ReadFailed>;

enum class LiveEnd : std::uint8_t { Stopped, Reconnect, QuotesGone };

struct Session {
  std::map<std::string, SymbolId> codes;
  std::vector<std::string> code_list;
  rt::ChannelSender<QuoteSnapshot> sink;
  StreamerStopSignal stop;
  std::shared_ptr<const StreamerOptions> options;
  std::int64_t last_message_ms = 0;

  Session(rt::ChannelSender<QuoteSnapshot> s, StreamerStopSignal st, std::shared_ptr<const StreamerOptions> o)
      : sink(std::move(s)), stop(std::move(st)), options(std::move(o)) {}
};

// Reads until the connection fails; every message (control frames included) counts
// as a sign of life before it is handed on.
rt::Task<void> read_pump(WsConnection& conn, Session& s, rt::ChannelSender<Incoming> out) {
  conn.on_control([&s](WsControlKind, std::string_view) { s.last_message_ms = s.options->clock.mono_now(); });
  for (;;) {
    auto message = co_await conn.next_message();
    if (!message) {
      Incoming failed{ReadFailed{}};
      co_await out.send(std::move(failed));
      co_return;
    }
    s.last_message_ms = s.options->clock.mono_now();
    Incoming got{std::move(*message)};
    if (!co_await out.send(std::move(got))) co_return;
  }
}

// A tick every heartbeat interval, on a fixed schedule that messages do not move.
rt::Task<void> heartbeat(const StreamerOptions& options, rt::ChannelSender<Incoming> out) {
  for (;;) {
    co_await options.clock.wait(options.heartbeat);
    Incoming tick{HeartbeatTick{}};
    if (!co_await out.send(std::move(tick))) co_return;
  }
}

rt::Task<void> close_quietly(WsConnection& conn) {
  co_await (conn.close() || rt::sleep_for(kCloseGrace));
}

// Handles what arrives until the connection must go, the stop comes or nobody reads.
rt::Task<LiveEnd> serve(WsConnection& conn, Session& s, rt::ChannelReceiver<Incoming>& in) {
  for (;;) {
    auto next = co_await (s.stop.recv() || in.recv());
    if (next.index() == 0) {
      co_await close_quietly(conn);
      co_return LiveEnd::Stopped;
    }
    auto& item = std::get<1>(next);
    if (!item) co_return LiveEnd::Reconnect;
    if (std::holds_alternative<ReadFailed>(*item)) co_return LiveEnd::Reconnect;
    if (std::holds_alternative<HeartbeatTick>(*item)) {
      // "More than 54 whole seconds": a silence of 54.9 s still passes.
      if ((s.options->clock.mono_now() - s.last_message_ms) / 1000 > s.options->silence_limit_s) {
        co_return LiveEnd::Reconnect;
      }
      if (!co_await conn.send_ping(std::string())) co_return LiveEnd::Reconnect;
      continue;
    }
    auto& message = std::get<WsMessage>(*item);
    if (!message.text) continue;
    auto bytes = decode_base64_lenient(message.data);
    if (!bytes) continue;
    const std::int64_t now = s.options->clock.wall_now();
    auto quote = decode_streamer_message(*bytes, now);
    if (!quote) continue;
    auto symbol = s.codes.find(quote->symbol);
    if (symbol == s.codes.end()) continue;
    auto snapshot = quote_snapshot_from_streamer(*quote, symbol->second, now);
    if (!snapshot) continue;
    if (!co_await s.sink.send(std::move(*snapshot))) {
      co_await close_quietly(conn);
      co_return LiveEnd::QuotesGone;
    }
  }
}

rt::Task<LiveEnd> live(WsConnection& conn, Session& s) {
  // Capacity one: a busy quote channel holds the reading of the socket.
  auto [tx, rx] = rt::channel<Incoming>(1);
  auto heart_tx = tx;
  s.last_message_ms = s.options->clock.mono_now();
  auto ended = co_await (read_pump(conn, s, std::move(tx)) || heartbeat(*s.options, std::move(heart_tx)) ||
                         serve(conn, s, rx));
  conn.on_control({});
  if (ended.index() == 2) co_return std::get<2>(ended);
  co_return LiveEnd::Reconnect;
}

Instant mono_instant(const StreamerClock& clock) { return Instant(std::chrono::milliseconds(clock.mono_now())); }

BackoffPolicy streamer_backoff_policy(const StreamerOptions& o) {
  BackoffPolicy p;
  p.initial = o.first_backoff;
  p.cap = o.max_backoff;
  p.stable_after = o.stable_after;
  p.jitter = o.clock.jitter ? o.clock.jitter : std::function<Duration(Duration)>(&random_jitter);
  return p;
}

// Waits out the back-off; false when the stop came first.
rt::Task<bool> back_off(Session& s, ReconnectBackoff& backoff) {
  const StreamerOptions& o = *s.options;
  const Duration wait = backoff.next(mono_instant(o.clock), false);
  auto waited = co_await (s.stop.recv() || o.clock.wait(wait));
  co_return waited.index() != 0;
}

rt::Task<void> stream_session(std::unique_ptr<Session> session) {
  Session& s = *session;
  if (s.code_list.empty()) co_return;
  const StreamerOptions& o = *s.options;
  const std::string subscription = streamer_subscription(s.code_list);
  ReconnectBackoff backoff(streamer_backoff_policy(o));
  for (;;) {
    auto attempt = co_await (s.stop.recv() || connect_websocket_via_proxy(o.url, o.ws) ||
                             rt::sleep_for(o.connect_timeout));
    if (attempt.index() == 0) co_return;
    if (attempt.index() == 2 || !std::get<1>(attempt)) {
      if (!co_await back_off(s, backoff)) co_return;
      continue;
    }
    WsConnection conn = std::move(*std::get<1>(attempt));
    backoff.connected(mono_instant(o.clock));
    LiveEnd end = LiveEnd::Reconnect;
    if (co_await conn.write_text(subscription)) end = co_await live(conn, s);
    if (end != LiveEnd::Reconnect) co_return;
    // A failed subscription waits like a dropped connection; only a connection that
    // held for a while earns a fresh start of the back-off.
    if (!co_await back_off(s, backoff)) co_return;
  }
}

rt::Task<void> streamer_forwarder(rt::ChannelReceiver<QuoteSnapshot> snapshots, rt::ChannelSender<StreamerTick> ticks,
                                  std::shared_ptr<const StreamerOptions> options) {
  while (auto q = co_await snapshots.recv()) {
    StreamerTick tick;
    tick.price = q->last;
    tick.time = q->ts ? *q->ts : options->clock.wall_now();
    tick.volume = 0;
    tick.session = q->facts.session.value_or(SessionKind::REGULAR);
    if (!co_await ticks.send(std::move(tick))) co_return;
  }
}

}  // namespace

rt::Task<void> StreamerClock::wait(Duration d) const {
  if (sleep) {
    co_await sleep(d);
  } else {
    co_await rt::sleep_for(d);
  }
}
std::int64_t StreamerClock::mono_now() const { return mono_ms ? mono_ms() : steady_now_ms(); }
std::int64_t StreamerClock::wall_now() const {
  const std::int64_t t = wall_ms ? wall_ms() : now_epoch_ms();
  return t < 0 ? 0 : t;
}

void collect_uppercase_codes(const std::vector<SymbolId>& symbols, std::map<std::string, SymbolId>& codes) {
  for (const auto& symbol : symbols) codes.insert_or_assign(upper_code(symbol.code), symbol);
}

std::string streamer_subscription(const std::vector<std::string>& codes) {
  std::string out = "{\"subscribe\":[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, codes[i]);
  }
  out += "]}";
  return out;
}

StreamerStop start_yahoo_quote_stream(const std::vector<SymbolId>& symbols, rt::ChannelSender<QuoteSnapshot> sink,
                                      std::shared_ptr<const StreamerOptions> options, const StreamerSpawner& spawn) {
  auto [stop, signal] = rt::oneshot<std::monostate>();
  auto session = std::make_unique<Session>(std::move(sink), std::move(signal), std::move(options));
  collect_uppercase_codes(symbols, session->codes);
  for (const auto& [code, symbol] : session->codes) session->code_list.push_back(code);
  if (spawn) spawn(stream_session(std::move(session))).detach();
  return std::move(stop);
}

StreamerTicks start_streamer_ticks(SymbolId symbol, std::shared_ptr<const StreamerOptions> options,
                                   const StreamerSpawner& spawn) {
  auto [tick_tx, tick_rx] = rt::channel<StreamerTick>(kStreamerChannelCapacity);
  auto [snap_tx, snap_rx] = rt::channel<QuoteSnapshot>(kStreamerChannelCapacity);
  std::vector<SymbolId> one{std::move(symbol)};
  StreamerStop stop = start_yahoo_quote_stream(one, std::move(snap_tx), options, spawn);
  if (spawn) spawn(streamer_forwarder(std::move(snap_rx), std::move(tick_tx), std::move(options))).detach();
  return StreamerTicks{std::move(tick_rx), std::move(stop)};
}

}  // namespace qx::adapters
