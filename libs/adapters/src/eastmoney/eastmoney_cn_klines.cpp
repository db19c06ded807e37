// A-share klines: codes, secid, the Shanghai calendar, the request, the row reader and
// the session fold.

#include "qx/adapters/eastmoney/eastmoney_cn_klines.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <exception>
#include <limits>

#include <date/date.h>

#include "qx/adapters/eastmoney/eastmoney_cn_records.hpp"
#include "qx/adapters/eastmoney/eastmoney_common.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/market_error.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/math/time_zone.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/time_lengths.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

using math::floor_div;
using math::kMsPerDay;
using math::sat_add;
using math::sat_mul;
using math::sat_sub;
using Ms = std::chrono::milliseconds;

using math::kMsPerMinute;
// Years 1 to 9999: inside what the zone rules and the date arithmetic represent.
constexpr std::int64_t kFirstCalendarMs = -62135596800000;
// The last millisecond before year 10000, so has_calendar_date can treat both bounds as inclusive.
constexpr std::int64_t kLastCalendarMs = 253402300799999;

// Never returns null. The lookup runs once, on first use, and the pointer is kept for the life of
// the process.
const math::TimeZone* shanghai() {
  static const math::TimeZone* zone = [] {
    const math::TimeZone* found = math::find_time_zone("Asia/Shanghai");
    if (found == nullptr) {
      // Without the zone no A-share time can be computed; answering in UTC would shift
      // every bar by eight hours, so stop instead.
      std::fprintf(stderr, "[Orvex] fatal: time zone Asia/Shanghai is missing from the system time-zone database\n");
      std::abort();
    }
    return found;
  }();
  return zone;
}

bool has_calendar_date(std::int64_t ms) { return ms >= kFirstCalendarMs && ms <= kLastCalendarMs; }

// The result is a wall-clock reading counted as if it were UTC, not an instant: with the zone
// eight hours ahead, 0 becomes 28800000. Go back through from_shanghai_local before comparing it
// with real timestamps.
std::optional<std::int64_t> to_shanghai_local(std::int64_t utc_ms) {
  if (!has_calendar_date(utc_ms)) return std::nullopt;
  // Floor division keeps times before 1970 in the right second, where plain division would round
  // them towards zero.
  return utc_ms + shanghai()->at_utc(floor_div(utc_ms, 1000)).offset_s * 1000;
}

std::optional<std::int64_t> from_shanghai_local(std::int64_t local_ms) {
  if (!has_calendar_date(local_ms)) return std::nullopt;
  const auto info = shanghai()->at_local(floor_div(local_ms, 1000));
  // A wall time jumped over when clocks went forward has no instant. One that occurred twice is
  // resolved with the first offset.
  if (info.kind == math::LocalZoneInfo::Kind::Skipped) return std::nullopt;
  return local_ms - info.first.offset_s * 1000;
}

// Year, month and day with at least four, two and two digits, joined by `sep`.
std::string date_digits(const ShanghaiDate& d, std::string_view sep) {
  const auto padded = [](std::string& out, std::int64_t v, std::size_t width) {
    // The sign goes before the padding, so year -5 at width 4 reads -0005.
    if (v < 0) out += '-';
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
    // The comparison comes first because the subtraction is unsigned and would wrap for a number
    // longer than the width; such a number is written in full, not cut.
    out.append(width > static_cast<std::size_t>(end - buf) ? width - static_cast<std::size_t>(end - buf) : 0, '0');
    out.append(buf, end);
  };
  std::string out;
  padded(out, d.year, 4);
  out += sep;
  padded(out, d.month, 2);
  out += sep;
  padded(out, d.day, 2);
  return out;
}

void append_u64(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

// ---- codes ------------------------------------------------------------------------------

MarketResult<EmKlineCode> em_cn_kline_code(const Timeframe& tf) {
  using K = Timeframe::Kind;
  // The flag tells the history fetch to fold the returned rows into the requested timeframe. H4,
  // for example, asks for 60-minute rows and folds them, while H1 uses the same rows as they are.
  // Seconds, built-in or custom, break out to the refusal at the end.
  switch (tf.kind) {
    case K::S1: break;
    case K::M1: return EmKlineCode{1, false};
    case K::M3: return EmKlineCode{1, true};
    case K::M5: return EmKlineCode{5, false};
    case K::M15: return EmKlineCode{15, false};
    case K::M30: return EmKlineCode{30, false};
    case K::H1: return EmKlineCode{60, false};
    case K::H2:
    case K::H4: return EmKlineCode{60, true};
    case K::D1: return EmKlineCode{101, false};
    case K::W1: return EmKlineCode{102, false};
    case K::Mo1: return EmKlineCode{103, false};
    case K::Custom:
      switch (tf.unit) {
        case TimeUnit::Second: break;
        case TimeUnit::Minute: {
          const std::uint32_t n = tf.count;
          // Picks the largest of these four intervals that divides the bar evenly, which keeps the
          // rows needed per bar low: 90 gives 30, 45 gives 15, 20 gives 5 and 7 gives 1.
          const std::uint32_t klt = n % 30 == 0 ? 30 : n % 15 == 0 ? 15 : n % 5 == 0 ? 5 : 1;
          return EmKlineCode{klt, true};
        }
        case TimeUnit::Hour: return EmKlineCode{60, true};
        case TimeUnit::Day: return EmKlineCode{101, true};
        case TimeUnit::Week: return EmKlineCode{102, true};
        case TimeUnit::Month: return EmKlineCode{103, true};
      }
      break;
  }
  return tl::unexpected(MarketError::unsupported_timeframe(std::string(kEmCnProviderId), tf));
}

std::int64_t em_cn_native_bar_ms(std::uint32_t klt) {
  // Codes below 100 are the bar length in minutes; other functions here and in the history fetch
  // rely on that split.
  if (klt < 100) return static_cast<std::int64_t>(klt) * kMsPerMinute;
  if (klt == 101) return kMsPerDay;
  if (klt == 102) return 7 * kMsPerDay;
  // A nominal month, good enough for working out how many rows make up a bar but not for calendar
  // arithmetic.
  return 30 * kMsPerDay;
}

std::string em_cn_secid(const SymbolId& symbol) {
  const std::string exchange = unicode::to_upper(symbol.exchange);
  const std::string_view code = unicode::trim_white_space(symbol.code);
  std::string_view prefix;
  // A recognised exchange name decides the prefix. Only for other names, or none, does the code's
  // first character decide: 5, 6 or 9 gives "1", anything else, including an empty code, gives
  // "0".
  if (exchange == "SSE" || exchange == "SH") prefix = "1";
  else if (exchange == "SZSE" || exchange == "SZ" || exchange == "BSE" || exchange == "BJ") prefix = "0";
  else prefix = (!code.empty() && (code[0] == '5' || code[0] == '6' || code[0] == '9')) ? "1" : "0";
  std::string out(prefix);
  out += '.';
  out += code;
  return out;
}

// ---- the Shanghai calendar -------------------------------------------------------------

std::optional<ShanghaiDate> shanghai_date_of(std::int64_t utc_ms) {
  const auto local = to_shanghai_local(utc_ms);
  if (!local) return std::nullopt;
  // Flooring the local time, not the UTC time, picks the Shanghai day: 16:00 UTC is already
  // midnight of the next day there.
  const date::year_month_day ymd{date::sys_days{date::days{floor_div(*local, kMsPerDay)}}};
  return ShanghaiDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day())};
}

std::optional<std::int64_t> shanghai_day_start_ms(std::int64_t utc_ms) {
  const auto local = to_shanghai_local(utc_ms);
  if (!local) return std::nullopt;
  // Midnight is converted back with the offset valid at midnight, which may differ from the offset
  // at the input time, so subtracting a fixed eight hours would not be equivalent.
  return from_shanghai_local(floor_div(*local, kMsPerDay) * kMsPerDay);
}

std::optional<std::int64_t> shanghai_local_to_utc(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                  std::uint32_t hour, std::uint32_t minute) {
  const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  // Rejects dates such as 30 February. Hour and minute are not checked but simply added, so 24:00
  // comes out as the next midnight.
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  return from_shanghai_local(days * kMsPerDay + static_cast<std::int64_t>(hour) * kMsPerHour +
                             static_cast<std::int64_t>(minute) * kMsPerMinute);
}

std::string em_cn_request_date(std::int64_t utc_ms, std::int64_t now_ms) {
  auto d = shanghai_date_of(utc_ms);
  // An unrepresentable time falls back to today, and then to a default date, so the caller always
  // gets some text.
  if (!d) d = shanghai_date_of(now_ms);
  if (!d) d = ShanghaiDate{};
  // Without separators and zero-padded, these dates sort as text in calendar order, which the
  // paging of the drawing history relies on when it compares them.
  return date_digits(*d, "");
}

std::string shanghai_date_text(const ShanghaiDate& d) { return date_digits(d, "-"); }

// ---- the request ------------------------------------------------------------------------

std::string em_cn_kline_path(const EmCnKlineQuery& q) {
  // Holds the limit between 1 and kEmCnMaxRows, since a caller may add spare rows after its own
  // clamp.
  const std::uint64_t lmt = q.limit == 0 ? 1 : std::min(q.limit, kEmCnMaxRows);
  std::string path = "/api/qt/stock/kline/get?secid=";
  path += percent_encode(q.secid);
  path += "&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57&klt=";
  append_u64(path, q.klt);
  path += "&fqt=";
  append_u64(path, q.fqt);
  path += "&end=";
  path += percent_encode(q.end_date);
  path += "&lmt=";
  append_u64(path, lmt);
  return path;
}

// One unreadable row fails the whole batch; callers never see a partly parsed list.
MarketResult<std::vector<Bar>> parse_em_cn_kline_rows(std::span<const std::string> rows, std::uint32_t klt) {
  return parse_em_kline_rows(rows, klt, EmRowRules{Market::CN, "invalid EastMoney OHLCV row: ", false});
}

MarketResult<EmKlineAnswer> parse_em_cn_kline_body(std::string_view body, std::uint32_t klt) {
  auto reply = read_em_kline_response_json(body);
  if (!reply) return tl::unexpected(market_parse_error(reply.error()));
  EmKlineAnswer answer;
  // A reply without data is a success with no bars, not an error.
  if (!reply->data) return answer;
  auto bars = parse_em_cn_kline_rows(reply->data->klines, klt);
  if (!bars) return tl::unexpected(std::move(bars.error()));
  answer.bars = std::move(*bars);
  // Two decimals are assumed when the source reports none, and a larger count is capped at 8. The
  // drawing history derives its price tick from this: 2 gives 0.01.
  answer.decimals = std::min<std::uint32_t>(reply->data->decimal.value_or(2), 8);
  return answer;
}

// ---- folding ----------------------------------------------------------------------------

std::vector<Bar> resample_intraday_session_bars(std::span<const Bar> bars, std::uint32_t native_minutes,
                                                const Timeframe& tf, Market market,
                                                std::optional<std::int64_t> newest) {
  const bool cn = market == Market::CN;
  // From open to close in milliseconds: 5.5 hours for A shares including lunch, 6.5 hours for
  // other markets. The next line is the time actually traded, 4 hours for A shares and the same
  // 6.5 hours elsewhere.
  const std::int64_t span = cn ? 19800000 : 23400000;
  const std::int64_t trading = cn ? 14400000 : 23400000;
  const std::int64_t step = sat_mul(static_cast<std::int64_t>(native_minutes), kMsPerMinute);
  const auto offset = [cn](std::int64_t t, std::int64_t d) {
    std::int64_t x = sat_sub(t, d);
    // Takes the lunch break out, so the result counts traded time since the open d. At 13:15 the
    // clock is 13500000 ms past 9:30; the excess over two hours, 6300000, is capped at 5400000,
    // leaving 8100000, or 2 h 15 min. All times within the break map to exactly two hours.
    if (cn) x -= std::min<std::int64_t>(std::max<std::int64_t>(sat_sub(x, 7200000), 0), 5400000);
    return x;
  };
  const auto bucket = [&](const Bar& b) { return math::floor_to_session_bucket(b.time, tf, market); };

  std::vector<Bar> out;
  std::size_t i = 0;
  while (i < bars.size()) {
    // The bars must be sorted oldest first, because the bisection below is valid only while bucket
    // starts never decrease.
    const std::int64_t k = bucket(bars[i]);
    // The run: bars whose bucket is k, found by bisection over the monotone buckets.
    const auto run_end = std::partition_point(bars.begin() + static_cast<std::ptrdiff_t>(i), bars.end(),
                                              [&](const Bar& b) { return bucket(b) <= k; });
    const std::size_t j = static_cast<std::size_t>(run_end - bars.begin());
    // At least one bar is consumed per pass, so the loop always moves on and the run is never
    // empty.
    const std::size_t c = std::max<std::size_t>(j - i, 1);
    const std::span<const Bar> run = bars.subspan(i, c);
    i += c;

    const std::int64_t d = math::floor_to_session_bucket(k, Timeframe::D1, market);
    const std::int64_t close = sat_add(d, span);
    const std::int64_t t0 = offset(k, d);
    // The last bucket of a day may be cut short: a 50-minute one that starts after 200 traded
    // minutes ends at 240, not 250.
    const std::int64_t end = std::min(sat_add(t0, tf.duration_ms()), trading);
    bool contiguous = true;
    for (std::size_t n = 0; n < run.size(); ++n) {
      // Bar n has to sit exactly n native steps after the bucket start in traded time. With
      // 15-minute rows, a bucket opening at 11:00 accepts 11:00, 11:15 and 13:00, whose offsets
      // are 90, 105 and 120 minutes.
      if (offset(run[n].time, d) != sat_add(t0, sat_mul(static_cast<std::int64_t>(n), step)) ||
          run[n].time >= close) {
        contiguous = false;
        break;
      }
    }
    // A gap, a duplicate or a missing first bar drops the whole bucket, because folding the rest
    // would give a bar with wrong prices or volume.
    if (!contiguous) continue;
    const bool complete = sat_add(t0, sat_mul(static_cast<std::int64_t>(c), step)) >= end;
    bool emit = complete;
    // A bucket short of rows is still shown while it is forming, that is, when the newest market
    // time lies inside it and before the day's close. Once that time has passed its end, the
    // missing rows count as a hole and the bucket is left out. Without a newest time only complete
    // buckets are returned.
    if (newest && k <= *newest && *newest < close && offset(*newest, d) < end) emit = true;
    if (emit) out.push_back(math::fold_bar_run(k, run));
  }
  return out;
}

}  // namespace qx::adapters
