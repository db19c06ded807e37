/*
 * Connects a subscriber to live bars, sharing one upstream stream among subscribers with the same
 * key. The adapters and the upstream timeframe are settled first, then a seat is taken on an open
 * stream or a new one is opened, registered and given a relay. The relay feeds the stream's
 * broadcast, and a separate task per subscriber reads from it. The seat's share moves into that
 * task, so the stream stays counted as used while the task lives. The caller gets back the cancel
 * sender and the watch receivers.
 */
#include "qx/datahub/live_connection.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qx/datahub/equity_poll.hpp"
#include "qx/datahub/live_relay.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

constexpr std::size_t kHfqFactorBars = 5000;

// The base timeframe for a custom timeframe shorter than a day.
Timeframe short_custom_base(const Timeframe& t) {
  // Two hours give one-minute bars and two weeks give weekly ones. A three-day timeframe is its
  // own base, while other day counts are built from minutes.
  switch (t.unit) {
    case TimeUnit::Second: return Timeframe::S1;
    case TimeUnit::Minute:
    case TimeUnit::Hour: return Timeframe::M1;
    case TimeUnit::Day: return t.count == 3 ? t : Timeframe::M1;
    case TimeUnit::Week: return Timeframe::W1;
    case TimeUnit::Month: return Timeframe::Mo1;
  }
  return Timeframe::M1;
}

// The adapter the route picks, and the one that serves the subscriber's adjustment.
struct LiveAdapters {
  LiveAdapters(AdapterPtr r, ConstAdapterPtr s) : routed(std::move(r)), serving(std::move(s)) {}
  AdapterPtr routed;  // compared with the route again once the stream is open
  ConstAdapterPtr serving;
};

MarketResult<LiveAdapters> live_adapters(const DataHub& hub, const SymbolId& symbol, const Timeframe& timeframe,
                                         AdjustmentMode adjustment) {
  auto routed = hub.resolve_adapter(symbol);
  if (!routed) return tl::unexpected(routed.error());
  // Without a variant for the adjustment the routed adapter serves the stream itself. The
  // timeframe is checked against whichever of the two will serve, as the variant may accept others
  // than the routed one.
  ConstAdapterPtr adapter = adapters::adjusted_variant(**routed, adjustment);
  if (!adapter) adapter = *routed;
  if (auto accepted = adapters::check_timeframe(*adapter, timeframe); !accepted)
    return tl::unexpected(accepted.error());
  return LiveAdapters(*routed, std::move(adapter));
}

// A subscriber's place on an upstream stream: the stream's events, and the counted share
// that keeps the stream open while the subscriber holds it.
struct StreamSeat {
  StreamSeat(rt::BroadcastReceiver<StreamEvent> e, std::shared_ptr<StreamActivity> a, std::uint64_t id,
             LiveStreamShare s)
      : events(std::move(e)), activity(std::move(a)), connection_id(id), share(std::move(s)) {}
  rt::BroadcastReceiver<StreamEvent> events;
  std::shared_ptr<StreamActivity> activity;
  std::uint64_t connection_id = 0;
  LiveStreamShare share;
};

// Counts the subscriber on the key's stream when the table holds one.
std::optional<StreamSeat> join_open_stream(const std::shared_ptr<DataHub>& hub, const LiveStreamKey& key) {
  std::optional<rt::BroadcastReceiver<StreamEvent>> events;
  std::shared_ptr<StreamActivity> activity;
  std::uint64_t connection_id = 0;
  hub->live_streams().with_streams([&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) return;
    auto& entry = *it->second;
    // Lookup, count and subscription happen in one hold of the table, so the entry cannot be taken
    // out between them. The share built after the lock stands for this count.
    ++entry.subscribers;
    events.emplace(entry.broadcast.subscribe());
    activity = entry.activity;
    connection_id = entry.connection_id;
  });
  if (!events) return std::nullopt;
  return StreamSeat(std::move(*events), std::move(activity), connection_id, LiveStreamShare(hub, key, connection_id));
}

// Puts the opened stream in the table unless the source was switched off or rebuilt while
// the adapter opened it; a refused stream is dropped unregistered, which stops it. Answers
// the entry it replaced, for the caller to drop outside the locks.
MarketResult<std::shared_ptr<LiveStreamEntry>> register_opened_stream(DataHub& hub, const LiveStreamKey& key,
                                                                    const AdapterPtr& routed,
                                                                    const std::shared_ptr<LiveStreamEntry>& entry) {
  std::optional<MarketError> refused;
  std::shared_ptr<LiveStreamEntry> replaced;
  // The table is locked inside the registry read, so the checks still hold when the entry goes in.
  // Other code that needs both must take them in this order, or the two could wait for each other.
  hub.read_registry([&](const SourceRegistry& registry) {
    if (!hub.provider_enabled(key.provider_id)) {
      refused = MarketError::provider_disabled(key.provider_id);
      return;
    }
    auto again = registry.resolve_route_adapter(key.symbol);
    if (!again) {
      refused = again.error();
      return;
    }
    // The adapters are compared by pointer: a rebuilt source has a new adapter object even when
    // its settings read the same, and the stream just opened belongs to the old one.
    if (*again != routed) {
      refused = MarketError::invalid_config(refusals::settings_changed_connecting());
      return;
    }
    hub.live_streams().with_streams([&](auto& table) {
      auto& slot = table[key];
      // For a new key the slot is created empty, so the replaced entry is null. A refusal returns
      // before this point and leaves the table as it was.
      replaced = std::move(slot);
      slot = entry;
    });
  });
  if (refused) return tl::unexpected(*refused);
  return replaced;
}

// The relay moves the adapter's events onto the entry's broadcast.
std::unique_ptr<LiveRelayContext> relay_context(const std::shared_ptr<DataHub>& hub, const LiveStreamKey& key,
                                                const LiveAdapters& live, rt::ChannelReceiver<StreamEvent> events,
                                                const LiveStreamEntry& entry) {
  auto relay = std::make_unique<LiveRelayContext>(std::move(events), entry.broadcast);
  relay->symbol = key.symbol;
  relay->source_key = key.source_key;
  // Successes and failures are recorded under the routed adapter's key, while bars are stored
  // under the key of the adapter that serves, and the two may differ.
  relay->source_record_key = std::string(live.routed->source_key());
  relay->provider_id = key.provider_id;
  relay->key = key;
  relay->activity = entry.activity;
  // The relay locks this handle anew for each event, so a waiting relay does not keep the hub
  // alive.
  relay->hub = hub;
  // When it ends, the relay removes the table entry only if this id still matches, so the relay of
  // a replaced stream leaves its successor alone.
  relay->connection_id = entry.connection_id;
  // With this hook set, the relay answers a closed bar by asking for the daily reference and
  // writes no bars to the cache itself.
  if (key.timeframe == Timeframe::D1 && live.serving->daily_reference()) relay->daily_hook = live.serving;
  relay->candle_quotes = !adapters::calendar_of(*live.serving).uses_utc_day();
  return relay;
}

// Opens the key's upstream stream, puts it in the table and starts its relay.
rt::Task<MarketResult<StreamSeat>> open_upstream_stream(std::shared_ptr<DataHub> hub, LiveStreamKey key,
                                                        LiveAdapters live) {
  using R = MarketResult<StreamSeat>;
  auto [events_tx, events_rx] = rt::channel<StreamEvent>(kLiveStreamCapacity);
  adapters::StreamRequest request{key.symbol, key.timeframe};  // named: see the coroutine trap in task.hpp
  auto opened = co_await adapters::stream_bars(*live.serving, std::move(request), std::move(events_tx));
  if (!opened) co_return R(tl::unexpected(opened.error()));
  auto entry = std::make_shared<LiveStreamEntry>(std::move(*opened));
  entry->activity = std::make_shared<StreamActivity>(hub->clock_ptr());
  entry->provider_id = key.provider_id;
  entry->connection_id = hub->live_streams().take_stream_id();
  // The first subscriber is placed before the relay starts. The relay stops as soon as a send
  // reaches no receiver, so starting it first could end the stream at its first event.
  auto events = entry->broadcast.subscribe();
  const auto activity = entry->activity;
  const std::uint64_t connection_id = entry->connection_id;

  auto replaced = register_opened_stream(*hub, key, live.routed, entry);
  // On a refusal the entry held here is the last one, and leaving the coroutine drops it and the
  // opened stream with it.
  if (!replaced) co_return R(tl::unexpected(replaced.error()));
  StreamSeat seat(std::move(events), activity, connection_id, LiveStreamShare(hub, key, connection_id));

  auto relay = relay_context(hub, key, live, std::move(events_rx), *entry);
  entry.reset();  // the table holds the entry; the relay must not
  hub->spawner()(live_event_relay_task(std::move(relay))).detach();
  co_return R(std::move(seat));
}

// Joins the key's upstream stream, or opens it; one connection per key at a time.
rt::Task<MarketResult<StreamSeat>> take_stream_seat(std::shared_ptr<DataHub> hub, LiveStreamKey key,
                                                    LiveAdapters live) {
  using R = MarketResult<StreamSeat>;
  auto connect_lock = hub->live_streams().connect_lock(key);
  // The permit is held until this coroutine ends. A second caller for the same key waits here,
  // then finds the stream in the table and joins it instead of opening another.
  auto permit = co_await connect_lock->acquire();
  if (auto joined = join_open_stream(hub, key)) co_return R(std::move(*joined));
  auto opened = co_await open_upstream_stream(hub, key, live);
  co_return std::move(opened);
}

// The subscriber's share of the timeframe poll of an equity stream opened at a shorter
// timeframe, so subscribers of one timeframe poll once.
std::shared_ptr<TimeframePollShare> timeframe_poll_share(DataHub& hub, const LiveStreamKey& key,
                                                         const Timeframe& timeframe) {
  std::shared_ptr<TimeframePollShare> share;
  hub.live_streams().with_streams([&](auto& table) {
    auto it = table.find(key);
    // The stream may have left the table since the seat was taken. The subscriber then gets a
    // share of its own, which nobody else can find.
    if (it == table.end()) {
      share = std::make_shared<TimeframePollShare>();
      return;
    }
    auto& slot = it->second->timeframe_polls[timeframe];
    // The table holds the share weakly, so it goes with its last subscriber, and the next one to
    // ask puts a fresh share in the same slot.
    share = slot.lock();
    if (!share) {
      share = std::make_shared<TimeframePollShare>();
      slot = share;
    }
  });
  return share;
}

// The price and volume factors that carry live bars into back-adjusted prices.
rt::Task<std::pair<double, double>> live_hfq_factors(std::shared_ptr<DataHub> hub, std::string source_key,
                                                     SymbolId symbol, Timeframe timeframe) {
  auto cache = hub->market_cache();
  // The cache reads block, so they run on the history's pool and not on a runtime worker.
  // Capturing by reference works because this coroutine's frame stays alive until the awaited work
  // is done.
  auto factors = co_await hub->history().blocking_pool().run([&] {
    auto bars = cache->latest_bars(source_key, symbol, timeframe, kHfqFactorBars);
    auto actions = cache->load_actions(source_key, symbol);
    const std::vector<Bar> none_bars;
    const std::vector<CorporateAction> none_actions;
    // A failed read counts as an empty list, so a cache error does not stop the subscription.
    return math::latest_hfq_factors(bars ? *bars : none_bars, actions ? *actions : none_actions,
                                    AdjustmentMode::HFQ);
  });
  co_return factors;
}

}  // namespace

// A daily timeframe shows the difference between markets: crypto builds it from one-minute bars,
// while other markets stream daily bars as they are. An hourly one starts from minutes in both.
// Outside crypto a custom timeframe of a day or more, such as two days, is its own base.
Timeframe live_base_timeframe(const Timeframe& t, Market market) {
  if (t == Timeframe::S1) return Timeframe::S1;
  if (market == Market::CRYPTO) {
    if (t == Timeframe::W1 || t == Timeframe::Mo1) return t;
    if (t.is_custom()) return short_custom_base(t);
    return Timeframe::M1;
  }
  if (t == Timeframe::D1 || t == Timeframe::W1 || t == Timeframe::Mo1) return t;
  if (!t.is_custom()) return Timeframe::M1;
  if (t.duration_ms() < kMsPerDay) return short_custom_base(t);
  return t;
}

rt::Task<adapters::MarketResult<LiveSubscription>> connect_live_stream(std::shared_ptr<DataHub> hub, SymbolId symbol,
                                                                    Timeframe timeframe, AdjustmentMode adjustment,
                                                                    LiveEventSink sink, std::optional<Bar> seed) {
  using R = adapters::MarketResult<LiveSubscription>;
  const auto& spawn = hub->spawner();
  // Refused before anything is opened, since both the relay and the subscriber's task need the
  // spawner.
  if (!spawn) co_return R(tl::unexpected(MarketError::invalid_config("No runtime to run the live stream on")));
  auto live = live_adapters(*hub, symbol, timeframe, adjustment);
  if (!live) co_return R(tl::unexpected(live.error()));
  const ConstAdapterPtr adapter = live->serving;
  const std::string source_key(adapter->source_key());
  const std::string provider_id(adapter->id());
  // Subscribed before the first wait, so that an event sent while the stream is still opening is
  // not missed.
  auto refresh = hub->live_streams().subscribe_events();
  const Timeframe upstream =
      adapters::stream_timeframe(*adapter, timeframe, live_base_timeframe(timeframe, symbol.market));
  // The key holds the upstream timeframe and not the requested one. Crypto subscribers to five and
  // fifteen minutes thus share one stream when the adapter settles on one-minute bars for both.
  const LiveStreamKey key{source_key, symbol, upstream, provider_id};

  auto seat = co_await take_stream_seat(hub, key, *live);
  if (!seat) co_return R(tl::unexpected(seat.error()));
  std::shared_ptr<TimeframePollShare> poll_share;
  // Needed only outside crypto and when the bars are built from another timeframe.
  if (symbol.market != Market::CRYPTO && upstream != timeframe) poll_share = timeframe_poll_share(*hub, key, timeframe);

  // Racing work against this signal treats a dropped sender like a fired one, so the subscription
  // has to be kept for as long as the events are wanted.
  auto [cancel_tx, cancel_rx] = rt::oneshot<std::monostate>();
  rt::WatchSender<LiveGap> gap_tx{LiveGap{}};
  rt::WatchSender<bool> in_sync_tx{false};
  // The receivers are taken here because both watch senders move into the task's context further
  // down.
  LiveSubscription subscription{std::optional<CancelSender>(std::move(cancel_tx)), seat->activity, gap_tx.subscribe(),
                                in_sync_tx.subscribe()};
  // Factors of one leave prices and volumes unchanged, which is what holds without
  // back-adjustment, for crypto, and when there is no cache to read from.
  std::pair<double, double> factors{1.0, 1.0};
  if (adjustment == AdjustmentMode::HFQ && symbol.market != Market::CRYPTO && hub->market_cache()) {
    factors = co_await live_hfq_factors(hub, source_key, symbol, timeframe);
  }

  // The bucket state folds upstream bars into the requested timeframe. When the two are equal,
  // merge_live_bar passes the bars through.
  auto context = std::make_unique<LiveTaskContext>(std::move(sink), LiveBucketState(symbol, upstream, timeframe));
  context->seed = seed;
  context->symbol = symbol;
  context->source_key = source_key;
  context->key = key;
  context->timeframe = timeframe;
  context->upstream_timeframe = upstream;
  context->hub = hub;
  context->adapter = adapter;
  context->refresh.emplace(std::move(refresh));
  context->stream.emplace(std::move(seat->events));
  context->in_sync.emplace(std::move(in_sync_tx));
  context->gap.emplace(std::move(gap_tx));
  context->price_factor = factors.first;
  context->volume_factor = factors.second;
  context->cancel.emplace(std::move(cancel_rx));
  context->poll_share = std::move(poll_share);
  context->subscriber_id = hub->live_streams().take_subscriber_id();
  context->connection_id = seat->connection_id;
  // Until this move the seat owns the share, so the count is tied to this coroutine while the
  // factors are read.
  context->share.emplace(std::move(seat->share));
  // Started last, because the task owns the context from here on and may run at once on another
  // worker.
  spawn(live_stream_task(std::move(context))).detach();
  co_return R(std::move(subscription));
}

}  // namespace qx
