// The exchange venue adapter: construction and settings, the interface answers that
// follow from the venue, the interval table, and the one request step every venue
// request goes through.

#include "qx/adapters/exchange_venues/exchange_venue.hpp"

#include "qx/adapters/exchange_venues/exchange_probes.hpp"

#include <cstdio>
#include <cstdlib>

#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// Venues of one family share interval texts and timeframe rules. Bitget is split because its spot
// and futures markets spell intervals differently, "1min" against "1m".
enum class Family : std::uint8_t { Okx, BitgetSpot, BitgetFutures, BinanceFutures };

Family family_of(ExchangeVenue v) {
  switch (v) {
    case ExchangeVenue::OkxSpot:
    case ExchangeVenue::OkxSwap:
    case ExchangeVenue::OkxFutures: return Family::Okx;
    case ExchangeVenue::BitgetSpot: return Family::BitgetSpot;
    case ExchangeVenue::BitgetUsdtFutures:
    case ExchangeVenue::BitgetUsdcFutures:
    case ExchangeVenue::BitgetCoinFutures: return Family::BitgetFutures;
    case ExchangeVenue::BinanceUsdm:
    case ExchangeVenue::BinanceCoinm: return Family::BinanceFutures;
  }
  // Reached only by a value that no case lists, so a new venue is treated as OKX until it gets its
  // own case.
  return Family::Okx;
}

// Interval texts of the twelve fixed timeframes per family, in Timeframe::Kind order;
// empty where the family has none. 2h on Bitget is fetched as 1h (see below).
struct FixedRow {
  Timeframe tf;
  std::string_view okx, bitget_spot, bitget_futures, binance;
};

// exchange_interval does not run into the empty cells, because native_of has already turned 2h
// into 1h on Bitget and refused 1s outside OKX.
constexpr FixedRow kFixed[] = {
    {Timeframe::S1, "1s", "", "", ""},
    {Timeframe::M1, "1m", "1min", "1m", "1m"},
    {Timeframe::M3, "3m", "3min", "3m", "3m"},
    {Timeframe::M5, "5m", "5min", "5m", "5m"},
    {Timeframe::M15, "15m", "15min", "15m", "15m"},
    {Timeframe::M30, "30m", "30min", "30m", "30m"},
    {Timeframe::H1, "1H", "1h", "1H", "1h"},
    {Timeframe::H2, "2H", "", "", "2h"},
    {Timeframe::H4, "4H", "4h", "4H", "4h"},
    {Timeframe::D1, "1Dutc", "1Dutc", "1Dutc", "1d"},
    {Timeframe::W1, "1Wutc", "1Wutc", "1Wutc", "1w"},
    {Timeframe::Mo1, "1Mutc", "1Mutc", "1Mutc", "1M"},
};

std::string_view fixed_text(Family f, const Timeframe& tf) {
  for (const auto& row : kFixed) {
    if (row.tf != tf) continue;
    switch (f) {
      case Family::Okx: return row.okx;
      case Family::BitgetSpot: return row.bitget_spot;
      case Family::BitgetFutures: return row.bitget_futures;
      case Family::BinanceFutures: return row.binance;
    }
  }
  // No row matches a custom timeframe such as 7 minutes. The empty text makes exchange_interval
  // refuse the request.
  return {};
}

// The native timeframe a requested one is fetched as, before its text is looked up.
std::optional<Timeframe> native_of(Family f, const Timeframe& tf) {
  const bool binance = f == Family::BinanceFutures;
  if (!tf.is_custom()) {
    // There is no smaller interval to build one-second bars from, so families without them must
    // refuse.
    if (tf == Timeframe::S1) return f == Family::Okx ? std::optional(tf) : std::nullopt;
    // Bitget has no 2h candles.
    if (tf == Timeframe::H2 && (f == Family::BitgetSpot || f == Family::BitgetFutures)) return Timeframe::H1;
    return tf;
  }
  const std::uint32_t n = tf.count;
  switch (tf.unit) {
    case TimeUnit::Second: return f == Family::Okx ? std::optional(Timeframe::S1) : std::nullopt;
    case TimeUnit::Minute:
      // The descending order lets the largest divisor win: 90 gives M30, 45 gives M15, 50 gives M5
      // and 7 gives M1. With M5 tested first, 90 minutes would need 18 native bars per requested
      // bar instead of 3.
      if (n % 30 == 0) return Timeframe::M30;
      if (n % 15 == 0) return Timeframe::M15;
      if (n % 5 == 0) return Timeframe::M5;
      if (n % 3 == 0) return Timeframe::M3;
      return Timeframe::M1;
    case TimeUnit::Hour:
      // Binance futures serves these three directly. The test must come before the division by 4,
      // which would otherwise turn 8 and 12 into H4. On the other families 8h and 12h do become
      // H4, and 6h becomes H1.
      if (binance && (n == 6 || n == 8 || n == 12)) return Timeframe::custom(n, TimeUnit::Hour);
      if (n % 4 == 0) return Timeframe::H4;
      // A request for 10h is fetched as 2h on Binance and as 1h on OKX and Bitget.
      if (binance && n % 2 == 0) return Timeframe::H2;
      return Timeframe::H1;
    case TimeUnit::Day:
      if (binance && n == 3) return Timeframe::custom(3, TimeUnit::Day);
      return Timeframe::D1;
    case TimeUnit::Week: return Timeframe::W1;
    case TimeUnit::Month: return Timeframe::Mo1;
  }
  return std::nullopt;
}

// The venue's own custom intervals of the Binance futures markets.
std::string_view binance_custom_text(const Timeframe& tf) {
  // Must cover each custom timeframe that native_of returns for Binance; one left out here would
  // be refused as unsupported.
  if (tf == Timeframe::custom(6, TimeUnit::Hour)) return "6h";
  if (tf == Timeframe::custom(8, TimeUnit::Hour)) return "8h";
  if (tf == Timeframe::custom(12, TimeUnit::Hour)) return "12h";
  if (tf == Timeframe::custom(3, TimeUnit::Day)) return "3d";
  return {};
}

}  // namespace

// The OKX venues share one address, and so do the Bitget venues, while the two Binance futures
// markets have one each.
std::string_view venue_official_base(ExchangeVenue v) {
  switch (family_of(v)) {
    case Family::Okx: return "https://www.okx.com";
    case Family::BitgetSpot:
    case Family::BitgetFutures: return "https://api.bitget.com";
    case Family::BinanceFutures:
      return v == ExchangeVenue::BinanceUsdm ? "https://fapi.binance.com" : "https://dapi.binance.com";
  }
  return {};
}

// Maps the request to a timeframe the venue serves, then looks up its text. A request for 2h gives
// H1 with "1h" on Bitget spot, but H2 with "2H" on OKX. When native differs from the request, the
// requested bars have to be built from several native ones.
MarketResult<ExchangeInterval> exchange_interval(ExchangeVenue v, const Timeframe& requested) {
  const Family f = family_of(v);
  const auto unsupported = [&] {
    return tl::unexpected(MarketError::unsupported_timeframe(std::string(venue_provider_id(v)), requested));
  };
  auto native = native_of(f, requested);
  if (!native) return unsupported();
  std::string_view text = native->is_custom() ? binance_custom_text(*native) : fixed_text(f, *native);
  if (text.empty()) return unsupported();
  return ExchangeInterval{*native, text};
}

MarketError invalid_candle_error(ExchangeVenue v) {
  return MarketError::parse("Invalid " + std::string(venue_exchange_code(v)) + " candle");
}

// ---- construction and settings --------------------------------------------------------

ExchangeAdapter::ExchangeAdapter(MarketHttp transport, ExchangeVenue venue, std::string official_base,
                                 std::shared_ptr<const ExchangeServices> services)
    : transport_(std::move(transport)),
      venue_(venue),
      official_base_(std::move(official_base)),
      services_(std::move(services)) {}

// A bad official address is fatal: the process prints the error and aborts, so callers never
// receive a null adapter.
std::shared_ptr<ExchangeAdapter> ExchangeAdapter::create(ExchangeVenue venue, ExchangeServices services,
                                                         std::optional<std::string_view> official_base) {
  const std::string_view id = venue_provider_id(venue);
  auto base = MarketHttp::create(std::string(id), kExchangeRateCapacity, kExchangeRatePerSecond);
  auto validated = validate_api_base_url(official_base.value_or(venue_official_base(venue)));
  // Folds both possible failures into one result. A transport that holds a value implies that
  // validated does too, which the dereference in the return statement relies on.
  auto transport = validated ? base.configure(std::nullopt, *validated) : tl::unexpected(validated.error());
  if (!transport) {
    std::fprintf(stderr, "[Orvex] fatal: official crypto endpoint %s\n", transport.error().debug().c_str());
    std::abort();
  }
  return std::make_shared<ExchangeAdapter>(std::move(*transport), venue, std::move(*validated),
                                           std::make_shared<const ExchangeServices>(std::move(services)));
}

MarketResult<std::shared_ptr<MarketAdapter>> ExchangeAdapter::with_settings(std::optional<std::string_view> api_key,
                                                                         std::optional<std::string_view> endpoint) const {
  // A blank endpoint means "no custom address", as it does for every other source.
  const bool custom = endpoint && !trim_unicode_ws(*endpoint).empty();
  auto transport = transport_.configure(api_key, custom ? *endpoint : std::string_view(official_base_));
  if (!transport) return tl::unexpected(transport.error());
  // Settings produce a new adapter and leave this one unchanged. The official base goes along even
  // with a custom address, so that official() can still compare the two.
  return std::make_shared<ExchangeAdapter>(std::move(*transport), venue_, official_base_, services_);
}

// A custom address or an API key makes the adapter unofficial. That turns off the websocket paths
// in stream_bars and stream_quotes and changes upstream_key.
bool ExchangeAdapter::official() const {
  return transport_.base_url() == official_base_ && !transport_.api_key();
}

ProviderDescriptor ExchangeAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(id());
  d.display_name = std::string(venue_display_name(venue_));
  d.markets = {Market::CRYPTO};
  d.preset_endpoint = official_base_;
  d.max_bars_per_request = venue_max_bars_per_request(venue_);
  d.rate_capacity = kExchangeRateCapacity;
  d.rate_per_second = kExchangeRatePerSecond;
  // Follows the current settings and not the venue alone, in line with the test that stream_quotes
  // makes.
  d.supports_websocket = official();
  d.requires_api_key = false;
  d.supports_endpoint_config = true;
  return d;
}

// Venues with the same official address share this key, as the OKX ones do by default; under
// custom settings the id is used instead. The view can point into this adapter and must not
// outlive it.
std::string_view ExchangeAdapter::upstream_key() const {
  return official() ? std::string_view(official_base_) : id();
}

// ---- timeframes ------------------------------------------------------------------------------

std::uint64_t ExchangeAdapter::max_bars_per_request(const Timeframe& tf) const {
  auto interval = exchange_interval(venue_, tf);
  // This signature cannot report an error, so an unsupported timeframe answers 1; check_timeframe
  // gives the refusal.
  if (!interval) return 1;
  const std::int64_t requested = tf.duration_ms();
  const std::int64_t native = interval->native.duration_ms();
  // The number of native bars in one requested bar. For 2h on Bitget it is 7,200,000 / 3,600,000 =
  // 2, so a venue limit of 200 would leave 100 bars. The test on native avoids a division by zero.
  const std::uint64_t ratio = native > 0 ? std::max<std::int64_t>(requested / native, 1) : 1;
  std::uint64_t bars = venue_max_bars_per_request(venue_) / ratio;
  // Bars built from smaller ones give up one more, 99 in that example, which keeps two native bars
  // of the limit spare. The test on bars stops the unsigned count from wrapping below zero.
  if (interval->native != tf && bars > 0) --bars;
  // A ratio above the venue limit divides down to 0; the caller still gets at least one bar.
  return std::max<std::uint64_t>(bars, 1);
}

MarketResult<void> ExchangeAdapter::check_timeframe(const Timeframe& tf) const {
  auto interval = exchange_interval(venue_, tf);
  if (!interval) return tl::unexpected(std::move(interval.error()));
  return {};
}

Timeframe ExchangeAdapter::stream_timeframe(const Timeframe& requested, const Timeframe&) const {
  auto interval = exchange_interval(venue_, requested);
  // An unsupported timeframe comes back unchanged, and stream_bars reports the error when the
  // stream is started.
  return interval ? interval->native : requested;
}

AsyncMarketResult<StreamHandle> ExchangeAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  auto interval = exchange_interval(venue_, request.timeframe);
  if (!interval) co_return tl::unexpected(std::move(interval.error()));
  const auto& streams = services_->streams;
  // The timeframe must be native because the candle stream passes bars on as pushed and does not
  // combine them. A 2h request on Bitget has H1 as its native timeframe and so goes to the poller.
  if (official() && interval->native == request.timeframe && streams && streams->spawn)
    co_return start_candle_stream(streams, stream_venue_for(venue_), std::move(request.symbol), request.timeframe,
                                  std::move(sink));
  if (!services_->poll_stream)
    co_return tl::unexpected(MarketError::invalid_config(refusals::live_bars_unavailable(venue_display_name(venue_))));
  // The poller owns this copy, so it does not depend on the present object staying alive.
  auto copy = std::make_shared<ExchangeAdapter>(*this);  // shares limiter and client
  co_return services_->poll_stream(std::move(copy), std::move(request), std::move(sink), kExchangePollInterval);
}

QuoteStreamStart ExchangeAdapter::stream_quotes(std::vector<SymbolId> symbols, QuoteSink sink) const {
  const auto& streams = services_->streams;
  // Unlike stream_bars, this has no polling fallback; an empty result tells the caller that no
  // quote stream was started.
  if (!official() || !streams || !streams->spawn) return {};  // the sink goes with this frame
  return QuoteStreamStart{start_ticker_stream(streams, stream_venue_for(venue_), std::move(symbols), std::move(sink))};
}

AsyncMarketResult<Duration> ExchangeAdapter::probe_websocket() const {
  return probe_exchange_ws(stream_venue_for(venue_), services_->streams);
}

// ---- the request step ---------------------------------------------------------------------

AsyncMarketResult<HttpResponse> exchange_send(MarketHttp http, ExchangeVenue venue, std::string path, QueryPairs query,
                                           RequestPriority p) {
  // The parameters are held by value because the coroutine can suspend in send, and references to
  // a caller's temporaries would dangle by then.
  auto request = http.authorized_get(path);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  // The instrument list has a timeout of its own, chosen by comparing the whole path.
  request->timeout(path == exchange_instruments_path(venue) ? kExchangeDirectoryTimeout : kExchangeRequestTimeout);
  for (const auto& [k, v] : query) request->request.query(k, v);
  auto response = co_await http.send(std::move(*request), p);
  // Covers requests that got no usable reply. A reply with an error status is returned as it is
  // and judged by exchange_checked_body.
  if (!response) co_return tl::unexpected(http_error_to_market_error(response.error()));
  co_return std::move(*response);
}

MarketResult<std::string> exchange_checked_body(const MarketHttp& http, HttpResponse response) {
  // The status is judged before body_error, so a 503 whose body broke off is reported as a refused
  // status and not as a parse failure.
  const std::uint16_t status = response.status;
  // The limiter has already taken note of a refusal and its retry hint.
  if (status == 418 || status == 429) return tl::unexpected(MarketError::rate_limited(http.provider()));
  if (status >= 400 && status <= 599) return tl::unexpected(status_error(refused_status_text(status)));
  if (response.body_error) return tl::unexpected(MarketError::parse(response.body_error->message));
  return std::move(response.body);
}

namespace {

// The payload of a decoded body: the envelope's data for OKX and Bitget, judged by its
// code whatever the venue; the body itself for the Binance futures venues.
template <class Payload>
MarketResult<Payload> exchange_payload(const MarketHttp& http, ExchangeVenue venue, std::string_view body) {
  // These bodies have no envelope and so no code to judge; the whole body is decoded as the
  // payload.
  if (family_of(venue) == Family::BinanceFutures) {
    auto payload = json::from_json<Payload>(body);
    if (!payload) return tl::unexpected(MarketError::parse(body_decode_text(payload.error())));
    return std::move(*payload);
  }
  auto envelope = read_exchange_response_json<Payload>(body);
  if (!envelope) return tl::unexpected(MarketError::parse(body_decode_text(envelope.error())));
  const std::string& code = envelope->code;
  // OKX reports success as "0" and Bitget as "00000". The codes are compared as text, so both
  // spellings have to be listed.
  if (code == "0" || code == "00000") return require_market_data(std::move(envelope->data));
  if (code == "429" || code == "50011") {
    // The venue said so in a 200 reply, which the transport cannot have noticed.
    http.limiter()->note_rate_limited(std::nullopt);
    return tl::unexpected(MarketError::rate_limited(http.provider()));
  }
  // Every code that is neither success nor a rate limit ends as an error carrying the exchange's
  // own code and message.
  auto refused = status_error(envelope_rejection_text(venue_exchange_code(venue), code, envelope->msg));
  // The venue's word that it lists no such instrument (OKX "Instrument ID does not exist",
  // Bitget "Parameter does not exist", the symbol being the only parameter of ours that
  // can name nothing): the symbol's failure, which says nothing against the venue.
  const bool unlisted = family_of(venue) == Family::Okx ? code == "51001" : code == "40034";
  if (unlisted) return tl::unexpected(std::move(refused).answered(SourceAnswer::NotServed));
  return tl::unexpected(std::move(refused));
}

}  // namespace

template <class Payload>
AsyncMarketResult<Payload> ExchangeAdapter::get_exchange_json(std::string path, QueryPairs query,
                                                           RequestPriority p) const {
  // Runs three stages and returns the first failure: send, check of status and body, decoding of
  // the payload. All use the same transport, so a rate limit found in the envelope is noted on the
  // limiter of the transport that sent the request.
  auto response = co_await exchange_send(transport_, venue_, std::move(path), std::move(query), p);
  if (!response) co_return tl::unexpected(std::move(response.error()));
  auto body = exchange_checked_body(transport_, std::move(*response));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return exchange_payload<Payload>(transport_, venue_, *body);
}

// The template is defined in this source file, so each payload type used elsewhere needs an
// explicit instantiation here; without one the program fails to link.
template AsyncMarketResult<TextRows> ExchangeAdapter::get_exchange_json<TextRows>(std::string, QueryPairs,
                                                                               RequestPriority) const;
template AsyncMarketResult<std::vector<Ticker>> ExchangeAdapter::get_exchange_json<std::vector<Ticker>>(
    std::string, QueryPairs, RequestPriority) const;
template AsyncMarketResult<std::vector<json::JsonValue>> ExchangeAdapter::get_exchange_json<std::vector<json::JsonValue>>(
    std::string, QueryPairs, RequestPriority) const;
template AsyncMarketResult<std::vector<json::JsonArray>> ExchangeAdapter::get_exchange_json<std::vector<json::JsonArray>>(
    std::string, QueryPairs, RequestPriority) const;
template AsyncMarketResult<ExchangeInfo> ExchangeAdapter::get_exchange_json<ExchangeInfo>(std::string, QueryPairs,
                                                                                       RequestPriority) const;
template AsyncMarketResult<json::JsonValue> ExchangeAdapter::get_exchange_json<json::JsonValue>(std::string, QueryPairs,
                                                                                             RequestPriority) const;

}  // namespace qx::adapters
