// Trading-day links of A-shares: two session days with weekdays between them are
// adjacent trading days (a holiday lies between) when every week they touch has daily
// volumes adding up to the week's own kline volume.

#include <algorithm>
#include <cmath>
#include <map>

#include <date/date.h>

#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerDay;

std::int64_t session_day(std::int64_t t) { return math::floor_to_session_bucket(t, Timeframe::D1, Market::CN); }
std::int64_t week_of(std::int64_t t) { return math::floor_to_session_bucket(t, Timeframe::W1, Market::CN); }

date::sys_days days_of(const ShanghaiDate& d) {
  return date::sys_days{date::year_month_day{date::year{d.year}, date::month{d.month}, date::day{d.day}}};
}

}  // namespace

// Reports a pair only if at least one weekday lies strictly between the two dates. Friday to
// Monday gives none, as the next weekday is Monday itself; Thursday to Monday does, as Friday was
// skipped.
std::optional<DayPair> em_cn_day_gap(const Bar& a, const Bar& b) {
  // Also drops neighbouring bars of one session and pairs out of order, so the same test serves
  // minute and daily bars.
  if (math::sat_sub(b.time, a.time) <= kMsPerDay) return std::nullopt;
  const auto da = shanghai_date_of(a.time);
  const auto db = shanghai_date_of(b.time);
  if (!da || !db) return std::nullopt;
  // The first weekday after a's date; the calendar ends in the year 9999.
  date::sys_days next = days_of(*da);
  // Steps at least one day, then past the weekend: from a Friday it runs three times and ends on
  // Monday.
  do {
    next += date::days{1};
    if (date::year_month_day{next}.year() > date::year{9999}) return std::nullopt;
  } while (date::weekday{next} == date::Saturday || date::weekday{next} == date::Sunday);
  if (next < days_of(*db)) return DayPair{session_day(a.time), session_day(b.time)};
  return std::nullopt;
}

std::vector<DayPair> collect_em_cn_day_gaps(std::span<const Bar> bars) {
  std::vector<DayPair> out;
  for (std::size_t i = 1; i < bars.size(); ++i)
    if (auto gap = em_cn_day_gap(bars[i - 1], bars[i])) out.push_back(*gap);
  return out;
}

// Tells a holiday from missing daily data. If a week's daily volumes sum to 400 and its weekly bar
// says 400, no traded day is absent; if the weekly bar says 500, one may be, and the gap stays
// unconfirmed.
std::set<DayPair> weekly_volume_confirmed_gaps(std::span<const Bar> daily, std::span<const Bar> weekly,
                                               std::span<const DayPair> gaps) {
  std::map<std::int64_t, double> daily_sums;
  for (const Bar& b : daily) daily_sums[week_of(b.time)] += b.volume;
  std::map<std::int64_t, double> weekly_volumes;
  // Weekly bars are keyed by their own time, so they match only if that equals the week start
  // week_of gives for the daily bars.
  for (const Bar& b : weekly) weekly_volumes.emplace(b.time, b.volume);

  std::set<DayPair> confirmed;
  for (const DayPair& gap : gaps) {
    const std::int64_t we = week_of(gap.first);
    const std::int64_t wl = week_of(gap.second);
    // Both end weeks contain a traded day, so without their weekly bars nothing can be proved.
    if (!weekly_volumes.contains(we) || !weekly_volumes.contains(wl)) continue;
    bool passes = true;
    for (std::int64_t w = we; w <= wl && passes; w = math::sat_add(w, kMsPerWeek)) {
      const auto v = weekly_volumes.find(w);
      const auto s = daily_sums.find(w);
      const bool has_v = v != weekly_volumes.end();
      const bool has_s = s != daily_sums.end();
      // A holiday week has neither; a traded week must add up.
      if (has_v && has_s) passes = v->second > 0 && std::abs(v->second - s->second) < 0.5;
      else passes = !has_v && !has_s;
      // Saturating addition would stay at the maximum for good, and the loop would not end.
      if (w == math::kTimeMax) break;
    }
    if (passes) confirmed.insert(gap);
  }
  return confirmed;
}

rt::Task<void> record_em_cn_trading_days(const EastmoneyCnAdapter& adapter, SymbolId symbol, std::string secid,
                                         std::vector<Bar> daily, RequestPriority p) {
  const std::vector<DayPair> gaps = collect_em_cn_day_gaps(daily);
  if (gaps.empty()) co_return;
  auto& links = adapter.trading_day_links();
  {
    std::lock_guard lock(links.m);
    const auto it = links.by_symbol.find(symbol);
    // When every gap is already known, the weekly request is saved. The lock ends with this block,
    // before the await.
    if (it != links.by_symbol.end() &&
        std::all_of(gaps.begin(), gaps.end(), [&](const DayPair& g) { return it->second.contains(g); }))
      co_return;
  }
  const std::int64_t w1 = week_of(gaps.front().first);
  const std::int64_t w2 = week_of(gaps.back().second);
  const std::int64_t span = math::sat_sub(w2, w1);
  // Three rows more than the weeks between the ends: two weeks apart asks for 5 where 3 are
  // needed. A negative span is caught first, as it would turn into a huge unsigned number.
  const std::uint64_t rows =
      span < 0 ? 3 : std::min<std::uint64_t>(static_cast<std::uint64_t>(span / kMsPerWeek) + 3, kEmCnMaxRows);
  // Asks up to the last millisecond of the final week, so that its weekly bar is included.
  const std::string end = em_cn_request_date(math::sat_add(w2, kMsPerWeek - 1), adapter.now_ms());
  auto weekly = co_await fetch_em_cn_adjusted_klines(adapter, std::move(secid), end, rows, 102, p);
  if (!weekly) co_return;  // the history answer does not depend on these records
  const std::set<DayPair> confirmed = weekly_volume_confirmed_gaps(daily, weekly->bars, gaps);
  // Returning here keeps the indexing below from creating an empty entry for the symbol.
  if (confirmed.empty()) co_return;
  std::lock_guard lock(links.m);
  links.by_symbol[symbol].insert(confirmed.begin(), confirmed.end());
}

// Finds gaps in intraday bars, drops those already known to be adjacent and fetches daily bars to
// check the rest. The bars view is read only before the first await.
rt::Task<void> record_em_cn_intraday_gaps(const EastmoneyCnAdapter& adapter, SymbolId symbol, std::string secid,
                                          std::span<const Bar> bars, RequestPriority p) {
  std::vector<DayPair> gaps = collect_em_cn_day_gaps(bars);
  std::erase_if(gaps, [&](const DayPair& g) { return adapter.trading_days_adjacent(symbol, g.first, g.second); });
  if (gaps.empty()) co_return;
  const std::int64_t span = math::sat_sub(gaps.back().second, gaps.front().first);
  // The weekly sums need whole weeks at both ends. The end date lies 7 days past the last gap to
  // finish its week, and the 20 extra rows outweigh those days and reach back before the first
  // gap. A span of 4 days asks for 24 rows.
  const std::uint64_t rows =
      span < 0 ? 20 : std::min<std::uint64_t>(static_cast<std::uint64_t>(span / kMsPerDay) + 20, kEmCnMaxRows);
  const std::string end = em_cn_request_date(math::sat_add(gaps.back().second, 7 * kMsPerDay), adapter.now_ms());
  auto daily = co_await fetch_em_cn_adjusted_klines(adapter, secid, end, rows, 101, p);
  if (!daily) co_return;
  co_await record_em_cn_trading_days(adapter, std::move(symbol), std::move(secid), std::move(daily->bars), p);
}

}  // namespace qx::adapters
