#include "charts/earlier_pages.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "charts/bar_loading.hpp"
#include "charts/chart_page.hpp"
#include "charts/indicator_compute.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/runtime/spawn.hpp"
#include "shell/app_state.hpp"

namespace qx::app::charts {

using adapters::RequestPriority;

namespace {

// A filter that rejects whole pages walks further back one page at a time; this many
// empty pages in a row end the request as "no older bars" so one scroll never turns
// into an unbounded crawl through the provider's history.
constexpr int kMaxFilteredPages = 20;
// A merge whose session keeps changing under it (indicator requests, re-adjustments)
// starts over; after this many passes the page is answered as "session changed" and the
// pane asks again later.
constexpr int kMaxMergePasses = 8;

bool same_bars(const std::vector<Bar>& a, std::size_t offset, const std::vector<Bar>& b) {
  if (a.size() - offset != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const Bar& x = a[offset + i];
    const Bar& y = b[i];
    if (x.time != y.time) return false;
    for (auto [p, q] : {std::pair{x.open, y.open}, {x.high, y.high}, {x.low, y.low}, {x.close, y.close},
                        {x.volume, y.volume}})
      if (std::bit_cast<std::uint64_t>(p) != std::bit_cast<std::uint64_t>(q)) return false;
  }
  return true;
}

struct MergeInput {
  std::optional<VwapSeed> seed;
  std::string key;
  std::vector<Bar> seam;
  std::vector<CorporateAction> actions;
  std::vector<Bar> page_bars;
  std::shared_ptr<ChartSessionRegistry> registry;
  BenchmarkTable benchmarks;
  std::uint64_t generation = 0;
  std::int64_t boundary = 0;
  std::shared_ptr<const math::DailyReference> daily_reference;
  bool page = true;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  Market market = Market::CRYPTO;
};

struct Merged {
  std::vector<Bar> bars;
  std::vector<std::uint8_t> indicator_page;
  std::uint32_t market_revision = 0;
  std::uint32_t flags = 0;
};

// Error text; none: the session changed (reason 4); or the merged page.
using MergeOutcome = tl::expected<std::optional<Merged>, std::string>;

MergeOutcome merge_chart_page_blocking(MergeInput in) {
  for (int pass = 0; pass < kMaxMergePasses; ++pass) {
    auto found = get_chart_session(*in.registry, in.key);
    if (!found) return std::optional<Merged>{};
    auto& s = **found;
    std::unique_lock lock(s.mutex);
    if (s.load_generation != in.generation || s.bars.empty() || s.bars.front().time != in.boundary)
      return std::optional<Merged>{};
    std::vector<std::pair<std::size_t, double>> seam_updates;
    for (const auto& b : in.seam) {
      auto it = std::lower_bound(s.raw_bars.begin(), s.raw_bars.end(), b.time,
                                 [](const Bar& x, std::int64_t t) { return x.time < t; });
      if (it != s.raw_bars.end() && it->time == b.time &&
          std::bit_cast<std::uint64_t>(it->volume) != std::bit_cast<std::uint64_t>(b.volume))
        seam_updates.emplace_back(static_cast<std::size_t>(it - s.raw_bars.begin()), b.volume);
    }
    const bool plain_prices = in.adjustment == AdjustmentMode::NONE || in.market == Market::CRYPTO ||
                              (in.actions.empty() && !in.daily_reference);
    if (in.page && seam_updates.empty() && s.indicator_streams.empty() && plain_prices) {
      s.bars.insert(s.bars.begin(), in.page_bars.begin(), in.page_bars.end());
      s.raw_bars.insert(s.raw_bars.begin(), in.page_bars.begin(), in.page_bars.end());
      ++s.bars_revision;
      return std::optional<Merged>(Merged{in.page_bars, {}, s.market_revision, kChartPagePrefix});
    }
    auto [copy, rx] = s.snapshot();
    for (auto [pos, volume] : seam_updates) {
      if (pos < copy->bars.size()) copy->bars[pos].volume = volume;
      if (pos < copy->raw_bars.size()) copy->raw_bars[pos].volume = volume;
    }
    const auto seen_indicator_generation = s.indicator_generation;
    const auto seen_bars_revision = s.bars_revision;
    const auto seen_reference = s.daily_reference;
    lock.unlock();

    for (const auto& [sym, series] : in.benchmarks) copy->benchmark_bars[sym] = series;
    copy->vwap_seed = in.seed;
    for (auto& stream : copy->indicator_streams) {
      const auto& spec = stream.spec();
      if (spec.get<VwapSpec>()) {
        stream.replace_engine(create_indicator_engine_plain(spec, in.market, to_anchor(in.seed)));
      } else if (spec.get<RsSpec>()) {
        stream.replace_engine(build_chart_indicator_engine(spec, in.market, in.seed, copy->symbol, copy->bars,
                                                           copy->benchmark_bars, copy->benchmark_points));
      }
    }
    if (!copy->daily_reference) copy->daily_reference = in.daily_reference;
    const std::size_t prepended =
        compute_session_indicators(*copy, in.page_bars, in.market, in.adjustment, in.actions);
    if (prepended == 0) return std::optional<Merged>{};

    lock.lock();
    if (s.load_generation != in.generation || s.bars.empty() || s.bars.front().time != in.boundary)
      return std::optional<Merged>{};
    if (s.daily_reference != seen_reference || s.indicator_generation != seen_indicator_generation ||
        s.bars_revision != seen_bars_revision)
      continue;
    bool lagged = false;
    for (;;) {
      auto msg = rx.try_recv();
      if (!msg) {
        lagged = msg.error().kind == rt::RecvError::Kind::Lagged;
        break;
      }
      compute_indicator_points(*copy, *msg);
    }
    if (lagged) continue;
    bool prefix = false;
    if (in.page && seam_updates.empty())
      prefix = in.adjustment == AdjustmentMode::NONE || in.market == Market::CRYPTO ||
               same_bars(copy->bars, prepended, s.bars);
    std::vector<std::uint8_t> indicator_page;
    if (in.page) {
      auto built = build_indicator_page(s.indicator_columns, copy->indicator_columns, prepended, copy->bars.size(),
                                        prefix, s.market_revision);
      if (!built) return tl::unexpected(built.error().message());
      indicator_page = std::move(*built);
    }
    s.vwap_seed = copy->vwap_seed;
    s.indicator_columns = std::move(copy->indicator_columns);
    s.benchmark_bars = std::move(copy->benchmark_bars);
    s.benchmark_points = std::move(copy->benchmark_points);
    s.bars = std::move(copy->bars);
    s.raw_bars = std::move(copy->raw_bars);
    s.indicator_streams = std::move(copy->indicator_streams);
    s.daily_reference = copy->daily_reference;
    s.price_factor = copy->price_factor;
    s.volume_factor = copy->volume_factor;
    ++s.bars_revision;
    Merged m;
    m.bars = prefix ? std::vector<Bar>(s.bars.begin(), s.bars.begin() + static_cast<std::ptrdiff_t>(prepended)) : s.bars;
    m.indicator_page = std::move(indicator_page);
    m.market_revision = s.market_revision;
    m.flags = prefix ? kChartPagePrefix : 0;
    return std::optional<Merged>(std::move(m));
  }
  return std::optional<Merged>{};
}

struct PagePayload {
  std::vector<std::uint8_t> bars;
  std::vector<SessionBand> bands;
  std::vector<std::uint8_t> indicators;
  std::uint32_t flags = 0;
};

tl::expected<PagePayload, std::string> chart_page_payload_blocking(const Merged& m, bool accept_compression,
                                                                   const DataHub& hub, const SymbolId& symbol,
                                                                   const Timeframe& tf) {
  PagePayload out;
  out.flags = m.flags;
  out.indicators = m.indicator_page;
  if (accept_compression && out.indicators.size() > kCompressAbove) {
    if (auto z = deflate_zlib(out.indicators); z && z->size() < out.indicators.size()) {
      out.indicators = std::move(*z);
      out.flags |= kChartPageCompressedIndicators;
    }
  }
  out.bands = hub.session_bands(symbol, tf, m.bars);
  auto bars = encode_bars_payload_with_revision(m.bars, m.market_revision);
  if (!bars) return tl::unexpected(std::string(payload_error_message(bars.error())));
  out.bars = std::move(*bars);
  return out;
}

rt::Task<void> prefetch_chart_history(SessionPtr session, std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe tf,
                                      std::uint64_t generation, std::int64_t before, std::uint64_t page_size,
                                      AdjustmentMode adjustment, std::uint64_t lookahead) {
  {
    std::lock_guard lock(session->mutex);
    if (session->load_generation != generation) co_return;
  }
  // The hub runs one flight per page, so a prefetch and a page request of the same
  // range share a single upstream fetch.
  const auto pages = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(lookahead, 1, kMaxPrefetchPages));
  (void)co_await hub->prefetch_history(symbol, tf, before, page_size, pages, adjustment);
}

ChartPageReason edge_reason(const std::optional<std::string>& notice) {
  if (notice == "start") return ChartPageReason::HistoryStart;
  if (notice == "retention") return ChartPageReason::Retention;
  return ChartPageReason::NoEarlierBars;
}

std::string empty_answer(bool page, ChartPageReason r) { return bytes_of(empty_chart_page_answer(page, r)); }

}  // namespace

std::size_t compute_session_indicators(ChartSession& s, std::vector<Bar> older, Market market,
                                       AdjustmentMode adjustment, const std::vector<CorporateAction>& actions) {
  if (!s.bars.empty()) {
    const auto first = s.bars.front().time;
    std::erase_if(older, [first](const Bar& b) { return b.time >= first; });
  }
  std::stable_sort(older.begin(), older.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  older.erase(std::unique(older.begin(), older.end(), [](const Bar& a, const Bar& b) { return a.time == b.time; }),
              older.end());
  if (older.empty()) return 0;
  s.raw_bars.insert(s.raw_bars.begin(), older.begin(), older.end());
  bool readjusted = false;
  if (market != Market::CRYPTO && adjustment != AdjustmentMode::NONE) {
    if (s.daily_reference && s.timeframe && (!actions.empty() || !s.daily_reference->daily_bars().empty())) {
      s.bars = s.daily_reference->adjust_bars(s.raw_bars, *s.timeframe, market, adjustment);
      readjusted = true;
    } else if (!s.daily_reference && !actions.empty()) {
      s.bars = math::adjust_bars(s.raw_bars, actions, adjustment);
      readjusted = true;
    }
    if (readjusted) {
      auto f = math::latest_hfq_factors(s.raw_bars, actions, adjustment);
      s.price_factor = std::isfinite(f.first) && f.first > 0 ? f.first : 1.0;
      s.volume_factor = std::isfinite(f.second) && f.second > 0 ? f.second : 1.0;
    }
  }
  if (!readjusted) s.bars.insert(s.bars.begin(), older.begin(), older.end());
  ++s.bars_revision;
  const bool closed = !s.bars.empty() && s.last_closed_bar_ms && *s.last_closed_bar_ms == s.bars.back().time;
  s.indicator_columns.clear();
  const Market engine_market = s.symbol ? s.symbol->market : market;
  for (auto& stream : s.indicator_streams) {
    if (const auto* rs = stream.spec().get<RsSpec>(); rs && s.symbol && rs->benchmark == *s.symbol)
      stream.replace_engine(build_chart_indicator_engine(stream.spec(), engine_market, s.vwap_seed, s.symbol, s.bars,
                                                         s.benchmark_bars, s.benchmark_points));
    auto records = stream.compute_history(s.bars, closed);
    append_columns(stream, records, s.indicator_columns);
  }
  return older.size();
}

rt::Task<tl::expected<std::string, std::string>> load_chart_page(std::shared_ptr<AppState> state, PageRequest req,
                                                                 Spawn spawn) {
  auto hub = state->hub;
  const auto parsed = SymbolId::parse(req.symbol_id);
  if (!parsed) co_return tl::unexpected(parsed.error().message());
  const SymbolId symbol = *parsed;
  const auto priority = req.background ? RequestPriority::Low : RequestPriority::High;

  auto found = get_chart_session(*state->chart_sessions, req.session_key);
  if (!found) co_return empty_answer(req.page, ChartPageReason::NoSession);
  const SessionPtr session = *found;

  std::int64_t boundary = 0;
  std::size_t held = 0;
  std::uint64_t generation = 0;
  SessionFilterMode filter;
  bool has_vwap = false;
  std::optional<std::string> source_id;
  bool cache_only = false;
  std::vector<std::pair<SymbolId, std::optional<BenchmarkSeries>>> benchmark_requests;
  {
    std::lock_guard lock(session->mutex);
    const auto& s = *session;
    if (s.bars.size() >= kMaxSessionBars) co_return empty_answer(req.page, ChartPageReason::SessionFull);
    if (!s.symbol || *s.symbol != symbol || s.bars.empty() || !s.timeframe || *s.timeframe != req.timeframe)
      co_return empty_answer(req.page, ChartPageReason::NoSession);
    boundary = s.bars.front().time;
    held = s.bars.size();
    generation = s.load_generation;
    filter = s.session_filter;
    for (const auto& stream : s.indicator_streams) {
      if (stream.spec().get<VwapSpec>()) has_vwap = true;
      if (const auto* rs = stream.spec().get<RsSpec>(); rs && rs->benchmark != symbol) {
        const bool seen = std::any_of(benchmark_requests.begin(), benchmark_requests.end(),
                                      [&](const auto& r) { return r.first == rs->benchmark; });
        if (!seen) {
          auto it = s.benchmark_bars.find(rs->benchmark);
          benchmark_requests.emplace_back(rs->benchmark, it == s.benchmark_bars.end()
                                                             ? std::nullopt
                                                             : std::optional<BenchmarkSeries>(it->second));
        }
      }
    }
    if (s.meta) {
      source_id = s.meta->source_id;
      cache_only = s.meta->meta.cacheNotice && s.meta->meta.cacheNotice->rfind("cache:", 0) == 0;
    }
  }

  const std::uint64_t page_size = std::min<std::uint64_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(req.limit, kMaxSessionBars - held), 1), kMaxHistoryPage);
  std::int64_t before = boundary;
  std::vector<Bar> kept;
  std::string page_source;
  bool page_from_cache = false;
  for (int round = 0;; ++round) {
    std::vector<Bar> fetched;
    if (source_id && cache_only) {
      auto bars = co_await hub->contiguous_cached_bars(req.timeframe, *source_id, symbol, before, page_size);
      if (!bars) co_return tl::unexpected(bars.error().message());
      fetched = std::move(*bars);
      page_from_cache = true;
      page_source = *source_id;
    } else {
      auto page = co_await hub->history(symbol, req.timeframe, before, page_size, req.adjustment, priority);
      if (!page) co_return tl::unexpected(page.error().message());
      fetched = std::move(page->bars);
      page_from_cache = page->from_cache;
      page_source = std::move(page->source_key);
    }
    if (source_id && page_source != *source_id) co_return tl::unexpected(std::string(kSourceChanged));
    kept = fetched;
    if (!filter.is_all() && !kept.empty()) {
      const auto f = make_session_filter(*hub, filter, symbol, req.timeframe,
                                         std::pair(kept.front().time, kept.back().time));
      std::erase_if(kept, [&](const Bar& b) { return !session_filter_accepts(f, b.time); });
    }
    if (!kept.empty() || fetched.empty() || fetched.front().time >= before) break;
    if (round + 1 >= kMaxFilteredPages) break;
    before = fetched.front().time;
    // Each further page re-checks that the pane was not reloaded in the meantime.
    std::lock_guard lock(session->mutex);
    if (session->load_generation != generation) co_return empty_answer(req.page, ChartPageReason::NoSession);
  }
  if (kept.empty()) {
    co_return empty_answer(req.page, edge_reason(hub->history_edge_notice(symbol, req.timeframe, before, req.adjustment)));
  }

  if (!cache_only && req.page && req.lookahead > 0 && kept.size() + held < kMaxSessionBars) {
    auto again = get_chart_session(*state->chart_sessions, req.session_key);
    if (!again) co_return tl::unexpected(again.error());
    spawn(prefetch_chart_history(*again, hub, symbol, req.timeframe, generation, kept.front().time, page_size,
                                 req.adjustment, req.lookahead));
  }

  std::vector<CorporateAction> actions;
  if (req.adjustment != AdjustmentMode::NONE && symbol.market != Market::CRYPTO)
    actions = co_await hub->blocking_pool().run([&] { return hub->cached_corporate_actions(symbol); });
  auto reference = hub->daily_reference(symbol);

  std::optional<VwapSeed> seed;
  if (has_vwap) {
    // The page's first bar in the pane's adjustment, against the session's newest raw bar.
    Bar first = kept.front();
    if (req.adjustment != AdjustmentMode::NONE) {
      std::lock_guard lock(session->mutex);
      if (reference) {
        const auto ref_time = session->raw_bars.empty() ? first.time : session->raw_bars.back().time;
        const auto f = reference->factors_at(ref_time, req.timeframe, symbol.market, req.adjustment);
        first = reference->adjust_bar(kept.front(), req.timeframe, symbol.market, f.first, f.second);
      } else if (!actions.empty()) {
        std::vector<Bar> all = kept;
        all.insert(all.end(), session->raw_bars.begin(), session->raw_bars.end());
        first = math::adjust_bars(all, actions, req.adjustment).front();
      }
    }
    seed = co_await gather_vwap_seed(hub, symbol, req.timeframe, req.adjustment, filter, first, kept.front(), 1);
  }

  BenchmarkTable benchmarks;
  for (auto& [bench, cached] : benchmark_requests) {
    if (!cached) {
      const auto adj = bench.market == Market::CRYPTO    ? AdjustmentMode::NONE
                       : symbol.market == Market::CRYPTO ? AdjustmentMode::QFQ
                                                         : req.adjustment;
      auto series = co_await request_chart_history(state, bench, req.timeframe, adj, kept.front().time, boundary,
                                                   kept.size() + held, std::nullopt);
      if (series) benchmarks.emplace(bench, std::move(*series));
    } else {
      if (!cached->bars.empty() && !cached->exhausted && kept.front().time < cached->bars.front().time)
        co_await extend_benchmark_history(state, bench, *cached, kept.front().time);
      benchmarks.emplace(bench, std::move(*cached));
    }
  }

  auto seam = hub->cached_bucket_minutes(symbol, req.timeframe, page_source, boundary, kept);

  MergeInput in;
  in.seed = seed;
  in.key = req.session_key;
  in.seam = std::move(seam);
  in.actions = std::move(actions);
  in.page_bars = kept;
  in.registry = state->chart_sessions;
  in.benchmarks = std::move(benchmarks);
  in.generation = generation;
  in.boundary = boundary;
  in.daily_reference = reference;
  in.page = req.page;
  in.adjustment = req.adjustment;
  in.market = symbol.market;
  auto merged = co_await hub->blocking_pool().run([&] {
    return merge_chart_page_blocking(std::move(in));
  });
  if (!merged) co_return tl::unexpected(merged.error());
  if (!*merged) co_return empty_answer(req.page, ChartPageReason::NoSession);
  auto m = std::make_shared<Merged>(std::move(**merged));
  const bool accept = req.accept_compression;
  const Timeframe tf = req.timeframe;
  auto payload = co_await hub->blocking_pool().run(
      [&] { return chart_page_payload_blocking(*m, accept, *hub, symbol, tf); });
  if (!payload) co_return tl::unexpected(payload.error());

  auto last = get_chart_session(*state->chart_sessions, req.session_key);
  if (!last) co_return empty_answer(req.page, ChartPageReason::NoSession);
  auto& s = **last;
  std::lock_guard lock(s.mutex);
  if (s.load_generation != generation) co_return empty_answer(req.page, ChartPageReason::NoSession);
  const bool prefix = (payload->flags & kChartPagePrefix) != 0;
  if (s.meta) {
    auto& meta = s.meta->meta;
    auto collected = collect_reported_volumes(*hub, s, math::kTimeMin, prefix ? boundary - 1 : math::kTimeMax);
    if (prefix) {
      for (const auto& p : meta.reportedVolumes)
        if (p.first >= boundary) collected.push_back(p);
    }
    meta.reportedVolumes = std::move(collected);
    if (prefix) {
      std::vector<SessionBand> bands = payload->bands;
      const auto shift = static_cast<std::uint64_t>(m->bars.size());
      for (auto band : meta.sessionBands) {
        band.startIndex += shift;
        band.endIndex += shift;
        if (!bands.empty() && bands.back().kind == band.kind && band.startIndex == bands.back().endIndex + 1) {
          bands.back().endIndex = band.endIndex;
        } else {
          bands.push_back(band);
        }
      }
      meta.sessionBands = std::move(bands);
    } else {
      meta.sessionBands = payload->bands;
    }
    meta.fromCache = page_from_cache;
    meta.providerId = provider_of(page_source);
  }
  if (!req.page) co_return bytes_of(payload->bars);
  co_return bytes_of(encode_chart_page_answer(payload->bars, payload->indicators, payload->flags, boundary,
                                              ChartPageReason::EarlierBars, s.meta ? &s.meta->meta : nullptr));
}

}  // namespace qx::app::charts

namespace qx::app::bodies {

using namespace qx::app::charts;

namespace {

PageRequest read_page_request(CommandContext& ctx, bool page) {
  PageRequest r;
  r.symbol_id = ctx.arg<std::string>("symbolId");
  r.timeframe = ctx.arg<Timeframe>("timeframe");
  r.limit = ctx.arg<std::uint64_t>("limit");
  r.adjustment = ctx.opt_arg<AdjustmentMode>("adjustment").value_or(AdjustmentMode::NONE);
  r.session_key = ctx.opt_arg<std::string>("sessionKey").value_or(std::string(kMainPane));
  r.background = ctx.opt_arg<bool>("background").value_or(false);
  r.page = page;
  if (page) {
    r.lookahead = ctx.opt_arg<std::uint64_t>("lookahead").value_or(0);
    r.accept_compression = ctx.opt_arg<bool>("acceptCompression").value_or(false);
  }
  return r;
}

Spawn spawner(CommandContext& ctx) {
  App* app = &ctx.app;
  return [app](rt::Task<void> t) { app->runtime().spawn_detached(std::move(t)); };
}

}  // namespace

rt::Task<platform::Reply> fetch_earlier_chart_page(CommandContext& ctx) {
  auto req = read_page_request(ctx, true);
  const auto symbol = SymbolId::parse(req.symbol_id);
  if (!symbol) co_return api_error_reply(load_error(symbol.error().message()));
  auto state = ctx.state;
  auto r = co_await load_chart_page(state, std::move(req), spawner(ctx));
  if (r) co_return platform::Reply::binary(std::move(*r));
  ApiError e{"HISTORY", std::move(r.error()), std::nullopt};
  if (auto wait = state->hub->retry_after(*symbol)) {
    const auto ns = wait->count();
    e.retryAfterMs = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1000000u;
  }
  co_return api_error_reply(e);
}

rt::Task<platform::Reply> fetch_earlier_bars_binary(CommandContext& ctx) {
  auto req = read_page_request(ctx, false);
  auto r = co_await load_chart_page(ctx.state, std::move(req), spawner(ctx));
  if (!r) co_return platform::Reply::error(r.error());
  co_return platform::Reply::binary(std::move(*r));
}

}  // namespace qx::app::bodies
