// Live subscriptions of the panes: the chart stream with indicator points and status,
// and the plain stream of the hub's messages.

#include "charts/live_chart_stream.hpp"

#include <algorithm>
#include <cmath>

#include "charts/bar_loading.hpp"
#include "charts/chart_service.hpp"
#include "charts/earlier_pages.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/refusals.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::app::charts {

namespace {

// A source's failure and its return are times on the source's record that nothing wakes
// a pane's monitor for: it looks as often as a page lists its plans and polls its
// watchlist's issues, so the pane never says other than they do for longer than one look.
constexpr auto kStatusPeriod = std::chrono::seconds(3);
// Least time between two quote rounds started by one forwarder, so a fast stream of bar messages
// does not start a round for each.
constexpr std::int64_t kQuoteRefreshEveryMs = 5000;

// Only updated and closed bars have a time. Other messages give none, and so pass the session
// filter, leave the benchmark cells alone and get no session kind.
std::optional<std::int64_t> bar_time(const StreamEvent& e) {
  if (auto* u = std::get_if<BarUpdated>(&e)) return u->bar.time;
  if (auto* c = std::get_if<BarClosed>(&e)) return c->bar.time;
  return std::nullopt;
}

// Takes its own copy of the symbols because it runs detached while the forwarder keeps adding to
// its list. The round's result is dropped: later messages read the prices back through
// `cached_quotes`.
rt::Task<void> refresh_stream_quote_facts(std::shared_ptr<DataHub> hub, std::vector<SymbolId> symbols) {
  (void)co_await hub->quotes().quote_round(std::move(symbols));
}

// What one subscription was started with, fixed for the forwarder's whole life. `source_key` and
// `generation` are compared with the hub and the session on each message, and a mismatch ends the
// forwarder.
struct ForwarderState {
  std::shared_ptr<ChartService> charts;
  std::string key;
  std::uint64_t id = 0;
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::string source_key;
  std::uint64_t generation = 0;
  SessionFilterMode filter;
  bool uses_daily_reference = false;
  platform::Channel on_event;
};

// One message applied to the pane; none when the forwarder must end.
std::optional<std::optional<LiveChartEvent>> apply_message(ForwarderState& f, StreamEvent message,
                                                           std::vector<SymbolId>& refresh) {
  auto& hub = *f.charts->hub();
  const auto key = hub.source_key(f.symbol);
  // The symbol is now served by another source, so its bars must not be mixed with those loaded
  // from the old one.
  if (!key || *key != f.source_key) return std::nullopt;
  const auto t = bar_time(message);
  if (t && !f.filter.is_all()) {
    // The filter is built for the single instant of this bar. A rejected bar returns an empty
    // inner optional: the message is skipped and the forwarder goes on, unlike `nullopt`, which
    // ends it.
    const auto filter = make_session_filter(hub, f.filter, f.symbol, f.timeframe, std::pair(*t, *t));
    if (!session_filter_accepts(filter, *t)) return std::optional<LiveChartEvent>{};
  }
  std::shared_ptr<const math::DailyReference> reference;
  if (f.uses_daily_reference) reference = hub.history().daily_reference(f.symbol);
  auto found = get_chart_session(*f.charts->sessions(), f.key);
  if (!found) return std::nullopt;
  auto& s = **found;
  std::lock_guard lock(s.mutex);
  // A newer load has replaced the session's bars. Checked under the lock, so nothing below can
  // write into bars this subscription was not started for.
  if (s.load_generation != f.generation) return std::nullopt;
  bool readjusted = false;
  if (reference) {
    // A different pointer alone is not enough: a rebuilt reference with the same days and factors
    // leaves the bars as they are. A session without a reference just takes this one, with no
    // re-adjustment.
    if (s.daily_reference && s.daily_reference != reference &&
        !(s.daily_reference->day_times() == reference->day_times() &&
          s.daily_reference->price_factors() == reference->price_factors() &&
          s.daily_reference->volume_factors() == reference->volume_factors())) {
      s.bars = reference->adjust_bars(s.raw_bars, f.timeframe, f.symbol.market, f.adjustment);
      ++s.bars_revision;
      // The streams' values came from the old prices, so they are computed again before this
      // message's bar is pushed through them below.
      for (auto& stream : s.indicator_streams) stream.compute_history(s.bars, false);
      readjusted = true;
    }
    s.daily_reference = reference;
  }
  if (t && !s.benchmark_points.empty()) {
    for (auto& [cell_key, cell] : s.benchmark_points) {
      // The pane's own symbol takes its price from the bar itself, in `compute_indicator_points`.
      if (cell_key.symbol == f.symbol) continue;
      if (std::find(refresh.begin(), refresh.end(), cell_key.symbol) == refresh.end()) refresh.push_back(cell_key.symbol);
      // Without held benchmark bars, no quote counts as too old.
      std::int64_t latest = std::numeric_limits<std::int64_t>::min();
      if (auto it = s.benchmark_bars.find(cell_key.symbol); it != s.benchmark_bars.end() && !it->second.bars.empty())
        latest = it->second.bars.back().time;
      // A quote older than the last benchmark bar would put a stale price over a newer one. With
      // that bar at 1000, a quote stamped 900 is skipped and one stamped 1000 is taken; a quote
      // without a time is taken too. The price is set at the pane's bar time, not the quote's.
      for (const auto& q : hub.quotes().cached_quotes({cell_key.symbol}))
        if (std::isfinite(q.last) && q.last > 0 && (!q.ts || *q.ts >= latest)) cell->set(*t, q.last);
    }
  }
  // May rewrite the message's bar to the form the session stores, for example the adjusted one, so
  // the message is moved into the event only after this call. The benchmark cells must be set
  // before it, as the indicators read them.
  auto [points, resync] = compute_indicator_points(s, message);
  ++s.market_revision;
  LiveChartEvent event;
  if (std::holds_alternative<BarClosed>(message) && t) {
    auto pairs = collect_reported_volumes(hub, s, *t, *t);
    std::optional<std::pair<std::int64_t, double>> got;
    if (!pairs.empty()) got = pairs.front();
    if (got) event.reportedVolume = got->second;
    if (s.meta) {
      auto& list = s.meta->meta.reportedVolumes;
      // The list stays sorted by time with one entry per bar. With entries at 100, 200 and 300, a
      // close at 200 replaces that entry, or erases it when no volume is reported; a close at 250
      // with a volume goes in before 300.
      auto it = std::lower_bound(list.begin(), list.end(), *t, [](const auto& p, std::int64_t x) { return p.first < x; });
      if (it != list.end() && it->first == *t) {
        if (got) *it = *got;
        else list.erase(it);
      } else if (got) {
        list.insert(it, *got);
      }
    }
  }
  // Either kind of rewrite, here by a new reference or inside the point computation, means that
  // the bars the pane already holds no longer match the session's.
  event.requiresResync = resync || readjusted;
  event.marketRevision = s.market_revision;
  event.indicatorPoints = std::move(points);
  event.event = std::move(message);
  if (t) event.sessionKind = hub.session_kind_at(f.symbol, f.timeframe, *t);
  return std::optional<LiveChartEvent>(std::move(event));
}

// Runs until the channel closes, the session or source moves on, or the pane stops taking events.
// Each of these exits reaches `forwarder_ended`, which leaves a newer subscription's stream under
// the same key alone.
rt::Task<void> chart_stream_forwarder(ForwarderState f, rt::ChannelReceiver<StreamEvent> rx) {
  std::vector<SymbolId> refresh;
  std::optional<std::int64_t> last_refresh;
  for (;;) {
    auto message = co_await rx.recv();
    if (!message) break;
    auto applied = apply_message(f, std::move(*message), refresh);
    if (!applied) break;
    if (!*applied) continue;
    const auto now = f.charts->hub()->clock().wall_ms();
    // `refresh` gathers symbols across messages and is not emptied, so each round asks for all
    // seen so far. After a round at 10000, a message at 14999 starts none and one at 15000 does.
    if (!refresh.empty() && (!last_refresh || now - *last_refresh >= kQuoteRefreshEveryMs)) {
      last_refresh = now;
      f.charts->spawn()(refresh_stream_quote_facts(f.charts->hub(), refresh));
    }
    if (!f.on_event.send(encode_live_chart_event_json(**applied))) break;
  }
  f.charts->live_streams()->forwarder_ended(f.key, f.id);
}

// Passes messages on unchanged, with no session, filter or indicators involved, and ends when the
// channel closes or a send fails.
rt::Task<void> live_bars_forwarder(std::shared_ptr<ChartService> charts, std::string key, std::uint64_t id,
                                   rt::ChannelReceiver<StreamEvent> rx, platform::Channel on_event) {
  for (;;) {
    auto message = co_await rx.recv();
    if (!message) break;
    if (!on_event.send(encode_stream_event_json(*message))) break;
  }
  charts->live_streams()->forwarder_ended(key, id);
}

}  // namespace

// Sources are resolved and the session checked before the key is taken, so a request refused there
// leaves the pane's running stream alone. Once the key is taken, the old stream is gone even if
// connecting then fails.
rt::Task<platform::Reply> subscribe_chart_stream(std::shared_ptr<ChartService> charts, LiveRequest req,
                                                 platform::Channel on_event, platform::Channel on_status) {
  auto hub = charts->hub();
  const std::string key = std::move(req.key);
  const SymbolId symbol = std::move(req.symbol);
  const auto tf = req.timeframe;
  const auto adjustment = req.adjustment;
  // The two source keys serve different checks: this one must match the source the session's bars
  // came from, while `stream_key` is what the forwarder compares on each message.
  const auto history_key = hub->history_source_key(symbol, adjustment);
  if (!history_key) co_return platform::Reply::error(history_key.error().refusal());
  const auto stream_key = hub->source_key(symbol);
  if (!stream_key) co_return platform::Reply::error(stream_key.error().refusal());

  std::optional<Bar> last_raw;
  std::uint64_t generation = 0;
  SessionFilterMode filter;
  // The error text, or none with what the stream starts from. A session its load has
  // not filled yet answers the load's `loading` to wait for instead.
  const auto read_session = [&](std::optional<rt::Semaphore>* pending) -> std::optional<std::string> {
    auto session = get_chart_session(*charts->sessions(), key);
    if (!session) return session.error().message();
    auto& s = **session;
    std::lock_guard lock(s.mutex);
    // No symbol yet but a load under way: the empty result then means "wait", not "ready", and the
    // caller tells them apart by `pending`.
    if (pending && !s.symbol && s.loading) {
      *pending = s.loading;
      return std::nullopt;
    }
    if (!s.symbol || *s.symbol != symbol || !s.timeframe || *s.timeframe != tf) return std::string(kSessionChanged);
    if (s.meta && s.meta->source_key != *history_key) return std::string(kSourceChanged);
    // Last bar, generation and filter are read under one lock, so they describe the same load.
    if (!s.raw_bars.empty()) last_raw = s.raw_bars.back();
    generation = s.load_generation;
    filter = s.session_filter;
    return std::nullopt;
  };
  std::optional<rt::Semaphore> pending;
  if (auto failed = read_session(&pending)) co_return platform::Reply::error(*failed);
  const auto id = charts->take_id();
  if (!charts->own_live_stream(key, id)) co_return platform::Reply::error(refusals::chart_session_closed());
  // Told only once the key is held, and before the waits on the load and the connection.
  if (req.placed) req.placed();
  if (pending) {
    // Sent right behind the pane's load, which has taken its place but not brought its
    // bars yet: the subscription stands on what the load brings. A later load or close
    // of the pane stands over both.
    (void)co_await pending->acquire();
    // The second look passes no `pending`, so a session that still has no symbol is refused
    // instead of waited for again.
    if (auto failed = read_session(nullptr)) {
      // Passing the id gives the key up only if this subscription still owns it; a later one keeps
      // its place.
      charts->live_streams()->unsubscribe(key, id);
      co_return platform::Reply::error(*failed);
    }
  }
  auto [tx, rx] = rt::channel<StreamEvent>(kLiveChannelCapacity);
  const bool uses_reference = hub->history().daily_reference(symbol) != nullptr;
  // With a daily reference the session adjusts each bar itself, so the hub is asked for raw bars;
  // otherwise the adjustment would be applied twice.
  const auto upstream_adjustment = uses_reference ? AdjustmentMode::NONE : adjustment;
  auto connect = charts->live_streams()->connector();
  if (!connect)
    co_return platform::Reply::error(adapters::MarketError::network(refusals::live_streams_unavailable()).refusal());
  auto connection = co_await connect(hub, symbol, tf, upstream_adjustment, std::move(tx), last_raw);
  if (!connection) co_return platform::Reply::error(connection.error().refusal());
  const auto& spawn = charts->spawn();
  if (connection->receiving && connection->activity) {
    // A connection without a gap watch gets one that holds no gap, since the monitor requires a
    // receiver.
    auto gap = connection->gap ? std::move(*connection->gap) : rt::WatchSender<StreamGap>(StreamGap{}).subscribe();
    spawn(market_status_monitor(hub, symbol, tf, filter, connection->activity, std::move(*connection->receiving),
                                std::move(gap), std::move(on_status),
                                std::chrono::duration_cast<std::chrono::milliseconds>(kStatusPeriod)));
  }
  // Fails when another subscription took the key, or the pane closed, while this one was
  // connecting; no forwarder is started then. Storing comes before spawning so that a forwarder
  // ending at once finds its entry to remove.
  if (charts->live_streams()->store(key, id, std::move(connection->keep))) {
    ForwarderState f;
    f.charts = charts;
    f.key = key;
    f.id = id;
    f.symbol = symbol;
    f.timeframe = tf;
    f.adjustment = adjustment;
    f.source_key = *stream_key;
    f.generation = generation;
    f.filter = filter;
    f.uses_daily_reference = uses_reference;
    f.on_event = std::move(on_event);
    spawn(chart_stream_forwarder(std::move(f), std::move(rx)));
  }
  std::string out;
  json::write_u64(out, id);
  co_return platform::Reply::json(std::move(out));
}

// Needs no chart session, so there is no load to wait for and no symbol or source to compare. The
// hub receives the requested adjustment as it is, because nothing here adjusts bars.
rt::Task<platform::Reply> subscribe_bars(std::shared_ptr<ChartService> charts, LiveRequest req,
                                         platform::Channel on_event) {
  auto hub = charts->hub();
  const std::string key = std::move(req.key);
  const SymbolId symbol = std::move(req.symbol);
  const auto tf = req.timeframe;
  const auto adjustment = req.adjustment;
  const auto id = charts->take_id();
  if (!charts->own_live_stream(key, id)) co_return platform::Reply::error(refusals::chart_session_closed());
  if (req.placed) req.placed();
  auto [tx, rx] = rt::channel<StreamEvent>(kLiveChannelCapacity);
  auto connect = charts->live_streams()->connector();
  if (!connect)
    co_return platform::Reply::error(adapters::MarketError::network(refusals::live_streams_unavailable()).refusal());
  // No bars are held for this pane, so the stream's gap check starts without one.
  const std::optional<Bar> no_bar;
  auto connection = co_await connect(hub, symbol, tf, adjustment, std::move(tx), no_bar);
  if (!connection) co_return platform::Reply::error(connection.error().refusal());
  if (charts->live_streams()->store(key, id, std::move(connection->keep)))
    charts->spawn()(live_bars_forwarder(charts, key, id, std::move(rx), std::move(on_event)));
  co_return platform::Reply::null();
}

}  // namespace qx::app::charts
