#pragma once
// Small helpers that every adapter shares: symbol ids, market metadata, the built-in
// instrument tables, ordering bars and dropping bad ones, and trailing-character
// trimming.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/bar.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"

namespace qx::adapters {

// The text without its trailing copies of `c` (a code point; multi-byte characters
// are compared whole).
std::string_view trim_trailing_char(std::string_view text, char32_t c);

// Symbol ids are built with `SymbolId::create` (trimmed, upper-cased, checked).

MarketMeta us_market_meta();
MarketMeta crypto_market_meta(std::uint8_t price_precision, double tick_size);

// Drops every bar whose time equals the one kept just before it.
void dedup_bars_by_time(std::vector<Bar>& bars);
// Orders bars by time (stable) and keeps the first of each time. Bars already in order
// cost one pass, so a list that an adapter ordered for a step of its own is not sorted
// again where the page leaves the adapter.
void sort_unique_by_time(std::vector<Bar>& bars);
// The one rule for a bad candle, wherever bars enter: a bar failing `Bar::is_valid` is
// dropped and the rest are kept in order, with one "[Orvex] WARN:" line naming how many
// went from `source` for `symbol` at `timeframe`. Refusing the whole page instead would
// refuse it again on every retry, and the chart could never load.
void drop_invalid_bars(std::vector<Bar>& bars, std::string_view source, std::string_view symbol,
                       std::string_view timeframe);

struct PairRow {
  std::string_view code;
  std::string_view display_name;
  std::string_view base;
  std::string_view quote;
  std::uint8_t precision;
  double tick_size;
};
struct ListingRow {
  std::string_view exchange;
  std::string_view code;
  std::string_view name;
};

std::span<const PairRow> binance_default_pairs();
std::span<const ListingRow> us_default_symbols();
std::span<const ListingRow> cn_default_symbols();

std::vector<SymbolInfo> symbol_infos_from_pairs(std::span<const PairRow> rows);
std::vector<SymbolInfo> symbol_infos_from_listings(std::span<const ListingRow> rows, Market market,
                                                   std::string_view quote_asset, const MarketMeta& meta);

// The 36 well-known US listings every US adapter starts from, in table order: market
// US, base asset the code, quote asset "USD", `us_market_meta`. A new list per call.
std::vector<SymbolInfo> default_us_symbols();

}  // namespace qx::adapters
