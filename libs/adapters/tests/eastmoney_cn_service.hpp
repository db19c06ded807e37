#pragma once
// A loopback stand-in for Eastmoney's kline, quote-list and suggestion services: the test
// writes the handler, every request is recorded, and the adapter built on it uses the
// stand-in's address for all three hosts and a clock the test sets.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <date/date.h>

#include "binance_venue.hpp"
#include "loopback_server.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::test {

// UTC milliseconds of a wall-clock time in Shanghai (UTC+8 all year).
inline std::int64_t sh_ms(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0) {
  const auto days = date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400000 + (static_cast<std::int64_t>(hh) - 8) * 3600000 +
         static_cast<std::int64_t>(mm) * 60000;
}

// One kline row as the service writes it: time text, open, close, high, low, volume, amount.
inline std::string em_row(const std::string& when, double open, double close, double high, double low,
                          double volume = 100) {
  auto num = [](double v) {
    std::string s = std::to_string(v);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  return when + "," + num(open) + "," + num(close) + "," + num(high) + "," + num(low) + "," + num(volume) + ",1.0";
}

inline std::string em_klines(const std::vector<std::string>& rows, int decimal = 2) {
  std::string body = R"({"rc":0,"data":{"code":"600519","decimal":)" + std::to_string(decimal) + R"(,"klines":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) body += (i ? ",\"" : "\"") + rows[i] + "\"";
  return body + "]}}";
}

inline std::string ok(const std::string& body) { return json_reply(body); }

// The weekdays from `first` to `last` but for `holidays`: a listing's trading days.
inline std::vector<date::sys_days> em_trading_days(date::sys_days first, date::sys_days last,
                                                  const std::set<date::sys_days>& holidays = {}) {
  std::vector<date::sys_days> days;
  for (date::sys_days d = first; d <= last; d += date::days{1}) {
    const date::weekday wd{d};
    if (wd != date::Saturday && wd != date::Sunday && !holidays.contains(d)) days.push_back(d);
  }
  return days;
}

struct EmDayBar {
  double open = 0, close = 0, high = 0, low = 0, volume = 100;
};

// The kline service's answer to `target` over the trading days `days`, each day's bar
// given by `bar_of`: daily (klt=101) or weekly (klt=102) rows up to the request's end
// date, the newest `lmt` of them. A week's row bears its last trading day and adds up
// its days as the service does.
inline std::string em_kline_answer(const std::string& target, const std::vector<date::sys_days>& days,
                                   const std::function<EmDayBar(date::sys_days)>& bar_of) {
  const std::string klt = query_value(target, "klt").value_or("");
  const std::string end = query_value(target, "end").value_or("20500101");
  const std::size_t lmt = std::stoul(query_value(target, "lmt").value_or("1"));
  std::vector<date::sys_days> upto;
  for (auto d : days)
    if (date::format("%Y%m%d", d) <= end) upto.push_back(d);
  std::vector<std::string> rows;
  if (klt == "101") {
    for (auto d : upto) {
      const EmDayBar b = bar_of(d);
      rows.push_back(em_row(date::format("%F", d), b.open, b.close, b.high, b.low, b.volume));
    }
  } else if (klt == "102") {
    std::map<date::sys_days, std::pair<date::sys_days, EmDayBar>> weeks;
    for (auto d : upto) {
      const EmDayBar b = bar_of(d);
      auto [at, fresh] = weeks.try_emplace(d - (date::weekday{d} - date::Monday), d, b);
      if (fresh) continue;
      auto& [last, week] = at->second;
      last = d;
      week.close = b.close;
      week.high = std::max(week.high, b.high);
      week.low = std::min(week.low, b.low);
      week.volume += b.volume;
    }
    for (const auto& [monday, week] : weeks)
      rows.push_back(em_row(date::format("%F", week.first), week.second.open, week.second.close, week.second.high,
                            week.second.low, week.second.volume));
  }
  if (rows.size() > lmt) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(lmt));
  return ok(em_klines(rows));
}

class EastmoneyService : public ScriptedHttpService {
 public:
  EastmoneyService() : ScriptedHttpService(sh_ms(2024, 3, 5, 20, 0)) {}

  adapters::EastmoneyCnConfig config() const {
    adapters::EastmoneyCnConfig c;
    c.history_base = base();
    c.quote_base = base();
    c.search_base = base();
    c.now_ms = clock();
    return c;
  }

  // A working instance on the stand-in (the registry instance rebuilt without settings).
  std::shared_ptr<const adapters::EastmoneyCnAdapter> adapter(adapters::EastmoneyCnConfig c) const {
    auto registered = adapters::EastmoneyCnAdapter::create(std::move(c));
    auto working = registered->with_settings(std::nullopt, std::nullopt);
    return std::dynamic_pointer_cast<const adapters::EastmoneyCnAdapter>(*working);
  }
  std::shared_ptr<const adapters::EastmoneyCnAdapter> adapter() const { return adapter(config()); }
};

}  // namespace qx::test
