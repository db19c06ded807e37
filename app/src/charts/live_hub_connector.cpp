// The panes' way into the data hub's live streams.

#include "charts/live_chart_stream.hpp"

#include "qx/datahub/live_connection.hpp"

namespace qx::app::charts {

namespace {

rt::Task<tl::expected<LiveConnection, adapters::MarketError>> connect_through_hub(
    std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe timeframe, AdjustmentMode adjustment,
    rt::ChannelSender<StreamEvent> sink, std::optional<Bar> last_bar) {
  auto chart_sink = LiveEventSink::chart(std::move(sink));
  auto sub = co_await connect_live_stream(std::move(hub), std::move(symbol), timeframe, adjustment,
                                          std::move(chart_sink), last_bar);
  if (!sub) co_return tl::unexpected(sub.error());
  LiveConnection c;
  c.activity = sub->activity;
  c.receiving.emplace(std::move(sub->in_sync));
  c.gap.emplace(std::move(sub->gap));
  // Dropping the cancel sender ends the subscriber's task in the hub.
  c.keep = std::make_shared<std::optional<CancelSender>>(std::move(sub->cancel));
  co_return c;
}

}  // namespace

LiveConnector hub_live_connector() { return connect_through_hub; }

}  // namespace qx::app::charts
