/*
 * Corrects one-minute volumes that are too large for the five-minute bar covering them, for
 * adapters whose calendar reports extended-hours volume as incomplete. The entry points work out
 * which five-minute buckets a run of minutes touches, read the closed five-minute bars from the
 * cache, in one case after loading missing ones, and hand both to a merge that repairs
 * regular-session buckets in place. Minutes must be sorted by time, since buckets are cut out by
 * binary search. Scaling stream events by price and volume factors is separate from this.
 */
#include "qx/datahub/volume.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <type_traits>

#include "qx/datahub/daily_reference.hpp"
#include "qx/datahub/gate.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/provider_config.hpp"
#include "qx/datahub/sessions.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx {

namespace {

using math::kMsPerMinute;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Buckets asked of the provider in one missing-5m load, at most.
constexpr std::int64_t kMaxMissingBuckets = 5000;

std::vector<Bar>::iterator first_at_or_after(std::vector<Bar>& bars, std::int64_t t) {
  return std::lower_bound(bars.begin(), bars.end(), t, [](const Bar& b, std::int64_t x) { return b.time < x; });
}

// Slot index of a time inside the bucket starting at `f`, when it is a whole minute.
std::optional<std::size_t> minute_slot(std::int64_t f, std::int64_t t) {
  const std::int64_t off = t - f;
  // An offset of 120000 is slot 2; 90000 falls between minutes and 300000 belongs to the next
  // bucket, so both give none.
  if (off < 0 || off % kMsPerMinute != 0 || off / kMsPerMinute >= 5) return std::nullopt;
  return static_cast<std::size_t>(off / kMsPerMinute);
}

// Start of the bucket in progress: its 5m bar is still forming and must not be trusted.
std::int64_t current_bucket_start(const HistoryService& history) {
  return floor_to_5m(history.clock().wall_ms()).first;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> floor_to_5m(std::int64_t t) {
  // Floor division rounds negative times down too: -1 gives index -1 and start -300000, where
  // plain division would give 0.
  const std::int64_t n = math::floor_div(t, kFiveMinutesMs);
  return {n * kFiveMinutesMs, n};
}

bool adapter_extended_volume_incomplete(const adapters::MarketAdapter& adapter, const Timeframe& tf) {
  return tf == Timeframe::M1 && adapters::calendar_of(adapter).extended_volume_incomplete();
}

void repair_bucket_minute_volumes(std::span<Bar> minutes, const Bar& five, std::span<const Bar> cached) {
  const double v = five.volume;
  if (!std::isfinite(v) || v <= 0) return;
  const std::int64_t f = five.time;
  std::array<std::optional<double>, 5> slots;
  for (const auto& b : cached) {
    if (auto k = minute_slot(f, b.time)) slots[*k] = b.volume;
  }
  // Written after the cached values, so the bars under repair win over stored ones for the same
  // minute.
  for (const auto& b : minutes) {
    if (auto k = minute_slot(f, b.time)) slots[*k] = b.volume;
  }
  // The slots keep the volumes from before the repair. With a five-minute volume of 1000 and
  // minutes of 100, 200, 5000, 150 and 50, the others sum to 500, so the large one becomes 500.
  // Two oversized minutes each count the other's old volume, so both become NaN.
  for (auto& b : minutes) {
    if (!(b.volume > 2 * v)) continue;
    auto k = minute_slot(f, b.time);
    if (!k) {
      b.volume = kNaN;
      continue;
    }
    double others = 0;
    bool known = true;
    for (std::size_t j = 0; j < slots.size(); ++j) {
      if (j == *k) continue;
      if (!slots[j] || !std::isfinite(*slots[j]) || *slots[j] < 0) {
        known = false;
        break;
      }
      others += *slots[j];
    }
    b.volume = (known && others <= v) ? v - others : kNaN;
  }
}

void merge_session_volumes(const HistoryService& history, const adapters::MarketAdapter& adapter,
                           const SymbolId& symbol, std::vector<Bar>& minutes, std::span<const Bar> fives) {
  if (minutes.empty() || fives.empty()) return;
  SessionCalendar calendar;
  if (auto spans = adapters::calendar_of(adapter).session_calendar(symbol, minutes.front().time, minutes.back().time)) {
    calendar = merge_calendar(history.market_cache().get(), adapter, symbol, minutes.front().time, minutes.back().time,
                              calendar_from_spans(*spans));
  }
  for (const auto& five : fives) {
    const std::int64_t f = five.time;
    const double v = five.volume;
    auto lo = first_at_or_after(minutes, f);
    auto hi = first_at_or_after(minutes, math::sat_add(f, kFiveMinutesMs));
    const auto h = hi - lo;
    // An empty run must stop here, as `&*lo` below needs a real element; the negated comparison
    // also drops a NaN volume.
    if (math::floor_mod(f, kFiveMinutesMs) != 0 || !(v > 0) || h == 0) continue;
    if (std::none_of(lo, hi, [v](const Bar& b) { return b.volume > 2 * v; })) continue;
    auto kind = calendar_kind_at(calendar, f);
    if (!kind) kind = adapters::calendar_of(adapter).session_kind_at(symbol, f);
    if (*kind != SessionKind::REGULAR) continue;
    std::vector<Bar> cached;
    // A bucket short of minutes borrows the closed cached ones, since a single unknown slot turns
    // the remainder into NaN.
    if (h != 5)
      cached = read_cached_closed_bars(history, adapter.source_key(), symbol, Timeframe::M1, f, f + kFiveMinutesMs);
    repair_bucket_minute_volumes(std::span<Bar>(&*lo, static_cast<std::size_t>(h)), five, cached);
  }
}

void repair_minute_volumes(const HistoryService& history, const adapters::MarketAdapter& adapter,
                           const SymbolId& symbol, const Timeframe& tf, std::vector<Bar>& bars) {
  if (!adapter_extended_volume_incomplete(adapter, tf) || bars.empty()) return;
  const std::int64_t from = floor_to_5m(bars.front().time).first;
  // Bars from 10:02 to 10:13 with the clock at 10:12 give the range 10:00 to 10:10: the bucket in
  // progress is left out, and its minutes stay as they are.
  const std::int64_t to =
      std::min(math::sat_add(floor_to_5m(bars.back().time).first, kFiveMinutesMs), current_bucket_start(history));
  auto fives = read_cached_closed_bars(history, adapter.source_key(), symbol, Timeframe::M5, from, to);
  merge_session_volumes(history, adapter, symbol, bars, fives);
}

StreamEvent scale_bar_event(const StreamEvent& event, double price_factor, double volume_factor) {
  if (std::abs(price_factor - 1.0) <= 1e-12 && std::abs(volume_factor - 1.0) <= 1e-12) return event;
  StreamEvent out = event;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        // Events of other kinds come back as plain copies.
        if constexpr (std::is_same_v<E, BarUpdated> || std::is_same_v<E, BarClosed>) {
          e.bar.open *= price_factor;
          e.bar.high *= price_factor;
          e.bar.low *= price_factor;
          e.bar.close *= price_factor;
          e.bar.volume *= volume_factor;
        }
      },
      out);
  return out;
}

// `bars` is held by reference across suspensions and changed in place, so the caller must keep it
// alive and untouched until the task ends.
rt::Task<void> HistoryService::reported_volumes(ConstAdapterPtr adapter, SymbolId symbol, Timeframe timeframe,
                                                std::vector<Bar>& bars, bool fetch_missing) {
  if (!adapter_extended_volume_incomplete(*adapter, timeframe) || bars.empty()) co_return;
  const std::int64_t from = floor_to_5m(bars.front().time).first;
  const std::int64_t to =
      std::min(math::sat_add(floor_to_5m(bars.back().time).first, kFiveMinutesMs), current_bucket_start(*this));
  auto read_fives = [&] {
    return read_cached_closed_bars(*this, adapter->source_key(), symbol, Timeframe::M5, from, to);
  };
  auto fives = co_await blocking_pool().run(read_fives);

  if (fetch_missing) {
    std::set<std::int64_t> have;
    for (const auto& b : fives) have.insert(b.time);
    std::set<std::int64_t> missing;
    for (const auto& b : bars) {
      const std::int64_t f = floor_to_5m(b.time).first;
      if (f >= to || have.count(f) != 0 || missing.count(f) != 0) continue;
      if (adapters::calendar_of(*adapter).session_kind_at(symbol, f) == SessionKind::REGULAR) missing.insert(f);
    }
    const bool fetched = !missing.empty();
    while (!missing.empty()) {
      const std::int64_t first = *missing.begin();
      const std::int64_t last = *missing.rbegin();
      // Loads run back from the newest missing bucket: with 10:00, 10:05 and 10:30 missing, the
      // span is 6 and the request is for 7 bars ending at 10:35.
      const std::int64_t span = std::clamp<std::int64_t>((last - first) / kFiveMinutesMs, 0, kMaxMissingBuckets - 1);
      auto loaded = co_await load_history(adapter, symbol, Timeframe::M5, math::sat_add(last, kFiveMinutesMs),
                                          static_cast<std::uint64_t>(span + 1), RequestPriority::Low);
      // What the provider cannot give is left to the cache; the load never fails the page.
      if (!loaded || loaded->bars.empty() || loaded->bars.front().time > last) break;
      // Everything from the oldest loaded bar on counts as done, holes included, so a bucket the
      // provider lacks is not asked for again. That bar is no later than `last`, so each round
      // removes at least one entry and the loop ends.
      missing.erase(missing.lower_bound(loaded->bars.front().time), missing.end());
    }
    // The loaded bars are not used directly; a second cache read supplies them, even when the loop
    // broke off early.
    if (fetched) fives = co_await blocking_pool().run(read_fives);
  }
  co_await blocking_pool().run([&] {
    merge_session_volumes(*this, *adapter, symbol, bars, fives);
    return true;
  });
}

std::vector<Bar> HistoryService::cached_bucket_minutes(const SymbolId& symbol, const Timeframe& timeframe,
                                                       std::string_view source_key, std::int64_t t,
                                                       std::span<const Bar> page) {
  if (timeframe != Timeframe::M1 || page.empty()) return {};
  const std::int64_t bucket = floor_to_5m(t).first;
  // With `t` at 10:03 and a page ending at 10:02, both lie in the 10:00 bucket, and the result is
  // whichever of minutes 10:03 and 10:04 are cached and closed.
  if (t == bucket || floor_to_5m(page.back().time).first != bucket) return {};
  auto adapter = providers_.resolve_adapter(symbol);
  if (!adapter || !adapters::calendar_of(**adapter).extended_volume_incomplete() ||
      (*adapter)->source_key() != source_key)
    return {};
  // Minutes before `t` are read as well, because the repair needs the whole bucket to work out a
  // remainder; the loop below drops them afterwards.
  auto minutes = read_cached_closed_bars(*this, source_key, symbol, Timeframe::M1, bucket, bucket + kFiveMinutesMs);
  repair_minute_volumes(*this, **adapter, symbol, timeframe, minutes);
  std::vector<Bar> out;
  for (const auto& b : minutes) {
    if (b.time >= t) out.push_back(b);
  }
  return out;
}

}  // namespace qx
