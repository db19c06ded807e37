/*
 * Fetches bar history for a pane, stores it in the pane's session and answers with the encoded
 * bars. The three fetch functions first open a load on the session, which yields a generation
 * number, and then get history from the hub or its cache. Successful answers all pass through
 * load_chart_bars, which filters, encodes and stores them. The generation is compared again under
 * the session's mutex before the store, so an older load cannot overwrite the bars of a newer one.
 * The pane and plan loads are raced against the end of their load, while the cached load is simply
 * awaited.
 */
#include "charts/bar_loading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "charts/chart_service.hpp"
#include "charts/load_end_race.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/bar_payload.hpp"
#include "qx/model/json_write.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::app::charts {

using adapters::MarketError;
using adapters::MarketErrorKind;
using adapters::RequestPriority;

namespace {

// A session filter that throws every bar of the newest pages away would otherwise walk
// back page after page to the start of the provider's history; a pane asking for
// regular hours of a symbol that had none for this many pages shows the last answer.
constexpr std::uint32_t kMaxWalkBackPages = 20;

// Zero, negative and NaN factors fail the comparison and infinity fails isfinite; each becomes
// 1.0, which leaves prices and volumes unscaled.
double sane_factor(double f) { return std::isfinite(f) && f > 0.0 ? f : 1.0; }

// Removes rejected bars from the raw and the shown list alike, so the two keep matching index by
// index. A mode that accepts everything returns at once and keeps the session bands that came with
// the answer.
void filter_history(const DataHub& hub, const SymbolId& symbol, const Timeframe& tf, SessionFilterMode mode,
                    ChartHistory& h) {
  if (mode.is_all()) return;
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  // The range relies on the bars being in ascending order. Without bars it stays unset, since
  // front and back may not be called on an empty vector.
  if (!h.raw_bars.empty()) range = std::pair(h.raw_bars.front().time, h.raw_bars.back().time);
  const auto f = make_session_filter(hub, mode, symbol, tf, range);
  // One verdict per raw bar, reused by index for the shown bars. With three raw bars and verdicts
  // no, yes, yes, shown bars 1 and 2 stay; a fourth shown bar lies past the verdicts and is judged
  // by its own time.
  std::vector<bool> keep(h.raw_bars.size());
  for (std::size_t i = 0; i < h.raw_bars.size(); ++i) keep[i] = session_filter_accepts(f, h.raw_bars[i].time);
  std::vector<Bar> raw, shown;
  for (std::size_t i = 0; i < h.raw_bars.size(); ++i)
    if (keep[i]) raw.push_back(h.raw_bars[i]);
  // The shown bars carry the same times as the raw ones.
  for (std::size_t i = 0; i < h.bars.size(); ++i)
    if (i < keep.size() ? keep[i] : session_filter_accepts(f, h.bars[i].time)) shown.push_back(h.bars[i]);
  h.raw_bars = std::move(raw);
  h.bars = std::move(shown);
  // Computed from the filtered raw bars, so it has to follow the assignment of raw_bars; otherwise
  // it would be given bars that are no longer there.
  h.session_bands = hub.session_bands(symbol, tf, h.raw_bars);
}

// Whether the session filter keeps any of the bars (ascending, at least one).
bool filter_keeps_any(const DataHub& hub, SessionFilterMode mode, const SymbolId& symbol, const Timeframe& tf,
                      std::span<const Bar> bars) {
  const auto f = make_session_filter(hub, mode, symbol, tf, std::pair(bars.front().time, bars.back().time));
  return std::any_of(bars.begin(), bars.end(), [&](const Bar& b) { return session_filter_accepts(f, b.time); });
}

// Whether the history source of the symbol is no longer `answered`. Read before asking
// whether the page's later change has started: a change that moved it on has.
bool source_moved_on(const DataHub& hub, const SymbolId& symbol, AdjustmentMode adjustment,
                     const std::string& answered) {
  const auto current = hub.history_source_key(symbol, adjustment);
  // A failed lookup counts as moved on, so a load is not stored on the strength of a source that
  // can't be confirmed.
  return !current || *current != answered;
}

bool any_extended_kind(const std::vector<SessionBand>& bands) {
  return std::any_of(bands.begin(), bands.end(), [](const SessionBand& b) {
    return b.kind == SessionKind::OVERNIGHT || b.kind == SessionKind::PRE || b.kind == SessionKind::POST;
  });
}

}  // namespace

// Copies by range rather than as a C string, so zero bytes inside the payload survive.
std::string bytes_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string history_source_id(const ChartHistory& h) { return h.cache_key.empty() ? h.source_key : h.cache_key; }

// An id without "@" comes back whole, because substr cuts the missing position down to the end:
// "abc@host" gives "abc", and "abc" gives "abc".
std::string provider_of(std::string_view source_id) {
  return std::string(source_id.substr(0, source_id.find('@')));
}

ApiError load_error(Refusal why) {
  // Copied before `why` is moved, so the message and the refusal both carry the text.
  std::string message = why.text;
  return ApiError{"LOAD", std::move(message), std::nullopt, std::move(why)};
}

platform::Reply api_error_reply(const ApiError& e) {
  return platform::Reply::error_value(json::to_json_text(write_api_error_json_value(e)), e.why);
}

// Sorts a provider error into the codes sent to the page. A retry delay is set only for network
// failures, timeouts and rate limits; the other kinds leave it unset.
ApiError chart_api_error(const DataHub& hub, const SymbolId& symbol, const MarketError& error) {
  ApiError e;
  e.why = error.refusal();
  e.message = e.why.text;
  switch (error.kind) {
    case MarketErrorKind::ProviderDisabled: e.code = "SOURCE_DISABLED"; break;
    case MarketErrorKind::RequestTimedOut:
    case MarketErrorKind::Network:
      e.code = "NETWORK";
      e.retryAfterMs = 30000;
      break;
    case MarketErrorKind::RateLimited: {
      e.code = "RATE_LIMITED";
      const auto wait = hub.retry_after(symbol);
      if (!wait) {
        // The delay used when the hub can name no wait for this symbol.
        e.retryAfterMs = 2000;
      } else {
        const auto ns = wait->count();
        // Whole milliseconds, at least 1 so the pane never retries at once.
        std::uint64_t ms = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1000000u;
        e.retryAfterMs = std::max<std::uint64_t>(ms, 1);
      }
      break;
    }
    default: e.code = "MARKET_DATA"; break;
  }
  return e;
}

namespace {

// What a load adds to its bars before they go to the session.
struct LoadAdditions {
  // Corporate actions for backward adjustment, when no daily reference adjusts.
  std::vector<CorporateAction> actions;
  // Factors of the newest bar.
  std::pair<double, double> factors{1.0, 1.0};
  // Unset when the filtered history is empty or neither of the two rows looked at is closed.
  std::optional<std::int64_t> last_closed;
};

// The newest closed bar at or before `newest`, from the market cache.
rt::Task<tl::expected<std::optional<std::int64_t>, ChartError>> newest_closed_bar(
    ChartService& charts, const std::string& source_id, const SymbolId& symbol, const Timeframe& timeframe,
    std::int64_t newest) {
  // One is added so that the bar at `newest` itself falls inside the "before" bound: 1000 becomes
  // 1001. The addition saturates, so the largest time does not overflow.
  const auto before = math::sat_add(newest, 1);
  auto cache = charts.store();
  // Two rows are enough to step past a newest bar that is still forming and reach the one before
  // it.
  auto rows = co_await charts.hub()->history().blocking_pool().run(
      [&] { return cache->bar_rows_before(source_id, symbol, timeframe, before, 2); });
  if (!rows) co_return tl::unexpected(ChartError::storage(rows.error()));
  std::optional<std::int64_t> last_closed;
  // Takes the latest closed time whatever order the rows come in. Finding none is an empty result,
  // not an error.
  for (const auto& r : *rows)
    if (r.is_closed && (!last_closed || r.bar.time > *last_closed)) last_closed = r.bar.time;
  co_return last_closed;
}

// Under the session's lock.
void store_loaded_bars(ChartSession& s, const SymbolId& symbol, const Timeframe& timeframe, AdjustmentMode adjustment,
                       SessionFilterMode mode, LoadAdditions loaded, ChartHistory& history) {
  ++s.bars_revision;
  s.symbol = symbol;
  s.timeframe = timeframe;
  s.bars = std::move(history.bars);
  s.raw_bars = std::move(history.raw_bars);
  // The benchmark data belonged to the bars just replaced.
  s.benchmark_bars.clear();
  s.benchmark_points.clear();
  // The factors of the load and the current ones start out equal; they are 1.0 unless backward
  // adjustment worked out others.
  s.load_price_factor = s.price_factor = sane_factor(loaded.factors.first);
  s.load_volume_factor = s.volume_factor = sane_factor(loaded.factors.second);
  // Has to come after the new bars are in place, since each stream recomputes its whole history
  // from them.
  for (auto& stream : s.indicator_streams) stream.compute_history(s.bars, false);
  s.last_closed_bar_ms = loaded.last_closed;
  s.corporate_actions = std::move(loaded.actions);
  s.daily_reference = history.daily_reference;
  s.adjustment = adjustment;
  s.session_filter = mode;
}

// Moves the session bands out of the history, so they can't be read from it afterwards. It runs
// after filtering, which may have replaced them.
SessionMeta session_meta(const std::string& source_id, ChartHistory& history, bool extended_hours) {
  SessionMeta m;
  m.source_id = source_id;
  m.source_key = history.source_key;
  m.meta.sessionBands = std::move(history.session_bands);
  m.meta.providerId = provider_of(source_id);
  m.meta.cacheNotice = history.cache_notice;
  m.meta.extendedVolumeIncomplete = history.extended_volume_incomplete;
  m.meta.fromCache = history.from_cache;
  m.meta.deltaPending = history.delta_pending;
  m.meta.supportsWebsocket = history.supports_websocket;
  m.meta.supportsExtendedHours = extended_hours;
  return m;
}

}  // namespace

// Works on its own copy of the history and touches the session only once everything that can fail
// beforehand has succeeded. `sources` is held by reference, and its default value lives only until
// the end of the caller's full expression, so await the task in the same expression that creates
// it.
rt::Task<tl::expected<std::string, ChartError>> load_chart_bars(std::shared_ptr<ChartService> charts, std::string key,
                                                                std::uint64_t generation, SymbolId symbol,
                                                                Timeframe timeframe, AdjustmentMode adjustment,
                                                                ChartHistory history, SessionFilterMode mode,
                                                                bool extended_hours, const SourceTurn& sources) {
  auto& hub = *charts->hub();
  // The pane's source must still be the one that answered, unless the page has since
  // changed it, after the load.
  if (source_moved_on(hub, symbol, adjustment, history.source_key) && !sources.was_overtaken())
    co_return tl::unexpected(ChartError::superseded(kSourceChanged));

  LoadAdditions loaded;
  // Actions are left empty for crypto, for unadjusted panes and where a daily reference does the
  // adjusting.
  if (adjustment != AdjustmentMode::NONE && symbol.market != Market::CRYPTO && !history.daily_reference)
    loaded.actions = hub.history().cached_corporate_actions(symbol);
  // Must precede the filter: the factors belong to the newest bar loaded, even when the session
  // filter is about to drop that bar.
  if (adjustment == AdjustmentMode::HFQ && !loaded.actions.empty())
    loaded.factors = math::latest_hfq_factors(history.raw_bars, loaded.actions, adjustment);
  filter_history(hub, symbol, timeframe, mode, history);

  const std::string source_id = history_source_id(history);
  if (!history.raw_bars.empty()) {
    // The task holds references to these arguments. They all live in this coroutine's frame, which
    // outlasts the await on the next line.
    auto finding = newest_closed_bar(*charts, source_id, symbol, timeframe, history.raw_bars.back().time);
    auto found = co_await std::move(finding);
    if (!found) co_return tl::unexpected(found.error());
    loaded.last_closed = *found;
  }

  // The payload, before any lock.
  auto payload = encode_bars_payload(history.bars);
  // An encoding failure returns here, before the session is changed, so the pane keeps its earlier
  // bars.
  if (!payload) co_return tl::unexpected(ChartError::encoding(std::string(payload_error_message(payload.error()))));

  // Looked up only now, after the await above, because the pane may have been closed or its
  // session replaced in the meantime.
  auto session = get_chart_session(*charts->sessions(), key);
  if (!session) co_return tl::unexpected(session.error());
  {
    auto& s = **session;
    std::lock_guard lock(s.mutex);
    // Stored only for our own generation.
    if (s.load_generation != generation) co_return tl::unexpected(ChartError::superseded(kLoadSuperseded));
    // Moves the bars out of `history`; the payload was encoded from them earlier, and the meta
    // below reads only the fields left behind.
    store_loaded_bars(s, symbol, timeframe, adjustment, mode, std::move(loaded), history);
    s.meta = session_meta(source_id, history, extended_hours);
    // Comes last under the lock because it reads the bars just stored and writes into the meta
    // just set. The bounds cover the whole time range.
    s.meta->meta.reportedVolumes = collect_reported_volumes(hub, s, math::kTimeMin, math::kTimeMax);
  }

  // The key must still name the session we wrote.
  auto again = get_chart_session(*charts->sessions(), key);
  if (!again) co_return tl::unexpected(again.error());
  // Compares the objects, not the keys: a session replaced under the same key is a different
  // object. The bars then went into the old one, and the load fails instead of answering for the
  // new one.
  if (again->get() != session->get()) co_return tl::unexpected(ChartError::superseded(kLoadSuperseded));
  co_return bytes_of(*payload);
}

// ---- the loads the commands ask for ----------------------------------------------------------

namespace {

using adapters::RequestPriority;

platform::Reply bars_reply(tl::expected<std::string, ChartError> r) {
  if (!r) return api_error_reply(load_error(std::move(r.error().why)));
  return platform::Reply::binary(std::move(*r));
}

// Re-reads the generation between pages of a walk back, so a superseded load stops.
std::optional<ChartError> generation_check(ChartService& charts, const std::string& key, std::uint64_t generation) {
  auto s = get_chart_session(*charts.sessions(), key);
  // A session that is gone stops the walk just as a newer generation does.
  if (!s) return s.error();
  std::lock_guard lock((*s)->mutex);
  if ((*s)->load_generation != generation) return ChartError::superseded(kLoadSuperseded);
  return std::nullopt;
}

rt::Task<ChartReply> load_pane_bars(std::shared_ptr<ChartService> charts, BarsRequest req, std::uint64_t gen,
                                    SymbolId symbol_id);

}  // namespace

rt::Task<ChartReply> fetch_chart_bars(std::shared_ptr<ChartService> charts, BarsRequest req) {
  const std::string key = req.session_key;
  LoadFilling filling;
  // Opened before the symbol is parsed, so an unreadable symbol still ends the load that came
  // before.
  const auto opened = open_chart_load(*charts, key, &filling);
  // Called whether or not opening succeeded and before the first suspension, so the caller learns
  // of it on the failure path too.
  if (req.placed) req.placed();
  if (!opened) co_return ChartReply{api_error_reply(load_error(opened.error().why)), {}};
  const auto symbol = SymbolId::parse(req.symbol_id);
  if (!symbol) co_return ChartReply{api_error_reply(load_error(symbol.error().refusal())), {}};
  auto end = opened->end;
  auto loaded = co_await until_load_ends(end, load_pane_bars(charts, std::move(req), opened->generation, *symbol));
  // An empty result means the load's end came first; the text for the page is then taken from that
  // end.
  if (!loaded) co_return ChartReply{api_error_reply(load_error(ended_text(*end))), {}};
  co_return std::move(*loaded);
}

namespace {

// Gets the history, decides whether the symbol has extended hours, walks back if the chosen filter
// would empty the pane, then hands over to load_chart_bars. Errors from the provider get a code by
// kind, while a superseded load is reported as a load error.
rt::Task<ChartReply> load_pane_bars(std::shared_ptr<ChartService> charts, BarsRequest req, std::uint64_t gen,
                                    SymbolId symbol_id) {
  auto& hub = *charts->hub();
  const std::string key = req.session_key;
  const std::optional<SymbolId> symbol = std::move(symbol_id);
  const auto tf = req.timeframe;
  const auto limit = req.limit;
  const auto adjustment = req.adjustment;
  const bool force = req.force_refresh;
  const bool progressive = req.progressive;
  const auto regular_hours = req.regular_hours;
  const bool background = req.background;
  ChartReply out;

  // The callback refers to `req`, which stays in this coroutine's frame while the call is awaited.
  // Background panes ask at normal priority, others at high.
  auto answer = co_await hub.history().adjusted_history(
      *symbol, tf, limit, adjustment, progressive ? HistoryLoadMode::PROGRESSIVE : HistoryLoadMode::FULL, force,
      background ? RequestPriority::Normal : RequestPriority::High,
      /*caller_starts_refresh=*/true, [&req] { req.sources.take(); });
  if (!answer) co_return ChartReply{api_error_reply(chart_api_error(hub, *symbol, answer.error())), {}};
  // Stale cached bars go to the pane first; the refresh behind them starts once they have.
  if (answer->refresh_since) {
    // Captures by value, since it runs after the reply, when this coroutine's frame may be gone.
    out.after_reply = [spawn = charts->spawn(), hub = charts->hub(), symbol = *symbol, tf,
                       since = *answer->refresh_since,
                       adjustment] { spawn(refresh_behind(hub->history().shared(), symbol, tf, since, adjustment)); };
  }

  bool extended = false;
  // Extended hours are considered only for intraday US charts whose source supports websockets.
  // The bands of the answer are tried first; the hub's session kinds are asked only when those
  // show none.
  if (symbol->market == Market::US && hub.supports_websocket(*symbol) && is_intraday(tf)) {
    extended = any_extended_kind(answer->session_bands);
    if (!extended) {
      for (auto k : hub.session_kinds_for(*symbol, tf))
        if (k == SessionKind::OVERNIGHT || k == SessionKind::PRE || k == SessionKind::POST) extended = true;
    }
  }
  SessionFilterMode mode;
  // The mode keeps its default unless extended hours exist and the request states a choice: true
  // keeps regular hours only, false selects the extended mode.
  if (extended && regular_hours) mode = *regular_hours ? SessionFilterMode::regular_only() : SessionFilterMode::extended();

  // Walk back while the filter would leave the pane empty; the pane shows the oldest page.
  if (!mode.is_all()) {
    // Keeps the page size between 1 and the page maximum, so a limit of 0 still asks for one bar
    // instead of 0, the value that ends the walk.
    const std::uint64_t want = std::max<std::uint64_t>(1, std::min<std::uint64_t>(limit, kMaxHistoryPage));
    std::optional<ChartError> stop;
    WalkBackRequest walk{.symbol = *symbol,
                         .timeframe = tf,
                         .adjustment = adjustment,
                         .daily_reference = answer->daily_reference,
                         .next_page = [&](std::span<const Bar> oldest, std::uint64_t) -> std::uint64_t {
                           // Ends the walk with 0 as soon as the oldest page holds a single bar
                           // the filter accepts; otherwise another page is requested.
                           return filter_keeps_any(hub, mode, *symbol, tf, oldest) ? 0 : want;
                         },
                         .max_pages = kMaxWalkBackPages,
                         .priority = RequestPriority::Normal,
                         .volumes = WalkBackVolumes::EACH_PAGE,
                         .cancelled = [&] {
                           // The callback can only answer yes or no, so the reason is kept in
                           // `stop` for the error reply after the walk.
                           stop = generation_check(*charts, key, gen);
                           return stop.has_value();
                         }};
    auto walked = co_await walk_back(hub.history(), std::move(walk), answer->raw_bars);
    if (walked.stopped_by) co_return ChartReply{api_error_reply(chart_api_error(hub, *symbol, *walked.stopped_by)), {}};
    if (walked.cancelled) co_return ChartReply{api_error_reply(load_error(stop->message())), {}};
    // With no page walked the first answer stands. Otherwise both lists are replaced together,
    // because filter_history matches them by index.
    if (walked.pages > 0) {
      answer->raw_bars = std::move(walked.raw_bars);
      answer->bars = std::move(walked.bars);
      // Stays true only when the first answer and the walk both came from the cache.
      answer->from_cache = answer->from_cache && walked.from_cache;
    }
  }

  out.reply = bars_reply(co_await load_chart_bars(charts, key, gen, *symbol, tf, adjustment, std::move(*answer), mode,
                                                  extended, req.sources));
  co_return out;
}

rt::Task<platform::Reply> load_plan_bars(std::shared_ptr<ChartService> charts, PlanBarsRequest req, std::uint64_t gen);

}  // namespace

rt::Task<platform::Reply> fetch_plan_bars(std::shared_ptr<ChartService> charts, PlanBarsRequest req) {
  // Copied because `req` is moved into the load below.
  const std::string key = req.session_key;
  LoadFilling filling;
  const auto opened = open_chart_load(*charts, key, &filling);
  if (req.placed) req.placed();
  if (!opened) co_return api_error_reply(load_error(opened.error().why));
  auto end = opened->end;
  auto loaded = co_await until_load_ends(end, load_plan_bars(charts, std::move(req), opened->generation));
  if (!loaded) co_return api_error_reply(load_error(ended_text(*end)));
  co_return std::move(*loaded);
}

namespace {

// Builds the plan's window in up to three steps: the first answer, a refresh when cached bars are
// behind, and a walk back when bars are still missing. After a refresh or a walk the bars are read
// again from the cache, so the answer is one joined series.
rt::Task<platform::Reply> load_plan_bars(std::shared_ptr<ChartService> charts, PlanBarsRequest req, std::uint64_t gen) {
  auto& hub = *charts->hub();
  const std::string key = req.session_key;
  const auto symbol = req.symbol;
  const auto tf = req.timeframe;
  const auto adjustment = req.adjustment;
  const auto filter = req.filter;

  auto answer = co_await hub.history().adjusted_history(symbol, tf, kPlanBars, adjustment,
                                                        HistoryLoadMode::FULL_NO_REFRESH, false, RequestPriority::High);
  if (!answer) co_return api_error_reply(chart_api_error(hub, symbol, answer.error()));
  // Applies only when there are bars and newer ones are pending; an empty answer goes on as it is.
  if (!answer->raw_bars.empty() && answer->delta_pending) {
    auto refreshed = co_await hub.history().plan_bars(symbol, tf, adjustment, false);
    // Only the success of the refresh matters here; the bars themselves come from the cache read
    // that follows.
    if (!refreshed) co_return api_error_reply(chart_api_error(hub, symbol, refreshed.error()));
    auto cached = hub.history().cached_history(symbol, tf, kPlanBars, adjustment);
    if (!cached) co_return api_error_reply(chart_api_error(hub, symbol, cached.error()));
    answer = std::move(cached);
  }
  // Tests the answer as it stands now, which may be the one re-read after the refresh. An answer
  // that did not come from the cache is not extended.
  if (answer->from_cache) {
    // No page cap: every page brings at least one of the missing bars.
    WalkBackRequest walk{.symbol = symbol,
                         .timeframe = tf,
                         .adjustment = adjustment,
                         .daily_reference = answer->daily_reference,
                         .next_page = [](std::span<const Bar>, std::uint64_t held) -> std::uint64_t {
                           // Testing `held` first keeps the unsigned subtraction from wrapping.
                           // When 300 bars are missing and a page may hold more, 300 are
                           // requested; when more are missing than a page holds, one full page is.
                           return held >= kPlanBars ? 0 : std::min<std::uint64_t>(kPlanBars - held, kMaxHistoryPage);
                         },
                         .priority = RequestPriority::Normal,
                         .volumes = WalkBackVolumes::ONCE_AT_END,
                         // A superseded plan load is caught where its bars are stored.
                         .cancelled = nullptr};
    auto walked = co_await walk_back(hub.history(), std::move(walk), answer->raw_bars);
    // A source that cannot give earlier bars leaves the plan the bars it has; the pages
    // that came are read back from the cache, joined to the held bars and repaired there.
    if (walked.pages > 0) {
      auto cached = hub.history().cached_history(symbol, tf, kPlanBars, adjustment);
      if (!cached) co_return api_error_reply(chart_api_error(hub, symbol, cached.error()));
      answer = std::move(cached);
    }
  }
  // Without a filter the plan shows bars of every session kind.
  const auto mode = filter ? SessionFilterMode::only_kind(*filter) : SessionFilterMode::all();
  co_return bars_reply(
      co_await load_chart_bars(charts, key, gen, symbol, tf, adjustment, std::move(*answer), mode, false));
}

}  // namespace

// Answers from the cache without asking the provider. The load is not raced against its end, so a
// superseded one runs on until the generation check in load_chart_bars rejects it. Errors go out
// as plain refusals, not as the ApiError object of the other loads.
rt::Task<platform::Reply> fetch_cached_bars(std::shared_ptr<ChartService> charts, BarsRequest req) {
  auto hub = charts->hub();
  const std::string key = req.session_key;
  LoadFilling filling;
  const auto opened = reset_chart_session(*charts, key, &filling);
  if (req.placed) req.placed();
  if (!opened) co_return platform::Reply::error(opened.error().refusal());
  const auto gen = *opened;
  const auto symbol = SymbolId::parse(req.symbol_id);
  if (!symbol) co_return platform::Reply::error(symbol.error().refusal());
  const auto tf = req.timeframe;
  const auto limit = req.limit;
  const auto adjustment = req.adjustment;
  const SymbolId sym = *symbol;
  // Cache reads block, so this one runs on the blocking pool; the captured locals stay alive in
  // the frame while it is awaited.
  auto answer = co_await hub->history().blocking_pool().run(
      [&] { return hub->history().cached_history(sym, tf, limit, adjustment); });
  if (!answer) co_return platform::Reply::error(answer.error().refusal());
  auto r = co_await load_chart_bars(charts, key, gen, sym, tf, adjustment, std::move(*answer), SessionFilterMode::all(),
                                    false);
  if (!r) co_return platform::Reply::error(r.error().refusal());
  co_return platform::Reply::binary(std::move(*r));
}

}  // namespace qx::app::charts
