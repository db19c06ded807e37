/*
 * Describes the commands a page may call as rows of data, so that a dispatcher can check, order
 * and run a call without code of its own for each command. The InOrder constants name the lanes
 * that calls hold or read. Calls of one page wait for one another through a shared kind, which is
 * why several constants repeat the same kind with different fields. build_table joins those lanes
 * with argument types and command bodies. The three table functions build their rows on first use
 * and hand out views of them, and need_name gives the word for a refusal when something a row
 * needs does not exist.
 */
#include "commands/command_table.hpp"

#include "commands/bodies.hpp"
#include "commands/chart_commands.hpp"
#include "commands/plan_commands.hpp"
#include "commands/source_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/window_commands.hpp"
#include "commands/workspace_commands.hpp"

namespace qx::app {

namespace {

// Errors of these commands are answered as an ApiError object; of the others, as text.
constexpr bool kApiError = true;
// The same value as CommandSpec's default for api_error. A row still has to spell it out when it
// names an order, because order is the field after it: get_app_version stops at its body, while
// list_drawings writes kTextError to reach kStoredDrawings.
constexpr bool kTextError = false;

// The things whose calls take effect in the order a page sent them. A pane is named by
// its session key, or by its subscription key, which the page gives the same name; the
// loads that open its session, the subscriptions to it and its close are what must not
// overtake one another. The default pane of the loads that name none is "main-pane".
const InOrder kPaneBySession{"pane", "sessionKey", "main-pane"};
// Uses the same kind as kPaneBySession on purpose: subKey "main-pane" and sessionKey "main-pane"
// then name one thing, so an unsubscribe and a load of that pane keep their order. With a kind of
// its own, a subscription could overtake the close of its session. No absent name is given because
// subKey is a required argument in the rows that take this lane.
const InOrder kPaneBySubscription{"pane", "subKey"};
// For the unsubscribe alone, which asks no market source for anything. It shares the watcher kind
// with kWatcherReadingProviders, so it stays behind the subscribe sent before it, yet it does not
// wait for a provider's settings to be written.
const InOrder kWatcher{"watcher", "watcherId"};
// Subscribing and unsubscribing one window share this lane. If an unsubscribe could run ahead of
// the subscribe sent before it, it would find nothing to end and the subscription would then stay
// open.
const InOrder kBusSubscription{"bus", "windowId"};
// Stored records a page writes without waiting for its last write of them to answer,
// and reads back: the write it sent last is what stays stored, and a read sees every
// write the page sent before it.
const InOrder kStoredWatchlistGroups{"watchlist-groups"};
// With no argument to name it, the page has one lane for all its layouts. Saving layout A and then
// making layout B active are therefore ordered too, and a list sent after both sees both.
const InOrder kStoredLayouts{"layouts"};
// One lane for the drawings of every symbol, not one per symbol. delete_drawing may come without
// its symbolId, so a lane named by that argument could not place such a delete behind the upsert
// of the same drawing.
const InOrder kStoredDrawings{"drawings"};
// Apart from the drawings lane, so saving a style does not hold up edits to the drawings
// themselves. The backup names both kinds and so waits for either.
const InOrder kStoredDrawingTemplates{"drawing-templates"};
// Separate from the formulas: a template save and a custom indicator save may overlap, and
// computing a pane's indicators does not wait for a template.
const InOrder kStoredIndicatorTemplates{"indicator-templates"};
// Takes the shared constant and not a literal, because a body lets this lane go by that name and a
// different spelling would release nothing. list_indicators holds this lane as well, so the list
// it answers includes a formula saved just before it.
const InOrder kStoredCustomIndicators{kFormulasLane};
// The signal list and the run log take this lane beside the plan list, so a page that saves or
// deletes a plan and then asks for either gets an answer that follows the write.
const InOrder kStoredPlans{"plans"};
// Its own kind, not part of "plans": saving the account profile and saving a plan do not wait for
// each other. Only the profile's read and its save meet here.
const InOrder kStoredPlanAccount{"plan-account"};
// One lane for all entries, whatever their id, so a list sent after several upserts and deletes
// waits for the whole run of them. The kind's text also stands in kBackupKinds and has to stay
// equal to it.
const InOrder kStoredJournal{"journal"};
// Listing, saving and deleting channels meet here. Testing a channel does not: that command is
// handed the whole channel as its argument and has no need to wait for a stored one.
const InOrder kStoredPushChannels{"push-channels"};
// Held by more than the provider commands: setting the network proxy, preferring a chart source
// and forgetting an endpoint take it too, so a load sent right after one of them waits for the
// change. list_provider_statuses holds this lane and does not merely read it, so it takes its turn
// among those writes.
const InOrder kStoredProviders{"providers"};
// A backup reads or writes every kind it carries: it waits for the writes of each sent
// before it, and the writes sent after it wait for it.
constexpr std::string_view kBackupKinds[] = {"layouts",          "drawings", "drawing-templates", "indicator-templates",
                                             kFormulasLane,      "plans",    "journal"};
// The first kind sits in the kind field and the other seven in with, so a backup holds eight lanes
// in all. A further kind carried by the backup has to be added to kBackupKinds, spelled as in its
// own constant. Without that, an export could miss a write sent just before it, and an import
// could be mixed with writes sent around it.
const InOrder kStoredBackup{"watchlist-groups", {}, {}, kBackupKinds};
// Readers that see the writes a page sent before them and none sent after them, which
// wait for them (a body that has taken what it answers from lets them in sooner), and
// that hold up no other reader: a pane's indicators and their warm-up read the stored
// formulas; whatever asks a market source for bars, quotes, sessions or symbols, or lists
// or checks the sources, reads the providers' settings (a load sent right behind a
// provider's switch goes to the source as the switch left it, and one sent right before
// it to the source as it was).
constexpr std::string_view kFormulaKinds[] = {kFormulasLane};
// Must match the kind in kStoredProviders letter for letter. Kinds are plain text, so a
// misspelling would still compile but name another lane, and loads would stop waiting for a change
// of provider settings.
constexpr std::string_view kProviderKinds[] = {"providers"};
// The reads field is a single span, so a call that reads two kinds needs an array holding both.
constexpr std::string_view kFormulaAndProviderKinds[] = {kFormulasLane, "providers"};
// The empty fourth value is with, and the provider kinds go fifth, into reads. The position
// matters: in the fourth place they would be held and not read, and the loads of two panes would
// wait for each other. As written, a load with no sessionKey holds pane "main-pane", a load for
// another pane runs beside it, and both wait for a provider update sent earlier.
const InOrder kPaneReadingProviders{"pane", "sessionKey", "main-pane", {}, kProviderKinds};
// For computing a pane's indicators: the call waits for the load of the same pane sent before it,
// whose bars it works on, and for a formula saved before it. It holds the pane but only reads the
// formulas, so two panes can compute at the same time.
const InOrder kPaneReadingFormulasAndProviders{"pane", "sessionKey", "main-pane", {}, kFormulaAndProviderKinds};
// The subscribing counterpart of kPaneBySubscription. A live stream goes to a market source, so
// starting one also waits for provider settings sent before it, which ending one does not need.
// The two empty values are absent and with.
const InOrder kPaneBySubscriptionReadingProviders{"pane", "subKey", {}, {}, kProviderKinds};
// The viewport and the subscription of one watcher stay in the order sent, while watchers with
// different ids do not wait for each other. Both ask for quotes, hence the provider kinds in
// reads.
const InOrder kWatcherReadingProviders{"watcher", "watcherId", {}, {}, kProviderKinds};
// Naming the field leaves kind empty, so the call holds nothing: two warm-up queries do not order
// each other, but each still waits for a formula save sent before it.
const InOrder kReadsFormulas{.reads = kFormulaKinds};
// The loads of earlier bars and the adjustment scale use this although they accept a sessionKey.
// They hold no pane, so scrolling back does not queue behind that pane's other calls or hold them
// up. Giving them a pane lane would make a close or a new load wait for a slow earlier page.
const InOrder kReadsProviders{.reads = kProviderKinds};

// One row per command: its name, how it runs, what must exist for it to run, its keyed
// arguments in reading order, its body and how it answers errors.
std::vector<CommandSpec> build_table() {
  // Fields are positional: name, mode, needs, arguments, body, error form, order. The bool closing
  // an argument says it may be left out, so in fetch_bars_binary limit is required and adjustment
  // is not. The body's return type picks the pointer that CommandBody sets: a function returning a
  // Reply fills sync, one returning a Task fills async. The mode is written separately and the
  // compiler does not compare the two, so Mode::Async over a Reply body would build with async
  // left null. Change both together.
  std::vector<CommandSpec> t = {
    {"list_open_windows", Mode::Sync, {}, {}, bodies::list_open_windows},
    {"focus_window", Mode::Sync, {}, {{"label", &kName, false}}, bodies::focus_window},
    {"set_window_title", Mode::Sync, {}, {{"label", &kName, false}, {"title", &kName, false}}, bodies::set_window_title},
    {"close_detached_window", Mode::Sync, {}, {{"label", &kName, false}}, bodies::close_detached_window},
    {"get_network_proxy", Mode::Sync, {Needs::Store}, {}, bodies::get_network_proxy},
    {"set_network_proxy", Mode::Sync, {Needs::Database, Needs::Store}, {{"proxyUrl", &kName, true}}, bodies::set_network_proxy, kTextError, kStoredProviders},
    {"prefer_chart_source", Mode::Sync, {Needs::Database}, {{"market", &kMarket, false}, {"providerId", &kName, false}}, bodies::prefer_chart_source, kTextError, kStoredProviders},
    {"forget_saved_endpoint", Mode::Sync, {Needs::Database}, {{"providerId", &kStoredName, false}, {"endpointUrl", &kStoredName, false}}, bodies::forget_saved_endpoint, kTextError, kStoredProviders},
    {"startup_storage_error", Mode::Sync, {Needs::StartupReport}, {}, bodies::startup_storage_error},
    {"get_core_runtime_stats", Mode::Sync, {Needs::Database}, {}, bodies::get_core_runtime_stats},
    {"quote_issues", Mode::Sync, {Needs::Database}, {{"symbols", &kSymbolIdList, false}}, bodies::quote_issues, kTextError, kReadsProviders},
    {"plan_sessions", Mode::Inline, {Needs::Database}, {{"symbol", &kSymbolId, false}, {"timeframe", &kTimeframe, false}}, bodies::plan_sessions, kTextError, kReadsProviders},
    {"list_indicators", Mode::Sync, {Needs::Database}, {}, bodies::list_indicators, kTextError, kStoredCustomIndicators},
    {"validate_custom_indicator", Mode::Sync, {}, {{"source", &kText, false}}, bodies::validate_custom_indicator},
    {"evaluate_drawing_prices_cmd", Mode::Sync, {}, {{"drawing", &kDrawing, false}, {"targetIndex", &kF64, false}, {"anchorIndices", &kF64List, false}, {"adjRatio", &kF64, false}}, bodies::evaluate_drawing_prices},
    {"reveal_saved_file", Mode::Sync, {Needs::Downloads}, {{"path", &kName, false}}, bodies::reveal_saved_file},
    {"get_app_version", Mode::Sync, {}, {}, bodies::get_app_version},
    {"check_for_updates", Mode::Async, {}, {}, bodies::check_for_updates},
    {"fetch_bars_binary", Mode::Async, {Needs::Database}, {{"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, true}, {"forceRefresh", &kBool, true}, {"sessionKey", &kName, true}, {"progressive", &kBool, true}, {"regularHours", &kBool, true}, {"background", &kBool, true}}, bodies::fetch_bars_binary, kApiError, kPaneReadingProviders},
    {"fetch_plan_chart_bars", Mode::Async, {Needs::Database}, {{"symbolId", &kSymbolId, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, false}, {"sessionKey", &kName, false}, {"filter", &kSessionKind, true}}, bodies::fetch_plan_chart_bars, kApiError, kPaneReadingProviders},
    {"fetch_bars_adjusted_cached", Mode::Async, {Needs::Database}, {{"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, false}, {"sessionKey", &kName, true}}, bodies::fetch_bars_adjusted_cached, kTextError, kPaneReadingProviders},
    {"fetch_earlier_bars_binary", Mode::Async, {Needs::Database}, {{"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, true}, {"sessionKey", &kName, true}, {"background", &kBool, true}}, bodies::fetch_earlier_bars_binary, kTextError, kReadsProviders},
    {"fetch_earlier_chart_page", Mode::Async, {Needs::Database}, {{"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, true}, {"sessionKey", &kName, true}, {"background", &kBool, true}, {"lookahead", &kCount, true}, {"acceptCompression", &kBool, true}}, bodies::fetch_earlier_chart_page, kApiError, kReadsProviders},
    {"compute_chart_indicators", Mode::Async, {Needs::Database}, {{"sessionKey", &kName, false}, {"specs", &kIndicatorSpecList, false}}, bodies::compute_chart_indicators, kTextError, kPaneReadingFormulasAndProviders},
    {"get_adjustment_scale", Mode::Async, {Needs::Database}, {{"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, false}, {"sessionKey", &kName, true}, {"asOfUtcMs", &kI64, true}}, bodies::get_adjustment_scale, kTextError, kReadsProviders},
    {"subscribe_live_chart_stream", Mode::Async, {Needs::Database}, {{"subKey", &kName, false}, {"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, true}, {"onEvent", &kChannel, false}, {"onStatus", &kChannel, false}}, bodies::subscribe_live_chart_stream, kTextError, kPaneBySubscriptionReadingProviders},
    {"subscribe_live_bars", Mode::Async, {Needs::Database}, {{"subKey", &kName, false}, {"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, true}, {"onEvent", &kChannel, false}}, bodies::subscribe_live_bars, kTextError, kPaneBySubscriptionReadingProviders},
    {"close_chart_session", Mode::Sync, {Needs::Database}, {{"sessionKey", &kName, false}}, bodies::close_chart_session, kTextError, kPaneBySession},
    {"fetch_last_bar_meta", Mode::Inline, {Needs::Database}, {{"sessionKey", &kName, true}, {"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}}, bodies::fetch_last_bar_meta},
    {"snapshot_session_bars", Mode::Sync, {Needs::Database}, {{"sessionKey", &kName, true}}, bodies::snapshot_session_bars},
    {"unsubscribe_live_bars", Mode::Sync, {Needs::Database}, {{"subKey", &kName, false}, {"subId", &kU64, true}}, bodies::unsubscribe_live_bars, kTextError, kPaneBySubscription},
    {"indicator_warmup_bars", Mode::Inline, {Needs::Database}, {{"specs", &kIndicatorSpecList, false}}, bodies::indicator_warmup_bars, kTextError, kReadsFormulas},
    {"list_watchlist_groups", Mode::Async, {Needs::Database}, {}, bodies::list_watchlist_groups, kTextError, kStoredWatchlistGroups},
    {"save_watchlist_group", Mode::Async, {Needs::Database}, {{"group", &kWatchlistGroup, false}, {"sourceWindowId", &kName, true}}, bodies::save_watchlist_group, kTextError, kStoredWatchlistGroups},
    {"rename_watchlist_group", Mode::Async, {Needs::Database}, {{"groupId", &kStoredName, false}, {"name", &kName, false}, {"sourceWindowId", &kName, true}}, bodies::rename_watchlist_group, kTextError, kStoredWatchlistGroups},
    {"delete_watchlist_group", Mode::Async, {Needs::Database}, {{"groupId", &kStoredName, false}, {"sourceWindowId", &kName, true}}, bodies::delete_watchlist_group, kTextError, kStoredWatchlistGroups},
    {"reorder_watchlist_groups", Mode::Async, {Needs::Database}, {{"orderedIds", &kTextList, false}, {"sourceWindowId", &kName, true}}, bodies::reorder_watchlist_groups, kTextError, kStoredWatchlistGroups},
    {"set_watchlist_group_symbols", Mode::Async, {Needs::Database}, {{"groupId", &kStoredName, false}, {"symbols", &kNameList, false}, {"sourceWindowId", &kName, true}}, bodies::set_watchlist_group_symbols, kTextError, kStoredWatchlistGroups},
    {"set_watchlist_viewport", Mode::Async, {Needs::Database}, {{"watcherId", &kName, false}, {"symbolIds", &kTextList, false}}, bodies::set_watchlist_viewport, kTextError, kWatcherReadingProviders},
    {"subscribe_watchlist_quotes", Mode::Async, {Needs::Database}, {{"watcherId", &kName, false}, {"onQuote", &kChannel, false}}, bodies::subscribe_watchlist_quotes, kTextError, kWatcherReadingProviders},
    {"unsubscribe_watchlist_quotes", Mode::Inline, {Needs::Database}, {{"watcherId", &kName, false}, {"subId", &kU64, true}}, bodies::unsubscribe_watchlist_quotes, kTextError, kWatcher},
    {"fetch_quote_round", Mode::Async, {Needs::Database}, {{"symbols", &kSymbolIdList, false}}, bodies::fetch_quote_round, kTextError, kReadsProviders},
    {"list_workspace_layouts", Mode::Async, {Needs::Database}, {}, bodies::list_workspace_layouts, kTextError, kStoredLayouts},
    {"save_workspace_layout", Mode::Async, {Needs::Database}, {{"layout", &kLayoutRecord, false}}, bodies::save_workspace_layout, kTextError, kStoredLayouts},
    {"set_active_workspace_layout", Mode::Async, {Needs::Database}, {{"layoutId", &kStoredName, false}}, bodies::set_active_workspace_layout, kTextError, kStoredLayouts},
    {"delete_workspace_layout", Mode::Async, {Needs::Database}, {{"layoutId", &kStoredName, false}}, bodies::delete_workspace_layout, kTextError, kStoredLayouts},
    {"open_detached_window", Mode::Async, {Needs::Database}, {{"symbolId", &kName, false}, {"timeframe", &kTimeframe, false}, {"linkGroup", &kLinkGroup, false}, {"adjustment", &kAdjustment, true}, {"scaleMode", &kPriceScale, true}, {"regularHours", &kBool, true}, {"magnetMode", &kName, true}, {"paneState", &kText, true}}, bodies::open_detached_window},
    {"subscribe_sync_bus", Mode::Async, {Needs::Database}, {{"windowId", &kName, false}, {"onEvent", &kChannel, false}}, bodies::subscribe_sync_bus, kTextError, kBusSubscription},
    {"unsubscribe_sync_bus", Mode::Sync, {Needs::Database}, {{"windowId", &kName, false}, {"subId", &kU64, true}}, bodies::unsubscribe_sync_bus, kTextError, kBusSubscription},
    {"publish_crosshair_sync", Mode::Sync, {Needs::Database}, {{"sourceWindowId", &kName, false}, {"sourcePaneId", &kName, false}, {"linkGroup", &kLinkGroup, false}, {"utcMs", &kI64, true}, {"visible", &kBool, false}}, bodies::publish_crosshair_sync},
    {"publish_viewport_sync", Mode::Sync, {Needs::Database}, {{"sourceWindowId", &kName, false}, {"sourcePaneId", &kName, false}, {"linkGroup", &kLinkGroup, false}, {"centerUtcMs", &kI64, false}}, bodies::publish_viewport_sync},
    {"publish_link_group_sync", Mode::Sync, {Needs::Database}, {{"sourceWindowId", &kName, false}, {"sourcePaneId", &kName, false}, {"linkGroup", &kLinkGroup, false}, {"symbolId", &kName, true}, {"timeframe", &kTimeframe, true}}, bodies::publish_link_group_sync},
    {"publish_drawing_preview", Mode::Sync, {Needs::Database}, {{"sourceWindowId", &kName, false}, {"sourcePaneId", &kName, false}, {"drawing", &kDrawing, false}}, bodies::publish_drawing_preview},
    {"publish_drawing_preview_cleared", Mode::Inline, {Needs::Database}, {{"sourceWindowId", &kName, false}, {"sourcePaneId", &kName, false}, {"symbolId", &kName, false}, {"drawingId", &kName, false}}, bodies::publish_drawing_preview_cleared},
    {"list_symbols", Mode::Async, {Needs::Database}, {{"query", &kName, true}, {"market", &kMarket, true}, {"providerId", &kName, true}}, bodies::list_symbols, kTextError, kReadsProviders},
    {"search_local_symbols", Mode::Async, {Needs::Database}, {{"query", &kName, false}, {"market", &kMarket, true}}, bodies::search_local_symbols, kTextError, kReadsProviders},
    {"bridge_listing", Mode::Async, {Needs::Database}, {{"symbol", &kSymbolId, false}}, bodies::bridge_listing, kTextError, kReadsProviders},
    {"verify_symbol_source", Mode::Async, {Needs::Database}, {{"symbol", &kSymbolId, false}}, bodies::verify_symbol_source, kTextError, kReadsProviders},
    {"save_text_download", Mode::Async, {Needs::Downloads}, {{"filename", &kName, false}, {"contents", &kText, false}}, bodies::save_text_download},
    {"save_base64_download", Mode::Async, {Needs::Downloads}, {{"filename", &kName, false}, {"base64Data", &kText, false}}, bodies::save_base64_download},
    {"list_provider_statuses", Mode::Async, {Needs::Database}, {}, bodies::list_provider_statuses, kTextError, kStoredProviders},
    {"update_provider_config", Mode::Async, {Needs::Database}, {{"providerId", &kName, false}, {"enabled", &kBool, false}, {"apiKey", &kName, true}, {"clearApiKey", &kBool, true}, {"endpointUrl", &kName, true}}, bodies::update_provider_config, kTextError, kStoredProviders},
    {"add_market_api", Mode::Async, {Needs::Database}, {{"market", &kMarket, false}, {"endpointUrl", &kName, false}, {"apiKey", &kName, true}, {"providerHint", &kName, true}}, bodies::add_market_api, kTextError, kStoredProviders},
    {"list_indicator_templates", Mode::Async, {Needs::Database}, {}, bodies::list_indicator_templates, kTextError, kStoredIndicatorTemplates},
    {"save_indicator_template", Mode::Async, {Needs::Database}, {{"id", &kName, false}, {"name", &kName, false}, {"payloadJson", &kTemplatePayload, false}}, bodies::save_indicator_template, kTextError, kStoredIndicatorTemplates},
    {"delete_indicator_template", Mode::Async, {Needs::Database}, {{"id", &kStoredName, false}}, bodies::delete_indicator_template, kTextError, kStoredIndicatorTemplates},
    {"list_custom_indicators", Mode::Async, {Needs::Store}, {}, bodies::list_custom_indicators, kTextError, kStoredCustomIndicators},
    {"save_custom_indicator", Mode::Async, {Needs::Store}, {{"record", &kCustomIndicator, false}}, bodies::save_custom_indicator, kTextError, kStoredCustomIndicators},
    {"delete_custom_indicator", Mode::Async, {Needs::Store}, {{"id", &kStoredName, false}}, bodies::delete_custom_indicator, kTextError, kStoredCustomIndicators},
    {"fetch_bridge_studies", Mode::Async, {Needs::Store}, {{"symbol", &kName, false}, {"timeframe", &kName, false}}, bodies::fetch_bridge_studies, kTextError, kReadsProviders},
    {"export_workspace_backup", Mode::Async, {Needs::Store}, {{"includeSnapshots", &kBool, true}}, bodies::export_workspace_backup, kTextError, kStoredBackup},
    {"import_workspace_backup", Mode::Async, {Needs::Store, Needs::PlanMonitor}, {{"payload", &kBackupPayload, false}}, bodies::import_workspace_backup, kTextError, kStoredBackup},
    {"list_drawings", Mode::Async, {Needs::Database}, {{"symbolId", &kStoredName, false}}, bodies::list_drawings, kTextError, kStoredDrawings},
    {"upsert_drawing", Mode::Async, {Needs::Database}, {{"drawing", &kDrawing, false}, {"expectedRevision", &kU64, true}, {"restore", &kBool, true}, {"sourceWindowId", &kName, true}}, bodies::upsert_drawing, kTextError, kStoredDrawings},
    {"upsert_drawings_batch", Mode::Async, {Needs::Database}, {{"drawings", &kDrawingList, false}, {"sourceWindowId", &kName, true}}, bodies::upsert_drawings_batch, kTextError, kStoredDrawings},
    {"reorder_drawings", Mode::Async, {Needs::Database}, {{"symbolId", &kStoredName, false}, {"orderedIds", &kTextList, false}, {"sourceWindowId", &kName, true}}, bodies::reorder_drawings, kTextError, kStoredDrawings},
    {"delete_drawing", Mode::Async, {Needs::Database}, {{"drawingId", &kStoredName, false}, {"symbolId", &kStoredName, true}, {"expectedRevision", &kU64, true}, {"sourceWindowId", &kName, true}}, bodies::delete_drawing, kTextError, kStoredDrawings},
    {"clear_symbol_drawings", Mode::Async, {Needs::Database}, {{"symbolId", &kStoredName, false}, {"expectedRevisions", &kRevisionMap, true}, {"sourceWindowId", &kName, true}}, bodies::clear_symbol_drawings, kTextError, kStoredDrawings},
    {"list_drawing_templates", Mode::Async, {Needs::Database}, {}, bodies::list_drawing_templates, kTextError, kStoredDrawingTemplates},
    {"save_drawing_template", Mode::Async, {Needs::Database}, {{"kind", &kName, false}, {"name", &kName, false}, {"payloadJson", &kTemplatePayload, false}}, bodies::save_drawing_template, kTextError, kStoredDrawingTemplates},
    {"delete_drawing_template", Mode::Async, {Needs::Database}, {{"kind", &kStoredName, false}, {"name", &kStoredName, false}}, bodies::delete_drawing_template, kTextError, kStoredDrawingTemplates},
    {"save_drawing_image", Mode::Async, {Needs::Database}, {}, bodies::save_drawing_image},
    {"load_drawing_image", Mode::Async, {Needs::Database}, {{"assetKey", &kName, false}}, bodies::load_drawing_image},
    {"list_trade_plans", Mode::Async, {Needs::PlanMonitor}, {}, bodies::list_trade_plans, kTextError, kStoredPlans},
    {"save_trade_plan", Mode::Async, {Needs::PlanMonitor}, {{"plan", &kTradePlan, false}, {"expectedRevision", &kI64, true}, {"restart", &kBool, false}}, bodies::save_trade_plan, kTextError, kStoredPlans},
    {"delete_trade_plan", Mode::Async, {Needs::PlanMonitor}, {{"id", &kStoredName, false}, {"revision", &kI64, false}}, bodies::delete_trade_plan, kTextError, kStoredPlans},
    {"list_plan_signals", Mode::Async, {Needs::PlanMonitor}, {{"before", &kI64, true}}, bodies::list_plan_signals, kTextError, kStoredPlans},
    {"plan_run_log", Mode::Async, {Needs::PlanMonitor}, {{"id", &kStoredName, false}}, bodies::plan_run_log, kTextError, kStoredPlans},
    {"test_plan_notification", Mode::Async, {}, {}, bodies::test_plan_notification},
    {"get_plan_account_profile", Mode::Async, {Needs::PlanMonitor}, {}, bodies::get_plan_account_profile, kTextError, kStoredPlanAccount},
    {"save_plan_account_profile", Mode::Async, {Needs::PlanMonitor}, {{"profile", &kPlanAccount, false}}, bodies::save_plan_account_profile, kTextError, kStoredPlanAccount},
    {"list_journal_entries", Mode::Async, {Needs::PlanMonitor}, {{"limit", &kCount, true}}, bodies::list_journal_entries, kTextError, kStoredJournal},
    {"upsert_journal_entry", Mode::Async, {Needs::PlanMonitor}, {{"entry", &kJournalEntry, false}}, bodies::upsert_journal_entry, kTextError, kStoredJournal},
    {"delete_journal_entry", Mode::Async, {Needs::PlanMonitor}, {{"id", &kStoredName, false}}, bodies::delete_journal_entry, kTextError, kStoredJournal},
    {"list_notification_channels", Mode::Async, {Needs::PlanMonitor}, {}, bodies::list_notification_channels, kTextError, kStoredPushChannels},
    {"save_notification_channel", Mode::Async, {Needs::PlanMonitor}, {{"channel", &kNotificationChannel, false}}, bodies::save_notification_channel, kTextError, kStoredPushChannels},
    {"delete_notification_channel", Mode::Async, {Needs::PlanMonitor}, {{"id", &kStoredName, false}}, bodies::delete_notification_channel, kTextError, kStoredPushChannels},
    {"test_notification_channel", Mode::Async, {}, {{"channel", &kNotificationChannel, false}}, bodies::test_notification_channel},
    {"take_plan_focus", Mode::Sync, {Needs::PlanFocus}, {}, bodies::take_plan_focus},
  };
  // Rows that stop at their body have no order at all and neither wait in a lane nor hold one. The
  // crosshair and viewport messages are such rows, and so are fetch_last_bar_meta and
  // snapshot_session_bars, which take a sessionKey but are not queued behind that pane's loads.
  return t;
}

}  // namespace

// The returned span owns nothing. It views a vector that lives until the program ends, so callers
// may keep it, and pointers to its rows, for as long as they run.
std::span<const CommandSpec> command_table() {
  // Built on the first call and once only, even if several threads make that call together, since
  // the language guards a local static's initialization. Rows cannot be added afterwards: the
  // vector is const, and growing it would invalidate the spans already handed out.
  static const std::vector<CommandSpec> table = build_table();
  // Converts to a span without copying a row.
  return table;
}

// A separate list with the same row type. Its command is not in command_table, so code that looks
// up a name or counts the commands has to walk both.
std::span<const CommandSpec> shell_command_table() {
  static const std::vector<CommandSpec> table = {
    {"open_url", Mode::Sync, {}, {{"url", &kName, false}}, bodies::open_url},
  };
  // The vector is static, so this view outlasts the call. A plain local would leave the span
  // dangling.
  return table;
}

// Hands the rows to whoever asks and checks no switch itself, so the decision to offer them has to
// be made before its result is used.
std::span<const CommandSpec> test_hook_table() {
  // None of these rows needs a store or any other service, so they run even when the database
  // could not be opened. Between them they cover the kinds of answer a page can meet: a value,
  // bytes, raw data, an error, an event and messages on a channel. The value of qx_test_echo is
  // optional and of any type, so a call without it is accepted as well.
  static const std::vector<CommandSpec> table = {
    {"qx_test_echo", Mode::Sync, {}, {{"value", &kAny, true}}, bodies::test_echo},
    {"qx_test_binary", Mode::Sync, {}, {{"size", &kCount, false}}, bodies::test_binary},
    {"qx_test_raw", Mode::Sync, {}, {}, bodies::test_raw},
    {"qx_test_error", Mode::Sync, {}, {{"message", &kText, false}}, bodies::test_error},
    {"qx_test_emit", Mode::Sync, {}, {{"name", &kName, false}, {"payload", &kAny, true}}, bodies::test_emit},
    {"qx_test_channel", Mode::Async, {}, {{"count", &kCount, false}, {"onMessage", &kChannel, false}, {"intervalMs", &kCount, true}}, bodies::test_channel},
  };
  // As with the other tables, a view of rows that stay in place until the program ends.
  return table;
}

// The result is a view of a string literal, so it stays valid after the call and nobody has to
// free it.
std::string_view need_name(Needs n) {
  // Has no default branch, so a compiler that warns about unhandled enumerators will point here
  // when a new need is added.
  switch (n) {
    case Needs::Database: return "state";
    // The same word as for Database: a refusal over a startup report reads like one over the
    // database, and the text alone does not tell which of the two was absent. Compare the enum
    // where the difference matters.
    case Needs::StartupReport: return "state";
    case Needs::Store: return "store";
    case Needs::Downloads: return "registry";
    case Needs::PlanMonitor: return "monitor";
    case Needs::PlanFocus: return "focus";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. The cases above
  // all return, but without this line such a value would run off the end of the function, which is
  // undefined behaviour.
  return "state";
}

}  // namespace qx::app
