/*
 * These command bodies turn a page's chart calls into requests for the charts code and pass its
 * reply back. Each body reads its arguments from the context, scopes the pane key to the calling
 * page and makes one main call into the charts code, awaited where the body is a coroutine. Bar
 * loads and live subscriptions also hold the pane for the page before any work starts; the other
 * bodies only address a pane by its key. Bodies that can delay later calls about the same pane
 * pass on the context's next_in() hook, and two also let their reads of shared settings go early.
 */
#include "commands/chart_commands.hpp"

#include "charts/adjustment_scale.hpp"
#include "charts/bar_loading.hpp"
#include "charts/chart_error.hpp"
#include "charts/chart_service.hpp"
#include "charts/earlier_pages.hpp"
#include "charts/indicator_compute.hpp"
#include "charts/live_chart_stream.hpp"
#include "charts/pane_snapshot.hpp"
#include "sync/sync_service.hpp"

namespace qx::app::bodies {

using namespace qx::app::charts;

namespace {

// The pane a key names, among the calling page's own (see ChartService::page_pane_key).
std::string own_pane(const CommandContext& ctx, std::string_view key) {
  return ChartService::page_pane_key(ctx.page_serial(), key);
}

// For commands where the pane may be left out: a call without sessionKey means the main pane of
// the calling page, not one shared between pages.
std::string session_key_or_main(const CommandContext& ctx) {
  return own_pane(ctx, ctx.opt_arg<std::string>("sessionKey").value_or(std::string(kMainPane)));
}

// For commands that must name their pane. There is no fall back to the main pane, so a call that
// forgot its key cannot act on that one by accident.
std::string session_key(const CommandContext& ctx) { return own_pane(ctx, ctx.arg<std::string>("sessionKey")); }

// A load or a live subscription makes the pane the calling page's: it goes when the page
// goes.
void hold_pane(const CommandContext& ctx, const std::string& key) { ctx.charts()->hold(ctx.page_serial(), key); }

// Shared by the two loads of earlier bars. The pane is not held here, unlike in bars_request.
PageRequest page_request(const CommandContext& ctx, bool page) {
  PageRequest r;
  r.symbol_id = ctx.arg<std::string>("symbolId");
  r.timeframe = ctx.arg<Timeframe>("timeframe");
  r.limit = ctx.arg<std::uint64_t>("limit");
  r.adjustment = ctx.opt_arg<AdjustmentMode>("adjustment").value_or(AdjustmentMode::NONE);
  r.session_key = session_key_or_main(ctx);
  r.background = ctx.opt_arg<bool>("background").value_or(false);
  r.page = page;
  // Only the paged command reads these two; for the other, lookahead and accept_compression keep
  // the defaults of PageRequest.
  if (page) {
    r.lookahead = ctx.opt_arg<std::uint64_t>("lookahead").value_or(0);
    r.accept_compression = ctx.opt_arg<bool>("acceptCompression").value_or(false);
  }
  return r;
}

// The symbol is given as text; one that does not read is the call's error.
tl::expected<LiveRequest, ChartError> live_request(CommandContext& ctx) {
  LiveRequest r;
  // The key is built from subKey just as unsubscribe_live_bars builds it; the two must stay alike
  // or an unsubscribe would miss its stream. The pane is held before the symbol is parsed, so a
  // call refused for its symbol has held it already.
  r.key = own_pane(ctx, ctx.arg<std::string>("subKey"));
  hold_pane(ctx, r.key);
  auto symbol = SymbolId::parse(ctx.arg<std::string>("symbolId"));
  if (!symbol) return tl::unexpected(ChartError::invalid_input(symbol.error().refusal()));
  r.symbol = std::move(*symbol);
  r.timeframe = ctx.arg<Timeframe>("timeframe");
  r.adjustment = ctx.opt_arg<AdjustmentMode>("adjustment").value_or(AdjustmentMode::NONE);
  r.placed = ctx.next_in();
  return r;
}

// What both bar loads read; the symbol is read after the pane's session was reset.
BarsRequest bars_request(CommandContext& ctx) {
  BarsRequest r;
  r.session_key = session_key_or_main(ctx);
  hold_pane(ctx, r.session_key);
  r.symbol_id = ctx.arg<std::string>("symbolId");
  r.timeframe = ctx.arg<Timeframe>("timeframe");
  r.limit = ctx.arg<std::uint64_t>("limit");
  r.adjustment = ctx.opt_arg<AdjustmentMode>("adjustment").value_or(AdjustmentMode::NONE);
  return r;
}

}  // namespace

// Requests are named locals, not temporaries of the co_await expressions: GCC 12
// mishandles some temporaries that live across a suspension.

rt::Task<platform::Reply> fetch_bars_binary(CommandContext& ctx) {
  auto req = bars_request(ctx);
  req.force_refresh = ctx.opt_arg<bool>("forceRefresh").value_or(false);
  req.progressive = ctx.opt_arg<bool>("progressive").value_or(false);
  // Kept optional, so that a call which leaves regularHours out stays distinct from one that says
  // false.
  req.regular_hours = ctx.opt_arg<bool>("regularHours");
  req.background = ctx.opt_arg<bool>("background").value_or(false);
  req.placed = ctx.next_in();
  // The first function lets a change to the sources sent after this load start; the second tells
  // whether one has. Say a load is followed by a save of source settings: the save waits until the
  // load calls the first, and from then on the second can answer true. Both refer to ctx, which
  // must therefore outlive the load.
  req.sources = SourceTurn{[&ctx] { ctx.let_change_in(); }, [&ctx] { return ctx.overtaken(); }};
  auto charts = ctx.charts();
  auto answer = co_await fetch_chart_bars(charts, std::move(req));
  // Follow-up work is queued only when there is some, so no empty function enters the list.
  if (answer.after_reply) ctx.after_reply.push_back(std::move(answer.after_reply));
  // A member of a local is not moved implicitly on return, hence the explicit move.
  co_return std::move(answer.reply);
}

rt::Task<platform::Reply> fetch_plan_chart_bars(CommandContext& ctx) {
  PlanBarsRequest req;
  req.session_key = session_key(ctx);
  hold_pane(ctx, req.session_key);
  // Read as a SymbolId, so a malformed symbol is refused by the arguments' check before this body
  // runs; bars_request carries the text on instead.
  req.symbol = ctx.arg<SymbolId>("symbolId");
  req.timeframe = ctx.arg<Timeframe>("timeframe");
  req.adjustment = ctx.arg<AdjustmentMode>("adjustment");
  req.filter = ctx.opt_arg<SessionKind>("filter");
  req.placed = ctx.next_in();
  auto charts = ctx.charts();
  co_return co_await fetch_plan_bars(charts, std::move(req));
}

rt::Task<platform::Reply> fetch_bars_adjusted_cached(CommandContext& ctx) {
  auto req = bars_request(ctx);
  req.placed = ctx.next_in();
  auto charts = ctx.charts();
  co_return co_await fetch_cached_bars(charts, std::move(req));
}

rt::Task<platform::Reply> fetch_earlier_chart_page(CommandContext& ctx) {
  auto req = page_request(ctx, true);
  auto charts = ctx.charts();
  co_return co_await fetch_earlier_page(charts, std::move(req));
}

rt::Task<platform::Reply> fetch_earlier_bars_binary(CommandContext& ctx) {
  auto req = page_request(ctx, false);
  auto charts = ctx.charts();
  co_return co_await fetch_earlier_bars(charts, std::move(req));
}

rt::Task<platform::Reply> compute_chart_indicators(CommandContext& ctx) {
  auto key = session_key(ctx);
  // The list is read from the payload itself and can fail here, in which case the call answers
  // with the refusal and computes nothing.
  auto requests = read_indicator_spec_list_arg(ctx.spec.name, ctx.call.payload);
  if (!requests) co_return platform::Reply::error(requests.error().refusal());
  auto charts = ctx.charts();
  auto placed = ctx.next_in();
  // The sources' settings are read until the computation answers (a benchmark's bars come
  // from a source); the formulas only until they are taken, so that a save sent after it
  // does not wait for the computation.
  Placed formulas_taken = [&ctx] { ctx.let_change_in(kFormulasLane); };
  co_return co_await compute_indicators(charts, std::move(key), std::move(*requests), std::move(placed),
                                        std::move(formulas_taken));
}

platform::Reply indicator_warmup_bars(CommandContext& ctx) {
  auto requests = read_indicator_spec_list_arg(ctx.spec.name, ctx.call.payload);
  if (!requests) return platform::Reply::error(requests.error().refusal());
  return indicator_warmup(*ctx.charts(), *requests);
}

rt::Task<platform::Reply> subscribe_live_chart_stream(CommandContext& ctx) {
  auto req = live_request(ctx);
  if (!req) co_return platform::Reply::error(req.error().refusal());
  // Channels are taken only once the request has proved readable.
  auto on_event = ctx.channel("onEvent");
  auto on_status = ctx.channel("onStatus");
  auto charts = ctx.charts();
  co_return co_await subscribe_chart_stream(charts, std::move(*req), std::move(on_event), std::move(on_status));
}

rt::Task<platform::Reply> subscribe_live_bars(CommandContext& ctx) {
  auto req = live_request(ctx);
  if (!req) co_return platform::Reply::error(req.error().refusal());
  auto on_event = ctx.channel("onEvent");
  auto charts = ctx.charts();
  co_return co_await subscribe_bars(charts, std::move(*req), std::move(on_event));
}

platform::Reply unsubscribe_live_bars(CommandContext& ctx) {
  const std::string key = own_pane(ctx, ctx.arg<std::string>("subKey"));
  // An absent subId is passed on as absent, and the reply is null whatever the streams had under
  // the key.
  ctx.charts()->live_streams()->unsubscribe(key, ctx.opt_arg<std::uint64_t>("subId"));
  return platform::Reply::null();
}

rt::Task<platform::Reply> get_adjustment_scale(CommandContext& ctx) {
  ScaleArgs args;
  args.symbol_id = ctx.arg<std::string>("symbolId");
  args.timeframe = ctx.arg<Timeframe>("timeframe");
  args.adjustment = ctx.arg<AdjustmentMode>("adjustment");
  args.session_key = session_key_or_main(ctx);
  args.as_of = ctx.opt_arg<std::int64_t>("asOfUtcMs");
  auto charts = ctx.charts();
  co_return co_await fetch_adjustment_scale(charts, std::move(args));
}

platform::Reply fetch_last_bar_meta(CommandContext& ctx) {
  return last_load_meta(*ctx.charts(), session_key_or_main(ctx), ctx.arg<std::string>("symbolId"),
                        ctx.arg<Timeframe>("timeframe"));
}

platform::Reply snapshot_session_bars(CommandContext& ctx) {
  return snapshot_pane(*ctx.charts(), session_key_or_main(ctx));
}

platform::Reply close_chart_session(CommandContext& ctx) {
  // The charts know the pane by its page-scoped key, while sync takes the page and the key as the
  // page gave it, so both forms are needed.
  const auto given = ctx.arg<std::string>("sessionKey");
  ctx.charts()->close_pane(own_pane(ctx, given));
  // The other windows hide the pane's crosshair and drop its unsaved previews.
  if (auto sync = ctx.sync()) sync->release_pane(ctx.page_serial(), given);
  return platform::Reply::null();
}

}  // namespace qx::app::bodies
