/*
 * Turns the instrument listings of several exchanges into SymbolInfo records and builds the
 * subscription arguments for their streams. A listing row enters at parse_exchange_instrument,
 * which chooses the field names by venue, derives a precision and tick size from the row's texts,
 * and passes them to exchange_symbol_info for the checks shared by every venue. A row that is
 * incomplete, unreadable or not open for trading yields nullopt, with no error to say why. Nothing
 * here keeps state, but the venue lookups depend on the numeric order of ExchangeVenue.
 */
#include "qx/adapters/exchange_venues/venues.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qx/adapters/helpers.hpp"

namespace qx::adapters {

namespace {

struct VenueRow {
  std::string_view id;
  std::string_view code;
  std::string_view name;
  std::string_view path;
};

// Indexed by the numeric value of ExchangeVenue, so the rows must stand in the enumerators' order.
// row_of has no bounds check: a new enumerator needs its row at the same position, or later venues
// take on their neighbour's id, code and path.
constexpr VenueRow kVenues[] = {
    {"okx", "OKX", "OKX · Spot", "/api/v5/public/instruments?instType=SPOT"},
    {"okx-swap", "OKX-SWAP", "OKX · Perpetual", "/api/v5/public/instruments?instType=SWAP"},
    {"okx-futures", "OKX-FUTURES", "OKX · Expiry", "/api/v5/public/instruments?instType=FUTURES"},
    {"bitget", "BITGET", "Bitget · Spot", "/api/v2/spot/public/symbols"},
    {"bitget-usdt", "BITGET-USDT-FUTURES", "Bitget · USDT futures",
     "/api/v2/mix/market/contracts?productType=USDT-FUTURES"},
    {"bitget-usdc", "BITGET-USDC-FUTURES", "Bitget · USDC futures",
     "/api/v2/mix/market/contracts?productType=USDC-FUTURES"},
    {"bitget-coin", "BITGET-COIN-FUTURES", "Bitget · Coin futures",
     "/api/v2/mix/market/contracts?productType=COIN-FUTURES"},
    {"binance-usdm", "BINANCE-USDM", "Binance · USDⓈ-M", "/fapi/v1/exchangeInfo"},
    {"binance-coinm", "BINANCE-COINM", "Binance · COIN-M", "/dapi/v1/exchangeInfo"},
};

const VenueRow& row_of(ExchangeVenue v) { return kVenues[static_cast<std::size_t>(v)]; }

// Both range tests lean on enumerator order: the OKX venues come first and the Binance venues
// last. A venue added after BinanceUsdm would be parsed as Binance.
bool is_okx(ExchangeVenue v) { return v <= ExchangeVenue::OkxFutures; }
bool is_binance(ExchangeVenue v) { return v >= ExchangeVenue::BinanceUsdm; }

std::string_view okx_inst_type(ExchangeVenue v) {
  return v == ExchangeVenue::OkxSpot ? "SPOT" : v == ExchangeVenue::OkxSwap ? "SWAP" : "FUTURES";
}

// A present text: the row is an object with the key and a non-empty string value.
std::optional<std::string_view> text(const json::JsonValue& row, std::string_view key) {
  const json::JsonValue* v = row.get(key);
  if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
  // This is a view and not a copy, so it may be used only while the row is alive.
  return std::string_view(v->as_string());
}

bool string_equals(const json::JsonValue& row, std::string_view key, std::string_view expected) {
  const json::JsonValue* v = row.get(key);
  return v && v->is_string() && v->as_string() == expected;
}

// Digits with an optional leading "+", 0 to 255.
std::optional<std::uint8_t> read_u8(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // The digit test refuses blanks and signs; a lone "+" is empty by now and fails too. Numbers too
  // large for unsigned are caught by the error code below, and 256 and up by the range test.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// A decimal floating-point text (usual decimal and exponent forms).
std::optional<double> read_f64(std::string_view s) {
  // from_chars does not accept a leading "+", so it is dropped first. It does read "inf" and
  // "nan", which exchange_symbol_info later refuses as tick sizes.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text; otherwise "0.1x" would pass as 0.1.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Precision from the decimals of the tick text without its trailing zeros; the tick
// size from the whole text.
std::optional<std::pair<std::uint8_t, double>> tick_rule(std::string_view tick) {
  // For "0.0100" the trimmed text is "0.01": the dot is at 1 and the length is 4, so the precision
  // is 4 - 1 - 1 = 2. "1.000" becomes "1." and gives 0. The size needs the untrimmed text, because
  // "10" would shrink to "1".
  std::string_view trimmed = trim_trailing_char(tick, U'0');
  std::size_t dot = trimmed.find('.');
  std::size_t precision = dot == std::string_view::npos ? 0 : trimmed.size() - dot - 1;
  // Keeps the cast to uint8_t below from wrapping; the tighter limit of 18 is applied in
  // exchange_symbol_info.
  if (precision > 255) return std::nullopt;
  auto size = read_f64(tick);
  if (!size) return std::nullopt;
  return std::pair{static_cast<std::uint8_t>(precision), *size};
}

double pow10_neg(unsigned p) { return std::pow(10.0, -static_cast<double>(p)); }

}  // namespace

std::string_view venue_provider_id(ExchangeVenue v) { return row_of(v).id; }
std::string_view venue_exchange_code(ExchangeVenue v) { return row_of(v).code; }
std::string_view venue_display_name(ExchangeVenue v) { return row_of(v).name; }
std::uint64_t venue_max_bars_per_request(ExchangeVenue v) { return is_okx(v) ? 300 : 200; }
// False only for the two spot venues named here, true for every derivatives venue.
bool venue_allows_empty_directory(ExchangeVenue v) {
  return v != ExchangeVenue::OkxSpot && v != ExchangeVenue::BitgetSpot;
}
// The match is exact and case-sensitive; an unknown id gives nullopt.
std::optional<ExchangeVenue> venue_from_provider_id(std::string_view id) {
  for (ExchangeVenue v : kAllExchangeVenues)
    if (venue_provider_id(v) == id) return v;
  return std::nullopt;
}

std::string StreamVenue::debug() const {
  switch (kind) {
    case Kind::BinanceSpot: return "BinanceSpot";
    case Kind::BinanceUsd: return "BinanceUsd";
    case Kind::BinanceCoin: return "BinanceCoin";
    case Kind::Okx: return "Okx";
    case Kind::Bitget: return "Bitget(\"" + product_type + "\")";
  }
  return "BinanceSpot";
}

// The Bitget product types equal the productType values in the kVenues paths for futures, and
// venue_subscription_args sends them as instType. The other kinds leave the text empty because
// nothing there reads it. No venue maps to BinanceSpot.
StreamVenue venue_stream_venue(ExchangeVenue v) {
  switch (v) {
    case ExchangeVenue::OkxSpot:
    case ExchangeVenue::OkxSwap:
    case ExchangeVenue::OkxFutures: return {StreamVenue::Kind::Okx, ""};
    case ExchangeVenue::BitgetSpot: return {StreamVenue::Kind::Bitget, "SPOT"};
    case ExchangeVenue::BitgetUsdtFutures: return {StreamVenue::Kind::Bitget, "USDT-FUTURES"};
    case ExchangeVenue::BitgetUsdcFutures: return {StreamVenue::Kind::Bitget, "USDC-FUTURES"};
    case ExchangeVenue::BitgetCoinFutures: return {StreamVenue::Kind::Bitget, "COIN-FUTURES"};
    case ExchangeVenue::BinanceUsdm: return {StreamVenue::Kind::BinanceUsd, ""};
    case ExchangeVenue::BinanceCoinm: return {StreamVenue::Kind::BinanceCoin, ""};
  }
  return {};
}

std::string exchange_instruments_path(ExchangeVenue v) { return std::string(row_of(v).path); }

// Last gate for every venue: the parsers pass on whatever they read and rely on this to refuse a
// zero, negative or non-finite tick. A kind other than "SPOT" is appended to the display name, so
// BTC and USDT with kind "SWAP" read "BTC / USDT · SWAP".
std::optional<SymbolInfo> exchange_symbol_info(ExchangeVenue v, std::string_view code, std::string_view base,
                                               std::string_view quote, std::uint8_t precision, double tick_size,
                                               std::string_view kind) {
  if (precision > 18 || !std::isfinite(tick_size) || !(tick_size > 0)) return std::nullopt;
  std::string display = std::string(base) + " / " + std::string(quote);
  if (kind != "SPOT") display += " \u00B7 " + std::string(kind);
  auto id = SymbolId::create(Market::CRYPTO, venue_exchange_code(v), code);
  if (!id) return std::nullopt;
  return SymbolInfo{std::move(*id), std::move(display), std::string(base), std::string(quote),
                    crypto_market_meta(precision, tick_size)};
}

std::optional<SymbolInfo> parse_exchange_instrument(ExchangeVenue v, const json::JsonValue& row) {
  if (!row.is_object()) return std::nullopt;
  if (is_okx(v)) {
    if (!string_equals(row, "state", "live")) return std::nullopt;
    // A missing instType is accepted; only one that is present and names another product refuses
    // the row.
    if (auto t = text(row, "instType"); t && *t != okx_inst_type(v)) return std::nullopt;
    std::string_view base, quote;
    if (v == ExchangeVenue::OkxSpot) {
      auto b = text(row, "baseCcy"), q = text(row, "quoteCcy");
      if (!b || !q) return std::nullopt;
      base = *b;
      quote = *q;
    } else {
      // Derivative rows take the pair from the underlying, split at the first dash: "BTC-USD"
      // gives base "BTC" and quote "USD". Without a dash there is no pair and the row is dropped.
      auto uly = text(row, "uly");
      if (!uly) return std::nullopt;
      std::size_t dash = uly->find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      base = uly->substr(0, dash);
      quote = uly->substr(dash + 1);
    }
    auto code = text(row, "instId");
    auto tick = text(row, "tickSz");
    if (!code || !tick) return std::nullopt;
    auto rule = tick_rule(*tick);
    if (!rule) return std::nullopt;
    return exchange_symbol_info(v, *code, base, quote, rule->first, rule->second, okx_inst_type(v));
  }
  if (v == ExchangeVenue::BitgetSpot) {
    if (!string_equals(row, "status", "online")) return std::nullopt;
    auto p_text = text(row, "pricePrecision");
    if (!p_text) return std::nullopt;
    auto p = read_u8(*p_text);
    auto code = text(row, "symbol"), base = text(row, "baseCoin"), quote = text(row, "quoteCoin");
    if (!p || !code || !base || !quote) return std::nullopt;
    // Only a count of decimals is given here, so the tick is one unit of the last decimal:
    // precision "2" gives 0.01.
    return exchange_symbol_info(v, *code, *base, *quote, *p, pow10_neg(*p), "SPOT");
  }
  if (!is_binance(v)) {  // Bitget futures
    if (!string_equals(row, "symbolStatus", "normal")) return std::nullopt;
    auto p_text = text(row, "pricePlace");
    auto step_text = text(row, "priceEndStep");
    if (!p_text || !step_text) return std::nullopt;
    auto p = read_u8(*p_text);
    auto step = read_f64(*step_text);
    auto code = text(row, "symbol"), base = text(row, "baseCoin"), quote = text(row, "quoteCoin");
    auto kind = text(row, "symbolType");
    if (!p || !step || !code || !base || !quote || !kind) return std::nullopt;
    // The tick is the step counted in units of the last decimal: pricePlace "1" with priceEndStep
    // "5" gives 0.1 * 5 = 0.5, at precision 1.
    return exchange_symbol_info(v, *code, *base, *quote, *p, pow10_neg(*p) * *step, *kind);
  }
  // Binance futures.
  auto status = text(row, "status");
  // contractStatus is consulted only when status is absent, empty or not a string; a status other
  // than "TRADING" is final.
  if (!status) status = text(row, "contractStatus");
  if (!status || *status != "TRADING") return std::nullopt;
  auto kind = text(row, "contractType");
  if (!kind) return std::nullopt;
  const json::JsonValue* filters = row.get("filters");
  if (!filters || !filters->is_array() || filters->as_array().empty()) return std::nullopt;
  const json::JsonValue* price_filter = nullptr;
  for (const auto& f : filters->as_array()) {
    if (string_equals(f, "filterType", "PRICE_FILTER")) {
      price_filter = &f;
      break;
    }
  }
  if (!price_filter) return std::nullopt;
  const json::JsonValue* tick = price_filter->get("tickSize");
  // An empty string passes this test but is refused by tick_rule, since read_f64 finds no number
  // in it.
  if (!tick || !tick->is_string()) return std::nullopt;
  auto code = text(row, "symbol"), base = text(row, "baseAsset"), quote = text(row, "quoteAsset");
  if (!code || !base || !quote) return std::nullopt;
  auto rule = tick_rule(tick->as_string());
  if (!rule) return std::nullopt;
  // The contract type serves as the kind, so it ends up in the display name.
  return exchange_symbol_info(v, *code, *base, *quote, rule->first, rule->second, *kind);
}

std::vector<json::JsonValue> venue_subscription_args(std::span<const SymbolId> symbols, const StreamVenue& venue,
                                                     std::string_view channel) {
  std::vector<json::JsonValue> out;
  out.reserve(symbols.size());
  for (const auto& s : symbols) {
    json::JsonObject o;
    o.insert_or_assign("channel", json::JsonValue(std::string(channel)));
    o.insert_or_assign("instId", json::JsonValue(s.code));
    // Only Bitget arguments carry the product type; for the other kinds channel and instId are the
    // whole object.
    if (venue.kind == StreamVenue::Kind::Bitget) o.insert_or_assign("instType", json::JsonValue(venue.product_type));
    out.emplace_back(std::move(o));
  }
  return out;
}

}  // namespace qx::adapters
