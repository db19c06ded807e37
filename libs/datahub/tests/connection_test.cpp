/*
 * Exercises connection checks on three levels: the rule that picks a start state from the age of
 * the last result, one check run against a fake adapter, and the table of checks that a hub keeps
 * per upstream. States are compared as the JSON text from describe, so a mismatch prints both
 * sides in readable form. Single checks mostly run to their end inside run_check with very short
 * limits. Tests that need a probe stopped at a known point hold it with a Latch and poll with
 * eventually before looking at shared state. Hub tests go through CheckedHub, where ages come from
 * advancing the fixture's clock.
 */
#include "qx/datahub/connection.hpp"

#include <gtest/gtest.h>

#include "hub_test_kit.hpp"
#include "qx/datahub/hub.hpp"
#include "runtime_thread.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using hubtest::block_on;
using hubtest::eventually;
using hubtest::FakeAdapter;
using hubtest::HubFixture;
using hubtest::Latch;
using hubtest::RuntimeThread;
using S = ConnectionStatus;

// Keeps the timeout rows quick: two attempts cut off at 30 ms with a 1 ms pause cost about 61 ms.
ConnectionTimings short_waits() {
  ConnectionTimings t;
  t.rest_limit = 30ms;
  t.websocket_limit = 30ms;
  t.retry_pause = 1ms;
  return t;
}

std::string describe(const ConnectionHealth& h) {
  std::string out;
  write_connection_status_json(out, h);
  return out;
}

// Runs one check to its end on the calling thread and returns the final health. The two
// expectations apply to every outcome a caller sets up: the check must stamp its finish time and
// hand its permit back, also after a timeout or a refusal. They are EXPECT and not ASSERT because
// ASSERT returns without a value, which does not compile in a function returning ConnectionHealth.
ConnectionHealth run_check(const std::shared_ptr<FakeAdapter>& a, bool show_progress = true) {
  auto permits = std::make_shared<rt::Semaphore>(3);
  auto check = std::make_shared<ConnectionCheck>(ConnectionHealth{S::Checking{}});
  block_on(connection_task(a, permits, check, show_progress, short_waits(), system_hub_clock()));
  EXPECT_TRUE(check->finished_at().has_value());
  EXPECT_EQ(permits->available(), 3u);
  return check->health();
}

// Gives the latency the full result type, so that it can stand beside tl::unexpected errors in one
// queue of answers.
adapters::MarketResult<adapters::Duration> ms(int n) { return adapters::Duration(std::chrono::milliseconds(n)); }

TEST(ConnectionCheck, StartStateFollowsTheAgeOfTheLastResult) {
  const ConnectionHealth last{S::Healthy{80}};
  struct Case {
    const char* name;
    bool held;
    std::optional<std::chrono::nanoseconds> age;
    // No value means that no check is to be started. Otherwise this is the text of the state that
    // the new check shows first.
    std::optional<std::string> want;
  };
  // The rows pin three ranges. Up to 29.999 s nothing is due, at 30 s and 35 s a new check starts
  // with the last result still shown, and at 42 s and 60 s it starts from Checking. The exact
  // switch between 35 s and 42 s is not pinned. A held check without an age is one that has not
  // finished, so it is left to run.
  const Case cases[] = {
      {"nothing held", false, std::nullopt, describe(ConnectionHealth{S::Checking{}})},
      {"still running", true, std::nullopt, std::nullopt},
      {"10 s old", true, 10s, std::nullopt},
      {"29.999 s old", true, 29999ms, std::nullopt},
      {"30 s old keeps the result on view", true, 30s, describe(last)},
      {"35 s old", true, 35s, describe(last)},
      {"42 s old starts over", true, 42s, describe(ConnectionHealth{S::Checking{}})},
      {"60 s old", true, 60s, describe(ConnectionHealth{S::Checking{}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = connection_start_state(c.held, last, c.age);
    EXPECT_EQ(got ? std::optional<std::string>(describe(*got)) : std::nullopt, c.want);
  }
}

TEST(ConnectionCheck, OutcomesOfTheProbes) {
  struct Case {
    const char* name;
    bool websocket;
    // Answers for the successive attempts of each probe, handed out from the front of the queue.
    std::vector<adapters::MarketResult<adapters::Duration>> rest, ws;
    ConnectionHealth want;
  };
  const auto timeout = tl::unexpected(MarketError::request_timed_out());
  const auto network = tl::unexpected(MarketError::network("refused"));
  // Healthy carries the larger latency of the two probes, so 80 and 150 give 150. A timeout is
  // followed by a second attempt, and only the attempt that answered is measured: timeout then 90,
  // with a websocket at 10, gives 90. The last REST error decides between TimedOut and
  // Disconnected. Once REST has answered, a websocket failure gives StreamUnavailable, which keeps
  // the REST latency of 40 and has a message only for a refusal, not for a timeout.
  const Case cases[] = {
      {"larger latency wins", true, {ms(80)}, {ms(150)}, ConnectionHealth{S::Healthy{150}}},
      {"REST slower", true, {ms(200)}, {ms(50)}, ConnectionHealth{S::Healthy{200}}},
      {"no websocket", false, {ms(70)}, {}, ConnectionHealth{S::Healthy{70}}},
      {"REST retried once", true, {timeout, ms(90)}, {ms(10)}, ConnectionHealth{S::Healthy{90}}},
      {"REST times out twice", true, {timeout, timeout}, {}, ConnectionHealth{S::TimedOut{}}},
      {"REST refused", true, {network}, {}, ConnectionHealth{S::Disconnected{"upstream network error: refused"}}},
      {"REST timeout then refused", true, {timeout, network}, {},
       ConnectionHealth{S::Disconnected{"upstream network error: refused"}}},
      {"websocket times out twice", true, {ms(40)}, {timeout, timeout},
       ConnectionHealth{S::StreamUnavailable{40, std::nullopt}}},
      {"websocket refused", true, {ms(40)}, {network},
       ConnectionHealth{S::StreamUnavailable{40, "upstream network error: refused"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new adapter per row, so that no answer left in a queue reaches the next row.
    auto a = FakeAdapter::make("p");
    a->desc.supports_websocket = c.websocket;
    for (const auto& r : c.rest) a->script->probe_rest.queue.push_back(r);
    for (const auto& r : c.ws) a->script->probe_websocket.queue.push_back(r);
    EXPECT_EQ(describe(run_check(a)), describe(c.want));
  }
}

TEST(ConnectionCheck, ProbeStuckOnTheNetworkIsBoundedByItsLimit) {
  auto a = FakeAdapter::make("p");
  // This latch is never opened, so the 30 ms limit is the only thing that can end each attempt.
  // The count of two below shows that a probe cut off this way is tried again, like one that
  // reports a timeout itself.
  a->script->holds["probe_rest"] = std::make_shared<Latch>();
  EXPECT_EQ(describe(run_check(a)), describe(ConnectionHealth{S::TimedOut{}}));
  EXPECT_EQ(a->script->count("probe_rest"), 2u);
}

TEST(ConnectionCheck, ProgressIsPublishedWhileTheCheckRuns) {
  RuntimeThread runtime;
  auto a = FakeAdapter::make("p");
  a->desc.supports_websocket = true;
  a->script->probe_rest.queue.push_back(ms(25));
  auto ws = std::make_shared<Latch>();
  // Only the websocket probe is held. REST answers first, and its 25 ms must be visible as
  // CheckingStream before the whole check is done.
  a->script->holds["probe_websocket"] = ws;
  a->script->probe_websocket.queue.push_back(ms(5));
  auto permits = std::make_shared<rt::Semaphore>(3);
  auto check = std::make_shared<ConnectionCheck>(ConnectionHealth{S::Checking{}});
  ConnectionTimings t;  // the production limits: the latch decides
  auto task = runtime.spawner()(connection_task(a, permits, check, true, t, system_hub_clock()));
  // An arrival at the websocket latch proves that the REST step is over, and the probe cannot move
  // on until the latch opens. The three expectations that follow therefore read a state that
  // stands still.
  ASSERT_TRUE(eventually([&] { return ws->arrived() == 1; }));
  EXPECT_EQ(describe(check->health()), describe(ConnectionHealth{S::CheckingStream{25}}));
  EXPECT_FALSE(check->finished_at());
  EXPECT_EQ(permits->available(), 2u);  // the running probe holds one
  ws->open();
  ASSERT_TRUE(eventually([&] { return check->finished_at().has_value(); }));
  // The websocket took 5 ms, so the larger value, 25, stays.
  EXPECT_EQ(describe(check->health()), describe(ConnectionHealth{S::Healthy{25}}));
}

// A hub on a real runtime thread whose providers all stop at one shared gate in their REST probe.
// Tests can thus look at checks in progress, and opening the gate once lets every provider go on.
struct CheckedHub {
  // Declared first and so destroyed last, after the hub and the fixture that use it.
  RuntimeThread runtime;
  HubFixture f;
  std::shared_ptr<DataHub> hub;
  std::map<std::string, std::shared_ptr<FakeAdapter>> adapters;
  std::shared_ptr<Latch> gate = std::make_shared<Latch>();

  // Providers by (id, upstream key); each REST probe waits for `gate`.
  CheckedHub(std::initializer_list<std::pair<std::string, std::string>> providers) {
    for (const auto& [id, upstream] : providers) {
      auto a = FakeAdapter::make(id);
      a->upstream_key_ = upstream;
      a->script->holds["probe_rest"] = gate;
      // The answer once the gate is open, which is where the Healthy{30} in the tests comes from.
      a->script->probe_rest.fallback = ms(30);
      adapters[id] = a;
      f.registry.register_adapter(a, {{Market::CRYPTO, id}});
      f.enable(id);
    }
    f.run_on(runtime);
    hub = f.build();
  }
  // Returns the connection as a provider listing shows it. No value has two causes, an unknown id
  // or a provider listed without a connection, so a test that expects none should first have seen
  // one.
  std::optional<ConnectionHealth> shown(const std::string& id) {
    for (const auto& s : hub->provider_statuses()) {
      if (s.id == id) return s.connection;
    }
    return std::nullopt;
  }
};

// Two of the three providers share the upstream key "okx", so the table holds two checks, and both
// of those providers show the state of the one they share.
TEST(ConnectionHealthTable, FirstListingStartsOneCheckPerUpstream) {
  CheckedHub h({{"okx", "okx"}, {"okx-swap", "okx"}, {"bitget", "bitget"}});
  h.hub->connection_statuses();
  auto health = h.hub->connection_checks().health_snapshot();
  EXPECT_EQ(health.size(), 2u);
  for (const char* id : {"okx", "okx-swap", "bitget"}) {
    ASSERT_TRUE(h.shown(id)) << id;
    EXPECT_EQ(describe(*h.shown(id)), describe(ConnectionHealth{S::Checking{}})) << id;
  }
  ASSERT_TRUE(eventually([&] { return h.gate->arrived() == 2; }));
  h.hub->connection_statuses();  // running checks are not started again
  h.gate->open();
  ASSERT_TRUE(eventually([&] {
    auto snap = h.hub->connection_checks().health_snapshot();
    return std::all_of(snap.begin(), snap.end(), [](const auto& e) {
      return std::holds_alternative<S::Healthy>(e.second.state);
    });
  }));
  // Either of the two adapters may be the one that was asked, so only the sum is fixed.
  EXPECT_EQ(h.adapters["okx"]->script->count("probe_rest") + h.adapters["okx-swap"]->script->count("probe_rest"), 1u);
  EXPECT_EQ(describe(*h.shown("okx")), describe(ConnectionHealth{S::Healthy{30}}));
}

TEST(ConnectionHealthTable, AtMostThreeProbesAtOnce) {
  CheckedHub h({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}});
  h.hub->connection_statuses();
  // Arrivals add up and do not drop when a probe moves on. Three here means that every permit is
  // in use, and the four further down needs the fourth probe to have received a permit given back.
  ASSERT_TRUE(eventually([&] { return h.gate->arrived() == 3; }));
  EXPECT_EQ(h.hub->connection_checks().permits().available(), 0u);
  EXPECT_EQ(h.gate->arrived(), 3u);  // the fourth waits for a permit
  h.gate->open();
  ASSERT_TRUE(eventually([&] { return h.gate->arrived() == 4; }));
}

TEST(ConnectionHealthTable, DueRulesAcrossListings) {
  CheckedHub h({{"a", "a"}});
  auto& script = *h.adapters["a"]->script;
  h.gate->open();
  h.hub->connection_statuses();
  auto health = [&] { return describe(h.hub->connection_checks().health_snapshot()["a"]); };
  const std::string first = describe(ConnectionHealth{S::Healthy{30}});
  ASSERT_TRUE(eventually([&] { return health() == first; }));

  // From now on every probe waits at `slow`, answering 99 ms when let go.
  auto slow = std::make_shared<Latch>();
  {
    // The runtime thread reads the same script, so hold and answer are changed together under its
    // lock.
    std::lock_guard lock(script.m);
    script.holds["probe_rest"] = slow;
    script.probe_rest.fallback = ms(99);
  }
  // The clock stood still since the first result, so the steps add up to its age: 10 s, then 10 +
  // 25 = 35 s.
  h.f.clock->advance_ms(10'000);
  h.hub->connection_statuses();  // 10 s: nothing due
  h.f.clock->advance_ms(25'000);
  h.hub->connection_statuses();  // 35 s: due, the old result stays on view
  ASSERT_TRUE(eventually([&] { return slow->arrived() == 1; }));
  EXPECT_EQ(health(), first);
  h.hub->connection_statuses();  // running: not started twice
  slow->open();
  ASSERT_TRUE(eventually([&] { return health() == describe(ConnectionHealth{S::Healthy{99}}); }));
  // One arrival over three listings: the one at 10 s and the one during the running check started
  // nothing.
  EXPECT_EQ(slow->arrived(), 1u);

  // The earlier latch is open by now and would let the next probe straight through, which could
  // replace Checking before it is read.
  auto held = std::make_shared<Latch>();
  {
    std::lock_guard lock(script.m);
    script.holds["probe_rest"] = held;
  }
  h.f.clock->advance_ms(60'000);
  h.hub->connection_statuses();  // 60 s: starts over from checking
  EXPECT_EQ(health(), describe(ConnectionHealth{S::Checking{}}));
  held->open();
}

TEST(ConnectionHealthTable, ResetAbortsAndStartsOver) {
  CheckedHub h({{"a", "a"}, {"b", "b"}});
  h.hub->connection_statuses();
  ASSERT_TRUE(eventually([&] { return h.gate->arrived() == 2; }));
  // Two of the three permits are in use here. Were they not returned, only one fresh check could
  // reach the gate and the count would stop at 3 instead of 2 + 2 = 4.
  h.hub->reset_connection_checks();
  // The aborted probes gave their permits back; the fresh checks wait at the gate again.
  ASSERT_TRUE(eventually([&] { return h.gate->arrived() == 4; }));
  for (const char* id : {"a", "b"}) EXPECT_EQ(describe(*h.shown(id)), describe(ConnectionHealth{S::Checking{}}));
  h.gate->open();
}

TEST(ConnectionHealthTable, SwitchedOffProviderShowsNoConnection) {
  CheckedHub h({{"a", "shared"}, {"b", "shared"}});
  h.gate->open();
  h.hub->connection_statuses();
  // Seen before the switch, so that the missing value afterwards comes from switching "b" off.
  ASSERT_TRUE(h.shown("b"));
  ASSERT_TRUE(h.hub->apply_provider_settings("b", false, std::nullopt, false, std::nullopt));
  EXPECT_EQ(h.shown("b"), std::nullopt);
  // "a" still talks to the shared upstream: its check stays.
  EXPECT_TRUE(h.shown("a"));
  // Switching "a" off as well drops the check of the upstream nobody uses any more.
  ASSERT_TRUE(h.hub->apply_provider_settings("a", false, std::nullopt, false, std::nullopt));
  EXPECT_TRUE(h.hub->connection_checks().health_snapshot().empty());
}

}  // namespace
}  // namespace qx
