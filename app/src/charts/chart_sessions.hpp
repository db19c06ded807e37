#pragma once
// The per-pane chart state and the table that holds it.
//
//   auto gen = reset_chart_session(*charts, "w1:p1");     // a new load starts
//   auto session = get_chart_session(*charts->sessions(), "w1:p1");
//   std::lock_guard lock((*session)->mutex);             // one read or update step
//
// A session is replaced as a whole by every bar load; work that started against an
// older session finds another `load_generation` (or another handle under the key) and
// gives up with "chart load superseded" instead of overwriting newer state. The
// registry mutex is held for one map operation and never while a session mutex is held.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "charts/chart_error.hpp"
#include "qx/math/daily_reference.hpp"
#include "qx/math/indicator_engine.hpp"
#include "qx/math/indicator_factory.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/chart_meta.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/sync.hpp"

namespace qx {
class DataHub;
}

namespace qx::app::charts {

class ChartService;

inline constexpr std::string_view kMainPane = "main-pane";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr const char* kLoadSuperseded = "chart load superseded";
inline constexpr const char* kIndicatorsSuperseded = "indicator computation superseded";
inline constexpr const char* kSourceChanged = "CHART_SOURCE_CHANGED";
inline constexpr const char* kSessionChanged = "chart session changed";
// A session holds at most this many bars; earlier pages stop there.
inline constexpr std::size_t kMaxSessionBars = 50000;

// Nominal length in ms, saturating.
std::int64_t timeframe_ms(const Timeframe& tf);

// Which bars a chart keeps by trading session.
struct SessionFilterMode {
  enum class Kind : std::uint8_t { All, Only, RegularOnly, Extended };
  Kind kind = Kind::All;
  SessionKind only = SessionKind::REGULAR;  // Only
  static SessionFilterMode all() { return {}; }
  static SessionFilterMode only_kind(SessionKind k) { return {Kind::Only, k}; }
  static SessionFilterMode regular_only() { return {Kind::RegularOnly, SessionKind::REGULAR}; }
  static SessionFilterMode extended() { return {Kind::Extended, SessionKind::REGULAR}; }
  bool is_all() const { return kind == Kind::All; }
  bool operator==(const SessionFilterMode&) const = default;
};

// The filter as applied to one bar series.
struct SessionFilter {
  SessionFilterMode mode;
  const DataHub* hub = nullptr;
  SymbolId symbol;
  Timeframe timeframe;
  bool source_calendar = false;  // computed for Extended only
  std::optional<std::map<std::int64_t, std::pair<std::int64_t, SessionKind>>> spans;
};

// The filter of `mode` over bars between `from` and `to` (spans only when intraday).
SessionFilter make_session_filter(const DataHub& hub, SessionFilterMode mode, const SymbolId& symbol,
                                  const Timeframe& tf, std::optional<std::pair<std::int64_t, std::int64_t>> range);
bool session_filter_accepts(const SessionFilter& filter, std::int64_t t);
std::optional<SessionKind> current_session_kind(const DataHub& hub, const SymbolId& symbol, const Timeframe& tf,
                                                SessionFilterMode mode, std::int64_t t);

// 0: the last bar was replaced; 1: appended; 2: an earlier bar replaced or inserted.
std::uint8_t upsert_bar_sorted(std::vector<Bar>& bars, const Bar& bar);

// One output of one spec over the chart's bars.
struct IndicatorColumn {
  std::string spec_hash;
  std::string output_key;
  std::string value_ref;  // "indicator:" + spec hash + ":" + output key
  std::vector<double> values;
};
std::string indicator_value_ref(std::string_view spec_hash, std::string_view output_key);

// The sums that seed a VWAP from the start of the loaded day.
struct VwapSeed {
  std::int64_t anchor = 0;
  double sum_pv = 0.0;
  double sum_volume = 0.0;
};
VwapAnchor to_anchor(const std::optional<VwapSeed>& seed);

// The bars of a relative-strength benchmark held for a chart.
struct BenchmarkSeries {
  std::vector<Bar> bars;
  std::vector<Bar> raw_bars;
  std::vector<CorporateAction> corporate_actions;
  Timeframe timeframe;
  std::shared_ptr<const math::DailyReference> daily_reference;
  bool exhausted = false;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
};

struct BenchmarkCellKey {
  SymbolId symbol;
  PriceSource source = PriceSource::Close;
  auto operator<=>(const BenchmarkCellKey& o) const {
    if (auto c = symbol <=> o.symbol; c != 0) return c;
    return source <=> o.source;
  }
  bool operator==(const BenchmarkCellKey&) const = default;
};
using BenchmarkTable = std::map<SymbolId, BenchmarkSeries>;
using BenchmarkCells = std::map<BenchmarkCellKey, std::shared_ptr<BenchmarkQuote>>;

// The chart metadata with the two source texts that its JSON form leaves out.
struct SessionMeta {
  ChartMeta meta;
  std::string source_id;
  std::string source_key;
};

// The end of the load that made a session: told when the session is replaced by the
// pane's next load or dropped with its pane or page, so that a load nobody waits for
// any more stops where it waits (for a permit, a shared fetch, an upstream answer) and
// gives back what it holds, instead of running on to a store that would refuse it.
class LoadEnd {
 public:
  LoadEnd() = default;
  LoadEnd(const LoadEnd&) = delete;
  LoadEnd& operator=(const LoadEnd&) = delete;

  // The first word stands: "chart load superseded" or "chart session closed".
  void end(ChartError why);
  // Resumes once the load has ended; at once when it already has.
  rt::Task<void> ended();
  // Why it ended; none while the load is still wanted.
  std::optional<ChartError> why() const;

 private:
  mutable std::mutex m_;
  std::optional<ChartError> why_;  // guarded by m_
  rt::Semaphore gate_{0};          // closed when the load ends
};

struct ChartSession {
  mutable std::mutex mutex;
  // Shared with the load running for this session's generation.
  const std::shared_ptr<LoadEnd> load_end = std::make_shared<LoadEnd>();

  std::optional<SymbolId> symbol;
  std::optional<Timeframe> timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  SessionFilterMode session_filter;
  std::vector<Bar> bars;
  std::vector<Bar> raw_bars;
  std::vector<CorporateAction> corporate_actions;
  std::shared_ptr<const math::DailyReference> daily_reference;
  double load_price_factor = 1.0, load_volume_factor = 1.0;
  double price_factor = 1.0, volume_factor = 1.0;
  std::optional<std::int64_t> last_closed_bar_ms;
  std::optional<VwapSeed> vwap_seed;
  std::optional<SessionMeta> meta;
  std::vector<IndicatorStream> indicator_streams;
  std::vector<IndicatorColumn> indicator_columns;
  BenchmarkTable benchmark_bars;
  BenchmarkCells benchmark_points;
  std::uint64_t load_generation = 0;
  std::uint64_t indicator_generation = 0;
  std::uint64_t bars_revision = 0;
  std::uint32_t market_revision = 0;
  std::optional<rt::BroadcastSender<StreamEvent>> changes;
  // Closed once the load that opened the session has filled it or given up, so that a
  // live subscription sent right behind the load stands on what the load brings.
  std::optional<rt::Semaphore> loading;

  // A working copy for work outside the lock (call with the session locked): the data
  // and indicator state, engines cloned with their state, no meta, counters 0. The
  // receiver sees every live update applied to this session afterwards.
  std::pair<std::unique_ptr<ChartSession>, rt::BroadcastReceiver<StreamEvent>> snapshot();
};

using SessionPtr = std::shared_ptr<ChartSession>;

class ChartSessionRegistry {
 public:
  // A fresh session with `generation` under `key`, replacing the key's previous one,
  // which it answers (its caller ends that session's load once outside its own locks).
  SessionPtr insert(const std::string& key, SessionPtr session);
  // The session under `key`, or SessionClosed ("chart session closed").
  tl::expected<SessionPtr, ChartError> get(std::string_view key) const;
  // The handle removed, if the key had one; its load is ended ("chart session closed").
  SessionPtr remove(std::string_view key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SessionPtr> sessions_;  // guarded by mutex_
};

// Held by a load from its session's reset until the load has stored its bars or given
// up, however it ends: the session's `loading` closes with it.
class LoadFilling {
 public:
  LoadFilling() = default;
  explicit LoadFilling(rt::Semaphore loading) : loading_(std::move(loading)) {}
  LoadFilling(LoadFilling&& o) noexcept : loading_(std::exchange(o.loading_, std::nullopt)) {}
  LoadFilling& operator=(LoadFilling&& o) noexcept {
    if (this != &o) {
      if (loading_) loading_->close();
      loading_ = std::exchange(o.loading_, std::nullopt);
    }
    return *this;
  }
  ~LoadFilling() {
    if (loading_) loading_->close();
  }

 private:
  std::optional<rt::Semaphore> loading_;
};

// The new session's load generation; "chart session closed" when no page holds the pane
// (it was closed, or its page went, after the load took it). `filling`, when given, is
// what the load holds until it has filled the session.
tl::expected<std::uint64_t, ChartError> reset_chart_session(ChartService& charts, const std::string& key,
                                                            LoadFilling* filling = nullptr);
// The same, with the end of the load: the handle a load watches to stop once the pane
// has moved on.
struct OpenedLoad {
  std::uint64_t generation = 0;
  std::shared_ptr<LoadEnd> end;
};
tl::expected<OpenedLoad, ChartError> open_chart_load(ChartService& charts, const std::string& key,
                                                    LoadFilling* filling = nullptr);
tl::expected<SessionPtr, ChartError> get_chart_session(const ChartSessionRegistry& registry, std::string_view key);

// An engine is cloned with its state; custom formula engines keep their compiled form.
std::vector<IndicatorStream> clone_streams(const std::vector<IndicatorStream>& streams);

}  // namespace qx::app::charts
