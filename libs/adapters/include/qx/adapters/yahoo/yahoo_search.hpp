#pragma once
// Which US listings exist, for the symbol search box and the catalog: the adapter's
// built-in list of well-known listings first, then the hits of Yahoo Finance's search
// service that are US stocks, funds or indexes on NASDAQ, NYSE, ARCA or AMEX.
//
//   auto found = co_await search_yahoo_symbols(adapter, "apple", Market::US, p);
//   // local matches, then new service hits; at most 30 entries
//
// A blank query answers the whole built-in list without asking the service; a market
// other than US answers nothing.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/model/symbol_info.hpp"

namespace qx::adapters {

class YahooAdapter;

inline constexpr std::size_t kYahooSearchCap = 30;

// The listing exchange of a service exchange code (trimmed, upper-cased, compared
// exactly); none for exchanges the adapter does not list.
std::optional<std::string_view> yahoo_exchange_for_code(std::string_view code);

// The entries, in list order, whose code or upper-cased display name contains the
// (upper-cased) query.
std::vector<SymbolInfo> match_default_symbols(std::span<const SymbolInfo> defaults, std::string_view upper_query);

AsyncMarketResult<std::vector<SymbolInfo>> search_yahoo_symbols(const YahooAdapter& adapter, std::string query,
                                                             std::optional<Market> market, RequestPriority priority);

// The built-in list, then the listings of a search for "AAPL" it does not hold yet.
AsyncMarketResult<std::vector<SymbolInfo>> load_yahoo_directory(const YahooAdapter& adapter, RequestPriority priority);

}  // namespace qx::adapters
