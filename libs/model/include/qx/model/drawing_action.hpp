#pragma once
// What changed in one instrument's drawings, announced to every other window after the
// store accepted the change, so each can apply it to its own copy without reading the
// database again. The core only writes actions; windows never send them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qx/model/drawing.hpp"
#include "qx/model/json_write.hpp"

namespace qx {

// Drawing id to revision: one instrument's drawings as the requesting window saw them.
using DrawingRevisionMap = std::unordered_map<std::string, std::uint64_t>;

struct DrawingUpsert {
  DrawingObject drawing;
};
struct DrawingBatchUpsert {
  std::vector<DrawingObject> drawings;
};
struct DrawingDelete {
  std::string drawing_id;
  std::optional<std::uint64_t> revision;  // the caller's expected revision
};
struct DrawingReorder {
  std::vector<std::string> ordered_ids;
};
struct DrawingClearSymbol {
  std::optional<DrawingRevisionMap> revisions;  // the caller's expected map
};

using DrawingAction = std::variant<DrawingUpsert, DrawingBatchUpsert, DrawingDelete, DrawingReorder, DrawingClearSymbol>;

// "Upsert", "BatchUpsert", "Delete", "Reorder", "ClearSymbol".
std::string_view drawing_action_kind_name(const DrawingAction& action);

// {"kind":"<variant>", then the variant's fields}. An absent revision or map leaves its
// key out, so an action never holds null. Map entries follow the map's own order.
void write_drawing_action_json(const DrawingAction& action, std::string& out);
std::string encode_drawing_action_json(const DrawingAction& action);
void write_json_field_drawing_action(json::ObjectWriter& w, std::string_view key, const DrawingAction& action);
// The map as an object, or null when absent.
void write_json_field_opt_revision_map(json::ObjectWriter& w, std::string_view key,
                                       const std::optional<DrawingRevisionMap>& map);

// Same ids with the same revisions; order plays no part.
bool revision_maps_equal(const DrawingRevisionMap& a, const DrawingRevisionMap& b);

}  // namespace qx
