// A local bridge that answers, but only with errors, as the commands tell it: the source
// list's last error and last sync, the quote round's quotes and their error, and the
// watchlist's issues, over a hub whose clock the test moves.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "../../libs/datahub/tests/hub_test_kit.hpp"
#include "command_calls.hpp"
#include "platform/ids.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "sources/sources.hpp"
#include "sync/sync_service.hpp"

namespace qx::test {
namespace {

constexpr std::int64_t kHealthDay = 86'400'000;
constexpr std::int64_t kHealthNow = 1'781'542'800'000;  // Monday 15 June 2026, 13:00 New York
const std::string kHealthAapl = "US:NASDAQ:AAPL";

std::string health_bar(std::int64_t t, double close) {
  return "{\"time\":" + std::to_string(t) + ",\"open\":" + std::to_string(close) +
         ",\"high\":" + std::to_string(close + 1) + ",\"low\":" + std::to_string(close - 1) +
         ",\"close\":" + std::to_string(close) + ",\"volume\":1000}";
}

class SourceHealthCommands : public CommandFixture {
 protected:
  // The program's hub, sources and watchers replaced by ones over a US bridge on a
  // loopback stand-in that serves AAPL's daily bars until `failing` holds a reply.
  SourceHealthCommands() {
    server = http_server([failing = failing](const RecordedRequest& r) {
      if (const std::string* reply = failing->load()) return *reply;
      if (r.target.rfind("/bars?", 0) != 0 || r.target.find("AAPL") == std::string::npos) return http_reply(200, "[]");
      const std::int64_t today = kHealthNow - kHealthNow % kHealthDay;
      return http_reply(200, "[" + health_bar(today - 3 * kHealthDay, 52.23) + "," + health_bar(today, 53.39) + "]");
    });
    hf.clock->set_wall_ms(kHealthNow);
    hf.registry.register_adapter(
        adapters::BridgeAdapter::create(Market::US, {}, [clock = hf.clock] { return clock->wall_ms(); }),
        {{Market::US, "NASDAQ"}});
    hf.enable("bridge-us", server->base());
    hub = hf.build();
    auto& objects = h.app.objects();
    app::sources::SourceWiring wiring;
    wiring.timings = [] { return app::SourceTimings{}; };
    wiring.plan_feeds = [] { return std::shared_ptr<app::PlanMonitorHook>(); };
    wiring.emit = [](std::string_view, std::string_view) {};
    objects.hub.reset();
    objects.hub.set(hub);
    objects.sources.reset();
    objects.sources.set(
        std::make_shared<app::sources::SourceService>(hub, objects.store.get(), h.app.runtime(), std::move(wiring)));
    objects.sync.reset();
    objects.sync.set(
        std::make_shared<app::sync::SyncService>(hub, std::make_shared<platform::IdSource>(), h.app.runtime()));
  }

  platform::Reply answer(const std::string& cmd, const std::string& args) {
    const auto id = next_++;
    h.dispatcher.handle(make_call(id, cmd, args, page));
    return page->wait(id);
  }
  json::JsonValue round(const std::string& symbol) {
    auto r = answer("fetch_quote_round", R"({"symbols":[")" + symbol + R"("]})");
    EXPECT_EQ(r.kind, platform::Reply::Kind::Json) << r.body;
    return parse(r.body);
  }
  json::JsonValue bridge_status() {
    auto list = parse(call("list_provider_statuses"));
    for (const auto& s : list.as_array())
      if (s.get("id")->as_string() == "bridge-us") return s;
    ADD_FAILURE() << "no status of bridge-us";
    return {};
  }
  std::string issues() { return call("quote_issues", R"({"symbols":[")" + kHealthAapl + R"("]})"); }

  std::shared_ptr<std::atomic<const std::string*>> failing = std::make_shared<std::atomic<const std::string*>>(nullptr);
  std::unique_ptr<LoopbackServer> server;
  hubtest::HubFixture hf;
  std::shared_ptr<DataHub> hub;

 private:
  std::uint64_t next_ = 1000;
};

std::string health_text(const json::JsonValue* v) {
  if (!v || v->is_null()) return "null";
  if (v->is_string()) return v->as_string();
  std::string out;
  json::write_json_value_text(*v, out);
  return out;
}

TEST_F(SourceHealthCommands, ABridgeAnsweringOnlyErrorsIsToldAsFailing) {
  struct Case {
    const char* what;
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {"500 with a JSON error", http_reply(500, R"({"error":"internal"})", {"Content-Type: application/json"}),
       "upstream network error: Bridge HTTP 500 Internal Server Error"},
      {"503 with an HTML page",
       http_reply(503, "<html><body>Service Unavailable</body></html>", {"Content-Type: text/html"}),
       "upstream network error: Bridge HTTP 503 Service Unavailable"},
      {"200 with a body that is not JSON", http_reply(200, "<html><body>maintenance</body></html>"),
       "upstream parse error: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    failing->store(nullptr);
    hf.clock->advance_ms(60'000);
    // Serving: the row's price, and a source that answered.
    auto served = round(kHealthAapl);
    ASSERT_EQ(served.as_array().size(), 1u);
    const auto& quote = served.as_array()[0];
    EXPECT_EQ(quote.get("last")->number_as_f64(), 53.39);
    EXPECT_EQ(health_text(quote.get("facts")->get("error")), "null");
    const std::string received = health_text(quote.get("receivedAt"));
    const std::string synced = health_text(bridge_status().get("lastSyncMs"));
    EXPECT_EQ(synced, std::to_string(hf.clock->wall_ms()));
    EXPECT_EQ(health_text(bridge_status().get("lastError")), "null");

    // Every request answered with an error: the round says so on the quote it still has.
    failing->store(&c.reply);
    hf.clock->advance_ms(1000);
    auto failed = round(kHealthAapl);
    ASSERT_EQ(failed.as_array().size(), 1u);
    const auto& kept = failed.as_array()[0];
    EXPECT_EQ(health_text(kept.get("receivedAt")), received);
    EXPECT_EQ(health_text(kept.get("facts")->get("error")), c.error);
    EXPECT_EQ(health_text(bridge_status().get("lastError")), c.error);
    EXPECT_EQ(health_text(bridge_status().get("lastSyncMs")), synced);
    EXPECT_EQ(issues(), "{}");  // one failed round is not yet a failed source

    // A symbol without any quote gets a failure, not an empty success.
    auto unquoted = answer("fetch_quote_round", R"({"symbols":["US:NASDAQ:MSFT"]})");
    EXPECT_EQ(unquoted.kind, platform::Reply::Kind::Error) << unquoted.body;
    EXPECT_EQ(unquoted.body, quoted(c.error));

    hf.clock->advance_ms(15'000);
    (void)round(kHealthAapl);
    EXPECT_EQ(issues(), R"({")" + kHealthAapl + R"(":)" + quoted(c.error) + "}");
    EXPECT_EQ(health_text(bridge_status().get("lastSyncMs")), synced);
  }
}

}  // namespace
}  // namespace qx::test
