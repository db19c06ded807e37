#pragma once
// What the history tests share on top of the hub test kit: a runner that drives several
// hub calls at once on one io_context (and can stop part-way, while a latch holds a
// fetch), New York and Shanghai wall times, and series of bars.
//
//   HistoryFixture f;                          // "binance" (crypto) and "us-equities" (US), switched on
//   auto hub = f.build();
//   Runner run;
//   run.spawn(call(...)); run.until([&] { return latch->arrived() == 1; }); run.finish();

#include <date/date.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "hub_test_kit.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/task.hpp"

namespace qx::hubtest {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kM5 = 5 * kMinute;

class Runner {
 public:
  void spawn(rt::Task<void> task) { boost::asio::co_spawn(io_, std::move(task), boost::asio::detached); }
  // The same, owned: dropping or cancelling the handle cancels the task where it waits.
  rt::TaskHandle spawn_owned(rt::Task<void> task) { return rt::spawn(io_.get_executor(), std::move(task)); }
  // Runs handlers until `done` holds (or nothing is left to run).
  void until(const std::function<bool()>& done) {
    while (!done()) {
      if (io_.run_one() == 0) {
        io_.restart();
        if (!done()) ADD_FAILURE() << "ran out of work before the condition held";
        return;
      }
    }
  }
  void finish() {
    io_.run();
    io_.restart();
  }

 private:
  boost::asio::io_context io_;
};

inline std::int64_t day_number(int y, unsigned m, unsigned d) {
  return date::sys_days(date::year{y} / date::month{m} / date::day{d}).time_since_epoch().count();
}
inline std::int64_t ny(int y, unsigned m, unsigned d, int h, int mi) {
  return local_time_ms(MarketZone::NewYork, day_number(y, m, d), h, mi);
}
inline std::int64_t sh(int y, unsigned m, unsigned d, int h, int mi) {
  return local_time_ms(MarketZone::Shanghai, day_number(y, m, d), h, mi);
}

// `n` bars one `step` apart from `first`, closes rising so that every bar differs.
inline std::vector<Bar> run_of(std::int64_t first, std::size_t n, std::int64_t step = kMinute, double volume = 1.0) {
  std::vector<Bar> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(bar_at(first + static_cast<std::int64_t>(i) * step, 10.0 + i, volume));
  return out;
}

inline std::vector<std::int64_t> times_of(const std::vector<Bar>& bars) {
  std::vector<std::int64_t> out;
  for (const auto& b : bars) out.push_back(b.time);
  return out;
}

inline const SymbolId kBtc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");
inline const SymbolId kNvda = sym(Market::US, "NASDAQ", "NVDA");

struct HistoryFixture : HubFixture {
  std::shared_ptr<FakeAdapter> crypto = FakeAdapter::make("binance", {Market::CRYPTO});
  std::shared_ptr<FakeAdapter> equities = FakeAdapter::make("us-equities", {Market::US});

  HistoryFixture() {
    // A Tuesday, 11:00 in New York: inside the regular session.
    clock->set_wall_ms(ny(2023, 11, 14, 11, 0));
    registry.register_adapter(crypto, {{Market::CRYPTO, "BINANCE"}});
    registry.register_adapter(equities, {{Market::US, "NASDAQ"}});
    enable("binance");
    enable("us-equities", std::string("https://example.invalid"));
  }

  // Bars straight into the cache, closed unless `closed_before` says otherwise.
  void cache(const std::string& key, const SymbolId& symbol, const Timeframe& tf, const std::vector<Bar>& bars,
             std::int64_t closed_before = std::numeric_limits<std::int64_t>::max()) {
    auto st = store->inner().store_bars_closed_before(key, symbol, tf, bars, closed_before);
    if (!st) ADD_FAILURE() << st.error().message();
  }
  std::vector<Bar> cached(const std::string& key, const SymbolId& symbol, const Timeframe& tf) {
    auto bars = store->inner().latest_bars(key, symbol, tf, 100000);
    if (!bars) ADD_FAILURE() << bars.error().message();
    return bars ? *bars : std::vector<Bar>{};
  }
};

}  // namespace qx::hubtest
