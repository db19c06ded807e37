#pragma once
// A symbol's dividends and splits for price adjustment: asked of the provider at most
// once per exchange-local day, otherwise read from the market cache.
//
//   auto actions = co_await hub->history().refresh_corporate_actions(adapter, symbol, /*force=*/false);
//   // actions->actions, actions->notice ("actions:<last check ms>" after a failed fetch)
//
// A failed fetch never reaches the caller: it is recorded as the provider's last error,
// the cached list is answered with the notice, and the next call asks again whatever
// the day. Only store failures fail the call. Calls for one source and symbol run one
// after the other, so two chart loads never fetch the same actions twice.

#include <optional>
#include <string>
#include <vector>

#include "qx/datahub/history.hpp"
#include "qx/model/bar.hpp"

namespace qx {

struct CorporateActionsAnswer {
  std::vector<CorporateAction> actions;  // by ex-date
  // "actions:" and the last check time (0: never) when the provider failed.
  std::optional<std::string> notice;
};

// The notice of a provider failure, and what adjusted history refuses to adjust with.
inline constexpr const char* kActionsNeverChecked = "actions:0";

// Whether two times fall on the same calendar day in the market's exchange zone.
bool same_market_day(Market market, std::int64_t a, std::int64_t b);

}  // namespace qx
