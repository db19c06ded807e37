// The Alpaca adapter: construction, reconfiguration, the descriptor, the key headers,
// the timeframe check, the search of the default list, RFC 3339 times and the operation
// table. Requests live in alpaca_bars.cpp and alpaca_snapshots.cpp, the WebSocket in
// alpaca_ws.cpp and alpaca_stream.cpp.

#include "qx/adapters/alpaca/alpaca.hpp"

#include <charconv>

#include <date/date.h>

#include "qx/adapters/helpers.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/math/time_arith.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// Used on both the query and the display names, so the search compares text without regard to
// ASCII case.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii::upper(c);
  return out;
}

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Callers pass fixed offsets without measuring the text first, so running past the end has to
  // come back as none here. With at most four digits asked for in this file, the int cannot
  // overflow.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Pads on the left and never cuts a longer number. `v` must not be negative, because the sign
// counts as a character: -5 at width 4 would come out as "00-5". The year range check and the
// floored day in `format_rfc3339_utc` keep that from happening.
void append_padded(std::string& out, long v, std::size_t width) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<std::size_t>(end - buf);
  if (n < width) out.append(width - n, '0');
  out.append(buf, end);
}

// Expects text that is already upper-cased: one to six characters, each a letter, a dash or a dot.
// "BRK.B" passes, while anything with a digit or a space does not.
bool made_up_code(std::string_view q) {
  if (q.empty() || q.size() > 6) return false;
  for (char c : q)
    if (!((c >= 'A' && c <= 'Z') || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

// ---- the adapter ------------------------------------------------------------------------

AlpacaAdapter::AlpacaAdapter(MarketHttp rest_api, std::shared_ptr<const AlpacaConfig> config,
                             std::vector<SymbolInfo> default_symbols, TradePriceTables prices)
    : rest_api_(std::move(rest_api)),
      config_(std::move(config)),
      default_symbols_(std::move(default_symbols)),
      prices_(std::move(prices)) {}

std::shared_ptr<AlpacaAdapter> AlpacaAdapter::create(AlpacaConfig config) {
  return std::make_shared<AlpacaAdapter>(
      MarketHttp::create(std::string(kAlpacaProviderId), kAlpacaRateCapacity, kAlpacaRatePerSecond),
      std::make_shared<const AlpacaConfig>(std::move(config)), default_us_symbols(), TradePriceTables());
}

// Parsed anew from the HTTP client's key on each call, so the adapter holds no second copy that
// could disagree with it.
std::optional<std::pair<std::string, std::string>> AlpacaAdapter::credentials() const {
  const auto& key = rest_api_.api_key();
  return parse_alpaca_credentials(key ? std::optional<std::string_view>(*key) : std::nullopt);
}

ProviderDescriptor AlpacaAdapter::descriptor() const {
  ProviderDescriptor d;
  d.id = std::string(kAlpacaProviderId);
  d.display_name = std::string(kAlpacaDisplayName);
  d.markets = {Market::US};
  // The configured default, which stays the same even when `with_settings` has pointed the HTTP
  // client at another endpoint.
  d.preset_endpoint = config_->rest_base;
  d.max_bars_per_request = kAlpacaMaxBars;
  d.rate_capacity = kAlpacaRateCapacity;
  d.rate_per_second = kAlpacaRatePerSecond;
  // True only while the key parses into a pair, so a reconfigured adapter can answer differently
  // from the one it was made from.
  d.supports_websocket = credentials().has_value();
  d.requires_api_key = true;
  d.supports_endpoint_config = true;
  return d;
}

// Leaves this adapter unchanged and returns a new one around the reconfigured HTTP client, sharing
// the same config object. A refused key or endpoint is returned before anything is built.
MarketResult<std::shared_ptr<MarketAdapter>> AlpacaAdapter::with_settings(std::optional<std::string_view> api_key,
                                                                       std::optional<std::string_view> endpoint) const {
  // A blank stored endpoint is no endpoint: the user cleared the field.
  const bool given = endpoint && !trim_unicode_ws(*endpoint).empty();
  auto http = rest_api_.configure(api_key, given ? *endpoint : std::string_view(config_->rest_base));
  if (!http) return tl::unexpected(std::move(http.error()));
  return std::make_shared<AlpacaAdapter>(std::move(*http), config_, default_symbols_, prices_);
}

MarketResult<void> AlpacaAdapter::check_timeframe(const Timeframe& tf) const {
  if (tf.unit == TimeUnit::Second) return tl::unexpected(MarketError::unsupported_timeframe(std::string(kAlpacaProviderId), tf));
  return {};
}

MarketResult<PreparedRequest> alpaca_auth_headers(const MarketHttp& http, std::string_view path) {
  const auto& key = http.api_key();
  auto pair = parse_alpaca_credentials(key ? std::optional<std::string_view>(*key) : std::nullopt);
  // Checked before the request is built, so a missing or unparsable key is reported as a
  // configuration error whatever the path is.
  if (!pair) return tl::unexpected(MarketError::invalid_config(refusals::alpaca_no_credentials()));
  auto request = http.get(path);
  if (!request) return request;
  request->header("APCA-API-KEY-ID", std::move(pair->first));
  request->header("APCA-API-SECRET-KEY", std::move(pair->second));
  return request;
}

std::string alpaca_request_code(std::string_view code) { return upper(trim_unicode_ws(code)); }

// ---- search -------------------------------------------------------------------------------

std::vector<SymbolInfo> search_alpaca_symbols(std::span<const SymbolInfo> defaults, std::string_view query,
                                              std::optional<Market> market) {
  // No market at all counts as US here; only an explicit other market empties the answer.
  if (market && *market != Market::US) return {};
  const std::string q = upper(trim_unicode_ws(query));
  if (q.empty()) return {defaults.begin(), defaults.end()};
  std::vector<SymbolInfo> matches;
  bool exact = false;
  for (const SymbolInfo& info : defaults) {
    // Stored codes are compared as they stand, so a default entry needs an upper-case code to be
    // found by it. Only the display name is upper-cased for the comparison.
    if (info.id.code.find(q) == std::string::npos && upper(info.displayName).find(q) == std::string::npos) continue;
    exact = exact || info.id.code == q;
    matches.push_back(info);
  }
  // An exact code match suppresses the extra entry, so the list never shows that code twice. A
  // partial match does not: if the list holds AAPL but not AAP, the query "aap" gives AAPL first
  // and then a made-up AAP.
  if (exact || !made_up_code(q)) return matches;
  // A plausible ticker the list lacks is offered as a NASDAQ listing; the service
  // decides whether it exists when bars are asked for.
  auto id = SymbolId::create(Market::US, "NASDAQ", q);
  // A code the identifier type refuses costs only the extra entry; the local matches are still
  // returned.
  if (!id) return matches;
  SymbolInfo info;
  info.id = std::move(*id);
  info.displayName = q + " (US Equity)";
  info.baseAsset = q;
  info.quoteAsset = "USD";
  info.meta = us_market_meta();
  matches.push_back(std::move(info));
  return matches;
}

// ---- times ---------------------------------------------------------------------------------

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  // date "T" time, then an optional fraction and a "Z" or numeric offset.
  const auto y = digits(s, 0, 4);
  const auto mo = digits(s, 5, 2);
  const auto d = digits(s, 8, 2);
  const auto h = digits(s, 11, 2);
  const auto mi = digits(s, 14, 2);
  const auto sec = digits(s, 17, 2);
  // Nineteen characters of date and time plus at least one for the zone. This length check is what
  // lets the separator tests and `s[19]` below index without checks of their own.
  if (!y || !mo || !d || !h || !mi || !sec || s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*mo)},
                                 date::day{static_cast<unsigned>(*d)}};
  // The calendar check refuses dates such as 30 February. Second 60 is accepted for leap seconds
  // and runs into the next minute, so 23:59:60 equals 00:00:00 of the following day.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the third are read but dropped, not rounded: ".1239" gives 123 ms. This also
      // keeps long fractions from overflowing the sum.
      if (pos - first < 3) frac_ms = frac_ms * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == first) return std::nullopt;
    // Scales short fractions up to milliseconds: ".5" goes from 5 to 50 to 500.
    for (std::size_t n = pos - first; n < 3; ++n) frac_ms *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_ms = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const auto oh = digits(s, pos + 1, 2);
    const auto om = digits(s, pos + 4, 2);
    // The order matters: once `om` has been read, the text is known to reach past `pos + 3`, so
    // the colon can be looked at.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_ms = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60000;
    if (s[pos] == '-') offset_ms = -offset_ms;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 09:30:00-05:00 has an
  // offset of -18000000 ms and becomes 14:30:00 UTC.
  return days * math::kMsPerDay + ((static_cast<std::int64_t>(*h) * 60 + *mi) * 60 + *sec) * 1000 + frac_ms - offset_ms;
}

std::optional<std::string> format_rfc3339_utc(std::int64_t ms) {
  // Days of 0000-01-01 and 9999-12-31: four-digit years only.
  constexpr std::int64_t kFirstDay = -719528;
  constexpr std::int64_t kLastDay = 2932896;
  // Floored, not truncated, so times before 1970 keep a non-negative time of day: -1 ms is day -1
  // with 86399999 ms left, written as 1969-12-31T23:59:59Z. Milliseconds are dropped, so parsing
  // the text again gives the start of that second.
  const std::int64_t day = math::floor_div(ms, math::kMsPerDay);
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  const std::int64_t in_day = ms - day * math::kMsPerDay;
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  const int year = static_cast<int>(ymd.year());
  std::string out;
  append_padded(out, year, 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  append_padded(out, in_day / 3600000, 2);
  out += ':';
  append_padded(out, in_day / 60000 % 60, 2);
  out += ':';
  append_padded(out, in_day / 1000 % 60, 2);
  out += 'Z';
  return out;
}

// ---- the operation table --------------------------------------------------------------------

AsyncMarketResult<std::vector<SymbolInfo>> AlpacaAdapter::search_symbols(std::string query, std::optional<Market> market,
                                                                      RequestPriority) const {
  // Answered from the built-in list without a request, which is why the priority goes unused.
  co_return search_alpaca_symbols(default_symbols_, query, market);
}

AsyncMarketResult<Duration> AlpacaAdapter::probe_websocket() const { return probe_alpaca_ws(*this); }

AsyncMarketResult<Duration> AlpacaAdapter::probe_rest(RequestPriority p) const { return probe_alpaca_rest(*this, p); }

AsyncMarketResult<std::vector<Bar>> AlpacaAdapter::fetch_bars(HistoryRequest request, RequestPriority p) const {
  // Goes through the same page fetch as `fetch_bar_page` and keeps only the bars, so both answer
  // from one request path.
  auto page = co_await fetch_alpaca_bar_page(*this, std::move(request), p);
  if (!page) co_return tl::unexpected(std::move(page.error()));
  co_return std::move(page->bars);
}

AsyncMarketResult<BarPage> AlpacaAdapter::fetch_bar_page(HistoryRequest request, RequestPriority p) const {
  return fetch_alpaca_bar_page(*this, std::move(request), p);
}

AsyncMarketResult<QuoteAnswer> AlpacaAdapter::fetch_quotes(std::vector<SymbolId> symbols, RequestPriority p) const {
  // `symbols` lives in this coroutine's frame until the fetch has finished. The fetch result is
  // passed on whole, failures included, and `batch_quote_answer` turns it into the answer.
  co_return batch_quote_answer(co_await fetch_alpaca_snapshots(*this, symbols, p));
}

}  // namespace qx::adapters
