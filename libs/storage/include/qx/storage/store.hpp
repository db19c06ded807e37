#pragma once
// The one database file and the store that owns its only connection. Every storage
// operation is an operation of this store; the five interfaces are views of it, handed
// to the parts of the application that need them.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "qx/storage/error.hpp"
#include "qx/storage/drawing_asset_store.hpp"
#include "qx/storage/drawing_store.hpp"
#include "qx/storage/layout_store.hpp"
#include "qx/storage/market_cache.hpp"
#include "qx/storage/watchlist_store.hpp"
#include "qx/storage/user_records.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/workspace_backup.hpp"

namespace qx::storage {

namespace sql {
class Connection;
}

// The file name of the database inside the application data directory.
inline constexpr const char* kDatabaseFileName = "orvex.sqlite";

// A lock that serves its callers in the order they asked for it. An operation that takes
// the store again and again (an import, batch after batch) would otherwise win the lock
// back each time before a waiting call has even woken; here that call's turn comes after
// the batch in progress.
class TurnLock {
 public:
  void lock();
  void unlock();
  // How many callers wait behind the one holding the lock.
  std::uint64_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // guarded by mutex_: the ticket the next caller draws
  std::uint64_t serving_ = 0;  // guarded by mutex_: the ticket whose holder has the lock
};

// How an import ended. It goes through the document's records in the document's order
// (watchlists, drawings, plans, journal entries, indicator templates, custom indicators,
// drawing templates, workspace layouts): `through` of its `records` were gone through,
// each written or refused, and none after them. Drawings go in batches, each kept whole
// or not at all, so a failed batch's drawings are not gone through.
struct BackupImportOutcome {
  BackupImportSummary written;
  std::size_t through = 0;
  std::size_t records = 0;
  bool stopped = false;                 // told to stop (the program quitting)
  std::optional<StorageError> failure;  // the database failed part way

  // Short of the document's end.
  bool ended() const { return stopped || failure.has_value(); }
};

class Store final : public MarketCache,
                    public DrawingStore,
                    public DrawingAssetStore,
                    public WatchlistStore,
                    public LayoutStore {
 public:
  // Creates the folder (mode 0700) and the file (mode 0600) when missing, opens the
  // connection and migrates the schema. On failure no store exists.
  static StorageResult<std::shared_ptr<Store>> open(const std::filesystem::path& path);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- MarketCache ----------------------------------------------------------------
  StorageResult<std::vector<Bar>> latest_bars(std::string_view provider_id, const SymbolId& symbol,
                                              const Timeframe& timeframe, std::uint64_t limit) override;
  StorageResult<std::vector<BarRow>> bar_rows_before(std::string_view provider_id, const SymbolId& symbol,
                                                     const Timeframe& timeframe, std::int64_t before_ms,
                                                     std::uint64_t limit) override;
  StorageResult<std::vector<Bar>> bars_before(std::string_view provider_id, const SymbolId& symbol,
                                              const Timeframe& timeframe, std::int64_t before_ms,
                                              std::uint64_t limit) override;
  StorageResult<std::vector<Bar>> bars_since(std::string_view provider_id, const SymbolId& symbol,
                                             const Timeframe& timeframe, std::int64_t from_ms) override;
  StorageResult<std::optional<std::int64_t>> latest_bar_time(std::string_view provider_id, const SymbolId& symbol,
                                                             const Timeframe& timeframe) override;
  StorageResult<std::vector<Bar>> closed_bars_between(std::string_view provider_id, const SymbolId& symbol,
                                                      const Timeframe& timeframe, std::int64_t from_ms,
                                                      std::int64_t to_ms) override;
  StorageResult<std::uint64_t> store_bars(std::string_view provider_id, const SymbolId& symbol,
                                          const Timeframe& timeframe, std::span<const Bar> bars) override;
  StorageResult<std::uint64_t> store_bars_closed_before(std::string_view provider_id, const SymbolId& symbol,
                                                        const Timeframe& timeframe, std::span<const Bar> bars,
                                                        std::int64_t closed_before_ms) override;
  StorageResult<std::uint64_t> store_bars_with_next_opens(std::string_view provider_id, const SymbolId& symbol,
                                                          const Timeframe& timeframe, std::span<const Bar> bars,
                                                          std::int64_t closed_before_ms,
                                                          std::span<const NextOpen> next_opens) override;
  StorageResult<std::vector<BarUpsertOutcome>> store_bars_detailed(
      std::string_view provider_id, const SymbolId& symbol, const Timeframe& timeframe, std::span<const Bar> bars,
      std::int64_t closed_before_ms, std::span<const NextOpen> next_opens, const ClosedFlags& closed_flags,
      std::int64_t observed_at_ms) override;
  StorageResult<std::optional<std::int64_t>> actions_checked_at(std::string_view provider_id,
                                                                const SymbolId& symbol) override;
  StorageStatus replace_actions(std::string_view provider_id, const SymbolId& symbol,
                                std::span<const CorporateAction> actions, std::int64_t checked_at_ms) override;
  StorageResult<std::optional<std::string>> latest_vintage(std::string_view prefix, const SymbolId& symbol,
                                                           const Timeframe& timeframe) override;
  StorageResult<std::optional<DrawingBasisHistory>> load_drawing_history(std::string_view provider_id,
                                                                         const SymbolId& symbol) override;
  StorageStatus save_drawing_history(std::string_view provider_id, const SymbolId& symbol,
                                     const DrawingBasisHistory& history) override;
  StorageResult<SessionWindows> merge_sessions(std::string_view provider_id, const SymbolId& symbol,
                                               std::int64_t from_ms, std::int64_t to_ms,
                                               const SessionWindows& sessions) override;
  StorageResult<std::vector<CorporateAction>> load_actions(std::string_view provider_id,
                                                           const SymbolId& symbol) override;
  StorageResult<std::uint64_t> store_actions(std::string_view provider_id, const SymbolId& symbol,
                                             std::span<const CorporateAction> actions) override;
  StorageStatus replace_daily_history(std::string_view provider_id, const SymbolId& symbol,
                                      std::span<const Bar> bars, std::span<const CorporateAction> actions) override;
  StorageStatus replace_daily_history_flagged(std::string_view provider_id, const SymbolId& symbol,
                                              const std::optional<DailyHistory>& previous, std::span<const Bar> bars,
                                              std::span<const CorporateAction> actions) override;
  StorageResult<std::vector<ProviderSettings>> load_provider_configs() override;
  StorageResult<std::vector<ChartSourcePreference>> load_chart_source_preferences() override;
  StorageStatus save_chart_source_preference(Market market, std::span<const std::string> exchanges,
                                             std::string_view provider_id) override;
  StorageResult<std::vector<SavedEndpoint>> list_saved_endpoints() override;
  StorageResult<std::optional<std::string>> saved_endpoint_key(std::string_view provider_id,
                                                                std::string_view endpoint_url) override;
  StorageStatus forget_saved_endpoint(std::string_view provider_id, std::string_view endpoint_url) override;
  StorageResult<std::optional<CachedSymbolCatalog>> load_symbol_catalog(std::string_view source,
                                                                        std::string_view query) override;
  StorageStatus save_symbol_catalog(std::string_view source, std::string_view query, std::int64_t updated_at_ms,
                                    const std::vector<SymbolInfo>& symbols) override;
  StorageStatus save_provider_config(const ProviderSettings& settings) override;
  StorageResult<std::vector<IndicatorTemplateRecord>> list_indicator_templates() override;
  StorageStatus save_indicator_template(const IndicatorTemplateRecord& record) override;
  StorageStatus delete_indicator_template(std::string_view id) override;
  StorageResult<std::optional<BarState>> bar_state(std::string_view provider_id, const SymbolId& symbol,
                                                   const Timeframe& timeframe, std::int64_t time_ms) override;

  // ---- DrawingStore ---------------------------------------------------------------
  StorageResult<std::vector<DrawingObject>> list_drawings(const SymbolId& symbol) override;
  // The same drawings one at a time, each handed to `visit` with the size of its stored
  // payload (which its compact text does not exceed) and kept by nobody here: a caller
  // that writes them out then holds one record at a time, not the list.
  using DrawingVisit = std::function<void(DrawingObject&&, std::size_t)>;
  StorageStatus each_drawing(const SymbolId& symbol, const DrawingVisit& visit);
  StorageStatus upsert_drawing(const DrawingObject& drawing) override;
  StorageStatus upsert_drawing_checked(const DrawingObject& drawing, std::optional<std::uint64_t> expected_revision,
                                       bool restore) override;
  // The same for a drawing too large to hold twice over: while its row is written the
  // record is let go, since SQLite then holds copies of its payload of its own, and once
  // the row is in (or the write failed) the record is read back from that payload, equal
  // to what was given. What a save holds is then the largest of the record, the payload
  // and SQLite's write of it, not their sum. `text_size` is the size of the text the
  // drawing came in (0: unknown), which its payload rarely outgrows: the payload takes
  // that room at once rather than by doubling. Answers the payload's size (0 when nothing
  // was written): no less than the drawing's compact text, which a caller can make room
  // for at once too.
  StorageResult<std::size_t> upsert_drawing_lent(DrawingObject& drawing, std::optional<std::uint64_t> expected_revision,
                                                 bool restore, std::size_t text_size = 0);
  StorageResult<std::uint64_t> upsert_drawings(std::span<const DrawingObject> drawings) override;
  // The same for a batch given one drawing at a time: `next` gives each (none after the
  // last; valid until it is called again), and `saved` hears of each once it is written
  // inside the batch's transaction. A large batch need not then be held as records, which
  // cost many times their text.
  using NextDrawing = std::function<StorageResult<const DrawingObject*>()>;
  StorageResult<std::uint64_t> upsert_drawings_one_by_one(const NextDrawing& next,
                                                          const std::function<void(const DrawingObject&)>& saved);
  StorageStatus reorder_drawings(const SymbolId& symbol, std::span<const std::string> ordered_ids) override;
  StorageStatus delete_drawing(std::string_view id, std::optional<std::uint64_t> expected_revision) override;
  StorageResult<std::uint64_t> clear_symbol_drawings(const SymbolId& symbol,
                                                     const std::optional<DrawingRevisions>& expected) override;
  StorageResult<std::optional<SymbolId>> drawing_symbol(std::string_view id) override;

  // ---- DrawingAssetStore ----------------------------------------------------------
  StorageResult<std::vector<DrawingTemplateRecord>> list_drawing_templates() override;
  StorageStatus save_drawing_template(std::string_view kind, std::string_view name,
                                      std::string_view payload_json) override;
  StorageStatus delete_drawing_template(std::string_view kind, std::string_view name) override;
  StorageStatus save_drawing_image(std::string_view asset_key, std::string_view mime_type,
                                   std::span<const std::uint8_t> data) override;
  StorageResult<std::optional<DrawingImage>> load_drawing_image(std::string_view asset_key) override;
  StorageResult<std::uint64_t> collect_drawing_images(std::int64_t min_age_ms) override;
  StorageResult<std::uint64_t> renew_drawing_images(std::string_view drawing_id) override;
  StorageResult<std::uint64_t> renew_symbol_drawing_images(const SymbolId& symbol) override;

  // ---- WatchlistStore -------------------------------------------------------------
  StorageResult<std::vector<WatchlistGroup>> list_watchlist_groups() override;
  StorageStatus save_watchlist_group(const WatchlistGroup& group) override;
  StorageStatus rename_watchlist_group(std::string_view id, std::string_view name) override;
  StorageStatus delete_watchlist_group(std::string_view id) override;
  StorageStatus reorder_watchlist_groups(std::span<const std::string> ids) override;
  StorageStatus set_watchlist_group_symbols(std::string_view id, std::span<const SymbolId> symbols) override;

  // ---- LayoutStore ----------------------------------------------------------------
  StorageResult<std::vector<WorkspaceLayoutRecord>> list_workspace_layouts() override;
  StorageStatus save_workspace_layout(const WorkspaceLayoutRecord& layout) override;
  StorageStatus set_active_workspace_layout(std::string_view id) override;
  StorageStatus delete_workspace_layout(std::string_view id) override;

  // ---- Trade plans and their run bookkeeping ----------------------------------------
  // Every stored plan, newest revision first. A row that does not read is skipped with
  // a warning so that one damaged plan cannot stop every other plan.
  StorageResult<std::vector<StoredTradePlan>> load_trade_plans();
  // Creates or replaces a plan under the revision the caller read; returns the new revision.
  StorageResult<std::int64_t> save_trade_plan(const TradePlan& plan, std::optional<std::int64_t> expected_revision,
                                              bool restart);
  StorageStatus delete_trade_plan(std::string_view id, std::int64_t revision);
  // The new state with its signals, if `progress` still matches; absent otherwise.
  StorageResult<std::optional<std::vector<PlanSignalRecord>>> apply_plan_progress(
      const StoredTradePlan& plan, const PlanState& state, const std::vector<Signal>& signals,
      std::optional<EvaluationMarks> marks);
  StorageStatus advance_plan_evaluation(const std::map<std::int64_t, EvaluationMarks>& marks);
  StorageStatus record_plan_heartbeat(std::int64_t revision, std::string_view feed_phase, std::int64_t at_ms);
  StorageStatus record_incomplete_coverage(std::int64_t revision, std::int64_t since_ms, std::int64_t at_ms);
  StorageStatus record_indeterminate_coverage(const StoredTradePlan& plan, std::int64_t since_ms, std::int64_t at_ms);
  StorageResult<std::vector<PlanCoverageEntry>> list_plan_coverage(std::string_view plan_id);

  // ---- Plan signals -------------------------------------------------------------------
  StorageResult<std::vector<PlanSignalRecord>> list_plan_signals(std::optional<std::string_view> plan_id,
                                                                 std::optional<std::int64_t> before,
                                                                 std::uint64_t limit);
  StorageResult<std::vector<PlanSignalRecord>> list_all_plan_signals(std::optional<std::int64_t> before,
                                                                     std::uint64_t limit);
  StorageStatus mark_signal_notified(std::int64_t id, const NotificationOutcome& outcome);

  // ---- Settings, custom indicators, channels, journal ------------------------------------
  StorageResult<std::optional<std::string>> get_setting(std::string_view key);
  StorageStatus set_setting(std::string_view key, const std::optional<std::string>& value);

  StorageResult<std::vector<model::CustomIndicatorRecord>> list_custom_indicators();
  StorageResult<std::optional<model::CustomIndicatorRecord>> get_custom_indicator(std::string_view id);
  StorageResult<model::CustomIndicatorRecord> save_custom_indicator(const model::CustomIndicatorRecord& record);
  StorageStatus delete_custom_indicator(std::string_view id);

  // The full records, settings text included: for the push sender. Callers that answer
  // the front end decide what of the settings to show.
  StorageResult<std::vector<NotificationChannelRecord>> list_notification_channels();
  StorageResult<NotificationChannelRecord> save_notification_channel(const NotificationChannelRecord& channel);
  StorageStatus delete_notification_channel(std::string_view id);

  StorageResult<std::vector<JournalEntryRecord>> list_journal_entries(std::uint64_t limit);
  // The same entries in the same order, each handed on once SQLite has let go of its row
  // (an entry holds a picture of megabytes).
  using JournalVisit = std::function<void(JournalEntryRecord&&)>;
  StorageStatus each_journal_entry(std::uint64_t limit, const JournalVisit& visit);
  StorageResult<std::optional<JournalEntryRecord>> open_journal_entry_for_plan(std::string_view plan_id);
  // Answers the entry as stored, read back under the same lock. The entry given as an
  // rvalue is the store's: its picture is then bound where it is and handed back in the
  // answer rather than read back, so that a save holds one copy of it beside SQLite's.
  StorageResult<JournalEntryRecord> upsert_journal_entry(const JournalEntryRecord& entry);
  StorageResult<JournalEntryRecord> upsert_journal_entry(JournalEntryRecord&& entry);
  StorageStatus delete_journal_entry(std::string_view id);

  // ---- Workspace backup ------------------------------------------------------------------
  StorageResult<std::vector<DrawingObject>> all_drawings();
  StorageResult<WorkspaceBackupPayload> export_backup(bool include_snapshots);
  // Writes the document's records a batch at a time, in the document's order: drawings
  // many to a transaction, every other record in a store call of its own. Each batch is
  // committed on its own, and other calls are served in between. A record the store
  // refuses is skipped. `stopping` is asked before every batch; once it answers true the
  // import ends there. A failure of the database itself (the disk full, the file gone)
  // ends it too, where it happened: the batch of drawings it was writing is not kept, and
  // a record after it would only fail the same way. What was committed stays, and
  // importing the same document again completes it. Fails, writing nothing, only for a
  // document of another version.
  StorageResult<BackupImportOutcome> import_backup(const WorkspaceBackupPayload& payload,
                                                   const std::function<bool()>& stopping = {});

  // How many calls wait for the store while another holds it: a test that holds the
  // store knows from it that the call it started has arrived.
  std::uint64_t callers_waiting_for_test() { return mutex_.waiting(); }

 private:
  friend struct StoreInternals;
  explicit Store(std::unique_ptr<sql::Connection> conn);

  // Runs `work` on the connection while holding the store's lock; refuses at once when
  // an earlier operation ended abnormally while holding it. Defined in store_lock.hpp.
  template <class F>
  auto locked(F&& work);

  // Writes a batch of a backup's drawings in one transaction, each as a restore under its
  // own savepoint, so that a refused one leaves nothing behind; answers how many were
  // written.
  StorageResult<std::uint64_t> restore_drawing_batch(std::span<const DrawingObject> batch);

  TurnLock mutex_;
  bool poisoned_ = false;  // guarded by mutex_; once set, never cleared
  std::unique_ptr<sql::Connection> conn_;
};

// Opens "orvex.sqlite" in the application data directory. A failure is an Open error,
// whose message set-up keeps for the front end: the file's full path, " — " and the
// error's message.
StorageResult<std::shared_ptr<Store>> open_store_in(const std::filesystem::path& data_dir);

}  // namespace qx::storage
