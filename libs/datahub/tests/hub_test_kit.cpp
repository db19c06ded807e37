// The hub test kit's fakes, compiled once for every test that uses them.
#include "hub_test_kit.hpp"

#include <algorithm>

namespace qx::hubtest {

// Runs the scripted adapter calls, the failing store and the fixture that joins them to a real
// hub. A fetch or probe records its name in the shared FakeScript, returns the error injected
// under that name, waits on any latch held there, then draws an answer. One mutex in the script
// guards that state and is released before every wait, so a test can change the script while a
// call is held. Store operations pass through a check that counts them and may fail them before
// the real store runs. Operations are matched by plain strings, so a test must spell each name
// exactly as the code does.
void Latch::open() { gate_.send(true); }

// The count only grows, and it includes waits that began after the latch was opened.
std::size_t Latch::arrived() const { return arrived_.load(); }

// Rises when a waiting frame is destroyed before it got through, so a test can tell a cancelled
// call from one still held.
std::size_t Latch::left() const { return left_.load(); }

// An arrival is counted before the gate is looked at, so a test that sees arrived() rise may open
// the latch at once. If that happens before the subscription, the loop's first look at the value
// already finds it true.
rt::Task<void> Latch::wait() {
  arrived_.fetch_add(1);
  // Counts a wait whose frame goes before the latch let it through.
  struct Leaving {
    // Refers to the latch's own counter, so the latch must outlive this frame. FakeAdapter::hold
    // ensures that by keeping a shared_ptr to it across the wait.
    std::atomic<std::size_t>& left;
    bool through = false;
    // Runs on every way out of the coroutine, including destruction while suspended, where no
    // later statement of the body would run.
    ~Leaving() {
      if (!through) left.fetch_add(1);
    }
  } leaving{left_};
  auto rx = gate_.subscribe();
  // The value is tested before waiting, so a latch opened earlier lets later callers straight
  // through. It is tested again after each change, because only true opens the gate.
  while (!rx.borrow()) {
    // A false result ends the wait as if the latch had opened: through is still set below, so the
    // caller is not counted as having left.
    if (!co_await rx.changed()) break;
  }
  leaving.through = true;
}

namespace {

// A page of the scripted bars, whose newest time is that of its newest bar.
template <class Page>
adapters::MarketResult<Page> page_of(adapters::MarketResult<std::vector<Bar>> bars) {
  if (!bars) return tl::unexpected(bars.error());
  Page page;
  // value_or seeds the maximum with the first bar's own time, so bars at 300, 100 and 200 give 300
  // whatever their order. With no bars the field keeps its initial state. This must come before
  // the bars are moved into the page.
  for (const auto& b : *bars) page.newest_time = std::max(page.newest_time.value_or(b.time), b.time);
  page.bars = std::move(*bars);
  return page;
}

}  // namespace

// Records the call, answers the injected error or waits for the operation's latch, then
// gives the next scripted answer.
template <class T>
AsyncMarketResult<T> FakeAdapter::scripted(std::shared_ptr<FakeScript> s, const char* op,
                                           Answers<T> FakeScript::*answers) const {
  // The error is looked up before the wait, so one injected while the call is held does not affect
  // that call. This is also the last use of the adapter itself: the rest works on s, which the
  // frame owns.
  if (auto e = enter(op)) co_return tl::unexpected(*e);
  co_await hold(s, op);
  // Locked only after the wait, since next() changes the queue. The answer is therefore chosen
  // when the call resumes: a test may queue it while the call is held, and two held calls take
  // answers in the order they resume, not the order they were made.
  std::lock_guard lock(s->m);
  co_return ((*s).*answers).next();
}

// One id serves as id, source key, upstream key and display name. A test that needs them to differ
// sets the public fields afterwards.
std::shared_ptr<FakeAdapter> FakeAdapter::make(std::string id, std::vector<Market> markets) {
  auto a = std::make_shared<FakeAdapter>();
  a->id_ = id;
  a->source_key_ = id;
  a->upstream_key_ = id;
  a->desc.id = id;
  a->desc.display_name = id;
  a->desc.markets = std::move(markets);
  // These figures only fill the descriptor. No limiter is created from them, so rate_limit_wait
  // answers nothing until a test sets one.
  a->desc.max_bars_per_request = 1000;
  a->desc.rate_capacity = 20;
  a->desc.rate_per_second = 10;
  return a;
}

// The view points into id_, so it holds only while the adapter lives and id_ is unchanged.
std::string_view FakeAdapter::id() const { return id_; }

ProviderDescriptor FakeAdapter::descriptor() const { return desc; }

std::string_view FakeAdapter::upstream_key() const { return upstream_key_; }

std::string_view FakeAdapter::source_key() const { return source_key_; }

const adapters::HistorySource* FakeAdapter::history() const { return has("history"); }

const adapters::CorporateActionSource* FakeAdapter::corporate_actions() const { return has("corporate_actions"); }

const adapters::PriceAdjustment* FakeAdapter::adjustment() const { return has("adjustment"); }

// Null by default, because the flag starts false. With the flag set, an entry in lacks still takes
// the capability away.
const adapters::DailyReferenceSource* FakeAdapter::daily_reference() const {
  return daily_reference_user ? has("daily_reference") : nullptr;
}

const adapters::QuoteFeed* FakeAdapter::quotes() const { return has("quotes"); }

const adapters::LiveBarSource* FakeAdapter::live_bars() const { return has("live_bars"); }

const adapters::WebSocketProbe* FakeAdapter::websocket_probe() const { return has("websocket_probe"); }

const adapters::SymbolDirectory* FakeAdapter::directory() const { return has("directory"); }

const adapters::TradingSessions* FakeAdapter::sessions() const { return has("sessions"); }

CatalogMode FakeAdapter::catalog_mode() const { return catalog; }

AsyncMarketResult<std::vector<SymbolInfo>> FakeAdapter::load_symbol_directory(RequestPriority p) const {
  co_return co_await scripted(script, "load_symbol_directory", &FakeScript::directory);
}

// Query and market are neither matched nor recorded: successive searches simply take successive
// answers.
AsyncMarketResult<std::vector<SymbolInfo>> FakeAdapter::search_symbols(std::string query, std::optional<Market> market,
                                                                       RequestPriority p) const {
  co_return co_await scripted(script, "search_symbols", &FakeScript::search);
}

AsyncMarketResult<Duration> FakeAdapter::probe_websocket() const {
  co_return co_await scripted(script, "probe_websocket", &FakeScript::probe_websocket);
}

AsyncMarketResult<Duration> FakeAdapter::probe_rest(RequestPriority p) const {
  co_return co_await scripted(script, "probe_rest", &FakeScript::probe_rest);
}

std::shared_ptr<RateLimiter> FakeAdapter::rate_limiter() const { return limiter; }

std::optional<Duration> FakeAdapter::rate_limit_wait() const { return limiter ? limiter->remaining() : std::nullopt; }

// The request is recorded before the error check, so refused settings show up in the record too.
// The new adapter shares this one's script, so calls through either land in the same record and
// draw from the same queues.
MarketResult<AdapterPtr> FakeAdapter::with_settings(std::optional<std::string_view> key,
                                                    std::optional<std::string_view> ep) const {
  // Turns the caller's views into owned strings, because the record and the new adapter keep them
  // after the call returns.
  auto opt = [](std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  {
    // The block ends the lock before enter takes the same mutex, which is not recursive; holding
    // it longer would deadlock.
    std::lock_guard lock(script->m);
    script->settings_requests.emplace_back(opt(key), opt(ep));
  }
  if (auto e = enter("with_settings")) return tl::unexpected(*e);
  // This is a successful result holding a null pointer, a different case from the injected error
  // above.
  if (settings_answer_none) return AdapterPtr{};
  auto copy = std::make_shared<FakeAdapter>();
  copy->copy_from(*this);
  copy->api_key = opt(key);
  copy->endpoint = opt(ep);
  return AdapterPtr(copy);
}

// The request is recorded before the error check and the wait, so failed and held fetches are in
// history_requests as well.
AsyncMarketResult<std::vector<Bar>> FakeAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  auto s = script;
  record_history(request);
  co_return co_await scripted(s, "fetch_bars", &FakeScript::bars);
}

// Draws from the same bars queue as fetch_bars. With answers A and B queued, a fetch_bars that
// takes A leaves B for this call.
AsyncMarketResult<BarPage> FakeAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  auto s = script;
  record_history(request);
  if (auto e = enter("fetch_bar_page")) co_return tl::unexpected(*e);
  co_await hold(s, "fetch_bar_page");
  std::lock_guard lock(s->m);
  co_return page_of<BarPage>(s->bars.next());
}

// Request and priority are both recorded before the call can fail or be held, so a test can
// inspect them while the latch is still closed.
AsyncMarketResult<HistoryPage> FakeAdapter::fetch_history(HistoryRequest request, RequestPriority p) const {
  auto s = script;
  record_history(request);
  {
    std::lock_guard lock(s->m);
    s->history_priorities.push_back(p);
  }
  if (auto e = enter("fetch_history")) co_return tl::unexpected(*e);
  co_await hold(s, "fetch_history");
  std::lock_guard lock(s->m);
  // The history script wins only while it has something to give. With one queued page and no
  // fallback, the first call gets that page and the second builds one from bars. Without this
  // test, next() would return an empty HistoryPage and the scripted bars would never be reached.
  if (!s->history.queue.empty() || s->history.fallback) co_return s->history.next();
  co_return page_of<HistoryPage>(s->bars.next());
}

// The view points into edge_notice, so the adapter must stay alive and the notice unchanged while
// it is in use.
std::optional<std::string_view> FakeAdapter::history_edge_notice(const SymbolId&, const Timeframe&,
                                                                 std::int64_t) const {
  if (!edge_notice) return std::nullopt;
  return std::string_view(*edge_notice);
}

// Never answers zero: a descriptor value of 0 gives 1, while the default 1000 passes through.
std::uint64_t FakeAdapter::max_bars_per_request(const Timeframe&) const {
  return std::max<std::uint64_t>(desc.max_bars_per_request, 1);
}

// With no check set, every timeframe is accepted.
MarketResult<void> FakeAdapter::check_timeframe(const Timeframe& tf) const {
  return timeframe_check ? timeframe_check(tf) : MarketResult<void>{};
}

ConstAdapterPtr FakeAdapter::adjusted_variant(AdjustmentMode mode) const {
  auto it = variants.find(mode);
  return it == variants.end() ? nullptr : it->second;
}

bool FakeAdapter::adjusted_variant_current() const { return true; }

// Always succeeds with no history, and is neither recorded nor open to injected errors or latches.
AsyncMarketResult<std::optional<DrawingBasisHistory>> FakeAdapter::verify_native_price_history(SymbolId,
                                                                                               RequestPriority) const {
  co_return std::optional<DrawingBasisHistory>{};
}

std::shared_ptr<const std::vector<Bar>> FakeAdapter::daily_bars_for(const SymbolId&) const { return own_daily_bars; }

// Without a function from the test, no two days count as adjacent.
bool FakeAdapter::trading_days_adjacent(const SymbolId& s, std::int64_t a, std::int64_t b) const {
  return adjacent ? adjacent(s, a, b) : false;
}

AsyncMarketResult<std::vector<CorporateAction>> FakeAdapter::fetch_corporate_actions(SymbolId symbol,
                                                                                     RequestPriority p) const {
  auto s = script;
  {
    // The priority gets its own short lock, because scripted locks the mutex again through enter.
    // It is stored even when the fetch then fails.
    std::lock_guard lock(s->m);
    s->action_priorities.push_back(p);
  }
  co_return co_await scripted(s, "fetch_corporate_actions", &FakeScript::actions);
}

std::optional<std::int64_t> FakeAdapter::next_bar_open(const SymbolId& s, const Timeframe& tf, std::int64_t t) const {
  return next_open ? next_open(s, tf, t) : std::nullopt;
}

bool FakeAdapter::has_session_calendar() const { return has_calendar; }

// The asked range is ignored and the same spans come back for any of them. has_session_calendar
// reads a separate flag, so a test sets both. The call is recorded, but an error injected under
// its name has no effect.
std::optional<std::vector<SessionSpan>> FakeAdapter::session_calendar(const SymbolId&, std::int64_t,
                                                                      std::int64_t) const {
  note("session_calendar");
  return calendar;
}

bool FakeAdapter::supports_extended_hours() const { return extended_hours; }

bool FakeAdapter::extended_volume_incomplete() const {
  note("extended_volume_incomplete");
  return ext_volume_incomplete;
}

bool FakeAdapter::marks_extended_volume_incomplete() const { return marks_ext_volume_incomplete; }

bool FakeAdapter::supports_websocket() const { return websocket; }

// The lock covers the whole body, so the name is added directly: note would lock the same mutex
// again and deadlock. Injected errors and latches are not consulted here.
QuoteStreamStart FakeAdapter::stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const {
  std::lock_guard lock(script->m);
  script->calls.emplace_back("stream_quotes");
  script->quote_requests.push_back(symbols);
  // The request is already recorded, but the sink is dropped. quote_sinks can thus be shorter than
  // quote_requests, which also collects the requests of fetch_quotes, so their indexes need not
  // match.
  if (!quote_streaming) return {};
  script->quote_sinks.push_back(std::move(sink));
  // The handle is default-made and drives nothing. Quotes flow only when the test calls the stored
  // sink.
  return QuoteStreamStart{adapters::StreamHandle{}};
}

AsyncMarketResult<adapters::QuoteAnswer> FakeAdapter::fetch_quotes(std::vector<SymbolId> symbols,
                                                                   RequestPriority p) const {
  auto s = script;
  {
    std::lock_guard lock(s->m);
    s->quote_requests.push_back(symbols);
  }
  // The scripted quotes are passed on as they are, not filtered by the symbols asked for. An error
  // here fails the whole answer, unlike the per-symbol failures below.
  auto quotes = co_await scripted(s, "fetch_quotes", &FakeScript::quotes);
  if (!quotes) co_return tl::unexpected(std::move(quotes.error()));
  adapters::QuoteAnswer answer{std::move(*quotes), {}, true};
  // scripted has released its lock by now, so it can be taken again. quotes_read and
  // quote_failures are read after the wait and may be changed while the call is held.
  std::lock_guard lock(s->m);
  answer.read = s->quotes_read;
  // Only asked symbols are reported, in request order. With failures set for X and Z, a request
  // for X and Y reports X alone; a symbol asked twice is reported twice.
  for (const auto& symbol : symbols)
    if (auto f = s->quote_failures.find(symbol); f != s->quote_failures.end())
      answer.failed.emplace_back(symbol, f->second);
  co_return answer;
}

// Request and sink are stored together before the error check, so their indexes match and a failed
// or held start also leaves a sink behind.
AsyncMarketResult<adapters::StreamHandle> FakeAdapter::stream_bars(StreamRequest request, EventSink sink) const {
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

// Fields are copied by hand, so a new setting must be added here or adapters from with_settings
// fall back to its default. api_key and endpoint are left out because the caller sets them from
// its arguments.
void FakeAdapter::copy_from(const FakeAdapter& o) {
  id_ = o.id_;
  source_key_ = o.source_key_;
  upstream_key_ = o.upstream_key_;
  desc = o.desc;
  // Copies the pointer, not the script, which is what keeps one record and one set of answers for
  // both adapters. The limiter is shared the same way.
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

// The string is the accessor's name, so putting "quotes" in lacks makes quotes() return null.
const FakeAdapter* FakeAdapter::has(const char* capability) const { return lacks.count(capability) ? nullptr : this; }

// Takes the script's mutex itself, so it must not be called with that mutex held.
void FakeAdapter::note(const char* op) const {
  std::lock_guard lock(script->m);
  script->calls.emplace_back(op);
}

// The name is recorded before the lookup, so failed calls are counted too. The error stays in the
// map and is returned on each call until the test removes it.
std::optional<MarketError> FakeAdapter::enter(const char* op) const {
  std::lock_guard lock(script->m);
  script->calls.emplace_back(op);
  auto it = script->errors.find(op);
  if (it == script->errors.end()) return std::nullopt;
  return it->second;
}

void FakeAdapter::record_history(const HistoryRequest& r) const {
  std::lock_guard lock(script->m);
  script->history_requests.push_back(r);
}

// Static, with its arguments taken by value, so the suspended frame owns what it needs and does
// not depend on the adapter.
rt::Task<void> FakeAdapter::hold(std::shared_ptr<FakeScript> s, std::string op) {
  std::shared_ptr<Latch> latch;
  {
    std::lock_guard lock(s->m);
    auto it = s->holds.find(op);
    // Copied out so that the wait happens without the lock; otherwise the test could not read or
    // change the script while a call is held. The copy keeps the latch alive, and removing it from
    // holds does not release calls already waiting: only open does.
    if (it != s->holds.end()) latch = it->second;
  }
  if (latch) co_await latch->wait();
}

HubFixture::HubFixture() {
  auto opened = storage::Store::open(dir.path() / "orvex.sqlite");
  if (!opened) ADD_FAILURE() << opened.error().message();
  // The hub is given the wrapper, never the bare store, so its operations can be counted and
  // failed. dir is declared before store, so the folder is still there when the fixture lets go of
  // the store.
  store = std::make_shared<FaultyStore>(std::move(*opened));
}

void HubFixture::enable(const std::string& provider_id, std::optional<std::string> endpoint,
                        std::optional<std::string> key) {
  storage::ProviderSettings s;
  s.provider_id = provider_id;
  s.enabled = true;
  s.api_key = std::move(key);
  s.endpoint_url = std::move(endpoint);
  s.updated_at_ms = clock->wall_ms();
  // Writes through inner(), so this setup step is neither counted nor stopped by a failure set for
  // save_provider_config.
  auto st = store->inner().save_provider_config(s);
  if (!st) ADD_FAILURE() << st.error().message();
}

std::shared_ptr<DataHub> HubFixture::build() {
  HubEnvironment env;
  env.clock = clock;
  env.timings = fast_timings();
  // Runs after the defaults are set, so the test can replace the clock and timings as well as add
  // a runtime.
  if (tune) tune(env);
  // The registry is moved out, so register adapters before this call and do not rely on its
  // contents afterwards.
  return DataHub::create(std::move(registry), store, env);
}

// The failure lasts until heal. Names form a set, so one heal undoes any number of fail calls for
// the same operation.
void FaultyStore::fail(const std::string& op) {
  std::lock_guard lock(m_);
  failing_.insert(op);
}

void FaultyStore::heal(const std::string& op) {
  std::lock_guard lock(m_);
  failing_.erase(op);
}

// Looks up without adding an entry. A name that was never called gives 0, and so does a misspelt
// one.
std::size_t FaultyStore::calls(const std::string& op) const {
  std::lock_guard lock(m_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Calls made through this reference bypass both the counts and the injected failures.
storage::Store& FaultyStore::inner() { return *inner_; }

// Counts before deciding, so two calls to a failing operation give calls() == 2. The lock ends on
// return, so the real store's work runs outside it.
std::optional<storage::StorageError> FaultyStore::check(const std::string& op) {
  std::lock_guard lock(m_);
  ++calls_[op];
  if (failing_.count(op) == 0) return std::nullopt;
  return storage::StorageError::sqlite("injected " + op);
}

// Each store operation: counted, failed when the test asked, else the real store's answer.
// clang-format off
#define QX_FAULTY(op, ...)                              \
  {                                                     \
    if (auto e = check(#op)) return tl::unexpected(*e); \
    return inner_->op(__VA_ARGS__);                     \
  }

// The macro supplies the whole body, here and in the definitions below. Its first argument becomes
// both the string "latest_bars", which fail, heal and calls use, and the method called on the real
// store, so the two names cannot drift apart. An injected failure returns before the real store is
// reached, so a failed write leaves its data as it was.
auto FaultyStore::latest_bars(SV p, const SymbolId& s, const Timeframe& t, std::uint64_t l) -> R<std::vector<Bar>>
    QX_FAULTY(latest_bars, p, s, t, l)

auto FaultyStore::bar_rows_before(SV p, const SymbolId& s, const Timeframe& t, std::int64_t b,
    std::uint64_t l) -> R<std::vector<storage::BarRow>>
    QX_FAULTY(bar_rows_before, p, s, t, b, l)

auto FaultyStore::bars_before(SV p, const SymbolId& s, const Timeframe& t, std::int64_t b,
    std::uint64_t l) -> R<std::vector<Bar>>
    QX_FAULTY(bars_before, p, s, t, b, l)

auto FaultyStore::bars_since(SV p, const SymbolId& s, const Timeframe& t, std::int64_t f) -> R<std::vector<Bar>>
    QX_FAULTY(bars_since, p, s, t, f)

auto FaultyStore::latest_bar_time(SV p, const SymbolId& s, const Timeframe& t) -> R<std::optional<std::int64_t>>
    QX_FAULTY(latest_bar_time, p, s, t)

auto FaultyStore::closed_bars_between(SV p, const SymbolId& s, const Timeframe& t, std::int64_t f,
    std::int64_t to) -> R<std::vector<Bar>>
    QX_FAULTY(closed_bars_between, p, s, t, f, to)

auto FaultyStore::store_bars(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b) -> R<std::uint64_t>
    QX_FAULTY(store_bars, p, s, t, b)

auto FaultyStore::store_bars_closed_before(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
    std::int64_t c) -> R<std::uint64_t>
    QX_FAULTY(store_bars_closed_before, p, s, t, b, c)

auto FaultyStore::store_bars_with_next_opens(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
    std::int64_t c, std::span<const storage::NextOpen> n) -> R<std::uint64_t>
    QX_FAULTY(store_bars_with_next_opens, p, s, t, b, c, n)

auto FaultyStore::store_bars_detailed(SV p, const SymbolId& s, const Timeframe& t, std::span<const Bar> b,
    std::int64_t c, std::span<const storage::NextOpen> n, const storage::ClosedFlags& f,
    std::int64_t o) -> R<std::vector<storage::BarUpsertOutcome>>
    QX_FAULTY(store_bars_detailed, p, s, t, b, c, n, f, o)

auto FaultyStore::actions_checked_at(SV p, const SymbolId& s) -> R<std::optional<std::int64_t>>
    QX_FAULTY(actions_checked_at, p, s)

auto FaultyStore::replace_actions(SV p, const SymbolId& s, std::span<const CorporateAction> a, std::int64_t c) -> St
    QX_FAULTY(replace_actions, p, s, a, c)

auto FaultyStore::latest_vintage(SV p, const SymbolId& s, const Timeframe& t) -> R<std::optional<std::string>>
    QX_FAULTY(latest_vintage, p, s, t)

auto FaultyStore::load_drawing_history(SV p, const SymbolId& s) -> R<std::optional<DrawingBasisHistory>>
    QX_FAULTY(load_drawing_history, p, s)

auto FaultyStore::save_drawing_history(SV p, const SymbolId& s, const DrawingBasisHistory& h) -> St
    QX_FAULTY(save_drawing_history, p, s, h)

auto FaultyStore::merge_sessions(SV p, const SymbolId& s, std::int64_t f, std::int64_t t,
    const storage::SessionWindows& w) -> R<storage::SessionWindows>
    QX_FAULTY(merge_sessions, p, s, f, t, w)

auto FaultyStore::load_actions(SV p, const SymbolId& s) -> R<std::vector<CorporateAction>>
    QX_FAULTY(load_actions, p, s)

auto FaultyStore::store_actions(SV p, const SymbolId& s, std::span<const CorporateAction> a) -> R<std::uint64_t>
    QX_FAULTY(store_actions, p, s, a)

auto FaultyStore::replace_daily_history(SV p, const SymbolId& s, std::span<const Bar> b,
    std::span<const CorporateAction> a) -> St
    QX_FAULTY(replace_daily_history, p, s, b, a)

auto FaultyStore::replace_daily_history_flagged(SV p, const SymbolId& s,
    const std::optional<storage::DailyHistory>& prev, std::span<const Bar> b,
    std::span<const CorporateAction> a) -> St
    QX_FAULTY(replace_daily_history_flagged, p, s, prev, b, a)

auto FaultyStore::load_provider_configs() -> R<std::vector<storage::ProviderSettings>>
    QX_FAULTY(load_provider_configs)

auto FaultyStore::load_chart_source_preferences() -> R<std::vector<storage::ChartSourcePreference>>
    QX_FAULTY(load_chart_source_preferences)

auto FaultyStore::save_chart_source_preference(Market m, std::span<const std::string> e, SV p) -> St
    QX_FAULTY(save_chart_source_preference, m, e, p)

auto FaultyStore::list_saved_endpoints() -> R<std::vector<storage::SavedEndpoint>>
    QX_FAULTY(list_saved_endpoints)

auto FaultyStore::saved_endpoint_key(SV p, SV e) -> R<std::optional<std::string>>
    QX_FAULTY(saved_endpoint_key, p, e)

auto FaultyStore::forget_saved_endpoint(SV p, SV e) -> St
    QX_FAULTY(forget_saved_endpoint, p, e)

auto FaultyStore::load_symbol_catalog(SV s, SV q) -> R<std::optional<storage::CachedSymbolCatalog>>
    QX_FAULTY(load_symbol_catalog, s, q)

auto FaultyStore::save_symbol_catalog(SV s, SV q, std::int64_t u, const std::vector<SymbolInfo>& l) -> St
    QX_FAULTY(save_symbol_catalog, s, q, u, l)

auto FaultyStore::save_provider_config(const storage::ProviderSettings& s) -> St
    QX_FAULTY(save_provider_config, s)

auto FaultyStore::list_indicator_templates() -> R<std::vector<IndicatorTemplateRecord>>
    QX_FAULTY(list_indicator_templates)

auto FaultyStore::save_indicator_template(const IndicatorTemplateRecord& r) -> St
    QX_FAULTY(save_indicator_template, r)

auto FaultyStore::delete_indicator_template(SV id) -> St
    QX_FAULTY(delete_indicator_template, id)

auto FaultyStore::bar_state(SV p, const SymbolId& s, const Timeframe& t, std::int64_t at)
    -> R<std::optional<storage::BarState>>
    QX_FAULTY(bar_state, p, s, t, at)

#undef QX_FAULTY
// clang-format on

}  // namespace qx::hubtest
