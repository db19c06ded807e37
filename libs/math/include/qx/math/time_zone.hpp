#pragma once
// One time zone's rules, read from the system's zone file (TZif, RFC 8536) the first time
// the zone is asked for: only the zones in use are ever read, and nothing scans the
// whole database.
//
//   const math::TimeZone* ny = math::find_time_zone("America/New_York");  // null: missing
//   auto at = ny->at_utc(utc_seconds);        // offset, and the interval it holds for
//   auto wall = ny->at_local(local_seconds);  // unique, skipped or repeated wall time
//
// Before the file's first transition the zone keeps its first offset; after the last
// one the file's closing rule (a POSIX TZ string such as "EST5EDT,M3.2.0,M11.1.0") goes
// on, or the last offset stays when there is none.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace qx::math {

// An offset from UTC and the UTC interval [begin_s, end_s) over which it holds.
struct ZoneInterval {
  std::int64_t begin_s = std::numeric_limits<std::int64_t>::min();
  std::int64_t end_s = std::numeric_limits<std::int64_t>::max();
  std::int64_t offset_s = 0;
  bool dst = false;
};

// What a wall-clock time is in a zone: one instant (Unique, `first`), none because a
// change skipped it (Skipped: `first` before the change, `second` after), or two because
// a change repeated it (Repeated: `first` the earlier, `second` the later interval).
struct LocalZoneInfo {
  enum class Kind { Unique, Skipped, Repeated };
  Kind kind = Kind::Unique;
  ZoneInterval first;
  ZoneInterval second;
};

// The rule a zone file's footer gives for times after its last transition: standard
// offset, and optionally a daylight offset with the two changes of each year.
struct PosixZoneRule {
  struct Change {
    enum class Form { Julian1, Julian0, MonthWeekDay };
    Form form = Form::MonthWeekDay;
    int day = 0;      // Julian1: 1..365; Julian0: 0..365; MonthWeekDay: weekday 0 (Sunday)..6
    int month = 0;    // MonthWeekDay: 1..12
    int week = 0;     // MonthWeekDay: 1..5, 5 meaning the last
    std::int64_t time_s = 2 * 3600;  // local time of the change (may be negative or past 24h)
  };
  std::int64_t std_offset_s = 0;  // east of UTC
  bool has_dst = false;
  std::int64_t dst_offset_s = 0;
  Change dst_start;  // in local standard time
  Change dst_end;    // in local daylight time
};

// Why a zone could not be read. A zone that fails is treated as missing, so the text
// only ever reaches a diagnostic; the kind says which check refused it.
struct ZoneError {
  enum class Kind : std::uint8_t {
    Rule,        // "invalid POSIX time-zone rule '<text>'", also for a zone file's footer
    NotTzif,     // "the zone file of <name> is not a TZif file"
    Damaged,     // "... is damaged": a second header or a type index that does not hold
    Truncated,   // "... is truncated"
    OutOfOrder,  // "... is out of order": transitions not ascending
  };

  Kind kind = Kind::Rule;
  std::string text;

  const std::string& message() const { return text; }

  static ZoneError rule(std::string_view rule_text) {
    return {Kind::Rule, "invalid POSIX time-zone rule '" + std::string(rule_text) + "'"};
  }
  static ZoneError not_tzif(std::string_view zone) { return file(Kind::NotTzif, zone, "not a TZif file"); }
  static ZoneError damaged(std::string_view zone) { return file(Kind::Damaged, zone, "damaged"); }
  static ZoneError truncated(std::string_view zone) { return file(Kind::Truncated, zone, "truncated"); }
  static ZoneError out_of_order(std::string_view zone) { return file(Kind::OutOfOrder, zone, "out of order"); }

  bool operator==(const ZoneError&) const = default;

 private:
  static ZoneError file(Kind kind, std::string_view zone, std::string_view why) {
    return {kind, "the zone file of " + std::string(zone) + " is " + std::string(why)};
  }
};

// Parses a POSIX TZ string ("CST-8", "EST5EDT,M3.2.0,M11.1.0", "<+0330>-3:30").
tl::expected<PosixZoneRule, ZoneError> parse_posix_zone_rule(std::string_view text);

class TimeZone {
 public:
  // The zone from the bytes of its TZif file.
  static tl::expected<TimeZone, ZoneError> from_tzif(std::string name, std::string_view tzif);

  const std::string& name() const { return name_; }
  ZoneInterval at_utc(std::int64_t utc_s) const;
  LocalZoneInfo at_local(std::int64_t local_s) const;

 private:
  struct Transition {
    std::int64_t at_s;
    std::int64_t offset_s;
    bool dst;
  };
  ZoneInterval after_last(std::int64_t utc_s) const;

  std::string name_;
  ZoneInterval before_first_;            // the offset before the first transition
  std::vector<Transition> transitions_;  // ascending
  bool has_rule_ = false;
  PosixZoneRule rule_;
};

// The named zone from the system database ($TZDIR, else /usr/share/zoneinfo), read on
// first use and kept for the process; null when it is missing or unreadable.
const TimeZone* find_time_zone(std::string_view name);

}  // namespace qx::math
