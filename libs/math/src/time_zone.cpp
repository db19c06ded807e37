/*
 * Finds the UTC offset in force at a UTC instant or at a local wall time, using the transition
 * table of a TZif file and the POSIX rule in its footer. from_tzif builds the zone; at_utc
 * searches the table and passes instants beyond its end to after_last, which works out the rule's
 * changes for the years around. at_local has no table of its own: it collects intervals from
 * at_utc and tests the wall time against each. find_time_zone loads zones by name and keeps them,
 * failures included, in one map guarded by a mutex.
 */
#include "qx/math/time_zone.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "calendar.hpp"

namespace qx::math {

namespace {

using Change = PosixZoneRule::Change;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kDayS = 86400;

// ---- the POSIX TZ string -------------------------------------------------------------

struct Cursor {
  std::string_view s;
  std::size_t at = 0;
  bool done() const { return at >= s.size(); }
  // Returns a null character at the end, so callers can test the next character without checking
  // done() first.
  char peek() const { return done() ? '\0' : s[at]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Stops after max_digits and leaves the rest unread: "1234" with a limit of 3 gives 123 with the 4
// still to come. The small limits passed here also keep the int from overflowing.
std::optional<int> read_number(Cursor& c, int max_digits) {
  int value = 0, digits = 0;
  while (is_digit(c.peek()) && digits < max_digits) {
    value = value * 10 + (c.s[c.at++] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// An abbreviation: three or more letters, or anything but '>' between '<' and '>'.
bool read_name(Cursor& c) {
  if (c.eat('<')) {
    const auto end = c.s.find('>', c.at);
    // The quoted form needs three characters as well: "<+03>" is accepted, "<03>" is not.
    if (end == std::string_view::npos || end - c.at < 3) return false;
    c.at = end + 1;
    return true;
  }
  const auto start = c.at;
  while (is_alpha(c.peek())) ++c.at;
  return c.at - start >= 3;
}

// [+-]hh[:mm[:ss]], hours up to 167 (the RFC 8536 extension of the change times).
std::optional<std::int64_t> read_clock(Cursor& c, bool allow_sign) {
  std::int64_t sign = 1;
  if (allow_sign) {
    if (c.eat('-')) sign = -1;
    else c.eat('+');
  }
  auto h = read_number(c, 3);
  if (!h || *h > 167) return std::nullopt;
  std::int64_t total = *h * 3600;
  if (c.eat(':')) {
    auto m = read_number(c, 2);
    if (!m || *m > 59) return std::nullopt;
    total += *m * 60;
    if (c.eat(':')) {
      auto s = read_number(c, 2);
      if (!s || *s > 59) return std::nullopt;
      total += *s;
    }
  }
  // The sign covers minutes and seconds too: "-3:30" gives -(10800 + 1800) = -12600.
  return sign * total;
}

// Reads "Jn", "n" or "Mm.w.d", each with an optional "/time". "M3.2.0/2" gives month 3, week 2,
// day 0 (Sunday) and 7200 seconds. Without the slash, time_s keeps the value a new Change starts
// with.
std::optional<Change> read_change(Cursor& c) {
  Change ch;
  if (c.eat('J')) {
    auto n = read_number(c, 3);
    if (!n || *n < 1 || *n > 365) return std::nullopt;
    ch.form = Change::Form::Julian1;
    ch.day = *n;
  } else if (c.eat('M')) {
    auto m = read_number(c, 2);
    if (!m || *m < 1 || *m > 12 || !c.eat('.')) return std::nullopt;
    auto w = read_number(c, 1);
    if (!w || *w < 1 || *w > 5 || !c.eat('.')) return std::nullopt;
    auto d = read_number(c, 1);
    if (!d || *d > 6) return std::nullopt;
    ch.form = Change::Form::MonthWeekDay;
    ch.month = *m;
    ch.week = *w;
    ch.day = *d;
  } else {
    auto n = read_number(c, 3);
    // This form is zero-based and counts February 29th, so 365 is the last day of a leap year and
    // falls on the next January 1st in a common year.
    if (!n || *n > 365) return std::nullopt;
    ch.form = Change::Form::Julian0;
    ch.day = *n;
  }
  if (c.eat('/')) {
    auto t = read_clock(c, true);
    if (!t) return std::nullopt;
    ch.time_s = *t;
  }
  return ch;
}

// ---- applying the rule ---------------------------------------------------------------

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of the change's date in year `y`.
std::int64_t change_day(const Change& ch, std::int64_t y) {
  const std::int64_t jan1 = detail::days_from_civil(y, 1, 1);
  switch (ch.form) {
    case Change::Form::Julian1:
      // February 29th is never counted: day 60 is always March 1st.
      return jan1 + ch.day - 1 + (leap_year(y) && ch.day >= 60 ? 1 : 0);
    case Change::Form::Julian0:
      return jan1 + ch.day;
    case Change::Form::MonthWeekDay: {
      const auto month = static_cast<unsigned>(ch.month);
      const std::int64_t first = detail::days_from_civil(y, month, 1);
      const auto first_wd = static_cast<int>(detail::weekday_from_days(first));
      // Steps from the 1st to the first wanted weekday, then adds whole weeks. For M3.2.0 in 2024,
      // March 1st is a Friday (5), so 1 + (0 - 5 + 7) % 7 + 7 = 10, March 10th.
      std::int64_t day = 1 + (ch.day - first_wd + 7) % 7 + static_cast<std::int64_t>(ch.week - 1) * 7;
      // Week 5 means the last such weekday, so a date past the month's end steps back a week.
      // M10.5.0 in 2024 first gives 34, then October 27th.
      const auto last = static_cast<std::int64_t>(detail::last_day_of_month(y, month));
      while (day > last) day -= 7;
      return first + day - 1;
    }
  }
  return jan1;
}

struct RulePoint {
  std::int64_t at_s;  // UTC
  bool dst;           // whether daylight time holds from here
};

// The rule's changes of the years y-1 .. y+1, in time order.
std::vector<RulePoint> rule_points(const PosixZoneRule& r, std::int64_t y) {
  std::vector<RulePoint> out;
  for (std::int64_t year = y - 1; year <= y + 1; ++year) {
    // Change times are wall times in the offset that holds just before the change, so the start is
    // converted with the standard offset and the end with the daylight one. A 02:00 start at UTC-5
    // is 7200 + 18000 = 25200 seconds, 07:00 UTC.
    out.push_back({change_day(r.dst_start, year) * kDayS + r.dst_start.time_s - r.std_offset_s, true});
    out.push_back({change_day(r.dst_end, year) * kDayS + r.dst_end.time_s - r.dst_offset_s, false});
  }
  // Where summer spans the new year, the end comes before the start within a year, so push order
  // is not time order. Stability matters for ties: under "EST5EDT,0/0,J365/25" each year's end
  // meets the next year's start at 05:00 UTC, and the start must stay last so that daylight time
  // continues.
  std::stable_sort(out.begin(), out.end(), [](const RulePoint& a, const RulePoint& b) { return a.at_s < b.at_s; });
  return out;
}

// ---- the TZif file ---------------------------------------------------------------------

struct Reader {
  std::string_view b;
  std::size_t at = 0;
  bool ok = true;
  // A failure sticks: later reads return zero and do not advance, so a caller can read a whole run
  // of fields and check ok once. As at does not pass b.size(), the subtraction cannot wrap.
  bool need(std::size_t n) {
    if (!ok || b.size() - at < n) ok = false;
    return ok;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    at += 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  std::int64_t i64() {
    // Two separate statements fix the order of the reads; inside one expression the halves could
    // be read in either order.
    const std::uint64_t hi = u32();
    const std::uint64_t lo = u32();
    return static_cast<std::int64_t>((hi << 32) | lo);
  }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(b[at++]);
  }
  void skip(std::size_t n) {
    if (need(n)) at += n;
  }
};

struct Header {
  char version = 0;
  std::uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

bool read_header(Reader& r, Header& h) {
  if (!r.need(44) || r.b.substr(r.at, 4) != "TZif") return false;
  h.version = r.b[r.at + 4];
  // Passes the magic, the version and the reserved bytes. The six counts that follow take 24
  // bytes, which makes up the 44 checked above.
  r.skip(20);
  h.isut = r.u32();
  h.isstd = r.u32();
  h.leap = r.u32();
  h.time = r.u32();
  h.type = r.u32();
  h.chars = r.u32();
  // At least one type is required because from_tzif reads types[0] without a further check.
  return r.ok && h.type > 0;
}

}  // namespace

tl::expected<PosixZoneRule, ZoneError> parse_posix_zone_rule(std::string_view text) {
  const auto bad = [&] { return tl::unexpected(ZoneError::rule(text)); };
  Cursor c{text};
  PosixZoneRule r;
  if (!read_name(c)) return bad();
  auto std_west = read_clock(c, true);
  if (!std_west) return bad();
  // POSIX counts offsets as positive to the west, so "EST5" becomes -18000 here.
  r.std_offset_s = -*std_west;
  if (c.done()) return r;
  if (!read_name(c)) return bad();
  r.has_dst = true;
  // Daylight time is one hour ahead of standard time unless the string gives its own offset.
  r.dst_offset_s = r.std_offset_s + 3600;
  if (!c.done() && c.peek() != ',') {
    auto dst_west = read_clock(c, true);
    if (!dst_west) return bad();
    r.dst_offset_s = -*dst_west;
  }
  if (c.done()) {
    // No changes named: the United States' rules, as the C library assumes.
    r.dst_start = Change{Change::Form::MonthWeekDay, 0, 3, 2, 7200};
    // With the line above, this means the second Sunday of March and the first Sunday of November,
    // both at 02:00 wall time.
    r.dst_end = Change{Change::Form::MonthWeekDay, 0, 11, 1, 7200};
    return r;
  }
  if (!c.eat(',')) return bad();
  auto start = read_change(c);
  if (!start || !c.eat(',')) return bad();
  auto end = read_change(c);
  // Text left over after the second change makes the whole rule invalid.
  if (!end || !c.done()) return bad();
  r.dst_start = *start;
  r.dst_end = *end;
  return r;
}

tl::expected<TimeZone, ZoneError> TimeZone::from_tzif(std::string name, std::string_view tzif) {
  const auto bad = [&](ZoneError (*make)(std::string_view)) { return tl::unexpected(make(name)); };
  Reader r{tzif};
  Header h;
  if (!read_header(r, h)) return bad(ZoneError::not_tzif);
  const bool v2 = h.version >= '2';
  // In the 32-bit block a transition takes 4 + 1 bytes, a type 4 + 1 + 1 and a leap second entry 4
  // + 4.
  if (v2) {
    // The 32-bit block comes first; the 64-bit one after it is complete.
    r.skip(std::size_t{h.time} * 5 + std::size_t{h.type} * 6 + h.chars + std::size_t{h.leap} * 8 + h.isstd + h.isut);
    // Overwrites h, so from here on the counts describe the 64-bit block.
    if (!read_header(r, h)) return bad(ZoneError::damaged);
  }
  const std::size_t time_size = v2 ? 8 : 4;
  // Checked before the vectors are sized, so a header with huge counts fails here and does not
  // trigger a huge allocation.
  if (!r.need(std::size_t{h.time} * (time_size + 1) + std::size_t{h.type} * 6)) return bad(ZoneError::truncated);
  std::vector<std::int64_t> times(h.time);
  // The cast to a signed 32-bit value keeps times before 1970 negative when they are widened.
  for (auto& t : times) t = v2 ? r.i64() : static_cast<std::int32_t>(r.u32());
  std::vector<std::uint8_t> index(h.time);
  for (auto& i : index) i = r.u8();
  struct Type {
    std::int64_t offset;
    bool dst;
  };
  std::vector<Type> types(h.type);
  for (auto& t : types) {
    t.offset = static_cast<std::int32_t>(r.u32());
    t.dst = r.u8() != 0;
    r.u8();  // abbreviation index
  }
  r.skip(h.chars + std::size_t{h.leap} * (time_size + 4) + h.isstd + h.isut);
  // One check covers all the reads and skips since the header, because a failed read keeps ok
  // false.
  if (!r.ok) return bad(ZoneError::truncated);

  TimeZone zone;
  // A copy: the checks below still name the zone in their errors.
  zone.name_ = name;
  // Type 0 describes the time before the first transition, and all time if the table is empty and
  // there is no rule.
  zone.before_first_.offset_s = types[0].offset;
  zone.before_first_.dst = types[0].dst;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (index[i] >= types.size()) return bad(ZoneError::damaged);
    // Times must rise strictly, since at_utc does a binary search over them and uses each one as
    // the end of the interval before.
    if (!zone.transitions_.empty() && times[i] <= zone.transitions_.back().at_s) return bad(ZoneError::out_of_order);
    zone.transitions_.push_back({times[i], types[index[i]].offset, types[index[i]].dst});
  }
  zone.before_first_.end_s = zone.transitions_.empty() ? kMax : zone.transitions_.front().at_s;

  // The footer stands between two newlines. Data that ends right after the block, or an empty
  // footer, leaves the zone without a rule, and its last offset then holds on.
  if (v2 && r.need(1) && tzif[r.at] == '\n') {
    const auto end = tzif.find('\n', r.at + 1);
    if (end == std::string_view::npos) return bad(ZoneError::truncated);
    const auto footer = tzif.substr(r.at + 1, end - r.at - 1);
    if (!footer.empty()) {
      auto rule = parse_posix_zone_rule(footer);
      if (!rule) return tl::unexpected(rule.error());
      zone.rule_ = *rule;
      zone.has_rule_ = true;
    }
  }
  return zone;
}

ZoneInterval TimeZone::after_last(std::int64_t utc_s) const {
  // Intervals found by the rule must not reach back past the last table entry, as earlier times
  // belong to the table.
  const std::int64_t floor = transitions_.empty() ? kMin : transitions_.back().at_s;
  ZoneInterval out;
  out.begin_s = floor;
  if (!has_rule_) {
    out.offset_s = transitions_.empty() ? before_first_.offset_s : transitions_.back().offset_s;
    out.dst = transitions_.empty() ? before_first_.dst : transitions_.back().dst;
    return out;
  }
  out.offset_s = rule_.std_offset_s;
  if (!rule_.has_dst) return out;
  // The year is taken in standard time. Near New Year it may differ from the year in daylight
  // time, which the neighbouring years in rule_points make up for.
  const std::int64_t year = detail::civil_from_days(floor_div(utc_s + rule_.std_offset_s, kDayS)).year;
  const auto points = rule_points(rule_, year);
  // The change at or before the instant decides; the years around it always hold one.
  auto next = std::upper_bound(points.begin(), points.end(), utc_s,
                               [](std::int64_t t, const RulePoint& p) { return t < p.at_s; });
  if (next != points.begin()) {
    const RulePoint& at = *std::prev(next);
    out.begin_s = std::max(floor, at.at_s);
    out.dst = at.dst;
    out.offset_s = at.dst ? rule_.dst_offset_s : rule_.std_offset_s;
  }
  if (next != points.end()) out.end_s = next->at_s;
  return out;
}

ZoneInterval TimeZone::at_utc(std::int64_t utc_s) const {
  // A zone with no transitions but with a rule is governed by the rule for all time, so
  // before_first_ does not apply to it.
  if (transitions_.empty() || utc_s < transitions_.front().at_s) {
    if (transitions_.empty() && has_rule_) return after_last(utc_s);
    return before_first_;
  }
  // An instant equal to a transition already belongs to the new interval, as intervals include
  // their begin and exclude their end.
  auto next = std::upper_bound(transitions_.begin(), transitions_.end(), utc_s,
                               [](std::int64_t t, const Transition& x) { return t < x.at_s; });
  if (next == transitions_.end()) return after_last(utc_s);
  const Transition& at = *std::prev(next);
  return ZoneInterval{at.at_s, next->at_s, at.offset_s, at.dst};
}

LocalZoneInfo TimeZone::at_local(std::int64_t local_s) const {
  // Offsets stay within a day of UTC and changes lie days apart, so the intervals that
  // could hold this wall time are those met within two days around it.
  std::vector<ZoneInterval> near;
  // Saturating arithmetic clamps times near the int64 limits, where plain subtraction would
  // overflow.
  std::int64_t t = sat_sub(local_s, 2 * kDayS);
  const std::int64_t until = sat_add(local_s, 2 * kDayS);
  for (int guard = 0; guard < 16; ++guard) {
    const ZoneInterval z = at_utc(t);
    near.push_back(z);
    if (z.end_s == kMax || z.end_s > until) break;
    // Each interval starts where the last one ended, so near is in time order and has no gaps.
    t = z.end_s;
  }
  std::vector<const ZoneInterval*> fits;
  for (const auto& z : near) {
    // Converts the wall time with each interval's own offset and keeps the interval if the result
    // falls inside it. In New York on 2024-11-03, 01:30 gives 05:30 UTC as EDT and 06:30 UTC as
    // EST; the change is at 06:00, so both fit.
    const std::int64_t utc = sat_sub(local_s, z.offset_s);
    if (utc >= z.begin_s && utc < z.end_s) fits.push_back(&z);
  }
  LocalZoneInfo info;
  if (fits.size() == 1) {
    info.first = *fits[0];
    return info;
  }
  if (fits.size() >= 2) {
    info.kind = LocalZoneInfo::Kind::Repeated;
    info.first = *fits[0];
    info.second = *fits[1];
    return info;
  }
  // Skipped: the interval the wall time would have ended and the one after the change.
  info.kind = LocalZoneInfo::Kind::Skipped;
  for (std::size_t i = 0; i + 1 < near.size(); ++i) {
    // Looks for the change that jumps over the wall time. For 02:30 on 2024-03-10 in New York, EST
    // gives 07:30 UTC, past its end at 07:00, and EDT gives 06:30, before its begin at 07:00.
    if (sat_sub(local_s, near[i].offset_s) >= near[i].end_s &&
        sat_sub(local_s, near[i + 1].offset_s) < near[i + 1].begin_s) {
      info.first = near[i];
      info.second = near[i + 1];
      return info;
    }
  }
  // No neighbouring pair matched, so the outermost intervals are reported.
  info.first = near.front();
  info.second = near.back();
  return info;
}

// Returns null for a name that cannot be loaded. Entries are not erased or replaced here and each
// zone has its own heap object, so a returned pointer stays valid as the map grows.
const TimeZone* find_time_zone(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TimeZone>, std::less<>> zones;
  // Held while the file is read as well, so two threads asking for the same new name load it once.
  std::lock_guard lock(mutex);
  if (auto it = zones.find(name); it != zones.end()) return it->second.get();
  // A name is a path below the database: never absolute, never climbing out of it.
  const bool safe = !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return is_alpha(c) || is_digit(c) || c == '/' || c == '_' || c == '-' || c == '+';
                    });
  std::unique_ptr<TimeZone> zone;
  if (safe) {
    // Read only when a name is first looked up; a later change of TZDIR does not affect names
    // already in the map. An empty value counts as unset.
    const char* dir = std::getenv("TZDIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // The parse error is dropped here, so a damaged file looks the same to the caller as a
      // missing one.
      if (auto parsed = TimeZone::from_tzif(std::string(name), bytes)) zone = std::make_unique<TimeZone>(std::move(*parsed));
    }
  }
  // Taken before the move below, which leaves zone empty.
  const TimeZone* found = zone.get();
  // A missing zone is remembered too: asking again never touches the disk.
  zones.emplace(std::string(name), std::move(zone));
  return found;
}

}  // namespace qx::math
