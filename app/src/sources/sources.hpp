#pragma once
// The data sources as the workspace sees them: symbol search over the sources and the
// built-in lists, checks of one instrument against its source, the provider settings
// with the step every settings change goes through, detection of a market API address
// the user types, and studies from the user's local bridge. `sources::SourceService`
// does the work; the command bodies in `commands/source_commands.cpp` read a call's
// arguments and write its answer. The pure pieces are public for the tests.
//
//   auto sources = std::make_shared<sources::SourceService>(hub, store, runtime, wiring);
//   auto found = co_await sources->search("btc", Market::CRYPTO, std::nullopt);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/adapters/market_error.hpp"
#include "qx/model/bridge_study.hpp"
#include "qx/model/chart_answer.hpp"
#include "qx/model/provider_status.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/runtime/task.hpp"
#include "sources/source_error.hpp"

namespace qx {
class DataHub;
}
namespace qx::storage {
class Store;
}
namespace qx::platform {
class Runtime;
}

namespace qx::app {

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

// The plan monitor as the settings commands see it: a change of any source rebuilds the
// plan feeds. The plan monitor is one; a hook set in its place comes first (tests count
// resets with one).
class PlanMonitorHook {
 public:
  virtual ~PlanMonitorHook() = default;
  // Clears the feeds and reloads the plans; a PlanFeeds error with the monitor's text
  // when that fails.
  virtual tl::expected<void, sources::SourceError> reset() = 0;
};

// ---- symbol search ----------------------------------------------------------------------

// The built-in lists (US, Binance pairs, A shares) matched against the query: Chinese
// aliases of four tickers, then code, name or exchange containing the query.
std::vector<SymbolInfo> search_builtin_symbols(std::string_view query, std::optional<Market> market);
// The built-in matches followed by what the hub's catalogs hold, without repeats.
std::vector<SymbolInfo> search_local_symbols_blocking(DataHub& hub, std::string_view query,
                                                      std::optional<Market> market);
// ---- provider settings ------------------------------------------------------------------

struct ProviderChange {
  std::string provider_id;
  bool enabled = false;
  std::optional<std::string> api_key;
  bool clear_api_key = false;
  std::optional<std::string> endpoint_url;
};

// ---- bridge studies ---------------------------------------------------------------------

inline constexpr std::size_t kMaxStudyOverlays = 16;
inline constexpr std::size_t kMaxStudySeries = 6;
inline constexpr std::size_t kMaxStudyPoints = 20000;
inline constexpr std::size_t kMaxStudyMarkers = 500;
inline constexpr std::size_t kMaxStudyDashes = 16;
inline constexpr std::size_t kMaxStudiesBody = 64u << 20;

// The bounded, well-formed set the front end draws (`enabled` and `endpoint` unset).
BridgeStudies sanitize_bridge_studies(RawBridgeStudiesPayload payload);

namespace sources {

using Symbols = tl::expected<std::vector<SymbolInfo>, SourceError>;

// What the service asks the program at each use: the time limits and the plan feeds'
// hook may be set after start-up (by tests), and events go to the open pages.
struct SourceWiring {
  std::function<SourceTimings()> timings;
  std::function<std::shared_ptr<PlanMonitorHook>()> plan_feeds;
  std::function<void(std::string_view name, std::string_view payload_json)> emit;
};

class SourceService {
 public:
  SourceService(std::shared_ptr<DataHub> hub, std::shared_ptr<storage::Store> store, platform::Runtime& runtime,
                SourceWiring wiring);

  // One source by id, or every enabled source of the market at once, merged in source
  // order (what the hub's catalogs hold answers first). Fails only when nothing was
  // found and a source failed.
  rt::Task<Symbols> search(std::string query, std::optional<Market> market, std::optional<std::string> provider_id);
  // The built-in lists and what the hub's catalogs hold, without asking a source.
  rt::Task<Symbols> search_local(std::string query, std::optional<Market> market);

  // The symbol's latest five-minute candle from its source, stored as its quote.
  rt::Task<tl::expected<QuoteSnapshot, adapters::MarketError>> verify(SymbolId symbol);
  // The symbol as the user's local bridge lists it.
  rt::Task<tl::expected<SymbolInfo, adapters::MarketError>> bridge_listing(SymbolId symbol);

  std::vector<ProviderStatus> statuses();
  // A settings change's place among the others: its ticket, taken as its call starts, so
  // in the order the calls run (a page's run in the order it sent them). It is filed
  // under the provider only once the change has taken effect: a refused change leaves no
  // trace for the change sent before it to stand aside for.
  std::uint64_t place_change();
  // Stores and applies the change in the hub, then refreshes the provider's symbol
  // directory (when enabled), announces "market-provider-changed" and resets the plan
  // feeds. Answers the provider's status, or the error. With `yields`, a change of the
  // provider that took effect from a later place stands instead, and the provider's
  // status is answered.
  rt::Task<tl::expected<ProviderStatus, SourceError>> apply_change(ProviderChange change, std::uint64_t place,
                                                                   bool yields);
  // Forgets a saved address of the provider through the hub; a forgetting that empties the
  // provider's own address is a change of its settings, filed at `place`.
  tl::expected<void, adapters::MarketError> forget_saved_endpoint(const std::string& provider_id,
                                                                  const std::string& endpoint, std::uint64_t place);
  // Finds which known provider speaks at the address the user typed; the first one
  // recognised takes the address and key, as a settings change placed at `placed`, taken
  // before the probes wait on the network: a change of the recognised provider that took
  // effect from a later place stands, and the provider's status is answered.
  rt::Task<tl::expected<ProviderStatus, SourceError>> add_market_api(Market market, std::string address,
                                                                     std::optional<std::string> api_key,
                                                                     std::optional<std::string> hint,
                                                                     std::uint64_t placed);
  // How many providers have a change filed; for tests.
  std::size_t filed_changes_for_testing() const;
  // The studies the local bridge of the symbol's market draws on this chart.
  rt::Task<tl::expected<BridgeStudies, SourceError>> bridge_studies(std::string symbol, std::string timeframe);

  // Rebuilds the plan feeds after a change of the way to the sources.
  tl::expected<void, SourceError> reset_plan_feeds();

 private:
  SourceTimings timings() const;

  std::shared_ptr<DataHub> hub_;
  std::shared_ptr<storage::Store> store_;
  platform::Runtime& runtime_;
  SourceWiring wiring_;
  std::atomic<std::uint64_t> last_place_{0};
  struct Filed;
  std::shared_ptr<Filed> filed_;  // shared with the changes running on the blocking pool
};

}  // namespace sources

}  // namespace qx::app
