// Alpaca history bars: the timeframe table, the request window, one bars request and
// its reply turned into an ascending page.

#include <algorithm>

#include "qx/adapters/alpaca/alpaca.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/math/aggregator.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/time_lengths.hpp"

namespace qx::adapters {
namespace {

// One row of the reply, kept as sent: the time stays text here, and fetch_alpaca_bar_page parses
// it and drops the row when that fails.
struct AlpacaBar {
  std::string t;
  double o = 0, h = 0, l = 0, c = 0, v = 0;
};

struct AlpacaBarsResp {
  std::vector<AlpacaBar> bars;  // missing: none; null is a fault of the reply
};

// However many bars a page asks for, the window spans at least two weeks, so that a
// long weekend or a holiday run still leaves bars in it.
constexpr std::int64_t kMinWindowMs = 14 * math::kMsPerDay;
// Lower bound for the bar length used to size the request window, so that the span covers at least
// a minute for each bar counted.
constexpr std::int64_t kMinBarMs = kMsPerMinute;

}  // namespace
}  // namespace qx::adapters

namespace qx::json {

// The specialisations must be seen before from_json is instantiated further down, and they belong
// to the namespace of the template, hence the closing and reopening of the adapters namespace.
template <>
struct RecordTraits<adapters::AlpacaBar> {
  using T = adapters::AlpacaBar;
  static constexpr std::string_view name = "AlpacaBar";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("t", &T::t), field("o", &T::o), field("h", &T::h),
                                                 field("l", &T::l), field("c", &T::c), field("v", &T::v));
};

template <>
struct RecordTraits<adapters::AlpacaBarsResp> {
  using T = adapters::AlpacaBarsResp;
  static constexpr std::string_view name = "AlpacaBarsResp";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("bars", &T::bars).or_default());
};

}  // namespace qx::json

namespace qx::adapters {

// Picks the service's timeframe to ask for and, as the second value, whether the fetched bars must
// still be folded into the wanted length. Three-minute bars, for instance, are asked as 1Min with
// folding on, while five-minute bars come ready made.
MarketResult<AlpacaTimeframe> alpaca_timeframe(const Timeframe& tf) {
  using K = Timeframe::Kind;
  switch (tf.kind) {
    // Leaves the switch for the refusal at the end, as a custom count of seconds does.
    case K::S1: break;
    case K::M1: return AlpacaTimeframe{"1Min", false};
    case K::M3: return AlpacaTimeframe{"1Min", true};
    case K::M5: return AlpacaTimeframe{"5Min", false};
    case K::M15: return AlpacaTimeframe{"15Min", false};
    case K::M30: return AlpacaTimeframe{"30Min", false};
    case K::H1: return AlpacaTimeframe{"1Hour", false};
    case K::H2: case K::H4: return AlpacaTimeframe{"1Hour", true};
    case K::D1: return AlpacaTimeframe{"1Day", false};
    case K::W1: return AlpacaTimeframe{"1Week", false};
    case K::Mo1: return AlpacaTimeframe{"1Month", false};
    case K::Custom:
      switch (tf.unit) {
        case TimeUnit::Second: break;
        case TimeUnit::Minute:
          // Tested from the longest divisor down, so that the fewest source bars are fetched: 90
          // minutes folds from 30Min, 45 from 15Min, 20 from 5Min and 7 from 1Min. A count
          // divisible by 30 also passes the later tests, so the order decides.
          if (tf.count % 30 == 0) return AlpacaTimeframe{"30Min", true};
          if (tf.count % 15 == 0) return AlpacaTimeframe{"15Min", true};
          if (tf.count % 5 == 0) return AlpacaTimeframe{"5Min", true};
          return AlpacaTimeframe{"1Min", true};
        case TimeUnit::Hour: return AlpacaTimeframe{"1Hour", true};
        case TimeUnit::Day: return AlpacaTimeframe{"1Day", true};
        case TimeUnit::Week: return AlpacaTimeframe{"1Week", true};
        case TimeUnit::Month: return AlpacaTimeframe{"1Month", true};
      }
      break;
  }
  return tl::unexpected(MarketError::unsupported_timeframe(std::string(kAlpacaProviderId), tf));
}

// How many source bars to ask for. Without folding it is the caller's limit held between 1 and the
// maximum, so a limit of 0 still asks for one bar.
std::uint64_t alpaca_fetch_limit(std::uint64_t limit, bool aggregate) {
  if (aggregate) {
    // Folding uses up several source bars for each result, so four times the limit is asked: 20
    // becomes 80, while 5 gives 20 and is raised to 50. The comparison comes first so that a huge
    // limit is never multiplied.
    const std::uint64_t four = limit > kAlpacaMaxAggregatedBars ? kAlpacaMaxAggregatedBars : limit * 4;
    return std::clamp<std::uint64_t>(four, 50, kAlpacaMaxAggregatedBars);
  }
  return std::clamp<std::uint64_t>(limit, 1, kAlpacaMaxBars);
}

// Builds the path and query of one bars request. It asks for an end no later than now, and when
// the caller gives no start it reaches back from that end by a span derived from the fetch limit.
MarketResult<std::string> alpaca_bars_path(const HistoryRequest& request, std::int64_t now) {
  auto tf = alpaca_timeframe(request.timeframe);
  if (!tf) return tl::unexpected(std::move(tf.error()));
  now = std::max<std::int64_t>(now, 0);
  const std::int64_t end = request.end && *request.end < now ? *request.end : now;
  const std::uint64_t limit = alpaca_fetch_limit(request.limit, tf->aggregate);
  const std::int64_t bar_ms = std::max(request.timeframe.duration_ms(), kMinBarMs);
  // Four times the bars asked for, because markets are shut for much of the calendar: a fetch
  // limit of 100 daily bars spans 400 days. For 100 five-minute bars the product is only about 33
  // hours, so the two-week minimum applies. Saturation keeps a long timeframe with a big limit
  // from overflowing.
  const std::int64_t span = std::max(math::sat_mul(4 * static_cast<std::int64_t>(limit), bar_ms), kMinWindowMs);
  // Stays zero, the start of 1970, when the span reaches back past it.
  std::int64_t start = 0;
  if (request.start) {
    start = *request.start;
  } else if (const std::int64_t back = math::sat_sub(end, span); back > 0) {
    start = back;
  }
  // A time the calendar cannot write (a request far outside the years 0 to 9999) is
  // asked as the current time rather than sent malformed.
  const std::string now_text = format_rfc3339_utc(now).value_or("1970-01-01T00:00:00Z");
  std::string path = "/v2/stocks/";
  path += percent_encode(alpaca_request_code(request.symbol.code));
  path += "/bars?timeframe=";
  path += tf->code;
  path += "&start=" + format_rfc3339_utc(start).value_or(now_text);
  path += "&end=" + format_rfc3339_utc(end).value_or(now_text);
  path += "&limit=" + std::to_string(limit);
  // The window usually holds more bars than the limit; with descending order the limit cuts off
  // the oldest ones, not the newest.
  path += "&adjustment=raw&feed=iex&sort=desc";
  return path;
}

// The request is taken by value because the coroutine suspends while sending; the adapter is only
// referenced and must outlive the call. Each failing step ends the call with its own error,
// whereas a single bad bar is merely left out of the page.
AsyncMarketResult<BarPage> fetch_alpaca_bar_page(const AlpacaAdapter& adapter, HistoryRequest request,
                                              RequestPriority p) {
  auto tf = alpaca_timeframe(request.timeframe);
  if (!tf) co_return tl::unexpected(std::move(tf.error()));
  auto path = alpaca_bars_path(request, adapter.now_ms());
  if (!path) co_return tl::unexpected(std::move(path.error()));
  const MarketHttp& http = adapter.rest_api();
  auto prepared = alpaca_auth_headers(http, *path);
  if (!prepared) co_return tl::unexpected(std::move(prepared.error()));
  auto body = http.checked_body(co_await http.send(std::move(*prepared), p));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto reply = json::from_json<AlpacaBarsResp>(*body);
  if (!reply) co_return tl::unexpected(market_parse_error(reply.error()));

  std::vector<Bar> bars;
  bars.reserve(reply->bars.size());
  // Asked newest first; read from the end so that the page ascends.
  for (auto it = reply->bars.rbegin(); it != reply->bars.rend(); ++it) {
    const auto time = parse_rfc3339_ms(it->t);
    if (!time || *time <= 0) continue;
    // A negative volume is raised to zero before the validity check, so it does not by itself cost
    // the bar.
    Bar bar{*time, it->o, it->h, it->l, it->c, std::max(it->v, 0.0)};
    if (bar.is_valid()) bars.push_back(bar);
  }
  // A service that ignored the order asked for must not hand the fold a shuffled page.
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.time < b.time; });
  // Folding needs ascending bars and so follows the sort; it precedes the trim because the
  // caller's limit counts finished bars, not source bars.
  if (tf->aggregate) bars = math::aggregate_bars_session(bars, request.timeframe, Market::US);
  // Drops the oldest surplus from the front: with 10 bars and a limit of 4 the first 6 go. A limit
  // of 0 leaves an empty page.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(request.limit, bars.size()));
  bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(keep));

  BarPage page;
  // Read before the bars are moved away; an empty page keeps the default.
  if (!bars.empty()) page.newest_time = bars.back().time;
  page.bars = std::move(bars);
  co_return page;
}

}  // namespace qx::adapters
