/*
 * Sends a prepared request through the rate limiter and feeds the server's refusals back into it.
 * send_rate_limited waits for a token, checks for cancellation, sends, and on 418 or 429 passes
 * the Retry-After hint to the limiter before it returns the response as it came. parse_retry_after
 * reads the hint as seconds or as a date, using a small strict parser built on Cursor. The last
 * two functions turn HTTP failures into market errors.
 */
#include "qx/adapters/transport/upstream_request.hpp"

#include <array>
#include <charconv>
#include <span>

namespace qx::adapters {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down to their 400-year
  // era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February 11. The -3 wraps as unsigned, and the sum wraps back to the
  // right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day zero to 1970-01-01: that date gives era 4 and day
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads a text from left to right without copying it, so the text must outlive the cursor. A
// failed number() may already have moved the position, so callers give up rather than try
// something else.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // May be empty, which matches no name in index_of.
  std::string_view word() {
    std::size_t b = i_;
    while (i_ < s_.size() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z'))) ++i_;
    return s_.substr(b, i_ - b);
  }
  // Exactly `min`..`max` digits.
  std::optional<int> number(int min, int max) {
    std::size_t b = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && static_cast<int>(i_ - b) < max) ++i_;
    int n = static_cast<int>(i_ - b);
    if (n < min) return std::nullopt;
    int v = 0;
    for (std::size_t k = b; k < i_; ++k) v = v * 10 + (s_[k] - '0');
    return v;
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Compares whole names without regard to case. Setting bit 0x20 lowers ASCII letters, and word()
// yields nothing else.
int index_of(std::string_view w, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (w.size() != names[i].size()) continue;
    bool eq = true;
    for (std::size_t k = 0; k < w.size(); ++k)
      if ((w[k] | 0x20) != (names[i][k] | 0x20)) eq = false;
    if (eq) return static_cast<int>(i);
  }
  return -1;
}

// Seconds since the epoch of an RFC 2822 date-time, or none.
std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Cursor c(text);
  c.skip_ws();
  // The weekday is optional; -1 skips the check against the date below.
  int weekday = -1;
  if ((c.peek() | 0x20) >= 'a' && (c.peek() | 0x20) <= 'z') {
    weekday = index_of(c.word(), kDays);
    if (weekday < 0) return std::nullopt;
    c.skip_ws();
    if (!c.eat(',')) return std::nullopt;
    c.skip_ws();
  }
  auto day = c.number(1, 2);
  if (!day) return std::nullopt;
  c.skip_ws();
  int month = index_of(c.word(), kMonths);
  if (month < 0) return std::nullopt;
  c.skip_ws();
  auto year = c.number(4, 4);
  if (!year) return std::nullopt;
  c.skip_ws();
  auto hour = c.number(2, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (c.eat(':')) {
    auto s = c.number(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  c.skip_ws();
  int offset_min = 0;
  if (c.peek() == '+' || c.peek() == '-') {
    bool neg = c.peek() == '-';
    c.eat(c.peek());
    auto z = c.number(4, 4);
    if (!z) return std::nullopt;
    if (*z % 100 >= 60) return std::nullopt;
    // The four digits are hours and minutes, not a count: "+0530" reads as 530 and gives 5 * 60 +
    // 30 = 330 minutes.
    offset_min = (*z / 100) * 60 + *z % 100;
    if (neg) offset_min = -offset_min;
  } else {
    static constexpr std::array<std::string_view, 10> kZones{"GMT", "UT", "EST", "EDT", "CST",
                                                             "CDT", "MST", "MDT", "PST", "PDT"};
    static constexpr int kOffsets[] = {0, 0, -5 * 60, -4 * 60, -6 * 60, -5 * 60, -7 * 60, -6 * 60, -8 * 60, -7 * 60};
    int z = index_of(c.word(), kZones);
    if (z < 0) return std::nullopt;
    offset_min = kOffsets[z];
  }
  c.skip_ws();
  // Anything left after the zone, such as a comment in brackets, rejects the whole text.
  if (!c.at_end()) return std::nullopt;
  // February is listed with 29 days, and the leap test below takes the day away in common years.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day < 1 || *day > kMonthDays[month] || (month == 1 && *day == 29 && !leap)) return std::nullopt;
  // Second 60 is a leap second and counts as second 0 of the next minute.
  if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(month + 1), static_cast<unsigned>(*day));
  // 1970-01-01 was a Thursday (index 3 with Monday as 0).
  if (weekday >= 0 && static_cast<int>(((days % 7) + 7 + 3) % 7) != weekday) return std::nullopt;
  // Local time minus its offset is UTC: 02:00 at +0200 on 1970-01-01 gives 7200 - 120 * 60 = 0.
  return days * 86400 + *hour * 3600 + *minute * 60 + second - offset_min * 60;
}

}  // namespace

// Gives the wait from now on, or none if the value is unreadable or its date has passed. A date 90
// s ahead gives 90 s.
std::optional<Duration> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  }
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t secs = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
    // A number too large for 64 bits fails here and then as a date, so it ends as no hint.
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      // Saturate before converting: the limiter caps the hint anyway.
      const std::uint64_t cap = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(kMaxRetryAfter).count());
      return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, cap)));
    }
  }
  auto at = parse_rfc2822(value);
  if (!at) return std::nullopt;
  const auto target = std::chrono::system_clock::time_point(std::chrono::seconds(*at));
  // No hint and a zero hint come to the same in the limiter: its own penalty decides.
  if (target < now) return std::nullopt;
  return std::chrono::duration_cast<Duration>(target - now);
}

// The limiter and the request are taken by value, so the coroutine keeps them alive over its
// waits.
rt::Task<tl::expected<HttpResponse, HttpError>> send_rate_limited(std::shared_ptr<RateLimiter> limiter,
                                                                  PreparedRequest request, RequestPriority priority) {
  co_await limiter->acquire(priority);
  RequestToken token(limiter);
  // Cancellation may have come during the wait for the token; then nothing is sent and the token
  // goes back.
  if (!co_await token.hand_on()) {
    HttpError cancelled{HttpErrorKind::Request, "request cancelled"};
    co_return tl::unexpected(std::move(cancelled));
  }
  auto response = co_await request.client.send(std::move(request.request));
  // Transport failures leave the limiter alone, and there is no retry here. A missing or
  // unreadable header still starts a block, with the limiter's own penalty.
  if (response && (response->status == 418 || response->status == 429)) {
    std::optional<Duration> hint;
    if (auto v = response->header("retry-after")) hint = parse_retry_after(*v);
    limiter->note_rate_limited(hint);
  }
  co_return response;
}

// Marks that the source did answer, though not with data; the transport errors below carry no such
// mark.
MarketError status_error(Refusal why) { return MarketError::network(std::move(why)).answered(SourceAnswer::NotData); }

MarketError http_error_to_market_error(const HttpError& e) {
  if (e.is_timeout()) return MarketError::request_timed_out();
  return MarketError::network(e.message);
}

}  // namespace qx::adapters
