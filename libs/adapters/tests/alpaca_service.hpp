#pragma once
// A loopback stand-in for Alpaca's market-data REST service: the test writes the
// handler, every request is recorded, and adapters built on it use its address and a
// clock the test sets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>

#include "loopback_server.hpp"
#include "qx/adapters/alpaca.hpp"
#include "qx/testing/block_on.hpp"

namespace qx::test {

inline constexpr const char* kAlpacaKeyText = "PKCANARY01:s3cr3t-CANARY";

// UTC milliseconds of a UTC wall-clock time.
inline std::int64_t alpaca_utc(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0, unsigned ss = 0) {
  const auto days = date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400000 + static_cast<std::int64_t>(hh) * 3600000 +
         static_cast<std::int64_t>(mm) * 60000 + static_cast<std::int64_t>(ss) * 1000;
}

inline std::string json_reply(const std::string& body) {
  return http_reply(200, body, {"Content-Type: application/json"});
}

class AlpacaService {
 public:
  using Handler = std::function<std::string(const RecordedRequest&)>;

  AlpacaService() {
    server_ = http_server([this](const RecordedRequest& req) {
      Handler h;
      {
        std::lock_guard lock(m_);
        h = handler_;
      }
      return h ? h(req) : http_reply(404, "{}");
    });
    now_ = std::make_shared<std::atomic<std::int64_t>>(alpaca_utc(2024, 1, 10, 15, 0));  // Wednesday 10:00 New York
  }

  void on(Handler h) {
    std::lock_guard lock(m_);
    handler_ = std::move(h);
  }
  void set_now(std::int64_t ms) { now_->store(ms); }
  std::int64_t now() const { return now_->load(); }

  std::string base() const { return server_->base(); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.target);
    return out;
  }

  adapters::AlpacaConfig config() const {
    adapters::AlpacaConfig c;
    c.rest_base = base();
    c.now_ms = [now = now_] { return now->load(); };
    return c;
  }

  // A working instance on the stand-in with this credential text.
  std::shared_ptr<const adapters::AlpacaAdapter> adapter(std::optional<std::string> key = kAlpacaKeyText,
                                                         std::optional<adapters::AlpacaConfig> c = std::nullopt) const {
    auto registered = adapters::AlpacaAdapter::create(c ? std::move(*c) : config());
    auto working = registered->with_settings(key ? std::optional<std::string_view>(*key) : std::nullopt, std::nullopt);
    return std::dynamic_pointer_cast<const adapters::AlpacaAdapter>(*working);
  }

 private:
  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  mutable std::mutex m_;
  Handler handler_;
};

}  // namespace qx::test
