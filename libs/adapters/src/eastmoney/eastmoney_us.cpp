// The US adapter over Eastmoney: construction, reconfiguration, the candidate secids, the
// listing cache and the operation table; the operations live in the eastmoney_us_* files.

#include "qx/adapters/eastmoney/eastmoney_us.hpp"

#include "qx/adapters/helpers.hpp"
#include "qx/math/market_clock.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

// Expects upper case and compares whole names, so "NYSE" gives 106. An unknown or empty exchange
// gives 105, which is only a first guess: history requests go on to try the other two numbers.
std::string_view preferred_market(std::string_view exchange_upper) {
  for (std::string_view e : {"NMS", "NGM", "NCM", "NASDAQ"})
    if (exchange_upper == e) return "105";
  for (std::string_view e : {"NYQ", "NYSE"})
    if (exchange_upper == e) return "106";
  for (std::string_view e : {"PCX", "ASE", "ARCA", "AMEX", "BATS"})
    if (exchange_upper == e) return "107";
  return "105";
}

}  // namespace

// Config, default symbols and listing cache come in as shared pointers and may serve several
// adapters. The trading-day links are created anew here, so an adapter built through this
// constructor starts with none, while a copied adapter shares them.
EastmoneyUsAdapter::EastmoneyUsAdapter(MarketHttp history_api, MarketHttp quote_api, MarketHttp search_api,
                                       std::shared_ptr<const EastmoneyUsConfig> config,
                                       std::shared_ptr<const std::vector<SymbolInfo>> default_symbols,
                                       std::shared_ptr<EmUsListingCache> listing_cache)
    : history_api_(std::move(history_api)),
      quote_api_(std::move(quote_api)),
      search_api_(std::move(search_api)),
      config_(std::move(config)),
      default_symbols_(std::move(default_symbols)),
      listing_cache_(std::move(listing_cache)),
      trading_day_links_(std::make_shared<EmUsTradingDayLinks>()) {}

// The config is stored behind a pointer to const, so a change of settings means building another
// adapter through with_settings.
std::shared_ptr<EastmoneyUsAdapter> EastmoneyUsAdapter::create(EastmoneyUsConfig config) {
  const std::string provider(kEmUsProviderId);
  return std::make_shared<EastmoneyUsAdapter>(
      MarketHttp::create(provider, kEmUsRateCapacity, kEmUsRatePerSecond),
      MarketHttp::create(provider, kEmUsRateCapacity, kEmUsRatePerSecond),
      MarketHttp::create(provider, kEmUsRateCapacity, kEmUsRatePerSecond),
      std::make_shared<const EastmoneyUsConfig>(std::move(config)),
      std::make_shared<const std::vector<SymbolInfo>>(default_us_symbols()), std::make_shared<EmUsListingCache>());
}

ProviderDescriptor EastmoneyUsAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(kEmUsProviderId);
  d.display_name = std::string(kEmUsDisplayName);
  d.markets = {Market::US};
  // This stays the preset even on an adapter with a custom address, because with_settings passes
  // the same config on.
  d.preset_endpoint = config_->history_base;
  d.max_bars_per_request = kEmUsMaxRows;
  d.rate_capacity = kEmUsRateCapacity;
  d.rate_per_second = kEmUsRatePerSecond;
  d.supports_websocket = false;
  d.requires_api_key = false;
  d.supports_endpoint_config = true;
  return d;
}

// Leaves this adapter untouched and returns a new one. The first client that refuses the key or
// the address ends the call with its error, so no half-configured adapter gets out.
MarketResult<std::shared_ptr<MarketAdapter>> EastmoneyUsAdapter::with_settings(
    std::optional<std::string_view> api_key, std::optional<std::string_view> endpoint) const {
  // A blank stored endpoint is no endpoint: the user cleared the field.
  const bool given = endpoint && !unicode::trim_white_space(*endpoint).empty();
  const std::string_view address = given ? *endpoint : std::string_view(config_->history_base);
  auto history = history_api_.configure(api_key, address);
  if (!history) return tl::unexpected(std::move(history.error()));
  // Only the plain default talks to Eastmoney's three hosts; a custom address or a key
  // means the user's own service, which answers all three kinds of request.
  const bool plain_default = history->base_url() && *history->base_url() == config_->history_base && !history->api_key();
  // The custom case takes the address from the configured history client, so all three clients
  // agree. A key on the preset address also counts as custom: quotes and search then go to the
  // history address.
  const std::string quote_base = plain_default ? config_->quote_base : *history->base_url();
  const std::string search_base = plain_default ? config_->search_base : *history->base_url();
  auto quote = quote_api_.configure(api_key, quote_base);
  if (!quote) return tl::unexpected(std::move(quote.error()));
  auto search = search_api_.configure(api_key, search_base);
  if (!search) return tl::unexpected(std::move(search.error()));
  // Sharing the listing cache keeps learned secids across a settings change. Passing config_
  // unchanged keeps the presets, so a later call with a blank endpoint returns to them.
  return std::make_shared<EastmoneyUsAdapter>(std::move(*history), std::move(*quote), std::move(*search), config_,
                                              default_symbols_, listing_cache_);
}

// Uses the same code lookup as fetch_em_us_klines, so a timeframe accepted here is not refused
// there for want of a code.
MarketResult<void> EastmoneyUsAdapter::check_timeframe(const Timeframe& tf) const {
  auto code = em_us_kline_code(tf);
  if (!code) return tl::unexpected(std::move(code.error()));
  return {};
}

// Looks up the exact ordered pair. False means only that the pair has not been recorded, not that
// a trading day lies between; fetch_em_us_klines answers a false by asking for daily rows.
bool EastmoneyUsAdapter::trading_days_adjacent(const SymbolId& symbol, std::int64_t first,
                                               std::int64_t second) const {
  std::lock_guard lock(trading_day_links_->m);
  const auto it = trading_day_links_->by_symbol.find(symbol);
  return it != trading_day_links_->by_symbol.end() && it->second.contains(EmUsDayPair{first, second});
}

// The symbol plays no part: the close of the bucket on the US market clock stands for the next
// open.
std::optional<std::int64_t> EastmoneyUsAdapter::next_bar_open(const SymbolId&, const Timeframe& tf,
                                                              std::int64_t t) const {
  return math::bucket_close_ms(t, tf, Market::US);
}

std::optional<std::string> EastmoneyUsAdapter::cached_listing(const SymbolId& symbol) const {
  std::lock_guard lock(listing_cache_->m);
  const auto it = listing_cache_->by_symbol.find(symbol);
  if (it == listing_cache_->by_symbol.end()) return std::nullopt;
  // Returned as a copy made under the lock, so the caller's text survives a later overwrite or
  // clearing of the cache.
  return it->second;
}

std::size_t EastmoneyUsAdapter::cached_listing_count() const {
  // Even reading the size needs the lock, since other requests may be inserting.
  std::lock_guard lock(listing_cache_->m);
  return listing_cache_->by_symbol.size();
}

// ---- listings ------------------------------------------------------------------------------

std::array<std::string, 3> em_us_secid_prefix(const SymbolId& symbol) {
  // Brings the code to the service's spelling: "brk.b" on NYSE becomes 106.BRK_B, followed by
  // 105.BRK_B and 107.BRK_B.
  std::string code(unicode::trim_white_space(symbol.code));
  for (char& c : code) c = (c == '-' || c == '.') ? '_' : ascii::upper(c);
  std::string exchange = symbol.exchange;
  for (char& c : exchange) c = ascii::upper(c);
  // The exchange's own market goes first because history requests stop at the first candidate with
  // rows and quotes use only this entry when nothing is cached.
  const std::string_view first = preferred_market(exchange);
  std::array<std::string, 3> out;
  std::size_t n = 0;
  out[n++] = std::string(first) + "." + code;
  // Fills exactly the two remaining slots, which holds only while preferred_market returns one of
  // these three numbers; a fourth number there would write past the array.
  for (std::string_view m : {"105", "106", "107"})
    if (m != first) out[n++] = std::string(m) + "." + code;
  return out;
}

// Never grows the cache beyond its cap. A symbol already present is overwritten in place, so it
// doesn't trigger the clearing even when the cache is full.
void remember_em_us_listing(const EastmoneyUsAdapter& adapter, const SymbolId& symbol, std::string secid) {
  EmUsListingCache& cache = adapter.listing_cache();
  std::lock_guard lock(cache.m);
  // Emptied all at once: cheaper than tracking age, and a full cache of US listings is
  // rebuilt by the next few requests anyway.
  if (cache.by_symbol.size() >= kEmUsListingCacheCap && !cache.by_symbol.contains(symbol)) cache.by_symbol.clear();
  cache.by_symbol.insert_or_assign(symbol, std::move(secid));
}

bool is_em_us_secid(std::string_view text) {
  // The shortest accepted text is three digits, a dot and one character, as in "105.A". The test
  // also keeps the index 3 below within bounds.
  if (text.size() < 5) return false;
  const std::string_view market = text.substr(0, 3);
  if (market != "105" && market != "106" && market != "107") return false;
  if (text[3] != '.') return false;
  // Plain ASCII ranges, independent of locale; a comma, space or ampersand is refused.
  for (const char c : text.substr(4)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// ---- the operation table ------------------------------------------------------------------

AsyncMarketResult<std::vector<SymbolInfo>> EastmoneyUsAdapter::search_symbols(std::string query,
                                                                           std::optional<Market> market,
                                                                           RequestPriority p) const {
  return search_em_us_symbols(*this, std::move(query), market, p);
}

AsyncMarketResult<Duration> EastmoneyUsAdapter::probe_rest(RequestPriority p) const { return probe_em_us(*this, p); }

// Keeps the bars and drops the page's newest_time; callers that need it use fetch_bar_page. The
// fetch holds this adapter by reference across its requests, so the adapter must outlive the call.
AsyncMarketResult<std::vector<Bar>> EastmoneyUsAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  auto page = co_await fetch_em_us_klines(*this, std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return std::move(page->bars);
}

// newest_time is taken before folding and before trimming to the requested range, so it can be set
// even when the page has no bars.
AsyncMarketResult<BarPage> EastmoneyUsAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  return fetch_em_us_klines(*this, std::move(request), p);
}

AsyncMarketResult<QuoteAnswer> EastmoneyUsAdapter::fetch_quotes(std::vector<SymbolId> symbols,
                                                                RequestPriority p) const {
  // Awaited here rather than returned directly: the fetch sees symbols only through a span, and
  // this coroutine's frame keeps the vector alive until the answer is in.
  co_return batch_quote_answer(co_await fetch_em_us_quotes(*this, symbols, p));
}

AsyncMarketResult<StreamHandle> EastmoneyUsAdapter::stream_bars(StreamRequest request, EventSink sink) const {
  // Checked first, so an unsupported timeframe is refused before any polling starts.
  if (auto ok = check_timeframe(request.timeframe); !ok) co_return tl::unexpected(std::move(ok.error()));
  // The poller is supplied through the config; without one, live bars are refused as a
  // configuration error.
  if (!config_->poll_stream)
    co_return tl::unexpected(
        MarketError::invalid_config(refusals::live_bars_unavailable("US listings over Eastmoney")));
  auto copy = std::make_shared<EastmoneyUsAdapter>(*this);  // shares caches, limiters and clients
  // The poller receives shared ownership of the copy, so it doesn't depend on the lifetime of the
  // adapter it was called on.
  co_return config_->poll_stream(std::move(copy), std::move(request), std::move(sink), kEmUsPollInterval);
}

}  // namespace qx::adapters
