#pragma once
// A Finnhub adapter between two loopback services: Finnhub's REST (whose address is the
// adapter's preset here) and the chart service of the inner Yahoo adapter, which
// serves one-minute bars for whatever window it is asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qx/adapters/finnhub/finnhub.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters::test_finnhub {

using test::http_reply;
using test::TestClocks;

inline const SymbolId kAapl{"NASDAQ", "AAPL", Market::US};
inline constexpr std::string_view kCanary = "canary-K3y-7731";

struct FinnhubRig {
  test::YahooService finnhub;
  test::YahooService yahoo;

  FinnhubRig() {
    TestClocks::wall_ms = test::edt_s(2026, 6, 17, 14, 0) * 1000;  // a Wednesday
    TestClocks::mono_ms = 5'000'000;
    yahoo.handle([](const test::RecordedRequest& r) -> std::optional<std::string> {
      // Minutes of the last week asked for; other intervals (the daily reference) get
      // an answer without bars.
      const auto interval = test::query_param(r.target, "interval").value_or("");
      const auto p2 = std::stoll(test::query_param(r.target, "period2").value_or("0"));
      const auto p1 = std::max<std::int64_t>(std::stoll(test::query_param(r.target, "period1").value_or("0")),
                                             p2 - 7 * 86400);
      if (interval != "1m") return test::chart_reply(test::ChartSpec{});
      return test::chart_reply(test::intraday_chart(p1, p2, 60, "1m"));
    });
  }
  FinnhubConfig config() const {
    FinnhubConfig c;
    c.rest_base = finnhub.base();
    c.stream_url = "ws://127.0.0.1:9";
    c.yahoo = yahoo.config(&TestClocks::wall, &TestClocks::mono);
    c.now_ms = &TestClocks::wall;
    return c;
  }
  std::shared_ptr<FinnhubAdapter> make(std::optional<std::string> key, std::optional<std::string> endpoint = {}) const {
    auto base = FinnhubAdapter::create(config());
    auto configured = base->with_settings(key, endpoint);
    EXPECT_TRUE(configured);
    return std::dynamic_pointer_cast<FinnhubAdapter>(*configured);
  }
  std::vector<std::string> finnhub_targets() const { return finnhub.targets(); }
};

inline std::string ok(std::string body) { return http_reply(200, std::move(body)); }

}  // namespace qx::adapters::test_finnhub
