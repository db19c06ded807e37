// The zone reader against the date library's reading of the same system files, the
// closing rule of a zone file, and that a zone is read from its own file alone.
#include "qx/math/time_zone.hpp"

#include <gtest/gtest.h>

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "calendar.hpp"

namespace qx::math {
namespace {

using Kind = LocalZoneInfo::Kind;

// Counts seconds since 1970-01-01 as if the date were in UTC. Tests also pass the result to
// at_local, where the same number stands for a wall-clock reading without an offset.
std::int64_t utc_of(std::int64_t y, unsigned m, unsigned d, std::int64_t seconds_of_day = 0) {
  return detail::days_from_civil(y, m, d) * 86400 + seconds_of_day;
}

TEST(TimeZone, AgreesWithTheDateLibraryOnEveryChangeAndBetween) {
  // Both hemispheres, a zone without daylight time now and one that changed its rules.
  for (const char* name : {"America/New_York", "Asia/Shanghai", "Australia/Sydney", "Europe/London", "America/Sao_Paulo"}) {
    SCOPED_TRACE(name);
    const TimeZone* zone = find_time_zone(name);
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->name(), name);
    const auto* ref = date::locate_zone(name);
    // Every 61 hours and 7 minutes from 1920 (after each zone's local mean time) to
    // 2036: all phases of the day and the week.
    for (std::int64_t t = utc_of(1920, 1, 1); t < utc_of(2036, 12, 1); t += 61 * 3600 + 7 * 60) {
      const auto want = ref->get_info(date::sys_seconds{std::chrono::seconds{t}});
      const ZoneInterval got = zone->at_utc(t);
      // Assertions that end the test are used here because one wrong interval would otherwise fail
      // for a long run of samples.
      ASSERT_EQ(got.offset_s, want.offset.count()) << t;
      ASSERT_EQ(got.dst, want.save != std::chrono::minutes{0}) << t;
      // Intervals are half-open: the begin belongs to the interval, and the end belongs to the
      // next one.
      ASSERT_LE(got.begin_s, t);
      ASSERT_GT(got.end_s, t);
      // Wall times: each interval's reading of this instant's wall time.
      const std::int64_t local = t + got.offset_s;
      // This wall time comes from a real instant, so it may be repeated but cannot be skipped.
      // Skipped times are covered by the tests below.
      const auto lw = ref->get_info(date::local_seconds{std::chrono::seconds{local}});
      const LocalZoneInfo lg = zone->at_local(local);
      // Compares the numeric values of Kind, so the enumerators must stay in the order Unique,
      // Skipped, Repeated.
      ASSERT_EQ(static_cast<int>(lg.kind), lw.result == date::local_info::unique ? 0 : lw.result == date::local_info::nonexistent ? 1 : 2) << local;
      ASSERT_EQ(lg.first.offset_s, lw.first.offset.count()) << local;
      // The second interval has a meaning only if the wall time is skipped or repeated.
      if (lg.kind != Kind::Unique) {
        ASSERT_EQ(lg.second.offset_s, lw.second.offset.count()) << local;
      }
    }
  }
}

// On 10 March 2024 the clock jumps from 02:00 to 03:00, so 02:30 does not exist; on 3 November it
// goes back from 02:00 to 01:00, so 01:30 happens twice. In both cases first is the interval
// before the change and second the one after it. The rows next to the changes check that the
// edges, 03:00 and 02:00, are unique again.
TEST(TimeZone, SkippedAndRepeatedWallTimesAroundNewYorkChanges) {
  const TimeZone* ny = find_time_zone("America/New_York");
  ASSERT_NE(ny, nullptr);
  const std::int64_t mar10 = utc_of(2024, 3, 10);  // as a local day
  const std::int64_t nov3 = utc_of(2024, 11, 3);
  struct Case {
    std::int64_t local;
    Kind kind;
    std::int64_t first, second;
  } cases[] = {
      {mar10 + 1 * 3600 + 59 * 60, Kind::Unique, -18000, 0},
      {mar10 + 2 * 3600 + 30 * 60, Kind::Skipped, -18000, -14400},
      {mar10 + 3 * 3600, Kind::Unique, -14400, 0},
      {nov3 + 0 * 3600 + 59 * 60, Kind::Unique, -14400, 0},
      {nov3 + 1 * 3600 + 30 * 60, Kind::Repeated, -14400, -18000},
      {nov3 + 2 * 3600, Kind::Unique, -18000, 0},
  };
  for (const auto& c : cases) {
    const auto info = ny->at_local(c.local);
    EXPECT_EQ(info.kind, c.kind) << c.local;
    EXPECT_EQ(info.first.offset_s, c.first) << c.local;
    // The 0 in the Unique rows is a filler and is not compared.
    if (c.kind != Kind::Unique) {
      EXPECT_EQ(info.second.offset_s, c.second) << c.local;
    }
  }
}

// Instants after the last listed change are answered from the rule in the file's footer. Sydney
// has daylight time in January, so its daylight period runs across the new year, the opposite of
// New York's. Shanghai's rule has no daylight time and gives the same offset for good.
TEST(TimeZone, TheFilesClosingRuleGoesOnAfterItsLastChange) {
  const TimeZone* ny = find_time_zone("America/New_York");
  const TimeZone* sydney = find_time_zone("Australia/Sydney");
  const TimeZone* shanghai = find_time_zone("Asia/Shanghai");
  ASSERT_TRUE(ny && sydney && shanghai);
  struct Case {
    const TimeZone* zone;
    std::int64_t utc;
    std::int64_t offset;
  } cases[] = {
      {ny, utc_of(2045, 7, 1, 12 * 3600), -14400},
      {ny, utc_of(2045, 1, 15, 12 * 3600), -18000},
      // The second Sunday of March 2045 is the 12th: 02:00 EST is 07:00 UTC.
      {ny, utc_of(2045, 3, 12, 7 * 3600) - 1, -18000},
      {ny, utc_of(2045, 3, 12, 7 * 3600), -14400},
      {sydney, utc_of(2045, 1, 15), 39600},
      {sydney, utc_of(2045, 7, 15), 36000},
      {shanghai, utc_of(2300, 1, 1), 28800},
  };
  for (const auto& c : cases) EXPECT_EQ(c.zone->at_utc(c.utc).offset_s, c.offset) << c.zone->name() << " " << c.utc;
  // Asking at the very second of the change must return the new interval, whose bounds are worked
  // out from the rule for that year.
  const auto change = ny->at_utc(utc_of(2045, 3, 12, 7 * 3600));
  EXPECT_EQ(change.begin_s, utc_of(2045, 3, 12, 7 * 3600));
  EXPECT_EQ(change.end_s, utc_of(2045, 11, 5, 6 * 3600));  // first Sunday of November, 02:00 EDT
  // The rule has to serve wall-time lookups as well: 02:30 falls in the gap of 12 March, and 01:30
  // in the repeated hour of 5 November.
  EXPECT_EQ(ny->at_local(utc_of(2045, 3, 12, 2 * 3600 + 1800)).kind, Kind::Skipped);
  EXPECT_EQ(ny->at_local(utc_of(2045, 11, 5, 1 * 3600 + 1800)).kind, Kind::Repeated);
}

TEST(PosixZoneRule, ParsesEveryFormAndRefusesBrokenRules) {
  using Form = PosixZoneRule::Change::Form;
  {
    auto r = parse_posix_zone_rule("CST-8");
    ASSERT_TRUE(r) << r.error().message();
    // POSIX offsets count westwards, so "-8" means eight hours ahead of UTC and is stored with its
    // sign turned.
    EXPECT_EQ(r->std_offset_s, 28800);
    EXPECT_FALSE(r->has_dst);
  }
  {
    auto r = parse_posix_zone_rule("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->std_offset_s, -18000);
    // No daylight offset is written, so it defaults to one hour ahead of standard time.
    EXPECT_EQ(r->dst_offset_s, -14400);
    EXPECT_EQ(r->dst_start.form, Form::MonthWeekDay);
    EXPECT_EQ(r->dst_start.month, 3);
    EXPECT_EQ(r->dst_start.week, 2);
    EXPECT_EQ(r->dst_end.month, 11);
    // A change without a time happens at 02:00 local time, which is 7200 seconds.
    EXPECT_EQ(r->dst_end.time_s, 7200);
  }
  {
    auto r = parse_posix_zone_rule("<+0330>-3:30");
    ASSERT_TRUE(r) << r.error().message();
    // The name in angle brackets may contain digits and signs, but the offset comes from the text
    // after it: 3 * 3600 + 30 * 60 = 12600.
    EXPECT_EQ(r->std_offset_s, 12600);
  }
  {
    // Change times past midnight and before it, as the extended form allows.
    auto r = parse_posix_zone_rule("IST-2IDT,M3.4.4/26,M10.5.0");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dst_start.time_s, 26 * 3600);
    auto s = parse_posix_zone_rule("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1");
    ASSERT_TRUE(s) << s.error().message();
    // Minus two hours means 22:00 on the day before the named one, just as 26 means 02:00 on the
    // day after.
    EXPECT_EQ(s->dst_start.time_s, -7200);
    EXPECT_EQ(s->dst_offset_s, -7200);
  }
  {
    auto r = parse_posix_zone_rule("XXX-1YYY-2,J60/1,300");
    ASSERT_TRUE(r) << r.error().message();
    // The J form counts days from 1 and never counts 29 February, so day 60 is always 1 March. The
    // bare number counts from 0 and includes the leap day.
    EXPECT_EQ(r->dst_start.form, Form::Julian1);
    EXPECT_EQ(r->dst_start.day, 60);
    EXPECT_EQ(r->dst_end.form, Form::Julian0);
    EXPECT_EQ(r->dst_end.day, 300);
  }
  // In order: nothing at all, a name under three letters, no offset, month 13, a start without an
  // end, week 6, day 0 in the form that starts at 1, a short name in brackets, and text left over
  // after a complete rule.
  for (const char* bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.6.0,M11.1.0",
                          "EST5EDT,J0,J365", "<AB>5", "EST5EDT,M3.2.0,M11.1.0x"}) {
    EXPECT_FALSE(parse_posix_zone_rule(bad)) << bad;
  }
}

TEST(TimeZone, IsReadFromItsOwnFileOnlyAndNamesStayInsideTheDatabase) {
  // The process id keeps test runs that happen at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qx-zones-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Test");
  std::filesystem::copy_file("/usr/share/zoneinfo/America/New_York", dir / "Test" / "Copy",
                             std::filesystem::copy_options::overwrite_existing);
  { std::ofstream(dir / "Test" / "Broken") << "not a zone file"; }
  const char* before = std::getenv("TZDIR");
  // Copied before TZDIR is changed, because setenv may invalidate the text getenv points to. The
  // pointer is used later just to tell whether the variable was set.
  const std::string saved = before ? before : "";
  ::setenv("TZDIR", dir.c_str(), 1);
  const TimeZone* copy = find_time_zone("Test/Copy");
  const TimeZone* broken = find_time_zone("Test/Broken");
  const TimeZone* missing = find_time_zone("Test/Missing");
  const TimeZone* climbing = find_time_zone("../Test/Copy");
  // The file does exist at this path, so the refusal below is due to the form of the name.
  const TimeZone* absolute = find_time_zone((dir / "Test" / "Copy").string());
  // The environment is restored and the directory removed before the first assertion, since a
  // failing ASSERT leaves the function and would skip both.
  if (before) ::setenv("TZDIR", saved.c_str(), 1);
  else ::unsetenv("TZDIR");
  std::filesystem::remove_all(dir);

  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->at_utc(utc_of(2024, 7, 1)).offset_s, -14400);
  EXPECT_EQ(broken, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(climbing, nullptr);
  EXPECT_EQ(absolute, nullptr);
  // Kept for the process: the file is gone, the zone stays.
  EXPECT_EQ(find_time_zone("Test/Copy"), copy);
}

TEST(TimeZone, RefusesFilesThatAreNotZones) {
  auto empty = TimeZone::from_tzif("X", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ZoneError::Kind::NotTzif);
  EXPECT_EQ(empty.error().message(), "the zone file of X is not a TZif file");
  EXPECT_FALSE(TimeZone::from_tzif("X", "TZif2"));
  std::ifstream in("/usr/share/zoneinfo/Asia/Shanghai", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Guards the cuts below, which subtract from the size.
  ASSERT_GT(bytes.size(), 100u);
  // The uncut bytes must pass first, so that the failures below are due to the cuts.
  EXPECT_TRUE(TimeZone::from_tzif("Asia/Shanghai", bytes));
  // Ends the data after the 44-byte header, in the middle, and inside the footer.
  for (std::size_t cut : {std::size_t{44}, bytes.size() / 2, bytes.size() - 2}) {
    EXPECT_FALSE(TimeZone::from_tzif("Asia/Shanghai", bytes.substr(0, cut))) << cut;
  }
  // The footer without its closing line break: the file ends too early.
  auto cut_footer = TimeZone::from_tzif("Asia/Shanghai", bytes.substr(0, bytes.size() - 2));
  ASSERT_FALSE(cut_footer);
  // The cut also shortens the rule text, yet the error is truncation: the missing line break is
  // reported rather than a bad rule.
  EXPECT_EQ(cut_footer.error(), ZoneError::truncated("Asia/Shanghai"));
  EXPECT_EQ(cut_footer.error().message(), "the zone file of Asia/Shanghai is truncated");
  // A footer rule the rule reader refuses fails the whole zone with the rule's text.
  const std::size_t footer = bytes.rfind('\n', bytes.size() - 2);
  auto bad_rule = TimeZone::from_tzif("Asia/Shanghai", bytes.substr(0, footer + 1) + "<AB>5\n");
  ASSERT_FALSE(bad_rule);
  EXPECT_EQ(bad_rule.error(), ZoneError::rule("<AB>5"));
  EXPECT_EQ(bad_rule.error().message(), "invalid POSIX time-zone rule '<AB>5'");
}

}  // namespace
}  // namespace qx::math
