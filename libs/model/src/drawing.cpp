/*
 * Checks, converts and searches drawings and their price-basis histories. A drawing meets two
 * levels of checking: validate_drawing_for_store applies the full rules, while
 * check_drawing_writable looks for numbers JSON cannot hold and is what the checked encoder runs
 * first. Basis histories are looked up by time with binary searches, so their lists must be sorted
 * ascending. The codecs at the end cover two shapes with forms of their own: a dated basis as one
 * flat object and a price pair as a two-element array.
 */
#include "qx/model/drawing.hpp"

#include <algorithm>
#include <cmath>
#include <set>

QX_JSON_INSTANTIATE_RECORD(qx::LogicalAnchor)
QX_JSON_INSTANTIATE_RECORD(qx::DrawingPriceBasis)
QX_JSON_INSTANTIATE_RECORD(qx::DrawingObject)
QX_JSON_INSTANTIATE_RECORD(qx::DrawingBasisHistory)
QX_JSON_INSTANTIATE_RECORD(qx::TargetedDrawingBasisHistory)

namespace qx {

namespace {

// Unicode White_Space code points.
bool is_unicode_space(char32_t c) {
  // The 0x2000 range stops at 0x200A, so the zero-width space U+200B is not counted and a text
  // made of it is not blank.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the text is empty once white space is trimmed from both ends, that is when
// it holds nothing but white space. A byte that does not start a valid sequence counts
// as content.
bool blank_after_trim(std::string_view s) {
  std::size_t i = 0;
  // Decodes one UTF-8 sequence per turn and stops at the first code point that is not white space.
  // Empty text never enters the loop and is blank.
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    std::size_t len = 0;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else return false;
    // A sequence cut off by the end of the text counts as content; the test also keeps the loop
    // below inside the string.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. E3 80 80 starts as 3, becomes 0xC0 and then 0x3000,
      // which is white space.
      cp = (cp << 6) | (cb & 0x3F);
    }
    if (!is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

bool valid_visibility_range(const VisibilityRange& r) {
  static constexpr std::string_view kUnits = "smhdwM";
  // The length is tested first so that unit[0] exists. Units are case-sensitive, m and M being two
  // different ones, and min may equal max.
  return r.unit.size() == 1 && kUnits.find(r.unit[0]) != std::string_view::npos && r.min >= 1 && r.max >= r.min;
}

bool valid_levels(const std::vector<FibLevel>& levels) {
  // Views into the keys of levels, which stays unchanged for the whole call, so no key is copied.
  std::set<std::string_view> seen;
  for (const auto& level : levels) {
    if (!std::isfinite(level.ratio) || level.key.empty() || level.key.find(':') != std::string::npos) return false;
    // insert reports false for a key already present, which makes a duplicate fail. Equal ratios
    // under different keys are allowed, and an empty list passes.
    if (!seen.insert(level.key).second) return false;
  }
  return true;
}

tl::unexpected<RecordError> refuse(std::string text) { return tl::unexpected(RecordError::invalid(std::move(text))); }
// Returning tl::unexpected instead of a finished expected lets the same helper serve functions
// whose success types differ, here void and std::string.
tl::unexpected<RecordError> refuse_not_finite(std::string text, std::string field = {}) {
  return tl::unexpected(RecordError::not_finite(std::move(text), std::move(field)));
}

}  // namespace

// The scale must be strictly positive; the offset may be zero or negative.
bool DrawingPriceBasis::is_valid() const { return positive_finite(scale) && std::isfinite(offset); }

// Returns the first broken rule, so the order of the checks decides which message a drawing with
// several faults gets. Optional parts are checked only when present.
tl::expected<void, RecordError> validate_drawing_for_store(const DrawingObject& d) {
  // An id of nothing but white space is refused like an empty one.
  if (blank_after_trim(d.id)) return refuse("drawing id must not be empty");
  if (d.id.find(':') != std::string::npos) return refuse("drawing id must not contain ':' (reserved by ValueRef syntax)");
  // The minimum depends on the kind, while the maximum below is the same for every kind.
  const std::size_t need = min_anchors_of(d.kind);
  if (d.anchors.size() < need) {
    return refuse(std::string(drawing_kind_name(d.kind)) + " requires at least " + std::to_string(need) +
                  " logical anchors, got " + std::to_string(d.anchors.size()));
  }
  if (d.anchors.size() > kMostDrawingAnchors) {
    return refuse(std::string(drawing_kind_name(d.kind)) + " allows at most " + std::to_string(kMostDrawingAnchors) +
                  " logical anchors, got " + std::to_string(d.anchors.size()));
  }
  if (d.native_basis && !d.native_basis->is_valid()) return refuse("invalid drawing price basis");
  // Reported as not finite, a different kind of error from the invalid ones around it. Zero and
  // negative prices pass.
  for (const auto& a : d.anchors)
    if (!std::isfinite(a.price)) return refuse_not_finite("drawing anchor price must be finite");
  if (d.adj_baseline && !positive_finite(*d.adj_baseline)) return refuse("drawing adj_baseline must be finite and positive");
  if (d.style.visibility) {
    for (const auto& r : *d.style.visibility)
      if (!valid_visibility_range(r)) return refuse("invalid drawing visibility range");
  }
  if (d.style.fib && d.style.fib->levels && !valid_levels(*d.style.fib->levels))
    return refuse("invalid or duplicate drawing level");
  if (!positive_finite(d.style.line_width)) return refuse("drawing line_width must be finite and positive");
  if (d.style.line_dash) {
    // Zero-length segments pass, and so does an empty dash list.
    for (float seg : *d.style.line_dash)
      if (!std::isfinite(seg) || seg < 0.0f) return refuse("drawing line_dash segments must be finite and non-negative");
  }
  return {};
}

// Weaker than validate_drawing_for_store: JSON has no form for NaN or infinity, so finiteness is
// what matters here. A blank id, too few anchors or a negative basis scale do not stop a drawing
// from being written.
tl::expected<void, RecordError> check_drawing_writable(const DrawingObject& d) {
  for (const auto& a : d.anchors)
    if (!std::isfinite(a.price)) return refuse_not_finite("drawing anchor price must be finite");
  if (d.native_basis && !(std::isfinite(d.native_basis->scale) && std::isfinite(d.native_basis->offset)))
    return refuse_not_finite("invalid drawing price basis");
  return check_drawing_style_writable(d.style);
}

tl::expected<std::string, RecordError> encode_drawing_object_json_checked(const DrawingObject& d) {
  // The check has to come before encoding, so that a number JSON cannot hold comes back as an
  // error and no text is produced.
  if (auto ok = check_drawing_writable(d); !ok) return tl::unexpected(std::move(ok.error()));
  return json::to_json(d);
}

// ---- drawing readers and writers ------------------------------------------------------

json::ReadResult<DrawingObject> read_drawing_object_value(const json::JsonValue& value) {
  return json::from_value<DrawingObject>(value);
}

json::ReadResult<DrawingObject> read_drawing_object_json(json::TextReader& reader) {
  return json::read_record_json<DrawingObject>(reader);
}

json::ReadResult<DrawingObject> parse_drawing_object_json(std::string_view text) {
  return json::from_json<DrawingObject>(text);
}

void write_drawing_object_json(const DrawingObject& drawing, std::string& out) { json::write_record(out, drawing); }

// Does no checking of its own; a drawing that may hold non-finite numbers belongs in
// encode_drawing_object_json_checked.
std::string encode_drawing_object_json(const DrawingObject& drawing) { return json::to_json(drawing); }

json::JsonValue write_drawing_object_json_value(const DrawingObject& drawing) { return json::to_value(drawing); }

// Takes a different route, write_tree_text, from the write_record used by the other drawing
// writers, so a change to how records are written has to be considered for stored text separately.
void write_drawing_object_stored_json(const DrawingObject& drawing, std::string& out) {
  json::write_tree_text(out, drawing);
}

void write_json_field_drawing(json::ObjectWriter& w, std::string_view key, const DrawingObject& drawing) {
  json::write_record(w.member(key), drawing);
}

void write_json_field_drawing_list(json::ObjectWriter& w, std::string_view key, const std::vector<DrawingObject>& list) {
  json::JsonCodec<std::vector<DrawingObject>>::write(w.member(key), list);
}

std::string encode_drawing_list_json(const std::vector<DrawingObject>& list) { return json::to_json(list); }

// An unknown name fails with an error built from the list of accepted names.
json::ReadResult<DrawingKind> match_drawing_kind_name(std::string_view text) {
  if (auto k = json::enum_from_name<DrawingKind>(text)) return *k;
  return json::fail(json::unknown_variant(text, kDrawingKindNames));
}

// ---- basis history ----------------------------------------------------------------------

const DatedDrawingBasis* DrawingBasisHistory::native_segment_at(std::int64_t t) const {
  // The result points into raw and is good only until that vector changes.
  if (raw.empty()) return nullptr;
  // Finds the first segment starting after t, so the one before it is in force. With starts 100,
  // 200 and 300, t = 250 and t = 200 both give the segment from 200.
  auto it = std::upper_bound(raw.begin(), raw.end(), t, [](std::int64_t x, const DatedDrawingBasis& s) { return x < s.from; });
  // Times before the first segment use the first one, so null comes back only for an empty
  // history.
  if (it == raw.begin()) return &raw.front();
  return &*(it - 1);
}

const ForwardQuoteDay* DrawingBasisHistory::forward_quote_day_at(std::int64_t t) const {
  auto it = std::upper_bound(forward_quotes.begin(), forward_quotes.end(), t,
                             [](std::int64_t x, const ForwardQuoteDay& d) { return x < d.first; });
  // Covers an empty list as well. Unlike native_segment_at, a time before the first day has no
  // answer.
  if (it == forward_quotes.begin()) return nullptr;
  const ForwardQuoteDay& day = *(it - 1);
  // Differences in 128 bits: times at the ends of the range must not wrap.
  const __int128 since = static_cast<__int128>(t) - static_cast<__int128>(day.first);
  // A day covers its first millisecond and the 86'399'999 after it. One millisecond later there is
  // no match, unless another day begins by then; gaps between days therefore give null. The
  // difference cannot be negative, since the search picked a day starting at or before t.
  if (since > 86'399'999) return nullptr;
  return &day;
}

bool DrawingBasisHistory::quote_matches(double quoted, double value) const {
  const double grid = std::pow(10.0, static_cast<double>(precision));
  // The tolerance shrinks with the precision: at 2 decimals it is 1e-7 / 100 = 1e-9, so 10.25 and
  // 10.26 differ while a tiny rounding error still matches. NaN on either side never matches.
  return std::fabs(quoted - value) < 1e-7 / grid;
}

std::optional<DrawingPriceBasis> DrawingBasisHistory::target_basis(AdjustmentMode mode) const {
  switch (mode) {
    // No target basis at all, which is distinct from the identity basis returned for HFQ.
    case AdjustmentMode::NONE: return std::nullopt;
    case AdjustmentMode::QFQ: return forward;
    case AdjustmentMode::HFQ: return DrawingPriceBasis::identity();
  }
  return std::nullopt;
}

TargetedDrawingBasisHistory TargetedDrawingBasisHistory::of(const DrawingBasisHistory& h, AdjustmentMode mode) {
  return of(h, h.target_basis(mode));
}

TargetedDrawingBasisHistory TargetedDrawingBasisHistory::of(const DrawingBasisHistory& h,
                                                            std::optional<DrawingPriceBasis> basis) {
  // Initialised by position, in the order the struct declares its members. That order differs from
  // DrawingBasisHistory, where raw comes second, so moving a member in either struct means
  // revisiting these two conversions.
  return TargetedDrawingBasisHistory{h.through, basis, h.forward, h.forward_quotes, h.raw, h.precision};
}

// The way back from of: the target basis is dropped and the other members are copied.
DrawingBasisHistory TargetedDrawingBasisHistory::history() const {
  return DrawingBasisHistory{through, raw, forward, forward_quotes, precision};
}

std::string encode_drawing_basis_history_json(const DrawingBasisHistory& history) { return json::to_json(history); }

tl::expected<std::string, RecordError> encode_drawing_basis_history_json_checked(const DrawingBasisHistory& h) {
  // The path goes both into the message and into the error's field, so a caller can locate the bad
  // number without parsing text.
  auto not_finite = [](std::string where) {
    return refuse_not_finite("drawing basis history `" + where + "` is not a finite number", where);
  };
  for (std::size_t i = 0; i < h.raw.size(); ++i) {
    if (!std::isfinite(h.raw[i].basis.scale)) return not_finite("raw[" + std::to_string(i) + "].scale");
    if (!std::isfinite(h.raw[i].basis.offset)) return not_finite("raw[" + std::to_string(i) + "].offset");
  }
  if (!std::isfinite(h.forward.scale)) return not_finite("forward.scale");
  if (!std::isfinite(h.forward.offset)) return not_finite("forward.offset");
  for (std::size_t i = 0; i < h.forward_quotes.size(); ++i) {
    const auto& pairs = h.forward_quotes[i].second;
    // The path follows the JSON nesting, where index 1 is the day's list of pairs.
    // forwardQuotes[0][1][2][1] is the first day, third pair, second number.
    for (std::size_t j = 0; j < pairs.size(); ++j)
      for (std::size_t k = 0; k < 2; ++k)
        if (!std::isfinite(pairs[j][k]))
          return not_finite("forwardQuotes[" + std::to_string(i) + "][1][" + std::to_string(j) + "][" +
                            std::to_string(k) + "]");
  }
  return json::to_json(h);
}

json::ReadResult<DrawingBasisHistory> parse_drawing_basis_history_json(std::string_view text) {
  return json::from_json<DrawingBasisHistory>(text);
}

void write_targeted_drawing_basis_history_json(const TargetedDrawingBasisHistory& history, std::string& out) {
  json::write_record(out, history);
}

void write_json_field_dated_drawing_basis_list(json::ObjectWriter& w, std::string_view key,
                                               const std::vector<DatedDrawingBasis>& list) {
  json::JsonCodec<std::vector<DatedDrawingBasis>>::write(w.member(key), list);
}

}  // namespace qx

namespace qx::json {

namespace {

// The flattened object of a dated basis.
struct FlatDatedBasis {
  std::int64_t from = 0;
  double scale = 0.0;
  double offset = 0.0;
};

}  // namespace

// Stands outside the unnamed namespace because a specialisation has to be declared in a namespace
// that encloses its template. It carries the name DatedDrawingBasis, so the helper struct's own
// name does not show.
template <>
struct RecordTraits<FlatDatedBasis> {
  static constexpr std::string_view name = "DatedDrawingBasis";
  static constexpr auto fields = std::make_tuple(field("from", &FlatDatedBasis::from), field("scale", &FlatDatedBasis::scale),
                                                 field("offset", &FlatDatedBasis::offset));
};

namespace {

// From 5 with scale 2 and offset 1 has the JSON {"from":5,"scale":2,"offset":1}, with no inner
// basis object. The two functions must stay exact inverses, or a history changes when it is
// written and read back.
qx::DatedDrawingBasis unflatten(const FlatDatedBasis& f) { return qx::DatedDrawingBasis{f.from, {f.scale, f.offset}}; }
FlatDatedBasis flatten(const qx::DatedDrawingBasis& d) { return FlatDatedBasis{d.from, d.basis.scale, d.basis.offset}; }

constexpr std::string_view kDatedExpected = "struct DatedDrawingBasis";
constexpr std::string_view kPairExpected = "an array of length 2";

}  // namespace

void JsonCodec<qx::DatedDrawingBasis>::write(std::string& out, const qx::DatedDrawingBasis& v) { write_record(out, flatten(v)); }

JsonValue JsonCodec<qx::DatedDrawingBasis>::to_value(const qx::DatedDrawingBasis& v) { return record_to_value(flatten(v)); }

ReadResult<qx::DatedDrawingBasis> JsonCodec<qx::DatedDrawingBasis>::read(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  // Anything but an object is refused here, before the record reader sees it; the tree reader
  // below does the same.
  if (c != '{') return fail(r.peek_invalid_type(kDatedExpected));
  auto f = read_record_json<FlatDatedBasis>(r);
  if (!f) return fail(std::move(f.error()));
  return unflatten(*f);
}

ReadResult<qx::DatedDrawingBasis> JsonCodec<qx::DatedDrawingBasis>::read(const JsonValue& v) {
  if (!v.is_object()) return fail(invalid_type(Unexpected::of(v), kDatedExpected));
  auto f = read_record_value<FlatDatedBasis>(v);
  if (!f) return fail(std::move(f.error()));
  return unflatten(*f);
}

void JsonCodec<qx::QuotedPricePair>::write(std::string& out, const qx::QuotedPricePair& v) {
  out.push_back('[');
  write_f64(out, v[0]);
  out.push_back(',');
  write_f64(out, v[1]);
  out.push_back(']');
}

JsonValue JsonCodec<qx::QuotedPricePair>::to_value(const qx::QuotedPricePair& v) {
  return JsonValue(JsonArray{JsonValue::from_f64(v[0]), JsonValue::from_f64(v[1])});
}

// Reads exactly two numbers. The first failure is kept in ret while the closing steps still run.
ReadResult<qx::QuotedPricePair> JsonCodec<qx::QuotedPricePair>::read(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return fail(r.peek_invalid_type(kPairExpected));
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  SeqAccess seq;
  qx::QuotedPricePair out{};
  ReadStatus ret;
  // ret starts out as success, and testing it in the condition ends the loop at the first error.
  // For [7] the second turn finds no element and reports length 1.
  for (std::size_t i = 0; i < 2 && ret; ++i) {
    auto more = seq.has_next(r);
    if (!more) ret = fail(std::move(more.error()));
    else if (!*more) ret = fail(invalid_length(i, kPairExpected));
    else if (auto x = read_f64_json(r); !x) ret = fail(std::move(x.error()));
    else out[i] = *x;
  }
  // Balances enter on success and on failure alike, so the nesting count stays right for whatever
  // is read next.
  r.leave();
  auto end = end_seq(r);
  // An element's error takes precedence over one from closing the array, since it came first in
  // the text.
  if (!ret) return fail(r.fix(std::move(ret.error())));
  if (!end) return fail(std::move(end.error()));
  return out;
}

ReadResult<qx::QuotedPricePair> JsonCodec<qx::QuotedPricePair>::read(const JsonValue& v) {
  if (!v.is_array()) return fail(invalid_type(Unexpected::of(v), kPairExpected));
  const auto& a = v.as_array();
  qx::QuotedPricePair out{};
  for (std::size_t i = 0; i < 2; ++i) {
    // The length is tested as the elements are read, so ["x"] is refused for the string and not
    // for being short.
    if (i >= a.size()) return fail(invalid_length(i, kPairExpected));
    auto x = read_f64_value(a[i]);
    if (!x) return fail(std::move(x.error()));
    out[i] = *x;
  }
  // Tested after both numbers, as in the text reader, where surplus elements come to light only at
  // the end of the array.
  if (a.size() > 2) return fail(invalid_length(a.size(), "fewer elements in array"));
  return out;
}

}  // namespace qx::json
