#include <cmath>
#include <limits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qx/adapters/transport/streamer_feed.hpp"
#include "qx/model/stream_events.hpp"

namespace qx::adapters {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// max and min that let a NaN lose to the other operand.
double max_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
double min_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

std::int64_t to_ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class Feed {
 public:
  Feed(std::shared_ptr<const MarketAdapter> adapter, StreamRequest request, EventSink sink,
       rt::ChannelReceiver<StreamerTick> ticks, std::shared_ptr<void> upstream, StreamerFeedSettings settings)
      : adapter_(std::move(adapter)),
        symbol_(std::move(request.symbol)),
        tf_(request.timeframe),
        sink_(std::move(sink)),
        ticks_(std::move(ticks)),
        upstream_(std::move(upstream)),
        settings_(std::move(settings)) {}

  rt::Task<void> run() {
    const StreamerClock& clock = settings_.clock;
    deadline_ = clock.mono_now();  // the first poll is due at once
    bool ticks_closed = false;
    for (;;) {
      const std::int64_t left = deadline_ - clock.mono_now();
      if (ticks_closed) {
        // The producer has ended: the feed lives on polls alone.
        if (left > 0) co_await clock.wait(std::chrono::milliseconds(left));
        if (!co_await poll()) co_return;
        continue;
      }
      if (left <= 0) {
        if (!co_await poll()) co_return;
        continue;
      }
      auto next = co_await (ticks_.recv() || clock.wait(std::chrono::milliseconds(left)));
      if (next.index() == 1) {
        if (!co_await poll()) co_return;
        continue;
      }
      auto& tick = std::get<0>(next);
      if (!tick) {
        ticks_closed = true;
        continue;
      }
      if (!co_await on_tick(*tick)) co_return;
    }
  }

 private:
  rt::Task<bool> send(StreamEvent event) { co_return co_await sink_.send(std::move(event)); }

  // False when the hub no longer listens.
  rt::Task<bool> on_tick(const StreamerTick& t) {
    if (!std::isfinite(t.price) || !(t.price > 0)) co_return true;
    // Daily bars are the regular session's; extended prints would distort them.
    if (is_daily_or_longer(tf_) && t.session != SessionKind::REGULAR) co_return true;
    const std::int64_t bucket = quote_bucket_open(*adapter_, symbol_, tf_, t.time);
    const double v = std::isfinite(t.volume) && t.volume > 0 ? t.volume : 0;
    // Only a poll vouches for a bar's open; before it ticks have nothing to extend.
    if (!current_) co_return true;

    if (bucket == current_->time && current_open_) {
      Bar& b = *current_;
      b.high = max_num(b.high, t.price);
      b.low = min_num(b.low, t.price);
      b.close = t.price;
      b.volume = b.volume + v;
    } else if (bucket > current_->time) {
      if (current_open_) {
        StreamEvent closed{BarClosed{symbol_, tf_, *current_}};
        if (!co_await send(std::move(closed))) co_return false;
      }
      Bar b;
      b.time = bucket;
      b.open = b.high = b.low = b.close = t.price;
      b.volume = v;
      current_ = b;
    } else {
      co_return true;  // an older bucket, or one a poll has already closed
    }
    last_tick_update_ = std::make_pair(bucket, settings_.clock.mono_now());
    current_open_ = true;
    StreamEvent updated{BarUpdated{symbol_, tf_, *current_}};
    co_return co_await send(std::move(updated));
  }

  rt::Task<bool> poll() {
    const StreamerClock& clock = settings_.clock;
    const std::int64_t now_ms = clock.wall_now();
    const SessionKind kind = calendar_of(*adapter_).session_kind_at(symbol_, now_ms);
    const bool active = kind == SessionKind::PRE || kind == SessionKind::REGULAR || kind == SessionKind::POST;
    const std::int64_t period = to_ms(active ? settings_.active_period : settings_.quiet_period);
    // Set before the fetch: a fetch that outlasts the period is followed by the next at once.
    deadline_ = clock.mono_now() + period;

    HistoryRequest request;
    request.symbol = symbol_;
    request.timeframe = tf_;
    request.limit = 3;
    request.end = now_ms;
    MarketResult<HistoryPage> page = co_await fetch_history(*adapter_, std::move(request), RequestPriority::High);
    if (!page || page->bars.empty()) {
      // Once a bar stands, a failed poll changes nothing the chart shows.
      if (current_) co_return true;
      StreamEvent interrupted{StreamInterrupted{}};
      co_return co_await send(std::move(interrupted));
    }

    std::vector<Bar> bars = std::move(page->bars);
    const std::int64_t last_time = bars.back().time;
    std::erase_if(bars, [&](const Bar& b) {
      if (b.time == last_time) return false;
      auto flag = page->bar_closed.find(b.time);
      return flag != page->bar_closed.end() && flag->second == 0;
    });
    bool closed = false;
    if (auto flag = page->bar_closed.find(last_time); flag != page->bar_closed.end()) {
      closed = flag->second != 0;
    } else {
      auto next = calendar_of(*adapter_).next_bar_open(symbol_, tf_, last_time);
      closed = next && page->newest_time && *page->newest_time >= *next;
    }

    const Bar page_last = bars.back();
    std::vector<StreamEvent> events;
    if (current_ && current_open_ && current_->time > page_last.time) {
      // Ticks already opened a bar the page does not show yet; it stays current.
      previous_page_bar_ = page_last;
      events = bars_to_stream_events(last_, symbol_, tf_, bars, closed);
    } else {
      const bool fresh = last_tick_update_ && last_tick_update_->first == page_last.time &&
                         ((previous_page_bar_ && *previous_page_bar_ == page_last) ||
                          clock.mono_now() - last_tick_update_->second < period);
      previous_page_bar_ = page_last;
      Bar merged = page_last;
      if (current_ && current_open_ && current_->time == page_last.time && !closed) {
        // The page's open and volume are authoritative; a fresh tick's close is newer.
        merged.close = fresh && std::isfinite(current_->close) ? current_->close : page_last.close;
        merged.high = max_num(max_num(page_last.high, current_->high), merged.close);
        merged.low = min_num(min_num(page_last.low, current_->low), merged.close);
        merged.volume = max_num(page_last.volume, current_->volume);
        bars.back() = merged;
      }
      current_ = merged;
      current_open_ = !closed;
      events = bars_to_stream_events(last_, symbol_, tf_, bars, closed);
      if (events.empty()) {
        // Every poll shows the newest bar, so a quiet market still looks alive.
        if (closed) {
          events.emplace_back(BarClosed{symbol_, tf_, merged});
        } else {
          events.emplace_back(BarUpdated{symbol_, tf_, merged});
        }
      }
    }
    for (auto& event : events)
      if (!co_await send(std::move(event))) co_return false;
    co_return true;
  }

  std::shared_ptr<const MarketAdapter> adapter_;
  SymbolId symbol_;
  Timeframe tf_;
  EventSink sink_;
  rt::ChannelReceiver<StreamerTick> ticks_;
  std::shared_ptr<void> upstream_;  // held only: dropping it stops the tick producer
  StreamerFeedSettings settings_;

  LastBar last_;
  std::optional<Bar> current_;
  bool current_open_ = false;
  std::optional<Bar> previous_page_bar_;
  std::optional<std::pair<std::int64_t, std::int64_t>> last_tick_update_;  // bucket, monotonic ms
  std::int64_t deadline_ = 0;
};

rt::Task<void> streamer_feed_loop(std::unique_ptr<Feed> feed) { co_await feed->run(); }

}  // namespace

MarketResult<StreamHandle> start_streamer_feed(const StreamerSpawner& spawn, std::shared_ptr<const MarketAdapter> adapter,
                                            StreamRequest request, EventSink sink,
                                            rt::ChannelReceiver<StreamerTick> ticks, std::shared_ptr<void> upstream,
                                            StreamerFeedSettings settings) {
  // Whatever was handed in goes with this frame on a refusal, which stops the producer.
  if (request.timeframe.unit == TimeUnit::Second)
    return tl::unexpected(MarketError::unsupported_timeframe(settings.provider_id, request.timeframe));
  if (!spawn) return tl::unexpected(MarketError::invalid_config("No runtime to run the live stream on"));
  auto feed = std::make_unique<Feed>(std::move(adapter), std::move(request), std::move(sink), std::move(ticks),
                                     std::move(upstream), std::move(settings));
  return StreamHandle(spawn(streamer_feed_loop(std::move(feed))));
}

}  // namespace qx::adapters
