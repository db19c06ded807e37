#pragma once
// The Eastmoney loopback stand-in, serving the US adapter: all three hosts on the
// stand-in's address, and the stand-in's clock.

#include <memory>
#include <string>

#include <date/date.h>

#include "eastmoney_cn_service.hpp"
#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/testing/parse.hpp"

namespace qx::test {

// UTC milliseconds of a UTC wall-clock time.
inline std::int64_t utc_ms(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0) {
  const auto days = date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400000 + static_cast<std::int64_t>(hh) * 3600000 +
         static_cast<std::int64_t>(mm) * 60000;
}

// "2024-03-29 03:30": the Shanghai wall clock (UTC+8) of a UTC instant.
inline std::string sh_text(std::int64_t utc) {
  const date::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds{utc + 8 * 3600000}};
  return date::format("%Y-%m-%d %H:%M", date::floor<std::chrono::minutes>(t));
}

inline adapters::EastmoneyUsConfig us_config(const EastmoneyService& service) {
  adapters::EastmoneyUsConfig c;
  c.history_base = service.base();
  c.quote_base = service.base();
  c.search_base = service.base();
  c.now_ms = service.config().now_ms;
  return c;
}

// A working instance on the stand-in (the registry instance rebuilt without settings).
inline std::shared_ptr<const adapters::EastmoneyUsAdapter> us_adapter(adapters::EastmoneyUsConfig c) {
  auto registered = adapters::EastmoneyUsAdapter::create(std::move(c));
  auto working = registered->with_settings(std::nullopt, std::nullopt);
  return std::dynamic_pointer_cast<const adapters::EastmoneyUsAdapter>(*working);
}
inline std::shared_ptr<const adapters::EastmoneyUsAdapter> us_adapter(const EastmoneyService& service) {
  return us_adapter(us_config(service));
}

// The value of one query key of a request target, as sent; empty when missing.
inline std::string query_text(const std::string& target, const std::string& key) {
  return query_value(target, key).value_or("");
}

}  // namespace qx::test
