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

// Holds every caller of `wait` until `open`; counts the callers that arrived.
class Latch {
 public:
  void open() { gate_.send(true); }
  std::size_t arrived() const { return arrived_.load(); }
  rt::Task<void> wait() {
    arrived_.fetch_add(1);
    auto rx = gate_.subscribe();
    while (!rx.borrow()) {
      if (!co_await rx.changed()) break;
    }
  }

 private:
  rt::WatchSender<bool> gate_{false};
  std::atomic<std::size_t> arrived_{0};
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
  static std::shared_ptr<FakeAdapter> make(std::string id, std::vector<Market> markets = {Market::CRYPTO}) {
    auto a = std::make_shared<FakeAdapter>();
    a->id_ = id;
    a->source_key_ = id;
    a->upstream_key_ = id;
    a->desc.id = id;
    a->desc.display_name = id;
    a->desc.markets = std::move(markets);
    a->desc.max_bars_per_request = 1000;
    a->desc.rate_capacity = 20;
    a->desc.rate_per_second = 10;
    return a;
  }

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
  std::string_view id() const override { return id_; }
  ProviderDescriptor descriptor() const override { return desc; }
  std::string_view upstream_key() const override { return upstream_key_; }
  std::string_view source_key() const override { return source_key_; }

  // Every capability but those named in `lacks`; the daily reference only while
  // `daily_reference_user`.
  const adapters::HistorySource* history() const override { return has("history"); }
  const adapters::CorporateActionSource* corporate_actions() const override { return has("corporate_actions"); }
  const adapters::PriceAdjustment* adjustment() const override { return has("adjustment"); }
  const adapters::DailyReferenceSource* daily_reference() const override {
    return daily_reference_user ? has("daily_reference") : nullptr;
  }
  const adapters::QuoteFeed* quotes() const override { return has("quotes"); }
  const adapters::LiveBarSource* live_bars() const override { return has("live_bars"); }
  const adapters::WebSocketProbe* websocket_probe() const override { return has("websocket_probe"); }
  const adapters::SymbolDirectory* directory() const override { return has("directory"); }
  const adapters::TradingSessions* sessions() const override { return has("sessions"); }
  CatalogMode catalog_mode() const override { return catalog; }

  AsyncMarketResult<std::vector<SymbolInfo>> load_symbol_directory(RequestPriority p) const override {
    auto s = script;
    if (auto e = enter("load_symbol_directory")) co_return tl::unexpected(*e);
    co_await hold(s, "load_symbol_directory");
    std::lock_guard lock(s->m);
    co_return s->directory.next();
  }
  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string query, std::optional<Market> market,
                                                         RequestPriority p) const override {
    auto s = script;
    if (auto e = enter("search_symbols")) co_return tl::unexpected(*e);
    co_await hold(s, "search_symbols");
    std::lock_guard lock(s->m);
    co_return s->search.next();
  }
  AsyncMarketResult<Duration> probe_websocket() const override {
    auto s = script;
    if (auto e = enter("probe_websocket")) co_return tl::unexpected(*e);
    co_await hold(s, "probe_websocket");
    std::lock_guard lock(s->m);
    co_return s->probe_websocket.next();
  }
  AsyncMarketResult<Duration> probe_rest(RequestPriority p) const override {
    auto s = script;
    if (auto e = enter("probe_rest")) co_return tl::unexpected(*e);
    co_await hold(s, "probe_rest");
    std::lock_guard lock(s->m);
    co_return s->probe_rest.next();
  }

  std::shared_ptr<RateLimiter> rate_limiter() const override { return limiter; }
  std::optional<Duration> rate_limit_wait() const override { return limiter ? limiter->remaining() : std::nullopt; }

  MarketResult<AdapterPtr> with_settings(std::optional<std::string_view> key,
                                      std::optional<std::string_view> ep) const override {
    auto opt = [](std::optional<std::string_view> v) {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    {
      std::lock_guard lock(script->m);
      script->settings_requests.emplace_back(opt(key), opt(ep));
    }
    if (auto e = enter("with_settings")) return tl::unexpected(*e);
    if (settings_answer_none) return AdapterPtr{};
    auto copy = std::make_shared<FakeAdapter>();
    copy->copy_from(*this);
    copy->api_key = opt(key);
    copy->endpoint = opt(ep);
    return AdapterPtr(copy);
  }

  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest request, RequestPriority p) const override {
    auto s = script;
    record_history(request);
    if (auto e = enter("fetch_bars")) co_return tl::unexpected(*e);
    co_await hold(s, "fetch_bars");
    std::lock_guard lock(s->m);
    co_return s->bars.next();
  }
  AsyncMarketResult<BarPage> fetch_bar_page(HistoryRequest request, RequestPriority p) const override {
    auto s = script;
    record_history(request);
    if (auto e = enter("fetch_bar_page")) co_return tl::unexpected(*e);
    co_await hold(s, "fetch_bar_page");
    std::lock_guard lock(s->m);
    auto bars = s->bars.next();
    if (!bars) co_return tl::unexpected(bars.error());
    BarPage page;
    for (const auto& b : *bars) page.newest_time = std::max(page.newest_time.value_or(b.time), b.time);
    page.bars = std::move(*bars);
    co_return page;
  }
  AsyncMarketResult<HistoryPage> fetch_history(HistoryRequest request, RequestPriority p) const override {
    auto s = script;
    record_history(request);
    {
      std::lock_guard lock(s->m);
      s->history_priorities.push_back(p);
    }
    if (auto e = enter("fetch_history")) co_return tl::unexpected(*e);
    co_await hold(s, "fetch_history");
    std::lock_guard lock(s->m);
    if (!s->history.queue.empty() || s->history.fallback) co_return s->history.next();
    auto bars = s->bars.next();
    if (!bars) co_return tl::unexpected(bars.error());
    HistoryPage page;
    for (const auto& b : *bars) page.newest_time = std::max(page.newest_time.value_or(b.time), b.time);
    page.bars = std::move(*bars);
    co_return page;
  }
  std::optional<std::string_view> history_edge_notice(const SymbolId&, const Timeframe&,
                                                      std::int64_t) const override {
    if (!edge_notice) return std::nullopt;
    return std::string_view(*edge_notice);
  }
  std::uint64_t max_bars_per_request(const Timeframe&) const override {
    return std::max<std::uint64_t>(desc.max_bars_per_request, 1);
  }
  MarketResult<void> check_timeframe(const Timeframe& tf) const override {
    return timeframe_check ? timeframe_check(tf) : MarketResult<void>{};
  }

  ConstAdapterPtr adjusted_variant(AdjustmentMode mode) const override {
    auto it = variants.find(mode);
    return it == variants.end() ? nullptr : it->second;
  }
  bool adjusted_variant_current() const override { return true; }
  AsyncMarketResult<std::optional<DrawingBasisHistory>> verify_native_price_history(SymbolId,
                                                                                    RequestPriority) const override {
    co_return std::optional<DrawingBasisHistory>{};
  }
  std::shared_ptr<const std::vector<Bar>> daily_bars_for(const SymbolId&) const override { return own_daily_bars; }
  bool trading_days_adjacent(const SymbolId& s, std::int64_t a, std::int64_t b) const override {
    return adjacent ? adjacent(s, a, b) : false;
  }
  AsyncMarketResult<std::vector<CorporateAction>> fetch_corporate_actions(SymbolId symbol,
                                                                       RequestPriority p) const override {
    auto s = script;
    {
      std::lock_guard lock(s->m);
      s->action_priorities.push_back(p);
    }
    if (auto e = enter("fetch_corporate_actions")) co_return tl::unexpected(*e);
    co_await hold(s, "fetch_corporate_actions");
    std::lock_guard lock(s->m);
    co_return s->actions.next();
  }

  std::optional<std::int64_t> next_bar_open(const SymbolId& s, const Timeframe& tf, std::int64_t t) const override {
    return next_open ? next_open(s, tf, t) : std::nullopt;
  }
  bool has_session_calendar() const override { return has_calendar; }
  std::optional<std::vector<SessionSpan>> session_calendar(const SymbolId&, std::int64_t,
                                                           std::int64_t) const override {
    note("session_calendar");
    return calendar;
  }
  bool supports_extended_hours() const override { return extended_hours; }
  bool extended_volume_incomplete() const override {
    note("extended_volume_incomplete");
    return ext_volume_incomplete;
  }
  bool marks_extended_volume_incomplete() const override { return marks_ext_volume_incomplete; }
  bool supports_websocket() const override { return websocket; }

  QuoteStreamStart stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const override {
    std::lock_guard lock(script->m);
    script->calls.emplace_back("stream_quotes");
    script->quote_requests.push_back(symbols);
    if (!quote_streaming) return {};
    script->quote_sinks.push_back(std::move(sink));
    return QuoteStreamStart{adapters::StreamHandle{}};
  }
  AsyncMarketResult<std::vector<QuotePtr>> fetch_quotes(std::vector<SymbolId> symbols,
                                                     RequestPriority p) const override {
    auto s = script;
    {
      std::lock_guard lock(s->m);
      s->quote_requests.push_back(symbols);
    }
    if (auto e = enter("fetch_quotes")) co_return tl::unexpected(*e);
    co_await hold(s, "fetch_quotes");
    std::lock_guard lock(s->m);
    co_return s->quotes.next();
  }
  AsyncMarketResult<adapters::StreamHandle> stream_bars(StreamRequest request, EventSink sink) const override {
    auto s = script;
    {
      std::lock_guard lock(s->m);
      s->stream_requests.push_back(request);
      s->bar_sinks.push_back(sink);
    }
    if (auto e = enter("stream_bars")) co_return tl::unexpected(*e);
    co_await hold(s, "stream_bars");
    co_return adapters::StreamHandle{};
  }

 private:
  void copy_from(const FakeAdapter& o) {
    id_ = o.id_;
    source_key_ = o.source_key_;
    upstream_key_ = o.upstream_key_;
    desc = o.desc;
    script = o.script;
    limiter = o.limiter;
    timeframe_check = o.timeframe_check;
    calendar = o.calendar;
    has_calendar = o.has_calendar;
    next_open = o.next_open;
    adjacent = o.adjacent;
    own_daily_bars = o.own_daily_bars;
    daily_reference_user = o.daily_reference_user;
    websocket = o.websocket;
    extended_hours = o.extended_hours;
    ext_volume_incomplete = o.ext_volume_incomplete;
    marks_ext_volume_incomplete = o.marks_ext_volume_incomplete;
    variants = o.variants;
    edge_notice = o.edge_notice;
    catalog = o.catalog;
    quote_streaming = o.quote_streaming;
    lacks = o.lacks;
  }
  // This adapter in the role, unless the test took the capability away.
  const FakeAdapter* has(const char* capability) const { return lacks.count(capability) ? nullptr : this; }
  void note(const char* op) const {
    std::lock_guard lock(script->m);
    script->calls.emplace_back(op);
  }
  // Records the call; answers the injected error of the operation, if any.
  std::optional<MarketError> enter(const char* op) const {
    std::lock_guard lock(script->m);
    script->calls.emplace_back(op);
    auto it = script->errors.find(op);
    if (it == script->errors.end()) return std::nullopt;
    return it->second;
  }
  void record_history(const HistoryRequest& r) const {
    std::lock_guard lock(script->m);
    script->history_requests.push_back(r);
  }
  static rt::Task<void> hold(std::shared_ptr<FakeScript> s, std::string op) {
    std::shared_ptr<Latch> latch;
    {
      std::lock_guard lock(s->m);
      auto it = s->holds.find(op);
      if (it != s->holds.end()) latch = it->second;
    }
    if (latch) co_await latch->wait();
  }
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

  void fail(const std::string& op) {
    std::lock_guard lock(m_);
    failing_.insert(op);
  }
  void heal(const std::string& op) {
    std::lock_guard lock(m_);
    failing_.erase(op);
  }
  std::size_t calls(const std::string& op) const {
    std::lock_guard lock(m_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  storage::Store& inner() { return *inner_; }

#define QX_FAULTY(op, ...)                                                         \
  {                                                                                \
    if (auto e = check(#op)) return tl::unexpected(*e);                            \
    return inner_->op(__VA_ARGS__);                                                \
  }
  using SV = std::string_view;
  template <class T>
  using R = storage::StorageResult<T>;
  using St = storage::StorageStatus;

  R<std::vector<Bar>> latest_bars(SV p, const SymbolId& s, const Timeframe& t, std::uint64_t l) override
      QX_FAULTY(latest_bars, p, s, t, l)
  R<std::vector<storage::BarRow>> bar_rows_before(SV p, const SymbolId& s, const Timeframe& t, std::int64_t b,
                                                  std::uint64_t l) override QX_FAULTY(bar_rows_before, p, s, t, b, l)
  R<std::vector<Bar>> bars_before(SV p, const SymbolId& s, const Timeframe& t, std::int64_t b,
                                  std::uint64_t l) override QX_FAULTY(bars_before, p, s, t, b, l)
  R<std::vector<Bar>> bars_since(SV p, const SymbolId& s, const Timeframe& t, std::int64_t f) override
      QX_FAULTY(bars_since, p, s, t, f)
  R<std::optional<std::int64_t>> latest_bar_time(SV p, const SymbolId& s, const Timeframe& t) override
      QX_FAULTY(latest_bar_time, p, s, t)
  R<std::vector<Bar>> closed_bars_between(SV p, const SymbolId& s, const Timeframe& t, std::int64_t f,
                                          std::int64_t to) override QX_FAULTY(closed_bars_between, p, s, t, f, to)
  R<std::uint64_t> store_bars(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b) override
      QX_FAULTY(store_bars, p, s, t, b)
  R<std::uint64_t> store_bars_closed_before(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
                                            std::int64_t c) override QX_FAULTY(store_bars_closed_before, p, s, t, b, c)
  R<std::uint64_t> store_bars_with_next_opens(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
                                              std::int64_t c, std::span<const storage::NextOpen> n) override
      QX_FAULTY(store_bars_with_next_opens, p, s, t, b, c, n)
  R<std::vector<storage::BarUpsertOutcome>> store_bars_detailed(SV p, const SymbolId& s, const Timeframe& t,
                                                                std::span<const Bar> b, std::int64_t c,
                                                                std::span<const storage::NextOpen> n,
                                                                const storage::ClosedFlags& f,
                                                                std::int64_t o) override
      QX_FAULTY(store_bars_detailed, p, s, t, b, c, n, f, o)
  R<std::optional<std::int64_t>> actions_checked_at(SV p, const SymbolId& s) override
      QX_FAULTY(actions_checked_at, p, s)
  St replace_actions(SV p, const SymbolId& s, std::span<const CorporateAction> a, std::int64_t c) override
      QX_FAULTY(replace_actions, p, s, a, c)
  R<std::optional<std::string>> latest_vintage(SV p, const SymbolId& s, const Timeframe& t) override
      QX_FAULTY(latest_vintage, p, s, t)
  R<std::optional<DrawingBasisHistory>> load_drawing_history(SV p, const SymbolId& s) override
      QX_FAULTY(load_drawing_history, p, s)
  St save_drawing_history(SV p, const SymbolId& s, const DrawingBasisHistory& h) override
      QX_FAULTY(save_drawing_history, p, s, h)
  R<storage::SessionWindows> merge_sessions(SV p, const SymbolId& s, std::int64_t f, std::int64_t t,
                                            const storage::SessionWindows& w) override
      QX_FAULTY(merge_sessions, p, s, f, t, w)
  R<std::vector<CorporateAction>> load_actions(SV p, const SymbolId& s) override QX_FAULTY(load_actions, p, s)
  R<std::uint64_t> store_actions(SV p, const SymbolId& s, std::span<const CorporateAction> a) override
      QX_FAULTY(store_actions, p, s, a)
  St replace_daily_history(SV p, const SymbolId& s, std::span<const Bar> b,
                           std::span<const CorporateAction> a) override QX_FAULTY(replace_daily_history, p, s, b, a)
  St replace_daily_history_flagged(SV p, const SymbolId& s, const std::optional<storage::DailyHistory>& prev,
                                   std::span<const Bar> b, std::span<const CorporateAction> a) override
      QX_FAULTY(replace_daily_history_flagged, p, s, prev, b, a)
  R<std::vector<storage::ProviderSettings>> load_provider_configs() override QX_FAULTY(load_provider_configs)
  R<std::vector<storage::ChartSourcePreference>> load_chart_source_preferences() override
      QX_FAULTY(load_chart_source_preferences)
  St save_chart_source_preference(Market m, std::span<const std::string> e, SV p) override
      QX_FAULTY(save_chart_source_preference, m, e, p)
  R<std::vector<storage::SavedEndpoint>> list_saved_endpoints() override QX_FAULTY(list_saved_endpoints)
  R<std::optional<std::string>> saved_endpoint_key(SV p, SV e) override QX_FAULTY(saved_endpoint_key, p, e)
  St forget_saved_endpoint(SV p, SV e) override QX_FAULTY(forget_saved_endpoint, p, e)
  R<std::optional<storage::CachedSymbolCatalog>> load_symbol_catalog(SV s, SV q) override
      QX_FAULTY(load_symbol_catalog, s, q)
  St save_symbol_catalog(SV s, SV q, std::int64_t u, const std::vector<SymbolInfo>& l) override
      QX_FAULTY(save_symbol_catalog, s, q, u, l)
  St save_provider_config(const storage::ProviderSettings& s) override QX_FAULTY(save_provider_config, s)
  R<std::vector<IndicatorTemplateRecord>> list_indicator_templates() override QX_FAULTY(list_indicator_templates)
  St save_indicator_template(const IndicatorTemplateRecord& r) override QX_FAULTY(save_indicator_template, r)
  St delete_indicator_template(SV id) override QX_FAULTY(delete_indicator_template, id)
#undef QX_FAULTY

 private:
  std::optional<storage::StorageError> check(const std::string& op) {
    std::lock_guard lock(m_);
    ++calls_[op];
    if (failing_.count(op) == 0) return std::nullopt;
    return storage::StorageError::sqlite("injected " + op);
  }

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

  HubFixture() {
    auto opened = storage::Store::open(dir.path() / "orvex.sqlite");
    if (!opened) ADD_FAILURE() << opened.error().message();
    store = std::make_shared<FaultyStore>(std::move(*opened));
  }

  // Stores a switched-on configuration for the provider (as the settings dialog would).
  void enable(const std::string& provider_id, std::optional<std::string> endpoint = std::nullopt,
              std::optional<std::string> key = std::nullopt) {
    storage::ProviderSettings s;
    s.provider_id = provider_id;
    s.enabled = true;
    s.api_key = std::move(key);
    s.endpoint_url = std::move(endpoint);
    s.updated_at_ms = clock->wall_ms();
    auto st = store->inner().save_provider_config(s);
    if (!st) ADD_FAILURE() << st.error().message();
  }

  std::shared_ptr<DataHub> build() {
    HubEnvironment env;
    env.clock = clock;
    env.timings = fast_timings();
    if (tune) tune(env);
    return DataHub::create(std::move(registry), store, env);
  }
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
