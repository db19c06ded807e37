#include "qx/datahub/live_relay.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/quote_cache.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/time_arith.hpp"

namespace qx {

namespace {

struct RelayState {
  std::optional<Bar> last_closed;
  std::optional<Bar> last_bar;
  bool last_was_closed = false;
  // The stream lost a request or its connection since the last bar.
  bool interrupted = false;
  // When the source's record last heard that this stream's source answers.
  std::int64_t answer_told_ms = std::numeric_limits<std::int64_t>::min();
  // The newest forming bar the stream showed.
  std::optional<BarUpdated> forming_seen;
};

// A stream's answer ends its source's run of failures, whichever request began it, so
// that no view calls a source failed while its data flows. Told at the first answer after
// an interruption and at most once a second otherwise: the record sits behind one lock
// for every request to the source, and a busy stream answers many times a second.
constexpr std::int64_t kAnswerToldEveryMs = 1000;

// Whether a valid bar counts as new data for the activity record. The first bar after an
// interruption does, changed or not: it is the source's word that the bar is still
// current, and a market that did not move during an outage must not read as stale once
// the source answers again.
bool counts_as_data(const RelayState& s, const Bar& bar, bool closed) {
  if (!s.last_bar || s.interrupted) return true;
  if (bar.time > s.last_bar->time) return true;
  if (bar.time < s.last_bar->time) return false;
  if (bar != *s.last_bar) return true;
  return closed && !s.last_was_closed;
}

// What a stream's interruption tells the source's record: a failure counts in its run,
// with the error's text where the stream knows it; a poll that read but held no bar is an
// answer; the source's word that it does not serve the symbol is neither.
void record_interruption(ProviderConfig& providers, const std::string& source_key, const StreamInterrupted& lost,
                         std::int64_t now) {
  switch (lost.cause) {
    case InterruptionCause::SourceFailed:
      if (!lost.error.empty()) providers.record_error(source_key, lost.error);
      providers.record_unavailable(source_key, now);
      return;
    case InterruptionCause::NoBars:
      providers.record_success(source_key);
      return;
    case InterruptionCause::NotServed:
      return;
  }
}

// The quote of a stream's quote event, stored when it supersedes the cached one.
// False: the quote lost and the event is to be dropped.
bool relay_quote(DataHub& hub, const LiveRelayContext& c, const QuoteSnap& q) {
  if (!std::isfinite(q.last) || !std::isfinite(q.changePct) || !std::isfinite(q.volume)) return true;
  QuoteSnapshot snap;
  snap.facts.provider = c.provider_id;
  snap.facts.session = math::market_phase_at(q.symbol.market, q.ts);
  snap.facts.marketClosed = hub.quotes().market_closed_now(c.provider_id, q.symbol);
  snap.symbol = q.symbol;
  snap.last = q.last;
  snap.changePct = q.changePct;
  snap.volume = q.volume;
  snap.ts = q.ts;
  snap.receivedAt = hub.clock().wall_ms();
  snap.source = QuoteSource::Ticker;
  return hub.quotes().store_if_newer(snap);
}

// A forming bar stored as not yet closed, observed now by the hub's clock: a closed row of
// the same time wins over it in the store.
void persist_forming(DataHub& hub, const LiveRelayContext& c, const BarUpdated& forming, std::int64_t now) {
  if (c.daily_hook || !hub.market_cache()) return;
  const Bar bars[] = {forming.bar};
  // A failed write costs only this bar's cache row; the stream goes on.
  (void)hub.market_cache()->store_bars_detailed(c.source_key, c.symbol, forming.timeframe, bars, forming.bar.time, {},
                                                {}, now);
}

void persist_closed(DataHub& hub, const LiveRelayContext& c, const BarClosed& closed) {
  if (c.daily_hook) {
    // The daily reference is rebuilt from the source's own daily bars; its result is
    // of no use here.
    (void)hub.history().daily_reference_for(*c.daily_hook, c.symbol);
    return;
  }
  if (!hub.market_cache()) return;
  const Bar bars[] = {closed.bar};
  // A failed write costs only this bar's cache row; the stream goes on.
  (void)hub.market_cache()->store_bars_closed_before(c.source_key, c.symbol, closed.timeframe, bars,
                                                     std::numeric_limits<std::int64_t>::max());
}

}  // namespace

rt::Task<void> live_event_relay_task(std::unique_ptr<LiveRelayContext> context) {
  auto& c = *context;
  RelayState state;
  for (;;) {
    auto next = co_await c.events.recv();
    if (!next) break;
    StreamEvent& event = *next;
    auto hub = c.hub.lock();

    const Bar* bar = nullptr;
    bool closed = false;
    if (auto* u = std::get_if<BarUpdated>(&event)) {
      bar = &u->bar;
      if (state.last_closed && u->bar.time <= state.last_closed->time) continue;  // stale
    } else if (auto* cl = std::get_if<BarClosed>(&event)) {
      bar = &cl->bar;
      closed = true;
    }
    const std::int64_t now = hub ? hub->clock().wall_ms() : 0;
    if (const auto* lost = std::get_if<StreamInterrupted>(&event)) {
      if (hub) record_interruption(hub->providers(), c.source_record_key, *lost, now);
      state.interrupted = true;
    }
    if (bar || std::holds_alternative<QuoteSnap>(event)) {
      c.activity->touch();
      if (hub && (state.interrupted || math::sat_sub(now, state.answer_told_ms) >= kAnswerToldEveryMs)) {
        hub->providers().record_success(c.source_record_key);
        state.answer_told_ms = now;
      }
    }
    if (bar && bar->is_valid() && counts_as_data(state, *bar, closed)) {
      c.activity->record_data(now);
      state.last_bar = *bar;
      state.last_was_closed = closed;
      state.interrupted = false;
    }

    if (auto* u = std::get_if<BarUpdated>(&event)) {
      if (c.candle_quotes && hub) hub->quotes().ingest_live_quote(c.symbol, u->bar, c.provider_id);
      if (u->bar.is_valid()) state.forming_seen = *u;
    } else if (auto* cl = std::get_if<BarClosed>(&event)) {
      if (!(state.last_closed && *state.last_closed == cl->bar)) {
        state.last_closed = cl->bar;
        if (hub) {
          // The store is SQLite: off the runtime's workers.
          const BarClosed copy = *cl;
          co_await hub->history().blocking_pool().run([&] {
            persist_closed(*hub, c, copy);
            return true;
          });
        }
      }
    } else if (auto* q = std::get_if<QuoteSnap>(&event)) {
      if (hub && !relay_quote(*hub, c, *q)) continue;
    }

    hub.reset();
    if (c.stream_sender.send(std::move(event)) == 0) break;  // nobody listens any more
  }

  if (auto hub = c.hub.lock()) {
    // The stream's last word on its forming bar, unless the bar closed meanwhile: what the
    // chart showed last is then the newest price the store holds for the symbol, not
    // what the chart's first load found. Written once, as the stream ends, since the
    // chart itself reloads what it needs and every write is a SQLite transaction.
    if (state.forming_seen && !(state.last_closed && state.last_closed->time >= state.forming_seen->bar.time)) {
      const BarUpdated copy = *state.forming_seen;
      const std::int64_t now = hub->clock().wall_ms();
      co_await hub->history().blocking_pool().run([&] {
        persist_forming(*hub, c, copy, now);
        return true;
      });
    }
    std::shared_ptr<LiveStreamEntry> removed;  // dropped after the lock
    hub->live_streams().with_streams([&](auto& table) {
      auto it = table.find(c.key);
      if (it != table.end() && it->second->connection_id == c.connection_id) {
        removed = std::move(it->second);
        table.erase(it);
      }
    });
  }
}

}  // namespace qx
