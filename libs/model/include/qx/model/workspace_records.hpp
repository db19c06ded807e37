/*
 * Plain value structs paired with compile-time tables that tie JSON keys to members, so one
 * description serves both the encoders and the readers. The structs come first, then the encoders
 * and the command-argument readers, then the RecordTraits specialisations in qx::json that the
 * shared codec works from. A new member has to go into its struct and into its field table: left
 * out of the table it still compiles but takes no part in the JSON.
 */
#pragma once
// The user's workspace records: watchlist groups, layouts, indicator and drawing
// templates. Layout and template contents travel as opaque JSON text in payloadJson.

#include <cstdint>
#include <string>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

struct WatchlistGroup {
  std::string id;
  std::string name;
  std::int64_t sortOrder = 0;
  std::vector<SymbolId> symbols;
  std::int64_t updatedAtMs = 0;
  // Compares the timestamp too, and the symbols in order: two groups with the same symbols in a
  // different order are not equal.
  bool operator==(const WatchlistGroup&) const = default;
};

// The largest layout document a page saves: a window of twelve panes, each with the most
// settings a pane takes, fills a fraction of it.
inline constexpr std::size_t kLargestLayoutPayload = 1u << 20;

struct WorkspaceLayoutRecord {
  std::string id;
  std::string name;
  // A flag on the record itself, so a rule about how many layouts may be active has to be kept by
  // the code that holds the list.
  bool isActive = false;
  // JSON text held as a string, so the record's own JSON carries it quoted and escaped: {"a":1}
  // goes out as "{\"a\":1}".
  std::string payloadJson;
  std::int64_t updatedAtMs = 0;
  bool operator==(const WorkspaceLayoutRecord&) const = default;
};

struct IndicatorTemplateRecord {
  std::string id;
  std::string name;
  std::string payloadJson;
  std::int64_t updatedAtMs = 0;
  bool operator==(const IndicatorTemplateRecord&) const = default;
};

// Has no id, unlike the other records here: a template is named by its kind together with its
// name.
struct DrawingTemplateRecord {
  std::string kind;
  std::string name;  // empty: the kind's default template
  std::string payloadJson;
  std::int64_t updatedAtMs = 0;
  bool operator==(const DrawingTemplateRecord&) const = default;
};

std::string encode_watchlist_group_json(const WatchlistGroup& g);
std::string encode_workspace_layout_json(const WorkspaceLayoutRecord& l);
std::string encode_indicator_template_record_json(const IndicatorTemplateRecord& t);

tl::expected<WatchlistGroup, ArgumentError> read_watchlist_group_arg(std::string_view command,
                                                                     const CommandPayload& payload);
tl::expected<WorkspaceLayoutRecord, ArgumentError> read_workspace_layout_arg(std::string_view command,
                                                                             const CommandPayload& payload);

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<WatchlistGroup> {
  static constexpr std::string_view name = "WatchlistGroup";
  // Keys are spelled apart from the member names. Renaming a member leaves the JSON as it was,
  // while changing a string changes what is written and what is looked for on reading.
  static constexpr auto fields = std::make_tuple(
      field("id", &WatchlistGroup::id), field("name", &WatchlistGroup::name),
      field("sortOrder", &WatchlistGroup::sortOrder), field("symbols", &WatchlistGroup::symbols),
      field("updatedAtMs", &WatchlistGroup::updatedAtMs));
};
// Has to follow the specialisation above, which must be declared before its first use.
QX_JSON_EXTERN_RECORD(WatchlistGroup)

template <>
struct RecordTraits<WorkspaceLayoutRecord> {
  static constexpr std::string_view name = "WorkspaceLayoutRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &WorkspaceLayoutRecord::id), field("name", &WorkspaceLayoutRecord::name),
      field("isActive", &WorkspaceLayoutRecord::isActive), field("payloadJson", &WorkspaceLayoutRecord::payloadJson),
      field("updatedAtMs", &WorkspaceLayoutRecord::updatedAtMs));
};
QX_JSON_EXTERN_RECORD(WorkspaceLayoutRecord)

template <>
struct RecordTraits<IndicatorTemplateRecord> {
  static constexpr std::string_view name = "IndicatorTemplateRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &IndicatorTemplateRecord::id), field("name", &IndicatorTemplateRecord::name),
      field("payloadJson", &IndicatorTemplateRecord::payloadJson),
      field("updatedAtMs", &IndicatorTemplateRecord::updatedAtMs));
};
QX_JSON_EXTERN_RECORD(IndicatorTemplateRecord)

template <>
struct RecordTraits<DrawingTemplateRecord> {
  static constexpr std::string_view name = "DrawingTemplateRecord";
  static constexpr auto fields = std::make_tuple(
      field("kind", &DrawingTemplateRecord::kind), field("name", &DrawingTemplateRecord::name),
      field("payloadJson", &DrawingTemplateRecord::payloadJson),
      field("updatedAtMs", &DrawingTemplateRecord::updatedAtMs));
};
QX_JSON_EXTERN_RECORD(DrawingTemplateRecord)

}  // namespace qx::json
