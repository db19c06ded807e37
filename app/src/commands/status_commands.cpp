// Synchronous bodies of the shell: the start-up storage report, formula validation,
// drawing price evaluation, session kinds and the indicator list.
#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "charts/indicator_compute.hpp"
#include "commands/bodies.hpp"
#include "sync/sync_service.hpp"

#include "qx/datahub/hub.hpp"
#include "qx/math/drawing_geometry.hpp"
#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_service.hpp"
#include "qx/math/indicator_catalog.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/provider_status.hpp"

namespace qx::app::bodies {

namespace {

platform::Reply optional_text(const std::optional<std::string>& text) {
  if (!text) return platform::Reply::null();
  std::string s;
  json::write_string(s, *text);
  return platform::Reply::json(std::move(s));
}

}  // namespace

platform::Reply startup_storage_error(CommandContext& ctx) { return optional_text(ctx.startup->reason); }

platform::Reply validate_custom_indicator(CommandContext& ctx) {
  const auto answer = [](std::string_view source) {
    return platform::Reply::json(model::encode_formula_validation_json(formula::validate_formula(source)));
  };
  // A source without escapes reads as the call's text holds it, so it is validated where
  // it lies: one far past the limit is refused for its size and costs no copy.
  if (auto text = ctx.call.payload.argument_text("source");
      text && text->size() >= 2 && text->front() == '"' && text->find('\\') == std::string_view::npos)
    return answer(text->substr(1, text->size() - 2));
  return answer(ctx.arg<std::string>("source"));
}

platform::Reply evaluate_drawing_prices(CommandContext& ctx) {
  const auto drawing = ctx.arg<DrawingObject>("drawing");
  const auto target = ctx.arg<double>("targetIndex");
  const auto anchors = ctx.arg<std::vector<double>>("anchorIndices");
  const auto ratio = ctx.arg<double>("adjRatio");
  return platform::Reply::json(encode_drawing_line_prices_json(drawing_price_at(drawing, target, anchors, ratio)));
}

// The session kinds bars of the symbol can fall in; [] when the hub cannot tell (crypto,
// or no source serves the symbol).
platform::Reply plan_sessions(CommandContext& ctx) {
  const auto symbol = ctx.arg<SymbolId>("symbol");
  const auto timeframe = ctx.arg<Timeframe>("timeframe");
  return platform::Reply::json(json::to_json(ctx.hub()->session_kinds_for(symbol, timeframe)));
}

// Counters for the status bar, read one after another rather than as one snapshot.
platform::Reply get_core_runtime_stats(CommandContext& ctx) {
  RuntimeStats stats;
  stats.activeUpstreamStreams = ctx.hub()->live_streams().active_count();
  stats.activeChartSessions = ctx.charts()->sessions()->size();
  stats.activeWatchlistSymbols = ctx.hub()->quotes().active_watchlist_symbols();
  stats.syncBusReceivers = ctx.sync()->bus().receiver_count();
  return platform::Reply::json(encode_runtime_stats_json(stats));
}

// Why quotes of these symbols cannot be shown, keyed by symbol; healthy symbols have no
// key. Nothing is requested upstream.
platform::Reply quote_issues(CommandContext& ctx) {
  const auto symbols = ctx.arg<std::vector<SymbolId>>("symbols");
  const auto issues = ctx.hub()->quotes().quote_issues(symbols);
  std::string out = "{";
  bool first = true;
  for (const auto& [symbol, text] : issues) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, symbol.to_string());
    out += ':';
    json::write_string(out, text);
  }
  out += '}';
  return platform::Reply::json(std::move(out));
}

// Built-in indicators in catalog order, then the user's formula indicators.
platform::Reply list_indicators(CommandContext& ctx) {
  auto list = builtin_indicator_catalog();
  if (ctx.store) {
    auto custom = charts::custom_indicator_catalog_entries(*ctx.store);
    list.insert(list.end(), std::make_move_iterator(custom.begin()), std::make_move_iterator(custom.end()));
  }
  return platform::Reply::json(model::encode_indicator_catalog_json(list));
}

}  // namespace qx::app::bodies
