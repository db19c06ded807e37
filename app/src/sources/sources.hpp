#pragma once
// The data sources as the workspace sees them: symbol search over the sources and the
// built-in lists, checks of one instrument against its source, the provider settings
// with the step every settings change goes through, detection of a market API address
// the user types, and studies from the user's local bridge.
//
// The command table names the command bodies below; the other pieces are
// public so that the tests can call the pure parts directly.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/model/bridge_study.hpp"
#include "qx/model/provider_status.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/runtime/task.hpp"

namespace qx {
class DataHub;
}

namespace qx::app {

class App;

// Time limits of the source commands. Set-up sets none, so the defaults hold; a
// test sets its own in the application's `source_timings` slot to run fast.
struct SourceTimings {
  // Replaces every source's own search time limit (2.5 s, 46 s for the exchange venues).
  std::optional<std::chrono::milliseconds> search_limit;
  std::chrono::milliseconds probe_timeout{6000};
  std::chrono::milliseconds studies_timeout{6000};
  // The whole detection gives up after this.
  std::chrono::milliseconds detection_deadline{60000};
};
SourceTimings source_timings(App& app);

// The plan monitor as the settings commands see it: a change of any source rebuilds the
// plan feeds. The plan monitor is one; a hook registered under this type comes first
// (tests count resets with one).
class PlanMonitorHook {
 public:
  virtual ~PlanMonitorHook() = default;
  // Clears the feeds and reloads the plans; an error text when that fails.
  virtual tl::expected<void, std::string> reset() = 0;
};
// The registered hook, else the plan monitor, else (no database) a stand-in that does
// nothing.
std::shared_ptr<PlanMonitorHook> plan_monitor_hook(App& app);

// ---- symbol search ----------------------------------------------------------------------

// The built-in lists (US, Binance pairs, A shares) matched against the query: Chinese
// aliases of four tickers, then code, name or exchange containing the query.
std::vector<SymbolInfo> search_builtin_symbols(std::string_view query, std::optional<Market> market);
// The built-in matches followed by what the hub's catalogs hold, without repeats.
std::vector<SymbolInfo> search_local_symbols_blocking(DataHub& hub, std::string_view query,
                                                      std::optional<Market> market);
// One source searched live, with the checks around it and the re-check afterwards.
rt::Task<tl::expected<std::vector<SymbolInfo>, std::string>> source_search(std::shared_ptr<DataHub> hub,
                                                                          std::string provider_id, std::string query,
                                                                          std::optional<Market> market,
                                                                          std::optional<std::chrono::milliseconds> limit);

// ---- provider settings ------------------------------------------------------------------

struct ProviderChange {
  std::string provider_id;
  bool enabled = false;
  std::optional<std::string> api_key;
  bool clear_api_key = false;
  std::optional<std::string> endpoint_url;
};
// Stores and applies the change in the hub, then refreshes the provider's symbol
// directory (when enabled), announces "market-provider-changed" and resets the plan
// monitor. Answers the provider's status, or the error text.
rt::Task<tl::expected<ProviderStatus, std::string>> apply_provider_change(App& app, std::shared_ptr<DataHub> hub,
                                                                         ProviderChange change);

// ---- bridge studies ---------------------------------------------------------------------

inline constexpr std::size_t kMaxStudyOverlays = 16;
inline constexpr std::size_t kMaxStudySeries = 6;
inline constexpr std::size_t kMaxStudyPoints = 20000;
inline constexpr std::size_t kMaxStudyMarkers = 500;
inline constexpr std::size_t kMaxStudyDashes = 16;
inline constexpr std::size_t kMaxStudiesBody = 64u << 20;

// The bounded, well-formed set the front end draws (`enabled` and `endpoint` unset).
BridgeStudies sanitize_bridge_studies(RawBridgeStudiesPayload payload);

namespace bodies {
rt::Task<platform::Reply> list_symbols(CommandContext& ctx);
rt::Task<platform::Reply> search_local_symbols(CommandContext& ctx);
rt::Task<platform::Reply> verify_symbol_source(CommandContext& ctx);
rt::Task<platform::Reply> bridge_listing(CommandContext& ctx);
rt::Task<platform::Reply> list_provider_statuses(CommandContext& ctx);
rt::Task<platform::Reply> update_provider_config(CommandContext& ctx);
rt::Task<platform::Reply> add_market_api(CommandContext& ctx);
rt::Task<platform::Reply> fetch_bridge_studies(CommandContext& ctx);
}  // namespace bodies

}  // namespace qx::app
