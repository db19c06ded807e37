/*
 * Maps requested timeframes onto intervals the venue serves, and builds, configures and describes
 * the adapter around one HTTP transport. A timeframe with no row of its own is folded from a
 * shorter interval, and the ratio between the two limits how many bars a request may ask for.
 * Whether an adapter counts as public is fixed at construction, and that flag then decides the
 * source key, the REST probe and the use of live streams. Changing settings yields a new adapter
 * and leaves the current one as it was. Live bars fall back to polling when the candle stream does
 * not fit.
 */
#include "qx/adapters/binance/binance.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/exchange_venues/exchange_probes.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/transport/url.hpp"

namespace qx::adapters {

namespace {

// Ties a model timeframe to the interval's text, its length in milliseconds and its aggregate
// flag, which is false in the table because a listed timeframe needs no folding. Lookups run in
// both directions, by timeframe and by text, so a text must stay unique. The month row counts 30
// days (30 * 86400000 = 2592000000), a nominal length that real months do not keep.
struct NativeRow {
  Timeframe tf;
  BinanceInterval interval;
};

// The venue's own intervals; 6h, 8h, 12h and 3d are custom multiples in our model.
constexpr NativeRow kNative[] = {
    {Timeframe::S1, {"1s", 1000, false}},
    {Timeframe::M1, {"1m", 60000, false}},
    {Timeframe::M3, {"3m", 180000, false}},
    {Timeframe::M5, {"5m", 300000, false}},
    {Timeframe::M15, {"15m", 900000, false}},
    {Timeframe::M30, {"30m", 1800000, false}},
    {Timeframe::H1, {"1h", 3600000, false}},
    {Timeframe::H2, {"2h", 7200000, false}},
    {Timeframe::H4, {"4h", 14400000, false}},
    {Timeframe::D1, {"1d", 86400000, false}},
    {Timeframe::W1, {"1w", 604800000, false}},
    {Timeframe::Mo1, {"1M", 2592000000, false}},
    {Timeframe::custom(6, TimeUnit::Hour), {"6h", 21600000, false}},
    {Timeframe::custom(8, TimeUnit::Hour), {"8h", 28800000, false}},
    {Timeframe::custom(12, TimeUnit::Hour), {"12h", 43200000, false}},
    {Timeframe::custom(3, TimeUnit::Day), {"3d", 259200000, false}},
};

// Copies the row's text and length but sets the aggregate flag, which tells callers that the
// klines still have to be combined into the requested timeframe. A text without a row gives 1m.
BinanceInterval folded(std::string_view text) {
  for (const auto& row : kNative)
    if (row.interval.text == text) return BinanceInterval{row.interval.text, row.interval.length_ms, true};
  return BinanceInterval{"1m", 60000, true};
}

}  // namespace

// An exact row wins over folding, so 6h is requested as 6h and not built from 2h. Otherwise the
// result is an interval that divides the timeframe evenly, so that whole klines fill a bucket: 45
// minutes gives 15m, 10 hours gives 2h and 7 minutes gives 1m.
BinanceInterval binance_interval(const Timeframe& tf) {
  for (const auto& row : kNative)
    if (row.tf == tf) return row.interval;
  const std::uint32_t n = tf.count;
  switch (tf.unit) {
    case TimeUnit::Second: return folded("1s");
    case TimeUnit::Minute:
      // The divisors run from long to short to keep the kline count low. 90 minutes passes the
      // tests for 30, 15, 5 and 3 alike; 30m needs 3 klines a bar where 3m would need 30.
      if (n % 30 == 0) return folded("30m");
      if (n % 15 == 0) return folded("15m");
      if (n % 5 == 0) return folded("5m");
      if (n % 3 == 0) return folded("3m");
      return folded("1m");
    case TimeUnit::Hour:
      if (n % 4 == 0) return folded("4h");
      if (n % 2 == 0) return folded("2h");
      return folded("1h");
    case TimeUnit::Day: return folded("1d");
    case TimeUnit::Week: return folded("1w");
    case TimeUnit::Month: return folded("1M");
  }
  // Reached only when the unit holds none of the values handled above.
  return folded("1m");
}

// Source klines per target bar, rounded down and never below 1, so callers can divide by it. For
// 45 minutes over 15m it is 2700000 / 900000 = 3.
std::uint64_t binance_interval_factor(const Timeframe& tf, const BinanceInterval& interval) {
  const std::int64_t length = tf.duration_ms();  // saturates for huge custom counts
  // A negative length would turn into a huge count in the unsigned cast below, and a zero interval
  // length would divide by zero.
  if (length <= 0 || interval.length_ms == 0) return 1;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(length) / interval.length_ms, 1);
}

// Matches on the text alone and ignores the aggregate flag, so a folded interval finds its row
// too: for 45 minutes the interval is 15m and the answer M15, the timeframe the aggregation reads
// from.
Timeframe binance_source_timeframe(const BinanceInterval& interval) {
  for (const auto& row : kNative)
    if (row.interval.text == interval.text) return row.tf;
  return Timeframe::M1;
}

// ---- construction and settings --------------------------------------------------------

BinanceAdapter::BinanceAdapter(MarketHttp transport, std::vector<SymbolInfo> default_pairs, bool public_endpoint,
                               std::string public_base, std::shared_ptr<const BinanceServices> services)
    : transport_(std::move(transport)),
      default_pairs_(std::move(default_pairs)),
      rejected_symbols_(std::make_shared<RejectedSymbolCache>()),
      public_endpoint_(public_endpoint),
      public_base_(std::move(public_base)),
      services_(std::move(services)) {}

std::shared_ptr<BinanceAdapter> BinanceAdapter::create(BinanceServices services, std::string_view public_base) {
  auto base = MarketHttp::create(std::string(kBinanceProviderId), kBinanceRateCapacity, kBinanceRatePerSecond);
  auto validated = validate_api_base_url(public_base);
  // A failed validation is carried over as the transport's error, so the one check below covers
  // both steps and the validated address is read only when there is one.
  auto transport = validated ? base.configure(std::nullopt, *validated) : tl::unexpected(validated.error());
  if (!transport) {
    // Without a usable public address there is no adapter to hand back, so the process ends here;
    // callers need not test the returned pointer.
    std::fprintf(stderr, "[Orvex] fatal: Binance public API URL %s\n", transport.error().debug().c_str());
    std::abort();
  }
  return std::make_shared<BinanceAdapter>(std::move(*transport), symbol_infos_from_pairs(binance_default_pairs()),
                                          true, std::move(*validated),
                                          std::make_shared<const BinanceServices>(std::move(services)));
}

// The new adapter takes over the default pairs, the public base and the shared services, while its
// constructor makes a fresh cache of rejected codes.
MarketResult<std::shared_ptr<MarketAdapter>> BinanceAdapter::with_settings(std::optional<std::string_view> api_key,
                                                                        std::optional<std::string_view> endpoint) const {
  // A blank endpoint means "no custom address", as it does for every other source.
  const bool custom = endpoint && !trim_unicode_ws(*endpoint).empty();
  auto validated = validate_api_base_url(custom ? *endpoint : std::string_view(public_base_));
  if (!validated) return tl::unexpected(validated.error());
  auto transport = transport_.configure(api_key, *validated);
  if (!transport) return tl::unexpected(transport.error());
  // An API key alone is enough to lose the public status, even at the public address. That turns
  // off the live streams and moves the adapter to the transport's own source key.
  const bool is_public = *validated == public_base_ && !transport->api_key();
  // The rejected codes of the old address say nothing about the new one.
  return std::make_shared<BinanceAdapter>(std::move(*transport), default_pairs_, is_public, public_base_, services_);
}

ProviderDescriptor BinanceAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(kBinanceProviderId);
  d.display_name = std::string(kBinanceDisplayName);
  d.markets = {Market::CRYPTO};
  d.preset_endpoint = public_base_;
  d.max_bars_per_request = kBinanceMaxKlines;
  d.rate_capacity = kBinanceRateCapacity;
  d.rate_per_second = kBinanceRatePerSecond;
  d.supports_websocket = public_endpoint_;
  d.requires_api_key = false;
  d.supports_endpoint_config = true;
  return d;
}

// An adapter with a custom address or a key is named by its transport, which keeps it apart from
// the public provider id.
std::string_view BinanceAdapter::source_key() const {
  return public_endpoint_ ? kBinanceProviderId : std::string_view(transport_.source_key());
}

std::uint64_t BinanceAdapter::max_bars_per_request(const Timeframe& tf) const {
  const BinanceInterval interval = binance_interval(tf);
  const std::uint64_t factor = binance_interval_factor(tf, interval);
  // One bar already needs more klines than a page holds, so the answer is the smallest useful
  // count and not zero.
  if (factor > kBinanceMaxKlines) return 1;
  std::uint64_t bars = kBinanceMaxKlines / factor;
  // Leaves room for the extra target bar that the history call adds when it folds. With 3 klines a
  // bar, a limit of L costs (L + 1) * 3 klines, which then still fits one page.
  if (interval.aggregate && bars > 0) --bars;
  return std::max<std::uint64_t>(bars, 1);
}

// ---- requests --------------------------------------------------------------------------------

AsyncMarketResult<json::JsonValue> BinanceAdapter::get_plain_json(std::string path,
                                                               std::vector<std::pair<std::string, std::string>> query,
                                                               RequestPriority p) const {
  auto request = transport_.authorized_get(path);
  if (!request) co_return tl::unexpected(request.error());
  for (const auto& [k, v] : query) request->request.query(k, v);
  co_return co_await transport_.get_json(std::move(*request), p);
}

namespace {

// "serverTime" as a positive whole number: a JSON integer, or a text of digits.
bool usable_server_time(const json::JsonValue& reply) {
  if (!reply.is_object()) return false;
  const json::JsonValue* t = reply.as_object().find("serverTime");
  if (!t) return false;
  switch (t->kind()) {
    case json::JsonKind::Unsigned:
      // The upper bound keeps an integer inside the signed 64-bit range, the same range a text has
      // to fit to be parsed. A negative integer has a kind of its own and ends in the default
      // case.
      return t->as_u64() > 0 && t->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    case json::JsonKind::String: {
      auto v = parse_i64_text(t->as_string());
      return v && *v > 0;
    }
    default: return false;
  }
}

}  // namespace

// The time returned spans the whole call, with decoding and checking of the reply included. For a
// custom server it is therefore the time of a full directory load and not comparable with the
// short time request.
AsyncMarketResult<Duration> BinanceAdapter::probe_rest(RequestPriority p) const {
  const auto start = SteadyClock::now();
  if (!public_endpoint_) {
    // A user's server may not serve the time path; a directory load shows it answers.
    auto directory = co_await load_symbol_directory(p);
    if (!directory) co_return tl::unexpected(std::move(directory.error()));
    co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
  }
  auto reply = co_await get_plain_json("/api/v3/time", {}, p);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  // An answer that is valid JSON but carries no usable time does not count as a working API.
  if (!usable_server_time(*reply)) co_return tl::unexpected(MarketError::parse("Invalid market API time response"));
  co_return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

AsyncMarketResult<Duration> BinanceAdapter::probe_websocket() const {
  return probe_exchange_ws(StreamVenue{StreamVenue::Kind::BinanceSpot, ""}, services_->streams);
}

// ---- live data -------------------------------------------------------------------------------

QuoteStreamStart BinanceAdapter::stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const {
  if (!public_endpoint_ || !services_->quote_stream) return {};  // the sink goes with this frame
  return QuoteStreamStart{services_->quote_stream(std::move(symbols), std::move(sink))};
}

// Takes the first route that applies: the venue's candle stream, then polling, then an error. The
// candle stream needs the public endpoint, a wired service and a timeframe the venue serves
// itself, since nothing here folds streamed candles; a folded timeframe goes to polling with an
// adapter whose history call does the folding.
AsyncMarketResult<StreamHandle> BinanceAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  if (public_endpoint_ && !binance_interval(request.timeframe).aggregate && services_->candle_stream)
    co_return services_->candle_stream(std::move(request), std::move(sink));
  if (!services_->poll_stream)
    co_return tl::unexpected(MarketError::invalid_config("live bars of Binance are not available"));
  // The poller owns this copy, so the stream can outlast the adapter it was started from.
  auto copy = std::make_shared<BinanceAdapter>(*this);  // shares limiter, client and rejected codes
  co_return services_->poll_stream(std::move(copy), std::move(request), std::move(sink), kBinancePollInterval);
}

}  // namespace qx::adapters
