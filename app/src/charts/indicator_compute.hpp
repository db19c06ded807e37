#pragma once
// A pane's indicators: resolving the requested specs, the engines in the context of a
// chart session, the computation on the blocking pool with publication under the
// session's generations, and the history that VWAP and RS need beyond the chart's bars.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "charts/chart_error.hpp"
#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "platform/bridge.hpp"
#include "qx/math/indicator_request.hpp"
#include "qx/math/indicator_spec.hpp"
#include "qx/model/indicator_catalog.hpp"
#include "qx/runtime/task.hpp"

namespace qx::storage {
class Store;
}

namespace qx::app::charts {

// The price a spec reads from a bar (close, open, high, low or one of the averages).
double source_price(const Bar& b, PriceSource s);
// The benchmark cells that follow the pane's own symbol take the bar's price.
void set_own_benchmark_prices(BenchmarkCells& cells, const SymbolId& symbol, const Bar& bar);

// A request's specs in order, without duplicate hashes, with the prepared engines of
// custom specs by hash.
struct ResolvedSpecs {
  std::vector<IndicatorSpec> specs;
  std::map<std::string, std::shared_ptr<const IndicatorEngine>> custom_engines;
};
tl::expected<ResolvedSpecs, ChartError> resolve_indicator_specs(const ChartService& charts,
                                                                const std::vector<IndicatorSpecRequest>& requests);

// The store's error or the formula's; nothing (no stored indicator); or the custom spec
// with its engine.
struct CustomEngine {
  IndicatorSpec spec;
  std::unique_ptr<IndicatorEngine> engine;
};
tl::expected<std::optional<CustomEngine>, ChartError> load_custom_indicator_engine(
    storage::Store& store, const std::string& id, const std::map<std::string, json::JsonValue, std::less<>>& params);

std::unique_ptr<IndicatorEngine> build_chart_indicator_engine(const IndicatorSpec& spec, Market market,
                                                              const std::optional<VwapSeed>& seed,
                                                              const std::optional<SymbolId>& own_symbol,
                                                              std::span<const Bar> own_bars,
                                                              const BenchmarkTable& benchmarks, BenchmarkCells& cells);

// One column per output of each stream, from one record per bar.
void append_columns(const IndicatorStream& stream, const std::vector<IndicatorValues>& records,
                    std::vector<IndicatorColumn>& out);

// The sums of the first bar's exchange day before it (steps shared by the indicator
// request and the earlier pages); none for daily and longer timeframes or a first bar
// at local midnight. A history gap makes the price-volume sum NaN.
rt::Task<std::optional<VwapSeed>> gather_vwap_seed(std::shared_ptr<DataHub> hub, SymbolId symbol, Timeframe tf,
                                                   AdjustmentMode adjustment, SessionFilterMode filter, Bar first,
                                                   Bar first_raw, std::uint8_t priority);

rt::Task<std::optional<BenchmarkSeries>> request_chart_history(std::shared_ptr<ChartService> charts, SymbolId benchmark,
                                                               Timeframe tf, AdjustmentMode adjustment,
                                                               std::int64_t from, std::int64_t to, std::uint64_t limit,
                                                               std::optional<BenchmarkSeries> held);
rt::Task<void> extend_benchmark_history(std::shared_ptr<ChartService> charts, SymbolId benchmark,
                                        BenchmarkSeries& series, std::int64_t target);

// The local midnight (UTC ms) of the exchange day holding `t`; none when it cannot be
// resolved.
std::optional<std::int64_t> exchange_midnight(Market market, std::int64_t t);

// Catalog entries of the stored formula indicators that still compile, in the store's
// order. Never fails: a store that cannot be read gives no entries.
std::vector<model::IndicatorDefinition> custom_indicator_catalog_entries(storage::Store& store);

// Warm-up bars of one built-in spec.
std::uint64_t warmup_bars(const IndicatorSpec& spec);

// The indicators of the pane `key` over its bars, computed on the blocking pool and
// published only while the session still carries the computation's generations; an
// indicator payload, or the error text. `formulas_taken` is told once the stored
// formulas it computes with are read, and `placed` once the computation holds its
// generation.
rt::Task<platform::Reply> compute_indicators(std::shared_ptr<ChartService> charts, std::string key,
                                             std::vector<IndicatorSpecRequest> requests, Placed placed,
                                             Placed formulas_taken = {});
// The most warm-up bars any of the specs needs; stored formulas that no longer load
// count for none.
platform::Reply indicator_warmup(const ChartService& charts, const std::vector<IndicatorSpecRequest>& requests);

}  // namespace qx::app::charts
