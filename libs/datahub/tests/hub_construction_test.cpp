/*
 * Builds a hub from registered adapters and stored rows and checks the state it starts in:
 * settings, adapters, preferences, limiters and provider activity. Rows and scripted failures go
 * in before build(), because the hub reads the store while it is constructed. The later tests take
 * shared flights and gates directly from the hub's tables. Those tables hold their entries weakly,
 * so what a key returns depends on whether a caller still holds the earlier object, and the tests
 * keep or drop their pointers on purpose.
 */
#include "qx/datahub/hub.hpp"

#include <gtest/gtest.h>

#include "hub_test_kit.hpp"

namespace qx {
namespace {

using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

const RouteKey kUsNasdaq{Market::US, "NASDAQ"};

// An adapter whose endpoint can be set by the user, with or without a preset address. The preset
// doubles as the endpoint in the default settings when no stored row applies.
std::shared_ptr<FakeAdapter> configurable(const std::string& id, std::optional<std::string> preset) {
  auto a = FakeAdapter::make(id, {Market::US});
  a->desc.supports_endpoint_config = true;
  a->desc.preset_endpoint = std::move(preset);
  return a;
}

storage::ProviderSettings row(std::string id, bool enabled, std::optional<std::string> key,
                              std::optional<std::string> endpoint) {
  storage::ProviderSettings s;
  s.provider_id = std::move(id);
  s.enabled = enabled;
  s.api_key = std::move(key);
  s.endpoint_url = std::move(endpoint);
  // A fixed time unlike the fixture's clock. Default settings are stamped with the clock's time,
  // so comparing whole rows shows whether the stored one was taken over.
  s.updated_at_ms = 42;
  return s;
}

// Fetches the adapter the hub holds now, which may not be the one the test registered. The id must
// be registered, and the cast holds because these tests register nothing but FakeAdapter. The
// local pointer ends with the call, so the reference lasts only while the registry keeps that
// adapter.
FakeAdapter& current(DataHub& hub, const std::string& id) {
  auto a = hub.read_registry([&](const SourceRegistry& r) { return *r.adapter_by_id(id); });
  return static_cast<FakeAdapter&>(*a);
}

// With no stored rows, each registered adapter gets default settings: switched off, no key, its
// preset as endpoint if it has one, and the clock's time as the update time.
TEST(HubConstruction, FreshDatabaseLeavesEverySourceSwitchedOff) {
  HubFixture f;
  f.registry.register_adapter(configurable("us-equities", "https://preset.example"), {kUsNasdaq});
  f.registry.register_adapter(FakeAdapter::make("binance"), {{Market::CRYPTO, "BINANCE"}});
  auto hub = f.build();
  auto settings = hub->providers().settings_snapshot();
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_FALSE(settings["us-equities"].enabled);
  EXPECT_EQ(settings["us-equities"].endpoint_url, "https://preset.example");
  EXPECT_EQ(settings["us-equities"].api_key, std::nullopt);
  EXPECT_EQ(settings["us-equities"].updated_at_ms, f.clock->wall_ms());
  EXPECT_FALSE(settings["binance"].enabled);
  EXPECT_EQ(settings["binance"].endpoint_url, std::nullopt);
  hub->read_registry([](const SourceRegistry& r) {
    EXPECT_EQ(r.disabled().size(), 2u);
    EXPECT_TRUE(r.is_disabled("us-equities"));
    EXPECT_TRUE(r.is_disabled("binance"));
  });
  // The route is known, so the error names the disabled provider instead of reporting that no
  // source exists.
  auto r = hub->resolve_adapter(sym(Market::CRYPTO, "BINANCE", "BTCUSDT"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "provider 'binance' is disabled in settings");
}

// The four ways a stored row is applied, and the rows that are skipped.
TEST(HubConstruction, StoredRowsReconfigureTheirAdapters) {
  // One stored row against one adapter. `endpoint_config` and `preset` describe the adapter,
  // `stored` is the row read at construction, and `asked_key` is compared only for rows that
  // apply.
  struct Case {
    const char* name;
    std::string id;
    bool endpoint_config;
    std::optional<std::string> preset;
    storage::ProviderSettings stored;
    bool applied;  // rebuilt with the row's key and endpoint, and the row became the settings
    std::optional<std::string> asked_key;
  };
  // A switched-off row applies even without a key. A switched-on row can be skipped for lack of an
  // endpoint: this happens when the adapter has no preset, and to us-equities in spite of its
  // preset. An endpoint of spaces counts as none. In the last case the preset is enough, and the
  // row applies with its endpoint still empty.
  const Case cases[] = {
      {"fixed address: key and endpoint as stored", "plain", false, std::nullopt,
       row("plain", true, "k", "https://x"), true, "k"},
      {"switched off without key: endpoint only", "finnhub", true, "https://preset",
       row("finnhub", false, std::nullopt, "https://mine"), true, std::nullopt},
      {"endpoint required, none stored", "us-equities", true, "https://preset",
       row("us-equities", true, std::nullopt, std::nullopt), false, std::nullopt},
      {"endpoint required, only spaces", "us-equities", true, "https://preset",
       row("us-equities", true, std::nullopt, "   "), false, std::nullopt},
      {"endpoint required and given", "us-equities", true, "https://preset",
       row("us-equities", true, std::nullopt, "https://mine"), true, std::nullopt},
      {"no preset: endpoint required", "custom", true, std::nullopt,
       row("custom", true, "k", std::nullopt), false, std::nullopt},
      {"preset, key only", "finnhub", true, "https://preset", row("finnhub", true, "k", std::nullopt), true, "k"},
  };
  for (const auto& c : cases) {
    HubFixture f;
    auto a = configurable(c.id, c.preset);
    // Overrides the value set by configurable(), which the fixed-address case needs to be false.
    a->desc.supports_endpoint_config = c.endpoint_config;
    f.registry.register_adapter(a, {kUsNasdaq});
    ASSERT_TRUE(f.store->inner().save_provider_config(c.stored)) << c.name;
    auto hub = f.build();
    auto settings = *hub->providers().settings(c.id);
    FakeAdapter& now = current(*hub, c.id);
    if (c.applied) {
      EXPECT_EQ(settings, c.stored) << c.name;
      // Applying a row puts a new adapter object into the registry. The test still holds the old
      // one, so its address cannot be reused and the comparison is reliable.
      EXPECT_NE(&now, a.get()) << c.name;
      EXPECT_EQ(now.api_key, c.asked_key) << c.name;
      // The endpoint is handed over as stored. For the row with a key alone it stays empty; the
      // preset is not copied into it.
      EXPECT_EQ(now.endpoint, c.stored.endpoint_url) << c.name;
      EXPECT_EQ(hub->provider_enabled(c.id), c.stored.enabled) << c.name;
    } else {
      // A skipped row leaves no trace: even its enabled flag is ignored, and the defaults with the
      // preset endpoint remain.
      EXPECT_FALSE(settings.enabled) << c.name;
      EXPECT_EQ(settings.endpoint_url, c.preset) << c.name;
      EXPECT_EQ(&now, a.get()) << c.name;
      // The row is turned down before the adapter is asked to rebuild itself, so no settings
      // request is recorded.
      EXPECT_TRUE(a->script->settings_requests.empty()) << c.name;
      EXPECT_FALSE(hub->provider_enabled(c.id)) << c.name;
    }
    // Routes never change at construction.
    hub->read_registry([&](const SourceRegistry& r) {
      EXPECT_EQ(r.candidates(Market::US, "NASDAQ"), std::vector<std::string>{c.id}) << c.name;
    });
  }
}

// Three rows with different ends: the first adapter refuses its settings, the second takes them
// without returning a new adapter, and the third row names a provider that is not registered. None
// of them stops the hub from being built.
TEST(HubConstruction, RowsThatCannotBeAppliedLeaveTheDefaults) {
  HubFixture f;
  auto failing = configurable("failing", "https://preset");
  failing->script->errors["with_settings"] = MarketError::invalid_config("bad address");
  auto in_place = configurable("in-place", "https://preset");
  // Makes the settings call succeed without a replacement, which must not be mistaken for a
  // refusal.
  in_place->settings_answer_none = true;
  f.registry.register_adapter(failing, {kUsNasdaq});
  f.registry.register_adapter(in_place, {{Market::US, "NYSE"}});
  ASSERT_TRUE(f.store->inner().save_provider_config(row("failing", true, "k", "https://bad")));
  ASSERT_TRUE(f.store->inner().save_provider_config(row("in-place", true, "k", "https://mine")));
  ASSERT_TRUE(f.store->inner().save_provider_config(row("unregistered", true, "k", "https://x")));
  auto hub = f.build();

  EXPECT_FALSE(hub->providers().settings("failing")->enabled);
  EXPECT_EQ(&current(*hub, "failing"), failing.get());
  // An adapter that takes settings into itself keeps its object; the row applies.
  EXPECT_TRUE(hub->providers().settings("in-place")->enabled);
  EXPECT_EQ(&current(*hub, "in-place"), in_place.get());
  EXPECT_EQ(hub->providers().settings("unregistered"), std::nullopt);
  // Two registered adapters give two entries; the unregistered row does not add a third.
  EXPECT_EQ(hub->providers().settings_snapshot().size(), 2u);
}

// Both providers and the preference are stored first, so the defaults seen afterwards come from
// the failing reads and not from an empty database. Construction carries on without either set of
// rows.
TEST(HubConstruction, UnreadableStoreLeavesDefaultsAndNoPreferences) {
  HubFixture f;
  f.registry.register_adapter(FakeAdapter::make("b", {Market::US}), {kUsNasdaq});
  f.registry.register_adapter(FakeAdapter::make("a", {Market::US}), {kUsNasdaq});
  f.enable("a");
  f.enable("b");
  ASSERT_TRUE(f.store->inner().save_chart_source_preference(Market::US, std::vector<std::string>{"NASDAQ"}, "b"));
  f.store->fail("load_provider_configs");
  f.store->fail("load_chart_source_preferences");
  auto hub = f.build();
  EXPECT_FALSE(hub->provider_enabled("a"));
  EXPECT_FALSE(hub->provider_enabled("b"));
  hub->read_registry([](const SourceRegistry& r) { EXPECT_EQ(r.preference(Market::US, "NASDAQ"), std::nullopt); });
}

TEST(HubConstruction, StoredPreferencesPickTheChartSource) {
  HubFixture f;
  f.registry.register_adapter(FakeAdapter::make("b", {Market::US}), {kUsNasdaq});
  f.registry.register_adapter(FakeAdapter::make("a", {Market::US}), {kUsNasdaq});
  f.enable("a");
  f.enable("b");
  ASSERT_TRUE(f.store->inner().save_chart_source_preference(Market::US, std::vector<std::string>{"NASDAQ"}, "b"));
  auto hub = f.build();
  // Both sources serve NASDAQ and both are switched on, so the loaded preference has a real choice
  // to make.
  EXPECT_EQ((*hub->resolve_adapter(sym(Market::US, "NASDAQ", "NVDA")))->id(), "b");
}

TEST(HubConstruction, EveryProviderGetsALimiter) {
  HubFixture f;
  auto small = FakeAdapter::make("small");
  // These numbers lie below what the hub will use: a capacity of 2 becomes 5, and half a token per
  // second becomes 1.
  small->desc.rate_capacity = 2;
  small->desc.rate_per_second = 0.5;
  auto own = FakeAdapter::make("own");
  // An adapter that brings its own limiter keeps it. A second bucket in the hub would count the
  // same requests separately.
  own->limiter = adapters::RateLimiter::create(30, 3);
  f.registry.register_adapter(small);
  f.registry.register_adapter(own);
  auto hub = f.build();
  auto limiter = hub->providers().rate_limiter("small");
  ASSERT_TRUE(limiter);
  EXPECT_EQ(limiter->capacity(), 5.0);
  EXPECT_EQ(limiter->refill_per_second(), 1.0);
  EXPECT_EQ(hub->providers().rate_limiter("own"), own->limiter);  // one bucket for hub and adapter

  // Drain the bucket, then let far more than a bucket's worth of time pass.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter->try_acquire_at(adapters::RequestPriority::High, f.clock->steady()));
  EXPECT_LT(hub->providers().rate_limit_snapshot()["small"].first, 1.0);
  // Sixty seconds at one token per second would add 60 tokens, but the bucket stops at its
  // capacity of 5.
  f.clock->advance_ms(60000);
  auto snap = hub->providers().rate_limit_snapshot();
  EXPECT_EQ(snap["small"], (std::pair<double, double>{5.0, 5.0}));
}

// Activity is kept by provider id, even for one that has no adapter registered. A success sets the
// time and clears the error; an error sets the message and leaves the time of the last success
// alone.
TEST(HubConstruction, ProviderActivityKeepsLastSuccessAndError) {
  HubFixture f;
  auto hub = f.build();
  hub->record_provider_error("okx", "upstream network error: reset");
  auto only_error = hub->providers().activity_snapshot()["okx"];
  EXPECT_EQ(only_error, (ProviderActivity{std::nullopt, "upstream network error: reset"}));
  f.clock->advance_ms(1000);
  hub->record_provider_success("okx");
  EXPECT_EQ(hub->providers().activity_snapshot()["okx"], (ProviderActivity{f.clock->wall_ms(), std::nullopt}));
  hub->record_provider_error("okx", "later");
  // The clock has not moved since the success, so its current reading is still the time to expect.
  EXPECT_EQ(hub->providers().activity_snapshot()["okx"], (ProviderActivity{f.clock->wall_ms(), "later"}));
}

// ---- single flights and gates --------------------------------------------------------------

HistoryRequest request(std::uint64_t limit) {
  // Symbol, timeframe and end are the same for each request made here, so requests that differ in
  // limit compete for one flight. A test that wants another key changes a field afterwards.
  HistoryRequest r;
  r.symbol = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
  r.timeframe = Timeframe::M1;
  r.limit = limit;
  r.end = 1000;
  return r;
}

// Before the start, a flight grows to the largest limit and the highest priority among its
// callers: 300 at 1 and 500 at 2 make 500 at 2. After the start both are fixed, and whether a
// caller can join depends on its limit.
TEST(HistoryFlights, JoinUntilStartedThenOnlyForFewerBars) {
  HubFixture f;
  auto hub = f.build();
  auto a = FakeAdapter::make("binance");

  auto first = hub->history().flights().history_request_lock(*a, request(300), 1);
  auto joined = hub->history().flights().history_request_lock(*a, request(500), 2);
  EXPECT_EQ(first, joined);
  EXPECT_EQ(first->limit(), 500u);
  EXPECT_EQ(first->priority(), 2);
  auto low = hub->history().flights().history_request_lock(*a, request(100), 0);
  EXPECT_EQ(low, first);
  EXPECT_EQ(first->priority(), 2);  // never lowered

  EXPECT_EQ(first->start(), (std::pair<std::uint64_t, std::uint8_t>{500, 2}));
  // Started for 500: a request for fewer bars still joins, one for more gets its own.
  EXPECT_EQ(hub->history().flights().history_request_lock(*a, request(300), 2), first);
  // 800 does not fit the running 500, so a second flight replaces the first in the table. `first`
  // lives on through the pointer held here and can still take its result.
  auto bigger = hub->history().flights().history_request_lock(*a, request(800), 0);
  EXPECT_NE(bigger, first);
  EXPECT_EQ(bigger->limit(), 800u);
  // The table now names the new flight; the first goes on for its callers.
  EXPECT_EQ(hub->history().flights().history_request_lock(*a, request(300), 0), bigger);
  first->set_result(std::vector<Bar>{hubtest::bar_at(1)});
  EXPECT_EQ(first->result()->value().size(), 1u);

  // Other keys never meet.
  auto other = request(300);
  other.end = 2000;
  // The end is part of the key. Pages ending at different times hold different bars and must not
  // share a fetch, even when the limits match.
  EXPECT_NE(hub->history().flights().history_request_lock(*a, other, 0), bigger);
}

// The caller that holds the permit does the work and publishes one result. A second write is
// ignored, so callers that have already read the result and callers that come later see the same
// value.
TEST(HistoryFlights, ResultIsWrittenOnceAndClosesTheGate) {
  HistoryFlight flight(10, 2);
  auto permit = flight.gate().try_acquire();
  ASSERT_TRUE(permit);
  flight.set_result(tl::unexpected(MarketError::request_timed_out()));
  flight.set_result(std::vector<Bar>{});
  EXPECT_EQ(flight.result()->error(), MarketError::request_timed_out());
  permit->release();
  EXPECT_FALSE(flight.gate().try_acquire());  // closed: later callers read the result
  // Waiting on a closed gate returns at once with no permit. If it waited instead, block_on()
  // would never return, and so would callers queued behind a finished flight.
  EXPECT_EQ(hubtest::block_on(flight.gate().acquire()), std::nullopt);
}

TEST(HistoryFlights, ForgottenFlightsLeaveTheTable) {
  HubFixture f;
  auto hub = f.build();
  auto a = FakeAdapter::make("binance");
  const void* seen = nullptr;
  {
    // This pointer is the flight's one owner, because the table does not keep it alive. The flight
    // ends with the block.
    auto flight = hub->history().flights().history_request_lock(*a, request(300), 0);
    seen = flight.get();
  }
  // Nobody holds the flight: the next caller starts afresh.
  auto again = hub->history().flights().history_request_lock(*a, request(300), 0);
  EXPECT_EQ(again->limit(), 300u);
  EXPECT_FALSE(again->started());
  (void)seen;
}

TEST(WeakTable, DropsDeadEntriesOnEveryUse) {
  WeakTable<int, int> table;
  auto one = table.get_or_insert(1, [] { return std::make_shared<int>(1); });
  // The factory that would make 99 is not used while the value for key 1 is alive; a second object
  // for a live key would split its callers.
  EXPECT_EQ(table.get_or_insert(1, [] { return std::make_shared<int>(99); }), one);
  for (int k = 2; k < 50; ++k) table.get_or_insert(k, [k] { return std::make_shared<int>(k); });
  // 48 keys used once and let go: each use dropped the one before, so only the held key
  // and the one just handed out are listed.
  EXPECT_EQ(table.raw_size(), 2u);
  // The value for key 49 died at the end of its statement, but no later use has removed its entry.
  // It is therefore still listed in raw_size(), while size() counts just the value that `one`
  // holds.
  EXPECT_EQ(table.size(), 1u);
}

// Callers with the same key must receive the same gate object, since two gates for one key would
// let two connects run side by side. The timeframe belongs to the key, so M1 and M5 do not wait
// for each other.
TEST(HubGates, OneGatePerKeyWhileHeld) {
  HubFixture f;
  auto hub = f.build();
  LiveConnectKey key{"binance", sym(Market::CRYPTO, "BINANCE", "BTCUSDT"), Timeframe::M1};
  auto gate = hub->live_streams().connect_lock(key);
  EXPECT_EQ(hub->live_streams().connect_lock(key), gate);
  auto permit = gate->try_acquire();
  ASSERT_TRUE(permit);
  EXPECT_FALSE(hub->live_streams().connect_lock(key)->try_acquire());  // the second connect waits
  LiveConnectKey other = key;
  other.timeframe = Timeframe::M5;
  EXPECT_NE(hub->live_streams().connect_lock(other), gate);

  // Action gates are separate for each provider and symbol. Drawing history has its own gate for
  // the same pair, so holding one does not block the other.
  auto action = hub->history().flights().action_gate("binance", key.symbol);
  EXPECT_EQ(hub->history().flights().action_gate("binance", key.symbol), action);
  EXPECT_NE(hub->history().flights().action_gate("okx", key.symbol), action);
  EXPECT_NE(hub->history().flights().drawing_history_gate("binance", key.symbol), action);
  // Up to three connection checks can hold a permit at once.
  EXPECT_EQ(hub->connection_checks().permits().available(), 3u);
  EXPECT_EQ(hub->live_streams().active_count(), 0u);
  // Ids start at 1, and streams and subscribers are counted separately: the first subscriber id is
  // 1 although two stream ids have been taken.
  EXPECT_EQ(hub->live_streams().take_stream_id(), 1u);
  EXPECT_EQ(hub->live_streams().take_stream_id(), 2u);
  EXPECT_EQ(hub->live_streams().take_subscriber_id(), 1u);
}

TEST(HubGates, GapRepairsOfOneKeyShareOneResult) {
  HubFixture f;
  auto hub = f.build();
  GapRepairKey key{"us", sym(Market::US, "NASDAQ", "NVDA"), Timeframe::M5, 1000, 2000, false};
  auto first = hub->history().flights().gap_repair_flight(key);
  auto joined = hub->history().flights().gap_repair_flight(key);
  ASSERT_EQ(first, joined);
  GapRepairKey open_start = key;
  // The flag is part of the key, so a repair that accepts an open start does not share its result
  // with one that does not.
  open_start.accept_open_start = true;
  EXPECT_NE(hub->history().flights().gap_repair_flight(open_start), first);

  auto permit = first->gate().try_acquire();  // the first repair works
  ASSERT_TRUE(permit);
  EXPECT_FALSE(joined->gate().try_acquire());  // the other waits
  // The result is published before the permit goes back. In the other order, a waiting repair
  // could take the permit, find no result and do the same work again.
  first->set_result(tl::unexpected(MarketError::incomplete_history("Missing candles during gap repair")));
  permit->release();
  // The waiter gets no permit, which tells it to read the shared result. A failure is shared in
  // the same way as bars would be.
  EXPECT_EQ(hubtest::block_on(joined->gate().acquire()), std::nullopt);
  EXPECT_EQ(joined->result()->error().message(), "incomplete candle history: Missing candles during gap repair");

  // Once every repair of the key has let go, a later one starts afresh.
  first.reset();
  joined.reset();
  EXPECT_FALSE(hub->history().flights().gap_repair_flight(key)->result().has_value());
}

// publish_event() returns the number of receivers reached. Having no subscribers gives 0 and is
// not an error.
TEST(HubChannels, StreamEventsReachSubscribersOnly) {
  HubFixture f;
  auto hub = f.build();
  EXPECT_EQ(hub->live_streams().publish_event("binance", StreamInterrupted{}), 0u);  // nobody listens
  auto rx = hub->live_streams().subscribe_events();
  EXPECT_EQ(hub->live_streams().publish_event("binance", StreamInterrupted{}), 1u);
  // The event is already queued when publish_event() returns, so a receive that does not wait is
  // enough. It arrives as a pair of provider id and event.
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "binance");
  EXPECT_TRUE(std::holds_alternative<StreamInterrupted>(got->second));
}

}  // namespace
}  // namespace qx
