#pragma once
// The data hub's test kit, shared by every hub test:
//
//   HubFixture f;                                   // temp folder, real SQLite store
//   auto a = FakeAdapter::make("binance", {Market::CRYPTO});
//   a->script->bars.fallback = std::vector<Bar>{...};   // scripted answers
//   f.registry.register_adapter(a, {{Market::CRYPTO, "BINANCE"}});
//   f.enable("binance");                            // sources start switched off
//   auto hub = f.build();                           // with the fake clocks
//   f.store->fail("latest_bars");                   // the next reads fail
//   f.clock->advance_ms(90000);
//
// FakeAdapter implements the whole adapter interface with scripted answers, injected
// errors, latches that hold a call until the test opens them, and a record of every
// request. FaultyStore wraps the real store and fails chosen operations. FakeClock
// stands still until told to move.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/runtime/sync.hpp"
#include "qx/storage/store.hpp"
#include "qx/testing/block_on.hpp"
#include "qx/testing/temp_dir.hpp"

namespace qx::hubtest {

using adapters::AsyncMarketResult;
using adapters::BarPage;
using adapters::CatalogMode;
using adapters::Duration;
using adapters::EventSink;
using adapters::HistoryPage;
using adapters::Instant;
using adapters::QuotePtr;
using adapters::QuoteSink;
using adapters::QuoteStreamStart;
using adapters::RateLimiter;
using adapters::RequestPriority;
using adapters::SessionSpan;
using adapters::StreamRequest;

// ---- running coroutines -------------------------------------------------------------

using qx::test::block_on;
using qx::test::block_on_given_up;

// ---- clocks ---------------------------------------------------------------------------

class FakeClock final : public HubClock {
 public:
  explicit FakeClock(std::int64_t wall_ms = 1'700'000'000'000) : wall_(wall_ms) {}
  std::int64_t wall_ms() const override { return wall_.load(); }
  Instant steady() const override { return base_ + std::chrono::milliseconds(steady_ms_.load()); }
  void set_wall_ms(std::int64_t t) { wall_.store(t); }
  // Moves both clocks.
  void advance_ms(std::int64_t ms) {
    wall_.fetch_add(ms);
    steady_ms_.fetch_add(ms);
  }

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> steady_ms_{0};
  Instant base_ = adapters::SteadyClock::now();
};

// Every wait of the hub's tasks cut to a few milliseconds.
inline HubTimings fast_timings() {
  HubTimings t;
  t.watchlist_settle = std::chrono::milliseconds(2);
  t.watchlist_pass = std::chrono::milliseconds(20);
  t.quote_stream_recent = std::chrono::milliseconds(15000);
  return t;
}

// ---- latch ------------------------------------------------------------------------------

// Holds every caller of `wait` until `open`; counts the callers that arrived, and those
// that left unopened (cancelled where they waited).
class Latch {
 public:
  void open();
  std::size_t arrived() const;
  std::size_t left() const;
  rt::Task<void> wait();

 private:
  rt::WatchSender<bool> gate_{false};
  std::atomic<std::size_t> arrived_{0};
  std::atomic<std::size_t> left_{0};
};

// ---- fake adapter -------------------------------------------------------------------------

// Answers of one operation: queued ones first, then the fallback, then T{}.
template <class T>
struct Answers {
  std::deque<adapters::MarketResult<T>> queue;
  std::optional<adapters::MarketResult<T>> fallback;
  adapters::MarketResult<T> next() {
    if (!queue.empty()) {
      auto a = std::move(queue.front());
      queue.pop_front();
      return a;
    }
    if (fallback) return *fallback;
    return T{};
  }
};

struct FakeScript {
  std::mutex m;
  // Scripted answers.
  Answers<std::vector<Bar>> bars;
  Answers<HistoryPage> history;  // used when queued or given a fallback, else built from `bars`
  Answers<std::vector<QuotePtr>> quotes;
  // Asked symbols whose own answer was not data (the others keep their quotes), and
  // whether a quote answer read at all.
  std::map<SymbolId, MarketError> quote_failures;
  bool quotes_read = true;
  Answers<std::vector<CorporateAction>> actions;
  Answers<std::vector<SymbolInfo>> directory;
  Answers<std::vector<SymbolInfo>> search;
  Answers<Duration> probe_rest;
  Answers<Duration> probe_websocket;
  // Injected errors by operation name ("fetch_bars", "with_settings", ...): every call fails.
  std::map<std::string, MarketError> errors;
  // Latches by operation name: the call waits until the latch opens.
  std::map<std::string, std::shared_ptr<Latch>> holds;
  // The record: operation names in call order, and the arguments that matter.
  std::vector<std::string> calls;
  std::vector<HistoryRequest> history_requests;
  std::vector<RequestPriority> history_priorities;  // the class of each fetch_history call
  std::vector<RequestPriority> action_priorities;   // the class of each fetch_corporate_actions call
  std::vector<std::vector<SymbolId>> quote_requests;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> settings_requests;
  std::vector<StreamRequest> stream_requests;
  std::vector<EventSink> bar_sinks;
  std::vector<QuoteSink> quote_sinks;

  std::size_t count(std::string_view op) {
    std::lock_guard lock(m);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), op));
  }
};

class FakeAdapter : public MarketAdapter,
                    public adapters::HistorySource,
                    public adapters::CorporateActionSource,
                    public adapters::PriceAdjustment,
                    public adapters::DailyReferenceSource,
                    public adapters::QuoteFeed,
                    public adapters::LiveBarSource,
                    public adapters::WebSocketProbe,
                    public adapters::SymbolDirectory,
                    public adapters::TradingSessions {
 public:
  static std::shared_ptr<FakeAdapter> make(std::string id, std::vector<Market> markets = {Market::CRYPTO});

  // Identity and behaviour, set by the test before use.
  std::string id_, source_key_, upstream_key_;
  ProviderDescriptor desc;
  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  std::shared_ptr<RateLimiter> limiter;
  std::function<MarketResult<void>(const Timeframe&)> timeframe_check;
  // with_settings: by default a new fake of the same id sharing the script, with the
  // key and endpoint recorded; `settings_answer_none` answers no new adapter.
  bool settings_answer_none = false;
  std::optional<std::string> api_key, endpoint;  // what this instance was built with
  // Sessions and capabilities.
  std::optional<std::vector<SessionSpan>> calendar;
  bool has_calendar = false;
  std::function<std::optional<std::int64_t>(const SymbolId&, const Timeframe&, std::int64_t)> next_open;
  std::function<bool(const SymbolId&, std::int64_t, std::int64_t)> adjacent;
  std::shared_ptr<const std::vector<Bar>> own_daily_bars;
  bool daily_reference_user = false;
  bool websocket = true;
  bool extended_hours = false;
  bool ext_volume_incomplete = false;
  bool marks_ext_volume_incomplete = false;
  std::map<AdjustmentMode, ConstAdapterPtr> variants;
  std::optional<std::string> edge_notice;
  CatalogMode catalog = CatalogMode::SearchCache;
  bool quote_streaming = false;
  std::set<std::string> lacks;  // capabilities answered null, by accessor name

  // ---- the interface ----
  std::string_view id() const override;
  ProviderDescriptor descriptor() const override;
  std::string_view upstream_key() const override;
  std::string_view source_key() const override;

  // Every capability but those named in `lacks`; the daily reference only while
  // `daily_reference_user`.
  const adapters::HistorySource* history() const override;
  const adapters::CorporateActionSource* corporate_actions() const override;
  const adapters::PriceAdjustment* adjustment() const override;
  const adapters::DailyReferenceSource* daily_reference() const override;
  const adapters::QuoteFeed* quotes() const override;
  const adapters::LiveBarSource* live_bars() const override;
  const adapters::WebSocketProbe* websocket_probe() const override;
  const adapters::SymbolDirectory* directory() const override;
  const adapters::TradingSessions* sessions() const override;
  CatalogMode catalog_mode() const override;

  AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p) const override;
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override;
  AsyncMarketResult<Duration> probe_websocket() const override;
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override;

  std::shared_ptr<RateLimiter> rate_limiter() const override;
  std::optional<Duration> rate_limit_wait() const override;

  MarketResult<AdapterPtr> with_settings(std::optional<std::string_view> key,
                                      std::optional<std::string_view> ep) const override;

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override;
  AsyncMarketResult<HistoryPage> fetch_history(HistoryRequest request, RequestPriority p) const override;
  std::optional<std::string_view> history_edge_notice(const SymbolId&, const Timeframe&,
                                                      std::int64_t) const override;
  std::uint64_t max_bars_per_request(const Timeframe&) const override;
  MarketResult<void> check_timeframe(const Timeframe& tf) const override;

  ConstAdapterPtr adjusted_variant(AdjustmentMode mode) const override;
  bool adjusted_variant_current() const override;
  AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(SymbolId,
                                                                                    RequestPriority) const override;
  std::shared_ptr<const std::vector<Bar>> daily_bars_for(const SymbolId&) const override;
  bool trading_days_adjacent(const SymbolId& s, std::int64_t a, std::int64_t b) const override;
  AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(SymbolId symbol,
                                                                       RequestPriority p) const override;

  std::optional<std::int64_t> next_bar_open(const SymbolId& s, const Timeframe& tf, std::int64_t t) const override;
  bool has_session_calendar() const override;
  std::optional<std::vector<SessionSpan>> session_calendar(const SymbolId&, std::int64_t,
                                                           std::int64_t) const override;
  bool supports_extended_hours() const override;
  bool extended_volume_incomplete() const override;
  bool marks_extended_volume_incomplete() const override;
  bool supports_websocket() const override;

  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override;
  AsyncMarketResult<adapters::QuoteAnswer> fetch_quotes(std::vector<SymbolId> symbols,
                                                        RequestPriority p) const override;
  AsyncMarketResult<adapters::StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override;

 private:
  void copy_from(const FakeAdapter& o);
  // This adapter in the role, unless the test took the capability away.
  const FakeAdapter* has(const char* capability) const;
  void note(const char* op) const;
  // Records the call; answers the injected error of the operation, if any.
  std::optional<MarketError> enter(const char* op) const;
  void record_history(const HistoryRequest& r) const;
  static rt::Task<void> hold(std::shared_ptr<FakeScript> s, std::string op);
  template <class T>
  AsyncMarketResult<T> scripted(std::shared_ptr<FakeScript> s, const char* op, Answers<T> FakeScript::*answers) const;
};

// ---- store -------------------------------------------------------------------------------

struct TempDir : qx::test::TempDir {
  TempDir() : qx::test::TempDir("orvex-hub") {}
};

// The real store with chosen operations failing ("sqlite error: injected <op>") and a
// count of calls per operation.
class FaultyStore final : public storage::MarketCache {
 public:
  explicit FaultyStore(std::shared_ptr<storage::Store> inner) : inner_(std::move(inner)) {}

  void fail(const std::string& op);
  void heal(const std::string& op);
  std::size_t calls(const std::string& op) const;
  storage::Store& inner();

  using SV = std::string_view;
  template <class T>
  using R = storage::StorageResult<T>;
  using St = storage::StorageStatus;

  R<std::vector<Bar>> latest_bars(SV p, const SymbolId& s, const Timeframe& t, std::uint64_t l) override;
  R<std::vector<storage::BarRow>> bar_rows_before(SV p, const SymbolId& s, const Timeframe& t, std::int64_t b,
                                                  std::uint64_t l) override;
  R<std::vector<Bar>> bars_before(SV p, const SymbolId& s, const Timeframe& t, std::int64_t b,
                                  std::uint64_t l) override;
  R<std::vector<Bar>> bars_since(SV p, const SymbolId& s, const Timeframe& t, std::int64_t f) override;
  R<std::optional<std::int64_t>> latest_bar_time(SV p, const SymbolId& s, const Timeframe& t) override;
  R<std::vector<Bar>> closed_bars_between(SV p, const SymbolId& s, const Timeframe& t, std::int64_t f,
                                          std::int64_t to) override;
  R<std::uint64_t> store_bars(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b) override;
  R<std::uint64_t> store_bars_closed_before(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
                                            std::int64_t c) override;
  R<std::uint64_t> store_bars_with_next_opens(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
                                              std::int64_t c, std::span<const storage::NextOpen> n) override;
  R<std::vector<storage::BarUpsertOutcome>> store_bars_detailed(SV p, const SymbolId& s, const Timeframe& t,
                                                                std::span<const Bar> b, std::int64_t c,
                                                                std::span<const storage::NextOpen> n,
                                                                const storage::ClosedFlags& f,
                                                                std::int64_t o) override;
  R<std::optional<std::int64_t>> actions_checked_at(SV p, const SymbolId& s) override;
  St replace_actions(SV p, const SymbolId& s, std::span<const CorporateAction> a, std::int64_t c) override;
  R<std::optional<std::string>> latest_vintage(SV p, const SymbolId& s, const Timeframe& t) override;
  R<std::optional<DrawingBasisHistory>> load_drawing_history(SV p, const SymbolId& s) override;
  St save_drawing_history(SV p, const SymbolId& s, const DrawingBasisHistory& h) override;
  R<storage::SessionWindows> merge_sessions(SV p, const SymbolId& s, std::int64_t f, std::int64_t t,
                                            const storage::SessionWindows& w) override;
  R<std::vector<CorporateAction>> load_actions(SV p, const SymbolId& s) override;
  R<std::uint64_t> store_actions(SV p, const SymbolId& s, std::span<const CorporateAction> a) override;
  St replace_daily_history(SV p, const SymbolId& s, std::span<const Bar> b,
                           std::span<const CorporateAction> a) override;
  St replace_daily_history_flagged(SV p, const SymbolId& s, const std::optional<storage::DailyHistory>& prev,
                                   std::span<const Bar> b, std::span<const CorporateAction> a) override;
  R<std::vector<storage::ProviderSettings>> load_provider_configs() override;
  R<std::vector<storage::ChartSourcePreference>> load_chart_source_preferences() override;
  St save_chart_source_preference(Market m, std::span<const std::string> e, SV p) override;
  R<std::vector<storage::SavedEndpoint>> list_saved_endpoints() override;
  R<std::optional<std::string>> saved_endpoint_key(SV p, SV e) override;
  St forget_saved_endpoint(SV p, SV e) override;
  R<std::optional<storage::CachedSymbolCatalog>> load_symbol_catalog(SV s, SV q) override;
  St save_symbol_catalog(SV s, SV q, std::int64_t u, const std::vector<SymbolInfo>& l) override;
  St save_provider_config(const storage::ProviderSettings& s) override;
  R<std::vector<IndicatorTemplateRecord>> list_indicator_templates() override;
  St save_indicator_template(const IndicatorTemplateRecord& r) override;
  St delete_indicator_template(SV id) override;
  R<std::optional<storage::BarState>> bar_state(SV p, const SymbolId& s, const Timeframe& t, std::int64_t at) override;

 private:
  std::optional<storage::StorageError> check(const std::string& op);

  std::shared_ptr<storage::Store> inner_;
  mutable std::mutex m_;
  std::set<std::string> failing_;
  std::map<std::string, std::size_t> calls_;
};

// ---- fixture -------------------------------------------------------------------------------

struct HubFixture {
  TempDir dir;
  std::shared_ptr<FaultyStore> store;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  SourceRegistry registry;
  // Changes the environment before the hub is built (a runtime, shorter waits).
  std::function<void(HubEnvironment&)> tune;
  // Builds the hub on a test runtime: its tasks on the runtime's loop, its store work on
  // the runtime's pool, which ends before that loop's context goes.
  template <class Runtime>
  void run_on(Runtime& rt) {
    tune = [&rt](HubEnvironment& env) {
      env.spawn = rt.spawner();
      env.blocking = rt.blocking();
    };
  }

  HubFixture();

  // Stores a switched-on configuration for the provider (as the settings dialog would).
  void enable(const std::string& provider_id, std::optional<std::string> endpoint = std::nullopt,
              std::optional<std::string> key = std::nullopt);

  std::shared_ptr<DataHub> build();
};

// ---- values -----------------------------------------------------------------------------------

inline SymbolId sym(Market m, std::string exchange, std::string code) {
  SymbolId s;
  s.market = m;
  s.exchange = std::move(exchange);
  s.code = std::move(code);
  return s;
}

inline Bar bar_at(std::int64_t t, double close = 10.0, double volume = 1.0) {
  return Bar{t, close, close, close, close, volume};
}

}  // namespace qx::hubtest
