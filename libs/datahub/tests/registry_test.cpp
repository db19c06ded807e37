/*
 * Checks how market data sources are registered, ordered and chosen for a market and exchange,
 * first on a bare SourceRegistry and then through a hub built by HubFixture. The registry tests
 * work on ids: registering and adding routes shape a candidate list, and choosing from it weighs a
 * preference against the set of switched-off ids. The hub tests register fakes in the fixture's
 * registry, enable the ones that should serve, and only then build the hub and query it by symbol.
 * Fakes carry settable fields and a script of call counts, so a test can tell a hub default from
 * an adapter's answer.
 */
#include "qx/datahub/registry.hpp"

#include <gtest/gtest.h>

#include "hub_test_kit.hpp"
#include "qx/datahub/history.hpp"

namespace qx {
namespace {

using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::sym;

const RouteKey kUsNasdaq{Market::US, "NASDAQ"};

// The id may repeat between fakes, which the re-registration and variant tests rely on; the
// markets given here are what market filtering sees, separately from any routes.
std::shared_ptr<FakeAdapter> fake(const std::string& id, std::vector<Market> markets = {Market::US}) {
  return FakeAdapter::make(id, std::move(markets));
}

TEST(SourceRegistry, RegistrationPutsTheNewestFirstAndAddedRoutesLast) {
  SourceRegistry reg;
  reg.register_adapter(fake("a"), {kUsNasdaq});
  reg.register_adapter(fake("b"), {kUsNasdaq});
  EXPECT_EQ(reg.candidates(Market::US, "NASDAQ"), (std::vector<std::string>{"b", "a"}));
  // Adding a route needs no registered adapter: "c" becomes a candidate here though nothing with
  // that id exists.
  reg.add_route(Market::US, {"NASDAQ"}, "c");
  EXPECT_EQ(reg.candidates(Market::US, "NASDAQ"), (std::vector<std::string>{"b", "a", "c"}));
  reg.add_route(Market::US, {"NASDAQ"}, "a");  // already a candidate: stays where it is
  EXPECT_EQ(reg.candidates(Market::US, "NASDAQ"), (std::vector<std::string>{"b", "a", "c"}));
  // Registering again with a route moves "a" from second place to the front, unlike add_route
  // above, which left it in place.
  reg.register_adapter(fake("a"), {kUsNasdaq});
  EXPECT_EQ(reg.candidates(Market::US, "NASDAQ"), (std::vector<std::string>{"a", "b", "c"}));
  // Registration order is kept apart from candidate order: "a" holds its original slot after
  // re-registering, and "c" is absent because it was only ever added as a route.
  EXPECT_EQ(reg.order(), (std::vector<std::string>{"a", "b"}));
}

TEST(SourceRegistry, ReRegistrationWithoutRoutesReplacesTheAdapterOnly) {
  SourceRegistry reg;
  auto first = fake("a");
  reg.register_adapter(first, {kUsNasdaq});
  reg.register_adapter(fake("b"), {kUsNasdaq, {Market::US, "NYSE"}});
  auto second = fake("a");
  // With no routes passed, the existing ones stay: "a" remains behind "b" and is still reachable
  // for NASDAQ.
  reg.register_adapter(second);
  EXPECT_EQ(reg.candidates(Market::US, "NASDAQ"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(reg.order(), (std::vector<std::string>{"a", "b"}));
  // Both fakes have the id "a", so comparing the pointers is what shows that the new object took
  // over.
  EXPECT_EQ(*reg.adapter_by_id("a"), second);
  EXPECT_TRUE(reg.candidates(Market::CN, "SSE").empty());
}

TEST(SourceRegistry, PicksByPreferenceThenFirstSwitchedOn) {
  struct Case {
    const char* name;
    std::vector<std::string> disabled;
    std::optional<std::string> preference;
    std::string picked;
  };
  // A preference wins only if it is both a candidate and switched on; otherwise the first
  // switched-on candidate is picked. If none is on, the first candidate is still returned:
  // disabling {"a", "b"} gives "a", not an empty result.
  const Case cases[] = {
      {"first candidate", {}, std::nullopt, "a"},
      {"first switched off", {"a"}, std::nullopt, "b"},
      {"all switched off answers the first", {"a", "b"}, std::nullopt, "a"},
      {"preference", {}, "b", "b"},
      {"preference not a candidate", {}, "z", "a"},
      {"preference switched off", {"b"}, "b", "a"},
      {"preference switched off, first too", {"a", "b"}, "b", "a"},
  };
  for (const auto& c : cases) {
    SourceRegistry reg;
    // "b" goes in before "a" because the newest comes first, so the candidates are {"a", "b"} and
    // "first" in the table means "a".
    reg.register_adapter(fake("b"), {kUsNasdaq});
    reg.register_adapter(fake("a"), {kUsNasdaq});
    for (const auto& id : c.disabled) reg.set_enabled(id, false);
    if (c.preference) reg.set_preference(Market::US, "NASDAQ", *c.preference);
    EXPECT_EQ(reg.choose_route_provider(kUsNasdaq, reg.candidates(Market::US, "NASDAQ")), c.picked) << c.name;
  }
  SourceRegistry empty;
  // Only an empty candidate list yields no provider at all.
  EXPECT_EQ(empty.choose_route_provider(kUsNasdaq, {}), std::nullopt);
}

TEST(SourceRegistry, MissingAdaptersAndRoutesCarryTheirOwnTexts) {
  SourceRegistry reg;
  reg.add_route(Market::US, {"NASDAQ"}, "ghost");
  auto by_id = reg.adapter_by_id("nobody");
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().message(), "adapter not found for id 'nobody'");
  // Only added, never registered: the provider id is named.
  auto ghost = reg.resolve_route_adapter(sym(Market::US, "NASDAQ", "NVDA"));
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().message(), "adapter not found for id 'ghost'");
  // No route at all: the symbol is named.
  auto none = reg.resolve_route_adapter(sym(Market::US, "NYSE", "IBM"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "adapter not found for id 'US:NYSE:IBM'");
}

TEST(SourceRegistry, ListsFollowRegistrationOrder) {
  SourceRegistry reg;
  reg.register_adapter(fake("cn", {Market::CN}), {{Market::CN, "SSE"}});
  reg.register_adapter(fake("us", {Market::US}), {kUsNasdaq});
  // Registered without routes, "both" is a candidate for nothing, yet it must still show up in the
  // lists below, which go by the adapter's markets.
  reg.register_adapter(fake("both", {Market::CN, Market::US}));
  reg.set_enabled("us", false);
  reg.set_enabled("us", false);  // a set: twice is once
  auto ids = [](const std::vector<AdapterPtr>& v) {
    std::vector<std::string> out;
    for (const auto& a : v) out.emplace_back(a->id());
    return out;
  };
  EXPECT_EQ(ids(reg.enabled_adapters()), (std::vector<std::string>{"cn", "both"}));
  // Switching off does not filter this list: "us" is still present, while enabled_adapters drops
  // it.
  EXPECT_EQ(ids(reg.market_adapters(Market::US)), (std::vector<std::string>{"us", "both"}));
  EXPECT_EQ(ids(reg.market_adapters(std::nullopt)), (std::vector<std::string>{"cn", "us", "both"}));
  EXPECT_EQ(reg.descriptors().size(), 3u);
  EXPECT_EQ(reg.disabled().size(), 1u);
  reg.set_enabled("us", true);
  EXPECT_TRUE(reg.disabled().empty());
}

TEST(SourceRegistry, ProbesTimeframesInCanonicalForm) {
  auto everything = fake("all");
  // A fake accepts every timeframe by default, so each unit gives one unbroken run from 1 to 999.
  // Unit letters are case-sensitive: "m" and "M" are separate entries.
  EXPECT_EQ(probe_timeframe_ranges(*everything),
            (std::vector<TimeframeRange>{{"s", 1, 999}, {"m", 1, 999}, {"h", 1, 999}, {"d", 1, 999},
                                         {"w", 1, 999}, {"M", 1, 999}}));

  // Minutes 1-5 and 15, and one hour: 60 seconds are asked as "1m", 60 minutes as "1h".
  auto some = fake("some");
  some->timeframe_check = [](const Timeframe& tf) -> MarketResult<void> {
    const bool ok = (tf.unit == TimeUnit::Minute && (tf.count <= 5 || tf.count == 15)) || tf == Timeframe::H1;
    if (ok) return {};
    return tl::unexpected(MarketError::unsupported_timeframe("some", tf));
  };
  // A refused count ends a run, so the gap from 6 to 14 splits the minutes into 1-5 and 15-15. The
  // single entries at 60 come from the conversion: 60 seconds passes as one minute and 60 minutes
  // as one hour. 120 seconds gets no entry, even though two minutes is accepted.
  EXPECT_EQ(probe_timeframe_ranges(*some),
            (std::vector<TimeframeRange>{{"s", 60, 60}, {"m", 1, 5}, {"m", 15, 15}, {"m", 60, 60}, {"h", 1, 1}}));
  SourceRegistry reg;
  reg.register_adapter(some);
  EXPECT_EQ(reg.timeframe_ranges("some").size(), 5u);
}

// ---- the hub's routing ----------------------------------------------------------------------

TEST(HubRouting, SwitchedOffProvidersAreReportedAsDisabled) {
  HubFixture f;
  f.registry.register_adapter(fake("b"), {kUsNasdaq});
  f.registry.register_adapter(fake("a"), {kUsNasdaq});
  f.enable("b");
  auto hub = f.build();
  const auto nvda = sym(Market::US, "NASDAQ", "NVDA");
  // a is off (no stored settings), so b serves.
  EXPECT_EQ((*hub->resolve_adapter(nvda))->id(), "b");

  // The same two providers with neither enabled, so resolving has nothing left to fall back to.
  HubFixture g;
  g.registry.register_adapter(fake("b"), {kUsNasdaq});
  g.registry.register_adapter(fake("a"), {kUsNasdaq});
  auto off = g.build();
  auto r = off->resolve_adapter(nvda);
  ASSERT_FALSE(r);
  // The error names "a", the first candidate, in line with the registry's choice when every
  // candidate is off.
  EXPECT_EQ(r.error(), MarketError::provider_disabled("a"));
  EXPECT_EQ(r.error().message(), "provider 'a' is disabled in settings");
  EXPECT_FALSE(off->source_key(nvda));
  // An id that is not registered counts as enabled, in contrast to "a" and "b", which are
  // registered but have no stored settings.
  EXPECT_TRUE(off->provider_enabled("never-configured"));
}

TEST(HubRouting, HistoryAdapterTakesTheAdjustedVariant) {
  HubFixture f;
  auto base = fake("us");
  auto adjusted = fake("us");
  // Base and variant share the id "us", so the source key is what tells their histories apart.
  adjusted->source_key_ = "us#qfq";
  // Set on the variant only, so getting this text back proves that the variant was asked, and
  // getting none proves the base was.
  adjusted->edge_notice = "history starts here";
  base->variants[AdjustmentMode::QFQ] = adjusted;
  f.registry.register_adapter(base, {kUsNasdaq});
  f.enable("us");
  auto hub = f.build();
  const auto nvda = sym(Market::US, "NASDAQ", "NVDA");
  EXPECT_EQ(*hub->history_source_key(nvda, AdjustmentMode::QFQ), "us#qfq");
  EXPECT_EQ(*hub->history_source_key(nvda, AdjustmentMode::NONE), "us");
  EXPECT_EQ(*hub->source_key(nvda), "us");
  EXPECT_TRUE(hub->provides_adjusted_prices(nvda, AdjustmentMode::QFQ));
  // No HFQ variant was set up, so adjusted prices are not claimed for that mode.
  EXPECT_FALSE(hub->provides_adjusted_prices(nvda, AdjustmentMode::HFQ));
  EXPECT_EQ(hub->history_edge_notice(nvda, Timeframe::M1, 0, AdjustmentMode::QFQ), "history starts here");
  EXPECT_EQ(hub->history_edge_notice(nvda, Timeframe::M1, 0, AdjustmentMode::NONE), std::nullopt);
}

TEST(HubRouting, CapabilityQueriesFallBackToDefaults) {
  HubFixture f;
  auto a = fake("us");
  a->extended_hours = true;
  a->has_calendar = true;
  a->ext_volume_incomplete = true;
  f.registry.register_adapter(a, {kUsNasdaq});
  f.enable("us");
  auto hub = f.build();
  const auto nvda = sym(Market::US, "NASDAQ", "NVDA");
  // Same market but an exchange without candidates: the boolean queries answer false instead of
  // reporting an error.
  const auto unrouted = sym(Market::US, "NYSE", "IBM");
  EXPECT_TRUE(hub->supports_websocket(nvda));
  EXPECT_TRUE(hub->supports_extended_hours(nvda));
  EXPECT_TRUE(hub->has_session_calendar(nvda));
  EXPECT_TRUE(hub->extended_volume_incomplete(nvda, Timeframe::M1));
  EXPECT_FALSE(hub->supports_websocket(unrouted));
  EXPECT_FALSE(hub->supports_extended_hours(unrouted));
  EXPECT_FALSE(hub->has_session_calendar(unrouted));

  // The M1 query above may already have raised this count, so the check compares against a
  // snapshot rather than zero.
  const auto asked = a->script->count("extended_volume_incomplete");
  EXPECT_FALSE(hub->extended_volume_incomplete(nvda, Timeframe::M5));
  EXPECT_EQ(a->script->count("extended_volume_incomplete"), asked);  // not asked off 1m
}

// A source without a capability is never asked for it: the hub answers what a source
// without it means, whatever the adapter's own fields say.
TEST(HubRouting, SourcesWithoutACapabilityAreNotAskedForIt) {
  HubFixture f;
  auto a = fake("us");
  a->extended_hours = true;
  a->has_calendar = true;
  a->ext_volume_incomplete = true;
  a->edge_notice = "history starts here";
  // The fields above would each produce a positive answer if consulted, so the negative results
  // below can only come from these missing capabilities.
  a->lacks = {"history", "live_bars", "directory", "sessions"};
  f.registry.register_adapter(a, {kUsNasdaq});
  f.enable("us");
  auto hub = f.build();
  const auto nvda = sym(Market::US, "NASDAQ", "NVDA");
  EXPECT_FALSE(hub->supports_websocket(nvda));
  EXPECT_FALSE(hub->supports_extended_hours(nvda));
  EXPECT_FALSE(hub->has_session_calendar(nvda));
  EXPECT_FALSE(hub->extended_volume_incomplete(nvda, Timeframe::M1));
  EXPECT_EQ(hub->history_edge_notice(nvda, Timeframe::M1, 0, AdjustmentMode::NONE), std::nullopt);
  EXPECT_TRUE(hub->catalog().sources(std::nullopt, std::nullopt).empty());
  // The fake's own timeframe check accepts M1, so the unsupported-timeframe error stems from the
  // missing history capability; the zero fetch count below confirms that the adapter was not
  // reached.
  auto history = hubtest::block_on(hub->history().page(nvda, Timeframe::M1, 1'700'000'000'000, 10, AdjustmentMode::NONE,
                                                       adapters::RequestPriority::High));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error(), MarketError::unsupported_timeframe("us", Timeframe::M1));
  EXPECT_EQ(a->script->count("extended_volume_incomplete"), 0u);
  EXPECT_EQ(a->script->count("fetch_history"), 0u);
}

TEST(HubRouting, DirectoryAdaptersFilterByProviderMarketAndSwitch) {
  HubFixture f;
  f.registry.register_adapter(fake("cn", {Market::CN}), {{Market::CN, "SSE"}});
  f.registry.register_adapter(fake("us", {Market::US}), {kUsNasdaq});
  f.registry.register_adapter(fake("both", {Market::CN, Market::US}));
  f.enable("cn");
  f.enable("both");
  auto hub = f.build();
  auto ids = [&](std::optional<std::string_view> p, std::optional<Market> m) {
    // The ids are copied into strings inside the callback, so the result holds no reference to the
    // registry once the read ends.
    return hub->read_registry([&](const SourceRegistry& reg) {
      std::vector<std::string> out;
      for (const auto& a : hub->providers().directory_adapters(reg, p, m)) out.emplace_back(a->id());
      return out;
    });
  };
  EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector<std::string>{"cn", "both"}));
  // "cn" falls out by market and "us" by its switch, which leaves "both" even though it has no
  // routes.
  EXPECT_EQ(ids(std::nullopt, Market::US), (std::vector<std::string>{"both"}));
  EXPECT_EQ(ids("cn", std::nullopt), (std::vector<std::string>{"cn"}));
  // Naming a provider explicitly does not get round its switch.
  EXPECT_TRUE(ids("us", std::nullopt).empty());
}

}  // namespace
}  // namespace qx
