/*
 * Maps a timeframe to the chart interval that can serve it, and sets how many bars a request may
 * or should ask for. Each mapping carries the interval's name, whether its bars must be aggregated
 * into the wanted frame, and how many seconds back it reaches. The functions keep no state, and a
 * timeframe with no usable interval comes back as an error rather than a fallback.
 */
#include "qx/adapters/yahoo/yahoo_intervals.hpp"

#include <algorithm>

#include "qx/adapters/yahoo/yahoo.hpp"

namespace qx::adapters {

namespace {

// How far back the chart service keeps each interval, in seconds.
constexpr std::int64_t kMinuteLookback = 2592000;    // 30 days
constexpr std::int64_t kShortLookback = 5097600;     // 59 days
constexpr std::int64_t kHourLookback = 62640000;     // 725 days
constexpr std::int64_t kDayLookback = 630720000;     // 7300 days
constexpr std::int64_t kWeekLookback = 788400000;    // 9125 days
constexpr std::int64_t kMonthLookback = 946080000;   // 10950 days

// The extended trading day, 04:00 to 20:00 New York.
constexpr std::int64_t kExtendedDayMs = 57600000;
constexpr std::uint64_t kHourFrameDays = 40;
constexpr std::uint64_t kMinuteHistoryFloor = 1920;  // two extended days of minutes

}  // namespace

MarketResult<YahooInterval> yahoo_interval(const Timeframe& tf) {
  using K = Timeframe::Kind;
  switch (tf.kind) {
    case K::S1: break;
    case K::M1: return YahooInterval{"1m", false, kMinuteLookback};
    case K::M3: return YahooInterval{"1m", true, kMinuteLookback};
    case K::M5: return YahooInterval{"5m", false, kShortLookback};
    case K::M15: return YahooInterval{"15m", false, kShortLookback};
    // Built from pairs of 15-minute bars, hence the aggregate flag.
    case K::M30: return YahooInterval{"15m", true, kShortLookback};
    case K::H1: return YahooInterval{"60m", false, kHourLookback};
    case K::H2:
    case K::H4: return YahooInterval{"60m", true, kHourLookback};
    case K::D1: return YahooInterval{"1d", false, kDayLookback};
    case K::W1: return YahooInterval{"1wk", false, kWeekLookback};
    case K::Mo1: return YahooInterval{"1mo", false, kMonthLookback};
    case K::Custom:
      switch (tf.unit) {
        case TimeUnit::Second: break;
        case TimeUnit::Minute:
          // The larger divisor is tested first, since a multiple of 15 is also a multiple of 5 and
          // would otherwise need three times the bars. A 45-minute frame uses 15m, 10 minutes uses
          // 5m and 7 minutes uses 1m.
          if (tf.count % 15 == 0) return YahooInterval{"15m", true, kShortLookback};
          if (tf.count % 5 == 0) return YahooInterval{"5m", true, kShortLookback};
          return YahooInterval{"1m", true, kMinuteLookback};
        case TimeUnit::Hour: return YahooInterval{"60m", true, kHourLookback};
        case TimeUnit::Day: return YahooInterval{"1d", true, kDayLookback};
        case TimeUnit::Week: return YahooInterval{"1wk", true, kWeekLookback};
        case TimeUnit::Month: return YahooInterval{"1mo", true, kMonthLookback};
      }
      // The break for seconds leaves just the inner switch; this one leads on to the refusal
      // below, where the one-second frame ends up too.
      break;
  }
  return tl::unexpected(MarketError::unsupported_timeframe(std::string(kYahooProviderId), tf));
}

// Hour frames below 24 hours are limited to 40 extended days of bars: H1 gives 16 * 40 = 640 and
// H4 gives 4 * 40 = 160. Frames longer than the 16-hour day still count one bar a day, so 18 hours
// gives 40. Other frames get the general maximum.
std::uint64_t yahoo_max_bars_per_request(const Timeframe& tf) {
  using K = Timeframe::Kind;
  const bool hour_frame = tf.kind == K::H1 || tf.kind == K::H2 || tf.kind == K::H4 ||
                          (tf.kind == K::Custom && tf.unit == TimeUnit::Hour && tf.count < 24);
  if (!hour_frame) return kYahooMaxBars;
  const std::int64_t length = tf.duration_ms();
  // A length of zero or less would break the division, so it counts as one bar a day.
  const std::uint64_t per_day = length > 0 ? static_cast<std::uint64_t>(std::max<std::int64_t>(kExtendedDayMs / length, 1)) : 1;
  return per_day * kHourFrameDays;
}

// Raises small one-minute counts to 1920 and leaves larger ones alone: 300 becomes 1920, 3000
// stays. Other timeframes keep their count.
std::uint64_t yahoo_history_fetch_limit(const Timeframe& tf, std::uint64_t count) {
  if (tf.kind == Timeframe::Kind::M1) return std::max(count, kMinuteHistoryFloor);
  return count;
}

}  // namespace qx::adapters
