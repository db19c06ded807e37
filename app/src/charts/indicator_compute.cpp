/*
 * Computes a chart pane's indicators over its bars and keeps the resulting streams in the session
 * for later live bars. A request is resolved into specs, the session is copied under its lock, and
 * VWAP seeds and benchmark histories are loaded without it. The engines then run over the copy on
 * the blocking pool. Their result is published only if the session's generations still match,
 * after the bars that arrived meanwhile have been replayed. Warmup lengths and the catalogue of
 * custom formulas are answered here too, without touching a session.
 */
#include "charts/indicator_compute.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "charts/chart_service.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/adjustment.hpp"
#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_lexer.hpp"
#include "qx/math/formula_service.hpp"
#include "qx/math/indicator_payload.hpp"
#include "qx/math/indicator_request.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/storage/store.hpp"

namespace qx::app::charts {

using adapters::RequestPriority;

namespace {

// A job that keeps finding its pane's bars rewritten under it (a page merged, bars
// re-adjusted) recomputes; after this many passes it gives up as superseded rather than
// keep a blocking thread busy forever while the pane is being scrolled.
constexpr int kMaxIndicatorPasses = 8;

// Returns a copy, so request_chart_history can extend the series it is handed without changing the
// snapshot's table.
std::optional<BenchmarkSeries> copy_of(const BenchmarkTable& t, const SymbolId& s) {
  auto it = t.find(s);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// What a job takes from the session under its lock, so that the engines can run without it. The
// three counters are compared again before publishing: a changed load or indicator generation ends
// the job, while a changed bars_revision only makes it run again over the new bars.
struct Snapshot {
  std::vector<Bar> bars;
  std::uint64_t load_generation = 0;
  std::uint64_t indicator_generation = 0;
  std::uint64_t bars_revision = 0;
  std::optional<SymbolId> symbol;
  std::optional<Timeframe> timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  BenchmarkTable benchmarks;
};

// Skips 0 when the counter wraps: 5 becomes 6, and the largest value becomes 1.
std::uint64_t next_generation(std::uint64_t g) { return g == std::numeric_limits<std::uint64_t>::max() ? 1 : g + 1; }

// The specs' engines, run over a snapshot's bars.
struct Computed {
  // Price cells shared with the relative strength engines built in the same run; catch_up writes
  // into them before it pushes a bar.
  BenchmarkCells cells;
  std::vector<IndicatorStream> streams;
  // One column per stream output, in the order of the streams. push_bar walks both in step, so the
  // order must not change.
  std::vector<IndicatorColumn> columns;
};

// Builds one engine per spec, plays the snapshot's bars through it and collects the outputs as
// columns. It works on the copy alone, so no lock is needed, and a repeated pass starts again with
// new engines and new cells.
Computed run_engines(const Snapshot& snap, const ResolvedSpecs& specs, const std::optional<VwapSeed>& seed,
                     const BenchmarkTable& benchmarks, Market market) {
  Computed out;
  for (const auto& spec : specs.specs) {
    std::unique_ptr<IndicatorEngine> engine;
    if (spec.is_custom()) {
      // A custom engine is cloned from the resolved prototype, which stays untouched for the next
      // pass. Without a prototype the engine is created from the spec.
      auto it = specs.custom_engines.find(spec.hash());
      engine = it != specs.custom_engines.end() ? it->second->clone_box() : create_indicator_engine_continuous(spec);
    } else {
      engine = build_chart_indicator_engine(spec, market, seed, snap.symbol, snap.bars, benchmarks, out.cells);
    }
    engine->reset();
    IndicatorStream stream(std::move(engine));
    auto records = stream.compute_history(snap.bars, false);
    // The columns read the stream's hash and output keys, so they are taken before the stream is
    // moved into the result.
    append_columns(stream, records, out.columns);
    out.streams.push_back(std::move(stream));
  }
  return out;
}

// Where the session's bars go on from the snapshot's (the index of its last bar), or
// none when the session's bars were rewritten while the engines ran.
std::optional<std::size_t> catch_up_start(const ChartSession& s, const Snapshot& snap) {
  if (s.bars_revision != snap.bars_revision) return std::nullopt;
  // With an empty snapshot, every bar the session now has is new, so the replay begins at index 0.
  if (snap.bars.empty()) return 0;
  const auto last = snap.bars.back().time;
  const auto it =
      std::lower_bound(s.bars.begin(), s.bars.end(), last, [](const Bar& b, std::int64_t t) { return b.time < t; });
  const auto i = static_cast<std::size_t>(it - s.bars.begin());
  // The snapshot's last bar must still sit at the same index. With 300 bars in the snapshot and
  // 302 in the session, the search has to land on 299; bars 299 to 301 are then replayed, the
  // first of them because its values may have changed while it was live.
  if (i < s.bars.size() && i + 1 == snap.bars.size() && s.bars[i].time == last) return i;
  return std::nullopt;
}

// One bar pushed through every stream; a bar at the snapshot's last time replaces that
// value rather than adding one.
void push_bar(Computed& c, const Bar& bar, bool closed, bool replaces_last) {
  // Counts on across all streams, since the columns lie flat: a stream with three outputs followed
  // by one with a single output uses columns 0 to 2 and then 3.
  std::size_t col = 0;
  for (auto& stream : c.streams) {
    auto rec = closed ? stream.push_closed(bar) : stream.update_live(bar);
    for (std::size_t o = 0; o < stream.output_count(); ++o, ++col) {
      // A stream that yields no record still adds a NaN, which keeps each column as long as the
      // list of bars.
      const double v = rec ? rec->values[o] : std::numeric_limits<double>::quiet_NaN();
      auto& values = c.columns[col].values;
      if (replaces_last && !values.empty()) {
        values.back() = v;
      } else {
        values.push_back(v);
      }
    }
  }
}

// Catches up on the bars that arrived while the engines ran, from the index `from` on.
void catch_up(const ChartSession& s, std::size_t from, const Snapshot& snap, Computed& c) {
  // The session must be locked by the caller, as its bars are read in place. From index 299 of 302
  // bars this gives three steps; an empty session gives none.
  const std::size_t n = s.bars.size() - from;
  for (std::size_t k = 1; k <= n; ++k) {
    const Bar& bar = s.bars[from + k - 1];
    // The cell takes the price before the bar is pushed, so an engine comparing the pane with its
    // own symbol sees the price of this bar and not of the one before.
    if (snap.symbol) set_own_benchmark_prices(c.cells, *snap.symbol, bar);
    // A bar with another one after it must be closed. The last one counts as closed only when the
    // session has recorded its time as the last closed bar; otherwise it is pushed as a live
    // update.
    const bool closed = k < n || (s.last_closed_bar_ms && *s.last_closed_bar_ms == bar.time);
    const bool replaces_last = !snap.bars.empty() && bar.time == snap.bars.back().time;
    push_bar(c, bar, closed, replaces_last);
  }
}

// Runs under the session's lock, so streams, cells, seed and benchmarks change together. The
// columns are copied because the caller still has to encode them, while the streams and cells are
// moved out. Benchmarks the new list does not use drop out, as the whole table is replaced.
void publish(ChartSession& s, Computed& c, const std::optional<VwapSeed>& seed, const BenchmarkTable& benchmarks) {
  s.indicator_generation = next_generation(s.indicator_generation);
  s.vwap_seed = seed;
  s.benchmark_bars = benchmarks;
  s.benchmark_points = std::move(c.cells);
  s.indicator_columns = c.columns;
  s.indicator_streams = std::move(c.streams);
}

// Takes the columns by value so that their numbers can be moved into the series instead of copied.
// It needs no lock: the bar count and revision were read beforehand.
tl::expected<std::string, ChartError> encode_columns(std::vector<IndicatorColumn> columns, std::size_t bar_count,
                                                     std::uint32_t revision) {
  std::vector<IndicatorSeries> series;
  series.reserve(columns.size());
  for (auto& c : columns) series.push_back(IndicatorSeries{c.spec_hash, c.output_key, c.value_ref, std::move(c.values)});
  auto bytes = encode_indicator_series(bar_count, series, revision);
  if (!bytes) return tl::unexpected(ChartError::encoding(bytes.error().refusal()));
  return std::string(bytes->begin(), bytes->end());
}

// Each pass computes without the lock, then checks, catches up and publishes under it. Bars that
// were merely appended are replayed; rewritten bars cost a new pass. The benchmarks stay those
// loaded before the first pass.
tl::expected<std::string, ChartError> compute_blocking(Snapshot snap, const ResolvedSpecs& specs,
                                                       std::optional<VwapSeed> seed, const BenchmarkTable& benchmarks,
                                                       std::shared_ptr<ChartSessionRegistry> registry,
                                                       const std::string& key, Market market) {
  for (int pass = 0; pass < kMaxIndicatorPasses; ++pass) {
    Computed computed = run_engines(snap, specs, seed, benchmarks, market);
    // Looked up again in each pass, because the session may have gone from the registry while the
    // engines ran.
    auto found = get_chart_session(*registry, key);
    if (!found) return tl::unexpected(found.error());
    auto& s = **found;
    // Held from the checks to the end of publish. Releasing it in between would let a bar arrive
    // that neither the columns nor the published streams contain.
    std::unique_lock lock(s.mutex);
    // A newer load or a newer indicator request has taken over the pane, so this result must not
    // overwrite theirs.
    if (s.load_generation != snap.load_generation || s.indicator_generation != snap.indicator_generation)
      return tl::unexpected(ChartError::superseded(kIndicatorsSuperseded));
    const auto from = catch_up_start(s, snap);
    if (!from) {
      // Bars, revision and seed are taken together under the lock, since the seed belongs to the
      // first bar of the history. The generations were just found equal and need no refresh.
      // Leaving the iteration releases the lock before the engines run again.
      snap.bars = s.bars;
      snap.bars_revision = s.bars_revision;
      seed = s.vwap_seed;
      continue;
    }
    catch_up(s, *from, snap, computed);
    publish(s, computed, seed, benchmarks);
    // Count and revision are read before unlocking, so they describe exactly the bars the columns
    // cover, even if another bar arrives during encoding.
    const auto bar_count = s.bars.size();
    const auto revision = s.market_revision;
    lock.unlock();
    return encode_columns(std::move(computed.columns), bar_count, revision);
  }
  return tl::unexpected(ChartError::superseded(kIndicatorsSuperseded));
}

}  // namespace

// The benchmark cells that follow the pane's own symbol take the bar's price.
void set_own_benchmark_prices(BenchmarkCells& cells, const SymbolId& symbol, const Bar& bar) {
  for (auto& [cell_key, cell] : cells)
    if (cell_key.symbol == symbol) {
      const double p = source_price(bar, cell_key.source);
      // A price that is NaN, infinite, zero or negative leaves the cell as it was.
      if (std::isfinite(p) && p > 0.0) cell->set(bar.time, p);
    }
}

double source_price(const Bar& b, PriceSource s) {
  switch (s) {
    case PriceSource::Close: return b.close;
    case PriceSource::Open: return b.open;
    case PriceSource::High: return b.high;
    case PriceSource::Low: return b.low;
    case PriceSource::Hl2: return (b.high + b.low) / 2.0;
    case PriceSource::Hlc3: return (b.high + b.low + b.close) / 3.0;
    case PriceSource::Ohlc4: return (b.open + b.high + b.low + b.close) / 4.0;
  }
  // Reached only by a value outside the enumeration, which is treated as the close.
  return b.close;
}

// Turns records per bar into columns per output: 300 records of a stream with three outputs become
// three columns of 300 values. New columns go behind those already in the list, which keeps them
// in stream order.
void append_columns(const IndicatorStream& stream, const std::vector<IndicatorValues>& records,
                    std::vector<IndicatorColumn>& out) {
  const auto hash = stream.spec_hash();
  const auto count = std::min(stream.output_count(), kMaxIndicatorOutputs);
  for (std::size_t i = 0; i < count; ++i) {
    IndicatorColumn c;
    c.spec_hash = hash;
    c.output_key = std::string(stream.output_key(i));
    c.value_ref = indicator_value_ref(c.spec_hash, c.output_key);
    c.values.reserve(records.size());
    for (const auto& r : records) c.values.push_back(r.values[i]);
    out.push_back(std::move(c));
  }
}

// Only a relative strength spec needs a benchmark; the others are created from the market and the
// VWAP anchor. The caller must keep the cells together with the engine, as later prices reach the
// engine through them.
std::unique_ptr<IndicatorEngine> build_chart_indicator_engine(const IndicatorSpec& spec, Market market,
                                                              const std::optional<VwapSeed>& seed,
                                                              const std::optional<SymbolId>& own_symbol,
                                                              std::span<const Bar> own_bars,
                                                              const BenchmarkTable& benchmarks, BenchmarkCells& cells) {
  const auto* rs = spec.get<RsSpec>();
  if (!rs) return create_indicator_engine_plain(spec, market, to_anchor(seed));
  // Keyed by benchmark and price source, so two specs that share both also share one quote, and a
  // single update serves them.
  auto& cell = cells[BenchmarkCellKey{rs->benchmark, rs->source}];
  if (!cell) cell = std::make_shared<BenchmarkQuote>();
  std::shared_ptr<const qx::BenchmarkSeries> series;
  // A pane compared with its own symbol uses its own bars; compute_indicators loads no separate
  // history for that case.
  if (own_symbol && *own_symbol == rs->benchmark) {
    series = benchmark_series(own_bars, rs->source);
  } else if (auto it = benchmarks.find(rs->benchmark); it != benchmarks.end()) {
    series = benchmark_series(it->second.bars, rs->source);
  } else {
    // A benchmark whose history could not be loaded gets an empty series, so the other indicators
    // of the request are still computed.
    series = empty_benchmark_series();
  }
  return create_indicator_engine(spec, market, to_anchor(seed), IndicatorBenchmark{series, cell});
}

// Has three outcomes: an error when the store cannot be read or the formula does not build, an
// empty optional when the id has no record, and otherwise the spec with its engine. Callers must
// test both levels.
tl::expected<std::optional<CustomEngine>, ChartError> load_custom_indicator_engine(
    storage::Store& store, const std::string& id, const std::map<std::string, json::JsonValue, std::less<>>& params) {
  auto record = store.get_custom_indicator(id);
  if (!record) return tl::unexpected(ChartError::storage(record.error()));
  if (!*record) return std::optional<CustomEngine>{};
  auto built = formula::create_formula_engine((*record)->id, (*record)->source, params);
  if (!built) return tl::unexpected(ChartError::invalid_input(built.error().refusal()));
  return std::optional<CustomEngine>(CustomEngine{std::move(built->spec), std::move(built->engine)});
}

// Keeps the order of the requests. One invalid spec fails the whole list, but a custom indicator
// is passed over when there is no store or its record is gone.
tl::expected<ResolvedSpecs, ChartError> resolve_indicator_specs(const ChartService& charts,
                                                                const std::vector<IndicatorSpecRequest>& requests) {
  ResolvedSpecs out;
  for (const auto& r : requests) {
    IndicatorSpec spec;
    std::shared_ptr<const IndicatorEngine> engine;
    if (!r.kind.is_custom()) {
      auto s = IndicatorSpec::from_request(r);
      if (!s) return tl::unexpected(ChartError::invalid_input(s.error().refusal()));
      spec = std::move(*s);
    } else {
      if (!charts.store()) continue;
      auto c = load_custom_indicator_engine(*charts.store(), r.kind.custom_id(), r.params);
      if (!c) return tl::unexpected(c.error());
      if (!*c) continue;
      spec = std::move((*c)->spec);
      engine = std::shared_ptr<const IndicatorEngine>(std::move((*c)->engine));
    }
    const auto hash = spec.hash();
    // Equal specs are computed once, at the position of the first: two requests for the same EMA
    // of 20 leave one spec.
    const bool duplicate =
        std::any_of(out.specs.begin(), out.specs.end(), [&](const IndicatorSpec& s) { return s.hash() == hash; });
    if (duplicate) continue;
    if (engine) out.custom_engines[hash] = std::move(engine);
    out.specs.push_back(std::move(spec));
  }
  return out;
}

// Finds the UTC instant at which the exchange's day containing t begins, by trying each offset and
// checking it against the zone. Returns none if no offset fits.
std::optional<std::int64_t> exchange_midnight(Market market, std::int64_t t) {
  const auto zone = exchange_zone(market);
  const auto day = exchange_day(zone, t);
  // The offsets our three zones ever take: UTC, Shanghai, New York (standard and summer).
  for (std::int64_t offset : {0 * kMsPerHour, 8 * kMsPerHour, -5 * kMsPerHour, -4 * kMsPerHour}) {
    const auto m = math::sat_sub(math::sat_mul(day, kMsPerDay), offset);
    // The candidate must lie in the day and the millisecond before it in the previous one. For New
    // York in summer, the offset of -5 hours gives 05:00 UTC, which is 01:00 local and fails the
    // second test; -4 hours gives 04:00 UTC and passes.
    if (exchange_day(zone, m) == day && exchange_day(zone, m - 1) == day - 1) return m;
  }
  return std::nullopt;
}

// Sums price times volume and volume for the part of the trading day before the chart's first bar,
// so that a VWAP starting mid-day continues from the right totals. It pages backwards from that
// bar to the exchange's midnight.
rt::Task<std::optional<VwapSeed>> gather_vwap_seed(std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe tf,
                                                   AdjustmentMode adjustment, SessionFilterMode filter, Bar first,
                                                   Bar first_raw, std::uint8_t priority) {
  if (!is_intraday(tf)) co_return std::nullopt;
  const auto day_start = exchange_midnight(symbol.market, first.time);
  // When the first bar is the day's first instant, nothing lies before it and no seed is needed.
  if (!day_start || first.time == *day_start) co_return std::nullopt;
  // The earlier bars are scaled like the first one: a raw close of 100 shown as 50 gives 0.5. A
  // raw close of zero cannot be divided by and counts as unscaled.
  const double price_ratio = first_raw.close == 0.0 ? 1.0 : first.close / first_raw.close;
  double volume_ratio = 1.0;
  if (first_raw.volume > 0.0) {
    volume_ratio = first.volume / first_raw.volume;
  } else if (adjustment != AdjustmentMode::NONE) {
    if (auto ref = hub->history().daily_reference(symbol)) {
      Bar unit = first_raw;
      // With no volume on the first bar there is no ratio to take, so a bar with volume 1 is sent
      // through the adjustment and its resulting volume is the factor.
      unit.volume = 1.0;
      const auto f = ref->factors_at(first.time, tf, symbol.market, adjustment);
      volume_ratio = ref->adjust_bar(unit, tf, symbol.market, f.first, f.second).volume;
    }
  }
  VwapSeed seed{first.time, 0.0, 0.0};
  std::int64_t cursor = first.time;
  const auto len = std::max<std::int64_t>(1, timeframe_ms(tf));
  while (cursor > *day_start) {
    std::uint64_t limit = 1000;
    if (symbol.market == Market::CRYPTO) {
      const auto span = math::sat_sub(cursor, *day_start);
      // Crypto trades without breaks, so the missing bars can be counted by rounding up: 3.5 hours
      // of hourly bars ask for 4. Other markets ask for a fixed page.
      limit = static_cast<std::uint64_t>(std::clamp<std::int64_t>((span + len - 1) / len, 1, 5000));
    }
    auto page = co_await hub->history().page(symbol, tf, cursor, limit, adjustment,
                                             adapters::request_priority_from_byte(priority));
    // A page that does not reach further back than the cursor would keep the loop running forever.
    // It is handled like a failed or empty one: the sum becomes NaN, so an incomplete total cannot
    // pass for a real one.
    if (!page || page->bars.empty() || page->bars.front().time >= cursor) {
      seed.sum_pv = std::numeric_limits<double>::quiet_NaN();
      break;
    }
    cursor = page->bars.front().time;
    // A page may reach into the previous day; bars before midnight are left out of the sums.
    auto begin = std::lower_bound(page->bars.begin(), page->bars.end(), *day_start,
                                  [](const Bar& b, std::int64_t t) { return b.time < t; });
    std::optional<SessionFilter> f;
    if (!filter.is_all() && begin != page->bars.end())
      f = make_session_filter(*hub, filter, symbol, tf, std::pair(begin->time, page->bars.back().time));
    for (auto it = begin; it != page->bars.end(); ++it) {
      if (f && !session_filter_accepts(*f, it->time)) continue;
      const double v = it->volume * volume_ratio;
      // Typical price times volume: high 11, low 9, close 10 with a price ratio of 0.5 and a
      // scaled volume of 200 add 1000.
      seed.sum_pv += (it->high + it->low + it->close) / 3.0 * price_ratio * v;
      seed.sum_volume += v;
    }
  }
  co_return seed;
}

// Reuses the held series if it still suits, and otherwise loads the first timeframe the source
// supports. Either way the series is extended backwards when it begins after `from`. None means
// the benchmark could not be loaded.
rt::Task<std::optional<BenchmarkSeries>> request_chart_history(std::shared_ptr<ChartService> charts, SymbolId benchmark,
                                                               Timeframe tf, AdjustmentMode adjustment,
                                                               std::int64_t from, std::int64_t to, std::uint64_t limit,
                                                               std::optional<BenchmarkSeries> held) {
  auto& hub = *charts->hub();
  const bool sub_minute = tf == Timeframe::S1 || (tf.is_custom() && timeframe_ms(tf) < 60000);
  if (held) {
    // Accepts the same timeframes as the fallback list below, so a series once loaded as a
    // fallback can be reused.
    const bool fits = held->timeframe == tf || held->timeframe == Timeframe::D1 ||
                      (held->timeframe == Timeframe::M1 && sub_minute);
    // The held series may lag by two of its own bars: minute bars ending at 10:00 still serve a
    // pane that ends at 10:02.
    const std::int64_t margin = held->timeframe == Timeframe::S1 ? 2000 : math::sat_mul(2, timeframe_ms(held->timeframe));
    const bool fresh = !held->bars.empty() && math::sat_add(held->bars.back().time, margin) >= to;
    if (fits && fresh && held->adjustment == adjustment) {
      BenchmarkSeries copy = *held;
      if (!copy.bars.empty() && !copy.exhausted && from < copy.bars.front().time)
        co_await extend_benchmark_history(charts, benchmark, copy, from);
      co_return copy;
    }
  }
  // Ordered from the wanted timeframe to coarser ones: one-second panes try S1, M1 and D1, hourly
  // ones H1 and D1 in effect, daily ones D1 alone.
  std::vector<Timeframe> candidates{tf};
  if (sub_minute) candidates.push_back(Timeframe::M1);
  if (!(tf == Timeframe::D1)) candidates.push_back(Timeframe::D1);
  // Kept between 500 and 10000: a pane of 120 bars asks for 500, one of 25000 for 10000.
  const std::uint64_t wanted = std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 500), 10000);
  for (const auto& candidate : candidates) {
    auto answer = co_await hub.history().adjusted_history(benchmark, candidate, wanted, adjustment,
                                                          HistoryLoadMode::FULL, false, RequestPriority::High);
    if (!answer) {
      // Only an unsupported timeframe moves on to the next candidate; after any other failure a
      // coarser one is not tried.
      if (answer.error().kind == adapters::MarketErrorKind::UnsupportedTimeframe) continue;
      std::fprintf(stderr, "[qx-rs] benchmark %s (%s) load failed: %s\n", benchmark.to_string().c_str(),
                   candidate.code().c_str(), answer.error().message().c_str());
      co_return std::nullopt;
    }
    BenchmarkSeries s;
    if (adjustment != AdjustmentMode::NONE && benchmark.market != Market::CRYPTO) {
      auto hub_ptr = charts->hub();
      // Kept with the series because extend_benchmark_history needs the actions to adjust older
      // bars when there is no daily reference.
      s.corporate_actions = co_await hub.history().blocking_pool().run(
          [&] { return hub_ptr->history().cached_corporate_actions(benchmark); });
    }
    s.bars = std::move(answer->bars);
    s.raw_bars = std::move(answer->raw_bars);
    s.timeframe = candidate;
    s.daily_reference = answer->daily_reference;
    s.adjustment = adjustment;
    if (!s.bars.empty() && from < s.bars.front().time) co_await extend_benchmark_history(charts, benchmark, s, from);
    co_return s;
  }
  co_return std::nullopt;
}

// Fetches at most four pages in front of the series, so the target may remain out of reach. The
// series is changed in place across suspensions and must outlive the task; both callers pass a
// local of their own coroutine.
rt::Task<void> extend_benchmark_history(std::shared_ptr<ChartService> charts, SymbolId benchmark,
                                        BenchmarkSeries& series, std::int64_t target) {
  auto& hub = *charts->hub();
  for (int round = 0; round < 4; ++round) {
    if (series.exhausted || series.bars.empty() || target >= series.bars.front().time) co_return;
    const auto boundary = series.raw_bars.empty() ? series.bars.front().time : series.raw_bars.front().time;
    auto page = co_await hub.history().page(benchmark, series.timeframe, boundary, 1000, series.adjustment,
                                            RequestPriority::High);
    if (!page) {
      // Also set after a failed fetch. The flag travels with the series, so later requests that
      // reuse it do not ask again.
      series.exhausted = true;
      co_return;
    }
    std::vector<Bar> kept;
    // Only bars strictly before the boundary are kept, so none appears twice where the page meets
    // the series.
    for (const auto& b : page->bars)
      if (b.time < boundary) kept.push_back(b);
    if (kept.empty()) {
      series.exhausted = true;
      co_return;
    }
    kept.insert(kept.end(), series.raw_bars.begin(), series.raw_bars.end());
    series.raw_bars = std::move(kept);
    // The grown raw history is adjusted again as a whole, so old and new bars share one basis. The
    // daily reference goes first, then the corporate actions; with neither, the raw bars are used
    // as they are.
    if (series.adjustment != AdjustmentMode::NONE && benchmark.market != Market::CRYPTO) {
      if (series.daily_reference) {
        series.bars = series.daily_reference->adjust_bars(series.raw_bars, series.timeframe, benchmark.market,
                                                          series.adjustment);
      } else if (!series.corporate_actions.empty()) {
        series.bars = math::adjust_bars(series.raw_bars, series.corporate_actions, series.adjustment);
      } else {
        series.bars = series.raw_bars;
      }
    } else {
      series.bars = series.raw_bars;
    }
  }
}

// How many bars an indicator needs before its values settle. Recursive averages carry their
// starting value for a long time and get several periods: an EMA of 20 asks for 100, a MACD with
// slow 26 and signal 9 for 160. Running totals such as OBV get a fixed length.
std::uint64_t warmup_bars(const IndicatorSpec& spec) {
  return std::visit(
      [](const auto& p) -> std::uint64_t {
        using P = std::decay_t<decltype(p)>;
        // These depend only on the bars inside their window, so the period and a small margin
        // suffice: an SMA of 20 asks for 25.
        if constexpr (std::is_same_v<P, SmaSpec> || std::is_same_v<P, WmaSpec> || std::is_same_v<P, BollSpec> ||
                      std::is_same_v<P, DonchianSpec>)
          return p.period + 5;
        else if constexpr (std::is_same_v<P, VolSpec>)
          return p.ma_period + 5;
        else if constexpr (std::is_same_v<P, EmaSpec> || std::is_same_v<P, RsiSpec> || std::is_same_v<P, AtrSpec> ||
                           std::is_same_v<P, SuperTrendSpec>)
          return 4 * p.period + 20;
        else if constexpr (std::is_same_v<P, MacdSpec>)
          return 4 * (p.slow + p.signal) + 20;
        else if constexpr (std::is_same_v<P, RsSpec>)
          return std::max<std::uint64_t>(p.ma_period, 1) + 5;
        else if constexpr (std::is_same_v<P, KdjSpec>)
          return 4 * p.period + 30;
        else if constexpr (std::is_same_v<P, AdxSpec>)
          return 6 * p.period + 20;
        else if constexpr (std::is_same_v<P, EmaRibbonSpec>)
          return 4 * std::max({p.fast, p.mid1, p.mid2, p.slow}) + 20;
        else if constexpr (std::is_same_v<P, VwapSpec> || std::is_same_v<P, ObvSpec>)
          return 5000;
        else if constexpr (std::is_same_v<P, SessionHlSpec>)
          return 500;
        else if constexpr (std::is_same_v<P, FvgSpec>)
          return 200;
        else if constexpr (std::is_same_v<P, SmcSpec>)
          return std::max<std::uint64_t>(8 * p.swing_length + 100, 200);
        else
          return p.warmup_bars;  // CustomSpec
      },
      spec.params);
}

namespace {

// Folds the letters A to Z only, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Compares code points rather than bytes, so Unicode spaces outside ASCII count as blank as well.
bool blank_text(std::string_view text) {
  const auto points = formula::decode_utf8(text);
  return std::all_of(points.begin(), points.end(), [](char32_t c) { return formula::is_unicode_white_space(c); });
}

}  // namespace

// A formula that no longer compiles (the language changed, or the row was edited by
// hand) is left out rather than failing the whole list, and a store that cannot be read
// leaves the custom part empty: the built-in indicators must always be offered.
std::vector<model::IndicatorDefinition> custom_indicator_catalog_entries(storage::Store& store) {
  std::vector<model::IndicatorDefinition> out;
  auto records = store.list_custom_indicators();
  if (!records) return out;
  for (const auto& r : *records) {
    auto program = formula::compile_formula(r.source);
    if (!program) continue;
    // Any placement other than SUB_PANE, in whatever case, puts the indicator in the main pane.
    const auto placement =
        ascii_iequals(r.placement, "SUB_PANE") ? model::PanePlacement::SubPane : model::PanePlacement::Main;
    const std::optional<std::string> description =
        blank_text(r.description) ? std::nullopt : std::optional<std::string>(r.description);
    out.push_back(formula::custom_indicator_meta(r.id, r.name, r.short_name, placement, description, *program));
  }
  return out;
}

}  // namespace qx::app::charts

namespace qx::app::charts {

// Answers with the encoded columns or an error text. `formulas_taken` is called once the specs are
// resolved, even if that failed; `placed` is called only after the session has been found and
// copied.
rt::Task<platform::Reply> compute_indicators(std::shared_ptr<ChartService> charts, std::string key,
                                             std::vector<IndicatorSpecRequest> requests, Placed placed,
                                             Placed formulas_taken) {
  auto resolved = resolve_indicator_specs(*charts, requests);
  if (formulas_taken) formulas_taken();
  if (!resolved) co_return platform::Reply::error(resolved.error().refusal());

  Snapshot snap;
  std::optional<Bar> first, first_raw;
  SessionFilterMode filter;
  {
    auto session = get_chart_session(*charts->sessions(), key);
    if (!session) co_return platform::Reply::error(session.error().refusal());
    auto& s = **session;
    std::lock_guard lock(s.mutex);
    // Raising the generation here makes an older job on this pane fail its check, so the latest
    // request wins. The snapshot must take the raised value, or this job would fail the same check
    // itself.
    s.indicator_generation = next_generation(s.indicator_generation);
    snap.bars = s.bars;
    snap.load_generation = s.load_generation;
    snap.indicator_generation = s.indicator_generation;
    snap.bars_revision = s.bars_revision;
    snap.symbol = s.symbol;
    snap.timeframe = s.timeframe;
    snap.adjustment = s.adjustment;
    snap.benchmarks = s.benchmark_bars;
    if (!s.bars.empty()) first = s.bars.front();
    if (!s.raw_bars.empty()) first_raw = s.raw_bars.front();
    filter = s.session_filter;
  }
  // Called after the block has released the session's lock, so the callback does not run while it
  // is held.
  if (placed) placed();
  const Market market = snap.symbol ? snap.symbol->market : Market::CRYPTO;

  std::optional<VwapSeed> seed;
  const bool has_vwap = std::any_of(resolved->specs.begin(), resolved->specs.end(),
                                    [](const IndicatorSpec& s) { return s.get<VwapSpec>() != nullptr; });
  // The seed needs both the adjusted and the raw first bar, as gather_vwap_seed derives its
  // scaling from the pair.
  if (has_vwap && snap.symbol && snap.timeframe && first && first_raw)
    seed = co_await gather_vwap_seed(charts->hub(), *snap.symbol, *snap.timeframe, snap.adjustment, filter, *first,
                                     *first_raw, 1);

  BenchmarkTable benchmarks;
  if (snap.timeframe && !snap.bars.empty()) {
    for (const auto& spec : resolved->specs) {
      const auto* rs = spec.get<RsSpec>();
      // Each benchmark is loaded once, even when several specs use it with different sources, and
      // the pane's own symbol is not loaded at all.
      if (!rs || (snap.symbol && rs->benchmark == *snap.symbol) || benchmarks.count(rs->benchmark)) continue;
      // Crypto benchmarks have no adjustment. On a crypto pane a benchmark from another market
      // takes QFQ, since the pane offers no mode to follow; elsewhere the pane's own mode applies,
      // so both sides are compared on the same basis.
      const auto adj = rs->benchmark.market == Market::CRYPTO ? AdjustmentMode::NONE
                       : market == Market::CRYPTO             ? AdjustmentMode::QFQ
                                                              : snap.adjustment;
      auto series = co_await request_chart_history(charts, rs->benchmark, *snap.timeframe, adj, snap.bars.front().time,
                                                   snap.bars.back().time, snap.bars.size(),
                                                   copy_of(snap.benchmarks, rs->benchmark));
      if (series) benchmarks.emplace(rs->benchmark, std::move(*series));
    }
  }

  auto registry = charts->sessions();
  auto specs = std::make_shared<ResolvedSpecs>(std::move(*resolved));
  auto result = co_await charts->hub()->history().blocking_pool().run(
      [&] { return compute_blocking(std::move(snap), *specs, seed, benchmarks, registry, key, market); });
  if (!result) co_return platform::Reply::error(result.error().refusal());
  co_return platform::Reply::binary(std::move(*result));
}

// The longest need decides: an SMA of 20 and an EMA of 50 ask for 25 and 220, so the answer is
// 220, and an empty list gives 0. An invalid built-in spec is an error, while a custom one that
// cannot be loaded is passed over.
platform::Reply indicator_warmup(const ChartService& charts, const std::vector<IndicatorSpecRequest>& requests) {
  std::uint64_t answer = 0;
  for (const auto& r : requests) {
    std::uint64_t w = 0;
    if (!r.kind.is_custom()) {
      auto s = IndicatorSpec::from_request(r);
      if (!s) return platform::Reply::error(s.error().refusal());
      w = warmup_bars(*s);
    } else {
      if (!charts.store()) continue;
      auto c = load_custom_indicator_engine(*charts.store(), r.kind.custom_id(), r.params);
      if (!c || !*c) continue;
      w = warmup_bars((*c)->spec);
    }
    answer = std::max(answer, w);
  }
  std::string out;
  json::write_u64(out, answer);
  return platform::Reply::json(std::move(out));
}

}  // namespace qx::app::charts
