#pragma once
// Where bars of a timeframe begin and end, on two clocks.
//
// The UTC clock serves crypto: buckets align to the epoch, to Mondays 00:00 UTC
// (1970-01-05 was one) or to calendar months counted from January 1970.
//
// The exchange clock serves equities: CN runs on Asia/Shanghai, every other market on
// America/New_York. Intraday buckets are counted from the 09:30 local open (China's
// 11:30-13:00 break is skipped), daily and longer buckets begin at 09:30 local on their
// first day. There is no holiday calendar; weekends are the only closed days.
//
// All times are signed 64-bit UTC milliseconds; arithmetic saturates at the limits.
// None of these functions fails: a time without a calendar date comes back unchanged
// from the floors and as the largest time from the "next"/"close" questions.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "qx/model/symbol.hpp"

namespace qx::math {

// The exchange clocks need America/New_York and Asia/Shanghai from the system
// time-zone database (Debian package tzdata). Without them no equity time can be
// computed: a clock asked for one stops the process rather than answer in UTC.
struct MarketTimeZoneError {
  std::string zone;
  // "time zone Asia/Shanghai is missing from the system time-zone database"
  std::string message() const;
};

// The start-up check: fails with the first zone the database lacks. Call it before any
// clock runs and refuse to start on failure, showing the message.
tl::expected<void, MarketTimeZoneError> check_market_time_zones();

// Start of the UTC bucket containing `time`.
std::int64_t floor_to_timeframe_utc(std::int64_t time, const Timeframe& tf);

// Start of the bucket after the one starting at `time`: calendar months for 1M and
// custom months (a day the target month lacks becomes its last day), the nominal
// length otherwise.
std::int64_t add_timeframe(std::int64_t time, const Timeframe& tf);

// Start of the exchange-clock bucket containing `time`. Times before 09:30 local join
// the day's first bucket.
std::int64_t floor_to_session_bucket(std::int64_t time, const Timeframe& tf, Market market);

// The exchange-clock bucket of a daily or longer bar that a source stamped by its date:
// a time at 00:00 UTC stands for that UTC date (the stamping of most data tools), any
// other time for its local date in the market's zone. The answer is where the market's
// own bars of that date (or of the week or month holding it) begin.
std::int64_t session_bucket_of_dated_bar(std::int64_t time, const Timeframe& tf, Market market);

// A time as a person reads it on the market's clock: "2026-12-11 15:30 America/New_York"
// (UTC for crypto), or the date alone when `date_only`. A time without a calendar date
// comes back as its decimal milliseconds.
std::string market_time_text(std::int64_t time, Market market, bool date_only = false);

// One timeframe after a bucket start, counted on the exchange's wall clock (a weekly
// bucket at Monday 09:30 local is followed by the next Monday 09:30 local, whatever
// daylight saving did in between).
std::int64_t next_local_bucket_start(std::int64_t time, const Timeframe& tf, Market market);

// 09:30 New York of the trading day a time belongs to; from 20:00 local on that is the
// next weekday.
std::optional<std::int64_t> us_session_open_for(std::int64_t time);

// When the bar starting at `bucket_start` closes. `session_close` (UTC) overrides the
// default close of the day for daily and intraday bars.
std::int64_t bucket_close_ms(std::int64_t bucket_start, const Timeframe& tf, Market market,
                             std::optional<std::int64_t> session_close = std::nullopt);

}  // namespace qx::math
