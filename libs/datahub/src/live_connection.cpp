#include "qx/datahub/live_connection.hpp"

#include "qx/datahub/equity_poll.hpp"
#include "qx/datahub/live_relay.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/market_clock.hpp"

namespace qx {

namespace {

constexpr std::size_t kHfqFactorBars = 5000;
constexpr std::int64_t kDayMs = 86400000;

// The base timeframe for a custom timeframe shorter than a day.
Timeframe short_custom_base(const Timeframe& t) {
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

}  // namespace

Timeframe live_base_timeframe(const Timeframe& t, Market market) {
  if (t == Timeframe::S1) return Timeframe::S1;
  if (market == Market::CRYPTO) {
    if (t == Timeframe::W1 || t == Timeframe::Mo1) return t;
    if (t.is_custom()) return short_custom_base(t);
    return Timeframe::M1;
  }
  if (t == Timeframe::D1 || t == Timeframe::W1 || t == Timeframe::Mo1) return t;
  if (!t.is_custom()) return Timeframe::M1;
  if (t.duration_ms() < kDayMs) return short_custom_base(t);
  return t;
}

rt::Task<adapters::MarketResult<LiveSubscription>> connect_live_stream(std::shared_ptr<DataHub> hub, SymbolId symbol,
                                                                    Timeframe timeframe, AdjustmentMode adjustment,
                                                                    LiveEventSink sink, std::optional<Bar> seed) {
  using R = adapters::MarketResult<LiveSubscription>;
  const auto& spawn = hub->spawner();
  if (!spawn) co_return R(tl::unexpected(MarketError::invalid_config("No runtime to run the live stream on")));

  auto routed = hub->resolve_adapter(symbol);
  if (!routed) co_return R(tl::unexpected(routed.error()));
  const AdapterPtr routed_adapter = *routed;
  ConstAdapterPtr adapter = adapters::adjusted_variant(*routed_adapter, adjustment);
  if (!adapter) adapter = routed_adapter;
  if (auto accepted = adapters::check_timeframe(*adapter, timeframe); !accepted)
    co_return R(tl::unexpected(accepted.error()));

  const std::string source_key(adapter->source_key());
  const std::string provider_id(adapter->id());
  auto refresh = hub->subscribe_stream_events();
  const Timeframe upstream =
      adapters::stream_timeframe(*adapter, timeframe, live_base_timeframe(timeframe, symbol.market));
  const LiveStreamKey key{source_key, symbol, upstream, provider_id};

  std::optional<rt::BroadcastReceiver<StreamEvent>> stream_rx;
  std::shared_ptr<StreamActivity> activity;
  std::uint64_t connection_id = 0;
  std::optional<LiveStreamShare> share;
  {
    auto connect_lock = hub->live_connect_lock(key);
    auto permit = co_await connect_lock->acquire();
    hub->with_live_streams([&](auto& table) {
      auto it = table.find(key);
      if (it == table.end()) return;
      auto& entry = *it->second;
      ++entry.subscribers;
      stream_rx.emplace(entry.broadcast.subscribe());
      activity = entry.activity;
      connection_id = entry.connection_id;
    });
    if (stream_rx) share.emplace(hub, key, connection_id);
    if (!stream_rx) {
      auto [events_tx, events_rx] = rt::channel<StreamEvent>(kLiveStreamCapacity);
      adapters::StreamRequest request{symbol, upstream};  // named: see the coroutine trap in task.hpp
      auto opened = co_await adapters::stream_bars(*adapter, std::move(request), std::move(events_tx));
      if (!opened) co_return R(tl::unexpected(opened.error()));
      auto entry = std::make_shared<LiveStreamEntry>(std::move(*opened));
      entry->activity = std::make_shared<StreamActivity>(hub->clock_ptr());
      entry->provider_id = provider_id;
      entry->connection_id = hub->take_stream_id();
      stream_rx.emplace(entry->broadcast.subscribe());
      activity = entry->activity;
      connection_id = entry->connection_id;

      // The source may have been switched off or rebuilt while the adapter opened the
      // stream; such a stream is dropped unregistered, which stops it.
      std::optional<MarketError> refused;
      std::shared_ptr<LiveStreamEntry> replaced;  // dropped after the locks
      hub->read_registry([&](const SourceRegistry& registry) {
        if (!hub->provider_enabled(provider_id)) {
          refused = MarketError::provider_disabled(provider_id);
          return;
        }
        auto again = registry.resolve_route_adapter(symbol);
        if (!again) {
          refused = again.error();
          return;
        }
        if (*again != routed_adapter) {
          refused = MarketError::invalid_config("Source settings changed while connecting.");
          return;
        }
        hub->with_live_streams([&](auto& table) {
          auto& slot = table[key];
          replaced = std::move(slot);
          slot = entry;
        });
      });
      if (refused) co_return R(tl::unexpected(*refused));
      share.emplace(hub, key, connection_id);

      auto relay = std::make_unique<LiveRelayContext>(std::move(events_rx), entry->broadcast);
      relay->symbol = symbol;
      relay->source_key = source_key;
      relay->provider_id = provider_id;
      relay->key = key;
      relay->activity = entry->activity;
      relay->hub = hub;
      relay->connection_id = connection_id;
      if (upstream == Timeframe::D1 && adapter->daily_reference()) relay->daily_hook = adapter;
      relay->candle_quotes = !adapters::calendar_of(*adapter).uses_utc_day();
      entry.reset();  // the table holds the entry; the relay must not
      spawn(live_event_relay_task(std::move(relay))).detach();
    }
  }

  std::shared_ptr<TimeframePollShare> poll_share;
  if (symbol.market != Market::CRYPTO && upstream != timeframe) {
    hub->with_live_streams([&](auto& table) {
      auto it = table.find(key);
      if (it == table.end()) {
        poll_share = std::make_shared<TimeframePollShare>();
        return;
      }
      auto& slot = it->second->timeframe_polls[timeframe];
      poll_share = slot.lock();
      if (!poll_share) {
        poll_share = std::make_shared<TimeframePollShare>();
        slot = poll_share;
      }
    });
  }

  auto [cancel_tx, cancel_rx] = rt::oneshot<std::monostate>();
  rt::WatchSender<LiveGap> gap_tx{LiveGap{}};
  rt::WatchSender<bool> in_sync_tx{false};
  LiveSubscription subscription{std::optional<CancelSender>(std::move(cancel_tx)), activity, gap_tx.subscribe(),
                                in_sync_tx.subscribe()};

  double price_factor = 1.0;
  double volume_factor = 1.0;
  if (adjustment == AdjustmentMode::HFQ && symbol.market != Market::CRYPTO && hub->market_cache()) {
    auto cache = hub->market_cache();
    auto factors = co_await hub->blocking_pool().run([&] {
      auto bars = cache->latest_bars(source_key, symbol, timeframe, kHfqFactorBars);
      auto actions = cache->load_actions(source_key, symbol);
      const std::vector<Bar> none_bars;
      const std::vector<CorporateAction> none_actions;
      return math::latest_hfq_factors(bars ? *bars : none_bars, actions ? *actions : none_actions,
                                      AdjustmentMode::HFQ);
    });
    price_factor = factors.first;
    volume_factor = factors.second;
  }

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
  context->stream.emplace(std::move(*stream_rx));
  context->in_sync.emplace(std::move(in_sync_tx));
  context->gap.emplace(std::move(gap_tx));
  context->price_factor = price_factor;
  context->volume_factor = volume_factor;
  context->cancel.emplace(std::move(cancel_rx));
  context->poll_share = std::move(poll_share);
  context->subscriber_id = hub->take_subscriber_id();
  context->connection_id = connection_id;
  context->share.emplace(std::move(*share));
  spawn(live_stream_task(std::move(context))).detach();
  co_return R(std::move(subscription));
}

}  // namespace qx
