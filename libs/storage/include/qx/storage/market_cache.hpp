#pragma once
// The data hub's view of the store: cached provider bars, corporate actions and their
// check times, trading sessions, drawing price histories, provider settings, saved
// endpoints, chart-source preferences, symbol catalogs and indicator templates.
// The operations are declared in the interface's slot order.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/bar.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/model/workspace_records.hpp"
#include "qx/storage/error.hpp"

namespace qx::storage {

// One stored bar with its state.
struct BarRow {
  Bar bar;
  bool is_closed = false;
  std::optional<std::int64_t> next_open_ms;  // open time of the provider's following bar
  bool operator==(const BarRow&) const = default;
};

// The result of writing one bar. Not changed: the stored row won, and `bar` carries the
// given time with the stored values and `is_closed` the stored flag.
struct BarUpsertOutcome {
  Bar bar;
  bool is_closed = false;
  bool changed = false;
  bool operator==(const BarUpsertOutcome&) const = default;
};

// What the store knows of one stored bar besides its values: whether it was final when
// written, and when its writer observed it. A forming bar holds its values as of then.
struct BarState {
  bool is_closed = false;
  std::int64_t observed_at_ms = 0;  // 0 for rows written before observation times were kept
  bool operator==(const BarState&) const = default;
};

// (bar time, open time of the bar that follows it).
using NextOpen = std::pair<std::int64_t, std::int64_t>;
// Bar time -> closed flag; times not listed fall back to `closed_before_ms`.
using ClosedFlags = std::map<std::int64_t, bool>;
// Session windows keyed by start: start -> (end, kind).
using SessionWindows = std::map<std::int64_t, std::pair<std::int64_t, SessionKind>>;

// A daily history as last written, against which a rewrite is compared.
struct DailyHistory {
  std::vector<Bar> bars;
  std::vector<CorporateAction> actions;
};

// A provider's stored settings. The data hub sets `updated_at_ms` to the time of the change.
struct ProviderSettings {
  std::string provider_id;
  bool enabled = true;
  std::optional<std::string> api_key;
  std::optional<std::string> endpoint_url;  // none: the provider's preset endpoint
  std::int64_t updated_at_ms = 0;
  bool operator==(const ProviderSettings&) const = default;
};

// An endpoint a provider was configured with before; never carries the key itself.
struct SavedEndpoint {
  std::string provider_id;
  std::string endpoint_url;
  bool has_key = false;
  bool operator==(const SavedEndpoint&) const = default;
};

struct ChartSourcePreference {
  Market market = Market::CN;
  std::string exchange;
  std::string provider_id;
  bool operator==(const ChartSourcePreference&) const = default;
};

struct CachedSymbolCatalog {
  std::int64_t updated_at_ms = 0;
  std::vector<SymbolInfo> symbols;
};

class MarketCache {
 public:
  virtual ~MarketCache() = default;

  // 0: the newest `limit` bars, ascending.
  virtual StorageResult<std::vector<Bar>> latest_bars(std::string_view provider_id, const SymbolId& symbol,
                                                      const Timeframe& timeframe, std::uint64_t limit) = 0;
  // 1: the newest `limit` rows before `before_ms`, ascending.
  virtual StorageResult<std::vector<BarRow>> bar_rows_before(std::string_view provider_id, const SymbolId& symbol,
                                                             const Timeframe& timeframe, std::int64_t before_ms,
                                                             std::uint64_t limit) = 0;
  // 2: as bar_rows_before, without the state.
  virtual StorageResult<std::vector<Bar>> bars_before(std::string_view provider_id, const SymbolId& symbol,
                                                      const Timeframe& timeframe, std::int64_t before_ms,
                                                      std::uint64_t limit) = 0;
  // 3: every bar at or after `from_ms`, ascending.
  virtual StorageResult<std::vector<Bar>> bars_since(std::string_view provider_id, const SymbolId& symbol,
                                                     const Timeframe& timeframe, std::int64_t from_ms) = 0;
  // 4: the greatest stored bar time.
  virtual StorageResult<std::optional<std::int64_t>> latest_bar_time(std::string_view provider_id,
                                                                     const SymbolId& symbol,
                                                                     const Timeframe& timeframe) = 0;
  // 5: closed bars in [from_ms, to_ms), ascending.
  virtual StorageResult<std::vector<Bar>> closed_bars_between(std::string_view provider_id, const SymbolId& symbol,
                                                              const Timeframe& timeframe, std::int64_t from_ms,
                                                              std::int64_t to_ms) = 0;
  // 6: every bar before the last one's time is closed; returns the number applied.
  virtual StorageResult<std::uint64_t> store_bars(std::string_view provider_id, const SymbolId& symbol,
                                                  const Timeframe& timeframe, std::span<const Bar> bars) = 0;
  // 7: bars before `closed_before_ms` are closed.
  virtual StorageResult<std::uint64_t> store_bars_closed_before(std::string_view provider_id, const SymbolId& symbol,
                                                                const Timeframe& timeframe,
                                                                std::span<const Bar> bars,
                                                                std::int64_t closed_before_ms) = 0;
  // 8: as 7, then the next-open times of closed rows.
  virtual StorageResult<std::uint64_t> store_bars_with_next_opens(std::string_view provider_id,
                                                                  const SymbolId& symbol, const Timeframe& timeframe,
                                                                  std::span<const Bar> bars,
                                                                  std::int64_t closed_before_ms,
                                                                  std::span<const NextOpen> next_opens) = 0;
  // 9: per-time flags over `closed_before_ms`, a given observation time, one outcome per bar.
  virtual StorageResult<std::vector<BarUpsertOutcome>> store_bars_detailed(
      std::string_view provider_id, const SymbolId& symbol, const Timeframe& timeframe, std::span<const Bar> bars,
      std::int64_t closed_before_ms, std::span<const NextOpen> next_opens, const ClosedFlags& closed_flags,
      std::int64_t observed_at_ms) = 0;
  // 10
  virtual StorageResult<std::optional<std::int64_t>> actions_checked_at(std::string_view provider_id,
                                                                        const SymbolId& symbol) = 0;
  // 11: replaces all of the symbol's actions unless a newer check is recorded.
  virtual StorageStatus replace_actions(std::string_view provider_id, const SymbolId& symbol,
                                        std::span<const CorporateAction> actions, std::int64_t checked_at_ms) = 0;
  // 12: the greatest provider id beginning with `prefix` that has bars of the series.
  virtual StorageResult<std::optional<std::string>> latest_vintage(std::string_view prefix, const SymbolId& symbol,
                                                                   const Timeframe& timeframe) = 0;
  // 13
  virtual StorageResult<std::optional<DrawingBasisHistory>> load_drawing_history(std::string_view provider_id,
                                                                                 const SymbolId& symbol) = 0;
  // 14: stores the history unless the stored one reaches further.
  virtual StorageStatus save_drawing_history(std::string_view provider_id, const SymbolId& symbol,
                                             const DrawingBasisHistory& history) = 0;
  // 15: writes the windows, then returns the stored ones around [from_ms, to_ms].
  virtual StorageResult<SessionWindows> merge_sessions(std::string_view provider_id, const SymbolId& symbol,
                                                       std::int64_t from_ms, std::int64_t to_ms,
                                                       const SessionWindows& sessions) = 0;
  // 16: by ex-date, then by order within a date.
  virtual StorageResult<std::vector<CorporateAction>> load_actions(std::string_view provider_id,
                                                                   const SymbolId& symbol) = 0;
  // 17: replaces the stored actions of the dates given; returns the number given.
  virtual StorageResult<std::uint64_t> store_actions(std::string_view provider_id, const SymbolId& symbol,
                                                     std::span<const CorporateAction> actions) = 0;
  // 18
  virtual StorageStatus replace_daily_history(std::string_view provider_id, const SymbolId& symbol,
                                              std::span<const Bar> bars,
                                              std::span<const CorporateAction> actions) = 0;
  // 19: rewrites only what differs from `previous`.
  virtual StorageStatus replace_daily_history_flagged(std::string_view provider_id, const SymbolId& symbol,
                                                      const std::optional<DailyHistory>& previous,
                                                      std::span<const Bar> bars,
                                                      std::span<const CorporateAction> actions) = 0;
  // 20: by provider id.
  virtual StorageResult<std::vector<ProviderSettings>> load_provider_configs() = 0;
  // 21
  virtual StorageResult<std::vector<ChartSourcePreference>> load_chart_source_preferences() = 0;
  // 22: one preference per exchange, all or none.
  virtual StorageStatus save_chart_source_preference(Market market, std::span<const std::string> exchanges,
                                                     std::string_view provider_id) = 0;
  // 23: by provider id, then address.
  virtual StorageResult<std::vector<SavedEndpoint>> list_saved_endpoints() = 0;
  // 24
  virtual StorageResult<std::optional<std::string>> saved_endpoint_key(std::string_view provider_id,
                                                                        std::string_view endpoint_url) = 0;
  // 25
  virtual StorageStatus forget_saved_endpoint(std::string_view provider_id, std::string_view endpoint_url) = 0;
  // 26
  virtual StorageResult<std::optional<CachedSymbolCatalog>> load_symbol_catalog(std::string_view source,
                                                                                std::string_view query) = 0;
  // 27: keeps at most 256 non-empty queries per source after a search is saved.
  virtual StorageStatus save_symbol_catalog(std::string_view source, std::string_view query,
                                            std::int64_t updated_at_ms, const std::vector<SymbolInfo>& symbols) = 0;
  // 28: the settings, keeping the endpoint being replaced among the saved ones.
  virtual StorageStatus save_provider_config(const ProviderSettings& settings) = 0;
  // 29: newest first.
  virtual StorageResult<std::vector<IndicatorTemplateRecord>> list_indicator_templates() = 0;
  // 30
  virtual StorageStatus save_indicator_template(const IndicatorTemplateRecord& record) = 0;
  // 31
  virtual StorageStatus delete_indicator_template(std::string_view id) = 0;
  // 32: the state of the stored bar at `time_ms`; none when no bar is stored at that time.
  virtual StorageResult<std::optional<BarState>> bar_state(std::string_view provider_id, const SymbolId& symbol,
                                                           const Timeframe& timeframe, std::int64_t time_ms) = 0;
};

}  // namespace qx::storage
