#pragma once
// A loopback stand-in for Alpaca's market-data REST service: the test writes the
// handler, every request is recorded, and adapters built on it use its address and a
// clock the test sets.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <date/date.h>

#include "loopback_server.hpp"
#include "qx/adapters/alpaca/alpaca.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::test {

inline constexpr const char* kAlpacaKeyText = "PKCANARY01:s3cr3t-CANARY";

// UTC milliseconds of a UTC wall-clock time.
inline std::int64_t alpaca_utc(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0, unsigned ss = 0) {
  const auto days = date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400000 + static_cast<std::int64_t>(hh) * 3600000 +
         static_cast<std::int64_t>(mm) * 60000 + static_cast<std::int64_t>(ss) * 1000;
}

class AlpacaService : public ScriptedHttpService {
 public:
  AlpacaService() : ScriptedHttpService(alpaca_utc(2024, 1, 10, 15, 0)) {}  // Wednesday 10:00 New York

  adapters::AlpacaConfig config() const {
    adapters::AlpacaConfig c;
    c.rest_base = base();
    c.now_ms = clock();
    return c;
  }

  // A working instance on the stand-in with this credential text.
  std::shared_ptr<const adapters::AlpacaAdapter> adapter(std::optional<std::string> key = kAlpacaKeyText,
                                                         std::optional<adapters::AlpacaConfig> c = std::nullopt) const {
    auto registered = adapters::AlpacaAdapter::create(c ? std::move(*c) : config());
    auto working = registered->with_settings(key ? std::optional<std::string_view>(*key) : std::nullopt, std::nullopt);
    return std::dynamic_pointer_cast<const adapters::AlpacaAdapter>(*working);
  }
};

}  // namespace qx::test
