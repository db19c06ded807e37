#pragma once
// A stand-in for a Binance-shaped spot REST service at a user's own address: klines of
// any usual interval folded from one-minute rows up to the running minute, whose close
// the test moves. Volumes are decimals ("0.055"), so a longer interval's volume is their
// exact sum, which the same minutes added up as binary floats can fall just short of.
//
//   MinuteVenue venue(now_ms);
//   auto server = test::http_server([&](const test::RecordedRequest& r) { return venue.answer(r); });
//   venue.live_close.store(107.25);            // the running minute moves
//   Bar shown = venue.loaded("1h");            // what a chart loaded for the running hour

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "../../adapters/tests/binance_venue.hpp"
#include "qx/model/bar.hpp"

namespace qx::hubtest {

class MinuteVenue {
 public:
  static constexpr std::int64_t kMin = 60'000;

  explicit MinuteVenue(std::int64_t now_ms) : now_(now_ms), minute_(now_ms / kMin * kMin) {}

  std::atomic<double> live_close{100.0};

  std::string answer(const test::RecordedRequest& r) const {
    if (test::path_of(r.target) == "/api/v3/klines") return test::http_reply(200, klines(r.target));
    return test::http_reply(404, R"({"code":-1,"msg":"unknown"})");
  }

  // The interval's rows as Binance answers them: from startTime up, else back from
  // endTime (or now); at most `limit`.
  std::string klines(const std::string& target) const {
    const std::int64_t step = step_of(test::query_value(target, "interval").value_or("1m"));
    const std::int64_t limit = test::query_i64(target, "limit").value_or(500);
    const auto start = test::query_i64(target, "startTime");
    const std::int64_t last = test::floor_step(std::min(minute_, test::query_i64(target, "endTime").value_or(now_)), step);
    std::vector<std::int64_t> times;
    if (start) {
      for (std::int64_t t = test::floor_step(*start + step - 1, step); t <= last && std::ssize(times) < limit; t += step)
        times.push_back(t);
    } else {
      for (std::int64_t t = last; std::ssize(times) < limit; t -= step) times.insert(times.begin(), t);
    }
    std::string body = "[";
    for (std::int64_t t : times) {
      const Row sum = folded(t, step);
      const std::string fraction = std::to_string(1000 + sum.thousandths % 1000).substr(1);
      const std::string volume = std::to_string(sum.thousandths / 1000) + "." + fraction;
      auto num = [](double v) { return "\"" + std::to_string(v) + "\""; };
      if (body.size() > 1) body += ",";
      body += "[" + std::to_string(t) + "," + num(sum.open) + "," + num(sum.high) + "," + num(sum.low) + "," +
              num(sum.close) + ",\"" + volume + "\"," + std::to_string(t + step - 1) + ",\"0\",10,\"0\",\"0\",\"0\"]";
    }
    return body + "]";
  }

  // The bar a chart loaded a moment ago shows for the running bucket of `interval`.
  Bar loaded(const std::string& interval) const {
    const std::int64_t step = step_of(interval);
    const Row r = folded(test::floor_step(minute_, step), step);
    return Bar{r.time, r.open, r.high, r.low, r.close, std::stod(std::to_string(r.thousandths / 1000) + "." +
                                                                 std::to_string(1000 + r.thousandths % 1000).substr(1))};
  }

 private:
  struct Row {
    std::int64_t time;
    double open, high, low, close;
    std::int64_t thousandths;
  };

  static std::int64_t step_of(const std::string& interval) {
    if (interval == "5m") return 5 * kMin;
    if (interval == "15m") return 15 * kMin;
    if (interval == "1h") return 60 * kMin;
    if (interval == "4h") return 240 * kMin;
    if (interval == "1d") return 1440 * kMin;
    return kMin;
  }

  Row minute(std::int64_t t) const {
    const std::int64_t k = t / kMin;
    auto close_at = [&](std::int64_t i) { return i == minute_ / kMin ? live_close.load() : 90.0 + (i % 13) * 0.5; };
    const double open = close_at(k - 1);
    const double close = close_at(k);
    return Row{t, open, std::max(open, close) + 0.25, std::min(open, close) - 0.25, close, k % 7 * 9 + 1};
  }

  Row folded(std::int64_t t, std::int64_t step) const {
    Row sum = minute(t);
    for (std::int64_t m = t + kMin; m < t + step && m <= minute_; m += kMin) {
      const Row r = minute(m);
      sum.high = std::max(sum.high, r.high);
      sum.low = std::min(sum.low, r.low);
      sum.close = r.close;
      sum.thousandths += r.thousandths;
    }
    return sum;
  }

  std::int64_t now_;
  std::int64_t minute_;
};

}  // namespace qx::hubtest
