#include "commands/command_table.hpp"

#include <unordered_map>

#include "charts/bar_loading.hpp"
#include "charts/earlier_pages.hpp"
#include "charts/indicator_compute.hpp"
#include "charts/live_chart_stream.hpp"
#include "commands/bodies.hpp"
#include "commands/plan_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/window_commands.hpp"
#include "commands/workspace_commands.hpp"
#include "sources/sources.hpp"

namespace qx::app {

namespace {

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t = {
    {"list_open_windows", Mode::Sync, {Inject::App}, {}, false},
    {"focus_window", Mode::Sync, {Inject::App}, {{"label", &kText, false}}, false},
    {"set_window_title", Mode::Sync, {Inject::App}, {{"label", &kText, false}, {"title", &kText, false}}, false},
    {"close_detached_window", Mode::Sync, {Inject::App}, {{"label", &kText, false}}, false},
    {"get_network_proxy", Mode::Sync, {Inject::Store}, {}, false},
    {"set_network_proxy", Mode::Sync, {Inject::App, Inject::State, Inject::Store}, {{"proxyUrl", &kText, true}}, false},
    {"prefer_chart_source", Mode::Sync, {Inject::App, Inject::State}, {{"market", &kMarket, false}, {"providerId", &kText, false}}, false},
    {"forget_saved_endpoint", Mode::Sync, {Inject::State}, {{"providerId", &kText, false}, {"endpointUrl", &kText, false}}, false},
    {"startup_storage_error", Mode::Sync, {Inject::StartupState}, {}, false},
    {"get_core_runtime_stats", Mode::Sync, {Inject::State}, {}, false},
    {"quote_issues", Mode::Sync, {Inject::State}, {{"symbols", &kSymbolIdList, false}}, false},
    {"plan_sessions", Mode::Inline, {Inject::State}, {{"symbol", &kSymbolId, false}, {"timeframe", &kTimeframe, false}}, false},
    {"list_indicators", Mode::Sync, {Inject::State}, {}, false},
    {"validate_custom_indicator", Mode::Sync, {}, {{"source", &kText, false}}, false},
    {"evaluate_drawing_prices_cmd", Mode::Sync, {}, {{"drawing", &kDrawing, false}, {"targetIndex", &kF64, false}, {"anchorIndices", &kF64List, false}, {"adjRatio", &kF64, false}}, false},
    {"reveal_saved_file", Mode::Sync, {Inject::App, Inject::Registry}, {{"path", &kText, false}}, false},
    {"get_app_version", Mode::Sync, {Inject::App}, {}, false},
    {"check_for_updates", Mode::Async, {Inject::App}, {}, false},
    {"fetch_bars_binary", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, true}, {"forceRefresh", &kBool, true}, {"sessionKey", &kText, true}, {"progressive", &kBool, true}, {"regularHours", &kBool, true}, {"background", &kBool, true}}, true},
    {"fetch_plan_chart_bars", Mode::Async, {Inject::State}, {{"symbolId", &kSymbolId, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, false}, {"sessionKey", &kText, false}, {"filter", &kSessionKind, true}}, true},
    {"fetch_bars_adjusted_cached", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, false}, {"sessionKey", &kText, true}}, false},
    {"fetch_earlier_bars_binary", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, true}, {"sessionKey", &kText, true}, {"background", &kBool, true}}, false},
    {"fetch_earlier_chart_page", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"limit", &kCount, false}, {"adjustment", &kAdjustment, true}, {"sessionKey", &kText, true}, {"background", &kBool, true}, {"lookahead", &kCount, true}, {"acceptCompression", &kBool, true}}, true},
    {"compute_chart_indicators", Mode::Async, {Inject::State}, {{"sessionKey", &kText, false}, {"specs", &kIndicatorSpecList, false}}, false},
    {"get_adjustment_scale", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, false}, {"sessionKey", &kText, true}, {"asOfUtcMs", &kI64, true}}, false},
    {"subscribe_live_chart_stream", Mode::Async, {Inject::State}, {{"subKey", &kText, false}, {"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, true}, {"onEvent", &kChannel, false}, {"onStatus", &kChannel, false}}, false},
    {"subscribe_live_bars", Mode::Async, {Inject::State}, {{"subKey", &kText, false}, {"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"adjustment", &kAdjustment, true}, {"onEvent", &kChannel, false}}, false},
    {"close_chart_session", Mode::Sync, {Inject::State}, {{"sessionKey", &kText, false}}, false},
    {"snapshot_session_bars", Mode::Sync, {Inject::State}, {{"sessionKey", &kText, true}}, false},
    {"unsubscribe_live_bars", Mode::Sync, {Inject::State}, {{"subKey", &kText, false}, {"subId", &kU64, true}}, false},
    {"indicator_warmup_bars", Mode::Inline, {Inject::State}, {{"specs", &kIndicatorSpecList, false}}, false},
    {"list_watchlist_groups", Mode::Async, {Inject::State}, {}, false},
    {"save_watchlist_group", Mode::Async, {Inject::State}, {{"group", &kWatchlistGroup, false}, {"sourceWindowId", &kText, true}}, false},
    {"rename_watchlist_group", Mode::Async, {Inject::State}, {{"groupId", &kText, false}, {"name", &kText, false}, {"sourceWindowId", &kText, true}}, false},
    {"delete_watchlist_group", Mode::Async, {Inject::State}, {{"groupId", &kText, false}, {"sourceWindowId", &kText, true}}, false},
    {"reorder_watchlist_groups", Mode::Async, {Inject::State}, {{"orderedIds", &kTextList, false}, {"sourceWindowId", &kText, true}}, false},
    {"set_watchlist_group_symbols", Mode::Async, {Inject::State}, {{"groupId", &kText, false}, {"symbols", &kTextList, false}, {"sourceWindowId", &kText, true}}, false},
    {"set_watchlist_viewport", Mode::Async, {Inject::State}, {{"watcherId", &kText, false}, {"symbolIds", &kTextList, false}}, false},
    {"subscribe_watchlist_quotes", Mode::Async, {Inject::State}, {{"watcherId", &kText, false}, {"onQuote", &kChannel, false}}, false},
    {"unsubscribe_watchlist_quotes", Mode::Inline, {Inject::State}, {{"watcherId", &kText, false}, {"subId", &kU64, true}}, false},
    {"fetch_quote_round", Mode::Async, {Inject::State}, {{"symbols", &kSymbolIdList, false}}, false},
    {"list_workspace_layouts", Mode::Async, {Inject::State}, {}, false},
    {"save_workspace_layout", Mode::Async, {Inject::State}, {{"layout", &kLayoutRecord, false}}, false},
    {"set_active_workspace_layout", Mode::Async, {Inject::State}, {{"layoutId", &kText, false}}, false},
    {"delete_workspace_layout", Mode::Async, {Inject::State}, {{"layoutId", &kText, false}}, false},
    {"open_detached_window", Mode::Async, {Inject::App, Inject::State}, {{"symbolId", &kText, false}, {"timeframe", &kTimeframe, false}, {"linkGroup", &kLinkGroup, false}, {"adjustment", &kAdjustment, true}, {"scaleMode", &kPriceScale, true}, {"regularHours", &kBool, true}, {"magnetMode", &kText, true}, {"paneState", &kText, true}}, false},
    {"subscribe_sync_bus", Mode::Async, {Inject::State}, {{"windowId", &kText, false}, {"onEvent", &kChannel, false}}, false},
    {"unsubscribe_sync_bus", Mode::Sync, {Inject::State}, {{"windowId", &kText, false}, {"subId", &kU64, true}}, false},
    {"publish_crosshair_sync", Mode::Sync, {Inject::State}, {{"sourceWindowId", &kText, false}, {"sourcePaneId", &kText, false}, {"linkGroup", &kLinkGroup, false}, {"utcMs", &kI64, true}, {"visible", &kBool, false}}, false},
    {"publish_viewport_sync", Mode::Sync, {Inject::State}, {{"sourceWindowId", &kText, false}, {"sourcePaneId", &kText, false}, {"linkGroup", &kLinkGroup, false}, {"centerUtcMs", &kI64, false}}, false},
    {"publish_link_group_sync", Mode::Sync, {Inject::State}, {{"sourceWindowId", &kText, false}, {"sourcePaneId", &kText, false}, {"linkGroup", &kLinkGroup, false}, {"symbolId", &kText, true}, {"timeframe", &kTimeframe, true}}, false},
    {"publish_drawing_preview", Mode::Sync, {Inject::State}, {{"sourceWindowId", &kText, false}, {"sourcePaneId", &kText, false}, {"drawing", &kDrawing, false}}, false},
    {"publish_drawing_preview_cleared", Mode::Inline, {Inject::State}, {{"sourceWindowId", &kText, false}, {"sourcePaneId", &kText, false}, {"symbolId", &kText, false}, {"drawingId", &kText, false}}, false},
    {"list_symbols", Mode::Async, {Inject::State}, {{"query", &kText, true}, {"market", &kMarket, true}, {"providerId", &kText, true}}, false},
    {"search_local_symbols", Mode::Async, {Inject::State}, {{"query", &kText, false}, {"market", &kMarket, true}}, false},
    {"bridge_listing", Mode::Async, {Inject::State}, {{"symbol", &kSymbolId, false}}, false},
    {"verify_symbol_source", Mode::Async, {Inject::State}, {{"symbol", &kSymbolId, false}}, false},
    {"save_text_download", Mode::Async, {Inject::App, Inject::Registry}, {{"filename", &kText, false}, {"contents", &kText, false}}, false},
    {"save_base64_download", Mode::Async, {Inject::App, Inject::Registry}, {{"filename", &kText, false}, {"base64Data", &kText, false}}, false},
    {"list_provider_statuses", Mode::Async, {Inject::State}, {}, false},
    {"update_provider_config", Mode::Async, {Inject::App, Inject::State}, {{"providerId", &kText, false}, {"enabled", &kBool, false}, {"apiKey", &kText, true}, {"clearApiKey", &kBool, true}, {"endpointUrl", &kText, true}}, false},
    {"add_market_api", Mode::Async, {Inject::App, Inject::State}, {{"market", &kMarket, false}, {"endpointUrl", &kText, false}, {"apiKey", &kText, true}, {"providerHint", &kText, true}}, false},
    {"list_indicator_templates", Mode::Async, {Inject::State}, {}, false},
    {"save_indicator_template", Mode::Async, {Inject::State}, {{"id", &kText, false}, {"name", &kText, false}, {"payloadJson", &kText, false}}, false},
    {"delete_indicator_template", Mode::Async, {Inject::State}, {{"id", &kText, false}}, false},
    {"list_custom_indicators", Mode::Async, {Inject::Store}, {}, false},
    {"save_custom_indicator", Mode::Async, {Inject::App, Inject::Store}, {{"record", &kCustomIndicator, false}}, false},
    {"delete_custom_indicator", Mode::Async, {Inject::App, Inject::Store}, {{"id", &kText, false}}, false},
    {"fetch_bridge_studies", Mode::Async, {Inject::Store}, {{"symbol", &kText, false}, {"timeframe", &kText, false}}, false},
    {"export_workspace_backup", Mode::Async, {Inject::Store}, {{"includeSnapshots", &kBool, true}}, false},
    {"import_workspace_backup", Mode::Async, {Inject::App, Inject::Store, Inject::Monitor}, {{"payload", &kBackupPayload, false}}, false},
    {"list_drawings", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}}, false},
    {"upsert_drawing", Mode::Async, {Inject::State}, {{"drawing", &kDrawing, false}, {"expectedRevision", &kU64, true}, {"restore", &kBool, true}, {"sourceWindowId", &kText, true}}, false},
    {"upsert_drawings_batch", Mode::Async, {Inject::State}, {{"drawings", &kDrawingList, false}, {"sourceWindowId", &kText, true}}, false},
    {"reorder_drawings", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"orderedIds", &kTextList, false}, {"sourceWindowId", &kText, true}}, false},
    {"delete_drawing", Mode::Async, {Inject::State}, {{"drawingId", &kText, false}, {"symbolId", &kText, true}, {"expectedRevision", &kU64, true}, {"sourceWindowId", &kText, true}}, false},
    {"clear_symbol_drawings", Mode::Async, {Inject::State}, {{"symbolId", &kText, false}, {"expectedRevisions", &kRevisionMap, true}, {"sourceWindowId", &kText, true}}, false},
    {"list_drawing_templates", Mode::Async, {Inject::State}, {}, false},
    {"save_drawing_template", Mode::Async, {Inject::App, Inject::State}, {{"kind", &kText, false}, {"name", &kText, false}, {"payloadJson", &kText, false}}, false},
    {"delete_drawing_template", Mode::Async, {Inject::App, Inject::State}, {{"kind", &kText, false}, {"name", &kText, false}}, false},
    {"save_drawing_image", Mode::Async, {Inject::State}, {}, false},
    {"load_drawing_image", Mode::Async, {Inject::State}, {{"assetKey", &kText, false}}, false},
    {"list_trade_plans", Mode::Async, {Inject::Monitor}, {}, false},
    {"save_trade_plan", Mode::Async, {Inject::App, Inject::Monitor}, {{"plan", &kTradePlan, false}, {"expectedRevision", &kI64, true}, {"restart", &kBool, false}}, false},
    {"delete_trade_plan", Mode::Async, {Inject::App, Inject::Monitor}, {{"id", &kText, false}, {"revision", &kI64, false}}, false},
    {"list_plan_signals", Mode::Async, {Inject::Monitor}, {{"before", &kI64, true}}, false},
    {"plan_run_log", Mode::Async, {Inject::Monitor}, {{"id", &kText, false}}, false},
    {"test_plan_notification", Mode::Async, {Inject::App}, {}, false},
    {"get_plan_account_profile", Mode::Async, {Inject::Monitor}, {}, false},
    {"save_plan_account_profile", Mode::Async, {Inject::App, Inject::Monitor}, {{"profile", &kPlanAccount, false}}, false},
    {"list_journal_entries", Mode::Async, {Inject::Monitor}, {{"limit", &kCount, true}}, false},
    {"upsert_journal_entry", Mode::Async, {Inject::App, Inject::Monitor}, {{"entry", &kJournalEntry, false}}, false},
    {"delete_journal_entry", Mode::Async, {Inject::App, Inject::Monitor}, {{"id", &kText, false}}, false},
    {"list_notification_channels", Mode::Async, {Inject::Monitor}, {}, false},
    {"save_notification_channel", Mode::Async, {Inject::Monitor}, {{"channel", &kNotificationChannel, false}}, false},
    {"delete_notification_channel", Mode::Async, {Inject::Monitor}, {{"id", &kText, false}}, false},
    {"test_notification_channel", Mode::Async, {}, {{"channel", &kNotificationChannel, false}}, false},
    {"take_plan_focus", Mode::Sync, {Inject::Window, Inject::Focus}, {}, false},
  };
  struct Attach {
    std::string_view name;
    SyncBody sync;
    AsyncBody async;
  };
  const Attach attached[] = {
      {"startup_storage_error", bodies::startup_storage_error, nullptr},
      {"validate_custom_indicator", bodies::validate_custom_indicator, nullptr},
      {"evaluate_drawing_prices_cmd", bodies::evaluate_drawing_prices, nullptr},
      {"get_app_version", bodies::get_app_version, nullptr},
      {"plan_sessions", bodies::plan_sessions, nullptr},
      {"get_network_proxy", bodies::get_network_proxy, nullptr},
      {"set_network_proxy", bodies::set_network_proxy, nullptr},
      {"list_open_windows", bodies::list_open_windows, nullptr},
      {"focus_window", bodies::focus_window, nullptr},
      {"set_window_title", bodies::set_window_title, nullptr},
      {"close_detached_window", bodies::close_detached_window, nullptr},
      {"open_detached_window", nullptr, bodies::open_detached_window},
      {"list_indicators", bodies::list_indicators, nullptr},
      {"prefer_chart_source", bodies::prefer_chart_source, nullptr},
      {"forget_saved_endpoint", bodies::forget_saved_endpoint, nullptr},
      {"get_core_runtime_stats", bodies::get_core_runtime_stats, nullptr},
      {"quote_issues", bodies::quote_issues, nullptr},
      {"reveal_saved_file", bodies::reveal_saved_file, nullptr},
      {"check_for_updates", nullptr, bodies::check_for_updates},
      {"save_text_download", nullptr, bodies::save_text_download},
      {"save_base64_download", nullptr, bodies::save_base64_download},
      {"fetch_bars_binary", nullptr, bodies::fetch_bars_binary},
      {"fetch_plan_chart_bars", nullptr, bodies::fetch_plan_chart_bars},
      {"fetch_bars_adjusted_cached", nullptr, bodies::fetch_bars_adjusted_cached},
      {"snapshot_session_bars", bodies::snapshot_session_bars, nullptr},
      {"close_chart_session", bodies::close_chart_session, nullptr},
      {"unsubscribe_live_bars", bodies::unsubscribe_live_bars, nullptr},
      {"fetch_earlier_bars_binary", nullptr, bodies::fetch_earlier_bars_binary},
      {"fetch_earlier_chart_page", nullptr, bodies::fetch_earlier_chart_page},
      {"compute_chart_indicators", nullptr, bodies::compute_chart_indicators},
      {"indicator_warmup_bars", bodies::indicator_warmup_bars, nullptr},
      {"subscribe_live_chart_stream", nullptr, bodies::subscribe_live_chart_stream},
      {"subscribe_live_bars", nullptr, bodies::subscribe_live_bars},
      {"get_adjustment_scale", nullptr, bodies::get_adjustment_scale},
      {"list_symbols", nullptr, bodies::list_symbols},
      {"search_local_symbols", nullptr, bodies::search_local_symbols},
      {"verify_symbol_source", nullptr, bodies::verify_symbol_source},
      {"bridge_listing", nullptr, bodies::bridge_listing},
      {"list_provider_statuses", nullptr, bodies::list_provider_statuses},
      {"update_provider_config", nullptr, bodies::update_provider_config},
      {"add_market_api", nullptr, bodies::add_market_api},
      {"fetch_bridge_studies", nullptr, bodies::fetch_bridge_studies},
      {"take_plan_focus", bodies::take_plan_focus, nullptr},
      {"test_plan_notification", nullptr, bodies::test_plan_notification},
      {"test_notification_channel", nullptr, bodies::test_notification_channel},
      {"list_drawings", nullptr, bodies::list_drawings},
      {"upsert_drawing", nullptr, bodies::upsert_drawing},
      {"upsert_drawings_batch", nullptr, bodies::upsert_drawings_batch},
      {"reorder_drawings", nullptr, bodies::reorder_drawings},
      {"delete_drawing", nullptr, bodies::delete_drawing},
      {"clear_symbol_drawings", nullptr, bodies::clear_symbol_drawings},
      {"list_workspace_layouts", nullptr, bodies::list_workspace_layouts},
      {"save_workspace_layout", nullptr, bodies::save_workspace_layout},
      {"set_active_workspace_layout", nullptr, bodies::set_active_workspace_layout},
      {"delete_workspace_layout", nullptr, bodies::delete_workspace_layout},
      {"list_drawing_templates", nullptr, bodies::list_drawing_templates},
      {"save_drawing_template", nullptr, bodies::save_drawing_template},
      {"delete_drawing_template", nullptr, bodies::delete_drawing_template},
      {"save_drawing_image", nullptr, bodies::save_drawing_image},
      {"load_drawing_image", nullptr, bodies::load_drawing_image},
      {"list_indicator_templates", nullptr, bodies::list_indicator_templates},
      {"save_indicator_template", nullptr, bodies::save_indicator_template},
      {"delete_indicator_template", nullptr, bodies::delete_indicator_template},
      {"list_custom_indicators", nullptr, bodies::list_custom_indicators},
      {"save_custom_indicator", nullptr, bodies::save_custom_indicator},
      {"delete_custom_indicator", nullptr, bodies::delete_custom_indicator},
      {"export_workspace_backup", nullptr, bodies::export_workspace_backup},
      {"import_workspace_backup", nullptr, bodies::import_workspace_backup},
      {"list_trade_plans", nullptr, bodies::list_trade_plans},
      {"save_trade_plan", nullptr, bodies::save_trade_plan},
      {"delete_trade_plan", nullptr, bodies::delete_trade_plan},
      {"list_plan_signals", nullptr, bodies::list_plan_signals},
      {"plan_run_log", nullptr, bodies::plan_run_log},
      {"get_plan_account_profile", nullptr, bodies::get_plan_account_profile},
      {"save_plan_account_profile", nullptr, bodies::save_plan_account_profile},
      {"list_journal_entries", nullptr, bodies::list_journal_entries},
      {"upsert_journal_entry", nullptr, bodies::upsert_journal_entry},
      {"delete_journal_entry", nullptr, bodies::delete_journal_entry},
      {"list_notification_channels", nullptr, bodies::list_notification_channels},
      {"save_notification_channel", nullptr, bodies::save_notification_channel},
      {"delete_notification_channel", nullptr, bodies::delete_notification_channel},
      {"subscribe_sync_bus", nullptr, bodies::subscribe_sync_bus},
      {"unsubscribe_sync_bus", bodies::unsubscribe_sync_bus, nullptr},
      {"publish_crosshair_sync", bodies::publish_crosshair_sync, nullptr},
      {"publish_viewport_sync", bodies::publish_viewport_sync, nullptr},
      {"publish_link_group_sync", bodies::publish_link_group_sync, nullptr},
      {"publish_drawing_preview", bodies::publish_drawing_preview, nullptr},
      {"publish_drawing_preview_cleared", bodies::publish_drawing_preview_cleared, nullptr},
      {"list_watchlist_groups", nullptr, bodies::list_watchlist_groups},
      {"save_watchlist_group", nullptr, bodies::save_watchlist_group},
      {"rename_watchlist_group", nullptr, bodies::rename_watchlist_group},
      {"delete_watchlist_group", nullptr, bodies::delete_watchlist_group},
      {"reorder_watchlist_groups", nullptr, bodies::reorder_watchlist_groups},
      {"set_watchlist_group_symbols", nullptr, bodies::set_watchlist_group_symbols},
      {"set_watchlist_viewport", nullptr, bodies::set_watchlist_viewport},
      {"subscribe_watchlist_quotes", nullptr, bodies::subscribe_watchlist_quotes},
      {"unsubscribe_watchlist_quotes", bodies::unsubscribe_watchlist_quotes, nullptr},
      {"fetch_quote_round", nullptr, bodies::fetch_quote_round},
  };
  for (const auto& a : attached)
    for (auto& c : t)
      if (c.name == a.name) {
        c.sync_body = a.sync;
        c.async_body = a.async;
      }
  return t;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

std::span<const CommandSpec> shell_command_table() {
  static const std::vector<CommandSpec> table = {
      {"open_url", Mode::Sync, {Inject::App}, {{"url", &kText, false}}, false, bodies::open_url, nullptr},
  };
  return table;
}

std::span<const CommandSpec> test_hook_table() {
  static const std::vector<CommandSpec> table = {
      {"qx_test_echo", Mode::Sync, {}, {{"value", &kAny, true}}, false, bodies::test_echo, nullptr},
      {"qx_test_binary", Mode::Sync, {}, {{"size", &kCount, false}}, false, bodies::test_binary, nullptr},
      {"qx_test_raw", Mode::Sync, {}, {}, false, bodies::test_raw, nullptr},
      {"qx_test_error", Mode::Sync, {}, {{"message", &kText, false}}, false, bodies::test_error, nullptr},
      {"qx_test_emit", Mode::Sync, {}, {{"name", &kText, false}, {"payload", &kAny, true}}, false, bodies::test_emit,
       nullptr},
      {"qx_test_channel",
       Mode::Async,
       {},
       {{"count", &kCount, false}, {"onMessage", &kChannel, false}, {"intervalMs", &kCount, true}},
       false,
       nullptr,
       bodies::test_channel},
  };
  return table;
}

}  // namespace qx::app
