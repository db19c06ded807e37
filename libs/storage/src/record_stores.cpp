// Placeholder bodies of the watchlist, layout, drawing and drawing-asset views until
// their tables' operations are written; every call refuses without touching the file.
#include "qx/storage/store.hpp"

namespace qx::storage {

namespace {
// Turns a method name into an invalid_input error, which each Store method below returns as its
// whole result. The tl::unexpected it is wrapped in converts to both StorageStatus and the various
// StorageResult types, so one helper serves them all. No argument is read and no lock or
// connection is used, so the outcome does not depend on input, order of calls or stored data.
tl::unexpected<StorageError> not_built(const char* op) {
  // The std::string is needed because two C strings cannot be joined with +. For list_drawings the
  // message reads "list_drawings is not available in this build".
  return tl::unexpected(StorageError::invalid_input(std::string(op) + " is not available in this build"));
}
}  // namespace

// Callers get an error rather than an empty list, so this cannot be mistaken for a symbol without
// drawings.
StorageResult<std::vector<DrawingObject>> Store::list_drawings(const SymbolId&) { return not_built("list_drawings"); }
StorageStatus Store::upsert_drawing(const DrawingObject&) { return not_built("upsert_drawing"); }
// The optional number and the flag are ignored like the drawing itself, so a refusal here says
// nothing about a revision conflict.
StorageStatus Store::upsert_drawing_checked(const DrawingObject&, std::optional<std::uint64_t>, bool) {
  return not_built("upsert_drawing_checked");
}
StorageResult<std::uint64_t> Store::upsert_drawings(std::span<const DrawingObject>) {
  return not_built("upsert_drawings");
}
StorageStatus Store::reorder_drawings(const SymbolId&, std::span<const std::string>) {
  return not_built("reorder_drawings");
}
StorageStatus Store::delete_drawing(std::string_view, std::optional<std::uint64_t>) {
  return not_built("delete_drawing");
}
StorageResult<std::uint64_t> Store::clear_symbol_drawings(const SymbolId&, const std::optional<DrawingRevisions>&) {
  return not_built("clear_symbol_drawings");
}
// The refusal is distinct from an empty optional, which would be a successful result; the same
// holds for load_drawing_image.
StorageResult<std::optional<SymbolId>> Store::drawing_symbol(std::string_view) { return not_built("drawing_symbol"); }

StorageResult<std::vector<DrawingTemplateRecord>> Store::list_drawing_templates() {
  return not_built("list_drawing_templates");
}
StorageStatus Store::save_drawing_template(std::string_view, std::string_view, std::string_view) {
  return not_built("save_drawing_template");
}
StorageStatus Store::delete_drawing_template(std::string_view, std::string_view) {
  return not_built("delete_drawing_template");
}
StorageStatus Store::save_drawing_image(std::string_view, std::string_view, std::span<const std::uint8_t>) {
  return not_built("save_drawing_image");
}
StorageResult<std::optional<DrawingImage>> Store::load_drawing_image(std::string_view) {
  return not_built("load_drawing_image");
}
// Independent of this call, migrate_schema deletes images that no drawing names each time it runs
// to its end.
StorageResult<std::uint64_t> Store::collect_drawing_images(std::int64_t) { return not_built("collect_drawing_images"); }

StorageResult<std::vector<WatchlistGroup>> Store::list_watchlist_groups() { return not_built("list_watchlist_groups"); }
StorageStatus Store::save_watchlist_group(const WatchlistGroup&) { return not_built("save_watchlist_group"); }
StorageStatus Store::rename_watchlist_group(std::string_view, std::string_view) {
  return not_built("rename_watchlist_group");
}
// The tables are already there: schema version 4 creates watchlist_groups, and its items are
// deleted with their group through a cascading foreign key.
StorageStatus Store::delete_watchlist_group(std::string_view) { return not_built("delete_watchlist_group"); }
StorageStatus Store::reorder_watchlist_groups(std::span<const std::string>) {
  return not_built("reorder_watchlist_groups");
}
StorageStatus Store::set_watchlist_group_symbols(std::string_view, std::span<const SymbolId>) {
  return not_built("set_watchlist_group_symbols");
}

StorageResult<std::vector<WorkspaceLayoutRecord>> Store::list_workspace_layouts() {
  return not_built("list_workspace_layouts");
}
StorageStatus Store::save_workspace_layout(const WorkspaceLayoutRecord&) { return not_built("save_workspace_layout"); }
StorageStatus Store::set_active_workspace_layout(std::string_view) { return not_built("set_active_workspace_layout"); }
StorageStatus Store::delete_workspace_layout(std::string_view) { return not_built("delete_workspace_layout"); }

}  // namespace qx::storage
