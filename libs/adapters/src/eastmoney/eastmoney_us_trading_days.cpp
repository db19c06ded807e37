// Trading-day links of US listings: two daily bars with weekdays between them are
// adjacent trading days (the market was closed, as on Good Friday) when every week they
// touch has daily volumes adding up to the week's own kline volume.

#include <algorithm>
#include <cmath>
#include <map>

#include "qx/adapters/eastmoney/eastmoney_us.hpp"
#include "qx/adapters/yahoo/yahoo_sessions.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerDay;
constexpr std::int64_t kLastDay = 2932896;  // 9999-12-31, days since 1970-01-01

std::int64_t session_day(std::int64_t t) { return math::floor_to_session_bucket(t, Timeframe::D1, Market::US); }
std::int64_t week_of(std::int64_t t) { return math::floor_to_session_bucket(t, Timeframe::W1, Market::US); }

// The New York date of an instant, as days since 1970-01-01 (the UTC day of its 09:30
// New York open is the same date).
std::optional<std::int64_t> new_york_day(std::int64_t t) {
  const auto open = ny_regular_open_at(t);
  if (!open) return std::nullopt;
  return math::floor_div(*open, kMsPerDay);
}

// 1970-01-01 was a Thursday.
bool is_weekend(std::int64_t day) {
  const std::int64_t wd = math::floor_mod(day + 4, 7);  // 0 Sunday ... 6 Saturday
  return wd == 0 || wd == 6;
}

}  // namespace

std::optional<EmUsDayPair> em_us_day_gap(const Bar& a, const Bar& b) {
  if (math::sat_sub(b.time, a.time) <= kMsPerDay) return std::nullopt;
  const auto da = new_york_day(a.time);
  const auto db = new_york_day(b.time);
  if (!da || !db) return std::nullopt;
  std::int64_t next = *da;
  do {
    if (++next > kLastDay) return std::nullopt;
  } while (is_weekend(next));
  if (next < *db) return EmUsDayPair{session_day(a.time), session_day(b.time)};
  return std::nullopt;
}

std::set<EmUsDayPair> confirm_em_us_day_gaps(std::span<const Bar> daily, std::span<const Bar> weekly,
                                             std::span<const EmUsDayPair> pairs) {
  std::map<std::int64_t, double> daily_sums;
  for (const Bar& b : daily) daily_sums[week_of(b.time)] += b.volume;
  std::map<std::int64_t, double> weekly_volumes;
  for (const Bar& b : weekly) weekly_volumes.insert_or_assign(week_of(b.time), b.volume);

  std::set<EmUsDayPair> confirmed;
  for (const EmUsDayPair& pair : pairs) {
    const std::int64_t first = week_of(pair.first);
    const std::int64_t last = week_of(pair.second);
    if (!weekly_volumes.contains(first) || !weekly_volumes.contains(last)) continue;
    bool passes = true;
    for (std::int64_t w = first; w <= last && passes;) {
      const auto v = weekly_volumes.find(w);
      const auto s = daily_sums.find(w);
      const bool has_v = v != weekly_volumes.end();
      const bool has_s = s != daily_sums.end();
      // A closed week has neither; a traded week must add up.
      if (has_v || has_s) passes = has_v && has_s && v->second > 0 && std::abs(v->second - s->second) < 0.5;
      if (!passes) break;
      // Weeks are counted on the New York wall clock, across daylight-saving changes.
      const std::int64_t next = math::next_local_bucket_start(w, Timeframe::W1, Market::US);
      if (next <= w || next == math::kTimeMax) {
        passes = false;
        break;
      }
      w = next;
    }
    if (passes) confirmed.insert(pair);
  }
  return confirmed;
}

rt::Task<void> record_em_us_trading_days(const EastmoneyUsAdapter& adapter, SymbolId symbol, std::string secid,
                                         std::vector<Bar> daily, RequestPriority p) {
  std::vector<EmUsDayPair> gaps;
  for (std::size_t i = 1; i < daily.size(); ++i)
    if (auto g = em_us_day_gap(daily[i - 1], daily[i])) gaps.push_back(*g);
  if (gaps.empty()) co_return;
  auto& links = adapter.trading_day_links();
  {
    std::lock_guard lock(links.m);
    const auto it = links.by_symbol.find(symbol);
    if (it != links.by_symbol.end() &&
        std::all_of(gaps.begin(), gaps.end(), [&](const EmUsDayPair& g) { return it->second.contains(g); }))
      co_return;
  }
  const std::int64_t u = week_of(gaps.front().first);
  const std::int64_t t = week_of(gaps.back().second);
  const std::int64_t span = math::sat_sub(t, u);
  const std::uint64_t rows =
      span < -(kMsPerWeek - 1)
          ? 3
          : std::min<std::uint64_t>(static_cast<std::uint64_t>(span / kMsPerWeek + 3), kEmUsMaxRows);
  EmUsKlineQuery query(adapter.history_api(), std::move(secid),
                       format_em_us_date(math::sat_add(t, kMsPerWeek - 1), adapter.now_ms()), rows, 102);
  auto weekly = co_await request_em_us_klines(std::move(query), p);
  if (!weekly || !*weekly) co_return;  // the history answer does not depend on these links
  const std::set<EmUsDayPair> confirmed = confirm_em_us_day_gaps(daily, **weekly, gaps);
  std::lock_guard lock(links.m);
  links.by_symbol[symbol].insert(confirmed.begin(), confirmed.end());
}

}  // namespace qx::adapters
