/*
 * Checks bucket starts, bucket closes and clock texts against fixed UTC instants in milliseconds.
 * The UTC functions work on plain calendar units, while the session functions take a market and
 * work on its local trading hours, so the tables cluster around daylight-saving changes, the
 * Chinese midday break, month ends and weekends. The last two tests go below these to the zone
 * conversions in detail, first at the skipped and repeated hours, then step by step against the
 * date library.
 */
#include "qx/math/market_clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <date/tz.h>

#include "calendar.hpp"

namespace qx::math {
namespace {

// The extremes of int64 lie far outside any calendar date. The functions answer such times
// differently: 30-day months, the input unchanged, an empty optional or the bare number.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

const Timeframe k30s = Timeframe::custom(30, TimeUnit::Second);
const Timeframe k90m = Timeframe::custom(90, TimeUnit::Minute);
const Timeframe k3Mo = Timeframe::custom(3, TimeUnit::Month);
const Timeframe k2Mo = Timeframe::custom(2, TimeUnit::Month);

// Weeks start on Monday, but the epoch was a Thursday, so the grid is shifted by four days: 0
// minus 4 days floors to -7 days, and adding the 4 back gives -3 days, Monday 1969-12-29. Times
// before the epoch must round down, not toward zero, which is why -1 belongs to the hour at
// -3600000.
TEST(MarketClock, FloorsUtcBuckets) {
  struct Case {
    const char* what;
    std::int64_t time;
    Timeframe tf;
    std::int64_t want;
  } cases[] = {
      {"epoch falls into the Monday week before it", 0, Timeframe::W1, -259200000},
      {"custom 3 months align to April", 1716210000000 /* 2024-05-20 13:00Z */, k3Mo, 1711929600000},
      {"calendar month", 1716210000000, Timeframe::Mo1, 1714521600000},
      {"hour before the epoch floors down", -1, Timeframe::H1, -3600000},
      {"month before the epoch", -1450800000 /* 1969-12-15 */, Timeframe::Mo1, -2678400000},
      {"quarter before the epoch", -1450800000, k3Mo, -7948800000},
      {"week floor saturates, then re-adds the Monday offset", kMin, Timeframe::W1, kMin + 345600000},
      {"no calendar date: 30-day month steps", kMax, Timeframe::Mo1, (kMax / 2592000000) * 2592000000},
  };
  for (const auto& c : cases) EXPECT_EQ(floor_to_timeframe_utc(c.time, c.tf), c.want) << c.what;
}

// Months are added on the calendar and the day is clamped to the length of the target month:
// December 31 plus two months would be February 30 and becomes the 29th, still at 23:00. Sums past
// the top of int64 stop at kMax instead of wrapping.
TEST(MarketClock, AddsCalendarMonthsAndSaturates) {
  struct Case {
    const char* what;
    std::int64_t time;
    Timeframe tf;
    std::int64_t want;
  } cases[] = {
      {"Jan 31 + 1M clamps to leap Feb 29", 1706695200000, Timeframe::Mo1, 1709200800000},
      {"Dec 31 + 2M clamps to Feb 29, time kept", 1704063600000, k2Mo, 1709247600000},
      {"fixed length", 1000, Timeframe::H1, 3601000},
      {"saturates at the top", kMax - 5, Timeframe::H1, kMax},
      {"no calendar date: 30-day months, saturating", kMax - 5, Timeframe::Mo1, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(add_timeframe(c.time, c.tf), c.want) << c.what;
}

// Values from the IANA rules: New York switched to daylight time on 2024-03-10 and back
// on 2024-11-03; Shanghai keeps UTC+8.
TEST(MarketClock, FloorsExchangeBucketsAcrossDstMonthEndsAndWeekends) {
  // Intraday buckets are counted from the 09:30 open, not from the full hour, so 10:45 falls into
  // 10:30. The start can lie after the time asked about: 08:00 before the market opens gives
  // 09:30, and 11:45 in the Chinese break gives 13:00. Chinese buckets count trading time only, so
  // the 4h bucket covers the whole day and 14:59 belongs to 09:30. Days, weeks and months also
  // start at 09:30 local time, with the date taken from the local calendar.
  struct Case {
    const char* what;
    Market market;
    std::int64_t time;
    Timeframe tf;
    std::int64_t want;
  } cases[] = {
      {"US 1h Fri 10:45 EST", Market::US, 1709912700000, Timeframe::H1, 1709911800000},
      {"US 1h Mon 10:45 EDT after the change", Market::US, 1710168300000, Timeframe::H1, 1710167400000},
      {"US 1h pre-market 08:00 joins 09:30", Market::US, 1710244800000, Timeframe::H1, 1710250200000},
      {"US 1h 17:10 falls into 16:30", Market::US, 1710277800000, Timeframe::H1, 1710275400000},
      {"US 4h 15:10 falls into 13:30", Market::US, 1710270600000, Timeframe::H4, 1710264600000},
      {"US 1h at 01:30 EDT on the fall-back day", Market::US, 1730611800000, Timeframe::H1, 1730644200000},
      {"US 1d on the spring-forward Sunday", Market::US, 1710086400000, Timeframe::D1, 1710077400000},
      {"US 1d of 2024-03-12 opens 13:30Z", Market::US, 1710264600000, Timeframe::D1, 1710250200000},
      {"US 1w Sunday 23:00 local is still last week", Market::US, 1710126000000, Timeframe::W1, 1709562600000},
      {"US 1w after fall-back opens Monday 09:30 EST", Market::US, 1730912400000, Timeframe::W1, 1730730600000},
      {"US 1M Mar 31 21:00 local (Apr 1 UTC)", Market::US, 1711933200000, Timeframe::Mo1, 1709303400000},
      {"US 30s keeps seconds", Market::US, 1710252045000, k30s, 1710252030000},
      {"CN 5m 13:02 into 13:00", Market::CN, 1710219720000, Timeframe::M5, 1710219600000},
      {"CN 5m 11:29 into 11:25", Market::CN, 1710214140000, Timeframe::M5, 1710213900000},
      {"CN 1h inside the break moves past it", Market::CN, 1710215100000, Timeframe::H1, 1710219600000},
      {"CN 2h 14:30 into 13:00", Market::CN, 1710225000000, Timeframe::H2, 1710219600000},
      {"CN 4h 14:59 into 09:30", Market::CN, 1710226740000, Timeframe::H4, 1710207000000},
      {"CN 30s keeps seconds", Market::CN, 1710207105000, k30s, 1710207090000},
      {"CN 1d Saturday still has its day", Market::CN, 1719626400000, Timeframe::D1, 1719624600000},
      {"CN 1M Jul 1 07:00 local (Jun 30 UTC)", Market::CN, 1719788400000, Timeframe::Mo1, 1719797400000},
      {"CN 1w Sunday 20:00 belongs to Monday before", Market::CN, 1719748800000, Timeframe::W1, 1719192600000},
      {"no calendar date comes back unchanged", Market::US, kMax, Timeframe::H1, kMax},
  };
  // The label is streamed because the bare millisecond values say little when a row fails.
  for (const auto& c : cases) EXPECT_EQ(floor_to_session_bucket(c.time, c.tf, c.market), c.want) << c.what;
}

// One instant reads as December 10 in New York and December 11 in Shanghai and UTC, so a text
// limited to the date still depends on the market. The date-only form drops the zone name along
// with the time.
TEST(MarketClock, TimesReadOnTheMarketsClock) {
  struct Case {
    Market market;
    std::int64_t time;
    bool date_only;
    const char* want;
  };
  const Case cases[] = {
      {Market::US, 1796947200000, false, "2026-12-10 19:00 America/New_York"},  // Friday 00:00 UTC
      {Market::US, 1796947200000, true, "2026-12-10"},
      {Market::US, 1781789400000, false, "2026-06-18 09:30 America/New_York"},  // summer time
      {Market::CN, 1796947200000, false, "2026-12-11 08:00 Asia/Shanghai"},
      {Market::CRYPTO, 1796947200000, false, "2026-12-11 00:00 UTC"},
      {Market::CRYPTO, -60000, false, "1969-12-31 23:59 UTC"},
      {Market::US, kMax, false, "9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(market_time_text(c.time, c.market, c.date_only), c.want) << c.want;
}

// The step is taken on the local calendar and converted back afterwards. Adding a flat 168 hours
// to Monday 09:30 EST would land on 10:30 EDT after the spring change, and in autumn on 08:30 EST.
TEST(MarketClock, NextLocalBucketKeepsWallClock) {
  struct Case {
    const char* what;
    Market market;
    std::int64_t time;
    Timeframe tf;
    std::int64_t want;
  } cases[] = {
      {"US week across spring-forward is 167 hours", Market::US, 1709562600000, Timeframe::W1, 1710163800000},
      {"US week across fall-back is 169 hours", Market::US, 1730122200000, Timeframe::W1, 1730730600000},
      {"US month Mar 1 -> Apr 1 09:30 EDT", Market::US, 1709303400000, Timeframe::Mo1, 1711978200000},
      {"CN month Jun 1 -> Jul 1 09:30", Market::CN, 1717205400000, Timeframe::Mo1, 1719797400000},
      {"no calendar date", Market::US, kMax, Timeframe::W1, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(next_local_bucket_start(c.time, c.tf, c.market), c.want) << c.what;
}

// From 20:00 local time on, a time counts toward the next weekday's session, so Friday evening
// leads to Monday. Earlier times keep their own date even on a weekend: Saturday 10:00 gives
// Saturday 09:30. One millisecond before 20:00 is still the same day.
TEST(MarketClock, UsSessionOpenMovesEveningsToNextWeekday) {
  struct Case {
    const char* what;
    std::int64_t time;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Fri 21:00 EST -> Mon 09:30 EDT", 1709949600000, 1710163800000},
      {"Sat 10:00 -> Sat 09:30", 1709996400000, 1709994600000},
      {"Tue 03:00 -> Tue 09:30", 1710226800000, 1710250200000},
      {"Fri 19:59:59.999 stays Friday", 1709945999999, 1709908200000},
      {"Sun 20:00 after fall-back -> Mon 09:30 EST", 1730682000000, 1730730600000},
      {"no calendar date", kMax, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(us_session_open_for(c.time), c.want) << c.what;
}

// A close is the end of trading within the bucket, not its start plus its length. US 15:30 plus
// one hour is cut at 16:00. The Chinese 90-minute bucket from 10:30 uses 60 minutes up to 11:30
// and the other 30 after 13:00, closing at 13:30, while the 2h bucket is full at 11:30 and ends
// there. Weeks and months close on their last weekday.
TEST(MarketClock, BucketCloseTimes) {
  struct Case {
    const char* what;
    Market market;
    std::int64_t start;
    Timeframe tf;
    // When set, replaces the regular closing time, as on a shortened day: the daily bucket then
    // ends at 13:00 instead of 16:00 New York time.
    std::optional<std::int64_t> session_close;
    std::int64_t want;
  } cases[] = {
      {"CN 1h 10:30 closes 11:30", Market::CN, 1710210600000, Timeframe::H1, {}, 1710214200000},
      {"CN 4h 09:30 closes 15:00", Market::CN, 1710207000000, Timeframe::H4, {}, 1710226800000},
      {"CN 90m 10:30 spans the break", Market::CN, 1710210600000, k90m, {}, 1710221400000},
      {"CN 2h 09:30 ends at the break", Market::CN, 1710207000000, Timeframe::H2, {}, 1710214200000},
      {"US 1h 15:30 closes 16:00", Market::US, 1710271800000, Timeframe::H1, {}, 1710273600000},
      {"US 1d closes 16:00", Market::US, 1710250200000, Timeframe::D1, {}, 1710273600000},
      {"US 1d given early close", Market::US, 1710250200000, Timeframe::D1, 1710262800000, 1710262800000},
      {"US 1w before spring-forward closes Fri 16:00 EST", Market::US, 1709562600000, Timeframe::W1, {},
       1709931600000},
      {"US 1w across fall-back closes Fri 16:00 EDT", Market::US, 1730122200000, Timeframe::W1, {}, 1730491200000},
      {"US 1M of March (ends on Sunday) closes Fri 29th", Market::US, 1709303400000, Timeframe::Mo1, {},
       1711742400000},
      {"CN 1w closes Fri 15:00", Market::CN, 1719192600000, Timeframe::W1, {}, 1719558000000},
      {"no calendar date", Market::US, kMax, Timeframe::W1, {}, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_close_ms(c.start, c.tf, c.market, c.session_close), c.want) << c.what;
  }
}

// A skipped wall time has no instant; a repeated one takes the earlier instant.
TEST(MarketClock, LocalTimesInDstGapsAndRepeats) {
  const auto* ny = detail::new_york_zone();
  ASSERT_NE(ny, nullptr);
  (void)detail::to_local_ms(ny, 1720000000000);  // a summer instant: the daylight interval is now cached
  // Local times are wall-clock readings counted in milliseconds as if they were UTC, so local
  // midnight is simply the day number times the length of a day.
  const std::int64_t mar10 = detail::days_from_civil(2024, 3, 10) * kMsPerDay;
  const std::int64_t nov3 = detail::days_from_civil(2024, 11, 3) * kMsPerDay;
  // Clocks jump from 02:00 to 03:00 that morning, so 02:30 never occurs and the answer is empty
  // rather than a nearby time.
  EXPECT_EQ(detail::local_to_utc_ms(ny, mar10 + 2 * 3600000 + 30 * 60000), std::nullopt);
  EXPECT_EQ(detail::local_to_utc_ms(ny, mar10 + 3 * 3600000), 1710054000000);  // 03:00 EDT
  EXPECT_EQ(detail::local_to_utc_ms(ny, nov3 + 90 * 60000), 1730611800000);    // 01:30 EDT, not EST
  // The second 01:30 maps to the same wall time as the first, so converting it back would give the
  // earlier instant: the round trip loses an hour there.
  EXPECT_EQ(detail::to_local_ms(ny, 1730615400000), nov3 + 90 * 60000);       // 01:30 EST reads back
}

// Conversions remember the last offset interval; walking across both changes in time
// order must agree with the zone rules at every step, in both directions.
TEST(MarketClock, CachedOffsetsAgreeWithZoneRulesAcrossChanges) {
  const auto* ny = detail::new_york_zone();
  ASSERT_NE(ny, nullptr);
  // The date library's reading of the same zone is the reference.
  const auto* ref = date::locate_zone("America/New_York");
  // Each walk starts more than two days before a change and runs for five days in quarter-hour
  // steps, so the remembered interval is used, left and replaced on the way.
  for (std::int64_t start : {std::int64_t{1709856000000} /* 2024-03-08 */, std::int64_t{1730332800000} /* 2024-10-31 */}) {
    for (std::int64_t t = start; t < start + 5 * 86400000LL; t += 15 * 60000) {
      const auto info = ref->get_info(date::sys_seconds{std::chrono::seconds{t / 1000}});
      const std::int64_t want_local = t + info.offset.count() * 1000;
      ASSERT_EQ(detail::to_local_ms(ny, t), want_local) << t;
      // want_local comes from a real instant, so it is never a skipped time. In the repeated hour
      // the library lists two offsets, the first being the one in force before the change, which
      // yields the earlier instant. That is why the expected value is computed from li.first and
      // not taken to be t.
      const auto li = ref->get_info(date::local_seconds{std::chrono::seconds{want_local / 1000}});
      ASSERT_EQ(detail::local_to_utc_ms(ny, want_local), want_local - li.first.offset.count() * 1000) << t;
    }
  }
}

}  // namespace
}  // namespace qx::math
