#pragma once
// A loopback stand-in for Yahoo Finance's chart, quote, spark and search services:
// replies are scripted per path prefix or computed by a handler, every request is
// recorded, and the adapter built on it treats the stand-in's address as the public
// endpoint. `ChartSpec` writes chart answers by hand, the way the service shapes them.

#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"
#include "qx/adapters/yahoo/yahoo.hpp"

namespace qx::test {

class YahooService {
 public:
  using Handler = std::function<std::optional<std::string>(const RecordedRequest&)>;

  YahooService() {
    server_ = http_server([this](const RecordedRequest& req) {
      Handler handler;
      {
        std::lock_guard lock(m_);
        handler = handler_;
      }
      if (handler)
        if (auto reply = handler(req)) return *reply;
      std::lock_guard lock(m_);
      const std::string* reply = nullptr;
      std::size_t longest = 0;
      for (const auto& [prefix, r] : replies_)
        if (req.target.rfind(prefix, 0) == 0 && (!reply || prefix.size() >= longest)) {
          reply = &r;
          longest = prefix.size();
        }
      return reply ? *reply : http_reply(404, R"({"finance":{"error":"not scripted"}})");
    });
  }

  // The whole reply (status, headers and body) to requests whose target starts with `prefix`.
  void on(const std::string& prefix, std::string reply) {
    std::lock_guard lock(m_);
    replies_[prefix] = std::move(reply);
  }
  // Asked first; nullopt falls through to the prefixes. Runs on the server's threads.
  void handle(Handler h) {
    std::lock_guard lock(m_);
    handler_ = std::move(h);
  }

  std::string base() const { return server_->base(); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.target);
    return out;
  }

  adapters::YahooConfig config(std::int64_t (*now_ms)() = &now_epoch_ms,
                               std::int64_t (*mono_ms)() = &adapters::steady_now_ms) const {
    adapters::YahooConfig c;
    c.chart_base = base();
    c.streamer = "ws://127.0.0.1:9";  // never dialled by these tests
    c.now_ms = now_ms;
    c.mono_ms = mono_ms;
    return c;
  }

 private:
  mutable std::mutex m_;
  std::map<std::string, std::string> replies_;
  Handler handler_;
  // Last, so it goes first: its threads are joined while the replies still exist.
  std::unique_ptr<LoopbackServer> server_;
};

// Clocks the tests set by hand.
struct TestClocks {
  static inline std::atomic<std::int64_t> wall_ms{0};
  static inline std::atomic<std::int64_t> mono_ms{0};
  static std::int64_t wall() { return wall_ms.load(); }
  static std::int64_t mono() { return mono_ms.load(); }
};

// UTC seconds of a civil date and time.
inline std::int64_t utc_s(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  namespace c = std::chrono;
  const c::sys_days date{c::year{y} / c::month{m} / c::day{d}};
  return date.time_since_epoch().count() * 86400LL + hh * 3600LL + mm * 60LL + ss;
}
// New York summer time (EDT, UTC-4), the season these tests live in.
inline std::int64_t edt_s(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  return utc_s(y, m, d, hh, mm) + 4 * 3600;
}

struct ChartBar {
  std::int64_t ts = 0;
  std::optional<double> open, high, low, close, volume;
};
struct ChartSession {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
struct ChartSpec {
  std::string granularity = "5m";
  std::optional<std::string> symbol;
  std::optional<std::int64_t> market_time;
  std::optional<double> price, day_high, day_low, day_volume;
  std::vector<ChartSession> pre, regular, post;  // the extended trading calendar
  std::vector<ChartBar> bars;
  std::vector<std::pair<std::int64_t, std::pair<double, double>>> splits;  // date, (numerator, denominator)
  std::vector<std::pair<std::int64_t, double>> dividends;                  // date, amount
  bool no_result = false;
};

inline std::string json_number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
inline std::string json_opt(const std::optional<double>& v) { return v ? json_number(*v) : "null"; }

inline std::string chart_body(const ChartSpec& s) {
  if (s.no_result) return R"({"chart":{"result":null,"error":null}})";
  std::string meta = R"({"currency":"USD","dataGranularity":")" + s.granularity + "\"";
  if (s.symbol) meta += R"(,"symbol":")" + *s.symbol + "\"";
  if (s.market_time) meta += R"(,"regularMarketTime":)" + std::to_string(*s.market_time);
  if (s.price) meta += R"(,"regularMarketPrice":)" + json_number(*s.price);
  if (s.day_high) meta += R"(,"regularMarketDayHigh":)" + json_number(*s.day_high);
  if (s.day_low) meta += R"(,"regularMarketDayLow":)" + json_number(*s.day_low);
  if (s.day_volume) meta += R"(,"regularMarketVolume":)" + json_number(*s.day_volume);
  auto days = [](const std::vector<ChartSession>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
      out += std::string(i ? "," : "") + "[{\"timezone\":\"EDT\",\"start\":" + std::to_string(v[i].start) +
             ",\"end\":" + std::to_string(v[i].end) + ",\"gmtoffset\":-14400}]";
    return out + "]";
  };
  if (!s.pre.empty() || !s.regular.empty() || !s.post.empty())
    meta += R"(,"tradingPeriods":{"pre":)" + days(s.pre) + R"(,"regular":)" + days(s.regular) +
            R"(,"post":)" + days(s.post) + "}";
  meta += "}";
  std::string ts = "[", o = "[", h = "[", l = "[", c = "[", v = "[";
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const char* sep = i ? "," : "";
    const auto& b = s.bars[i];
    ts += sep + std::to_string(b.ts);
    o += sep + json_opt(b.open);
    h += sep + json_opt(b.high);
    l += sep + json_opt(b.low);
    c += sep + json_opt(b.close);
    v += sep + json_opt(b.volume);
  }
  std::string result = R"({"meta":)" + meta;
  if (!s.bars.empty()) result += R"(,"timestamp":)" + ts + "]";
  if (!s.splits.empty() || !s.dividends.empty()) {
    result += R"(,"events":{)";
    bool first = true;
    if (!s.splits.empty()) {
      result += R"("splits":{)";
      for (std::size_t i = 0; i < s.splits.size(); ++i)
        result += std::string(i ? "," : "") + "\"" + std::to_string(s.splits[i].first) + "_" + std::to_string(i) +
                  "\":{\"date\":" + std::to_string(s.splits[i].first) +
                  ",\"numerator\":" + json_number(s.splits[i].second.first) +
                  ",\"denominator\":" + json_number(s.splits[i].second.second) + ",\"splitRatio\":\"x\"}";
      result += "}";
      first = false;
    }
    if (!s.dividends.empty()) {
      result += std::string(first ? "" : ",") + R"("dividends":{)";
      for (std::size_t i = 0; i < s.dividends.size(); ++i)
        result += std::string(i ? "," : "") + "\"" + std::to_string(s.dividends[i].first) + "_" +
                  std::to_string(i) + "\":{\"date\":" + std::to_string(s.dividends[i].first) +
                  ",\"amount\":" + json_number(s.dividends[i].second) + "}";
      result += "}";
    }
    result += "}";
  }
  result += R"(,"indicators":{"quote":[{"open":)" + o + "],\"high\":" + h + "],\"low\":" + l + "],\"close\":" + c +
            "],\"volume\":" + v + "]}]}}";
  return R"({"chart":{"result":[)" + result + "],\"error\":null}}";
}

// Regular sessions (09:30-16:00 New York summer time) of every weekday the window
// touches, with one bar per step inside the window, from `first_s` on.
inline ChartSpec intraday_chart(std::int64_t period1, std::int64_t period2, std::int64_t step_s, std::string granularity,
                   std::int64_t first_s = 0) {
  ChartSpec s;
  s.granularity = std::move(granularity);
  const std::int64_t first_day = (period1 - 4 * 3600) / 86400;
  const std::int64_t last_day = (period2 - 4 * 3600) / 86400;
  for (std::int64_t day = first_day; day <= last_day; ++day) {
    const int weekday = static_cast<int>((day + 4) % 7);  // 0 Sunday
    if (weekday == 0 || weekday == 6) continue;
    const std::int64_t open = day * 86400 + 13 * 3600 + 1800;
    const std::int64_t close = open + 23400;
    s.regular.push_back(ChartSession{open, close});
    for (std::int64_t t = open; t < close; t += step_s)
      if (t >= period1 && t < period2 && t >= first_s) s.bars.push_back(ChartBar{t, 100, 101, 99, 100.5, 10});
  }
  return s;
}

inline std::string chart_reply(const ChartSpec& s) { return http_reply(200, chart_body(s)); }

// The value of one query parameter of a recorded target, or nullopt.
inline std::optional<std::string> query_param(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::size_t pos = q + 1;
  while (pos <= target.size()) {
    const auto amp = target.find('&', pos);
    const std::string part = target.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

}  // namespace qx::test
