#pragma once
// A loopback stand-in for Eastmoney's kline, quote-list and suggestion services: the test
// writes the handler, every request is recorded, and the adapter built on it uses the
// stand-in's address for all three hosts and a clock the test sets.

#include <cstdint>
#include <memory>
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
