#include "qx/datahub/stream_driver.hpp"

#include <gtest/gtest.h>

#include "live_test_kit.hpp"
#include "qx/adapters/transport/upstream_request.hpp"

namespace qx::hubtest {
namespace {

constexpr auto kTick = std::chrono::milliseconds(3);
const SymbolId kPair = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");

HistoryPage page_of(std::vector<Bar> bars, std::map<std::int64_t, std::uint8_t> closed = {},
                    std::optional<std::int64_t> newest = std::nullopt) {
  HistoryPage p;
  p.bars = std::move(bars);
  p.bar_closed = std::move(closed);
  p.newest_time = newest ? newest : (p.bars.empty() ? std::nullopt : std::optional(p.bars.back().time));
  return p;
}

// An adapter whose adjusted-price variant stops being current after `current_for` asks.
class ExpiringAdapter : public FakeAdapter {
 public:
  bool adjusted_variant_current() const override { return asks_.fetch_add(1) < current_for; }
  int current_for = 1;

 private:
  mutable std::atomic<int> asks_{0};
};

struct DriverFixture {
  RuntimeThread rt;
  // Streams and logs of the test, ended in order before the runtime stops.
  std::vector<adapters::StreamHandle> handles;
  std::vector<std::shared_ptr<EventLog<StreamEvent>>> logs;
  ~DriverFixture() {
    handles.clear();
    for (auto& log : logs) log->wait_closed();
  }
  std::shared_ptr<FakeAdapter> adapter = FakeAdapter::make("binance");
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000'000);

  void queue(adapters::MarketResult<HistoryPage> page) {
    std::lock_guard lock(adapter->script->m);
    adapter->script->history.queue.push_back(std::move(page));
  }
  // Tests name the pair and refer to its halves: clang 14 cannot capture a structured
  // binding in a lambda.
  std::pair<adapters::MarketResult<adapters::StreamHandle>, std::shared_ptr<EventLog<StreamEvent>>> start(
      std::shared_ptr<const MarketAdapter> a = nullptr, Timeframe tf = Timeframe::M1) {
    auto [tx, rx] = rt::channel<StreamEvent>(256);
    auto handle = spawn_stream_task(rt.spawner(), a ? a : adapter, adapters::StreamRequest{kPair, tf}, std::move(tx),
                                    kTick, nullptr, clock);
    auto log = std::make_shared<EventLog<StreamEvent>>(rt, std::move(rx));
    logs.push_back(log);
    if (handle) handles.push_back(*handle);
    return {std::move(handle), std::move(log)};
  }
};

TEST(StreamDriver, TurnsPollCyclesIntoBarEventsAndInterruptions) {
  DriverFixture f;
  // First page: only its newest bar; an error and an empty page each interrupt once; the
  // next good page continues from the last bar; an unchanged page resends the newest
  // bar; a stale page still shows its newest bar.
  f.queue(page_of({bar_at(0, 1), bar_at(60000, 2), bar_at(120000, 3)}));
  f.queue(tl::unexpected(MarketError::network("down")));
  f.queue(page_of({bar_at(60000, 2), bar_at(120000, 4), bar_at(180000, 5)}));
  f.queue(page_of({}));
  f.queue(page_of({bar_at(60000, 2), bar_at(120000, 4), bar_at(180000, 5)}));
  f.queue(page_of({bar_at(0, 1)}));
  auto handle_log = f.start();
  auto& handle = handle_log.first;
  auto& log = handle_log.second;
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(eventually([&] { return log->size() >= 8; }));
  auto texts = log->texts();
  texts.resize(8);
  EXPECT_EQ(texts, (std::vector<std::string>{"updated 120000 3", "interrupted", "closed 120000 4", "updated 180000 5",
                                             "interrupted", "updated 180000 5", "updated 0 1", "interrupted"}));
  std::lock_guard lock(f.adapter->script->m);
  const auto& first = f.adapter->script->history_requests.front();
  EXPECT_EQ(first.limit, 3u);
  EXPECT_FALSE(first.start.has_value());
  EXPECT_EQ(first.end, std::optional<std::int64_t>(f.clock->wall_ms()));
  EXPECT_EQ(f.adapter->script->history_priorities.front(), RequestPriority::High);
}

// What an interruption tells the source's record of what the poll met: a failure of the
// source (with its text), an answer that read but held no bar, or the source's word that
// it does not serve the symbol or the timeframe, which are no failures of the source.
TEST(StreamDriver, AnInterruptionTellsWhatThePollMet) {
  struct Case {
    adapters::MarketResult<HistoryPage> page;
    InterruptionCause cause;
    std::string error;
  };
  const Case cases[] = {
      {tl::unexpected(adapters::status_error("Bridge HTTP 500 Internal Server Error")), InterruptionCause::SourceFailed,
       "upstream network error: Bridge HTTP 500 Internal Server Error"},
      {tl::unexpected(MarketError::parse("expected value at line 1 column 1")), InterruptionCause::SourceFailed,
       "upstream parse error: expected value at line 1 column 1"},
      {tl::unexpected(MarketError::network("connection refused")), InterruptionCause::SourceFailed,
       "upstream network error: connection refused"},
      {tl::unexpected(MarketError::request_timed_out()), InterruptionCause::SourceFailed, "upstream request timed out"},
      {tl::unexpected(adapters::status_error("Bridge HTTP 404 Not Found").answered(adapters::SourceAnswer::NotServed)),
       InterruptionCause::NotServed, ""},
      {tl::unexpected(MarketError::unsupported_timeframe("binance", Timeframe::M1)), InterruptionCause::NotServed, ""},
      {page_of({}), InterruptionCause::NoBars, ""},
  };
  DriverFixture f;
  for (const auto& c : cases) f.queue(c.page);
  auto handle_log = f.start();
  ASSERT_TRUE(handle_log.first.has_value());
  auto& log = handle_log.second;
  ASSERT_TRUE(eventually([&] { return log->size() >= std::size(cases); }));
  const auto events = log->items();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto* lost = std::get_if<StreamInterrupted>(&events[i]);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->cause, cases[i].cause);
    EXPECT_EQ(lost->error, cases[i].error);
  }
}

TEST(StreamDriver, FirstPollGoesOutAtOnceAndTheNextAfterTheInterval) {
  DriverFixture f;
  f.queue(page_of({bar_at(0, 1)}));
  f.queue(page_of({bar_at(0, 2)}));
  auto [tx, rx] = rt::channel<StreamEvent>(256);
  // An interval far longer than the test: only a poll made on start can be seen.
  auto handle = spawn_stream_task(f.rt.spawner(), f.adapter, adapters::StreamRequest{kPair, Timeframe::M1},
                                  std::move(tx), std::chrono::hours(1), nullptr, f.clock);
  ASSERT_TRUE(handle.has_value());
  f.handles.push_back(*handle);
  auto log = std::make_shared<EventLog<StreamEvent>>(f.rt, std::move(rx));
  f.logs.push_back(log);
  ASSERT_TRUE(eventually([&] { return log->size() >= 1; }));
  EXPECT_EQ(log->texts().front(), "updated 0 1");
  EXPECT_EQ(f.adapter->script->count("fetch_history"), 1u);
}

TEST(StreamDriver, DecidesTheNewestBarClosedByFlagOrByReferenceTime) {
  struct Case {
    const char* name;
    std::map<std::int64_t, std::uint8_t> flags;
    std::optional<std::int64_t> reference;
    bool next_open;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // A provider that marks bars: an unfinished middle bar never becomes an event.
      {"flags", {{60000, 0}, {120000, 1}}, std::nullopt, false, {"updated 60000 1", "closed 120000 3"}},
      // The reference time reached the next bar's open: closed.
      {"reference at next open", {}, 180000, true, {"updated 60000 1", "closed 60000 2", "closed 120000 3"}},
      {"reference before next open", {}, 179999, true, {"updated 60000 1", "closed 60000 2", "updated 120000 3"}},
      // No flag and no next open: a forming bar closes only when a newer one comes.
      {"nothing known", {}, 999999, false, {"updated 60000 1", "closed 60000 2", "updated 120000 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverFixture f;
    if (c.next_open) f.adapter->next_open = [](const SymbolId&, const Timeframe&, std::int64_t t) {
      return std::optional<std::int64_t>(t + 60000);
    };
    f.queue(page_of({bar_at(60000, 1)}, {}, 60000));
    f.queue(page_of({bar_at(0, 0), bar_at(60000, 2), bar_at(120000, 3)}, c.flags, c.reference));
    auto handle_log = f.start();
    auto& log = handle_log.second;
    ASSERT_TRUE(eventually([&] { return log->size() >= c.want.size(); }));
    auto texts = log->texts();
    texts.resize(c.want.size());
    EXPECT_EQ(texts, c.want);
  }
}

TEST(StreamDriver, RefusedTimeframeStartsNothingAndClosesTheChannel) {
  DriverFixture f;
  f.adapter->timeframe_check = [](const Timeframe& tf) -> adapters::MarketResult<void> {
    return tl::unexpected(MarketError::unsupported_timeframe("us-equities", tf));
  };
  auto handle_log = f.start(nullptr, Timeframe::S1);
  auto& handle = handle_log.first;
  auto& log = handle_log.second;
  log->wait_closed();
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind, adapters::MarketErrorKind::UnsupportedTimeframe);
  ASSERT_TRUE(eventually([&] { return log->closed(); }));
  EXPECT_EQ(f.adapter->script->count("fetch_history"), 0u);
}

TEST(StreamDriver, EndsWhenTheHandleGoesMidRequest) {
  DriverFixture f;
  auto latch = std::make_shared<Latch>();
  f.adapter->script->holds["fetch_history"] = latch;
  f.queue(page_of({bar_at(0, 1)}));
  auto handle_log = f.start();
  auto& handle = handle_log.first;
  auto& log = handle_log.second;
  ASSERT_TRUE(eventually([&] { return latch->arrived() == 1; }));
  f.handles.clear();
  handle = tl::unexpected(MarketError::network("gone"));  // drops the last handle
  ASSERT_TRUE(eventually([&] { return log->closed(); }));
  latch->open();
  EXPECT_EQ(log->size(), 0u);
}

TEST(StreamDriver, EndsAtItsNextWriteOnceNobodyReads) {
  DriverFixture f;
  auto handle_log = f.start();
  auto& handle = handle_log.first;
  auto& log = handle_log.second;
  ASSERT_TRUE(eventually([&] { return log->size() >= 1; }));
  log->stop();
  ASSERT_TRUE(eventually([&] { return handle->finished(); }));
  log->wait_closed();
}

TEST(StreamDriver, StopsWithoutEventsOnceAnAdjustedVariantExpires) {
  DriverFixture f;
  auto expiring = std::make_shared<ExpiringAdapter>();
  expiring->script = f.adapter->script;
  expiring->current_for = 1;
  f.queue(page_of({bar_at(0, 1)}));
  auto handle_log = f.start(expiring);
  auto& log = handle_log.second;
  ASSERT_TRUE(eventually([&] { return log->closed(); }));
  EXPECT_EQ(log->texts(), (std::vector<std::string>{"updated 0 1"}));
}

TEST(StreamDriver, PollingDriverHasTheAdaptersShape) {
  RuntimeThread rt;
  auto adapter = FakeAdapter::make("okx");
  adapters::StreamDriver driver = polling_stream_driver(rt.spawner());
  auto [tx, rx] = rt::channel<StreamEvent>(256);
  auto handle = driver(adapter, adapters::StreamRequest{kPair, Timeframe::M1}, std::move(tx), kTick);
  ASSERT_TRUE(handle.has_value());
  EventLog<StreamEvent> log(rt, std::move(rx));
  // The fake answers pages without bars: every cycle is an interruption.
  ASSERT_TRUE(eventually([&] { return log.size() >= 2; }));
  EXPECT_EQ(log.texts().front(), "interrupted");
  handle = tl::unexpected(MarketError::network("done"));
  log.wait_closed();
}

}  // namespace
}  // namespace qx::hubtest
