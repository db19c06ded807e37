#include "qx/datahub/volume.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "history_fixture.hpp"
#include "qx/datahub/gate.hpp"

namespace qx {
namespace {

using namespace hubtest;

const std::int64_t kBucket = ny(2023, 11, 14, 10, 0);  // regular session

std::vector<Bar> minutes_with(std::int64_t f, std::vector<std::pair<int, double>> slots) {
  std::vector<Bar> out;
  for (auto [k, v] : slots) out.push_back(bar_at(f + k * kMinute, 10, v));
  return out;
}

std::vector<double> volumes(const std::vector<Bar>& bars) {
  std::vector<double> out;
  for (const auto& b : bars) out.push_back(b.volume);
  return out;
}

// NaN-aware comparison of volume lists.
void expect_volumes(const std::vector<Bar>& bars, const std::vector<double>& want, const char* name) {
  ASSERT_EQ(bars.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(bars[i].volume)) << name << " #" << i;
    } else {
      EXPECT_EQ(bars[i].volume, want[i]) << name << " #" << i;
    }
  }
}

TEST(FloorTo5m, FloorsTowardMinusInfinity) {
  EXPECT_EQ(floor_to_5m(0), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(floor_to_5m(299999), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(floor_to_5m(300000), std::make_pair(std::int64_t{300000}, std::int64_t{1}));
  EXPECT_EQ(floor_to_5m(-1), std::make_pair(std::int64_t{-300000}, std::int64_t{-1}));
}

TEST(RepairBucketMinuteVolumes, RecomputesSuspiciousMinutesFromTheBucketOrGivesNaN) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> series;
    std::vector<std::pair<int, double>> cached;
    double five;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"the other four fit", {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 5000}}, {}, 900, {100, 100, 100, 100, 500}},
      {"the other four exceed the bucket", {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 5000}}, {}, 300,
       {100, 100, 100, 100, nan}},
      {"bucket volume zero", {{0, 100}, {4, 5000}}, {}, 0, {100, 5000}},
      {"bucket volume NaN", {{0, 100}, {4, 5000}}, {}, nan, {100, 5000}},
      {"cache completes the minutes", {{0, 100}, {1, 100}, {4, 5000}}, {{2, 100}, {3, 100}}, 900, {100, 100, 500}},
      {"series wins over the cache", {{0, 100}, {1, 100}, {4, 5000}}, {{1, 700}, {2, 100}, {3, 100}}, 900,
       {100, 100, 500}},
      {"a minute missing everywhere", {{0, 100}, {1, 100}, {4, 5000}}, {{2, 100}}, 900, {100, 100, nan}},
      {"a negative neighbour", {{0, -1}, {1, 100}, {2, 100}, {3, 100}, {4, 5000}}, {}, 900, {-1, 100, 100, 100, nan}},
      {"nothing suspicious", {{0, 100}, {4, 1800}}, {}, 900, {100, 1800}},
  };
  for (const auto& c : cases) {
    auto series = minutes_with(kBucket, c.series);
    auto cached = minutes_with(kBucket, c.cached);
    repair_bucket_minute_volumes(series, bar_at(kBucket, 10, c.five), cached);
    expect_volumes(series, c.want, c.name);
  }
  // A bar off the minute grid cannot be placed in a slot.
  std::vector<Bar> odd = {bar_at(kBucket + 30000, 10, 5000)};
  repair_bucket_minute_volumes(odd, bar_at(kBucket, 10, 900), {});
  EXPECT_TRUE(std::isnan(odd[0].volume));
}

TEST(ScaleBarEvent, ScalesBarsUnlessBothFactorsAreOne) {
  const Bar b{kBucket, 10, 12, 9, 11, 100};
  const StreamEvent closed = BarClosed{kNvda, Timeframe::M1, b};
  EXPECT_EQ(std::get<BarClosed>(scale_bar_event(closed, 1.0, 1.0000000000001)).bar, b);
  const auto scaled = std::get<BarClosed>(scale_bar_event(closed, 0.5, 2.0)).bar;
  EXPECT_EQ(scaled, (Bar{kBucket, 5, 6, 4.5, 5.5, 200}));
  const StreamEvent quote = QuoteSnap{kNvda, 1, 2, 3, 4};
  EXPECT_EQ(std::get<QuoteSnap>(scale_bar_event(quote, 0.5, 2.0)).last, 1);
}

struct VolumeFixture : HistoryFixture {
  VolumeFixture() { equities->ext_volume_incomplete = true; }
};

rt::Task<void> repair(std::shared_ptr<DataHub> hub, Timeframe tf, std::vector<Bar>* bars, bool fetch) {
  auto adapter = hub->history_adapter(kNvda, AdjustmentMode::NONE);
  co_await hub->history().reported_volumes(*adapter, kNvda, tf, *bars, fetch);
}

TEST(ReportedVolumes, RepairsRegularMinutesAgainstCachedClosedFiveMinuteBars) {
  struct Case {
    const char* name;
    std::int64_t bucket;
    Timeframe tf;
    bool incomplete;
    double want;
  };
  const Case cases[] = {
      {"regular session", kBucket, Timeframe::M1, true, 500},
      {"pre-market", ny(2023, 11, 14, 8, 0), Timeframe::M1, true, 5000},
      {"bucket in progress", ny(2023, 11, 14, 10, 55), Timeframe::M1, true, 5000},
      {"complete provider", kBucket, Timeframe::M1, false, 5000},
      {"not minutes", kBucket, Timeframe::M3, true, 5000},
  };
  for (const auto& c : cases) {
    VolumeFixture f;
    f.equities->ext_volume_incomplete = c.incomplete;
    f.clock->set_wall_ms(ny(2023, 11, 14, 10, 57));
    f.cache("us-equities", kNvda, Timeframe::M5, {bar_at(c.bucket, 10, 900)});
    auto hub = f.build();
    auto bars = minutes_with(c.bucket, {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 5000}});
    block_on(repair(hub, c.tf, &bars, false));
    EXPECT_EQ(bars.back().volume, c.want) << c.name;
  }
}

TEST(ReportedVolumes, FetchesMissingFiveMinuteBarsAtLowPriorityAndStoresThem) {
  VolumeFixture f;
  adapters::HistoryPage page;
  page.bars = {bar_at(kBucket, 10, 900)};
  page.newest_time = kBucket + 2 * kM5;
  f.equities->script->history.fallback = page;
  auto hub = f.build();
  auto bars = minutes_with(kBucket, {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 5000}});
  block_on(repair(hub, Timeframe::M1, &bars, true));
  EXPECT_EQ(bars.back().volume, 500);
  ASSERT_EQ(f.equities->script->history_requests.size(), 1u);
  const auto& asked = f.equities->script->history_requests[0];
  EXPECT_EQ(asked.timeframe, Timeframe::M5);
  EXPECT_EQ(asked.end, kBucket + kM5 - 1);
  EXPECT_EQ(asked.limit, 1u);
  EXPECT_EQ(f.equities->script->history_priorities.at(0), RequestPriority::Low);
  EXPECT_EQ(f.cached("us-equities", kNvda, Timeframe::M5).size(), 1u);
}

TEST(CachedBucketMinutes, AnswersRepairedCachedMinutesFromTheCursorOn) {
  VolumeFixture f;
  f.cache("us-equities", kNvda, Timeframe::M5, {bar_at(kBucket, 10, 900)});
  f.cache("us-equities", kNvda, Timeframe::M1, minutes_with(kBucket, {{0, 100}, {1, 100}, {2, 100}, {3, 5000}, {4, 100}}));
  auto hub = f.build();
  const std::vector<Bar> page = {bar_at(kBucket + kMinute)};
  auto minutes = hub->history().cached_bucket_minutes(kNvda, Timeframe::M1, "us-equities", kBucket + 2 * kMinute, page);
  EXPECT_EQ(times_of(minutes), (std::vector<std::int64_t>{kBucket + 2 * kMinute, kBucket + 3 * kMinute,
                                                           kBucket + 4 * kMinute}));
  EXPECT_EQ(volumes(minutes), (std::vector<double>{100, 500, 100}));
  EXPECT_TRUE(hub->history().cached_bucket_minutes(kNvda, Timeframe::M1, "us-equities", kBucket, page).empty());
  EXPECT_TRUE(
      hub->history().cached_bucket_minutes(kNvda, Timeframe::M1, "other-key", kBucket + 2 * kMinute, page).empty());
}

}  // namespace
}  // namespace qx
