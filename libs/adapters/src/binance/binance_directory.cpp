// The Binance spot symbol directory and the adapter's symbol search.

#include <algorithm>
#include <cmath>

#include "qx/adapters/binance/binance.hpp"
#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// The query is written into the path because this request is sent directly and has no separate
// list of parameters.
constexpr std::string_view kExchangeInfoPath = "/api/v3/exchangeInfo?permissions=SPOT&showPermissionSets=false";
constexpr std::uint8_t kMaxPrecision = 8;

// Digits after the first "." once trailing zeros are gone: "0.01000000" has 2.
std::uint8_t precision_of(std::string_view tick) {
  while (!tick.empty() && tick.back() == '0') tick.remove_suffix(1);
  // Whole-number ticks end with 0 digits either way: "10" has no point, and "1.00000000" shrinks
  // to "1.", where nothing follows the point.
  const std::size_t dot = tick.find('.');
  if (dot == std::string_view::npos) return 0;
  return static_cast<std::uint8_t>(std::min<std::size_t>(tick.size() - dot - 1, kMaxPrecision));
}

}  // namespace

// The first price filter with a usable tick decides both values, so display digits and step come
// from the same text. Filters of other types, without a tick or with a zero one are passed over;
// if none is left, the pair is 4 digits and 0.0001.
std::pair<std::uint8_t, double> binance_tick_size(std::span<const BinanceSymbolFilter> filters) {
  for (const auto& f : filters) {
    if (f.filterType != "PRICE_FILTER" || !f.tickSize) continue;
    auto parsed = parse_decimal_f64(*f.tickSize);
    const double tick = parsed ? *parsed : 0.01;
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // skipped as well.
    if (!(tick > 0) || !std::isfinite(tick)) continue;
    return {precision_of(*f.tickSize), tick};
  }
  return {4, 0.0001};
}

std::vector<SymbolInfo> binance_directory_entries(const BinanceExchangeInfo& info) {
  std::vector<SymbolInfo> out;
  out.reserve(info.symbols.size());
  for (const auto& s : info.symbols) {
    // Only symbols open for trading are listed, so the result can be shorter than the reply or
    // even empty.
    if (s.status != "TRADING") continue;
    auto id = SymbolId::create(Market::CRYPTO, kBinanceExchange, s.symbol);
    if (!id) continue;  // an empty code or one holding ":" makes no symbol
    const auto [precision, tick] = binance_tick_size(s.filters);
    out.push_back(SymbolInfo{std::move(*id), s.baseAsset + " / " + s.quoteAsset, s.baseAsset, s.quoteAsset,
                             crypto_market_meta(precision, tick)});
  }
  return out;
}

AsyncMarketResult<std::vector<SymbolInfo>> BinanceAdapter::fetch_exchange_info(RequestPriority p) const {
  auto request = transport_.authorized_get(kExchangeInfoPath);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  // This request has a time limit of its own, set before sending.
  request->timeout(kBinanceDirectoryTimeout);
  auto response = co_await transport_.send(std::move(*request), p);
  // Every failure of this request is reported as the client words it, a time-out and
  // a rate refusal included; the limiter has already taken note of a refusal.
  if (!response) co_return tl::unexpected(MarketError::network(response.error().message));
  // The status is judged before the body, so an error page is reported by its status and not as a
  // decoding failure.
  if (response->status >= 400 && response->status <= 599)
    co_return tl::unexpected(status_error(refused_status_text(response->status)));
  if (response->body_error) co_return tl::unexpected(MarketError::parse(response->body_error->message));
  auto info = decode_binance_exchange_info(response->body);
  if (!info) co_return tl::unexpected(MarketError::parse(body_decode_text(info.error())));
  auto entries = binance_directory_entries(*info);
  // An empty list would pass for a successful load in which no symbol exists, and the REST probe
  // of a custom server would then report success.
  if (entries.empty()) co_return tl::unexpected(MarketError::parse("Binance spot directory is empty"));
  co_return entries;
}

AsyncMarketResult<std::vector<SymbolInfo>> BinanceAdapter::load_symbol_directory(RequestPriority p) const {
  return fetch_exchange_info(p);
}

// Answers from the built-in pairs when any of them matches, without a request. The venue's
// directory is loaded, anew on each such call, only when they give nothing.
AsyncMarketResult<std::vector<SymbolInfo>> BinanceAdapter::search_symbols(std::string query, std::optional<Market> market,
                                                                       RequestPriority p) const {
  // Another market is answered with an empty list and no error, before the ranking service is even
  // needed.
  if (market && *market != Market::CRYPTO) co_return std::vector<SymbolInfo>{};
  if (!services_->rank_symbols) co_return tl::unexpected(MarketError::invalid_config(refusals::symbol_ranking()));
  auto defaults = services_->rank_symbols(default_pairs_, query);
  if (!defaults.empty()) co_return defaults;
  auto directory = co_await fetch_exchange_info(p);
  if (!directory) co_return tl::unexpected(std::move(directory.error()));
  co_return services_->rank_symbols(*directory, query);
}

}  // namespace qx::adapters
