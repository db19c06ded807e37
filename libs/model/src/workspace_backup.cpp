#include "qx/model/workspace_backup.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::WorkspaceBackupPayload)
QX_JSON_INSTANTIATE_RECORD(qx::BackupImportSummary)

namespace qx {

std::string encode_workspace_backup_payload_json(const WorkspaceBackupPayload& payload) {
  return json::to_json(payload);
}

json::ReadResult<WorkspaceBackupPayload> read_workspace_backup_payload_value(const json::JsonValue& v) {
  return json::read_record_value<WorkspaceBackupPayload>(v);
}

std::string encode_backup_import_summary_json(const BackupImportSummary& summary) { return json::to_json(summary); }

tl::expected<WorkspaceBackupPayload, ArgumentError> read_workspace_backup_arg(std::string_view command,
                                                                              const CommandPayload& payload) {
  return read_command_arg<WorkspaceBackupPayload>(command, "payload", payload);
}

}  // namespace qx
