#include "charts/earlier_pages.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "charts/bar_loading.hpp"
#include "charts/chart_page.hpp"
#include "charts/chart_service.hpp"
#include "charts/indicator_compute.hpp"
#include "charts/load_end_race.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/runtime/spawn.hpp"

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

// Error text; none: the session changed (answered as no session); or the merged page.
using MergeOutcome = tl::expected<std::optional<Merged>, ChartError>;

// The session is still the one the page was fetched for, with its oldest bar where it was.
bool merges_onto(const ChartSession& s, const MergeInput& in) {
  return s.load_generation == in.generation && !s.bars.empty() && s.bars.front().time == in.boundary;
}

// The held bars whose volume the page's seam buckets correct: (index in raw bars, volume).
std::vector<std::pair<std::size_t, double>> seam_volume_updates(const std::vector<Bar>& raw_bars,
                                                                const std::vector<Bar>& seam) {
  std::vector<std::pair<std::size_t, double>> out;
  for (const auto& b : seam) {
    auto it = std::lower_bound(raw_bars.begin(), raw_bars.end(), b.time,
                               [](const Bar& x, std::int64_t t) { return x.time < t; });
    if (it != raw_bars.end() && it->time == b.time &&
        std::bit_cast<std::uint64_t>(it->volume) != std::bit_cast<std::uint64_t>(b.volume))
      out.emplace_back(static_cast<std::size_t>(it - raw_bars.begin()), b.volume);
  }
  return out;
}

bool plain_prices(const MergeInput& in) {
  return in.adjustment == AdjustmentMode::NONE || in.market == Market::CRYPTO ||
         (in.actions.empty() && !in.daily_reference);
}

// Nothing to recompute: the page goes in front of the session as it is.
Merged prepend_page(ChartSession& s, const std::vector<Bar>& page_bars) {
  s.bars.insert(s.bars.begin(), page_bars.begin(), page_bars.end());
  s.raw_bars.insert(s.raw_bars.begin(), page_bars.begin(), page_bars.end());
  ++s.bars_revision;
  return Merged{page_bars, {}, s.market_revision, kChartPagePrefix};
}

void apply_seam_volumes(ChartSession& copy, const std::vector<std::pair<std::size_t, double>>& updates) {
  for (auto [pos, volume] : updates) {
    if (pos < copy.bars.size()) copy.bars[pos].volume = volume;
    if (pos < copy.raw_bars.size()) copy.raw_bars[pos].volume = volume;
  }
}

// The engines that depend on how far back the history reaches start anew on the copy.
void restart_history_engines(ChartSession& copy, const MergeInput& in) {
  for (const auto& [sym, series] : in.benchmarks) copy.benchmark_bars[sym] = series;
  copy.vwap_seed = in.seed;
  for (auto& stream : copy.indicator_streams) {
    const auto& spec = stream.spec();
    if (spec.get<VwapSpec>()) {
      stream.replace_engine(create_indicator_engine_plain(spec, in.market, to_anchor(in.seed)));
    } else if (spec.get<RsSpec>()) {
      stream.replace_engine(build_chart_indicator_engine(spec, in.market, in.seed, copy.symbol, copy.bars,
                                                         copy.benchmark_bars, copy.benchmark_points));
    }
  }
  if (!copy.daily_reference) copy.daily_reference = in.daily_reference;
}

// What the merge saw of the session before it let go of the lock.
struct SeenState {
  std::uint64_t indicator_generation = 0;
  std::uint64_t bars_revision = 0;
  std::shared_ptr<const math::DailyReference> daily_reference;
};

bool changed_since(const ChartSession& s, const SeenState& seen) {
  return s.daily_reference != seen.daily_reference || s.indicator_generation != seen.indicator_generation ||
         s.bars_revision != seen.bars_revision;
}

// The live updates the session took while the copy was computed, applied to the copy;
// false when some were lost and the copy cannot catch up.
bool replay_live_updates(ChartSession& copy, rt::BroadcastReceiver<StreamEvent>& rx) {
  for (;;) {
    auto msg = rx.try_recv();
    if (!msg) return msg.error().kind != rt::RecvError::Kind::Lagged;
    compute_indicator_points(copy, *msg);
  }
}

void take_merged_copy(ChartSession& s, ChartSession& copy) {
  s.vwap_seed = copy.vwap_seed;
  s.indicator_columns = std::move(copy.indicator_columns);
  s.benchmark_bars = std::move(copy.benchmark_bars);
  s.benchmark_points = std::move(copy.benchmark_points);
  s.bars = std::move(copy.bars);
  s.raw_bars = std::move(copy.raw_bars);
  s.indicator_streams = std::move(copy.indicator_streams);
  s.daily_reference = copy.daily_reference;
  s.price_factor = copy.price_factor;
  s.volume_factor = copy.volume_factor;
  ++s.bars_revision;
}

// Under the session's lock: the copy replaces the session's data. A page whose held bars
// kept their values is answered as a prefix; otherwise the pane takes every bar anew.
tl::expected<Merged, ChartError> commit_merge(ChartSession& s, ChartSession& copy, const MergeInput& in,
                                              std::size_t prepended, bool seam_unchanged) {
  bool prefix = false;
  if (in.page && seam_unchanged)
    prefix = in.adjustment == AdjustmentMode::NONE || in.market == Market::CRYPTO ||
             same_bars(copy.bars, prepended, s.bars);
  std::vector<std::uint8_t> indicator_page;
  if (in.page) {
    auto built = build_indicator_page(s.indicator_columns, copy.indicator_columns, prepended, copy.bars.size(), prefix,
                                      s.market_revision);
    if (!built) return tl::unexpected(ChartError::encoding(built.error().refusal()));
    indicator_page = std::move(*built);
  }
  take_merged_copy(s, copy);
  Merged m;
  m.bars = prefix ? std::vector<Bar>(s.bars.begin(), s.bars.begin() + static_cast<std::ptrdiff_t>(prepended)) : s.bars;
  m.indicator_page = std::move(indicator_page);
  m.market_revision = s.market_revision;
  m.flags = prefix ? kChartPagePrefix : 0;
  return m;
}

MergeOutcome merge_chart_page_blocking(MergeInput in) {
  for (int pass = 0; pass < kMaxMergePasses; ++pass) {
    auto found = get_chart_session(*in.registry, in.key);
    if (!found) return std::optional<Merged>{};
    auto& s = **found;
    std::unique_lock lock(s.mutex);
    if (!merges_onto(s, in)) return std::optional<Merged>{};
    const auto seam_updates = seam_volume_updates(s.raw_bars, in.seam);
    if (in.page && seam_updates.empty() && s.indicator_streams.empty() && plain_prices(in))
      return std::optional<Merged>(prepend_page(s, in.page_bars));
    auto [copy, rx] = s.snapshot();
    apply_seam_volumes(*copy, seam_updates);
    const SeenState seen{s.indicator_generation, s.bars_revision, s.daily_reference};
    lock.unlock();

    restart_history_engines(*copy, in);
    const std::size_t prepended =
        compute_session_indicators(*copy, in.page_bars, in.market, in.adjustment, in.actions);
    if (prepended == 0) return std::optional<Merged>{};

    lock.lock();
    if (!merges_onto(s, in)) return std::optional<Merged>{};
    if (changed_since(s, seen) || !replay_live_updates(*copy, rx)) continue;
    auto merged = commit_merge(s, *copy, in, prepended, seam_updates.empty());
    if (!merged) return tl::unexpected(merged.error());
    return std::optional<Merged>(std::move(*merged));
  }
  return std::optional<Merged>{};
}

struct PagePayload {
  std::vector<std::uint8_t> bars;
  std::vector<SessionBand> bands;
  std::vector<std::uint8_t> indicators;
  std::uint32_t flags = 0;
};

tl::expected<PagePayload, ChartError> chart_page_payload_blocking(const Merged& m, bool accept_compression,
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
  if (!bars) return tl::unexpected(ChartError::encoding(std::string(payload_error_message(bars.error()))));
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
  // range share a single upstream fetch. It is fetched for this session: once the pane's
  // next load replaces it, or the pane or its page goes, it stops; only a request it had
  // not sent yet gives its token back.
  const auto pages = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(lookahead, 1, kMaxPrefetchPages));
  const auto end = session->load_end;
  (void)co_await until_load_ends(end, hub->history().prefetch_history(symbol, tf, before, page_size, pages, adjustment));
}

ChartPageReason edge_reason(const std::optional<std::string>& notice) {
  if (notice == "start") return ChartPageReason::HistoryStart;
  if (notice == "retention") return ChartPageReason::Retention;
  return ChartPageReason::NoEarlierBars;
}

std::string empty_answer(bool page, ChartPageReason r) { return bytes_of(empty_chart_page_answer(page, r)); }

// What a page request reads of its session before it fetches.
struct PageStart {
  std::int64_t boundary = 0;  // the session's oldest bar: the page ends before it
  std::size_t held = 0;
  std::uint64_t generation = 0;
  SessionFilterMode filter;
  bool has_vwap = false;
  std::optional<std::string> source_id;
  bool cache_only = false;  // the pane was served from the market cache alone
  // Each benchmark of the session's relative-strength streams, with the series it holds.
  std::vector<std::pair<SymbolId, std::optional<BenchmarkSeries>>> benchmark_requests;
};

// The session's state for a page, or the reason it cannot grow.
tl::expected<PageStart, ChartPageReason> read_page_start(const ChartSession& s, const SymbolId& symbol,
                                                         const Timeframe& timeframe) {
  std::lock_guard lock(s.mutex);
  if (s.bars.size() >= kMaxSessionBars) return tl::unexpected(ChartPageReason::SessionFull);
  if (!s.symbol || *s.symbol != symbol || s.bars.empty() || !s.timeframe || *s.timeframe != timeframe)
    return tl::unexpected(ChartPageReason::NoSession);
  PageStart out;
  out.boundary = s.bars.front().time;
  out.held = s.bars.size();
  out.generation = s.load_generation;
  out.filter = s.session_filter;
  for (const auto& stream : s.indicator_streams) {
    if (stream.spec().get<VwapSpec>()) out.has_vwap = true;
    if (const auto* rs = stream.spec().get<RsSpec>(); rs && rs->benchmark != symbol) {
      auto& requests = out.benchmark_requests;
      const bool seen =
          std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.first == rs->benchmark; });
      if (!seen) {
        auto it = s.benchmark_bars.find(rs->benchmark);
        requests.emplace_back(rs->benchmark, it == s.benchmark_bars.end() ? std::nullopt
                                                                          : std::optional<BenchmarkSeries>(it->second));
      }
    }
  }
  if (s.meta) {
    out.source_id = s.meta->source_id;
    out.cache_only = s.meta->meta.cacheNotice && s.meta->meta.cacheNotice->rfind("cache:", 0) == 0;
  }
  return out;
}

struct FetchedPage {
  std::vector<Bar> kept;  // the page's bars the session filter keeps
  std::int64_t before = 0;  // where the last page fetched ended
  std::string source;
  bool from_cache = false;
  bool reloaded = false;  // the pane was reloaded during the walk back
};

// One page before the session's oldest bar, walking further back while the session
// filter rejects whole pages.
rt::Task<tl::expected<FetchedPage, ChartError>> fetch_kept_page(DataHub& hub, const ChartSession& session,
                                                                const SymbolId& symbol, const PageRequest& req,
                                                                const PageStart& start, std::uint64_t page_size) {
  const auto priority = req.background ? RequestPriority::Low : RequestPriority::High;
  FetchedPage out;
  out.before = start.boundary;
  for (int round = 0;; ++round) {
    std::vector<Bar> fetched;
    if (start.source_id && start.cache_only) {
      auto bars =
          co_await hub.history().contiguous_cached_bars(req.timeframe, *start.source_id, symbol, out.before, page_size);
      if (!bars) co_return tl::unexpected(ChartError::market(bars.error()));
      fetched = std::move(*bars);
      out.from_cache = true;
      out.source = *start.source_id;
    } else {
      auto page = co_await hub.history().page(symbol, req.timeframe, out.before, page_size, req.adjustment, priority);
      if (!page) co_return tl::unexpected(ChartError::market(page.error()));
      fetched = std::move(page->bars);
      out.from_cache = page->from_cache;
      out.source = std::move(page->source_key);
    }
    if (start.source_id && out.source != *start.source_id)
      co_return tl::unexpected(ChartError::superseded(kSourceChanged));
    out.kept = fetched;
    if (!start.filter.is_all() && !out.kept.empty()) {
      const auto f = make_session_filter(hub, start.filter, symbol, req.timeframe,
                                         std::pair(out.kept.front().time, out.kept.back().time));
      std::erase_if(out.kept, [&](const Bar& b) { return !session_filter_accepts(f, b.time); });
    }
    if (!out.kept.empty() || fetched.empty() || fetched.front().time >= out.before) break;
    if (round + 1 >= kMaxFilteredPages) break;
    out.before = fetched.front().time;
    // Each further page re-checks that the pane was not reloaded in the meantime.
    std::lock_guard lock(session.mutex);
    if (session.load_generation != start.generation) {
      out.reloaded = true;
      break;
    }
  }
  co_return out;
}

// The page's first bar in the pane's adjustment, against the session's newest raw bar.
Bar page_first_bar_adjusted(const ChartSession& session, const SymbolId& symbol, const PageRequest& req,
                            const std::vector<Bar>& kept,
                            const std::shared_ptr<const math::DailyReference>& reference,
                            const std::vector<CorporateAction>& actions) {
  Bar first = kept.front();
  if (req.adjustment == AdjustmentMode::NONE) return first;
  std::lock_guard lock(session.mutex);
  if (reference) {
    const auto ref_time = session.raw_bars.empty() ? first.time : session.raw_bars.back().time;
    const auto f = reference->factors_at(ref_time, req.timeframe, symbol.market, req.adjustment);
    first = reference->adjust_bar(kept.front(), req.timeframe, symbol.market, f.first, f.second);
  } else if (!actions.empty()) {
    std::vector<Bar> all = kept;
    all.insert(all.end(), session.raw_bars.begin(), session.raw_bars.end());
    first = math::adjust_bars(all, actions, req.adjustment).front();
  }
  return first;
}

// The benchmark series reaching back to the page's first bar: loaded where the session
// holds none, extended where it holds a shorter one.
rt::Task<BenchmarkTable> gather_page_benchmarks(std::shared_ptr<ChartService> charts, const SymbolId& symbol,
                                                const PageRequest& req, PageStart& start,
                                                const std::vector<Bar>& kept) {
  BenchmarkTable benchmarks;
  for (auto& [bench, cached] : start.benchmark_requests) {
    if (!cached) {
      const auto adj = bench.market == Market::CRYPTO    ? AdjustmentMode::NONE
                       : symbol.market == Market::CRYPTO ? AdjustmentMode::QFQ
                                                         : req.adjustment;
      auto series = co_await request_chart_history(charts, bench, req.timeframe, adj, kept.front().time, start.boundary,
                                                   kept.size() + start.held, std::nullopt);
      if (series) benchmarks.emplace(bench, std::move(*series));
    } else {
      if (!cached->bars.empty() && !cached->exhausted && kept.front().time < cached->bars.front().time)
        co_await extend_benchmark_history(charts, bench, *cached, kept.front().time);
      benchmarks.emplace(bench, std::move(*cached));
    }
  }
  co_return benchmarks;
}

// Everything the merge takes besides the session: the page, the corporate actions and
// daily reference to adjust it with, the VWAP seed and the benchmark series.
rt::Task<MergeInput> prepare_merge(std::shared_ptr<ChartService> charts, const ChartSession& session,
                                   const SymbolId& symbol, const PageRequest& req, PageStart& start,
                                   const FetchedPage& fetched) {
  auto hub = charts->hub();
  const std::vector<Bar>& kept = fetched.kept;
  MergeInput in;
  if (req.adjustment != AdjustmentMode::NONE && symbol.market != Market::CRYPTO)
    in.actions =
        co_await hub->history().blocking_pool().run([&] { return hub->history().cached_corporate_actions(symbol); });
  in.daily_reference = hub->history().daily_reference(symbol);
  if (start.has_vwap) {
    const Bar first = page_first_bar_adjusted(session, symbol, req, kept, in.daily_reference, in.actions);
    in.seed = co_await gather_vwap_seed(hub, symbol, req.timeframe, req.adjustment, start.filter, first, kept.front(), 1);
  }
  auto gathering = gather_page_benchmarks(charts, symbol, req, start, kept);
  in.benchmarks = co_await std::move(gathering);
  in.key = req.session_key;
  in.seam = hub->history().cached_bucket_minutes(symbol, req.timeframe, fetched.source, start.boundary, kept);
  in.page_bars = kept;
  in.registry = charts->sessions();
  in.generation = start.generation;
  in.boundary = start.boundary;
  in.page = req.page;
  in.adjustment = req.adjustment;
  in.market = symbol.market;
  co_return in;
}

// The pane's session bands once the page is in front: the page's own bands, then the
// held ones shifted past the page, joined where a band runs across the seam.
std::vector<SessionBand> bands_after_prefix(std::vector<SessionBand> bands, const std::vector<SessionBand>& held,
                                            std::uint64_t shift) {
  for (auto band : held) {
    band.startIndex += shift;
    band.endIndex += shift;
    if (!bands.empty() && bands.back().kind == band.kind && band.startIndex == bands.back().endIndex + 1) {
      bands.back().endIndex = band.endIndex;
    } else {
      bands.push_back(band);
    }
  }
  return bands;
}

void update_page_meta(ChartMeta& meta, const ChartSession& s, const DataHub& hub, const PagePayload& payload,
                      std::size_t page_bars, std::int64_t boundary, const FetchedPage& fetched) {
  const bool prefix = (payload.flags & kChartPagePrefix) != 0;
  auto collected = collect_reported_volumes(hub, s, math::kTimeMin, prefix ? boundary - 1 : math::kTimeMax);
  if (prefix) {
    for (const auto& p : meta.reportedVolumes)
      if (p.first >= boundary) collected.push_back(p);
  }
  meta.reportedVolumes = std::move(collected);
  meta.sessionBands = prefix ? bands_after_prefix(payload.bands, meta.sessionBands, page_bars) : payload.bands;
  meta.fromCache = fetched.from_cache;
  meta.providerId = provider_of(fetched.source);
}

// The page's answer, once its session still is the one the page was merged into.
tl::expected<std::string, ChartError> answer_page(const ChartSessionRegistry& registry, const DataHub& hub,
                                                  const PageRequest& req, const PageStart& start,
                                                  const FetchedPage& fetched, const PagePayload& payload,
                                                  std::size_t page_bars) {
  auto last = get_chart_session(registry, req.session_key);
  if (!last) return empty_answer(req.page, ChartPageReason::NoSession);
  auto& s = **last;
  std::lock_guard lock(s.mutex);
  if (s.load_generation != start.generation) return empty_answer(req.page, ChartPageReason::NoSession);
  if (s.meta) update_page_meta(s.meta->meta, s, hub, payload, page_bars, start.boundary, fetched);
  if (!req.page) return bytes_of(payload.bars);
  return bytes_of(encode_chart_page_answer(payload.bars, payload.indicators, payload.flags, start.boundary,
                                           ChartPageReason::EarlierBars, s.meta ? &s.meta->meta : nullptr));
}

}  // namespace

std::size_t compute_session_indicators(ChartSession& s, std::vector<Bar> older, Market market,
                                       AdjustmentMode adjustment, const std::vector<CorporateAction>& actions) {
  if (!s.bars.empty()) {
    const auto first = s.bars.front().time;
    std::erase_if(older, [first](const Bar& b) { return b.time >= first; });
  }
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

namespace {

// The page of `session`, read, fetched, merged and answered.
rt::Task<tl::expected<std::string, ChartError>> grow_session(std::shared_ptr<ChartService> charts, PageRequest req,
                                                             SymbolId symbol, SessionPtr session) {
  auto hub = charts->hub();
  auto start = read_page_start(*session, symbol, req.timeframe);
  if (!start) co_return empty_answer(req.page, start.error());

  const std::uint64_t page_size = std::min<std::uint64_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(req.limit, kMaxSessionBars - start->held), 1), kMaxHistoryPage);
  auto fetching = fetch_kept_page(*hub, *session, symbol, req, *start, page_size);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(fetched.error());
  if (fetched->reloaded) co_return empty_answer(req.page, ChartPageReason::NoSession);
  const std::vector<Bar>& kept = fetched->kept;
  if (kept.empty()) {
    co_return empty_answer(req.page,
                           edge_reason(hub->history_edge_notice(symbol, req.timeframe, fetched->before, req.adjustment)));
  }

  if (!start->cache_only && req.page && req.lookahead > 0 && kept.size() + start->held < kMaxSessionBars) {
    auto again = get_chart_session(*charts->sessions(), req.session_key);
    if (!again) co_return tl::unexpected(again.error());
    charts->spawn()(prefetch_chart_history(*again, hub, symbol, req.timeframe, start->generation, kept.front().time,
                                           page_size, req.adjustment, req.lookahead));
  }

  auto preparing = prepare_merge(charts, *session, symbol, req, *start, *fetched);
  MergeInput in = co_await std::move(preparing);
  auto merged = co_await hub->history().blocking_pool().run([&] { return merge_chart_page_blocking(std::move(in)); });
  if (!merged) co_return tl::unexpected(merged.error());
  if (!*merged) co_return empty_answer(req.page, ChartPageReason::NoSession);
  auto m = std::make_shared<Merged>(std::move(**merged));
  const bool accept = req.accept_compression;
  const Timeframe tf = req.timeframe;
  auto payload = co_await hub->history().blocking_pool().run(
      [&] { return chart_page_payload_blocking(*m, accept, *hub, symbol, tf); });
  if (!payload) co_return tl::unexpected(payload.error());
  co_return answer_page(*charts->sessions(), *hub, req, *start, *fetched, *payload, m->bars.size());
}

}  // namespace

rt::Task<tl::expected<std::string, ChartError>> load_chart_page(std::shared_ptr<ChartService> charts, PageRequest req) {
  const auto parsed = SymbolId::parse(req.symbol_id);
  if (!parsed) co_return tl::unexpected(ChartError::invalid_input(parsed.error().refusal()));
  auto found = get_chart_session(*charts->sessions(), req.session_key);
  if (!found) co_return empty_answer(req.page, ChartPageReason::NoSession);
  const SessionPtr session = *found;
  // A page grows the session it was asked for; once the pane's next load replaces that
  // session, or the pane or its page goes, nobody waits for the page: it stops where it
  // waits (a request it had not sent yet gives its token back; one that went out stays
  // counted) and answers with the word the session ended on.
  // A fetch of the same page that another caller still wants (the prefetch behind a
  // scroll, another pane) goes on for that caller.
  const auto end = session->load_end;
  auto grown = co_await until_load_ends(end, grow_session(charts, std::move(req), *parsed, session));
  if (!grown) co_return tl::unexpected(ended_error(*end));
  co_return std::move(*grown);
}

}  // namespace qx::app::charts

namespace qx::app::charts {

rt::Task<platform::Reply> fetch_earlier_page(std::shared_ptr<ChartService> charts, PageRequest req) {
  const auto symbol = SymbolId::parse(req.symbol_id);
  if (!symbol) co_return api_error_reply(load_error(symbol.error().refusal()));
  auto r = co_await load_chart_page(charts, std::move(req));
  if (r) co_return platform::Reply::binary(std::move(*r));
  ApiError e{"HISTORY", r.error().why.text, std::nullopt, std::move(r.error().why)};
  if (auto wait = charts->hub()->retry_after(*symbol)) {
    const auto ns = wait->count();
    e.retryAfterMs = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1000000u;
  }
  co_return api_error_reply(e);
}

rt::Task<platform::Reply> fetch_earlier_bars(std::shared_ptr<ChartService> charts, PageRequest req) {
  auto r = co_await load_chart_page(charts, std::move(req));
  if (!r) co_return platform::Reply::error(r.error().refusal());
  co_return platform::Reply::binary(std::move(*r));
}

}  // namespace qx::app::charts
