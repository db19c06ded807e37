// What both Eastmoney adapters read alike: kline rows and quote-list numbers.

#include "qx/adapters/eastmoney/eastmoney_common.hpp"

#include "eastmoney/eastmoney_quote_list.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <date/date.h>

#include "qx/adapters/eastmoney/eastmoney_cn_klines.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerMinute;
// Twelve hours in ms: 12 * 60 * 60 * 1000.
constexpr std::int64_t kNoonMs = 43200000;

// Reads 1 to `max_digits` digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
  // The digit cap keeps v far from overflow, and it leaves a surplus digit unread, so the caller's
  // next separator or end-of-text test refuses it.
  std::size_t n = 0;
  std::int64_t v = 0;
  while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  // Written even when no digit was found, in which case it is 0; callers must test the result
  // before using it.
  out = v;
  return n > 0;
}

// Moves pos only on a match, so a failed call leaves it on the offending character.
bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// 09:30 New York of a calendar date. Noon UTC of the date lies on the same New York
// date, so the New York open of that instant is the one of the date.
std::optional<std::int64_t> new_york_open_of(const date::year_month_day& ymd) {
  // Days since 1970-01-01, so 1970-01-02 gives 1 and the instant asked about is 86400000 +
  // 43200000 = 129600000.
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  return ny_regular_open_at(days * math::kMsPerDay + kNoonMs);
}

// "%Y-%m-%d" (09:30 on the market's clock) or "%Y-%m-%d %H:%M" (Shanghai), the whole
// text, as a UTC instant.
std::optional<std::int64_t> parse_row_time(std::string_view text, bool with_time, Market market) {
  std::size_t pos = 0;
  bool negative = false;
  // A leading sign is read but earns nothing: plus is skipped, and minus makes the year negative,
  // which the range test below refuses.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // hh and mm start at 09:30, the time a date-only row keeps when it takes the Shanghai path.
  std::int64_t y = 0, m = 0, d = 0, hh = 9, mm = 30;
  if (!read_digits(text, pos, 6, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, m) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, d))
    return std::nullopt;
  if (with_time) {
    if (!expect(text, pos, ' ') || !read_digits(text, pos, 2, hh) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, mm))
      return std::nullopt;
  }
  // Anything left over refuses the text, so "2024-01-02 10:30:00" fails on its seconds.
  if (pos != text.size()) return std::nullopt;
  if (negative) y = -y;
  if (hh > 23 || mm > 59) return std::nullopt;
  const date::year_month_day ymd{date::year{static_cast<int>(y)}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 30 February. The year is tested on y itself because date::year
  // stores a short, where 67560 could wrap to 2024 and look valid.
  if (!ymd.ok() || y < 1 || y > 9999) return std::nullopt;
  // Only date-only US rows use the New York open, which moves with daylight saving; US rows with a
  // time are on the Shanghai clock like the others.
  if (!with_time && market == Market::US) return new_york_open_of(ymd);
  return shanghai_local_to_utc(static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m),
                               static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(hh),
                               static_cast<std::uint32_t>(mm));
}

std::optional<double> parse_number(std::string_view s) {
  // from_chars takes no leading plus, so one is dropped here. In "+-5" it stays, so the parse
  // fails instead of reading -5.
  if (!s.empty() && s.front() == '+' && (s.size() == 1 || s[1] != '-')) s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12.5x" stops early and is refused, as is a value out of a
  // double's range.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

// All or nothing: the first row that can't be read fails the whole call, with that row quoted
// after the caller's prefix. No rows give an empty list.
MarketResult<std::vector<Bar>> parse_em_kline_rows(std::span<const std::string> rows, std::uint32_t klt,
                                                const EmRowRules& rules) {
  const auto fault = [&](const std::string& row) {
    return tl::unexpected(MarketError::parse(std::string(rules.fault_prefix) + row));
  };
  std::vector<Bar> bars;
  bars.reserve(rows.size());
  std::vector<std::string_view> fields;
  for (const std::string& row : rows) {
    // The fields are views into the current row, so they are cleared before the next one. Empty
    // fields between commas are kept, which holds the columns in place.
    fields.clear();
    std::string_view rest = row;
    for (;;) {
      const std::size_t comma = rest.find(',');
      fields.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // One time and five numbers are needed; further columns are ignored.
    if (fields.size() < 6) return fault(row);
    const std::string_view when = unicode::trim_white_space(fields[0]);
    // A plain date such as "2024-01-02" has exactly 10 characters, so anything longer must carry a
    // time.
    auto time = parse_row_time(when, when.size() > 10, rules.market);
    if (!time) return fault(row);
    // With klt 5 a row stamped 10:30 becomes the bar that opens at 10:25. Daily rows, klt 101,
    // match no branch and keep the market's open.
    std::int64_t t = *time;
    // Intraday rows name the end of their bar; longer ones any day of their bucket.
    if (klt < 100) t = math::sat_sub(t, static_cast<std::int64_t>(klt) * kMsPerMinute);
    else if (klt == 102) t = math::floor_to_session_bucket(t, Timeframe::W1, rules.market);
    else if (klt == 103) t = math::floor_to_session_bucket(t, Timeframe::Mo1, rules.market);
    double v[5];
    for (std::size_t i = 0; i < 5; ++i) {
      auto n = parse_number(fields[i + 1]);
      if (!n) return fault(row);
      v[i] = *n;
    }
    // The US service reports halted and thin listings with empty or negative volumes.
    if (rules.zero_bad_volume && !(v[4] > 0)) v[4] = 0;
    // The row's second number moves to fourth place: 10,12,13,9,500 becomes Bar{t, 10, 13, 9, 12,
    // 500}.
    const Bar bar{t, v[0], v[2], v[3], v[1], v[4]};
    if (!bar.is_valid()) return fault(row);
    bars.push_back(bar);
  }
  // Must follow the bucket flooring, which can give two rows the same time.
  sort_unique_by_time(bars);
  return bars;
}

// Expects bars in ascending time. A full reply may have been cut in mid-week by the row count, so
// its first week can't be trusted to be whole; a shorter reply was not cut and is left alone. Five
// rows asked and Wed, Thu, Fri, Mon, Tue received leaves Mon and Tue.
void drop_unconfirmable_first_week(std::vector<Bar>& bars, std::uint64_t rows_asked, Market market) {
  if (bars.empty() || bars.size() < rows_asked) return;
  const std::int64_t first_week = math::floor_to_session_bucket(bars.front().time, Timeframe::W1, market);
  const auto later = std::find_if(bars.begin(), bars.end(), [&](const Bar& b) {
    return math::floor_to_session_bucket(b.time, Timeframe::W1, market) != first_week;
  });
  // When all bars share one week nothing is erased, so the page never becomes empty here.
  if (later != bars.end()) bars.erase(bars.begin(), later);
}

std::optional<double> em_quote_number(const json::JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  return v.number_as_f64();
}

std::optional<double> em_finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::optional<std::int64_t> em_quote_time_ms(const json::JsonValue& v) {
  // Only the unsigned kind passes, so negative numbers, fractions and text give no time.
  if (v.kind() != json::JsonKind::Unsigned) return std::nullopt;
  const std::uint64_t s = v.as_u64();
  // The upper bound is tested before multiplying, so the product by 1000 can't overflow.
  if (s < 1 || s > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) return std::nullopt;
  return static_cast<std::int64_t>(s) * 1000;
}

}  // namespace qx::adapters
