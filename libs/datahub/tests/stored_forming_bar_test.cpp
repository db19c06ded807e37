// Today's A-share daily bar stored while the market is open, then the program restarted
// 40 minutes later: the stand-in for the Eastmoney kline and quote services runs on
// 127.0.0.1, the adapter is the program's own, and each run of the hub opens the same
// SQLite file, as a restart does.

#include <gtest/gtest.h>

#include <date/date.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "../../adapters/tests/eastmoney_cn_service.hpp"
#include "hub_test_kit.hpp"
#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/storage/store.hpp"

namespace qx {
namespace {

using Days = date::sys_days;
using hubtest::block_on;

constexpr double kYesterdayClose = 1700;
constexpr double kFirstSeenPrice = 1710;  // today's close as the first fetch saw it
constexpr double kLaterPrice = 1750;      // and as the market stands 40 minutes later

const SymbolId kStoredMoutai = hubtest::sym(Market::CN, "SSE", "600519");
const Days kToday{date::year{2024} / 3 / 5};  // a Tuesday

// The kline and quote services over every weekday from the start of 2023 up to today,
// whose bar closes at `today_close`; quotes answer only while `quotes_up`.
class KlineService {
 public:
  explicit KlineService(std::function<std::int64_t()> now)
      : now_(std::move(now)), days_(test::em_trading_days(Days{date::year{2023} / 1 / 2}, kToday)) {
    server_ = test::http_server([this](const test::RecordedRequest& r) { return answer(r.target); });
  }
  std::string base() const { return server_->base(); }

  std::atomic<double> today_close{kFirstSeenPrice};
  std::atomic<bool> quotes_up{true};

 private:
  std::string answer(const std::string& target) {
    if (target.rfind("/api/qt/ulist.np/get", 0) == 0) {
      if (!quotes_up) return test::http_reply(502, "{}");
      return test::ok(R"({"data":{"diff":[{"f2":)" + std::to_string(today_close.load()) +
                      R"(,"f3":0.1,"f5":100,"f12":"600519","f13":1,"f18":1700,"f124":)" +
                      std::to_string(now_() / 1000) + "}]}}");
    }
    return test::em_kline_answer(target, days_, [this](Days d) {
      const double c = d == kToday ? today_close.load() : kYesterdayClose;
      return test::EmDayBar{kYesterdayClose, c, std::max(c, kYesterdayClose), std::min(c, kYesterdayClose)};
    });
  }

  std::function<std::int64_t()> now_;
  std::vector<Days> days_;
  std::unique_ptr<test::LoopbackServer> server_;
};

// One run of the program's hub over the SQLite file in `dir`.
struct HubRun {
  std::shared_ptr<hubtest::FaultyStore> store;
  std::shared_ptr<DataHub> hub;
};

class StoredFormingBar : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_->set_wall_ms(test::sh_ms(2024, 3, 5, 13, 40));
    // The source is switched on once; later runs find the setting in the file.
    auto first = storage::Store::open(file());
    ASSERT_TRUE(first) << first.error().message();
    storage::ProviderSettings s;
    s.provider_id = std::string(adapters::kEmCnProviderId);
    s.endpoint_url = service_.base();
    s.updated_at_ms = clock_->wall_ms();
    ASSERT_TRUE((*first)->save_provider_config(s));
  }

  std::filesystem::path file() const { return dir_.path() / "orvex.sqlite"; }

  HubRun start() {
    HubRun run;
    auto opened = storage::Store::open(file());
    EXPECT_TRUE(opened) << opened.error().message();
    run.store = std::make_shared<hubtest::FaultyStore>(*opened);
    adapters::EastmoneyCnConfig config;
    config.history_base = config.quote_base = config.search_base = service_.base();
    config.now_ms = [clock = clock_] { return clock->wall_ms(); };
    SourceRegistry registry;
    registry.register_adapter(adapters::EastmoneyCnAdapter::create(std::move(config)), {{Market::CN, "SSE"}});
    HubEnvironment env;
    env.clock = clock_;
    env.timings = hubtest::fast_timings();
    run.hub = DataHub::create(std::move(registry), run.store, env);
    return run;
  }

  // A daily chart's load, which starts the refresh behind itself as the chart service does.
  static AdjustedHistoryAnswer load_daily_chart(DataHub& hub) {
    auto answer = block_on(hub.history().adjusted_history(kStoredMoutai, Timeframe::D1, 300, AdjustmentMode::NONE,
                                                          HistoryLoadMode::PROGRESSIVE, false,
                                                          adapters::RequestPriority::High, true));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    return answer ? *answer : AdjustedHistoryAnswer{};
  }

  static std::optional<QuoteSnapshot> cache_quote(DataHub& hub) {
    auto quotes = hub.quotes().cached_quotes({kStoredMoutai});
    if (quotes.empty()) return std::nullopt;
    return quotes.front();
  }

  hubtest::TempDir dir_;
  std::shared_ptr<hubtest::FakeClock> clock_ = std::make_shared<hubtest::FakeClock>();
  KlineService service_{[clock = clock_] { return clock->wall_ms(); }};
};

TEST_F(StoredFormingBar, AfterARestartTheStaleFormingBarIsNoLivePriceUntilFetchedAgain) {
  std::int64_t today = 0;
  std::string source_key;
  {
    HubRun run = start();
    const auto first = load_daily_chart(*run.hub);
    ASSERT_FALSE(first.raw_bars.empty());
    EXPECT_FALSE(first.from_cache);
    today = first.raw_bars.back().time;
    source_key = first.source_key;
    EXPECT_EQ(first.raw_bars.back().close, kFirstSeenPrice);
    // Read back at once, the bar just fetched is the price of the moment.
    const auto fresh = cache_quote(*run.hub);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->last, kFirstSeenPrice);
  }

  // Forty minutes on, the market has moved; the program starts again while the quote
  // service does not answer yet, so the stored bars are all the hub has.
  clock_->advance_ms(40 * 60'000);
  service_.today_close = kLaterPrice;
  service_.quotes_up = false;
  HubRun run = start();
  EXPECT_TRUE(block_on(run.hub->quotes().quote_round({kStoredMoutai})).quotes.empty());
  EXPECT_EQ(cache_quote(*run.hub), std::nullopt) << "the bar as first fetched passed for the live price";

  // The chart reopens from the store; its newest bar is behind, so the load asks for a
  // refresh from that bar on, which fetches it again and rewrites the stored one.
  const auto reopened = load_daily_chart(*run.hub);
  ASSERT_TRUE(reopened.from_cache);
  ASSERT_FALSE(reopened.raw_bars.empty());
  EXPECT_EQ(reopened.raw_bars.back().close, kFirstSeenPrice);
  ASSERT_EQ(reopened.refresh_since, std::optional<std::int64_t>(today));
  EXPECT_TRUE(reopened.delta_pending);
  ASSERT_TRUE(block_on(run.hub->history().refresh_plan_tail(kStoredMoutai, Timeframe::D1, today, AdjustmentMode::NONE)));
  auto stored = run.store->inner().latest_bars(source_key, kStoredMoutai, Timeframe::D1, 1);
  ASSERT_TRUE(stored && stored->size() == 1u);
  EXPECT_EQ(stored->back().time, today);
  EXPECT_EQ(stored->back().close, kLaterPrice);
  const auto now_quote = cache_quote(*run.hub);
  ASSERT_TRUE(now_quote);
  EXPECT_EQ(now_quote->last, kLaterPrice);
  EXPECT_EQ(now_quote->source, QuoteSource::Cache);
}

}  // namespace
}  // namespace qx
