/*
 * Exercises changes to a provider's settings from the request to what remains afterwards: the
 * stored row, the settings held in memory, the adapter in the registry, the cached quotes and the
 * back-off. Tests fill a fixture's registry and stored settings first, then build a hub from them,
 * apply a change and compare these views with each other. Refused changes are checked the same
 * way, by showing that the views still hold the old values. The last two tests work one level
 * lower, on the provider configuration itself: what a change reports back, and when a run of
 * recorded failures makes a source count as failing.
 */
#include "qx/datahub/provider_config.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "hub_test_kit.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/datahub/hub.hpp"

namespace qx {
namespace {

using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

// Two routes of the same market, so a test can tell a change to one exchange from a change to the
// whole market.
const RouteKey kNasdaq{Market::US, "NASDAQ"};
const RouteKey kNyse{Market::US, "NYSE"};

// With no preset the source has no address of its own, so switching it on needs one from the
// request or from the store. Tests of the fallback pass a preset.
std::shared_ptr<FakeAdapter> configurable(const std::string& id, std::optional<std::string> preset = std::nullopt) {
  auto a = FakeAdapter::make(id, {Market::US});
  a->desc.supports_endpoint_config = true;
  a->desc.preset_endpoint = std::move(preset);
  return a;
}

// The id must be registered, since the lookup is dereferenced unchecked, and the adapter must be a
// FakeAdapter, since the cast is static. The local pointer ends with the call, so the reference
// lasts only while the registry or the test holds the adapter. Addresses taken before a change are
// therefore compared afterwards, never dereferenced.
FakeAdapter& current(DataHub& hub, const std::string& id) {
  auto a = hub.read_registry([&](const SourceRegistry& r) { return *r.adapter_by_id(id); });
  return static_cast<FakeAdapter&>(*a);
}

// Reads the row from storage and not from the hub's memory, so that a test notices when the two
// disagree. An empty result means that no row exists, which differs from a row without endpoint or
// key.
std::optional<storage::ProviderSettings> stored(HubFixture& f, const std::string& id) {
  auto rows = f.store->inner().load_provider_configs();
  EXPECT_TRUE(rows);
  for (const auto& r : *rows) {
    if (r.provider_id == id) return r;
  }
  return std::nullopt;
}

// Both time fields take the same value; the tests here look at whether a quote is cached, not at
// its contents.
QuoteSnapshot quote(const SymbolId& s, double last, std::int64_t ts) {
  QuoteSnapshot q;
  q.symbol = s;
  q.last = last;
  q.ts = ts;
  q.receivedAt = ts;
  return q;
}

// Puts the quote straight into the hub's map, under the lock the cache is guarded by, so no
// adapter has to deliver it first.
void cache_quote(DataHub& hub, const QuoteSnapshot& q) {
  std::lock_guard lock(hub.quotes().cache().m);
  hub.quotes().cache().map[q.symbol] = q;
}

// Tells presence only; a test that needs to know whether a quote was replaced cannot learn it from
// here.
bool cached(DataHub& hub, const SymbolId& s) {
  std::lock_guard lock(hub.quotes().cache().m);
  return hub.quotes().cache().map.count(s) != 0;
}

// An address is demanded before anything is written: after the refusal there is neither a stored
// row nor an enabled provider.
TEST(ProviderConfig, RefusesToSwitchOnWithoutAddress) {
  // Once blanks and trailing slashes are trimmed, the second value is empty, so it has to be
  // refused just like a missing one.
  for (std::optional<std::string> endpoint : {std::optional<std::string>(), std::optional<std::string>("  / // ")}) {
    HubFixture f;
    f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
    auto hub = f.build();
    auto r = hub->apply_provider_settings("custom-api", true, std::nullopt, false, endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid provider configuration: Enter the market API address before enabling this source.");
    EXPECT_EQ(stored(f, "custom-api"), std::nullopt);
    EXPECT_FALSE(hub->provider_enabled("custom-api"));
  }
}

// One change must show up alike in three places: the stored row, the rebuilt adapter and the
// settings in memory.
TEST(ProviderConfig, StoresEndpointTrimmedAndRebuildsAdapter) {
  HubFixture f;
  f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
  auto hub = f.build();
  auto* before = &current(*hub, "custom-api");
  ASSERT_TRUE(hub->apply_provider_settings("custom-api", true, std::string(" secret "), false,
                                           std::string("  https://api.example/v1// ")));
  auto row = stored(f, "custom-api");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->endpoint_url, "https://api.example/v1");
  EXPECT_EQ(row->api_key, "secret");
  EXPECT_TRUE(row->enabled);
  // The adapter is looked up again because a change puts a new object into the registry; the new
  // one must carry the trimmed values, not the raw input.
  auto& after = current(*hub, "custom-api");
  EXPECT_NE(&after, before);
  EXPECT_EQ(after.endpoint, "https://api.example/v1");
  EXPECT_EQ(after.api_key, "secret");
  EXPECT_EQ(hub->providers().settings("custom-api")->endpoint_url, "https://api.example/v1");
  EXPECT_TRUE(hub->provider_enabled("custom-api"));
}

// A missing endpoint or key in the request means "leave as it is", so a source can be switched off
// and later on again without entering them anew.
TEST(ProviderConfig, SwitchingOffKeepsEndpointAndSkipsAddressCheck) {
  HubFixture f;
  f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
  f.enable("custom-api", "https://a.example", "k1");
  auto hub = f.build();
  ASSERT_TRUE(hub->apply_provider_settings("custom-api", false, std::nullopt, false, std::nullopt));
  EXPECT_EQ(stored(f, "custom-api")->endpoint_url, "https://a.example");
  EXPECT_EQ(stored(f, "custom-api")->api_key, "k1");
  EXPECT_FALSE(hub->provider_enabled("custom-api"));

  // Without any stored address, switching off still succeeds.
  HubFixture g;
  // The same request with true instead of false is the one refused in the first test; the address
  // check belongs to switching on.
  g.registry.register_adapter(configurable("custom-api"), {kNasdaq});
  auto hub2 = g.build();
  EXPECT_TRUE(hub2->apply_provider_settings("custom-api", false, std::nullopt, false, std::nullopt));
}

// The key after a change depends on the given key, the clear flag and the endpoint together, so
// each case states all three and the key expected in store and memory.
TEST(ProviderConfig, DecidesTheKey) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool clear;
    std::optional<std::string> endpoint;
    std::optional<std::string> want_key;
  };
  const Case cases[] = {
      {"blank key keeps the previous one", std::string("   "), false, std::nullopt, std::string("k1")},
      {"clear wins over a given key", std::string("k9"), true, std::nullopt, std::nullopt},
      {"a given key replaces", std::string(" k2 "), false, std::nullopt, std::string("k2")},
      {"saved endpoint brings its key", std::nullopt, false, std::string("https://b.example/"), std::string("kb")},
      {"unsaved endpoint has no key", std::nullopt, false, std::string("https://c.example"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HubFixture f;
    f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
    // b.example was used before with key kb: saving it made it a saved endpoint.
    f.enable("custom-api", "https://b.example", "kb");
    // This has to be the second of the two calls, as the last one sets the current endpoint.
    // Swapped, b.example with kb would be current and the blank-key case would not find k1.
    f.enable("custom-api", "https://a.example", "k1");
    auto hub = f.build();
    ASSERT_TRUE(hub->apply_provider_settings("custom-api", true, c.key, c.clear, c.endpoint));
    EXPECT_EQ(stored(f, "custom-api")->api_key, c.want_key);
    EXPECT_EQ(hub->providers().settings("custom-api")->api_key, c.want_key);
  }
}

// Applying unchanged settings still rebuilds the adapter but must not cost the user the cached
// quote, the recorded activity or the back-off. A new key makes all three obsolete.
TEST(ProviderConfig, NoopChangeKeepsProviderStateButOtherChangesDropIt) {
  for (bool noop : {true, false}) {
    SCOPED_TRACE(noop ? "noop" : "new key");
    HubFixture f;
    auto a = FakeAdapter::make("binance");
    f.registry.register_adapter(a, {{Market::CRYPTO, "BINANCE"}});
    f.enable("binance", std::nullopt, "k1");
    auto hub = f.build();
    const auto btc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
    cache_quote(*hub, quote(btc, 100, 1));
    hub->record_provider_error("binance", "boom");
    // The limiter is fetched once and asked again after the change, so the reset has to reach this
    // very object; putting a fresh one into the table would leave its back-off standing and fail
    // the test.
    auto limiter = hub->providers().rate_limiter("binance");
    ASSERT_TRUE(limiter);
    limiter->note_rate_limited(std::nullopt);
    auto* before = &current(*hub, "binance");

    // Without a key the request repeats what is stored (k1, enabled, no endpoint) and counts as no
    // change; k2 is the only difference in the other round.
    ASSERT_TRUE(hub->apply_provider_settings("binance", true, noop ? std::nullopt : std::optional<std::string>("k2"),
                                             false, std::nullopt));
    EXPECT_NE(&current(*hub, "binance"), before);  // rebuilt either way
    EXPECT_EQ(cached(*hub, btc), noop);
    EXPECT_EQ(hub->providers().activity_snapshot().count("binance") != 0, noop);
    EXPECT_EQ(limiter->remaining().has_value(), noop);
  }
}

// Quotes of a route came from its pick, so when the pick changes they must go, while a route
// served by somebody else keeps its own.
TEST(ProviderConfig, SwitchingOffTheRoutePickDropsTheRouteQuotes) {
  HubFixture f;
  // Of two candidates for a route the one registered later is picked first, so us-b is registered
  // before us-a and is left to take over.
  f.registry.register_adapter(FakeAdapter::make("us-b", {Market::US}), {kNasdaq});
  f.registry.register_adapter(FakeAdapter::make("us-a", {Market::US}), {kNasdaq});  // first candidate
  f.registry.register_adapter(FakeAdapter::make("us-c", {Market::US}), {kNyse});
  f.enable("us-a");
  f.enable("us-b");
  f.enable("us-c");
  auto hub = f.build();
  const auto aapl = sym(Market::US, "NASDAQ", "AAPL");
  const auto ibm = sym(Market::US, "NYSE", "IBM");
  cache_quote(*hub, quote(aapl, 1, 1));
  cache_quote(*hub, quote(ibm, 1, 1));
  ASSERT_TRUE(hub->apply_provider_settings("us-a", false, std::nullopt, false, std::nullopt));
  EXPECT_FALSE(cached(*hub, aapl));
  EXPECT_TRUE(cached(*hub, ibm));
  EXPECT_EQ((*hub->resolve_adapter(aapl))->id(), "us-b");
}

// Each block makes a change fail at a different stage and checks that no earlier stage has left a
// trace.
TEST(ProviderConfig, FailuresLeaveTheHubAsItWas) {
  // A store that refuses the write.
  {
    HubFixture f;
    f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
    f.enable("custom-api", "https://a.example", "k1");
    auto hub = f.build();
    auto* before = &current(*hub, "custom-api");
    // From here on the named store operation reports an error; it is set after the build so that
    // loading the hub is not affected.
    f.store->fail("save_provider_config");
    auto r = hub->apply_provider_settings("custom-api", false, std::string("k2"), false, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "local storage error: sqlite error: injected save_provider_config");
    // The same address proves that the adapter was not swapped. The request asked for both "off"
    // and k2, so a half-applied change would show in one of the next two checks.
    EXPECT_EQ(&current(*hub, "custom-api"), before);
    EXPECT_TRUE(hub->provider_enabled("custom-api"));
    EXPECT_EQ(hub->providers().settings("custom-api")->api_key, "k1");
  }
  // An adapter that refuses the endpoint: its error, unchanged, and nothing stored.
  {
    HubFixture f;
    auto a = configurable("custom-api");
    // Scripts the fake to refuse the rebuild with new settings. The empty store below shows that
    // the adapter is asked before the row is written.
    a->script->errors["with_settings"] = MarketError::invalid_config("bad address");
    f.registry.register_adapter(a, {kNasdaq});
    auto hub = f.build();
    auto r = hub->apply_provider_settings("custom-api", true, std::nullopt, false, std::string("ftp://x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MarketError::invalid_config("bad address"));
    EXPECT_EQ(stored(f, "custom-api"), std::nullopt);
  }
  // Unknown provider.
  {
    HubFixture f;
    auto hub = f.build();
    // The fixture has no adapters at all, so the id lookup itself must produce the error.
    auto r = hub->update_provider_config("nope", true, std::nullopt, false, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "adapter not found for id 'nope'");
  }
}

// Which request wins is left open. The test demands only that store, memory, adapter and registry
// end up with the same one, which fails if writes to the store and to the hub can interleave.
TEST(ProviderConfig, ConcurrentChangesLeaveStoreAndHubAgreeing) {
  HubFixture f;
  f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
  auto hub = f.build();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string endpoint = "https://h" + std::to_string(t) + "-" + std::to_string(i) + ".example";
        (void)hub->apply_provider_settings("custom-api", (i + t) % 2 == 0, std::string("k") + std::to_string(t),
                                           false, endpoint);
      }
    });
  }
  // All writers must be done before the views are read, otherwise a change between two reads would
  // look like a disagreement.
  for (auto& th : threads) th.join();
  auto row = stored(f, "custom-api");
  ASSERT_TRUE(row);
  auto mine = hub->providers().settings("custom-api");
  EXPECT_EQ(row->endpoint_url, mine->endpoint_url);
  EXPECT_EQ(row->api_key, mine->api_key);
  EXPECT_EQ(row->enabled, mine->enabled);
  EXPECT_EQ(current(*hub, "custom-api").endpoint, mine->endpoint_url);
  EXPECT_EQ(hub->provider_enabled("custom-api"), hub->read_registry([](const SourceRegistry& r) {
    return !r.is_disabled("custom-api");
  }));
}

// What forgetting does depends on whether the address is the current one and whether the source is
// on, hence one block for each combination that matters.
TEST(ProviderConfig, ForgettingEndpoints) {
  // The current endpoint of a switched-on source is refused.
  {
    HubFixture f;
    f.registry.register_adapter(configurable("custom-api", "https://preset.example"), {kNasdaq});
    f.enable("custom-api", "https://a.example", "k1");
    auto hub = f.build();
    auto r = hub->forget_saved_endpoint("custom-api", "https://a.example");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid provider configuration: Disable the source before removing it.");
  }
  // Of a switched-off source it clears endpoint and key.
  {
    HubFixture f;
    f.registry.register_adapter(configurable("custom-api", "https://preset.example"), {kNasdaq});
    f.enable("custom-api", "https://a.example", "k1");
    auto hub = f.build();
    // Switching off comes first, because the block above shows the same call being refused while
    // the source is on.
    ASSERT_TRUE(hub->apply_provider_settings("custom-api", false, std::nullopt, false, std::nullopt));
    ASSERT_TRUE(hub->forget_saved_endpoint("custom-api", "https://a.example"));
    auto status = hub->provider_statuses().front();
    // With its own address gone the source falls back to the preset, so the status shows that one
    // instead of an empty field.
    EXPECT_EQ(status.endpointUrl, "https://preset.example");
    EXPECT_FALSE(status.hasApiKey);
    // The row itself survives the forgetting; only its contents are cleared.
    EXPECT_EQ(stored(f, "custom-api")->api_key, std::nullopt);
  }
  // Another endpoint is deleted from the saved ones, the source being on.
  {
    HubFixture f;
    f.registry.register_adapter(configurable("custom-api"), {kNasdaq});
    // Enabling with a second address afterwards turns this one into a saved endpoint that is no
    // longer current.
    f.enable("custom-api", "https://old.example", "ko");
    f.enable("custom-api", "https://a.example", "k1");
    auto hub = f.build();
    auto before = hub->provider_statuses().front().savedEndpoints;
    // Makes sure the address is listed at first, since its absence later would otherwise prove
    // nothing.
    ASSERT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const SavedEndpoint& e) { return e.endpointUrl == "https://old.example"; }));
    ASSERT_TRUE(hub->forget_saved_endpoint("custom-api", "https://old.example"));
    auto after = hub->provider_statuses().front().savedEndpoints;
    EXPECT_FALSE(std::any_of(after.begin(), after.end(),
                             [](const SavedEndpoint& e) { return e.endpointUrl == "https://old.example"; }));
    EXPECT_TRUE(hub->provider_enabled("custom-api"));
  }
}

// A preference is given for a whole market but takes effect route by route, on those where there
// is a choice between sources.
TEST(ProviderConfig, PreferringAChartSource) {
  HubFixture f;
  f.registry.register_adapter(FakeAdapter::make("us-b", {Market::US}), {kNasdaq, kNyse});
  f.registry.register_adapter(FakeAdapter::make("us-a", {Market::US}), {kNasdaq});
  f.registry.register_adapter(FakeAdapter::make("off", {Market::US}), {kNasdaq});
  f.registry.register_adapter(FakeAdapter::make("binance"), {{Market::CRYPTO, "BINANCE"}});
  f.enable("us-a");
  f.enable("us-b");
  f.enable("binance");
  auto hub = f.build();

  // binance is the sole candidate of its route, so there is nothing to choose and the call fails,
  // although the adapter is registered and enabled.
  auto alone = hub->prefer_chart_source(Market::CRYPTO, "binance");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message(), "no adapter registered for market CRYPTO");
  auto off = hub->prefer_chart_source(Market::US, "off");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "provider 'off' is disabled in settings");

  const auto aapl = sym(Market::US, "NASDAQ", "AAPL");
  const auto ibm = sym(Market::US, "NYSE", "IBM");
  cache_quote(*hub, quote(aapl, 1, 1));
  cache_quote(*hub, quote(ibm, 1, 1));
  ASSERT_TRUE(hub->prefer_chart_source(Market::US, "us-b"));
  EXPECT_EQ((*hub->resolve_adapter(aapl))->id(), "us-b");
  // NASDAQ moved from one source to another, so the quote of the former pick must not be shown as
  // the new one's.
  EXPECT_FALSE(cached(*hub, aapl));
  EXPECT_TRUE(cached(*hub, ibm));  // NYSE has one candidate only: not a preferred route
  auto prefs = f.store->inner().load_chart_source_preferences();
  ASSERT_TRUE(prefs);
  // A single row for NASDAQ: NYSE, which us-b serves alone, gets no stored preference.
  ASSERT_EQ(prefs->size(), 1u);
  EXPECT_EQ(prefs->front().exchange, "NASDAQ");
  EXPECT_EQ(prefs->front().provider_id, "us-b");

  // When the preference cannot be saved, the route must stay with us-b; otherwise the choice in
  // use would differ from the one loaded at the next start.
  f.store->fail("save_chart_source_preference");
  auto failed = hub->prefer_chart_source(Market::US, "us-a");
  ASSERT_FALSE(failed);
  EXPECT_EQ((*hub->resolve_adapter(aapl))->id(), "us-b");
}

// Checks the summary for an enabled source next to a disabled one that shares a single route with
// it.
TEST(ProviderConfig, StatusesDescribeEveryProvider) {
  HubFixture f;
  auto us = FakeAdapter::make("us-a", {Market::US});
  us->desc.preset_endpoint = "https://preset.example";
  us->catalog = adapters::CatalogMode::Directory;
  f.registry.register_adapter(us, {{Market::US, "NYSE"}, {Market::US, "NASDAQ"}, {Market::US, "AMEX"}});
  f.registry.register_adapter(FakeAdapter::make("us-b", {Market::US}), {{Market::US, "NASDAQ"}});
  f.enable("us-a", std::nullopt, "key");
  auto hub = f.build();
  // us-b has no limiter in the hub's table once we take it away.
  hub->provider_statuses();
  auto statuses = hub->provider_statuses();
  ASSERT_EQ(statuses.size(), 2u);
  const auto& a = statuses[0];
  EXPECT_EQ(a.id, "us-a");
  EXPECT_TRUE(a.enabled);
  EXPECT_TRUE(a.hasApiKey);
  EXPECT_EQ(a.endpointUrl, "https://preset.example");
  ASSERT_EQ(a.chartRoutes.size(), 3u);
  // Routes are listed by exchange name, not in the order NYSE, NASDAQ, AMEX in which they were
  // registered.
  EXPECT_EQ(a.chartRoutes[0].exchange, "AMEX");
  EXPECT_EQ(a.chartRoutes[1].exchange, "NASDAQ");
  EXPECT_EQ(a.chartRoutes[2].exchange, "NYSE");
  // A route is selectable when it has a second candidate, even a disabled one: us-b counts on
  // NASDAQ, while on AMEX us-a stands alone.
  EXPECT_TRUE(a.chartRoutes[1].selectable);
  EXPECT_TRUE(a.chartRoutes[1].selected);  // us-b is switched off
  EXPECT_FALSE(a.chartRoutes[0].selectable);
  // An unloaded directory reports no size rather than zero, so that it cannot be mistaken for an
  // empty one.
  EXPECT_EQ(a.catalogSize, std::nullopt);  // nothing loaded yet
  EXPECT_EQ(a.connection, std::nullopt);
  EXPECT_DOUBLE_EQ(a.rateLimitCapacity, 20.0);
  const auto& b = statuses[1];
  EXPECT_FALSE(b.enabled);
  EXPECT_EQ(b.catalogSize, std::nullopt);
  EXPECT_FALSE(b.chartRoutes[0].selected);
  EXPECT_EQ(hub->retry_after(sym(Market::US, "NASDAQ", "AAPL")), std::nullopt);
}

// The wait belongs to the source that would serve the symbol, and a source that is switched off
// reports none even while its limiter backs off.
TEST(ProviderConfig, RetryAfterReportsTheBackOff) {
  HubFixture f;
  f.registry.register_adapter(FakeAdapter::make("binance"), {{Market::CRYPTO, "BINANCE"}});
  f.registry.register_adapter(FakeAdapter::make("okx"), {{Market::CRYPTO, "OKX"}});
  f.enable("binance");
  auto hub = f.build();
  // The moment is taken from the fixture's clock, which does not advance by itself here, so the
  // first back-off without a server hint can be compared exactly with 2 s.
  hub->providers().rate_limiter("binance")->note_rate_limited_at(std::nullopt, f.clock->steady());
  auto wait = hub->retry_after(sym(Market::CRYPTO, "BINANCE", "BTCUSDT"));
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, std::chrono::seconds(2));
  hub->providers().rate_limiter("okx")->note_rate_limited_at(std::nullopt, f.clock->steady());
  EXPECT_EQ(hub->retry_after(sym(Market::CRYPTO, "OKX", "BTCUSDT")), std::nullopt);  // switched off
}

// The configuration on its own: a change switches the registry and names what it left
// behind for the hub to forget, asking for the quoted symbols only when something changed.
TEST(ProviderConfig, ChangeNamesWhatTheHubMustForget) {
  HubFixture f;
  f.registry.register_adapter(FakeAdapter::make("us-a", {Market::US}), {kNasdaq});
  f.registry.register_adapter(FakeAdapter::make("us-b", {Market::US}), {kNasdaq, kNyse});  // NASDAQ picks it
  f.registry.register_adapter(FakeAdapter::make("binance"), {{Market::CRYPTO, "BINANCE"}});
  f.enable("us-a");
  f.enable("us-b");
  // Takes over the fixture's registry, so no hub can be built from this fixture afterwards.
  // Without a hub the returned change can be inspected before anybody acts on it.
  ProviderConfig providers(std::move(f.registry), f.store, f.clock);
  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
  const SymbolId ibm = sym(Market::US, "NYSE", "IBM");
  const SymbolId btc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
  int asked = 0;
  // Counts its calls, because collecting the quoted symbols is work that an unchanged
  // configuration should not cause.
  const auto quoted = [&] {
    ++asked;
    return std::vector<SymbolId>{aapl, ibm, btc};
  };

  auto same = providers.apply_settings({"us-b", true}, quoted);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->noop);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(same->changed_routes.empty());

  // The key changes but us-b remains the pick of both routes. Their quotes are to be forgotten
  // although no route has changed, which is why the two lists are separate.
  auto rekeyed = providers.apply_settings({"us-b", true, std::string("new-key")}, quoted);
  ASSERT_TRUE(rekeyed);
  EXPECT_FALSE(rekeyed->noop);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(rekeyed->source_key, "us-b");
  EXPECT_EQ(rekeyed->reset_upstream, "us-b");
  EXPECT_EQ(rekeyed->forget, (std::vector<SymbolId>{aapl, ibm}));  // not the crypto quote
  EXPECT_TRUE(rekeyed->changed_routes.empty());

  // NASDAQ falls back to us-a; NYSE has nobody else and keeps naming us-b, switched off.
  auto off = providers.apply_settings({"us-b", false}, quoted);
  ASSERT_TRUE(off);
  // Only a route whose pick differs is named. NASDAQ goes from us-b to us-a; NYSE still names us-b
  // and answers with ProviderDisabled.
  EXPECT_EQ(off->changed_routes, std::vector<RouteKey>{kNasdaq});
  EXPECT_EQ((*providers.resolve_adapter(aapl))->id(), "us-a");
  EXPECT_EQ(providers.resolve_adapter(ibm).error().kind, adapters::MarketErrorKind::ProviderDisabled);
  EXPECT_FALSE(providers.settings("us-b")->enabled);
}

// A source that refuses or fails every attempt, told from one lost poll or one
// reconnection: two failures in a row, the first 15 s back, and no answer since, whichever
// requests of the source failed (a live stream's polls, quote rounds, history loads).
// A request that asked for what the source does not serve, or a side request, says
// nothing of the source.
TEST(SourceRecord, FailingNeedsARunOfFailuresLastingFifteenSeconds) {
  using adapters::MarketError;
  // Lost, Refused and Garbled build up a run of failures, and Answered ends it. Unserved,
  // NoSuchSymbol and Noted make no run by themselves.
  enum class Step { Lost, Refused, Garbled, Unserved, NoSuchSymbol, Noted, Answered };
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, Step>> steps;  // offsets from the start
    // Also an offset from the start, not from the last step.
    std::int64_t asked_at;
    bool failing;
  };
  const auto lost = Step::Lost;
  // The span is measured from the first failure of the current run and 15 s is inclusive: failures
  // at 0 and 2000 count as failing at 15000 but not at 14999. After an answer at 10000 the new run
  // begins at 20000, so the limit moves to 35000.
  const Case cases[] = {
      {"no failure", {}, 60000, false},
      {"one failure long ago", {{0, lost}}, 600000, false},
      {"two failures, 15 s since the first", {{0, lost}, {2000, lost}}, 15000, true},
      {"two failures, just under 15 s", {{0, lost}, {2000, lost}}, 14999, false},
      {"a lost poll and a refused quote round", {{0, lost}, {2000, Step::Refused}}, 15000, true},
      {"an outage of four minutes", {{0, lost}, {2000, lost}, {4000, Step::Refused}, {6000, lost}}, 240000, true},
      {"an answer ends the run", {{0, lost}, {2000, lost}, {4000, lost}, {5000, Step::Answered}}, 240000, false},
      {"a new run counts from its own first failure",
       {{0, lost}, {2000, lost}, {10000, Step::Answered}, {20000, lost}, {22000, lost}}, 34999, false},
      {"a new run once it has lasted",
       {{0, lost}, {2000, lost}, {10000, Step::Answered}, {20000, lost}, {22000, lost}}, 35000, true},
      {"answers that are not data", {{0, Step::Refused}, {2000, Step::Garbled}}, 15000, true},
      {"an unserved timeframe is no failure of the source", {{0, Step::Unserved}, {2000, Step::Unserved}}, 60000, false},
      {"nor is a symbol it says it does not have", {{0, Step::NoSuchSymbol}, {2000, Step::NoSuchSymbol}}, 60000, false},
      {"nor is a side request's error", {{0, Step::Noted}, {2000, Step::Noted}}, 60000, false},
  };
  for (const Case& c : cases) {
    HubFixture f;
    // No adapter is registered; the records are kept by source id alone.
    auto hub = f.build();
    auto& providers = hub->providers();
    const std::int64_t start = f.clock->wall_ms();
    for (const auto& [at, step] : c.steps) {
      // The clock has to move before the step is recorded, since record_unavailable is the only
      // one of these calls that is handed a time.
      f.clock->set_wall_ms(start + at);
      switch (step) {
        case Step::Lost: providers.record_unavailable("bridge-crypto", start + at); break;
        case Step::Refused:
          providers.record_failure("bridge-crypto", adapters::status_error("Bridge HTTP 503 Service Unavailable"));
          break;
        case Step::Garbled:
          providers.record_failure("bridge-crypto", MarketError::parse("expected value at line 1 column 1"));
          break;
        case Step::NoSuchSymbol:
          // An HTTP error like the 503 above, but marked NotServed: the source did answer, it just
          // does not have the symbol, so this must not count against it.
          providers.record_failure("bridge-crypto",
                                   adapters::status_error("Bridge HTTP 404 Not Found").answered(adapters::SourceAnswer::NotServed));
          break;
        case Step::Unserved:
          providers.record_failure("bridge-crypto",
                                   MarketError::unsupported_timeframe("bridge-crypto", Timeframe::M1));
          break;
        // Takes a bare text without a kind of error; it notes the message of a side request and
        // does not add to the run.
        case Step::Noted: providers.record_error("bridge-crypto", "upstream network error: reset"); break;
        case Step::Answered: providers.record_success("bridge-crypto"); break;
      }
    }
    // The moment is passed in, so the clock can stay at the last step.
    EXPECT_EQ(providers.source_failing("bridge-crypto", start + c.asked_at), c.failing) << c.name;
    // What the source does not serve leaves no error behind either.
    if (c.name == std::string_view("nor is a symbol it says it does not have") ||
        c.name == std::string_view("an unserved timeframe is no failure of the source")) {
      EXPECT_EQ(providers.last_error("bridge-crypto"), std::nullopt) << c.name;
    }
    // Failures are kept apart by source, so a failing bridge-crypto must not make bridge-us look
    // failing.
    EXPECT_FALSE(providers.source_failing("bridge-us", start + c.asked_at)) << c.name << ": another source";
  }
}

}  // namespace
}  // namespace qx
