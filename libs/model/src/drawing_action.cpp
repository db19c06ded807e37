/*
 * Turns a drawing action into a JSON object tagged with its kind, and compares revision maps.
 * Everything is appended to one caller-supplied string: the object writer works on the same buffer
 * the braces are pushed to, so an action can be written alone or nested as a field of a larger
 * object. The kind comes first, then the fields of whichever alternative the variant holds.
 */
#include "qx/model/drawing_action.hpp"

namespace qx {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the lambda by the type of the
// alternative held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void write_revision_map(const DrawingRevisionMap& map, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& [id, rev] : map) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, id);
    out.push_back(':');
    json::write_u64(out, rev);
  }
  out.push_back('}');
}

}  // namespace

std::string_view drawing_action_kind_name(const DrawingAction& action) {
  // Indexed by the variant's position, so these names must stay in the order of the alternatives
  // in DrawingAction; index 2, for example, gives "Delete".
  static constexpr std::string_view kNames[] = {"Upsert", "BatchUpsert", "Delete", "Reorder", "ClearSymbol"};
  return kNames[action.index()];
}

void write_drawing_action_json(const DrawingAction& action, std::string& out) {
  out.push_back('{');
  json::ObjectWriter w(out);
  json::write_json_field_str(w, "kind", drawing_action_kind_name(action));
  std::visit(Overload{
                 [&](const DrawingUpsert& a) { write_json_field_drawing(w, "drawing", a.drawing); },
                 [&](const DrawingBatchUpsert& a) { write_json_field_drawing_list(w, "drawings", a.drawings); },
                 [&](const DrawingDelete& a) {
                   json::write_json_field_string(w, "drawingId", a.drawing_id);
                   // The test is on presence, not value: a revision of 0 is still written, while
                   // an absent one leaves the key out.
                   if (a.revision) json::write_json_field_u64(w, "revision", *a.revision);
                 },
                 [&](const DrawingReorder& a) { json::write_json_field_string_list(w, "orderedIds", a.ordered_ids); },
                 [&](const DrawingClearSymbol& a) {
                   if (a.revisions) write_json_field_opt_revision_map(w, "revisions", a.revisions);
                 },
             },
             action);
  out.push_back('}');
}

std::string encode_drawing_action_json(const DrawingAction& action) {
  std::string out = json::new_sink();
  write_drawing_action_json(action, out);
  return out;
}

void write_json_field_drawing_action(json::ObjectWriter& w, std::string_view key, const DrawingAction& action) {
  write_drawing_action_json(action, w.member(key));
}

// Writes the key even when the map is absent, with null as its value; the ClearSymbol branch above
// tests first and so omits the key instead.
void write_json_field_opt_revision_map(json::ObjectWriter& w, std::string_view key,
                                       const std::optional<DrawingRevisionMap>& map) {
  std::string& out = w.member(key);
  if (map) write_revision_map(*map, out);
  else json::write_null(out);
}

bool revision_maps_equal(const DrawingRevisionMap& a, const DrawingRevisionMap& b) {
  // With equal sizes, finding each entry of `a` in `b` is enough, and no reverse pass is needed.
  // {x:1} and {y:1} pass this test but fail the lookup.
  if (a.size() != b.size()) return false;
  for (const auto& [id, rev] : a) {
    auto it = b.find(id);
    if (it == b.end() || it->second != rev) return false;
  }
  return true;
}

}  // namespace qx
