#include "charts/pane_snapshot.hpp"

#include "charts/bar_loading.hpp"
#include "charts/chart_page.hpp"
#include "charts/chart_service.hpp"
#include "charts/live_chart_stream.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/bar_payload.hpp"
#include "qx/model/json_write.hpp"

namespace qx::app::charts {

platform::Reply snapshot_pane(const ChartService& charts, const std::string& key) {
  auto& hub = *charts.hub();
  auto session = get_chart_session(*charts.sessions(), key);
  std::vector<Bar> bars;
  std::uint32_t revision = 0;
  std::uint64_t generation = 0;
  std::optional<SymbolId> symbol;
  std::optional<Timeframe> tf;
  // Copied with the bars, so the answer pairs them with their own meta even when a load
  // replaces both meanwhile.
  std::optional<ChartMeta> meta;
  if (session) {
    std::lock_guard lock((*session)->mutex);
    const auto& s = **session;
    bars = s.bars;
    revision = s.market_revision;
    generation = s.load_generation;
    symbol = s.symbol;
    tf = s.timeframe;
    if (s.meta) meta = s.meta->meta;
  }
  if (session && symbol && tf && symbol->market != Market::CRYPTO && is_intraday(*tf)) {
    // The bands are computed without the lock; a session that moved on meanwhile keeps its own.
    auto bands = hub.session_bands(*symbol, *tf, bars);
    if (meta) meta->sessionBands = bands;
    if (auto again = get_chart_session(*charts.sessions(), key)) {
      std::lock_guard lock((*again)->mutex);
      auto& s = **again;
      if (s.load_generation == generation && s.market_revision == revision && s.meta)
        s.meta->meta.sessionBands = std::move(bands);
    }
  }
  auto payload = encode_bars_payload_with_revision(bars, revision);
  if (!payload) return platform::Reply::error(payload_error_message(payload.error()));
  std::string meta_json;
  if (meta) json::write_chart_meta_json(meta_json, *meta);
  auto page = encode_whole_series_page(bytes_of(*payload), meta_json);
  if (!page) return platform::Reply::error(payload_error_message(page.error()));
  return platform::Reply::binary(std::move(*page));
}

}  // namespace qx::app::charts
