#include "qx/datahub/stream_driver.hpp"

#include <utility>
#include <vector>

#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/stream_events.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

using adapters::HistoryPage;

// Whether the newest bar of a page has ended: the provider's own flag when it gives
// one, else whether the page's reference time has reached the next bar's open.
bool newest_closed(const adapters::MarketAdapter& adapter, const SymbolId& symbol, const Timeframe& timeframe,
                   const HistoryPage& page, std::int64_t newest) {
  if (auto flag = page.bar_closed.find(newest); flag != page.bar_closed.end()) return flag->second != 0;
  auto next_open = adapters::calendar_of(adapter).next_bar_open(symbol, timeframe, newest);
  return next_open && page.newest_time && *page.newest_time >= *next_open;
}

// What a poll that gave no bar tells the stream's listeners of the source.
StreamInterrupted interruption_of(const adapters::MarketResult<HistoryPage>& page) {
  StreamInterrupted interrupted;
  if (page) {
    interrupted.cause = InterruptionCause::NoBars;
  } else if (!counts_against_source(page.error())) {
    // It answered that it does not serve the symbol, or the timeframe.
    interrupted.cause = InterruptionCause::NotServed;
  } else {
    interrupted.error = page.error().message();
  }
  return interrupted;
}

// Bars the provider still marks as forming never become events; the newest stays.
std::vector<Bar> without_unfinished(std::vector<Bar> bars, const HistoryPage& page, std::int64_t newest) {
  std::vector<Bar> kept;
  kept.reserve(bars.size());
  for (auto& bar : bars) {
    if (bar.time != newest) {
      auto flag = page.bar_closed.find(bar.time);
      if (flag != page.bar_closed.end() && flag->second == 0) continue;
    }
    kept.push_back(bar);
  }
  return kept;
}

}  // namespace

rt::Task<void> drive_stream(std::shared_ptr<const adapters::MarketAdapter> adapter, SymbolId symbol,
                            Timeframe timeframe, adapters::EventSink events, adapters::Duration interval,
                            std::shared_ptr<StreamActivity> activity, std::shared_ptr<const HubClock> clock) {
  LastBar last;
  // The first cycle runs at once: a pane that has just drawn its cached bars should not
  // wait a whole interval to learn whether its source is live.
  for (bool first = true;; first = false) {
    if (!first) co_await rt::sleep_for(interval);
    const std::int64_t end = clock->wall_ms();
    if (!adapters::adjusted_variant_current(*adapter)) co_return;

    HistoryRequest request;
    request.symbol = symbol;
    request.timeframe = timeframe;
    request.limit = kStreamPollBars;
    request.end = end;
    auto page = co_await adapters::fetch_history(*adapter, std::move(request), adapters::RequestPriority::High);
    if (!page || page->bars.empty()) {
      StreamEvent interrupted{interruption_of(page)};
      if (!co_await events.send(std::move(interrupted))) co_return;
      continue;
    }

    if (activity) activity->touch();
    const std::int64_t newest = page->bars.back().time;
    auto bars = without_unfinished(std::move(page->bars), *page, newest);
    const bool closed = newest_closed(*adapter, symbol, timeframe, *page, newest);
    auto out = bars_to_stream_events(last, symbol, timeframe, bars, closed);
    if (out.empty()) {
      // A cycle always shows the newest bar, so a quiet market still looks alive.
      if (closed) {
        out.emplace_back(BarClosed{symbol, timeframe, bars.back()});
      } else {
        out.emplace_back(BarUpdated{symbol, timeframe, bars.back()});
      }
    }
    for (auto& event : out) {
      if (!co_await events.send(std::move(event))) co_return;
    }
  }
}

adapters::MarketResult<adapters::StreamHandle> spawn_stream_task(const TaskSpawner& spawn,
                                                              std::shared_ptr<const adapters::MarketAdapter> adapter,
                                                              adapters::StreamRequest request,
                                                              adapters::EventSink events,
                                                              adapters::Duration interval,
                                                              std::shared_ptr<StreamActivity> activity,
                                                              std::shared_ptr<const HubClock> clock) {
  if (auto accepted = adapters::check_timeframe(*adapter, request.timeframe); !accepted) {
    return tl::unexpected(accepted.error());
  }
  if (!spawn) return tl::unexpected(adapters::MarketError::invalid_config("No runtime to run the live stream on"));
  if (!clock) clock = system_hub_clock();
  if (!activity) activity = std::make_shared<StreamActivity>(clock);
  auto task = spawn(drive_stream(std::move(adapter), std::move(request.symbol), request.timeframe, std::move(events),
                                 interval, std::move(activity), std::move(clock)));
  // The handle owns the task: dropping its last copy cancels the driver wherever it waits.
  return adapters::StreamHandle(std::move(task));
}

adapters::StreamDriver polling_stream_driver(TaskSpawner spawn, std::shared_ptr<const HubClock> clock) {
  return [spawn = std::move(spawn), clock = std::move(clock)](
             std::shared_ptr<const adapters::MarketAdapter> adapter, adapters::StreamRequest request,
             adapters::EventSink sink, adapters::Duration interval) {
    return spawn_stream_task(spawn, std::move(adapter), std::move(request), std::move(sink), interval, nullptr, clock);
  };
}

}  // namespace qx
