#include "qx/datahub/live_stream.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "live_cancel.hpp"
#include "qx/datahub/corporate_actions.hpp"
#include "qx/datahub/equity_poll.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/volume.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

constexpr std::int64_t kFarFuture = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kCorrectionMemoryMs = 2764800000;  // 32 days
constexpr auto kRepairBackoffStart = std::chrono::milliseconds(1000);
constexpr auto kRepairBackoffMax = std::chrono::milliseconds(30000);

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

Bar* event_bar(StreamEvent& e) {
  if (auto* u = std::get_if<BarUpdated>(&e)) return &u->bar;
  if (auto* c = std::get_if<BarClosed>(&e)) return &c->bar;
  return nullptr;
}

// The subscriber's own bar of a bucket, moved on by the bucket the merge built from the
// live source bars. The subscriber's bar came from the source's own bars of the
// timeframe, which may hold minutes the merge never saw, a range the source's forming
// minute no longer shows, or a volume its minutes, summed as binary floats, fall just
// short of. It keeps its open and never shrinks; the close is the live one.
Bar extend_held_bar(const Bar& held, const Bar& merged) {
  Bar out = merged;
  out.open = held.open;
  out.high = merged.high > held.high ? merged.high : held.high;  // a NaN keeps the held value
  out.low = merged.low < held.low ? merged.low : held.low;
  out.volume = merged.volume > held.volume ? merged.volume : held.volume;
  return out;
}

}  // namespace

// ---- sink ----------------------------------------------------------------------------------

rt::Task<bool> LiveEventSink::send(StreamEvent event, std::uint8_t delivery) {
  if (auto* chart = std::get_if<rt::ChannelSender<StreamEvent>>(&sender_)) co_return co_await chart->send(std::move(event));
  PlanFeedMessage message{std::in_place_type<PlanFeedBar>, std::move(event), delivery};
  co_return co_await std::get<rt::ChannelSender<PlanFeedMessage>>(sender_).send(std::move(message));
}

rt::Task<bool> LiveEventSink::send_gap(std::int64_t from, std::int64_t to) {
  auto* feed = std::get_if<rt::ChannelSender<PlanFeedMessage>>(&sender_);
  if (!feed) co_return true;
  PlanFeedMessage message{std::in_place_type<PlanFeedGap>, from, to};
  co_return co_await feed->send(std::move(message));
}

// ---- volume correction ------------------------------------------------------------------------

rt::Task<bool> deliver_live_event(StreamEvent event, LiveVolumeState& state, std::shared_ptr<DataHub> hub,
                                  ConstAdapterPtr adapter, LiveEventSink& sink, double price_factor,
                                  double volume_factor, std::uint8_t delivery) {
  const Bar* bar = event_bar(event);
  const bool closed = std::holds_alternative<BarClosed>(event);
  const SymbolId* symbol = nullptr;
  const Timeframe* timeframe = nullptr;
  if (auto* u = std::get_if<BarUpdated>(&event)) {
    symbol = &u->symbol;
    timeframe = &u->timeframe;
  } else if (auto* c = std::get_if<BarClosed>(&event)) {
    symbol = &c->symbol;
    timeframe = &c->timeframe;
  }
  std::optional<std::int64_t> target;
  if (bar && *timeframe == Timeframe::M1 && adapters::calendar_of(*adapter).extended_volume_incomplete()) {
    const std::int64_t b = floor_to_5m(bar->time).first;
    const auto previous = state.last_bucket;
    state.last_bucket = previous ? std::max(*previous, b) : b;
    if (closed && bar->time == b + 240000) {
      target = b;
    } else if (closed && b < floor_to_5m(hub->clock().wall_ms()).first) {
      target = b;
    } else if (previous && *previous < b) {
      target = *previous;  // a new bucket began, so the previous one is finished
    }
  }
  if (target) {
    const std::int64_t t = *target;
    const std::string source_key(adapter->source_key());
    auto cache = hub->market_cache();
    const SymbolId sym = *symbol;
    const Timeframe tf = *timeframe;
    auto read = co_await hub->history().blocking_pool().run([&] {
      return cache ? cache->closed_bars_between(source_key, sym, tf, t, t + kFiveMinutesMs)
                   : storage::StorageResult<std::vector<Bar>>(std::vector<Bar>{});
    });
    std::vector<Bar> minutes = read ? std::move(*read) : std::vector<Bar>{};
    if (closed && floor_to_5m(bar->time).first == t) {
      auto at = std::lower_bound(minutes.begin(), minutes.end(), bar->time,
                                 [](const Bar& m, std::int64_t time) { return m.time < time; });
      if (at != minutes.end() && at->time == bar->time) {
        *at = *bar;
      } else {
        minutes.insert(at, *bar);
      }
    }
    const std::vector<Bar> uncorrected = minutes;
    co_await hub->history().reported_volumes(adapter, sym, tf, minutes, true);
    for (std::size_t i = 0; i < minutes.size() && i < uncorrected.size(); ++i) {
      const Bar& m = minutes[i];
      const double v = m.volume;
      const double o = uncorrected[i].volume;
      std::optional<double> before;
      if (auto it = state.corrections.find(m.time); it != state.corrections.end()) before = it->second;
      if (same_bits(v, o)) {
        state.corrections.erase(m.time);
      } else {
        state.corrections[m.time] = v;
      }
      if (m.time == bar->time) {
        // The event's own bar carries the corrected volume; no extra event.
        if (auto* u = std::get_if<BarUpdated>(&event)) u->bar = m;
        if (auto* c = std::get_if<BarClosed>(&event)) c->bar = m;
        bar = event_bar(event);
        continue;
      }
      const bool changed = !same_bits(v, o) && (!before || !same_bits(*before, v));
      const bool restored = same_bits(v, o) && before.has_value();
      if (changed || restored) {
        const StreamEvent minute = BarClosed{sym, tf, m};
        StreamEvent correction = scale_bar_event(minute, price_factor, volume_factor);
        if (!co_await sink.send(std::move(correction), 1)) co_return false;
      }
    }
    for (auto it = state.corrections.begin(); it != state.corrections.end() && it->first < t - kCorrectionMemoryMs;) {
      it = state.corrections.erase(it);
    }
  }
  StreamEvent scaled = scale_bar_event(event, price_factor, volume_factor);
  co_return co_await sink.send(std::move(scaled), delivery);
}

// ---- the subscriber task ---------------------------------------------------------------------------

namespace {

class Subscriber {
 public:
  explicit Subscriber(LiveTaskContext& c) : c_(c), now_([&c] { return c.hub->clock().wall_ms(); }) {
    if (c_.seed) {
      last_delivered_ = std::pair<std::int64_t, std::uint8_t>(c_.seed->time, LastBar::Forming);
      poll_bar_.bar = *c_.seed;
      poll_bar_.state = LastBar::Forming;
      first_bar_ = c_.seed;
      seed_pending_ = c_.seed;
    }
    session_day_ = math::floor_to_session_bucket(now(), Timeframe::D1, c_.symbol.market);
  }

  // False once the task is to end.
  rt::Task<bool> run() {
    if (c_.seed && !c_.sink.is_plan_feed()) {
      if (!co_await catch_up()) co_return false;
    }
    bool going = true;
    while (going) going = co_await step();
    co_return false;
  }

 private:
  using Refresh = tl::expected<std::pair<std::string, StreamEvent>, rt::RecvError>;
  using Upstream = tl::expected<StreamEvent, rt::RecvError>;

  std::int64_t now() const { return now_(); }

  void set_in_sync(bool value, bool skip_when_same) {
    if (skip_when_same && c_.in_sync->borrow() == value) return;
    c_.in_sync->send(value);
  }

  rt::Task<bool> step() {
    if (c_.sink.is_plan_feed() || !c_.refresh) {
      auto raced = co_await (c_.cancel->recv() || c_.stream->recv());
      if (raced.index() == 0) co_return false;
      co_return co_await on_stream(std::move(std::get<1>(raced)));
    }
    auto raced = co_await (c_.cancel->recv() || c_.refresh->recv() || c_.stream->recv());
    if (raced.index() == 0) co_return false;
    if (raced.index() == 1) co_return co_await on_refresh(std::move(std::get<1>(raced)));
    co_return co_await on_stream(std::move(std::get<2>(raced)));
  }

  // ---- cache catch-up ----
  rt::Task<bool> catch_up() {
    if (!first_bar_) co_return true;
    auto cache = c_.hub->market_cache();
    if (!cache) co_return true;
    const std::int64_t from = first_bar_->time;
    auto read = co_await c_.hub->history().blocking_pool().run(
        [&] { return cache->bars_since(c_.source_key, c_.symbol, c_.timeframe, from); });
    if (!read || read->empty()) co_return true;
    const std::int64_t newest = read->back().time;
    const std::int64_t to = newest == kFarFuture ? newest : newest + 1;
    auto closed = co_await c_.hub->history().blocking_pool().run(
        [&] { return cache->closed_bars_between(c_.source_key, c_.symbol, c_.timeframe, from, to); });
    std::vector<Bar> closed_bars = closed ? std::move(*closed) : std::vector<Bar>{};
    const Bar first = *first_bar_;
    for (const auto& bar : *read) {
      if (bar == first) continue;
      const bool is_closed = std::any_of(closed_bars.begin(), closed_bars.end(),
                                         [&](const Bar& b) { return b.time == bar.time; });
      StreamEvent event = is_closed ? StreamEvent(BarClosed{c_.symbol, c_.timeframe, bar})
                                    : StreamEvent(BarUpdated{c_.symbol, c_.timeframe, bar});
      if (!co_await deliver_raw(std::move(event), 1)) co_return false;
      last_refreshed_ = bar;
      seed_pending_.reset();
    }
    co_return true;
  }

  rt::Task<bool> deliver_raw(StreamEvent event, std::uint8_t flag) {
    co_return co_await deliver_live_event(std::move(event), volume_, c_.hub, c_.adapter, c_.sink, c_.price_factor,
                                          c_.volume_factor, flag);
  }

  // ---- refresh messages ----
  rt::Task<bool> on_refresh(Refresh message) {
    if (!message) {
      if (message.error().kind == rt::RecvError::Kind::Closed) co_return false;
      co_return co_await catch_up();
    }
    auto& [key, event] = *message;
    if (key != c_.source_key) co_return true;
    const Bar* bar = event_bar(event);
    if (!bar) co_return true;
    const bool closed = std::holds_alternative<BarClosed>(event);
    const auto& symbol = closed ? std::get<BarClosed>(event).symbol : std::get<BarUpdated>(event).symbol;
    const auto& tf = closed ? std::get<BarClosed>(event).timeframe : std::get<BarUpdated>(event).timeframe;
    if (symbol != c_.symbol || tf != c_.timeframe) co_return true;
    if (last_refreshed_) {
      const Bar& r = *last_refreshed_;
      if (r.time == bar->time && r.open == bar->open && r.high == bar->high && r.low == bar->low &&
          r.close == bar->close && (closed || r.volume == bar->volume)) {
        co_return true;
      }
    }
    if (auto cache = c_.hub->market_cache()) {
      const std::int64_t t = bar->time;
      auto cached = co_await c_.hub->history().blocking_pool().run([&] {
        return cache->closed_bars_between(c_.source_key, c_.symbol, c_.timeframe, t, t == kFarFuture ? t : t + 1);
      });
      // A closed bar already stored with other values wins over a refresh.
      if (cached && !cached->empty() && cached->front() != *bar) co_return true;
    }
    last_refreshed_ = *bar;
    if (!first_bar_) first_bar_ = *bar;
    seed_pending_.reset();
    co_return co_await deliver_raw(std::move(event), 1);
  }

  // ---- stream messages ----
  rt::Task<bool> on_stream(Upstream message) {
    if (!message) {
      if (message.error().kind == rt::RecvError::Kind::Closed) co_return false;
      std::fprintf(stderr, "[Orvex] WARN: subscriber %llu lagged by %llu events\n",
                   static_cast<unsigned long long>(c_.subscriber_id),
                   static_cast<unsigned long long>(message.error().skipped));
      resync_pending_ = true;
      set_in_sync(false, false);
      if (!c_.sink.is_plan_feed()) co_return co_await catch_up();
      co_return true;
    }
    StreamEvent& event = *message;
    if (std::holds_alternative<StreamInterrupted>(event)) {
      resync_pending_ = true;
      set_in_sync(false, true);
      // A chart with no bar yet hears of the first failure: `in_sync` starts false, so
      // without it a source that fails every poll (a symbol without daily bars, say)
      // would leave the chart loading in silence for ever. Once it shows bars, an
      // interruption stays ours: the next bar comes flagged for resync instead.
      if (!c_.sink.is_plan_feed() && !first_bar_ && !interruption_told_) {
        interruption_told_ = true;
        co_return co_await c_.sink.send(std::move(event), 0);
      }
      co_return true;
    }
    const Bar* bar = event_bar(event);
    if (!bar) co_return true;  // quotes are the relay's business
    const Bar b = *bar;
    const bool closed = std::holds_alternative<BarClosed>(event);

    const bool pending = std::exchange(resync_pending_, false);
    const std::int64_t day = math::floor_to_session_bucket(now(), Timeframe::D1, c_.symbol.market);
    if ((pending || day != session_day_) && c_.symbol.market != Market::CRYPTO && !c_.adapter->daily_reference() &&
        !adapters::adjusted_variant(*c_.adapter, AdjustmentMode::QFQ)) {
      if (!co_await actions_unchanged()) co_return false;
    }
    session_day_ = day;
    if (pending) {
      resync_moment_ = now();
      resync_armed_ = true;
    }

    std::vector<StreamEvent> produced;
    if (c_.poll_share) {
      auto polled = co_await equity_timeframe_poll(*c_.cancel, c_.hub, c_.adapter, c_.symbol, c_.timeframe,
                                                   c_.poll_share, poll_bar_, b, closed);
      if (!polled) co_return false;
      if (!*polled) {
        resync_pending_ = true;
        set_in_sync(false, false);
        co_return true;
      }
      produced = std::move(**polled);
      if (produced.empty()) set_in_sync(true, false);
    } else {
      if (missing_source_range(c_.merge, b.time) && fill_tried_for_ != b.time) {
        fill_tried_for_ = b.time;
        if (!co_await fill_bucket_gap(*c_.cancel, c_.upstream_timeframe, c_.hub, c_.adapter, c_.symbol, c_.merge,
                                      b.time)) {
          co_return false;
        }
      }
      // A provider without the bucket's earlier source bars (no history that far back,
      // or none at all) would leave the subscriber without a live bar until the next
      // bucket; the bar it holds for this bucket stands for them.
      if (auto hole = missing_source_range(c_.merge, b.time);
          hole && c_.seed && c_.seed->time == hole->first && !held_adopted_) {
        held_adopted_ = true;
        adopt_held_bucket(c_.merge, *c_.seed, b.time);
      }
      produced = merge_live_bar(c_.merge, event);
      if (c_.timeframe == c_.upstream_timeframe && produced.empty() && b.is_valid() &&
          same_bar_values(c_.merge, b)) {
        set_in_sync(true, true);
      }
    }
    for (auto& e : produced) {
      if (!co_await deliver(std::move(e))) co_return false;
    }
    // Only the state the stream shows at its return counts as recovered. When that was
    // a repeat of what the subscriber holds, nothing went out for it, and the next price
    // change, however soon, is live again.
    resync_armed_ = false;
    co_return true;
  }

  // False when the symbol's corporate actions changed: the subscriber's adjusted bars no
  // longer hold and it must connect again. A provider that could not answer (an error,
  // or an answer with a notice) says nothing about a change and keeps the stream.
  rt::Task<bool> actions_unchanged() {
    auto hub = c_.hub;
    const SymbolId symbol = c_.symbol;
    cached_actions_ =
        co_await hub->history().blocking_pool().run([&] { return hub->history().cached_corporate_actions(symbol); });
    auto refreshed =
        co_await live::race_cancel(*c_.cancel, hub->history().refresh_corporate_actions(c_.adapter, symbol, true));
    if (!refreshed) co_return false;  // cancelled
    if (!*refreshed || (*refreshed)->notice) co_return true;
    co_return (*refreshed)->actions == cached_actions_;
  }

  // ---- delivery ----
  rt::Task<bool> deliver(StreamEvent e) {
    const bool closed = std::holds_alternative<BarClosed>(e);
    if (c_.timeframe != c_.upstream_timeframe && !c_.poll_share && c_.seed && event_bar(e)->time == c_.seed->time) {
      // A bucket merged from the live source bars must not shrink the bar the subscriber
      // holds for it, nor leave it behind the live price.
      *event_bar(e) = extend_held_bar(*c_.seed, *event_bar(e));
    }
    const Bar c = *event_bar(e);
    if (!first_bar_) first_bar_ = c;
    if (c_.timeframe != c_.upstream_timeframe && closed) {
      if (auto cache = c_.hub->market_cache()) {
        const Bar rows[] = {c};
        co_await c_.hub->history().blocking_pool().run(
            [&] { return cache->store_bars_closed_before(c_.source_key, c_.symbol, c_.timeframe, rows, kFarFuture); });
      }
    }
    if (last_delivered_) {
      const auto [last_time, last_state] = *last_delivered_;
      const std::int64_t next = math::add_timeframe(last_time, c_.timeframe);
      if (c.time > next) set_in_sync(false, false);
      if (c.time > last_time && (last_state == LastBar::Forming || c.time > next)) {
        if (!co_await repair_hole(last_time, last_state, c.time, next)) co_return false;
      }
    }
    if (!last_delivered_ || c.time >= last_delivered_->first) {
      last_delivered_ = std::pair<std::int64_t, std::uint8_t>(c.time, closed ? LastBar::Closed : LastBar::Forming);
    }
    auto next_open = adapters::calendar_of(*c_.adapter).next_bar_open(c_.symbol, c_.timeframe, c.time);
    const std::int64_t opens = next_open ? *next_open : math::add_timeframe(c.time, c_.timeframe);
    std::uint8_t flag = 0;
    if (opens <= resync_moment_) {
      flag = 1;
    } else {
      flag = (resync_armed_ && !closed) ? 1 : 0;
      resync_armed_ = false;
    }
    seed_pending_.reset();
    set_in_sync(true, true);
    co_return co_await deliver_raw(std::move(e), flag);
  }

  // The bars between the last delivered bar and the next. A hole the provider cannot
  // fill is published on `gap` (and sent to a plan feed) and the stream goes on: a
  // chart that retried without end would stop showing live bars altogether. Other
  // failures are retried with a growing wait, up to the longest wait once.
  rt::Task<bool> repair_hole(std::int64_t from, std::uint8_t from_state, std::int64_t to, std::int64_t next) {
    auto backoff = kRepairBackoffStart;
    for (;;) {
      auto repaired = co_await repair_equity_gaps(*c_.cancel, c_.adapter, c_.hub, c_.symbol, c_.timeframe, from, to,
                                                  from_state);
      if (!repaired) co_return false;
      if (*repaired) {
        c_.gap->send(LiveGap{});
        const auto& bars = **repaired;
        if (to > next && std::any_of(bars.begin(), bars.end(), [&](const Bar& b) { return b.time > from; })) {
          resync_moment_ = now();
          resync_armed_ = true;
        }
        for (const auto& bar : bars) {
          if (!c_.sink.is_plan_feed() && c_.symbol.market == Market::CRYPTO && seed_pending_ &&
              *seed_pending_ == bar) {
            continue;
          }
          StreamEvent repaired_bar = BarClosed{c_.symbol, c_.timeframe, bar};
          if (!co_await deliver_raw(std::move(repaired_bar), 1)) co_return false;
        }
        co_return true;
      }
      const MarketError& error = (*repaired).error();
      const bool unfillable = error.kind == adapters::MarketErrorKind::IncompleteHistory;
      if (unfillable || backoff >= kRepairBackoffMax) {
        c_.gap->send(LiveGap(std::pair(from, to)));
        if (!co_await c_.sink.send_gap(from, to)) co_return false;
        resync_moment_ = now();
        resync_armed_ = true;
        co_return true;
      }
      c_.hub->providers().record_failure(c_.source_key, error);
      set_in_sync(false, false);
      if (!co_await live::race_cancel_void(*c_.cancel, rt::sleep_for(backoff))) co_return false;
      backoff = std::min(backoff * 2, kRepairBackoffMax);
    }
    co_return true;
  }

  LiveTaskContext& c_;
  std::function<std::int64_t()> now_;
  std::optional<std::pair<std::int64_t, std::uint8_t>> last_delivered_;
  LastBar poll_bar_;
  std::optional<Bar> first_bar_;
  std::optional<Bar> last_refreshed_;
  std::optional<Bar> seed_pending_;
  std::int64_t session_day_ = 0;
  bool resync_pending_ = false;
  std::int64_t resync_moment_ = std::numeric_limits<std::int64_t>::min();
  bool resync_armed_ = false;
  bool interruption_told_ = false;
  bool held_adopted_ = false;  // the seed stood in for its bucket's missing source bars
  std::optional<std::int64_t> fill_tried_for_;
  std::vector<CorporateAction> cached_actions_;
  LiveVolumeState volume_;
};

}  // namespace

void LiveStreamShare::release() {
  auto hub = std::move(hub_);
  if (!hub) return;
  std::shared_ptr<LiveStreamEntry> removed;  // dropped after the lock
  hub->live_streams().with_streams([&](auto& table) {
    auto it = table.find(key_);
    if (it == table.end() || it->second->connection_id != connection_id_) return;
    auto& entry = *it->second;
    if (entry.subscribers > 0) --entry.subscribers;
    if (entry.subscribers == 0) {
      removed = std::move(it->second);
      table.erase(it);
    }
  });
}

rt::Task<void> live_stream_task(std::unique_ptr<LiveTaskContext> context) {
  // The context owns the subscriber's share of the stream, so it is given up on every
  // way out, cancellation included.
  Subscriber subscriber(*context);
  co_await subscriber.run();
  // Dropping the context closes the sink (the subscriber sees its channel end) and lets
  // the watches keep their last values for their receivers.
}

}  // namespace qx
