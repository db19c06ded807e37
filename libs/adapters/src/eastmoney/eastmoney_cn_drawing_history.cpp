// The native A-share drawing price history: the whole daily history fetched native,
// backward- and forward-adjusted, checked to describe the same days, and turned into the
// rules that move a drawing's prices between the three series.

#include <algorithm>
#include <bit>
#include <cmath>

#include "qx/adapters/eastmoney/eastmoney_cn.hpp"
#include "qx/math/rebase.hpp"
#include "qx/math/time_arith.hpp"

namespace qx::adapters {

namespace {

using math::kMsPerDay;
using PricePair = std::pair<double, double>;

constexpr int kFitRounds = 48;

MarketError unverified() { return MarketError::parse(std::string(kEmCnDrawingHistoryUnverified)); }

struct DayTriple {
  Bar native;
  Bar back;
  Bar forward;
};

bool same_volume(const Bar& a, const Bar& b) {
  return std::bit_cast<std::uint64_t>(a.volume) == std::bit_cast<std::uint64_t>(b.volume);
}

// Open, high, low, close when the two bars report bit-for-bit the same volume, else the open.
void append_pairs(const Bar& x, const Bar& y, std::vector<PricePair>& out) {
  out.emplace_back(x.open, y.open);
  if (!same_volume(x, y)) return;
  out.emplace_back(x.high, y.high);
  out.emplace_back(x.low, y.low);
  out.emplace_back(x.close, y.close);
}

std::vector<PricePair> native_pairs(std::span<const DayTriple> days) {
  std::vector<PricePair> out;
  for (const DayTriple& d : days) append_pairs(d.native, d.back, out);
  return out;
}

std::vector<PricePair> forward_pairs(const DayTriple& d) {
  std::vector<PricePair> out;
  append_pairs(d.back, d.forward, out);
  return out;
}

}  // namespace

std::optional<DrawingPriceBasis> fit_linear_price_basis(std::span<const PricePair> pairs, double tolerance) {
  if (pairs.empty()) return std::nullopt;
  std::size_t imin = 0;
  std::size_t imax = 0;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    if (pairs[i].first < pairs[imin].first) imin = i;
    if (pairs[i].first > pairs[imax].first) imax = i;
  }
  const auto [x_min, y_min] = pairs[imin];
  const auto [x_max, y_max] = pairs[imax];
  double lower = 1;
  double upper = 1;
  if (x_min < x_max) {
    lower = std::max(0.0, (y_max - y_min - tolerance) / (x_max - x_min));
    upper = (y_max - y_min + tolerance) / (x_max - x_min);
  }
  double g = (lower <= 1 && 1 <= upper) ? 1 : (lower + upper) / 2;
  for (int round = 0; round < kFitRounds; ++round) {
    std::size_t hi = 0;
    std::size_t lo = 0;
    double largest = pairs[0].second - g * pairs[0].first;
    double smallest = largest;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      const double r = pairs[i].second - g * pairs[i].first;
      if (r > largest) largest = r, hi = i;
      if (r < smallest) smallest = r, lo = i;
    }
    if (tolerance * (1 - 1e-7) > largest - smallest && g > 0) return DrawingPriceBasis{g, (largest + smallest) / 2};
    const double x_hi = pairs[hi].first;
    const double x_lo = pairs[lo].first;
    if (x_hi == x_lo) return std::nullopt;
    if (x_hi > x_lo) lower = g;
    else upper = g;
    const double next = (lower + upper) / 2;
    if (next == g) return std::nullopt;
    g = next;
  }
  return std::nullopt;
}

namespace {

// Every day of the history, oldest first, with its native, backward- and
// forward-adjusted bars, and the price decimals the source reports. The three series
// must list the same days, page by page.
struct DayHistory {
  std::vector<DayTriple> days;
  std::uint32_t decimals = 2;
};

AsyncMarketResult<DayHistory> fetch_day_triples(const EastmoneyCnAdapter& adapter, const SymbolId& symbol,
                                                RequestPriority p) {
  const std::string secid = em_cn_secid(symbol);
  std::string end(kEmCnOpenEndDate);
  std::vector<std::vector<DayTriple>> pages;  // newest page first
  DayHistory out;
  for (;;) {
    std::vector<EmCnKlineQuery> queries;
    for (const std::uint8_t fqt : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{1}})
      queries.emplace_back(adapter.history_api(), secid, end, kEmCnMaxRows, 101, fqt);
    auto page = co_await em_cn_try_join(std::move(queries), p);
    if (!page) co_return tl::unexpected(std::move(page.error()));
    const auto& native = (*page)[0].bars;
    const auto& back = (*page)[1].bars;
    const auto& forward = (*page)[2].bars;
    if (native.size() != back.size() || native.size() != forward.size()) co_return tl::unexpected(unverified());
    std::vector<DayTriple> triples;
    triples.reserve(native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
      if (native[i].time != back[i].time || native[i].time != forward[i].time)
        co_return tl::unexpected(unverified());
      triples.push_back(DayTriple{native[i], back[i], forward[i]});
    }
    pages.push_back(std::move(triples));
    if (native.size() < kEmCnMaxRows) {
      out.decimals = (*page)[0].decimals;
      break;
    }
    // A full page: the history may reach further back, from the day before its first bar.
    std::string next = em_cn_request_date(math::sat_sub(native.front().time, kMsPerDay), adapter.now_ms());
    if (next >= end) co_return tl::unexpected(unverified());
    end = std::move(next);
  }
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) out.days.insert(out.days.end(), it->begin(), it->end());
  if (out.days.empty()) co_return tl::unexpected(unverified());
  co_return out;
}

// The native rules by date: each segment as long as one rule still fits, found by
// doubling then bisecting. None when a single day fits no rule.
std::optional<std::vector<DatedDrawingBasis>> fit_native_segments(std::span<const DayTriple> days, double tick) {
  std::vector<DatedDrawingBasis> out;
  std::size_t s = 0;
  while (s < days.size()) {
    auto rule = fit_linear_price_basis(native_pairs(days.subspan(s, 1)), tick);
    if (!rule) return std::nullopt;
    std::size_t good = s + 1;
    std::optional<std::size_t> bad;
    for (std::size_t len = 2;; len *= 2) {
      const std::size_t e = std::min(s + len, days.size());
      if (e <= good) break;
      if (auto r = fit_linear_price_basis(native_pairs(days.subspan(s, e - s)), tick)) {
        rule = r;
        good = e;
        if (e == days.size()) break;
      } else {
        bad = e;
        break;
      }
    }
    if (bad) {
      while (*bad - good > 1) {
        const std::size_t mid = good + (*bad - good) / 2;
        if (auto r = fit_linear_price_basis(native_pairs(days.subspan(s, mid - s)), tick)) {
          rule = r;
          good = mid;
        } else {
          bad = mid;
        }
      }
    }
    const auto from = shanghai_day_start_ms(days[s].native.time);
    if (!from) return std::nullopt;
    out.push_back(DatedDrawingBasis{*from, DrawingPriceBasis{1 / rule->scale, -rule->offset / rule->scale + 0.0}});
    s = good;
  }
  return out;
}

// The forward rule: the newest segment's when it already reproduces the forward prices,
// else one fitted to them; a newest segment of one flat price cannot tell its own slope
// and takes the forward one. False when no forward rule fits.
bool fit_forward_rule(std::span<const DayTriple> days, double tick, DrawingBasisHistory& h) {
  std::vector<PricePair> fwd;
  for (const DayTriple& d : days) append_pairs(d.back, d.forward, fwd);
  DrawingPriceBasis& newest = h.raw.back().basis;
  const bool newest_fits = std::all_of(fwd.begin(), fwd.end(), [&](const PricePair& pr) {
    return std::abs(pr.first * newest.scale + newest.offset - pr.second) <=
           (1 + newest.scale) * 0.5 * tick + 1e-8;
  });
  if (newest_fits) {
    h.forward = newest;
    return true;
  }
  std::size_t imin = 0;
  std::size_t imax = 0;
  for (std::size_t i = 1; i < fwd.size(); ++i) {
    if (fwd[i].first < fwd[imin].first) imin = i;
    if (fwd[i].first >= fwd[imax].first) imax = i;
  }
  const double dx = fwd[imax].first - fwd[imin].first;
  const double dy = fwd[imax].second - fwd[imin].second;
  auto rule = fit_linear_price_basis(fwd, (dy / dx + 1) * tick + 1e-8);
  if (!rule) return false;
  h.forward = *rule;
  const DayTriple& last = days.back();
  bool flat = true;
  for (auto it = days.rbegin(); it != days.rend() && it->native.time >= h.raw.back().from; ++it) {
    if (it->native.high != last.native.close || it->native.low != last.native.close) {
      flat = false;
      break;
    }
  }
  if (flat) newest = DrawingPriceBasis{rule->scale, last.native.close - rule->scale * last.back.close};
  return true;
}

// The days on which the forward rule rounded to the tick misses the source's pair, with
// the pairs quoted. False when a day's pair lies off the rule by more than rounding.
bool collect_forward_quotes(std::span<const DayTriple> days, double tick, double grid, DrawingBasisHistory& h) {
  const double sf = h.forward.scale;
  const double of = h.forward.offset;
  const double bound = (1 + sf) * 0.5 * tick + 1e-8;
  for (const DayTriple& d : days) {
    std::vector<PricePair> pairs = forward_pairs(d);
    std::reverse(pairs.begin(), pairs.end());
    bool needed = false;
    for (const auto& [x, y] : pairs) {
      if (!(std::abs(x * sf + of - y) <= bound)) return false;
      if (math::rebase_price(y, sf, of, 1, 0, grid) != x || math::rebase_price(x, 1, 0, sf, of, grid) != y)
        needed = true;
    }
    if (!needed) continue;
    const auto start = shanghai_day_start_ms(d.native.time);
    if (!start) return false;
    std::vector<QuotedPricePair> quoted;
    for (const auto& [x, y] : pairs) {
      const QuotedPricePair q{y, x};
      if (std::find(quoted.begin(), quoted.end(), q) == quoted.end()) quoted.push_back(q);
    }
    h.forward_quotes.emplace_back(*start, std::move(quoted));
  }
  return true;
}

}  // namespace

AsyncMarketResult<DrawingBasisHistory> verify_em_cn_drawing_history(const EastmoneyCnAdapter& adapter, SymbolId symbol,
                                                                 RequestPriority p) {
  auto history = co_await fetch_day_triples(adapter, symbol, p);
  if (!history) co_return tl::unexpected(std::move(history.error()));
  const std::span<const DayTriple> days(history->days);
  const double tick = std::pow(10.0, -static_cast<double>(history->decimals));
  const double grid = std::pow(10.0, static_cast<double>(history->decimals));

  DrawingBasisHistory h;
  auto segments = fit_native_segments(days, tick);
  if (!segments) co_return tl::unexpected(unverified());
  h.raw = std::move(*segments);
  if (!fit_forward_rule(days, tick, h)) co_return tl::unexpected(unverified());
  if (!collect_forward_quotes(days, tick, grid, h)) co_return tl::unexpected(unverified());
  h.through = days.back().native.time;
  h.precision = history->decimals;
  co_return h;
}

}  // namespace qx::adapters
