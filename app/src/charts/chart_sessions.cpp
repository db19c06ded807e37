/*
 * Keeps the chart state of each pane and decides which bars belong in it. A load enters through
 * open_chart_load, which prepares a new session and lets ChartService store it in the registry;
 * ending the LoadEnd of a replaced or removed session wakes the load that still waits on it.
 * Longer work takes a snapshot under the session's mutex and learns of later updates through the
 * receiver that comes with it. For trading hours, make_session_filter fetches the spans once and
 * session_filter_accepts tests bar times against them, turning to the hub where they give no
 * answer.
 */
#include "charts/chart_sessions.hpp"

#include <algorithm>
#include <utility>

#include "charts/chart_service.hpp"
#include "charts/live_chart_stream.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/model/refusals.hpp"

namespace qx::app::charts {

std::int64_t timeframe_ms(const Timeframe& tf) { return tf.duration_ms(); }

std::string indicator_value_ref(std::string_view spec_hash, std::string_view output_key) {
  std::string out = "indicator:";
  out += spec_hash;
  out += ':';
  out += output_key;
  return out;
}

VwapAnchor to_anchor(const std::optional<VwapSeed>& seed) {
  VwapAnchor a;
  if (!seed) return a;
  a.present = true;
  a.time = seed->anchor;
  a.sum_pv = seed->sum_pv;
  a.sum_volume = seed->sum_volume;
  return a;
}

// ---- session filter ---------------------------------------------------------------------

SessionFilter make_session_filter(const DataHub& hub, SessionFilterMode mode, const SymbolId& symbol,
                                  const Timeframe& tf, std::optional<std::pair<std::int64_t, std::int64_t>> range) {
  SessionFilter f;
  f.mode = mode;
  // A plain pointer: the hub must outlive the filter.
  f.hub = &hub;
  f.symbol = symbol;
  f.timeframe = tf;
  if (mode.kind == SessionFilterMode::Kind::Extended) f.source_calendar = hub.has_session_calendar(symbol);
  // Without a range, or on a daily or longer chart, spans stay unset and the hub is asked about
  // each bar instead.
  if (range && is_intraday(tf)) f.spans = hub.sessions_between(symbol, range->first, range->second);
  return f;
}

namespace {

bool extended_kind(SessionKind k) {
  return k == SessionKind::PRE || k == SessionKind::REGULAR || k == SessionKind::POST;
}

}  // namespace

bool session_filter_accepts(const SessionFilter& f, std::int64_t t) {
  using K = SessionFilterMode::Kind;
  if (f.spans && !f.spans->empty()) {
    // Spans are keyed by start and exclude their end. The step back finds the last span starting
    // at or before t: with 100-200 and 300-400, t = 150 lands in the first, while t = 200 fails
    // the end test and goes on to the hub below.
    auto it = f.spans->upper_bound(t);
    if (it != f.spans->begin()) {
      --it;
      if (t < it->second.first) {
        const SessionKind k = it->second.second;
        switch (f.mode.kind) {
          case K::All: return true;
          case K::Only: return k == f.mode.only;
          case K::RegularOnly: return k == SessionKind::REGULAR;
          case K::Extended: return extended_kind(k) || (k == SessionKind::OVERNIGHT && f.source_calendar);
        }
      }
    }
  }
  // Reached when there are no spans or t lies in none of them. Without a hub, or where it knows no
  // session for t, every mode but All refuses the bar.
  switch (f.mode.kind) {
    case K::All: return true;
    case K::Only: return f.hub && f.hub->bar_in_session(f.symbol, f.timeframe, t, f.mode.only);
    case K::RegularOnly: {
      const auto k = f.hub ? f.hub->session_kind_at(f.symbol, f.timeframe, t) : std::nullopt;
      return k == SessionKind::REGULAR;
    }
    case K::Extended: {
      const auto k = f.hub ? f.hub->session_kind_at(f.symbol, f.timeframe, t) : std::nullopt;
      return k && extended_kind(*k);
    }
  }
  return false;
}

std::optional<SessionKind> current_session_kind(const DataHub& hub, const SymbolId& symbol, const Timeframe& tf,
                                                SessionFilterMode mode, std::int64_t t) {
  using K = SessionFilterMode::Kind;
  if (symbol.market == Market::CRYPTO) return SessionKind::CONTINUOUS;
  // Asked with the one-minute timeframe whatever the chart shows, so t is judged as a moment and
  // not as the start of a long bar.
  const auto k = hub.session_kind_at(symbol, Timeframe::M1, t);
  // A polled source is asked at every hour, but its market keeps hours all the same: a
  // poll that brings nothing new while the market is shut is a closed market, not a stale
  // feed. Only where the hub cannot tell the hours does the poll count as always in session.
  if (!k && !hub.supports_websocket(symbol)) return SessionKind::CONTINUOUS;
  if (!k || *k == SessionKind::LUNCH_BREAK) return std::nullopt;
  // Daily and longer charts count as in session during regular hours alone, whatever the mode.
  if (!is_intraday(tf)) return *k == SessionKind::REGULAR ? std::optional(SessionKind::REGULAR) : std::nullopt;
  switch (mode.kind) {
    case K::Only: return *k == mode.only ? k : std::nullopt;
    case K::RegularOnly: return *k == SessionKind::REGULAR ? k : std::nullopt;
    // Both modes answer alike here: pre and post count only if the source supports extended hours,
    // overnight only if it has a session calendar.
    case K::All:
    case K::Extended:
      switch (*k) {
        case SessionKind::REGULAR:
        case SessionKind::CONTINUOUS: return k;
        case SessionKind::PRE:
        case SessionKind::POST: return hub.supports_extended_hours(symbol) ? k : std::nullopt;
        case SessionKind::OVERNIGHT: return hub.has_session_calendar(symbol) ? k : std::nullopt;
        case SessionKind::LUNCH_BREAK: return std::nullopt;
      }
  }
  return std::nullopt;
}

// ---- bars ---------------------------------------------------------------------------------

std::uint8_t upsert_bar_sorted(std::vector<Bar>& bars, const Bar& bar) {
  // Needs bars in ascending time order without duplicates, and keeps them so. The last bar is
  // tried first, so an update at the newest end needs no search.
  if (bars.empty()) {
    bars.push_back(bar);
    return 1;
  }
  if (bars.back().time == bar.time) {
    bars.back() = bar;
    return 0;
  }
  if (bars.back().time < bar.time) {
    bars.push_back(bar);
    return 1;
  }
  // The first bar above the new time; the one before it (if any) is the last not above.
  auto it = std::upper_bound(bars.begin(), bars.end(), bar.time, [](std::int64_t t, const Bar& b) { return t < b.time; });
  // With bars at 10, 20 and 30, a bar at 20 replaces the second, and one at 25 goes in before 30.
  if (it != bars.begin() && std::prev(it)->time == bar.time) {
    *std::prev(it) = bar;
  } else {
    bars.insert(it, bar);
  }
  // Covers both replacing and inserting, so a caller that needs to know whether the vector grew
  // must compare sizes.
  return 2;
}

// ---- sessions ----------------------------------------------------------------------------

std::vector<IndicatorStream> clone_streams(const std::vector<IndicatorStream>& streams) {
  std::vector<IndicatorStream> out;
  out.reserve(streams.size());
  for (const auto& s : streams) {
    // Streams without an engine are dropped, so the result can be shorter and its indexes need not
    // match the source's.
    if (!s.engine) continue;
    IndicatorStream c(s.engine->clone_box());
    c.last_closed_time = s.last_closed_time;
    c.pending_bar = s.pending_bar;
    out.push_back(std::move(c));
  }
  return out;
}

std::pair<std::unique_ptr<ChartSession>, rt::BroadcastReceiver<StreamEvent>> ChartSession::snapshot() {
  // The channel is made by the first snapshot; a session nobody has copied has none.
  if (!changes) changes.emplace(512);
  // Subscribing and copying happen under one hold of the caller's lock. Were it released between
  // them, an update could be missing from both the copy and the receiver, or show up in both.
  auto rx = changes->subscribe();
  // The copy has a LoadEnd of its own, so ending the original's load does not reach it. Indicator
  // columns, the change channel and the loading semaphore are not carried over either.
  auto c = std::make_unique<ChartSession>();
  c->symbol = symbol;
  c->timeframe = timeframe;
  c->adjustment = adjustment;
  c->session_filter = session_filter;
  c->bars = bars;
  c->raw_bars = raw_bars;
  c->corporate_actions = corporate_actions;
  c->daily_reference = daily_reference;
  c->load_price_factor = load_price_factor;
  c->load_volume_factor = load_volume_factor;
  c->price_factor = price_factor;
  c->volume_factor = volume_factor;
  c->last_closed_bar_ms = last_closed_bar_ms;
  c->vwap_seed = vwap_seed;
  c->benchmark_bars = benchmark_bars;
  // Copies the map but shares the quotes it points to: a change made through one session's cell is
  // seen in the other.
  c->benchmark_points = benchmark_points;
  // Cloning keeps every engine as it is, custom formula engines included, instead of
  // rebuilding built-in ones from their specs (which a formula spec cannot do).
  c->indicator_streams = clone_streams(indicator_streams);
  return {std::move(c), std::move(rx)};
}

void LoadEnd::end(ChartError why) {
  {
    std::lock_guard lock(m_);
    if (why_) return;
    why_ = std::move(why);
  }
  // Closed after the reason is set, so a load resumed by ended() finds why() filled, and outside
  // the lock, since why() takes the same mutex.
  gate_.close();
}

// The gate starts with no permits and none is ever released, so only closing it resumes the wait;
// the result of the acquire says nothing more.
rt::Task<void> LoadEnd::ended() { (void)co_await gate_.acquire(); }

std::optional<ChartError> LoadEnd::why() const {
  std::lock_guard lock(m_);
  return why_;
}

SessionPtr ChartSessionRegistry::insert(const std::string& key, SessionPtr session) {
  std::lock_guard lock(mutex_);
  // A new key gets an empty slot here, so its first insert answers null.
  auto& slot = sessions_[key];
  return std::exchange(slot, std::move(session));
}

tl::expected<SessionPtr, ChartError> ChartSessionRegistry::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(key));
  if (it == sessions_.end()) return tl::unexpected(ChartError::session_closed(refusals::chart_session_closed()));
  return it->second;
}

SessionPtr ChartSessionRegistry::remove(std::string_view key) {
  std::unique_lock lock(mutex_);
  auto it = sessions_.find(std::string(key));
  if (it == sessions_.end()) return nullptr;
  auto s = std::move(it->second);
  sessions_.erase(it);
  // Unlocked before the load is ended, so whatever that wakes can use the registry at once. The
  // moved handle keeps the session alive meanwhile.
  lock.unlock();
  s->load_end->end(ChartError::session_closed(refusals::chart_session_closed()));
  return s;
}

std::size_t ChartSessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

tl::expected<OpenedLoad, ChartError> open_chart_load(ChartService& charts, const std::string& key,
                                                    LoadFilling* filling) {
  auto s = std::make_shared<ChartSession>();
  // Taken before the session is stored, so nobody can find it under its key with generation 0.
  s->load_generation = charts.take_id();
  OpenedLoad opened{s->load_generation, s->load_end};
  // The session and the filling get the same semaphore before the session can be found, so a live
  // subscription that finds it also finds what to wait for.
  if (filling) {
    rt::Semaphore loading(0);
    s->loading = loading;
    *filling = LoadFilling(std::move(loading));
  }
  // On refusal the session is dropped, but a filling already handed out stays with the caller and
  // closes its semaphore when it goes.
  if (!charts.open_session(key, std::move(s)))
    return tl::unexpected(ChartError::session_closed(refusals::chart_session_closed()));
  return opened;
}

tl::expected<std::uint64_t, ChartError> reset_chart_session(ChartService& charts, const std::string& key,
                                                            LoadFilling* filling) {
  // For callers that need the generation alone: the LoadEnd handle is let go here, and the session
  // keeps its own.
  auto opened = open_chart_load(charts, key, filling);
  if (!opened) return tl::unexpected(opened.error());
  return opened->generation;
}

tl::expected<SessionPtr, ChartError> get_chart_session(const ChartSessionRegistry& registry, std::string_view key) {
  return registry.get(key);
}

}  // namespace qx::app::charts
