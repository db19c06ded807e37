/*
 * Reads and writes conditions and operands, whose JSON carries no tag to tell the forms apart.
 * Readers first buffer the value as Content, from text or from a JsonValue, and then try each form
 * in turn: group before test, and reference before number. A form that does not fit answers with
 * nothing, and just the outermost reader turns that into an error. Conditions nest, so reading,
 * writing and the finiteness check all recurse through groups. The text writers and the JsonValue
 * writers produce the same members and must be kept in step.
 */
#include "qx/model/plan_condition.hpp"

#include <cmath>

#include "plan_content.hpp"

namespace qx::json {

using plan_detail::Content;

namespace {

const std::string kConditionMismatch = "data did not match any variant of untagged enum Condition";
const std::string kOperandMismatch = "data did not match any variant of untagged enum Operand";

// ---- the forms, tried on a buffered value -------------------------------------
// Each form answers with nothing when the value is not of its shape; why it is not is
// never shown, because the caller goes on to the next form or gives the one message
// of the untagged value.

template <class E>
std::optional<E> read_unit_name_content(const Content& c) {
  // The index of the name becomes the enum value, so the names must stand in the order of the
  // enumerators. Both "AND" and {"AND": null} are accepted.
  const auto& names = EnumTraits<E>::names;
  auto match = [&](const std::string& s) -> std::optional<E> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return static_cast<E>(i);
    return std::nullopt;
  };
  if (auto* s = c.as_string()) return match(*s);
  if (auto* m = c.as_map()) {
    // The size is tested first, because front() needs a map that is not empty.
    if (m->size() != 1 || !m->front().second.is_null()) return std::nullopt;
    return match(m->front().first);
  }
  return std::nullopt;
}

std::optional<Operand> read_operand_reference_content(const Content& c) {
  auto* m = c.as_map();
  if (!m) return std::nullopt;
  const std::string* text = nullptr;
  for (const auto& [key, value] : *m) {
    // Refuses any other key, and also a second "ref", since text is set by then.
    if (key != "ref" || text) return std::nullopt;
    text = value.as_string();
    if (!text) return std::nullopt;
  }
  // Reached for an empty map, which has no "ref" at all.
  if (!text) return std::nullopt;
  auto ref = ValueRef::parse(*text);
  if (!ref) return std::nullopt;
  return Operand::reference(std::move(*ref));
}

std::optional<Operand> read_operand_number_content(const Content& c) {
  auto* m = c.as_map();
  if (!m || m->size() != 1 || m->front().first != "value" || !m->front().second.is_number()) return std::nullopt;
  return Operand::number(m->front().second.number_as_f64());
}

// The two forms ask for different keys, so no value can fit both and the order does not change the
// result.
std::optional<Operand> read_operand_content(const Content& c) {
  if (auto o = read_operand_reference_content(c)) return o;
  return read_operand_number_content(c);
}

// Declared ahead because a group reads its members through this function, which in turn tries the
// group form.
std::optional<Condition> read_nested_condition_content(const Content& c);

std::optional<Condition> read_condition_group_content(const Content& c) {
  auto* m = c.as_map();
  if (!m) return std::nullopt;
  // An empty optional also means "not seen yet", which is how a repeated key is caught below.
  std::optional<Logic> op;
  std::optional<std::vector<Condition>> conditions;
  for (const auto& [key, value] : *m) {
    if (key == "op") {
      if (op) return std::nullopt;
      op = read_unit_name_content<Logic>(value);
      if (!op) return std::nullopt;
    } else if (key == "conditions") {
      if (conditions) return std::nullopt;
      auto* seq = value.as_seq();
      if (!seq) return std::nullopt;
      std::vector<Condition> list;
      list.reserve(seq->size());
      // One member that fits no form refuses the whole group. An empty list passes.
      for (const auto& element : *seq) {
        auto member = read_nested_condition_content(element);
        if (!member) return std::nullopt;
        list.push_back(std::move(*member));
      }
      conditions = std::move(list);
    } else {
      return std::nullopt;
    }
  }
  if (!op || !conditions) return std::nullopt;
  return Condition::group(*op, std::move(*conditions));
}

std::optional<Condition> read_condition_test_content(const Content& c) {
  auto* m = c.as_map();
  if (!m) return std::nullopt;
  enum : unsigned { kType = 1, kLeft = 2, kRight = 4, kUpper = 8, kAbs = 16, kPct = 32 };
  // One bit per key seen, used both to refuse repeats and to check for the required keys at the
  // end.
  unsigned seen = 0;
  // Keys that may be missing leave the defaults of Test in place.
  Condition::Test t;
  auto take = [&](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  for (const auto& [key, value] : *m) {
    if (key == "type") {
      if (!take(kType)) return std::nullopt;
      auto type = read_unit_name_content<Comparison>(value);
      if (!type) return std::nullopt;
      t.type = *type;
    } else if (key == "left" || key == "right") {
      if (!take(key == "left" ? kLeft : kRight)) return std::nullopt;
      auto o = read_operand_content(value);
      if (!o) return std::nullopt;
      (key == "left" ? t.left : t.right) = std::move(*o);
    } else if (key == "upper") {
      if (!take(kUpper)) return std::nullopt;
      // Null counts as absent, but the bit is already set, so a second "upper" is still refused.
      if (value.is_null()) continue;
      auto o = read_operand_content(value);
      if (!o) return std::nullopt;
      t.upper = std::move(*o);
    } else if (key == "toleranceAbs" || key == "tolerancePct") {
      if (!take(key == "toleranceAbs" ? kAbs : kPct) || !value.is_number()) return std::nullopt;
      (key == "toleranceAbs" ? t.toleranceAbs : t.tolerancePct) = value.number_as_f64();
    } else {
      return std::nullopt;
    }
  }
  // type, left and right are required, which makes 1 + 2 + 4 = 7. With type and left alone, seen
  // is 3 and the value is refused. The upper bound and the tolerances may be missing whatever the
  // type.
  if ((seen & (kType | kLeft | kRight)) != (kType | kLeft | kRight)) return std::nullopt;
  return Condition::test(std::move(t));
}

// The key sets of the two forms do not overlap and each refuses unknown keys, so a value that
// mixes "op" with "left" fits neither.
std::optional<Condition> read_nested_condition_content(const Content& c) {
  if (auto g = read_condition_group_content(c)) return g;
  return read_condition_test_content(c);
}

// ---- writers ----------------------------------------------------------------------

const std::string_view kComparisonNames[] = {"GT", "LT", "BETWEEN", "CROSS_UP", "CROSS_DOWN", "TOUCH"};
// This table and the one above are indexed by the enum's number, so they must follow the order of
// the enumerators and have a name for each.
const std::string_view kLogicNames[] = {"AND", "OR", "SEQUENCE"};

}  // namespace

void write_operand_json(std::string& out, const Operand& o) {
  if (auto* r = o.as_reference()) {
    out.append("{\"ref\":");
    write_value_ref_json(out, r->ref);
  } else {
    out.append("{\"value\":");
    // An operand that is not a reference is taken to be a number, without a test. A non-finite
    // value comes out as null.
    write_f64(out, o.as_number()->value);
  }
  out.push_back('}');
}

void write_condition_json(std::string& out, const Condition& c) {
  out.push_back('{');
  ObjectWriter w(out);
  if (auto* g = c.as_group()) {
    write_string(w.member("op"), kLogicNames[static_cast<std::size_t>(g->op)]);
    // This is the same string as out; the nested calls append to it with writers of their own, so
    // their commas do not mix with those of w.
    std::string& s = w.member("conditions");
    s.push_back('[');
    for (std::size_t i = 0; i < g->conditions.size(); ++i) {
      if (i) s.push_back(',');
      write_condition_json(s, g->conditions[i]);
    }
    s.push_back(']');
  } else {
    const auto& t = *c.as_test();
    write_string(w.member("type"), kComparisonNames[static_cast<std::size_t>(t.type)]);
    write_operand_json(w.member("left"), t.left);
    write_operand_json(w.member("right"), t.right);
    // A missing upper bound is left out, not written as null; the reader takes both. The
    // tolerances are written every time.
    if (t.upper) write_operand_json(w.member("upper"), *t.upper);
    write_f64(w.member("toleranceAbs"), t.toleranceAbs);
    write_f64(w.member("tolerancePct"), t.tolerancePct);
  }
  out.push_back('}');
}

JsonValue write_operand_json_value(const Operand& o) {
  JsonObject obj;
  if (auto* r = o.as_reference()) obj.insert_or_assign("ref", write_value_ref_json_value(r->ref));
  else obj.insert_or_assign("value", JsonValue::from_f64(o.as_number()->value));
  return JsonValue(std::move(obj));
}

JsonValue write_condition_json_value(const Condition& c) {
  ObjectBuilder b;
  if (auto* g = c.as_group()) {
    // Wrapped in a std::string because the table holds string_views.
    b.set("op", JsonValue(std::string(kLogicNames[static_cast<std::size_t>(g->op)])));
    JsonArray members;
    members.reserve(g->conditions.size());
    for (const auto& m : g->conditions) members.push_back(write_condition_json_value(m));
    b.set("conditions", JsonValue(std::move(members)));
  } else {
    const auto& t = *c.as_test();
    b.set("type", JsonValue(std::string(kComparisonNames[static_cast<std::size_t>(t.type)])));
    b.set("left", write_operand_json_value(t.left));
    b.set("right", write_operand_json_value(t.right));
    if (t.upper) b.set("upper", write_operand_json_value(*t.upper));
    b.set("toleranceAbs", JsonValue::from_f64(t.toleranceAbs));
    b.set("tolerancePct", JsonValue::from_f64(t.tolerancePct));
  }
  return std::move(b).finish();
}

void write_json_field_condition(ObjectWriter& w, std::string_view key, const Condition& c) {
  write_condition_json(w.member(key), c);
}

void write_json_field_opt_condition(ObjectWriter& w, std::string_view key, const std::optional<Condition>& c) {
  if (c) write_condition_json(w.member(key), *c);
  else write_null(w.member(key));
}

void write_json_field_operand(ObjectWriter& w, std::string_view key, const Operand& o) {
  write_operand_json(w.member(key), o);
}

void write_json_field_opt_operand(ObjectWriter& w, std::string_view key, const std::optional<Operand>& o) {
  if (o) write_operand_json(w.member(key), *o);
  else write_null(w.member(key));
}

// A reference counts as finite, since its value is not known here.
bool operand_is_finite(const Operand& o) {
  auto* n = o.as_number();
  return !n || std::isfinite(n->value);
}

// Stops at the first number that write_f64 would turn into null. where receives just the key
// inside the failing test, such as "left", with no path through the groups; it may be null and is
// left untouched when all is finite.
bool condition_is_finite(const Condition& c, std::string* where) {
  auto report = [&](std::string_view key) {
    if (where) *where = key;
    return false;
  };
  if (auto* g = c.as_group()) {
    for (const auto& m : g->conditions)
      if (!condition_is_finite(m, where)) return false;
    return true;
  }
  const auto& t = *c.as_test();
  if (!operand_is_finite(t.left)) return report("left");
  if (!operand_is_finite(t.right)) return report("right");
  if (t.upper && !operand_is_finite(*t.upper)) return report("upper");
  if (!std::isfinite(t.toleranceAbs)) return report("toleranceAbs");
  if (!std::isfinite(t.tolerancePct)) return report("tolerancePct");
  return true;
}

// ---- readers --------------------------------------------------------------------

ReadResult<Condition> read_condition_json(TextReader& r) {
  // The text is read once into a buffer, because a form that fails could not hand back what it had
  // consumed from the reader.
  auto c = plan_detail::read_content_json(r);
  if (!c) return fail(std::move(c.error()));
  auto cond = read_nested_condition_content(*c);
  if (!cond) return fail(r.fix(ReadError::plain(kConditionMismatch)));
  return std::move(*cond);
}

ReadResult<std::optional<Condition>> read_opt_condition_json(TextReader& r) {
  // Three outcomes: a read error, a null that gives an empty optional, or another value that is
  // still to be read.
  auto is_null = read_null_if_present(r);
  if (!is_null) return fail(std::move(is_null.error()));
  if (*is_null) return std::optional<Condition>{};
  auto c = read_condition_json(r);
  if (!c) return fail(std::move(c.error()));
  return std::optional<Condition>(std::move(*c));
}

ReadResult<Operand> read_operand_json(TextReader& r) {
  auto c = plan_detail::read_content_json(r);
  if (!c) return fail(std::move(c.error()));
  auto o = read_operand_content(*c);
  if (!o) return fail(r.fix(ReadError::plain(kOperandMismatch)));
  return std::move(*o);
}

ReadResult<std::optional<Operand>> read_opt_operand_json(TextReader& r) {
  auto is_null = read_null_if_present(r);
  if (!is_null) return fail(std::move(is_null.error()));
  if (*is_null) return std::optional<Operand>{};
  auto o = read_operand_json(r);
  if (!o) return fail(std::move(o.error()));
  return std::optional<Operand>(std::move(*o));
}

ReadResult<Condition> read_condition_value(const JsonValue& v) {
  // Converting to Content first lets trees and text go through the same forms, so both accept the
  // same shapes.
  auto cond = read_nested_condition_content(plan_detail::content_of(v));
  if (!cond) return fail(kConditionMismatch);
  return std::move(*cond);
}

ReadResult<Operand> read_operand_value(const JsonValue& v) {
  auto o = read_operand_content(plan_detail::content_of(v));
  if (!o) return fail(kOperandMismatch);
  return std::move(*o);
}

ReadResult<std::optional<Operand>> read_opt_operand_value(const JsonValue& v) {
  if (v.is_null()) return std::optional<Operand>{};
  auto o = read_operand_value(v);
  if (!o) return fail(std::move(o.error()));
  return std::optional<Operand>(std::move(*o));
}

}  // namespace qx::json
