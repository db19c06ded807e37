/*
 * Declares the backup document and the restore counts as plain structs, and ties each to its JSON
 * form through a table of fields. The encode and read functions work on whole documents, while the
 * tables in `qx::json` hold the key names and what may be left out. A new kind of asset therefore
 * needs a member and a table entry in the payload, and a counter with its entry in the summary.
 */
#pragma once
// The workspace backup document: the user's research assets in one JSON document, and
// the summary of a restore. Keys and tokens are never part of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx/model/command_args.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx {

struct WorkspaceBackupPayload {
  std::uint32_t version = 1;
  std::int64_t exportedAtMs = 0;
  // The field table repeats this default, so the two must change together.
  bool secretsExcluded = true;
  std::vector<WatchlistGroup> watchlists;
  std::vector<DrawingObject> drawings;
  std::vector<TradePlan> plans;
  std::vector<JournalEntryRecord> journalEntries;
  std::vector<IndicatorTemplateRecord> indicatorTemplates;
  std::vector<model::CustomIndicatorRecord> customIndicators;
  std::vector<DrawingTemplateRecord> drawingTemplates;
  std::vector<WorkspaceLayoutRecord> workspaceLayouts;
  // The front end's own, which the core only carries: kept as its text (no tree of a
  // large one), and left out when absent.
  std::optional<json::JsonText> frontendPrefs;
};

// One counter for each list of the payload, under the same name; the front end's preferences have
// none. A kind of which nothing was counted stays 0.
struct BackupImportSummary {
  std::uint64_t watchlists = 0;
  std::uint64_t drawings = 0;
  std::uint64_t plans = 0;
  std::uint64_t journalEntries = 0;
  std::uint64_t indicatorTemplates = 0;
  std::uint64_t customIndicators = 0;
  std::uint64_t drawingTemplates = 0;
  std::uint64_t workspaceLayouts = 0;
};

std::string encode_workspace_backup_payload_json(const WorkspaceBackupPayload& payload);
json::ReadResult<WorkspaceBackupPayload> read_workspace_backup_payload_value(const json::JsonValue& v);
std::string encode_backup_import_summary_json(const BackupImportSummary& summary);
// Unlike `read_symbol_id_arg` this takes no key, so a caller cannot choose the argument that is
// read. Failure comes back as an ArgumentError, not as the reader's own error.
tl::expected<WorkspaceBackupPayload, ArgumentError> read_workspace_backup_arg(std::string_view command,
                                                                              const CommandPayload& payload);

}  // namespace qx

namespace qx::json {

// The specialization has to be declared before any code that instantiates the traits for this
// type.
template <>
struct RecordTraits<WorkspaceBackupPayload> {
  using P = WorkspaceBackupPayload;
  static constexpr std::string_view name = "WorkspaceBackupPayload";
  // `version` and `exportedAtMs` are the two entries with no default. `secretsExcluded` names its
  // default because a value-initialized bool would be false, against the member's true.
  static constexpr auto fields = std::make_tuple(
      field("version", &P::version), field("exportedAtMs", &P::exportedAtMs),
      field("secretsExcluded", &P::secretsExcluded).or_default([] { return true; }),
      field("watchlists", &P::watchlists).or_default(), field("drawings", &P::drawings).or_default(),
      field("plans", &P::plans).or_default(), field("journalEntries", &P::journalEntries).or_default(),
      field("indicatorTemplates", &P::indicatorTemplates).or_default(),
      field("customIndicators", &P::customIndicators).or_default(),
      field("drawingTemplates", &P::drawingTemplates).or_default(),
      field("workspaceLayouts", &P::workspaceLayouts).or_default(),
      field("frontendPrefs", &P::frontendPrefs).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(WorkspaceBackupPayload)

template <>
struct RecordTraits<BackupImportSummary> {
  using S = BackupImportSummary;
  static constexpr std::string_view name = "BackupImportSummary";
  // No entry has a default or is omitted, so zero counts get no special treatment here.
  static constexpr auto fields = std::make_tuple(
      field("watchlists", &S::watchlists), field("drawings", &S::drawings), field("plans", &S::plans),
      field("journalEntries", &S::journalEntries), field("indicatorTemplates", &S::indicatorTemplates),
      field("customIndicators", &S::customIndicators), field("drawingTemplates", &S::drawingTemplates),
      field("workspaceLayouts", &S::workspaceLayouts));
};
QX_JSON_EXTERN_RECORD(BackupImportSummary)

}  // namespace qx::json
