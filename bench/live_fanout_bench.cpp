// Fan-out of the hub's `stream_events` broadcast (the bar refreshes every live
// subscriber task listens to) to 1, 100 and 1,000 subscribers, each a task on a
// two-thread runtime as in the application. Reported: delivered messages per second
// (events x subscribers) and the end-to-end latency from publish to receipt, mean and
// worst, in microseconds.
//
// Each round publishes a burst of events no larger than the broadcast's capacity and
// waits until every subscriber has read all of them, so no subscriber lags and every
// message is counted once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "qx/datahub/hub.hpp"
#include "qx/runtime/spawn.hpp"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBurst = 200;  // below the broadcast's capacity: nobody lags

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Tally {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::int64_t> latency_sum_ns{0};
  std::atomic<std::int64_t> latency_max_ns{0};
};

// One subscriber: reads until the broadcast closes; the publish time rides in the bar.
rt::Task<void> subscriber(rt::BroadcastReceiver<SourceStreamEvent> rx, std::shared_ptr<Tally> tally) {
  for (;;) {
    auto message = co_await rx.recv();
    if (!message) {
      if (message.error().kind == rt::RecvError::Kind::Closed) co_return;
      continue;
    }
    const auto& bar = std::get<BarUpdated>(message->second).bar;
    const std::int64_t latency = now_ns() - bar.time;
    tally->latency_sum_ns.fetch_add(latency, std::memory_order_relaxed);
    std::int64_t seen = tally->latency_max_ns.load(std::memory_order_relaxed);
    while (latency > seen && !tally->latency_max_ns.compare_exchange_weak(seen, latency)) {
    }
    tally->received.fetch_add(1, std::memory_order_release);
  }
}

void BM_StreamEventsFanOut(benchmark::State& state) {
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { io.run(); });

  auto hub = DataHub::create(SourceRegistry{}, nullptr);
  auto tally = std::make_shared<Tally>();
  std::vector<rt::TaskHandle> tasks;
  for (std::size_t i = 0; i < subscribers; ++i) {
    tasks.push_back(rt::spawn(io.get_executor(), subscriber(hub->live_streams().subscribe_events(), tally)));
  }

  const SymbolId symbol{"BINANCE", "BTCUSDT", Market::CRYPTO};
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBurst; ++i) {
      Bar bar{now_ns(), 1.0, 1.0, 1.0, 1.0, 1.0};
      hub->live_streams().publish_event("binance", BarUpdated{symbol, Timeframe::M1, bar});
    }
    expected += kBurst * subscribers;
    while (tally->received.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  }

  const auto delivered = tally->received.load();
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["latency_mean_us"] =
      delivered ? static_cast<double>(tally->latency_sum_ns.load()) / static_cast<double>(delivered) / 1000.0 : 0.0;
  state.counters["latency_max_us"] = static_cast<double>(tally->latency_max_ns.load()) / 1000.0;

  tasks.clear();  // cancels the subscribers
  hub.reset();    // closes the broadcast
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
}

BENCHMARK(BM_StreamEventsFanOut)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
