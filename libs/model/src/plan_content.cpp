/*
 * Builds a Content tree either from text through a TextReader or from an already parsed JsonValue,
 * and takes a u32 back out of one. read_content_json chooses a branch by the first byte after
 * whitespace, and read_seq and read_map call it again for each child, so nesting in the text
 * becomes recursion here. A failure at any depth is passed up and the partly built tree is
 * dropped. content_of makes the same walk over a value tree and has no failure path.
 */
#include "plan_content.hpp"

namespace qx::plan_detail {

using json::fail;
using json::JsonKind;
using json::ReadResult;
using json::TextReader;
using json::Unexpected;

Content Content::number(const json::JsonValue& n) {
  Content c;
  switch (n.kind()) {
    case JsonKind::Unsigned: c.v_ = n.as_u64(); break;
    case JsonKind::Negative: c.v_ = n.as_i64(); break;
    default: c.v_ = n.number_as_f64(); break;
  }
  return c;
}

// The integer alternatives are tried first, so the last line is reached by a number only when it
// is held as a double. Integers beyond 2^53 may be rounded.
double Content::number_as_f64() const {
  if (auto* u = as_unsigned()) return static_cast<double>(*u);
  if (auto* i = as_negative()) return static_cast<double>(*i);
  return *as_float();
}

// Null is what remains once the other alternatives have been ruled out, so a new alternative in v_
// needs its own line here or it would be described as null.
Unexpected Content::describe() const {
  if (auto* b = as_bool()) return Unexpected::boolean(*b);
  if (auto* u = as_unsigned()) return Unexpected::unsigned_int(*u);
  if (auto* i = as_negative()) return Unexpected::signed_int(*i);
  if (auto* f = as_float()) return Unexpected::floating(*f);
  if (auto* s = as_string()) return Unexpected::string(*s);
  if (as_seq()) return Unexpected::sequence();
  if (as_map()) return Unexpected::map();
  return Unexpected::null();
}

namespace {

ReadResult<Content> read_seq(TextReader& r) {
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  ContentSeq seq;
  json::SeqAccess access;
  // Errors inside the loop are kept in ret rather than returned at once, so that leave runs on
  // both ways out and the level taken by enter is given back.
  json::ReadStatus ret;
  for (;;) {
    auto more = access.has_next(r);
    if (!more) { ret = fail(std::move(more.error())); break; }
    if (!*more) break;
    auto v = read_content_json(r);
    if (!v) { ret = fail(std::move(v.error())); break; }
    seq.push_back(std::move(*v));
  }
  r.leave();
  if (!ret) return fail(std::move(ret.error()));
  // Reached only when the elements were read without error, so an element's own error is never
  // replaced by one about the closing bracket.
  if (auto end = json::end_seq(r); !end) return fail(std::move(end.error()));
  return Content(std::move(seq));
}

ReadResult<Content> read_map(TextReader& r) {
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  ContentMap map;
  json::MapAccess access;
  json::ReadStatus ret;
  for (;;) {
    auto key = access.next_key(r);
    if (!key) { ret = fail(std::move(key.error())); break; }
    if (!*key) break;
    if (auto c = json::MapAccess::colon(r); !c) { ret = c; break; }
    auto v = read_content_json(r);
    if (!v) { ret = fail(std::move(v.error())); break; }
    // Appends without looking the key up: {"a":1,"a":2} gives two pairs, which lets a later reader
    // notice the repeat.
    map.emplace_back(std::move(**key), std::move(*v));
  }
  r.leave();
  if (!ret) return fail(std::move(ret.error()));
  if (auto end = json::end_map(r); !end) return fail(std::move(end.error()));
  return Content(std::move(map));
}

}  // namespace

ReadResult<Content> read_content_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  switch (c) {
    case 'n':
      r.eat();
      // The first letter is already eaten, so only the rest of the word is matched.
      if (auto e = r.parse_ident("ull"); !e) return fail(std::move(e.error()));
      return Content();
    case 't':
      r.eat();
      if (auto e = r.parse_ident("rue"); !e) return fail(std::move(e.error()));
      return Content(true);
    case 'f':
      r.eat();
      if (auto e = r.parse_ident("alse"); !e) return fail(std::move(e.error()));
      return Content(false);
    case '"': {
      r.eat();
      auto s = r.parse_string_body();
      if (!s) return fail(std::move(s.error()));
      return Content(std::move(*s));
    }
    case '[': return read_seq(r);
    case '{': return read_map(r);
    default:
      // Nothing is eaten before parse_number, which must see the sign or first digit itself. Text
      // such as +1 or .5 falls through to "expected value".
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = r.parse_number();
        if (!n) return fail(std::move(n.error()));
        return Content::number(*n);
      }
      return r.fail_peek("expected value");
  }
}

Content content_of(const json::JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::Null: return Content();
    case JsonKind::Bool: return Content(v.as_bool());
    case JsonKind::Unsigned:
    case JsonKind::Negative:
    case JsonKind::Float: return Content::number(v);
    case JsonKind::String: return Content(v.as_string());
    case JsonKind::Array: {
      ContentSeq seq;
      seq.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) seq.push_back(content_of(e));
      return Content(std::move(seq));
    }
    case JsonKind::Object: {
      ContentMap map;
      map.reserve(v.as_object().size());
      for (const auto& [k, x] : v.as_object()) map.emplace_back(k, content_of(x));
      return Content(std::move(map));
    }
  }
  return Content();
}

ReadResult<std::uint32_t> read_u32_content(const Content& c) {
  if (auto* u = c.as_unsigned()) {
    // The range is tested in 64 bits before the cast narrows it; without the test 4294967296 would
    // turn into 0.
    if (*u <= 4294967295ull) return static_cast<std::uint32_t>(*u);
    return fail(json::invalid_value(Unexpected::unsigned_int(*u), "u32"));
  }
  // A negative integer is the right type with a wrong value, so -1 is reported as an invalid
  // value, while a double or a string is reported as an invalid type below.
  if (auto* i = c.as_negative()) return fail(json::invalid_value(Unexpected::signed_int(*i), "u32"));
  return fail(json::invalid_type(c.describe(), "u32"));
}

}  // namespace qx::plan_detail
