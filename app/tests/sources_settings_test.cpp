// Provider settings as the data-source manager changes them: how keys and addresses
// merge, the saved addresses, the refusals, and what follows a change (the event with
// the provider's id, the plan monitor's reset) or does not follow a refused one.
#include "sources_kit.hpp"

namespace qx::app {
namespace {

using test::quoted;

class ProviderSettings : public test::SourcesFixture {
 protected:
  json::JsonValue update(const std::string& args) {
    auto text = call("update_provider_config", args);
    auto v = json::parse_json(text);
    EXPECT_TRUE(v && v->is_object()) << text;
    return v && v->is_object() ? *v : json::JsonValue(json::JsonObject{});
  }
  static bool has_key(const json::JsonValue& s) { return s.get("hasApiKey") && s.get("hasApiKey")->as_bool(); }
  static std::string endpoint(const json::JsonValue& s) {
    auto e = s.get("endpointUrl");
    return e && e->is_string() ? e->as_string() : "<none>";
  }
};

TEST_F(ProviderSettings, KeysFollowTheirAddresses) {
  const std::string a = "http://127.0.0.1:9001", b = "http://127.0.0.1:9002";
  struct Step {
    std::string args;
    bool enabled;
    std::string endpoint;
    bool has_key;
  };
  const std::vector<Step> steps = {
      // A given address is trimmed of blanks and trailing slashes; the key is trimmed.
      {R"({"providerId":"bridge-us","enabled":true,"apiKey":"  first-secret  ","clearApiKey":false,"endpointUrl":" )" + a +
           R"(// "})",
       true, a, true},
      // A blank key is no key: the stored one stays while the address stays.
      {R"({"providerId":"bridge-us","enabled":true,"apiKey":"   ","clearApiKey":null,"endpointUrl":null})", true, a, true},
      // Another address takes the key saved with it (none yet).
      {R"({"providerId":"bridge-us","enabled":true,"apiKey":null,"clearApiKey":false,"endpointUrl":")" + b + R"("})",
       true, b, false},
      // Back to the first address: its key comes back with it.
      {R"({"providerId":"bridge-us","enabled":true,"endpointUrl":")" + a + R"("})", true, a, true},
      // Clearing wins over a new key.
      {R"({"providerId":"bridge-us","enabled":true,"apiKey":"second-secret","clearApiKey":true})", true, a, false},
      // Switched off: the address stays.
      {R"({"providerId":"bridge-us","enabled":false})", false, a, false},
  };
  for (const auto& s : steps) {
    auto status = update(s.args);
    EXPECT_EQ(status.get("id")->as_string(), "bridge-us") << s.args;
    EXPECT_EQ(status.get("enabled")->as_bool(), s.enabled) << s.args;
    EXPECT_EQ(endpoint(status), s.endpoint) << s.args;
    EXPECT_EQ(has_key(status), s.has_key) << s.args;
  }
  auto events = this->events.take();
  ASSERT_EQ(events.size(), steps.size());
  for (const auto& e : events) EXPECT_EQ(e, std::make_pair(std::string("market-provider-changed"), quoted("bridge-us")));
  EXPECT_EQ(monitor->resets.load(), static_cast<int>(steps.size()));

  // The address left behind is among the saved ones; no key text is ever answered.
  auto list = call("list_provider_statuses");
  EXPECT_NE(list.find(b), std::string::npos);
  EXPECT_EQ(list.find("first-secret"), std::string::npos);
  EXPECT_EQ(list.find("second-secret"), std::string::npos);
}

TEST_F(ProviderSettings, RefusalsStoreNothingAndAnnounceNothing) {
  struct Case {
    std::string args, answer;
  };
  const std::vector<Case> cases = {
      {R"({"providerId":"nobody","enabled":true})", quoted("adapter not found for id 'nobody'")},
      {R"({"providerId":"bridge-cn","enabled":true})",
       quoted("invalid provider configuration: Enter the market API address before enabling this source.")},
      {R"({"enabled":true})",
       quoted("invalid args `providerId` for command `update_provider_config`: command update_provider_config "
              "missing required key providerId")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("update_provider_config", c.args), c.answer) << c.args;
  // A bridge lives on this machine only.
  auto remote = call("update_provider_config", R"({"providerId":"bridge-cn","enabled":true,"endpointUrl":"http://example.com"})");
  EXPECT_EQ(remote.rfind("\"invalid provider configuration: ", 0), 0u) << remote;
  // Ids nobody registered, each once, and forgettings that change no provider's settings.
  for (int i = 0; i < 20; ++i) {
    const auto id = "nobody-" + std::to_string(i);
    EXPECT_EQ(call("update_provider_config", R"({"providerId":")" + id + R"(","enabled":false})"),
              quoted("adapter not found for id '" + id + "'"));
    EXPECT_EQ(call("forget_saved_endpoint", R"({"providerId":")" + id + R"(","endpointUrl":"http://127.0.0.1:9"})"),
              "null");
  }
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(monitor->resets.load(), 0);
  auto list = json::parse_json(call("list_provider_statuses"));
  ASSERT_TRUE(list && list->is_array());
  for (const auto& s : list->as_array()) EXPECT_FALSE(s.get("enabled")->as_bool()) << s.get("id")->as_string();
  // Nothing refused is kept: only a provider whose change took effect is named, once.
  auto service = h.app.objects().sources.get();
  EXPECT_EQ(service->filed_changes_for_testing(), 0u);
  for (int i = 0; i < 2; ++i) update(R"({"providerId":"bridge-cn","enabled":false})");
  EXPECT_EQ(service->filed_changes_for_testing(), 1u);
}

TEST_F(ProviderSettings, AFailedPlanMonitorResetIsTheAnswerAfterTheChangeStood) {
  monitor->failure = "poisoned lock: another task failed inside";
  EXPECT_EQ(call("update_provider_config", R"({"providerId":"bridge-crypto","enabled":true,"endpointUrl":"http://localhost:8787"})"),
            quoted("poisoned lock: another task failed inside"));
  EXPECT_EQ(events.take().size(), 1u);
  auto list = call("list_provider_statuses");
  EXPECT_NE(list.find("http://localhost:8787"), std::string::npos);
}

// The commands answer the text alone; the service says which kind of failure it was,
// and a market failure keeps the market layer's own kind.
TEST_F(ProviderSettings, TheServiceNamesTheKindOfEachFailure) {
  auto service = h.app.objects().sources.get();
  ASSERT_TRUE(service);
  monitor->failure = "poisoned lock: another task failed inside";
  ProviderChange change;
  change.provider_id = "bridge-crypto";
  change.enabled = true;
  change.endpoint_url = "http://localhost:8787";
  auto failure = [](const auto& r) {
    EXPECT_FALSE(r.has_value());
    return r ? sources::SourceError::internal("<no failure>") : r.error();
  };
  using Kind = sources::SourceError::Kind;
  using adapters::MarketErrorKind;
  struct Case {
    std::string what;
    sources::SourceError got;
    Kind kind;
    std::optional<MarketErrorKind> market_kind;  // Market only
    std::string text_start;
  };
  const std::vector<Case> cases = {
      {"a source nobody registered", failure(run_service(service->search("btc", std::nullopt, "nobody"))), Kind::Market,
       MarketErrorKind::AdapterNotFound, "adapter not found for id 'nobody'"},
      {"a source switched off", failure(run_service(service->search("aapl", std::nullopt, "us-equities"))),
       Kind::Market, MarketErrorKind::ProviderDisabled, "provider 'us-equities' is disabled in settings"},
      {"an address that is none", failure(run_service(service->add_market_api(Market::US, "ftp://x", {}, {}, 0))),
       Kind::Detection, std::nullopt, "invalid-address"},
      {"a symbol that does not read", failure(run_service(service->bridge_studies("not a symbol", "1h"))),
       Kind::InvalidInput, std::nullopt, "invalid symbol: "},
      {"a change the plan feeds cannot follow",
       failure(run_service(service->apply_change(std::move(change), service->place_change(), false))), Kind::PlanFeeds,
       std::nullopt, "poisoned lock: another task failed inside"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.kind, c.kind) << c.what << ": " << c.got.message();
    if (c.market_kind) {
      EXPECT_EQ(c.got.market_kind, *c.market_kind) << c.what;
    }
    EXPECT_EQ(c.got.message().rfind(c.text_start, 0), 0u) << c.what << ": " << c.got.message();
  }
}

TEST_F(ProviderSettings, StatusesListEveryRegisteredSourceInOrder) {
  auto list = json::parse_json(call("list_provider_statuses"));
  ASSERT_TRUE(list && list->is_array());
  std::vector<std::string> ids;
  for (const auto& s : list->as_array()) ids.push_back(s.get("id")->as_string());
  const std::vector<std::string> tail = {"bridge-crypto", "bridge-us", "bridge-cn"};
  ASSERT_GE(ids.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(ids.end() - 3, ids.end()), tail);
}

}  // namespace
}  // namespace qx::app
