#include "qx/model/workspace_records.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::WatchlistGroup)
QX_JSON_INSTANTIATE_RECORD(qx::WorkspaceLayoutRecord)
QX_JSON_INSTANTIATE_RECORD(qx::IndicatorTemplateRecord)
QX_JSON_INSTANTIATE_RECORD(qx::DrawingTemplateRecord)

namespace qx {

std::string encode_watchlist_group_json(const WatchlistGroup& g) { return json::to_json(g); }
std::string encode_workspace_layout_json(const WorkspaceLayoutRecord& l) { return json::to_json(l); }
std::string encode_indicator_template_record_json(const IndicatorTemplateRecord& t) { return json::to_json(t); }

tl::expected<WatchlistGroup, ArgumentError> read_watchlist_group_arg(std::string_view command,
                                                                     const CommandPayload& payload) {
  return read_command_arg<WatchlistGroup>(command, "group", payload);
}

tl::expected<WorkspaceLayoutRecord, ArgumentError> read_workspace_layout_arg(std::string_view command,
                                                                             const CommandPayload& payload) {
  return read_command_arg<WorkspaceLayoutRecord>(command, "layout", payload);
}

}  // namespace qx
