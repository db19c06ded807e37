#pragma once
// The commands of the user's stored workspace objects: layouts, drawing templates,
// drawing pictures, indicator templates, custom indicators and the backup export.
// Each hands one store operation to the blocking pool and turns its outcome into a
// reply or an error text.

#include <string>

#include "commands/context.hpp"
#include "platform/bridge.hpp"
#include "qx/model/json_write.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::bodies {

// A stored document's record (a layout, an indicator template) as text, in room of its
// size taken at once: a document runs to a megabyte, and a text grown by doubling holds
// the old and the new one together.
template <class Record>
std::string document_record_text(const Record& record) {
  std::string text;
  text.reserve(json::written_string_size(record.payloadJson) + json::written_string_size(record.id) +
               json::written_string_size(record.name) + 96);
  json::JsonCodec<Record>::write(text, record);
  return text;
}

rt::Task<platform::Reply> list_drawings(CommandContext& ctx);
rt::Task<platform::Reply> upsert_drawing(CommandContext& ctx);
rt::Task<platform::Reply> upsert_drawings_batch(CommandContext& ctx);
rt::Task<platform::Reply> reorder_drawings(CommandContext& ctx);
rt::Task<platform::Reply> delete_drawing(CommandContext& ctx);
rt::Task<platform::Reply> clear_symbol_drawings(CommandContext& ctx);

rt::Task<platform::Reply> list_workspace_layouts(CommandContext& ctx);
rt::Task<platform::Reply> save_workspace_layout(CommandContext& ctx);
rt::Task<platform::Reply> set_active_workspace_layout(CommandContext& ctx);
rt::Task<platform::Reply> delete_workspace_layout(CommandContext& ctx);

rt::Task<platform::Reply> list_drawing_templates(CommandContext& ctx);
rt::Task<platform::Reply> save_drawing_template(CommandContext& ctx);
rt::Task<platform::Reply> delete_drawing_template(CommandContext& ctx);

rt::Task<platform::Reply> save_drawing_image(CommandContext& ctx);
rt::Task<platform::Reply> load_drawing_image(CommandContext& ctx);

rt::Task<platform::Reply> list_indicator_templates(CommandContext& ctx);
rt::Task<platform::Reply> save_indicator_template(CommandContext& ctx);
rt::Task<platform::Reply> delete_indicator_template(CommandContext& ctx);

rt::Task<platform::Reply> list_custom_indicators(CommandContext& ctx);
rt::Task<platform::Reply> save_custom_indicator(CommandContext& ctx);
rt::Task<platform::Reply> delete_custom_indicator(CommandContext& ctx);

rt::Task<platform::Reply> export_workspace_backup(CommandContext& ctx);

}  // namespace qx::app::bodies
