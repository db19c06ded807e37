#pragma once
// A loopback stand-in for Yahoo Finance's chart, quote, spark and search services:
// replies are scripted per path prefix, every request is recorded, and the adapter
// built on it treats the stand-in's address as the public endpoint.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"
#include "qx/adapters/yahoo.hpp"

namespace qx::test {

class YahooService {
 public:
  YahooService() {
    server_ = http_server([this](const RecordedRequest& req) {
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

  std::string base() const { return server_->base(); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  adapters::YahooConfig config(std::int64_t (*now_ms)() = &now_epoch_ms) const {
    adapters::YahooConfig c;
    c.chart_base = base();
    c.streamer = "ws://127.0.0.1:9";  // never dialled by these tests
    c.now_ms = now_ms;
    return c;
  }

 private:
  std::unique_ptr<LoopbackServer> server_;
  mutable std::mutex m_;
  std::map<std::string, std::string> replies_;
};

}  // namespace qx::test
