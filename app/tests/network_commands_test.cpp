// The network proxy as the settings page changes it: normalised addresses, the exact
// refusals, what is stored, the event the windows get, and a failed store that must
// not leave a proxy in force that nobody can see.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "page_wire.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/datahub/registry.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {
namespace {

using test::quoted;

constexpr std::string_view kConfig = "invalid provider configuration: ";
const std::string kParse = "Enter a valid HTTP proxy URL such as http://127.0.0.1:7890";
const std::string kScheme =
    "Use an http:// or https:// proxy URL (e.g. http://127.0.0.1:7890 for Clash/Surge/v2rayN HTTP port).";
const std::string kHost = "Proxy URL must include a host without query or fragment (e.g. http://127.0.0.1:7890).";

class NetworkProxy : public test::CommandFixture {
 protected:
  ~NetworkProxy() override { (void)adapters::set_proxy_url(std::nullopt); }

  std::string set(const std::string& url_json) { return call("set_network_proxy", "{\"proxyUrl\":" + url_json + "}"); }
  std::optional<std::string> stored() {
    auto v = h.app.objects().store.get()->get_setting("network_proxy_url");
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::nullopt;
  }
  // Runs SQL on the database file through a connection of its own.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "data" / "orvex.sqlite").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
};

TEST_F(NetworkProxy, NormalisesStoresAndAnnouncesTheAddress) {
  struct Case {
    std::string typed, normalised;
  };
  const std::vector<Case> cases = {
      {"  HTTP://Proxy.Local:7890/ ", "http://proxy.local:7890"},
      {"https://proxy.example:443", "https://proxy.example"},
      {"http://user:pa%40ss@127.0.0.1:8080//", "http://user:pa%40ss@127.0.0.1:8080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"HTTPS://PROXY.EXAMPLE/path/", "https://proxy.example/path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set(quoted(c.typed)), quoted(c.normalised)) << c.typed;
    EXPECT_EQ(call("get_network_proxy"), quoted(c.normalised));
    EXPECT_EQ(stored(), c.normalised);
    EXPECT_EQ(adapters::current_proxy_url(), c.normalised);
    const auto got = events.take();
    ASSERT_EQ(got.size(), 1u) << c.typed;
    EXPECT_EQ(got[0].first, "market-provider-changed");
    EXPECT_EQ(got[0].second, "\"network-proxy\"");
  }
}

TEST_F(NetworkProxy, RefusalsChangeNothing) {
  ASSERT_EQ(set("\"http://127.0.0.1:7890\""), "\"http://127.0.0.1:7890\"");
  const auto generation = adapters::proxy_generation();
  events.take();
  struct Case {
    std::string typed, message;
  };
  const std::vector<Case> cases = {
      {"socks5://127.0.0.1:1080", kScheme},
      {"127.0.0.1:7890", kParse},
      {"proxy.local:7890", kScheme},
      {"ftp://proxy.local", kScheme},
      {"http://proxy.local:7890?x=1", kHost},
      {"http://proxy.local:7890?", kHost},
      {"http://proxy.local:7890#", kHost},
      {"http://", kParse},
      {"http://proxy.local:99999", kParse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set(quoted(c.typed)), quoted(std::string(kConfig) + c.message)) << c.typed;
    EXPECT_EQ(call("get_network_proxy"), "\"http://127.0.0.1:7890\"") << c.typed;
  }
  EXPECT_EQ(stored(), "http://127.0.0.1:7890");
  EXPECT_EQ(adapters::proxy_generation(), generation);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(NetworkProxy, ClearingRemovesTheStoredRow) {
  for (const std::string cleared : {"null", "\"\"", "\" \\t \""}) {
    ASSERT_EQ(set("\"http://127.0.0.1:7890\""), "\"http://127.0.0.1:7890\"");
    events.take();
    EXPECT_EQ(set(cleared), "null") << cleared;
    EXPECT_EQ(call("get_network_proxy"), "null");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(adapters::current_proxy_url(), std::nullopt);
    EXPECT_EQ(events.take().size(), 1u);
  }
  // An absent argument clears too.
  ASSERT_EQ(set("\"http://127.0.0.1:7890\""), "\"http://127.0.0.1:7890\"");
  EXPECT_EQ(call("set_network_proxy"), "null");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(NetworkProxy, AStoreFailureTakesTheNewProxyBack) {
  ASSERT_EQ(set("\"http://127.0.0.1:7890\""), "\"http://127.0.0.1:7890\"");
  events.take();
  exec(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON app_settings BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  for (const std::string next : {"\"http://10.0.0.1:3128\"", "null"}) {
    const std::string got = set(next);
    EXPECT_EQ(got.rfind("\"sqlite error: ", 0), 0u) << got;
    EXPECT_NE(got.find("disk says no"), std::string::npos) << got;
    EXPECT_EQ(adapters::current_proxy_url(), "http://127.0.0.1:7890") << next;
    EXPECT_EQ(call("get_network_proxy"), "\"http://127.0.0.1:7890\"");
    EXPECT_TRUE(events.take().empty());
  }
  EXPECT_EQ(stored(), "http://127.0.0.1:7890");
}

// The sources behind a market. Only the local bridge adapters are registered in a
// test start, so a route with two candidates is added for the tests that need one.
class DataSources : public test::CommandFixture {
 protected:
  void add_shared_route() {
    h.hub()->providers().write_registry([](SourceRegistry& r) {
      r.add_route(Market::CRYPTO, {"TESTX"}, "bridge-us");
      r.add_route(Market::CRYPTO, {"TESTX"}, "bridge-crypto");
    });
  }
  // The bridges start switched off until an address is given.
  void enable(const std::string& id) {
    ASSERT_TRUE(h.hub()->apply_provider_settings(id, true, std::nullopt, false, std::string("http://127.0.0.1:9")));
  }
  std::string serving(const std::string& symbol) {
    auto adapter = h.hub()->resolve_adapter(*SymbolId::parse(symbol));
    return adapter ? std::string((*adapter)->id()) : adapter.error().message();
  }
};

TEST_F(DataSources, PreferChartSourceRefusesWithTheHubsTexts) {
  EXPECT_EQ(call("prefer_chart_source", R"({"market":"CRYPTO","providerId":"nope"})"),
            quoted("adapter not found for id 'nope'"));
  enable("bridge-crypto");
  EXPECT_EQ(call("prefer_chart_source", R"({"market":"CRYPTO","providerId":"bridge-crypto"})"),
            quoted("no adapter registered for market CRYPTO"));
  add_shared_route();
  EXPECT_EQ(call("prefer_chart_source", R"({"market":"US","providerId":"bridge-crypto"})"),
            quoted("no adapter registered for market US"));
  ASSERT_TRUE(h.hub()->apply_provider_settings("bridge-us", false, std::nullopt, false, std::nullopt).has_value());
  EXPECT_EQ(call("prefer_chart_source", R"({"market":"CRYPTO","providerId":"bridge-us"})"),
            quoted("provider 'bridge-us' is disabled in settings"));
  EXPECT_TRUE(events.take().empty());
}

TEST_F(DataSources, PreferChartSourceMovesTheRouteAndTellsTheWindows) {
  enable("bridge-us");
  enable("bridge-crypto");
  add_shared_route();
  EXPECT_EQ(serving("CRYPTO:TESTX:ABC"), "bridge-us");
  EXPECT_EQ(call("prefer_chart_source", R"({"market":"CRYPTO","providerId":"bridge-crypto"})"), "null");
  EXPECT_EQ(serving("CRYPTO:TESTX:ABC"), "bridge-crypto");
  const auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "market-provider-changed");
  EXPECT_EQ(got[0].second, "\"bridge-crypto\"");
}

// A preference sent right behind a switch of its provider, or a switch sent right behind
// a preference, takes effect in the order the page sent them.
TEST_F(DataSources, PreferChartSourceKeepsThePagesOrderWithTheProvidersSwitches) {
  add_shared_route();
  const std::pair<std::string, std::string> prefer{"prefer_chart_source",
                                                   R"({"market":"CRYPTO","providerId":"bridge-crypto"})"};
  const std::pair<std::string, std::string> switch_off{"update_provider_config",
                                                       R"({"providerId":"bridge-crypto","enabled":false})"};
  const struct {
    std::vector<std::pair<std::string, std::string>> calls;
    std::string preferred;  // the answer of the preference
  } cases[] = {
      {{switch_off, prefer}, quoted("provider 'bridge-crypto' is disabled in settings")},
      {{prefer, switch_off}, "null"},
  };
  std::uint64_t next = 5000;
  for (const auto& c : cases) {
    enable("bridge-us");
    enable("bridge-crypto");
    std::vector<std::uint64_t> ids;
    {
      test::PageWire wire(h.app, h.dispatcher);
      ids = wire.send_first_held(c.calls, page, next, LaneKey{page->serial(), "providers", ""});
    }
    const auto at = c.calls[0].first == prefer.first ? 0 : 1;
    EXPECT_EQ(page->wait(ids[at]).body, c.preferred) << c.calls[0].first;
    EXPECT_NE(page->wait(ids[1 - at]).body.find(R"("enabled":false)"), std::string::npos);
    EXPECT_EQ(serving("CRYPTO:TESTX:ABC"), "bridge-us") << c.calls[0].first;
  }
}

TEST_F(DataSources, ForgetSavedEndpointKeepsTheEndpointInUse) {
  ASSERT_TRUE(h.hub()->apply_provider_settings("bridge-crypto", true, std::nullopt, false,
                                             std::string("http://127.0.0.1:9")).has_value());
  const std::string current = R"({"providerId":"bridge-crypto","endpointUrl":"http://127.0.0.1:9"})";
  EXPECT_EQ(call("forget_saved_endpoint", current),
            quoted("invalid provider configuration: Disable the source before removing it."));
  EXPECT_EQ(h.hub()->providers().settings("bridge-crypto")->endpoint_url, "http://127.0.0.1:9");
  // An address the provider no longer uses just goes.
  EXPECT_EQ(call("forget_saved_endpoint", R"({"providerId":"bridge-crypto","endpointUrl":"http://127.0.0.1:8"})"),
            "null");
  // Once the source is off, its own address can go too; it stays off.
  ASSERT_TRUE(h.hub()->apply_provider_settings("bridge-crypto", false, std::nullopt, false,
                                             std::string("http://127.0.0.1:9")).has_value());
  EXPECT_EQ(call("forget_saved_endpoint", current), "null");
  const auto settings = h.hub()->providers().settings("bridge-crypto");
  ASSERT_TRUE(settings.has_value());
  EXPECT_FALSE(settings->enabled);
  EXPECT_NE(settings->endpoint_url, std::optional<std::string>("http://127.0.0.1:9"));
  EXPECT_TRUE(events.take().empty());
}

}  // namespace
}  // namespace qx::app
