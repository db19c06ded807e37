#include "qx/math/indicator_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "qx/math/time_zone.hpp"

#include "calendar.hpp"
#include "indicators/day_clock.hpp"

namespace qx {

namespace indicators_detail {

// The exchange zones are the market clocks' own: a missing one stops the process
// there rather than give exchange days in UTC.
const math::TimeZone* zone_for(ExchangeZone zone) {
  switch (zone) {
    case ExchangeZone::Utc: return nullptr;
    case ExchangeZone::AsiaShanghai: return math::detail::shanghai_zone();
    case ExchangeZone::AmericaNewYork: return math::detail::new_york_zone();
  }
  return nullptr;
}

void DayClock::refresh(std::int64_t time) const {
  const math::ZoneInterval info = zone_->at_utc(floor_div(time, 1000));
  offset_ = info.offset_s * 1000;
  // Interval ends far away (first and last transitions) are clipped to the zoned range.
  const auto to_ms = [](std::int64_t s, std::int64_t fallback) {
    if (s <= kMinZonedMs / 1000 || s >= kMaxZonedMs / 1000) return fallback;
    return s * 1000;
  };
  begin_ = to_ms(info.begin_s, kMinZonedMs);
  end_ = to_ms(info.end_s, kMaxZonedMs);
  if (time < begin_ || time >= end_) {
    // Never trust an interval that does not contain the instant: use it once.
    begin_ = time;
    end_ = time + 1;
  }
}

}  // namespace indicators_detail

ExchangeZone exchange_zone(Market market) {
  switch (market) {
    case Market::CN: return ExchangeZone::AsiaShanghai;
    case Market::US: return ExchangeZone::AmericaNewYork;
    case Market::CRYPTO: return ExchangeZone::Utc;
  }
  return ExchangeZone::Utc;
}

std::int64_t exchange_day(ExchangeZone zone, std::int64_t time) {
  return indicators_detail::DayClock(zone).day(time);
}

std::vector<IndicatorValues> PlaceholderEngine::compute(std::span<const Bar> bars) {
  std::vector<IndicatorValues> out;
  out.reserve(bars.size());
  for (const Bar& b : bars) out.push_back(IndicatorValues::empty(b.time, 0));
  return out;
}

// ---- streams ---------------------------------------------------------------------------

std::optional<IndicatorValues> IndicatorStream::push_closed(const Bar& bar) {
  if (last_closed_time && bar.time <= *last_closed_time) return std::nullopt;
  if (pending_bar) {
    if (bar.time < pending_bar->time) return std::nullopt;
    const Bar pending = *pending_bar;
    pending_bar.reset();
    if (pending.time < bar.time) {
      engine->push(pending);
      last_closed_time = pending.time;
    }
  }
  IndicatorValues v = engine->push(bar);
  last_closed_time = bar.time;
  return v;
}

std::optional<IndicatorValues> IndicatorStream::update_live(const Bar& bar) {
  if (last_closed_time && bar.time <= *last_closed_time) return std::nullopt;
  if (pending_bar) {
    if (pending_bar->time > bar.time) return std::nullopt;
    if (pending_bar->time < bar.time) {
      engine->push(*pending_bar);
      last_closed_time = pending_bar->time;
    }
  }
  pending_bar = bar;
  return engine->preview(bar);
}

std::vector<IndicatorValues> IndicatorStream::compute_history(std::span<const Bar> bars, bool last_is_finished) {
  engine->reset();
  last_closed_time.reset();
  pending_bar.reset();
  if (bars.empty()) return {};
  if (last_is_finished) {
    std::vector<IndicatorValues> out = engine->compute(bars);
    last_closed_time = bars.back().time;
    return out;
  }
  // All slots first; the finished bars are pushed one by one (what compute does after
  // its reset) straight into them, so the list is never built twice.
  std::vector<IndicatorValues> out;
  out.reserve(bars.size());
  if (bars.size() >= 2) {
    for (const Bar& b : bars.first(bars.size() - 1)) out.push_back(engine->push(b));
    last_closed_time = bars[bars.size() - 2].time;
  }
  out.push_back(engine->preview(bars.back()));
  pending_bar = bars.back();
  return out;
}

std::unique_ptr<IndicatorEngine> IndicatorStream::fresh_engine() const {
  std::unique_ptr<IndicatorEngine> copy = engine->clone_box();
  copy->reset();
  return copy;
}

}  // namespace qx
