// Adjusted A-share klines. Eastmoney serves adjusted bars of every length but one
// minute; those are fetched native and converted per session day through a reference
// learnt from the same day's five-minute bars fetched native and adjusted.

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

using math::kMsPerDay;

constexpr std::uint64_t kFiveMinuteRows = 48;  // one trading day of 240 minutes
// Ages are whole seconds: obtain_reference reuses an entry up to age 59 and prune_stale_entries
// drops it from age 60, so the two tests leave no age uncovered. Change them together.
constexpr std::int64_t kReferenceLifetimeS = 59;

MarketError no_reference() { return MarketError::parse(refusals::no_minute_reference()); }

// Turns a price into whole ticks so that prices can be compared and used as map keys exactly:
// 12.34 at scale 100 gives 1234. NaN becomes 0 and values beyond the integer range are clamped,
// because casting such a double to an integer is undefined behaviour.
std::int64_t to_ticks(double price, double scale) {
  const double v = std::round(price * scale);
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Stops the other requests of a group once one has failed.
struct CancelOnFailure {
  // Runs as each request of the group ends. An exception and an error result count alike as
  // failure; a success lets the rest run on.
  asio::cancellation_type_t operator()(const std::exception_ptr& e, const MarketResult<EmKlineAnswer>& r) const {
    return (e || !r) ? asio::cancellation_type::all : asio::cancellation_type::none;
  }
};

// Binary search for the half-open range from day to 24 hours later, so the bars must be sorted by
// time. The result is a view into the caller's storage and is empty when the day has no bars.
std::span<const Bar> bars_of_day(std::span<const Bar> bars, std::int64_t day) {
  const auto first = std::lower_bound(bars.begin(), bars.end(), day,
                                      [](const Bar& b, std::int64_t t) { return b.time < t; });
  const auto last = std::lower_bound(first, bars.end(), math::sat_add(day, kMsPerDay),
                                     [](const Bar& b, std::int64_t t) { return b.time < t; });
  return bars.subspan(static_cast<std::size_t>(first - bars.begin()), static_cast<std::size_t>(last - first));
}

// Open, high, low and close when the two bars report the same volume, else the open.
template <class Add>
bool add_bar_pairs(const Bar& x, const Bar& y, Add&& add) {
  if (!add(x.open, y.open)) return false;
  // A bar still forming can grow between the two requests. Its open stays put, but high, low and
  // close may then come from different moments and would teach a wrong pair. True means no
  // contradiction, not that all four prices were added.
  if (x.volume != y.volume) return true;
  return add(x.high, y.high) && add(x.low, y.low) && add(x.close, y.close);
}

// The reference of session day `day`, from the store while it is fresh and covers the
// day's bars, else learnt anew from paired requests.
AsyncMarketResult<std::shared_ptr<const MinutePriceReference>> obtain_reference(const EastmoneyCnAdapter& adapter,
                                                                           std::string secid, std::int64_t day,
                                                                           std::span<const Bar> minutes,
                                                                           std::uint32_t decimals,
                                                                           RequestPriority p) {
  const std::int64_t now = adapter.now_ms();
  const std::int64_t now_s = math::floor_div(now, 1000);
  // The key holds the date of the request besides the session day, so an entry learnt before
  // Shanghai midnight is not found after it, however young it is.
  MinuteReferenceKey key{secid, adapter.fqt(), day, shanghai_date_of(now).value_or(ShanghaiDate{})};
  auto& store = adapter.minute_references();
  {
    // The lock covers only the lookup and is released before the first co_await. Callers that miss
    // together each fetch, and the last to finish replaces the entry.
    std::lock_guard lock(store.m);
    const auto it = store.entries.find(key);
    if (it != store.entries.end() && now_s - it->second.stored_at_s <= kReferenceLifetimeS) {
      const auto& ref = *it->second.reference;
      // Checking low and high is enough: the open and close lie between them, and a reference that
      // converts both ends converts whatever lies between.
      const bool covers = std::all_of(minutes.begin(), minutes.end(), [&](const Bar& b) {
        return minute_reference_price(ref, b.low) && minute_reference_price(ref, b.high);
      });
      // The caller shares ownership, so pruning the entry later does not take the reference away
      // from a conversion in progress.
      if (covers) co_return it->second.reference;
    }
  }

  const std::string end = em_cn_request_date(day, now);
  std::vector<EmCnKlineQuery> fives;
  // The order matters: em_cn_try_join answers in query order, so index 0 below is the native reply
  // and index 1 the adjusted one.
  fives.emplace_back(adapter.history_api(), secid, end, kFiveMinuteRows, 5, 0);
  fives.emplace_back(adapter.history_api(), secid, end, kFiveMinuteRows, 5, adapter.fqt());
  auto five = co_await em_cn_try_join(std::move(fives), p);
  if (!five) co_return tl::unexpected(std::move(five.error()));
  const auto native5 = bars_of_day((*five)[0].bars, day);

  // With no usable five-minute bar these stay at plus and minus infinity, which makes the range
  // test below fail and brings in the daily pair.
  double low_n = std::numeric_limits<double>::infinity();
  double high_n = -std::numeric_limits<double>::infinity();
  for (const Bar& b : native5) {
    if (!std::isnan(b.low)) low_n = std::min(low_n, b.low);
    if (!std::isnan(b.high)) high_n = std::max(high_n, b.high);
  }
  // Prices outside the range of the learnt points cannot be converted, so a minute bar reaching
  // beyond the five-minute bars needs a wider source. A NaN price also fails this test.
  const bool inside = std::all_of(minutes.begin(), minutes.end(),
                                  [&](const Bar& b) { return b.low >= low_n && b.high <= high_n; });
  std::optional<std::pair<Bar, Bar>> daily;
  // The day's own high and low, native and adjusted, widen the range and add points when fewer
  // than three five-minute bars exist.
  if (native5.size() < 3 || !inside) {
    std::vector<EmCnKlineQuery> days;
    days.emplace_back(adapter.history_api(), secid, end, 1, 101, 0);
    days.emplace_back(adapter.history_api(), secid, end, 1, 101, adapter.fqt());
    auto pair = co_await em_cn_try_join(std::move(days), p);
    if (!pair) co_return tl::unexpected(std::move(pair.error()));
    const auto& n = (*pair)[0].bars;
    const auto& a = (*pair)[1].bars;
    for (std::size_t i = 0; i < std::min(n.size(), a.size()); ++i) {
      // The single row asked for may belong to another day. Unless both replies hold the session
      // day, daily stays empty and the reference is built from the five-minute bars alone.
      if (n[i].time == day && a[i].time == day) {
        daily = std::make_pair(n[i], a[i]);
        break;
      }
    }
  }

  auto built = build_minute_reference((*five)[0].bars, (*five)[1].bars, daily, day, decimals);
  if (!built) co_return tl::unexpected(std::move(built.error()));
  auto reference = std::make_shared<const MinutePriceReference>(std::move(*built));
  {
    std::lock_guard lock(store.m);
    // Stale entries of every key go here, so the store is trimmed each time a new reference is
    // learnt.
    prune_stale_entries(store.entries, now_s);
    store.entries.insert_or_assign(std::move(key), MinuteReferenceStore::Entry{now_s, reference});
  }
  co_return reference;
}

}  // namespace

// Runs the queries concurrently and returns the answers in query order, whichever finishes first.
// It is all or nothing: one failure cancels the rest and becomes the result, while no queries give
// an empty list.
AsyncMarketResult<std::vector<EmKlineAnswer>> em_cn_try_join(std::vector<EmCnKlineQuery> queries, RequestPriority p) {
  std::vector<EmKlineAnswer> out;
  if (queries.empty()) co_return out;
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, std::declval<AsyncMarketResult<EmKlineAnswer>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(queries.size());
  // A deferred operation does not start until the group is awaited, so the requests set off
  // together and under the group's cancellation.
  for (auto& q : queries) ops.push_back(asio::co_spawn(executor, request_em_cn_klines(std::move(q), p), asio::deferred));
  auto [order, failures, answers] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                        .async_wait(CancelOnFailure{}, asio::use_awaitable);
  // The first failure in the order the requests finished is the group's answer.
  for (const std::size_t i : order) {
    // The failure that set off the cancellation finished before the requests it cancelled, so
    // going by finishing order reports the cause and not a cancelled follower.
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (!answers[i]) co_return tl::unexpected(std::move(answers[i].error()));
  }
  out.reserve(answers.size());
  for (auto& a : answers) out.push_back(std::move(*a));
  co_return out;
}

// A learnt point wins over the line, since it is the service's own rounding. Otherwise the line is
// used strictly between the lowest and highest points and never beyond them. With scale 100 and
// points 1000 to 900 and 1100 to 990 (slope 0.9, offset 0), 10.50 becomes 945 ticks, or 9.45,
// while 11.01 is refused.
MarketResult<double> minute_reference_price(const MinutePriceReference& reference, double price) {
  const std::int64_t n = to_ticks(price, reference.scale);
  const auto& points = reference.points;
  if (const auto it = points.find(n); it != points.end())
    return static_cast<double>(it->second) / reference.scale;
  if (!points.empty() && points.begin()->first < n && points.rbegin()->first > n)
    return std::round(static_cast<double>(n) * reference.slope + reference.offset) / reference.scale;
  return tl::unexpected(MarketError::parse(refusals::minute_reference_waiting()));
}

// Replaces the four prices and keeps the other fields of the native bar. One price that cannot be
// converted rejects the whole bar.
MarketResult<Bar> apply_minute_reference(const MinutePriceReference& reference, const Bar& bar) {
  Bar out = bar;
  for (double Bar::*field : {&Bar::open, &Bar::high, &Bar::low, &Bar::close}) {
    auto v = minute_reference_price(reference, bar.*field);
    if (!v) return tl::unexpected(std::move(v.error()));
    out.*field = *v;
  }
  return out;
}

// Takes no lock itself; the caller must hold the store's mutex, as obtain_reference does.
void prune_stale_entries(std::map<MinuteReferenceKey, MinuteReferenceStore::Entry>& entries, std::int64_t now_s) {
  std::erase_if(entries, [now_s](const auto& e) { return now_s - e.second.stored_at_s >= kReferenceLifetimeS + 1; });
}

// Collects native-to-adjusted points in ticks, then fits one line, adjusted = native * slope +
// offset, that meets every point within half a tick of rounding. It refuses when there are no
// points, when two contradict each other or when no such line exists. Both five-minute lists must
// be sorted by time.
MarketResult<MinutePriceReference> build_minute_reference(std::span<const Bar> native5, std::span<const Bar> adjusted5,
                                                       std::optional<std::pair<Bar, Bar>> daily, std::int64_t day,
                                                       std::uint32_t decimals) {
  MinutePriceReference ref;
  ref.scale = std::pow(10.0, static_cast<double>(std::min<std::uint32_t>(decimals, 8)));
  bool consistent = true;
  const auto add = [&](double native, double adjusted) {
    const std::int64_t n = to_ticks(native, ref.scale);
    const std::int64_t a = to_ticks(adjusted, ref.scale);
    // emplace keeps the first value seen. If 1000 maps to 900 and later to 901, the day does not
    // follow one rule, and consistent stays false from then on.
    const auto [it, inserted] = ref.points.emplace(n, a);
    if (!inserted && it->second != a) consistent = false;
    return consistent;
  };
  for (const Bar& b : bars_of_day(native5, day)) {
    // Bars are matched by time and not by index, because either reply may lack a bar the other
    // has; a native bar without a twin is skipped.
    const auto twin = std::lower_bound(adjusted5.begin(), adjusted5.end(), b.time,
                                       [](const Bar& x, std::int64_t t) { return x.time < t; });
    if (twin == adjusted5.end() || twin->time != b.time) continue;
    if (!add_bar_pairs(b, *twin, add)) return tl::unexpected(no_reference());
  }
  if (daily && !add_bar_pairs(daily->first, daily->second, add)) return tl::unexpected(no_reference());
  if (ref.points.empty()) return tl::unexpected(no_reference());

  // Slope bounds: every two points allow the rule half a tick of rounding on each side.
  double lo = 0;
  // Starting from 0 and infinity keeps the slope from going negative. Each pair then narrows the
  // interval: 1000 to 900 and 1100 to 990 give dx 100 and dy 90, hence 0.89 to 0.91.
  double hi = std::numeric_limits<double>::infinity();
  for (auto i = ref.points.begin(); i != ref.points.end(); ++i) {
    for (auto j = std::next(i); j != ref.points.end(); ++j) {
      const double dx = static_cast<double>(j->first) - static_cast<double>(i->first);
      const double dy = static_cast<double>(j->second) - static_cast<double>(i->second);
      const double l = (dy - 1) / dx;
      const double h = (dy + 1) / dx;
      if (!std::isnan(l)) lo = std::max(lo, l);
      if (!std::isnan(h)) hi = std::min(hi, h);
    }
  }
  // An empty interval means that no single slope suits all pairs; the small margin forgives
  // floating-point error.
  if (hi < lo - 1e-9) return tl::unexpected(no_reference());
  const auto& first = *ref.points.begin();
  const auto& last = *ref.points.rbegin();
  // A single point leaves the interval at 0 to infinity, whose middle is useless, so a plain shift
  // is assumed. An exact 1 is also taken when the bounds allow it and the two end points moved by
  // the same amount.
  if (ref.points.size() == 1 || (lo <= 1 && 1 <= hi && last.second - first.second == last.first - first.first))
    ref.slope = 1;
  else
    ref.slope = (lo + hi) / 2;

  // Each point allows an offset half a tick either side of its own, and the middle of the common
  // range is taken. One point 1000 to 950 at slope 1 allows -50.5 to -49.5 and gives -50.
  double u = -std::numeric_limits<double>::infinity();
  double v = std::numeric_limits<double>::infinity();
  for (const auto& [n, a] : ref.points) {
    const double base = static_cast<double>(a) - static_cast<double>(n) * ref.slope;
    if (!std::isnan(base - 0.5)) u = std::max(u, base - 0.5);
    if (!std::isnan(base + 0.5)) v = std::min(v, base + 0.5);
  }
  if (u > v + 1e-7) return tl::unexpected(no_reference());
  ref.offset = (u + v) / 2;
  return ref;
}

// Passes any request but adjusted one-minute bars straight through. Those are fetched native and
// converted in place, one session day after another, which needs bars in time order. The adapter
// is held by reference and must outlive the task.
AsyncMarketResult<EmKlineAnswer> fetch_em_cn_adjusted_klines(const EastmoneyCnAdapter& adapter, std::string secid,
                                                          std::string end_date, std::uint64_t rows,
                                                          std::uint32_t klt, RequestPriority p) {
  if (klt != 1 || adapter.fqt() == 0) {
    EmCnKlineQuery query(adapter.history_api(), std::move(secid), std::move(end_date), rows, klt, adapter.fqt());
    co_return co_await request_em_cn_klines(std::move(query), p);
  }
  EmCnKlineQuery native_query(adapter.history_api(), secid, std::move(end_date), rows, 1, 0);
  auto native = co_await request_em_cn_klines(std::move(native_query), p);
  if (!native) co_return tl::unexpected(std::move(native.error()));
  std::vector<Bar>& bars = native->bars;
  std::size_t i = 0;
  while (i < bars.size()) {
    const std::int64_t day = math::floor_to_session_bucket(bars[i].time, Timeframe::D1, Market::CN);
    const std::int64_t next = math::sat_add(day, kMsPerDay);
    const auto stop = std::partition_point(bars.begin() + static_cast<std::ptrdiff_t>(i), bars.end(),
                                           [next](const Bar& b) { return b.time < next; });
    // Always takes at least one bar, so the loop moves on even when the day's end saturates and no
    // bar lies before it.
    const std::size_t j = std::max<std::size_t>(static_cast<std::size_t>(stop - bars.begin()), i + 1);
    const std::span<const Bar> minutes(bars.data() + i, j - i);
    auto reference = co_await obtain_reference(adapter, secid, day, minutes, native->decimals, p);
    if (!reference) co_return tl::unexpected(std::move(reference.error()));
    for (std::size_t k = i; k < j; ++k) {
      auto converted = apply_minute_reference(**reference, bars[k]);
      // One failed day or bar fails the whole answer, so the caller does not get a mix of native
      // and adjusted prices.
      if (!converted) co_return tl::unexpected(std::move(converted.error()));
      bars[k] = *converted;
    }
    i = j;
  }
  co_return std::move(*native);
}

}  // namespace qx::adapters
