/*
 * Holds the built-in symbol tables and the bar clean-up and market metadata that adapters share.
 * Table rows pass through SymbolId::create on their way to becoming SymbolInfo entries, and rows
 * it refuses are left out. The bar functions edit the caller's vector in place. Removing
 * duplicates compares neighbours only, so bars have to be in time order before that step.
 */
#include "qx/adapters/helpers.hpp"

#include "qx/model/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace qx::adapters {

namespace {

// Columns are code, display name, base, quote, price decimals and tick size. The last two have to
// agree, the tick being one unit of the last decimal: 4 goes with 0.0001, 8 with 0.00000001.
constexpr PairRow kPairs[] = {
    {"BTCUSDT", "BTC / USDT", "BTC", "USDT", 2, 0.01},       {"ETHUSDT", "ETH / USDT", "ETH", "USDT", 2, 0.01},
    {"SOLUSDT", "SOL / USDT", "SOL", "USDT", 2, 0.01},       {"BNBUSDT", "BNB / USDT", "BNB", "USDT", 2, 0.01},
    {"XRPUSDT", "XRP / USDT", "XRP", "USDT", 4, 0.0001},     {"DOGEUSDT", "DOGE / USDT", "DOGE", "USDT", 5, 0.00001},
    {"PEPEUSDT", "PEPE / USDT", "PEPE", "USDT", 8, 0.00000001},
    {"SHIBUSDT", "SHIB / USDT", "SHIB", "USDT", 8, 0.00000001},
    {"SUIUSDT", "SUI / USDT", "SUI", "USDT", 4, 0.0001},     {"AVAXUSDT", "AVAX / USDT", "AVAX", "USDT", 2, 0.01},
    {"ADAUSDT", "ADA / USDT", "ADA", "USDT", 4, 0.0001},     {"LINKUSDT", "LINK / USDT", "LINK", "USDT", 3, 0.001},
    {"TONUSDT", "TON / USDT", "TON", "USDT", 3, 0.001},      {"ARBUSDT", "ARB / USDT", "ARB", "USDT", 4, 0.0001},
    {"OPUSDT", "OP / USDT", "OP", "USDT", 4, 0.0001},        {"NEARUSDT", "NEAR / USDT", "NEAR", "USDT", 3, 0.001},
    {"DOTUSDT", "DOT / USDT", "DOT", "USDT", 3, 0.001},      {"LTCUSDT", "LTC / USDT", "LTC", "USDT", 2, 0.01},
    {"UNIUSDT", "UNI / USDT", "UNI", "USDT", 3, 0.001},      {"WIFUSDT", "WIF / USDT", "WIF", "USDT", 4, 0.0001},
};

// Columns are exchange, code and name. The exchange becomes part of the symbol's id, so it has to
// be the listing's own: SPY is under ARCA, TSM under NYSE.
constexpr ListingRow kUs[] = {
    {"NASDAQ", "NVDA", "NVIDIA Corp."},
    {"NASDAQ", "AAPL", "Apple Inc."},
    {"NASDAQ", "MSFT", "Microsoft Corp."},
    {"NASDAQ", "TSLA", "Tesla Inc."},
    {"NASDAQ", "AMZN", "Amazon.com Inc."},
    {"NASDAQ", "META", "Meta Platforms Inc."},
    {"NASDAQ", "GOOGL", "Alphabet Inc."},
    {"NASDAQ", "AMD", "Advanced Micro Devices"},
    {"NASDAQ", "AVGO", "Broadcom Inc."},
    {"NASDAQ", "NFLX", "Netflix Inc."},
    {"NASDAQ", "PLTR", "Palantir Technologies"},
    {"NASDAQ", "COIN", "Coinbase Global"},
    {"NASDAQ", "MSTR", "MicroStrategy Inc."},
    {"ARCA", "SPY", "SPDR S&P 500 ETF"},
    {"NASDAQ", "QQQ", "Invesco QQQ Trust"},
    {"ARCA", "IWM", "iShares Russell 2000 ETF"},
    {"ARCA", "DIA", "SPDR Dow Jones ETF"},
    {"ARCA", "GLD", "SPDR Gold Shares"},
    {"NASDAQ", "TLT", "iShares 20+ Year Treasury ETF"},
    {"NYSE", "TSM", "Taiwan Semiconductor ADR"},
    {"NASDAQ", "ASML", "ASML Holding N.V."},
    {"NASDAQ", "ARM", "Arm Holdings plc"},
    {"NASDAQ", "MU", "Micron Technology"},
    {"NASDAQ", "INTC", "Intel Corp."},
    {"NYSE", "BABA", "Alibaba Group ADR"},
    {"NASDAQ", "PDD", "PDD Holdings Inc."},
    {"NASDAQ", "JD", "JD.com Inc."},
    {"NYSE", "ORCL", "Oracle Corp."},
    {"NYSE", "CRM", "Salesforce Inc."},
    {"NYSE", "JPM", "JPMorgan Chase & Co."},
    {"NYSE", "V", "Visa Inc."},
    {"NYSE", "MA", "Mastercard Inc."},
    {"NYSE", "UNH", "UnitedHealth Group"},
    {"NYSE", "XOM", "Exxon Mobil Corp."},
    {"NYSE", "BRK-B", "Berkshire Hathaway B"},
    {"NASDAQ", "COST", "Costco Wholesale Corp."},
};

// A code alone is not unique here: 000001 is a bank on SZSE and an index on SSE. Lookups need the
// exchange as well.
constexpr ListingRow kCn[] = {
    {"SSE", "600519", "贵州茅台"},   {"SZSE", "300750", "宁德时代"}, {"SZSE", "002594", "比亚迪"},
    {"SSE", "601318", "中国平安"},   {"SSE", "600036", "招商银行"},  {"SZSE", "000858", "五粮液"},
    {"SSE", "688981", "中芯国际"},   {"SSE", "688256", "寒武纪"},    {"SSE", "601138", "工业富联"},
    {"SSE", "600900", "长江电力"},   {"SSE", "601899", "紫金矿业"},  {"SZSE", "300059", "东方财富"},
    {"SSE", "601398", "工商银行"},   {"SSE", "600030", "中信证券"},  {"SZSE", "002475", "立讯精密"},
    {"SZSE", "000333", "美的集团"},  {"SZSE", "000001", "平安银行"}, {"SSE", "600276", "恒瑞医药"},
    {"SZSE", "300308", "中际旭创"},  {"SSE", "688041", "海光信息"},  {"SSE", "603259", "药明康德"},
    {"SZSE", "002230", "科大讯飞"},  {"SSE", "601012", "隆基绿能"},  {"SSE", "601888", "中国中免"},
    {"SSE", "510300", "沪深300ETF"}, {"SSE", "510050", "上证50ETF"}, {"SSE", "588000", "科创50ETF"},
    {"SZSE", "159915", "创业板ETF"}, {"SSE", "000001", "上证指数"},  {"SZSE", "399001", "深证成指"},
};

}  // namespace

// Removes every trailing copy of one Unicode character by comparing its UTF-8 bytes, so multi-byte
// characters come off whole: with a three-byte character, a 9-byte text ending in two of them
// shrinks to 3 bytes. The result is a view into the caller's text and is valid only as long as
// that is.
std::string_view trim_trailing_char(std::string_view text, char32_t c) {
  std::string enc;
  unicode::append_utf8(enc, c);
  while (text.size() >= enc.size() && text.substr(text.size() - enc.size()) == enc) text.remove_suffix(enc.size());
  return text;
}

MarketMeta us_market_meta() {
  MarketMeta m;
  m.market = Market::US;
  m.timezone = "America/New_York";
  m.pricePrecision = 2;
  m.tickSize = 0.01;
  // Minutes after midnight in the timezone above: 240 is 04:00, 570 is 09:30, 960 is 16:00 and
  // 1200 is 20:00. Each session starts at the minute where the previous one ends.
  m.sessions = {{SessionKind::PRE, 240, 570}, {SessionKind::REGULAR, 570, 960}, {SessionKind::POST, 960, 1200}};
  m.supportsAdjustment = true;
  return m;
}

// Precision and tick vary by pair, so they are passed in, whereas the US metadata fixes both.
MarketMeta crypto_market_meta(std::uint8_t price_precision, double tick_size) {
  MarketMeta m;
  m.market = Market::CRYPTO;
  m.timezone = "UTC";
  m.pricePrecision = price_precision;
  m.tickSize = tick_size;
  // One session of 24 * 60 = 1440 minutes, so the market has no closed hours.
  m.sessions = {{SessionKind::CONTINUOUS, 0, 1440}};
  m.supportsAdjustment = false;
  return m;
}

// Keeps the first bar of each run of equal times. Times 1, 1, 2, 3, 3 become 1, 2, 3, but 1, 2, 1
// stays as it is, so unsorted input has to go through sort_unique_by_time.
void dedup_bars_by_time(std::vector<Bar>& bars) {
  // Also needed for correctness: w starts at 1, so an empty vector would otherwise grow to one
  // default bar in the resize.
  if (bars.size() < 2) return;
  std::size_t w = 1;
  for (std::size_t r = 1; r < bars.size(); ++r) {
    // w counts the bars kept and is the next slot to write. It never passes r, so no unread bar is
    // overwritten.
    if (bars[r].time != bars[w - 1].time) bars[w++] = bars[r];
  }
  bars.resize(w);
}

void sort_unique_by_time(std::vector<Bar>& bars) {
  const auto earlier = [](const Bar& a, const Bar& b) { return a.time < b.time; };
  // Input already in order costs one linear check. The stable sort leaves bars of equal time in
  // arrival order, so the earliest arrival is the one that stays.
  if (!std::is_sorted(bars.begin(), bars.end(), earlier)) std::stable_sort(bars.begin(), bars.end(), earlier);
  dedup_bars_by_time(bars);
}

// Removes bars that fail is_valid and keeps the others in order. One warning is written per call,
// and none when every bar is valid; the three text arguments serve only that message.
void drop_invalid_bars(std::vector<Bar>& bars, std::string_view source, std::string_view symbol,
                       std::string_view timeframe) {
  const auto invalid = [](const Bar& b) { return !b.is_valid(); };
  const auto first_bad = std::find_if(bars.begin(), bars.end(), invalid);
  if (first_bad == bars.end()) return;
  // Copied now because remove_if moves later bars over this position.
  const std::int64_t first_time = first_bad->time;
  const auto valid_end = std::remove_if(first_bad, bars.end(), invalid);
  const auto dropped = static_cast<std::size_t>(std::distance(valid_end, bars.end()));
  bars.erase(valid_end, bars.end());
  // The texts are views without a guaranteed terminating NUL, so each is printed with an explicit
  // length.
  std::fprintf(stderr, "[Orvex] WARN: dropped %zu invalid bar(s) of %.*s %.*s from %.*s, first at %lld\n", dropped,
               static_cast<int>(symbol.size()), symbol.data(), static_cast<int>(timeframe.size()), timeframe.data(),
               static_cast<int>(source.size()), source.data(), static_cast<long long>(first_time));
}

// These spans point at constant arrays with static lifetime, so callers may keep them.
std::span<const PairRow> binance_default_pairs() { return kPairs; }
std::span<const ListingRow> us_default_symbols() { return kUs; }
std::span<const ListingRow> cn_default_symbols() { return kCn; }

std::vector<SymbolInfo> symbol_infos_from_pairs(std::span<const PairRow> rows) {
  std::vector<SymbolInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    auto id = SymbolId::create(Market::CRYPTO, "BINANCE", r.code);
    if (!id) continue;  // the built-in rows are all valid
    out.push_back(SymbolInfo{std::move(*id), std::string(r.display_name), std::string(r.base), std::string(r.quote),
                             crypto_market_meta(r.precision, r.tick_size)});
  }
  return out;
}

// Each entry gets its own copy of meta, and the listing's code doubles as its base asset. The
// result can be shorter than rows, so don't pair the two by index.
std::vector<SymbolInfo> symbol_infos_from_listings(std::span<const ListingRow> rows, Market market,
                                                   std::string_view quote_asset, const MarketMeta& meta) {
  std::vector<SymbolInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    auto id = SymbolId::create(market, r.exchange, r.code);
    if (!id) continue;
    out.push_back(
        SymbolInfo{std::move(*id), std::string(r.name), std::string(r.code), std::string(quote_asset), meta});
  }
  return out;
}

std::vector<SymbolInfo> default_us_symbols() {
  return symbol_infos_from_listings(kUs, Market::US, "USD", us_market_meta());
}

}  // namespace qx::adapters
