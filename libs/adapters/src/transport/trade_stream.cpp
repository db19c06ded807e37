#include "qx/adapters/transport/trade_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/adapters/transport/proxy.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// How long a Close may take before the session lets go of the connection anyway.
constexpr auto kCloseGrace = std::chrono::seconds(2);

struct HeartbeatTick {};
struct ReadFailed {};
using Incoming = std::variant<WsMessage, HeartbeatTick, ReadFailed>;

enum class LiveEnd : std::uint8_t { Stopped, Reconnect, ConsumerGone };

struct Session {
  std::map<std::string, SymbolId> codes;
  std::vector<std::string> code_list;
  TradeProtocol protocol;
  TradePriceTables prices;
  std::optional<rt::ChannelSender<StreamerTick>> ticks;
  std::optional<QuoteSink> quotes;
  std::optional<rt::ChannelSender<QuoteSnapshot>> quote_channel;
  StreamerStopSignal stop;
  // Dropped with the session, which ends the task behind the caller's handle.
  rt::OneshotSender<std::monostate> ended;
  std::shared_ptr<const TradeStreamOptions> options;
  std::int64_t last_message_ms = 0;

  Session(StreamerStopSignal st, rt::OneshotSender<std::monostate> e, std::shared_ptr<const TradeStreamOptions> o)
      : stop(std::move(st)), ended(std::move(e)), options(std::move(o)) {}
};

Instant mono_instant(const StreamerClock& clock) { return Instant(std::chrono::milliseconds(clock.mono_now())); }

// Every message, control frames included, counts as a sign of life.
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
rt::Task<void> heartbeat(const TradeStreamOptions& options, rt::ChannelSender<Incoming> out) {
  for (;;) {
    co_await options.clock.wait(options.heartbeat);
    Incoming tick{HeartbeatTick{}};
    if (!co_await out.send(std::move(tick))) co_return;
  }
}

rt::Task<void> close_quietly(WsConnection& conn) { co_await (conn.close_without_status() || rt::sleep_for(kCloseGrace)); }

bool wants_quotes(const Session& s) { return s.quotes || s.quote_channel; }

// False once the consumer is gone.
rt::Task<bool> send_quote(Session& s, QuoteSnapshot quote) {
  if (s.quote_channel) co_return co_await s.quote_channel->send(std::move(quote));
  if (s.quotes) co_return s.quotes->send(std::make_shared<const QuoteSnapshot>(std::move(quote))) != 0;
  co_return true;
}

// Hands the trades of one message on; false once the consumer is gone.
rt::Task<bool> deliver(Session& s, const std::vector<StreamTrade>& trades) {
  for (const auto& trade : trades) {
    auto symbol = s.codes.find(trade.code);
    if (symbol == s.codes.end()) continue;
    const SessionKind session = us_trade_session(trade.time);
    if (s.ticks) {
      StreamerTick tick;
      tick.price = trade.price;
      tick.time = trade.time;
      tick.volume = trade.volume;
      tick.session = session;
      if (!co_await s.ticks->send(std::move(tick))) co_return false;
    }
    if (wants_quotes(s)) {
      auto quote = trade_quote_snapshot(trade, symbol->second, session, s.prices, s.options->clock.wall_now());
      if (!co_await send_quote(s, std::move(quote))) co_return false;
    }
  }
  co_return true;
}

// Hands a whole quote on: as itself, or as a tick of its price.
rt::Task<bool> deliver(Session& s, QuoteSnapshot quote) {
  if (s.ticks) {
    StreamerTick tick;
    tick.price = quote.last;
    tick.time = quote.ts ? *quote.ts : s.options->clock.wall_now();
    tick.volume = 0;
    tick.session = quote.facts.session.value_or(SessionKind::REGULAR);
    if (!co_await s.ticks->send(std::move(tick))) co_return false;
  }
  if (wants_quotes(s)) co_return co_await send_quote(s, std::move(quote));
  co_return true;
}

// What one text frame carries, handed on; false once the consumer is gone.
rt::Task<bool> deliver_text(Session& s, const std::string& text) {
  if (s.protocol.reply) {
    auto quote = s.protocol.reply(text, s.codes, s.options->clock.wall_now());
    if (!quote) co_return true;
    co_return co_await deliver(s, std::move(*quote));
  }
  auto parsed = json::parse_json(text);
  if (!parsed || !s.protocol.parse) co_return true;
  co_return co_await deliver(s, s.protocol.parse(*parsed));
}

rt::Task<LiveEnd> serve(WsConnection& conn, Session& s, rt::ChannelReceiver<Incoming>& in) {
  for (;;) {
    auto next = co_await (s.stop.recv() || in.recv());
    if (next.index() == 0) {
      co_await close_quietly(conn);
      co_return LiveEnd::Stopped;
    }
    auto& item = std::get<1>(next);
    if (!item || std::holds_alternative<ReadFailed>(*item)) co_return LiveEnd::Reconnect;
    if (std::holds_alternative<HeartbeatTick>(*item)) {
      // "More than 54 whole seconds": a silence of 54.9 s still passes.
      if ((s.options->clock.mono_now() - s.last_message_ms) / 1000 > s.options->silence_limit_s)
        co_return LiveEnd::Reconnect;
      if (!co_await conn.send_ping(std::string())) co_return LiveEnd::Reconnect;
      continue;
    }
    auto& message = std::get<WsMessage>(*item);
    if (!message.text) continue;
    if (!co_await deliver_text(s, message.data)) {
      co_await close_quietly(conn);
      co_return LiveEnd::ConsumerGone;
    }
  }
}

rt::Task<LiveEnd> live(WsConnection& conn, Session& s) {
  // Capacity one: a consumer that does not keep up holds the reading of the socket.
  auto [tx, rx] = rt::channel<Incoming>(1);
  auto heart_tx = tx;
  s.last_message_ms = s.options->clock.mono_now();
  auto ended =
      co_await (read_pump(conn, s, std::move(tx)) || heartbeat(*s.options, std::move(heart_tx)) || serve(conn, s, rx));
  conn.on_control({});
  if (ended.index() == 2) co_return std::get<2>(ended);
  co_return LiveEnd::Reconnect;
}

rt::Task<bool> send_hello(WsConnection& conn, const std::vector<std::string>& frames) {
  for (const auto& frame : frames)
    if (!co_await conn.write_text(frame)) co_return false;
  co_return true;
}

rt::Task<void> trade_session(std::unique_ptr<Session> session) {
  Session& s = *session;
  if (s.code_list.empty()) co_return;
  const TradeStreamOptions& o = *s.options;
  const std::vector<std::string> hello = s.protocol.hello ? s.protocol.hello(s.code_list) : std::vector<std::string>{};
  ReconnectBackoff backoff(o.backoff);
  for (;;) {
    // The connect error is dropped on purpose: its text may quote the address and
    // with it the user's key, and the session never reports anyway.
    auto attempt = co_await (s.stop.recv() || connect_websocket_via_proxy(s.protocol.url, o.ws) ||
                             rt::sleep_for(o.connect_timeout));
    if (attempt.index() == 0) co_return;
    if (attempt.index() == 1 && std::get<1>(attempt)) {
      WsConnection conn = std::move(*std::get<1>(attempt));
      backoff.connected(mono_instant(o.clock));
      // A refused hello waits like a dropped connection, so a server that closes on
      // a bad token is not hit again at once.
      LiveEnd end = LiveEnd::Reconnect;
      if (co_await send_hello(conn, hello)) end = co_await live(conn, s);
      if (end != LiveEnd::Reconnect) co_return;
    }
    auto waited = co_await (s.stop.recv() || o.clock.wait(backoff.next(mono_instant(o.clock), false)));
    if (waited.index() == 0) co_return;
  }
}

// The task behind the caller's handle: holds the stop while the session runs.
rt::Task<void> session_owner(StreamerStop stop, rt::OneshotReceiver<std::monostate> ended) {
  co_await ended.recv();
  (void)stop;
}

}  // namespace

rt::Task<void> StreamerClock::wait(Duration d) const {
  if (sleep) {
    co_await sleep(d);
  } else {
    co_await rt::sleep_for(d);
  }
}
std::int64_t StreamerClock::mono_now() const {
  if (mono_ms) return mono_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::int64_t StreamerClock::wall_now() const {
  const std::int64_t t = wall_ms ? wall_ms() : now_epoch_ms();
  return t < 0 ? 0 : t;
}

void collect_uppercase_codes(const std::vector<SymbolId>& symbols, std::map<std::string, SymbolId>& codes) {
  for (const auto& symbol : symbols) {
    std::string code(unicode::trim_white_space(symbol.code));
    for (char& c : code)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    codes.insert_or_assign(std::move(code), symbol);
  }
}

TradeStreamOptions::TradeStreamOptions() {
  backoff.initial = std::chrono::seconds(1);
  backoff.cap = std::chrono::seconds(30);
  backoff.stable_after = std::chrono::seconds(30);
  backoff.jitter = &random_jitter;
}

std::optional<double> PriceTable::get(const std::string& code) const {
  std::lock_guard lock(m_);
  auto it = by_code_.find(code);
  if (it == by_code_.end()) return std::nullopt;
  return it->second;
}

void PriceTable::set(const std::string& code, double price) {
  std::lock_guard lock(m_);
  by_code_.insert_or_assign(code, price);
}

SessionKind us_trade_session(std::int64_t t) {
  const SessionKind phase = math::market_phase_at(Market::US, t);
  if (phase == SessionKind::PRE || phase == SessionKind::REGULAR || phase == SessionKind::POST) return phase;
  return SessionKind::OVERNIGHT;
}

QuoteSnapshot trade_quote_snapshot(const StreamTrade& trade, const SymbolId& symbol, SessionKind session,
                                   const TradePriceTables& prices, std::int64_t now_ms) {
  // One table lock at a time: the previous close is read and released before the
  // regular price is touched.
  const std::optional<double> prev_close = prices.prev_close->get(trade.code);
  if (session == SessionKind::REGULAR) prices.regular_price->set(trade.code, trade.price);
  const std::optional<double> regular = prices.regular_price->get(trade.code);

  QuoteSnapshot q;
  q.symbol = symbol;
  q.last = trade.price;
  q.ts = trade.time;
  q.receivedAt = now_ms;
  q.source = QuoteSource::Ticker;
  q.facts.session = session;
  q.facts.marketClosed = false;
  q.facts.dayBase = PricePoint::checked(prev_close, std::nullopt);
  if (session == SessionKind::REGULAR) {
    if (prev_close) q.changePct = (trade.price / *prev_close - 1) * 100;
  } else {
    // Outside the regular session the change stays the day's: regular price on close.
    q.facts.regular = PricePoint::checked(regular, std::nullopt);
    q.facts.extendedBase = q.facts.regular;
    if (regular && prev_close) q.changePct = (*regular / *prev_close - 1) * 100;
  }
  return q;
}

StreamHandle start_trade_stream(TradeStreamSetup setup, std::shared_ptr<const TradeStreamOptions> options,
                                const StreamerSpawner& spawn) {
  auto [stop, signal] = rt::oneshot<std::monostate>();
  auto [ended_tx, ended_rx] = rt::oneshot<std::monostate>();
  if (!options) options = std::make_shared<const TradeStreamOptions>();
  auto session = std::make_unique<Session>(std::move(signal), std::move(ended_tx), std::move(options));
  collect_uppercase_codes(setup.symbols, session->codes);
  for (const auto& [code, symbol] : session->codes) session->code_list.push_back(code);
  session->protocol = std::move(setup.protocol);
  session->prices = std::move(setup.prices);
  session->ticks = std::move(setup.ticks);
  session->quotes = std::move(setup.quotes);
  session->quote_channel = std::move(setup.quote_channel);
  if (!spawn) return StreamHandle{};
  spawn(trade_session(std::move(session))).detach();
  return StreamHandle(spawn(session_owner(std::move(stop), std::move(ended_rx))));
}

}  // namespace qx::adapters
