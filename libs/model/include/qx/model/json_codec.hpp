#pragma once
// Records described once. A record's JSON form is fixed by a `RecordTraits<T>`
// specialisation that lists its fields (key, member, codec, default, how an absent
// value is written); one generic reader and writer walk that description for all
// five forms: text, value tree, and reading from text or a parsed value, each as an
// object or an array.
//
//   template <> struct qx::json::RecordTraits<SessionRule> {
//     static constexpr std::string_view name = "SessionRule";
//     static constexpr bool deny_unknown = false;        // optional, default false
//     static constexpr bool free_skip = false;           // optional, default false
//     static constexpr auto fields = std::make_tuple(
//         field("kind", &SessionRule::kind),
//         field("start", &SessionRule::start),
//         field("end", &SessionRule::end));
//   };
//
// Field options (chainable, constexpr):
//   .or_default()          missing key / array end -> value-initialised member
//   .or_default(fn)        missing -> fn() (a captureless lambda)
//   .omit_if_absent()      an empty optional leaves the key out instead of null
//   .omit_if(pred)         pred(member) true leaves the key out
//   .codec<C>()            read and write the member with codec C instead of JsonCodec<M>
//
// `free_skip`: the value of an ignored key is skipped without taking any of the nesting
// budget, whatever its depth (the skip is iterative, so this costs no stack).
//
// A `std::optional` member without a default is absent when its key is missing from an
// object, but needs its element (null or a value) in the array form.
//
// Enumerations: `EnumTraits<E>` with `names` (declaration order, E's values are 0..N-1).
// Other value types specialise `JsonCodec<T>` with:
//   static void write(std::string& out, const T&);
//   static JsonValue to_value(const T&);
//   static ReadResult<T> read(TextReader&);
//   static ReadResult<T> read(const JsonValue&);
// A codec returns position-less errors for its own messages; the enclosing record
// gives them a position, as every other reader does.
//
// Compiled once: the reader and writer of a record in a shared header are declared
// `QX_JSON_EXTERN_RECORD(T)` right after its description and instantiated by
// `QX_JSON_INSTANTIATE_RECORD(qx::T)` in the record's own source file. Every other
// file calls them out of line instead of compiling (and inlining) the whole nested
// record tree again, which made single files take minutes to build.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qx/model/json_read.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/json_write.hpp"

namespace qx::json {

template <class T, class Enable = void>
struct JsonCodec;

template <class T>
struct RecordTraits;

template <class E>
struct EnumTraits;

template <class T>
concept Record = requires { RecordTraits<T>::fields; RecordTraits<T>::name; };

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumTraits<E>::names; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- field description ------------------------------------------------------

template <class Owner, class M, class Codec = JsonCodec<M>>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec_type = Codec;

  std::string_view key;
  M Owner::*member;
  bool has_default = false;
  M (*make_default)() = nullptr;  // nullptr with has_default: value-initialised
  bool (*skip)(const M&) = nullptr;

  constexpr Field or_default() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  constexpr Field or_default(M (*fn)()) const {
    Field f = *this;
    f.has_default = true;
    f.make_default = fn;
    return f;
  }
  constexpr Field omit_if(bool (*pred)(const M&)) const {
    Field f = *this;
    f.skip = pred;
    return f;
  }
  constexpr Field omit_if_absent() const
    requires is_optional<M>::value
  {
    return omit_if([](const M& m) { return !m.has_value(); });
  }
  template <class C>
  constexpr Field<Owner, M, C> codec() const {
    return Field<Owner, M, C>{key, member, has_default, make_default, skip};
  }

  M default_value() const { return make_default ? make_default() : M{}; }
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member) {
  return Field<Owner, M>{key, member};
}

// ---- scalar codecs ------------------------------------------------------------

template <>
struct JsonCodec<bool> {
  static void write(std::string& out, bool v) { write_bool(out, v); }
  static JsonValue to_value(bool v) { return JsonValue(v); }
  static ReadResult<bool> read(TextReader& r) { return read_bool_json(r); }
  static ReadResult<bool> read(const JsonValue& v) { return read_bool_value(v); }
};

template <>
struct JsonCodec<std::string> {
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
  static ReadResult<std::string> read(TextReader& r) { return read_string_json(r); }
  static ReadResult<std::string> read(const JsonValue& v) { return read_string_value(v); }
};

template <>
struct JsonCodec<std::uint8_t> {
  static void write(std::string& out, std::uint8_t v) { write_u64(out, v); }
  static JsonValue to_value(std::uint8_t v) { return JsonValue::from_u64(v); }
  static ReadResult<std::uint8_t> read(TextReader& r) { return read_u8_json(r); }
  static ReadResult<std::uint8_t> read(const JsonValue& v) { return read_u8_value(v); }
};

template <>
struct JsonCodec<std::uint16_t> {
  static void write(std::string& out, std::uint16_t v) { write_u64(out, v); }
  static JsonValue to_value(std::uint16_t v) { return JsonValue::from_u64(v); }
  static ReadResult<std::uint16_t> read(TextReader& r) { return read_u16_json(r); }
  static ReadResult<std::uint16_t> read(const JsonValue& v) { return read_u16_value(v); }
};

template <>
struct JsonCodec<std::uint32_t> {
  static void write(std::string& out, std::uint32_t v) { write_u64(out, v); }
  static JsonValue to_value(std::uint32_t v) { return JsonValue::from_u64(v); }
  static ReadResult<std::uint32_t> read(TextReader& r) { return read_u32_json(r); }
  static ReadResult<std::uint32_t> read(const JsonValue& v) { return read_u32_value(v); }
};

template <>
struct JsonCodec<std::uint64_t> {
  static void write(std::string& out, std::uint64_t v) { write_u64(out, v); }
  static JsonValue to_value(std::uint64_t v) { return JsonValue::from_u64(v); }
  static ReadResult<std::uint64_t> read(TextReader& r) { return read_u64_json(r); }
  static ReadResult<std::uint64_t> read(const JsonValue& v) { return read_u64_value(v); }
};

// An unsigned 64-bit count read with the expected text "usize".
struct UsizeCodec {
  static void write(std::string& out, std::uint64_t v) { write_u64(out, v); }
  static JsonValue to_value(std::uint64_t v) { return JsonValue::from_u64(v); }
  static ReadResult<std::uint64_t> read(TextReader& r) { return read_usize_json(r); }
  static ReadResult<std::uint64_t> read(const JsonValue& v) { return read_usize_value(v); }
};

template <>
struct JsonCodec<std::int32_t> {
  static void write(std::string& out, std::int32_t v) { write_i64(out, v); }
  static JsonValue to_value(std::int32_t v) { return JsonValue::from_i64(v); }
  static ReadResult<std::int32_t> read(TextReader& r) { return read_i32_json(r); }
  static ReadResult<std::int32_t> read(const JsonValue& v) { return read_i32_value(v); }
};

template <>
struct JsonCodec<std::int64_t> {
  static void write(std::string& out, std::int64_t v) { write_i64(out, v); }
  static JsonValue to_value(std::int64_t v) { return JsonValue::from_i64(v); }
  static ReadResult<std::int64_t> read(TextReader& r) { return read_i64_json(r); }
  static ReadResult<std::int64_t> read(const JsonValue& v) { return read_i64_value(v); }
};

template <>
struct JsonCodec<double> {
  static void write(std::string& out, double v) { write_f64(out, v); }
  static JsonValue to_value(double v) { return JsonValue::from_f64(v); }
  static ReadResult<double> read(TextReader& r) { return read_f64_json(r); }
  static ReadResult<double> read(const JsonValue& v) { return read_f64_value(v); }
};

template <>
struct JsonCodec<float> {
  static void write(std::string& out, float v) { write_f32(out, v); }
  static JsonValue to_value(float v) { return f32_to_value(v); }
  static ReadResult<float> read(TextReader& r) { return read_f32_json(r); }
  static ReadResult<float> read(const JsonValue& v) { return read_f32_value(v); }
};

template <>
struct JsonCodec<JsonValue> {
  static void write(std::string& out, const JsonValue& v) { write_json_value_text(v, out); }
  static JsonValue to_value(const JsonValue& v) { return v; }
  static ReadResult<JsonValue> read(TextReader& r) { return read_value_json(r); }
  static ReadResult<JsonValue> read(const JsonValue& v) { return ReadResult<JsonValue>(tl::in_place, v); }
};

// A value carried as the JSON text it came in, for values the core only passes along:
// their tree would be many times the size of the text (a slot per value, a block per
// array and object), and many small blocks are slow to give back. Read, it is checked
// and kept as it stood (spacing, key order, spelling of numbers and escapes); written,
// it goes out the same. Made by hand, it must hold one well-formed JSON value.
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

template <>
struct JsonCodec<JsonText> {
  static void write(std::string& out, const JsonText& v) { out.append(v.text); }
  static JsonValue to_value(const JsonText& v) {
    auto parsed = parse_json(v.text);
    return parsed ? std::move(*parsed) : JsonValue();
  }
  static ReadResult<JsonText> read(TextReader& r) {
    auto text = read_value_text_json(r);
    if (!text) return fail(std::move(text.error()));
    return JsonText{std::move(*text)};
  }
  static ReadResult<JsonText> read(const JsonValue& v) {
    JsonText t;
    write_json_value_text(v, t.text);
    return t;
  }
};

// ---- optional, list, set, map, pair -------------------------------------------

// Absent is null; a present value as the inner codec has it.
template <class T, class Inner = JsonCodec<T>>
struct OptionalCodec {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Inner::write(out, *v);
    else write_null(out);
  }
  static JsonValue to_value(const std::optional<T>& v) { return v ? Inner::to_value(*v) : JsonValue(); }
  static ReadResult<std::optional<T>> read(TextReader& r) {
    auto is_null = read_null_if_present(r);
    if (!is_null) return fail(std::move(is_null.error()));
    if (*is_null) return std::optional<T>{};
    auto v = Inner::read(r);
    if (!v) return fail(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static ReadResult<std::optional<T>> read(const JsonValue& v) {
    if (v.is_null()) return std::optional<T>{};
    auto x = Inner::read(v);
    if (!x) return fail(std::move(x.error()));
    return std::optional<T>(std::move(*x));
  }
};
template <class T>
struct JsonCodec<std::optional<T>> : OptionalCodec<T> {};

namespace detail {
// Reads an array with `read_elem` per element; shared by lists and sets.
template <class Elem, class Add>
ReadStatus read_array_json(TextReader& r, Add&& add) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return fail(r.peek_invalid_type("a sequence"));
  if (auto e = r.enter(); !e) return e;
  r.eat();
  SeqAccess seq;
  ReadStatus ret;
  for (;;) {
    // A long list of numbers holds no string, where a stopped reader would stop.
    if (r.stopped()) { ret = r.fail_peek("reading stopped"); break; }
    auto more = seq.has_next(r);
    if (!more) { ret = fail(std::move(more.error())); break; }
    if (!*more) break;
    auto v = Elem::read(r);
    if (!v) { ret = fail(std::move(v.error())); break; }
    add(std::move(*v));
  }
  r.leave();
  auto end = end_seq(r);
  if (!ret) return fail(r.fix(std::move(ret.error())));
  if (!end) return end;
  return {};
}
// The elements after the one just read, up to the array's closing bracket, counted on a
// copy of the reader: the reader itself stays where it is. None counted when they do
// not skip (the reading then finds why).
std::size_t elements_left(const TextReader& r);
}  // namespace detail

template <class T, class Elem = JsonCodec<T>>
struct ListCodec {
  static constexpr std::size_t kCountAheadFrom = 1024;
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      Elem::write(out, v[i]);
    }
    out.push_back(']');
  }
  static JsonValue to_value(const std::vector<T>& v) {
    JsonArray a;
    a.reserve(v.size());
    for (const auto& x : v) a.push_back(Elem::to_value(x));
    return JsonValue(std::move(a));
  }
  static ReadResult<std::vector<T>> read(TextReader& r) {
    std::vector<T> out;
    auto st = detail::read_array_json<Elem>(r, [&](T&& x) {
      // A long list (a drawing's anchors, a batch) takes the room of what is left of it at
      // once, counted ahead from its text, rather than growing by doubling: that would
      // hold up to twice its elements, and the old and new room together while it grows.
      if (out.size() == out.capacity() && out.size() >= kCountAheadFrom) out.reserve(out.size() + 1 + detail::elements_left(r));
      out.push_back(std::move(x));
    });
    if (!st) return fail(std::move(st.error()));
    return out;
  }
  static ReadResult<std::vector<T>> read(const JsonValue& v) {
    if (!v.is_array()) return fail(invalid_type(Unexpected::of(v), "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
      auto x = Elem::read(e);
      if (!x) return fail(std::move(x.error()));
      out.push_back(std::move(*x));
    }
    return out;
  }
};
template <class T>
struct JsonCodec<std::vector<T>> : ListCodec<T> {};

// An ordered set of texts: an array of strings in ascending byte order.
template <>
struct JsonCodec<std::set<std::string>> {
  static void write(std::string& out, const std::set<std::string>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& s : v) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, s);
    }
    out.push_back(']');
  }
  static JsonValue to_value(const std::set<std::string>& v) {
    JsonArray a;
    for (const auto& s : v) a.emplace_back(s);
    return JsonValue(std::move(a));
  }
  static ReadResult<std::set<std::string>> read(TextReader& r) {
    std::set<std::string> out;
    auto st = detail::read_array_json<JsonCodec<std::string>>(r, [&](std::string&& x) { out.insert(std::move(x)); });
    if (!st) return fail(std::move(st.error()));
    return out;
  }
  static ReadResult<std::set<std::string>> read(const JsonValue& v) {
    if (!v.is_array()) return fail(invalid_type(Unexpected::of(v), "a sequence"));
    std::set<std::string> out;
    for (const auto& e : v.as_array()) {
      auto x = read_string_value(e);
      if (!x) return fail(std::move(x.error()));
      out.insert(std::move(*x));
    }
    return out;
  }
};

// An ordered map keyed by text: an object in ascending key order; a key that comes
// again replaces the earlier value.
template <class V, class Elem = JsonCodec<V>>
struct MapCodec {
  static void write(std::string& out, const std::map<std::string, V>& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      Elem::write(out, v);
    }
    out.push_back('}');
  }
  static JsonValue to_value(const std::map<std::string, V>& m) {
    JsonObject o;
    for (const auto& [k, v] : m) o.insert_or_assign(k, Elem::to_value(v));
    return JsonValue(std::move(o));
  }
  static ReadResult<std::map<std::string, V>> read(TextReader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return fail(r.peek_invalid_type("a map"));
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    r.eat();
    std::map<std::string, V> out;
    MapAccess map;
    ReadStatus ret;
    for (;;) {
      auto key = map.next_key(r);
      if (!key) { ret = fail(std::move(key.error())); break; }
      if (!*key) break;
      if (auto col = MapAccess::colon(r); !col) { ret = col; break; }
      auto v = Elem::read(r);
      if (!v) { ret = fail(std::move(v.error())); break; }
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
    r.leave();
    auto end = end_map(r);
    if (!ret) return fail(r.fix(std::move(ret.error())));
    if (!end) return fail(std::move(end.error()));
    return out;
  }
  static ReadResult<std::map<std::string, V>> read(const JsonValue& v) {
    if (!v.is_object()) return fail(invalid_type(Unexpected::of(v), "a map"));
    std::map<std::string, V> out;
    for (const auto& [k, x] : v.as_object()) {
      auto e = Elem::read(x);
      if (!e) return fail(std::move(e.error()));
      out.emplace(k, std::move(*e));
    }
    return out;
  }
};
template <class V>
struct JsonCodec<std::map<std::string, V>> : MapCodec<V> {};

// A pair as a two-element array (expected text "a tuple of size 2").
template <class A, class B, class CA = JsonCodec<A>, class CB = JsonCodec<B>>
struct PairCodec {
  static void write(std::string& out, const std::pair<A, B>& p) {
    out.push_back('[');
    CA::write(out, p.first);
    out.push_back(',');
    CB::write(out, p.second);
    out.push_back(']');
  }
  static JsonValue to_value(const std::pair<A, B>& p) {
    JsonArray a;
    a.push_back(CA::to_value(p.first));
    a.push_back(CB::to_value(p.second));
    return JsonValue(std::move(a));
  }
  static ReadResult<std::pair<A, B>> read(TextReader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '[') return fail(r.peek_invalid_type("a tuple of size 2"));
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    r.eat();
    SeqAccess seq;
    std::pair<A, B> out{};
    ReadStatus ret = [&]() -> ReadStatus {
      auto m = seq.has_next(r);
      if (!m) return fail(std::move(m.error()));
      if (!*m) return fail(invalid_length(0, "a tuple of size 2"));
      auto a = CA::read(r);
      if (!a) return fail(std::move(a.error()));
      out.first = std::move(*a);
      m = seq.has_next(r);
      if (!m) return fail(std::move(m.error()));
      if (!*m) return fail(invalid_length(1, "a tuple of size 2"));
      auto b = CB::read(r);
      if (!b) return fail(std::move(b.error()));
      out.second = std::move(*b);
      return {};
    }();
    r.leave();
    auto end = end_seq(r);
    if (!ret) return fail(r.fix(std::move(ret.error())));
    if (!end) return fail(std::move(end.error()));
    return out;
  }
  static ReadResult<std::pair<A, B>> read(const JsonValue& v) {
    if (!v.is_array()) return fail(invalid_type(Unexpected::of(v), "a tuple of size 2"));
    const auto& a = v.as_array();
    if (a.size() < 2) return fail(invalid_length(a.size(), "a tuple of size 2"));
    if (a.size() > 2) return fail(invalid_length(a.size(), "fewer elements in array"));
    auto x = CA::read(a[0]);
    if (!x) return fail(std::move(x.error()));
    auto y = CB::read(a[1]);
    if (!y) return fail(std::move(y.error()));
    return std::pair<A, B>(std::move(*x), std::move(*y));
  }
};
template <class A, class B>
struct JsonCodec<std::pair<A, B>> : PairCodec<A, B> {};

// ---- enumerations ---------------------------------------------------------------

template <class E>
constexpr std::string_view enum_name(E e) {
  return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}

template <NamedEnum E>
struct JsonCodec<E> {
  static std::span<const std::string_view> names() {
    return std::span<const std::string_view>(EnumTraits<E>::names.data(), EnumTraits<E>::names.size());
  }
  static void write(std::string& out, E v) { write_string(out, enum_name(v)); }
  static JsonValue to_value(E v) { return JsonValue(std::string(enum_name(v))); }
  static ReadResult<E> read(TextReader& r) {
    auto i = read_enum_json(r, names());
    if (!i) return fail(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static ReadResult<E> read(const JsonValue& v) {
    auto i = read_enum_value(v, names());
    if (!i) return fail(std::move(i.error()));
    return static_cast<E>(*i);
  }
};

// Exact name lookup, for enumerations that also travel as plain words.
template <NamedEnum E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto& n = EnumTraits<E>::names;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (n[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// ---- records ------------------------------------------------------------------------

namespace detail {

template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  std::apply([&](const auto&... fs) {
    std::size_t i = 0;
    (f(fs, i++), ...);
  }, t);
}

// Visits field i of the tuple at run time; returns false when i is out of range.
template <class Tuple, class F>
bool visit_field(const Tuple& t, std::size_t i, F&& f) {
  bool hit = false;
  for_each_field(t, [&](const auto& fd, std::size_t j) {
    if (j == i) {
      hit = true;
      f(fd);
    }
  });
  return hit;
}

template <class T>
constexpr bool deny_unknown() {
  if constexpr (requires { RecordTraits<T>::deny_unknown; }) return RecordTraits<T>::deny_unknown;
  else return false;
}

template <class T>
constexpr bool free_skip() {
  if constexpr (requires { RecordTraits<T>::free_skip; }) return RecordTraits<T>::free_skip;
  else return false;
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(RecordTraits<T>::fields)>>;
}

template <class T>
const std::array<std::string_view, field_count<T>()>& field_keys() {
  static const auto keys = [] {
    std::array<std::string_view, field_count<T>()> k{};
    for_each_field(RecordTraits<T>::fields, [&](const auto& fd, std::size_t i) { k[i] = fd.key; });
    return k;
  }();
  return keys;
}

template <class T>
int find_field(std::string_view key) {
  const auto& keys = field_keys<T>();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

// Settles fields that were not given, in declaration order.
template <class T>
ReadStatus settle_missing(T& out, const std::array<bool, field_count<T>()>& seen) {
  ReadStatus st;
  for_each_field(RecordTraits<T>::fields, [&](const auto& fd, std::size_t i) {
    if (!st || seen[i]) return;
    using M = typename std::decay_t<decltype(fd)>::member_type;
    if (fd.has_default) out.*(fd.member) = fd.default_value();
    else if constexpr (is_optional<M>::value) out.*(fd.member) = std::nullopt;
    else st = fail(missing_field(fd.key));
  });
  return st;
}

}  // namespace detail

template <Record T>
void write_record(std::string& out, const T& v) {
  out.push_back('{');
  ObjectWriter w(out);
  detail::for_each_field(RecordTraits<T>::fields, [&](const auto& fd, std::size_t) {
    const auto& m = v.*(fd.member);
    if (fd.skip && fd.skip(m)) return;
    using C = typename std::decay_t<decltype(fd)>::codec_type;
    C::write(w.member(fd.key), m);
  });
  out.push_back('}');
}

template <Record T>
JsonValue record_to_value(const T& v) {
  ObjectBuilder b;
  detail::for_each_field(RecordTraits<T>::fields, [&](const auto& fd, std::size_t) {
    const auto& m = v.*(fd.member);
    if (fd.skip && fd.skip(m)) return;
    using C = typename std::decay_t<decltype(fd)>::codec_type;
    b.set(fd.key, C::to_value(m));
  });
  return std::move(b).finish();
}

// The object form from text, after "{" was eaten and the nesting unit taken.
template <Record T>
ReadStatus read_record_members_json(TextReader& r, T& out) {
  constexpr std::size_t N = detail::field_count<T>();
  std::array<bool, N> seen{};
  MapAccess map;
  for (;;) {
    auto key = map.next_key(r);
    if (!key) return fail(std::move(key.error()));
    if (!*key) break;
    int idx = detail::find_field<T>(**key);
    if (idx < 0) {
      if constexpr (detail::deny_unknown<T>()) {
        const auto& keys = detail::field_keys<T>();
        if constexpr (N == 0) return fail("unknown field `" + **key + "`, there are no fields");
        else return fail(unknown_field(**key, std::span<const std::string_view>(keys.data(), keys.size())));
      }
      if (auto c = MapAccess::colon(r); !c) return c;
      if (auto s = r.skip_value(!detail::free_skip<T>()); !s) return s;
      continue;
    }
    if (seen[idx]) return fail(duplicate_field(**key));
    seen[idx] = true;
    if (auto c = MapAccess::colon(r); !c) return c;
    ReadStatus st;
    detail::visit_field(RecordTraits<T>::fields, static_cast<std::size_t>(idx), [&](const auto& fd) {
      using C = typename std::decay_t<decltype(fd)>::codec_type;
      auto v = C::read(r);
      if (!v) st = fail(std::move(v.error()));
      else out.*(fd.member) = std::move(*v);
    });
    if (!st) return st;
  }
  return detail::settle_missing(out, seen);
}

// The array form from text, after "[" was eaten and the nesting unit taken.
template <Record T>
ReadStatus read_record_elements_json(TextReader& r, T& out) {
  constexpr std::size_t N = detail::field_count<T>();
  SeqAccess seq;
  ReadStatus st;
  detail::for_each_field(RecordTraits<T>::fields, [&](const auto& fd, std::size_t i) {
    if (!st) return;
    auto more = seq.has_next(r);
    if (!more) { st = fail(std::move(more.error())); return; }
    if (!*more) {
      if (fd.has_default) out.*(fd.member) = fd.default_value();
      else st = fail(invalid_length(i, struct_with_elements(RecordTraits<T>::name, N)));
      return;
    }
    using C = typename std::decay_t<decltype(fd)>::codec_type;
    auto v = C::read(r);
    if (!v) st = fail(std::move(v.error()));
    else out.*(fd.member) = std::move(*v);
  });
  return st;
}

template <Record T>
ReadResult<T> read_record_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[' && c != '{') return fail(r.peek_invalid_type(std::string("struct ") + std::string(RecordTraits<T>::name)));
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  T out{};
  ReadStatus ret = c == '[' ? read_record_elements_json(r, out) : read_record_members_json(r, out);
  r.leave();
  ReadStatus end = c == '[' ? end_seq(r) : end_map(r);
  if (!ret) return fail(r.fix(std::move(ret.error())));
  if (!end) return fail(std::move(end.error()));
  return out;
}

template <Record T>
ReadResult<T> read_record_value(const JsonValue& v) {
  constexpr std::size_t N = detail::field_count<T>();
  T out{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& member : v.as_object()) {
      const std::string& key = member.first;
      const JsonValue& x = member.second;
      int idx = detail::find_field<T>(key);
      if (idx < 0) {
        if constexpr (detail::deny_unknown<T>()) {
          const auto& keys = detail::field_keys<T>();
          if constexpr (N == 0) return fail("unknown field `" + key + "`, there are no fields");
          else return fail(unknown_field(key, std::span<const std::string_view>(keys.data(), keys.size())));
        }
        continue;
      }
      seen[idx] = true;
      ReadStatus st;
      detail::visit_field(RecordTraits<T>::fields, static_cast<std::size_t>(idx), [&](const auto& fd) {
        using C = typename std::decay_t<decltype(fd)>::codec_type;
        auto r = C::read(x);
        if (!r) st = fail(std::move(r.error()));
        else out.*(fd.member) = std::move(*r);
      });
      if (!st) return fail(std::move(st.error()));
    }
    if (auto st = detail::settle_missing(out, seen); !st) return fail(std::move(st.error()));
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    ReadStatus st;
    detail::for_each_field(RecordTraits<T>::fields, [&](const auto& fd, std::size_t i) {
      if (!st) return;
      if (i >= a.size()) {
        if (fd.has_default) out.*(fd.member) = fd.default_value();
        else st = fail(invalid_length(i, struct_with_elements(RecordTraits<T>::name, N)));
        return;
      }
      using C = typename std::decay_t<decltype(fd)>::codec_type;
      auto r = C::read(a[i]);
      if (!r) st = fail(std::move(r.error()));
      else out.*(fd.member) = std::move(*r);
    });
    if (!st) return fail(std::move(st.error()));
    if (a.size() > N) return fail(invalid_length(a.size(), "fewer elements in array"));
    return out;
  }
  return fail(invalid_type(Unexpected::of(v), std::string("struct ") + std::string(RecordTraits<T>::name)));
}

template <Record T>
struct JsonCodec<T> {
  static constexpr bool described = true;  // read and written from its description
  static void write(std::string& out, const T& v) { write_record(out, v); }
  static JsonValue to_value(const T& v) { return record_to_value(v); }
  static ReadResult<T> read(TextReader& r) { return read_record_json<T>(r); }
  static ReadResult<T> read(const JsonValue& v) { return read_record_value<T>(v); }
};

// ---- the value tree's text, written from the record ---------------------------------------

// What `write_json_value_text(to_value(v))` prints, written without the tree: the members
// of every record in byte order of their keys, a 32-bit float as the 64-bit number it
// widens to, a number that is not finite as null. A tree costs many times its text (a
// slot per value, a block per member), which a large record stored as its tree's text
// (a drawing's payload) would pay on every save. Members read and written by a codec of
// their own still go through their own small tree.
namespace detail {

template <class T>
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<T>> : std::true_type {};

template <Record T>
const std::array<std::size_t, field_count<T>()>& fields_in_key_order() {
  static const auto order = [] {
    std::array<std::size_t, field_count<T>()> o{};
    const auto& keys = field_keys<T>();
    for (std::size_t i = 0; i < o.size(); ++i) {
      std::size_t j = i;
      for (; j > 0 && keys[i] < keys[o[j - 1]]; --j) o[j] = o[j - 1];
      o[j] = i;
    }
    return o;
  }();
  return order;
}

}  // namespace detail

template <class M>
void write_tree_text(std::string& out, const M& v) {
  if constexpr (Record<M> && requires { JsonCodec<M>::described; }) {
    out.push_back('{');
    bool first = true;
    for (const std::size_t i : detail::fields_in_key_order<M>()) {
      detail::visit_field(RecordTraits<M>::fields, i, [&](const auto& fd) {
        using F = std::decay_t<decltype(fd)>;
        const auto& m = v.*(fd.member);
        if (fd.skip && fd.skip(m)) return;
        if (!first) out.push_back(',');
        first = false;
        write_string(out, fd.key);
        out.push_back(':');
        if constexpr (std::is_same_v<typename F::codec_type, JsonCodec<typename F::member_type>>)
          write_tree_text(out, m);
        else
          write_json_value_text(F::codec_type::to_value(m), out);
      });
    }
    out.push_back('}');
  } else if constexpr (is_optional<M>::value) {
    if (v) write_tree_text(out, *v);
    else write_null(out);
  } else if constexpr (detail::is_list<M>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      write_tree_text(out, v[i]);
    }
    out.push_back(']');
  } else if constexpr (std::is_same_v<M, float>) {
    write_f64(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, double> || std::is_integral_v<M> ||
                       NamedEnum<M>) {
    JsonCodec<M>::write(out, v);
  } else {
    write_json_value_text(JsonCodec<M>::to_value(v), out);
  }
}

// ---- one instantiation per record -------------------------------------------------------

#define QX_JSON_RECORD_READERS_(prefix, T)                                                           \
  prefix auto ::qx::json::read_record_members_json<T>(::qx::json::TextReader&, T&)->::qx::json::ReadStatus; \
  prefix auto ::qx::json::read_record_elements_json<T>(::qx::json::TextReader&, T&)                 \
      ->::qx::json::ReadStatus;                                                                     \
  prefix auto ::qx::json::read_record_json<T>(::qx::json::TextReader&)->::qx::json::ReadResult<T>;  \
  prefix auto ::qx::json::read_record_value<T>(const ::qx::json::JsonValue&)->::qx::json::ReadResult<T>;
#define QX_JSON_RECORD_FUNCTIONS_(prefix, T)                                                         \
  QX_JSON_RECORD_READERS_(prefix, T)                                                                 \
  prefix void ::qx::json::write_record<T>(std::string&, const T&);                                  \
  prefix auto ::qx::json::record_to_value<T>(const T&)->::qx::json::JsonValue;

// In the header, inside the namespace of the record's description, before any use.
#define QX_JSON_EXTERN_RECORD(T) QX_JSON_RECORD_FUNCTIONS_(extern template, T)
// In exactly one source file, at global scope, with the fully qualified name.
#define QX_JSON_INSTANTIATE_RECORD(T) QX_JSON_RECORD_FUNCTIONS_(template, T)
// The same for records that are only ever read (their members may have no writer).
#define QX_JSON_EXTERN_RECORD_READER(T) QX_JSON_RECORD_READERS_(extern template, T)
#define QX_JSON_INSTANTIATE_RECORD_READER(T) QX_JSON_RECORD_READERS_(template, T)

// ---- whole documents ------------------------------------------------------------------

template <class T, class C = JsonCodec<T>>
std::string to_json(const T& v) {
  std::string out = new_sink();
  C::write(out, v);
  return out;
}

template <class T, class C = JsonCodec<T>>
JsonValue to_value(const T& v) {
  return C::to_value(v);
}

// One value of type T from a whole text, then only white space.
template <class T, class C = JsonCodec<T>>
ReadResult<T> from_json(std::string_view text) {
  TextReader r(text);
  auto v = C::read(r);
  if (!v) return v;
  if (auto e = r.end(); !e) return fail(std::move(e.error()));
  return v;
}

template <class T, class C = JsonCodec<T>>
ReadResult<T> from_value(const JsonValue& v) {
  return C::read(v);
}

}  // namespace qx::json
