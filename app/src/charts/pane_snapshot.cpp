/*
 * Reads a pane's session under its mutex, copies out what it needs and builds the reply from the
 * copies once the lock is dropped. The snapshot locks twice: first to copy the bars with their
 * symbol, timeframe and counters, then to put recomputed session bands into the session's meta.
 * The meta query changes nothing, so bands stored by a snapshot can show up in a later meta reply.
 */
#include "charts/pane_snapshot.hpp"

#include "charts/bar_loading.hpp"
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
  if (session) {
    std::lock_guard lock((*session)->mutex);
    const auto& s = **session;
    bars = s.bars;
    revision = s.market_revision;
    generation = s.load_generation;
    symbol = s.symbol;
    tf = s.timeframe;
  }
  if (session && symbol && tf && symbol->market != Market::CRYPTO && is_intraday(*tf)) {
    // The bands are computed without the lock; a session that moved on meanwhile keeps its own.
    auto bands = hub.session_bands(*symbol, *tf, bars);
    // Looked up afresh, since the key may name another session by now.
    if (auto again = get_chart_session(*charts.sessions(), key)) {
      std::lock_guard lock((*again)->mutex);
      auto& s = **again;
      // The bands fit only the bars copied above, so both counters must still match the copies.
      if (s.load_generation == generation && s.market_revision == revision && s.meta)
        s.meta->meta.sessionBands = std::move(bands);
    }
  }
  // Revision is still 0 here when no session was found.
  auto payload = encode_bars_payload_with_revision(bars, revision);
  if (!payload) return platform::Reply::error(payload_error_message(payload.error()));
  return platform::Reply::binary(bytes_of(*payload));
}

platform::Reply last_load_meta(const ChartService& charts, const std::string& key, const std::string& symbol_id,
                               const Timeframe& timeframe) {
  const auto symbol = SymbolId::parse(symbol_id);
  if (!symbol) return platform::Reply::null();
  auto session = get_chart_session(*charts.sessions(), key);
  if (!session) return platform::Reply::null();
  std::optional<ChartMeta> meta;
  {
    std::lock_guard lock((*session)->mutex);
    const auto& s = **session;
    // An unset symbol or timeframe matches no request and ends as null below.
    if (s.symbol && *s.symbol == *symbol && s.timeframe && *s.timeframe == timeframe && s.meta) meta = s.meta->meta;
  }
  if (!meta) return platform::Reply::null();
  std::string out;
  json::write_chart_meta_json(out, *meta);
  return platform::Reply::json(std::move(out));
}

}  // namespace qx::app::charts
