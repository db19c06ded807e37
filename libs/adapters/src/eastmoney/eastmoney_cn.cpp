// The A-share adapter object: construction, reconfiguration, adjusted variants and the
// operation table; the operations themselves live in the eastmoney_cn_* files.

#include "qx/adapters/eastmoney/eastmoney_cn.hpp"

#include "qx/adapters/helpers.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

// Assembles the A-share adapter and passes its data operations on to free functions that take the
// adapter by reference. An adapter carries three HTTP contexts (history, search and quotes), a
// read-only config and symbol list, and three stores filled while it runs. The constructor creates
// those stores behind shared pointers, so a copied adapter shares them, while with_settings goes
// through the constructor and starts with empty ones. A stamp marks an adjusted variant, tied to
// one price mode and one Shanghai day; an adapter without one is the plain source.
MarketMeta cn_market_meta() {
  MarketMeta m;
  m.market = Market::CN;
  m.timezone = "Asia/Shanghai";
  m.pricePrecision = 2;
  m.tickSize = 0.01;
  // Bounds are minutes after Shanghai midnight: 570 is 9:30, 690 is 11:30, 780 is 13:00 and 900 is
  // 15:00. The regular stretches add up to 240 trading minutes, a length that
  // resample_intraday_session_bars and the history row count also have written in, so the three
  // must agree.
  m.sessions = {{SessionKind::REGULAR, 570, 690}, {SessionKind::LUNCH_BREAK, 690, 780},
                {SessionKind::REGULAR, 780, 900}};
  m.supportsAdjustment = true;
  return m;
}

std::vector<SymbolInfo> cn_default_symbol_infos() {
  return symbol_infos_from_listings(cn_default_symbols(), Market::CN, "CNY", cn_market_meta());
}

EastmoneyCnAdapter::EastmoneyCnAdapter(MarketHttp history_api, MarketHttp search_api, MarketHttp quote_api,
                                       std::shared_ptr<const EastmoneyCnConfig> config,
                                       std::shared_ptr<const std::vector<SymbolInfo>> default_symbols)
    : history_api_(std::move(history_api)),
      search_api_(std::move(search_api)),
      quote_api_(std::move(quote_api)),
      config_(std::move(config)),
      default_symbols_(std::move(default_symbols)),
      minute_references_(std::make_shared<MinuteReferenceStore>()),
      quote_times_(std::make_shared<QuoteTimeStore>()),
      trading_day_links_(std::make_shared<TradingDayLinks>()) {}

std::shared_ptr<EastmoneyCnAdapter> EastmoneyCnAdapter::create(EastmoneyCnConfig config) {
  const std::string provider(kEmCnProviderId);
  return std::make_shared<EastmoneyCnAdapter>(
      MarketHttp::create(provider, kEmCnRateCapacity, kEmCnRatePerSecond),
      MarketHttp::create(provider, kEmCnRateCapacity, kEmCnRatePerSecond),
      MarketHttp::create(provider, kEmCnRateCapacity, kEmCnRatePerSecond),
      std::make_shared<const EastmoneyCnConfig>(std::move(config)),
      std::make_shared<const std::vector<SymbolInfo>>(cn_default_symbol_infos()));
}

ProviderDescriptor EastmoneyCnAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(kEmCnProviderId);
  d.display_name = std::string(kEmCnDisplayName);
  d.markets = {Market::CN};
  // The same address with_settings falls back to when no endpoint is given.
  d.preset_endpoint = config_->history_base;
  d.max_bars_per_request = kEmCnMaxRows;
  d.rate_capacity = kEmCnRateCapacity;
  d.rate_per_second = kEmCnRatePerSecond;
  d.supports_websocket = false;
  d.requires_api_key = false;
  d.supports_endpoint_config = true;
  return d;
}

std::string_view EastmoneyCnAdapter::source_key() const {
  // The view points into this adapter's own stamp, so it must not outlive the adapter.
  if (stamp_) return stamp_->key;
  return history_api_.source_key();
}

// Leaves this adapter untouched and returns a new one that shares the config and symbol list. The
// stamp is not carried over, so configuring a variant yields an unadjusted adapter.
MarketResult<std::shared_ptr<MarketAdapter>> EastmoneyCnAdapter::with_settings(
    std::optional<std::string_view> api_key, std::optional<std::string_view> endpoint) const {
  // A blank stored endpoint is no endpoint: the user cleared the field.
  const bool given = endpoint && !unicode::trim_white_space(*endpoint).empty();
  const std::string_view address = given ? *endpoint : std::string_view(config_->history_base);
  auto history = history_api_.configure(api_key, address);
  if (!history) return tl::unexpected(std::move(history.error()));
  // The three Eastmoney hosts serve the default address; a custom address serves the
  // kline, quote and search requests alike, with the user's key.
  std::optional<MarketHttp> search;
  std::optional<MarketHttp> quote;
  // Compares the address that configure settled on, not the argument, so a blank endpoint and the
  // default address typed in full take the same branch.
  if (history->base_url() && *history->base_url() == config_->history_base) {
    auto s = history->configure(std::nullopt, config_->search_base);
    if (!s) return tl::unexpected(std::move(s.error()));
    auto q = history->configure(std::nullopt, config_->quote_base);
    if (!q) return tl::unexpected(std::move(q.error()));
    search = std::move(*s);
    quote = std::move(*q);
  } else {
    // Copies, because the history context itself is moved into the new adapter below.
    search = *history;
    quote = *history;
  }
  return std::make_shared<EastmoneyCnAdapter>(std::move(*history), std::move(*search), std::move(*quote), config_,
                                              default_symbols_);
}

MarketResult<void> EastmoneyCnAdapter::check_timeframe(const Timeframe& tf) const {
  // Only the success of the mapping matters here; using the same table as the fetch keeps the
  // accepted timeframes and the fetchable ones identical.
  auto code = em_cn_kline_code(tf);
  if (!code) return tl::unexpected(std::move(code.error()));
  return {};
}

std::shared_ptr<const MarketAdapter> EastmoneyCnAdapter::adjusted_variant(AdjustmentMode mode) const {
  if (mode == AdjustmentMode::NONE) return nullptr;
  // 1 is forward-adjusted and 2 backward-adjusted, as in the drawing history fetch; any mode other
  // than NONE and QFQ ends up as 2.
  const std::uint8_t fqt = mode == AdjustmentMode::QFQ ? 1 : 2;
  const ShanghaiDate today = shanghai_date_of(now_ms()).value_or(ShanghaiDate{});
  // A copy shares the maps, limiter and client; only the stamp is its own. The key is
  // built from the context, never from a stamp, so a variant's variant keys alike.
  auto copy = std::make_shared<EastmoneyCnAdapter>(*this);
  // The key gains a tail such as "|fqt=1|" plus the date, so the two modes never share a key and
  // the same mode gets a new one each Shanghai day.
  copy->stamp_ = EmVariantStamp{history_api_.source_key() + "|fqt=" + std::to_string(fqt) + "|" +
                                    shanghai_date_text(today),
                                today, fqt};
  return copy;
}

bool EastmoneyCnAdapter::adjusted_variant_current() const {
  if (!stamp_) return true;
  // Turns false at Shanghai midnight. A clock outside the supported calendar gives an empty date,
  // which equals no stamp, so the variant then counts as stale.
  return shanghai_date_of(now_ms()) == stamp_->date;
}

bool EastmoneyCnAdapter::trading_days_adjacent(const SymbolId& symbol, std::int64_t first,
                                               std::int64_t second) const {
  // Copies of the adapter share this map, so even a read needs the lock.
  std::lock_guard lock(trading_day_links_->m);
  const auto it = trading_day_links_->by_symbol.find(symbol);
  // False means only that the pair has not been recorded; it does not prove that a trading day
  // lies between the two.
  return it != trading_day_links_->by_symbol.end() && it->second.contains(DayPair{first, second});
}

std::optional<std::int64_t> EastmoneyCnAdapter::next_bar_open(const SymbolId&, const Timeframe& tf,
                                                              std::int64_t t) const {
  // The next bar opens where the bucket holding t closes. The symbol plays no part, since the
  // timeframe and the market's sessions decide it.
  return math::bucket_close_ms(t, tf, Market::CN);
}

// ---- the operation table ------------------------------------------------------------------

AsyncMarketResult<std::vector<SymbolInfo>> EastmoneyCnAdapter::load_symbol_directory(RequestPriority p) const {
  return load_em_cn_directory(*this, p);
}

AsyncMarketResult<std::vector<SymbolInfo>> EastmoneyCnAdapter::search_symbols(std::string query,
                                                                           std::optional<Market> market,
                                                                           RequestPriority p) const {
  return search_em_cn_symbols(*this, std::move(query), market, p);
}

AsyncMarketResult<Duration> EastmoneyCnAdapter::probe_rest(RequestPriority p) const { return probe_em_cn(*this, p); }

AsyncMarketResult<std::vector<Bar>> EastmoneyCnAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  // Same fetch as fetch_bar_page, but the page's newest market time is dropped.
  auto page = co_await fetch_em_cn_klines(*this, std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return std::move(page->bars);
}

AsyncMarketResult<BarPage> EastmoneyCnAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  // The coroutine returned here keeps a reference to this adapter across its suspensions, so the
  // adapter must stay alive until the page has arrived.
  return fetch_em_cn_klines(*this, std::move(request), p);
}

AsyncMarketResult<std::optional<DrawingBasisHistory>> EastmoneyCnAdapter::verify_native_price_history(
    SymbolId symbol, RequestPriority p) const {
  auto history = co_await verify_em_cn_drawing_history(*this, std::move(symbol), p);
  if (!history) co_return tl::unexpected(std::move(history.error()));
  // The optional is always filled on success; a history that cannot be verified arrives as an
  // error, not as an empty value.
  co_return std::optional<DrawingBasisHistory>(std::move(*history));
}

AsyncMarketResult<QuoteAnswer> EastmoneyCnAdapter::fetch_quotes(std::vector<SymbolId> symbols,
                                                                RequestPriority p) const {
  // Awaiting here instead of returning the inner call keeps the symbols vector alive in this
  // coroutine's frame while the quotes are fetched.
  co_return batch_quote_answer(co_await fetch_em_cn_quotes(*this, symbols, p));
}

AsyncMarketResult<StreamHandle> EastmoneyCnAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  if (auto ok = check_timeframe(request.timeframe); !ok) co_return tl::unexpected(std::move(ok.error()));
  // Streaming depends on a callback supplied through the config; without one the request is
  // refused before any adapter is copied.
  if (!config_->poll_stream)
    co_return tl::unexpected(MarketError::invalid_config(refusals::live_bars_unavailable("A shares")));
  auto copy = std::make_shared<EastmoneyCnAdapter>(*this);  // shares maps, limiter and client
  co_return config_->poll_stream(std::move(copy), std::move(request), std::move(sink), kEmCnPollInterval);
}

}  // namespace qx::adapters
