#pragma once
// What the A-share and the US adapters over Eastmoney share of the kline service: its
// text rows read into bars. Both services write a row as "time,open,close,high,low,
// volume[,...]"; a date-only row is a daily or longer bar and sits at 09:30 on the
// market's own clock, a row with a minute gives the end of an intraday bar on the
// Shanghai clock, whatever the market.
//
//   EmRowRules us{Market::US, "invalid EastMoney US OHLCV row: ", true};
//   auto bars = parse_em_kline_rows(rows, 101, us);   // sorted, first of equal times kept

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/model/bar.hpp"
#include "qx/model/symbol.hpp"

namespace qx::adapters {

struct EmRowRules {
  Market market = Market::CN;      // clock of date-only rows; weeks and months are floored on it
  std::string_view fault_prefix;   // the Parse text of a bad row, followed by the row
  bool zero_bad_volume = false;    // a volume not above 0 (NaN too) reads as 0 instead of failing
};

// The rows as bars in ascending time (first of equal times kept); the first bad row fails
// them all with Parse "<fault_prefix><row>".
MarketResult<std::vector<Bar>> parse_em_kline_rows(std::span<const std::string> rows, std::uint32_t klt,
                                                const EmRowRules& rules);

// A daily reply that holds all `rows_asked` rows may begin inside a week whose earlier
// days it lacks. The week's daily volumes then never add up to its weekly kline, so a
// holiday in that week cannot be confirmed, and the hub refuses a daily page with an
// unconfirmed gap. The rows a daily request asks for beyond its limit keep that week
// out of the answer; a request at the row cap has no room for them, and this drops the
// week from `bars` (ascending, the whole reply) instead. A shorter reply reaches the
// listing's first day and keeps every bar.
void drop_unconfirmable_first_week(std::vector<Bar>& bars, std::uint64_t rows_asked, Market market);

}  // namespace qx::adapters
