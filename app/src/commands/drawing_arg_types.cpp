// The drawing arguments: one drawing, a batch of them, and the expected revisions of a
// clear. Each is bounded in how many drawings it names and how many anchors a drawing
// holds, told from the text before a record of it is built.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/record_bounds.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/json_members.hpp"
#include "qx/model/refusals.hpp"

namespace qx::app {

namespace arg_detail {
namespace {

// The drawings one call names, in a clear's expected revisions or a batch: no symbol
// holds more drawings than a trader can tell apart on one chart, and each costs a map
// node or a drawing record many times its text.
constexpr std::size_t kMostDrawingsACallNames = 10'000;
using RevisionMap = std::map<std::string, std::uint64_t>;

// The bounds are worded as the value readers word a list's length ("invalid length 3,
// expected ..."), with a code of their own so that a page words them in its language.
Refusal too_many_drawings(std::size_t count) {
  return refusals::too_many_drawings(std::to_string(count), std::to_string(kMostDrawingsACallNames));
}

Refusal too_many_anchors(std::size_t count) {
  return refusals::too_many_anchors(std::to_string(count), std::to_string(kMostDrawingAnchors));
}

// The most anchors any one `anchors` member of the drawing's text holds, counted before
// any of it is read: a drawing of more than a store takes, or a window can draw, is
// refused before a record of it is built (each anchor costs several times its text).
std::size_t anchors_in(std::string_view drawing_text) {
  std::size_t most = 0;
  (void)json::for_each_member(drawing_text, [&](std::string_view key, std::size_t at, std::size_t end) {
    if (key == "anchors") most = std::max(most, list_elements(drawing_text.substr(at, end - at)).value_or(0));
    return true;
  });
  return most;
}

// Of a drawing, its texts (a Text drawing's note, a level's label) are what a trader
// writes; every other text is a name, a colour, a key or an address.
constexpr std::array<TextBound, 2> kDrawingTexts{TextBound{"text", kLongestDrawingText, Holds::Text},
                                                 TextBound{"", kLongestName}};

// A drawing of more anchors than a store takes, or a window can draw, is refused before
// a record of it is built (each anchor costs several times its text).
std::optional<Refusal> check_drawing(const json::JsonValue& v) {
  if (const auto* anchors = v.is_object() ? v.get("anchors") : nullptr;
      anchors && anchors->is_array() && anchors->as_array().size() > kMostDrawingAnchors)
    return too_many_anchors(anchors->as_array().size());
  return check_bounded_record<DrawingObject, kDrawingTexts>(v);
}

std::optional<Refusal> drawing_text_reason(std::string_view text) {
  if (const auto n = anchors_in(text); n > kMostDrawingAnchors) return too_many_anchors(n);
  return bounded_record_text_reason<DrawingObject, kDrawingTexts>(text);
}

bool drawing_reads_text(std::string_view text) {
  return anchors_in(text) <= kMostDrawingAnchors && bounded_record_reads_text<DrawingObject, kDrawingTexts>(text);
}

std::optional<Refusal> check_drawing_list(const json::JsonValue& v) {
  if (!v.is_array()) return json::invalid_type(json::Unexpected::of(v), "a sequence");
  if (v.as_array().size() > kMostDrawingsACallNames) return too_many_drawings(v.as_array().size());
  for (const auto& e : v.as_array())
    if (auto why = check_drawing(e)) return why;
  return std::nullopt;
}

std::optional<Refusal> drawing_list_text_reason(std::string_view text) {
  if (const auto n = list_elements(text); n && *n > kMostDrawingsACallNames) return too_many_drawings(*n);
  // One drawing at a time, so that a batch that reads costs one record while it is told,
  // not a list of them; one that does not read is refused in the list reader's own words.
  std::optional<Refusal> why;
  bool bad = false;
  const bool listed = for_each_element(text, [&](std::string_view drawing) {
    if (const auto n = anchors_in(drawing); n > kMostDrawingAnchors) {
      why = too_many_anchors(n);
    } else if (auto read = read_whole_text<DrawingObject>(drawing)) {
      why = past_bounds(*read, kDrawingTexts);
    } else {
      bad = true;
    }
    return !why && !bad;
  });
  if (why) return why;
  if (listed && !bad) return std::nullopt;
  return reason_in_text<std::vector<DrawingObject>>(text);
}

bool drawing_list_reads_text(std::string_view text) { return !drawing_list_text_reason(text).has_value(); }

std::optional<Refusal> check_revision_map(const json::JsonValue& v) {
  if (v.is_object() && v.as_object().size() > kMostDrawingsACallNames) return too_many_drawings(v.as_object().size());
  return check_with<RevisionMap>(v);
}

bool revision_map_reads_text(std::string_view text) {
  return json::count_members(text) <= kMostDrawingsACallNames && reads_text<RevisionMap>(text);
}

std::optional<Refusal> revision_map_text_reason(std::string_view text) {
  if (const auto n = json::count_members(text); n > kMostDrawingsACallNames) return too_many_drawings(n);
  return reason_in_text<RevisionMap>(text);
}

}  // namespace
}  // namespace arg_detail

const ArgType kDrawing{"DrawingObject", arg_detail::check_drawing, false, arg_detail::drawing_reads_text,
                       arg_detail::drawing_text_reason};
const ArgType kDrawingList{"list of DrawingObject", arg_detail::check_drawing_list, false,
                           arg_detail::drawing_list_reads_text, arg_detail::drawing_list_text_reason};
const ArgType kRevisionMap{"map of text to u64", arg_detail::check_revision_map, false,
                           arg_detail::revision_map_reads_text, arg_detail::revision_map_text_reason};

}  // namespace qx::app
