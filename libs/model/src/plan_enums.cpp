/*
 * Reads and writes the sound and trigger policy enumerations, both as JSON text and as value
 * trees. Names are matched against fixed tables, and the position found is cast to the enumerator.
 * A sound is a bare string or a one-member object, while a policy carries its tag beside its data.
 * Since that tag may come after the data, the policy readers first collect everything else into a
 * PolicyRest and then let finish_trigger_policy interpret it. Text and value readers share that
 * last step, and the text side passes its errors through r.fix.
 */
#include "qx/model/plan_enums.hpp"

#include "plan_content.hpp"

namespace qx::json {

using plan_detail::Content;
using plan_detail::ContentMap;
using plan_detail::ContentSeq;

namespace {

// The position of a name is its value: readers cast the index to Sound::Kind and Sound::name casts
// back, so this order must match the enumerators.
constexpr std::array<std::string_view, 5> kSoundNames{"silent", "default", "bell", "glass", "custom"};
// Must remain the index of "custom" in kSoundNames; the readers compare with it to find the one
// sound that carries text.
constexpr std::size_t kCustom = 4;
// Indexed by TriggerRepeat in the same way, when reading and when writing, so reordering it alone
// would change the meaning of stored policies.
constexpr std::array<std::string_view, 3> kRepeatNames{"ONCE", "ONCE_PER_BAR", "COOLDOWN_SECONDS"};

std::span<const std::string_view> sound_names() { return {kSoundNames.data(), kSoundNames.size()}; }
std::span<const std::string_view> repeat_names() { return {kRepeatNames.data(), kRepeatNames.size()}; }

// The comparison is exact and case-sensitive: "bell" among the sound names gives 2, while "Bell"
// fails with an unknown variant error that lists the allowed names.
ReadResult<std::size_t> match_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return fail(unknown_variant(name, names));
}

// Used when "custom" arrives as a bare string, which leaves no place for the sound's text.
const std::string kUnitForNewtype = "invalid type: unit variant, expected newtype variant";

// The name of the string form; the reader stands on the opening quote.
ReadResult<std::size_t> read_variant_name_json(TextReader& r, std::span<const std::string_view> names) {
  r.eat();
  auto s = r.parse_string_body();
  if (!s) return fail(std::move(s.error()));
  auto i = match_name(*s, names);
  // match_name knows nothing of the reader, so its error goes through r.fix here; the value
  // readers return the same error as it is.
  if (!i) return fail(r.fix(std::move(i.error())));
  return i;
}

// The key of the one-member object form, after "{", and the colon after it.
ReadResult<std::size_t> read_variant_key_json(TextReader& r, std::span<const std::string_view> names) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing an object");
  // Tested before the quote check so that an empty object reports "expected value" and not "key
  // must be a string".
  if (c == '}') return r.fail_peek("expected value");
  if (c != '"') return r.fail_peek("key must be a string");
  auto i = read_variant_name_json(r, names);
  if (!i) return i;
  if (auto col = MapAccess::colon(r); !col) return fail(std::move(col.error()));
  return i;
}

// The closing brace of the one-member object form; a second member is refused.
ReadStatus close_variant_object(TextReader& r) {
  int c = r.skip_ws();
  if (c == '}') {
    r.eat();
    // Gives back the level that read_enum_text took with enter, so this function must only be
    // called with that level still held.
    r.leave();
    return {};
  }
  if (c < 0) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek("expected value");
}

// Reads a plan enumeration from text; `custom` receives the text of a custom sound
// (only the sound's reader passes it).
ReadResult<std::size_t> read_enum_text(TextReader& r, std::span<const std::string_view> names,
                                       std::string* custom) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '"') {
    auto i = read_variant_name_json(r, names);
    // A null `custom` switches this check off, because index 4 in another name table is just an
    // ordinary name. The test of `i` has to come first, as a failed result holds no index.
    if (i && custom && *i == kCustom) return fail(r.fix(ReadError::plain(kUnitForNewtype)));
    return i;
  }
  if (c != '{') return r.fail_peek("expected value");
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  auto i = read_variant_key_json(r, names);
  if (!i) return i;
  // What follows the colon depends on the variant: {"custom":"x"} needs a string, whereas the
  // other names go through the unit reader.
  if (custom && *i == kCustom) {
    auto s = read_string_json(r);
    if (!s) return fail(std::move(s.error()));
    *custom = std::move(*s);
  } else if (auto u = read_unit_variant_value_json(r); !u) {
    return fail(std::move(u.error()));
  }
  if (auto close = close_variant_object(r); !close) return fail(std::move(close.error()));
  return i;
}

// ---- trigger policy ----------------------------------------------------------

// The tag value: a JSON string naming the variant.
ReadResult<TriggerRepeat> read_trigger_policy_tag_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  // Other types are refused here because read_variant_name_json eats one byte without looking at
  // it and relies on that byte being the quote.
  if (c != '"') return fail(r.peek_invalid_type("variant identifier"));
  auto i = read_variant_name_json(r, repeat_names());
  if (!i) return fail(std::move(i.error()));
  return static_cast<TriggerRepeat>(*i);
}

// Value-tree counterpart of the text reader above; there is no reader, so errors carry no
// position.
ReadResult<TriggerRepeat> read_trigger_policy_tag_value(const JsonValue& v) {
  if (!v.is_string()) return fail(invalid_type(Unexpected::of(v), "variant identifier"));
  auto i = match_name(v.as_string(), repeat_names());
  if (!i) return fail(std::move(i.error()));
  return static_cast<TriggerRepeat>(*i);
}

// What a policy held beside its tag: the other members of the object form, or the
// elements after the tag of the array form.
struct PolicyRest {
  // Tells which of the two containers below is in use; the other one stays empty.
  bool is_seq = false;
  ContentMap members;
  ContentSeq elements;
};

// The two forms differ in strictness: extra members of an object are ignored, so
// {"repeat":"ONCE","x":1} is accepted, but ["ONCE",1] fails with length 1.
ReadStatus check_unit_policy_content(const PolicyRest& rest) {
  if (rest.is_seq && !rest.elements.empty())
    return fail(invalid_length(rest.elements.size(), "0 elements in sequence"));
  return {};
}

ReadResult<std::uint32_t> read_cooldown_seconds_content(const PolicyRest& rest) {
  if (rest.is_seq) {
    if (rest.elements.empty())
      return fail(invalid_length(0, "struct variant TriggerPolicy::CooldownSeconds with 1 element"));
    // The first element is checked before the count, so a wrong type is reported even if there are
    // too many elements. Counts leave out the tag: ["COOLDOWN_SECONDS",5,6] is reported as length
    // 2.
    auto s = plan_detail::read_u32_content(rest.elements.front());
    if (!s) return s;
    if (rest.elements.size() > 1) return fail(invalid_length(rest.elements.size(), "1 element in sequence"));
    return s;
  }
  // Optional rather than a plain 0, because 0 is an accepted cooldown and must differ from a
  // member that never appeared.
  std::optional<std::uint32_t> seconds;
  for (const auto& [key, value] : rest.members) {
    if (key != "cooldownSec") continue;
    // A second "cooldownSec" fails even when both values are equal, and before its value is looked
    // at. This depends on rest.members keeping repeated keys.
    if (seconds) return fail(duplicate_field("cooldownSec"));
    auto s = plan_detail::read_u32_content(value);
    if (!s) return s;
    seconds = *s;
  }
  if (!seconds) return fail(missing_field("cooldownSec"));
  return *seconds;
}

// The variant that the tag names, finished from what was held beside it.
ReadResult<TriggerPolicy> finish_trigger_policy(TriggerRepeat tag, const PolicyRest& rest) {
  if (tag != TriggerRepeat::CooldownSeconds) {
    if (auto st = check_unit_policy_content(rest); !st) return fail(std::move(st.error()));
    // Policies without a cooldown always get 0 here, whatever members stood beside the tag.
    return TriggerPolicy{tag, 0};
  }
  auto s = read_cooldown_seconds_content(rest);
  if (!s) return fail(std::move(s.error()));
  return TriggerPolicy::cooldown_seconds(*s);
}

// The members of an object after "{": "repeat" is the tag wherever it stands.
ReadResult<TriggerRepeat> collect_trigger_policy_object_json(TextReader& r, PolicyRest& rest) {
  // Empty until the tag is seen, which serves to detect both a repeated and a missing "repeat".
  std::optional<TriggerRepeat> tag;
  MapAccess map;
  for (;;) {
    auto key = map.next_key(r);
    if (!key) return fail(std::move(key.error()));
    if (!*key) break;
    if (**key == "repeat") {
      if (tag) return fail(r.fix(ReadError::plain(duplicate_field("repeat"))));
      if (auto col = MapAccess::colon(r); !col) return fail(std::move(col.error()));
      auto t = read_trigger_policy_tag_json(r);
      if (!t) return t;
      tag = *t;
      continue;
    }
    if (auto col = MapAccess::colon(r); !col) return fail(std::move(col.error()));
    auto v = plan_detail::read_content_json(r);
    if (!v) return fail(std::move(v.error()));
    // Held unread because the tag may still follow, as in
    // {"cooldownSec":30,"repeat":"COOLDOWN_SECONDS"}; only the tag decides whether this member
    // matters.
    rest.members.emplace_back(std::move(**key), std::move(*v));
  }
  // Returned without r.fix, since read_trigger_policy_json applies it to the tag's error.
  if (!tag) return fail(missing_field("repeat"));
  return *tag;
}

// The elements of an array after "[": the first one is the tag.
ReadResult<TriggerRepeat> collect_trigger_policy_array_json(TextReader& r, PolicyRest& rest) {
  rest.is_seq = true;
  SeqAccess seq;
  auto first = seq.has_next(r);
  if (!first) return fail(std::move(first.error()));
  // An empty array counts as a policy without a tag and gets the same error as an object lacking
  // "repeat".
  if (!*first) return fail(missing_field("repeat"));
  auto tag = read_trigger_policy_tag_json(r);
  if (!tag) return tag;
  for (;;) {
    auto more = seq.has_next(r);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto v = plan_detail::read_content_json(r);
    if (!v) return fail(std::move(v.error()));
    rest.elements.push_back(std::move(*v));
  }
  return tag;
}

}  // namespace

// ---- sound -------------------------------------------------------------------------

void write_sound_json(std::string& out, const Sound& s) {
  // Only a custom sound needs the object form, such as {"custom":"x"}; the others are written as a
  // bare name, which read_sound_json accepts back.
  if (s.is_custom()) {
    out.append("{\"custom\":");
    write_string(out, s.custom_name());
    out.push_back('}');
    return;
  }
  write_string(out, s.name());
}

JsonValue write_sound_json_value(const Sound& s) {
  if (s.is_custom()) {
    JsonObject o;
    o.insert_or_assign("custom", JsonValue(s.custom_name()));
    return JsonValue(std::move(o));
  }
  return JsonValue(std::string(s.name()));
}

ReadResult<std::size_t> read_plan_enum_json(TextReader& r, std::span<const std::string_view> names) {
  // The null pointer turns off the handling of custom text, so every name in the caller's table is
  // read as a plain unit variant.
  return read_enum_text(r, names, nullptr);
}

ReadResult<Sound> read_sound_json(TextReader& r) {
  std::string custom;
  auto i = read_enum_text(r, sound_names(), &custom);
  if (!i) return fail(std::move(i.error()));
  // The local string was filled by read_enum_text only for this index; for other sounds it is
  // still empty and is not used.
  if (*i == kCustom) return Sound::custom(std::move(custom));
  return Sound::of(static_cast<Sound::Kind>(*i));
}

ReadResult<Sound> read_sound_value(const JsonValue& v) {
  if (v.is_string()) {
    auto i = match_name(v.as_string(), sound_names());
    if (!i) return fail(std::move(i.error()));
    if (*i == kCustom) return fail(kUnitForNewtype);
    return Sound::of(static_cast<Sound::Kind>(*i));
  }
  if (v.is_object()) {
    const auto& o = v.as_object();
    // The size test also protects the begin() below, which must not be dereferenced on an empty
    // object.
    if (o.size() != 1) return fail(invalid_value(Unexpected::map(), "map with a single key"));
    const auto& [key, val] = *o.begin();
    auto i = match_name(key, sound_names());
    if (!i) return fail(std::move(i.error()));
    if (*i == kCustom) {
      if (!val.is_string()) return fail(invalid_type(Unexpected::of(val), "a string"));
      return Sound::custom(val.as_string());
    }
    // For the plain sounds the object form may hold only null: {"bell":null} is accepted and
    // {"bell":1} is an invalid type.
    if (!val.is_null()) return fail(invalid_type(Unexpected::of(val), "unit"));
    return Sound::of(static_cast<Sound::Kind>(*i));
  }
  return fail(invalid_type(Unexpected::of(v), "string or map"));
}

// ---- trigger policy ------------------------------------------------------------

void write_trigger_policy_json(std::string& out, const TriggerPolicy& p) {
  out.append("{\"repeat\":");
  write_string(out, kRepeatNames[static_cast<std::size_t>(p.repeat)]);
  // The cooldown is written for its own variant only, as in
  // {"repeat":"COOLDOWN_SECONDS","cooldownSec":30}; for the others any number left in cooldownSec
  // is not written.
  if (p.repeat == TriggerRepeat::CooldownSeconds) {
    out.append(",\"cooldownSec\":");
    write_u64(out, p.cooldownSec);
  }
  out.push_back('}');
}

ReadResult<TriggerPolicy> read_trigger_policy_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{' && c != '[') return fail(r.peek_invalid_type("internally tagged enum TriggerPolicy"));
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  PolicyRest rest;
  // The opening byte kept in c selects the collector here and the matching end function below, so
  // c must not be reassigned in between.
  auto tag = c == '{' ? collect_trigger_policy_object_json(r, rest) : collect_trigger_policy_array_json(r, rest);
  // Leaving and closing happen before either result is examined, so the level is returned even if
  // collecting failed. When both tag and end hold errors, the tag's is reported because it is
  // tested first.
  r.leave();
  auto end = c == '{' ? end_map(r) : end_seq(r);
  if (!tag) return fail(r.fix(std::move(tag.error())));
  if (!end) return fail(std::move(end.error()));
  auto p = finish_trigger_policy(*tag, rest);
  // finish_trigger_policy also serves the value reader and has no access to the text, so its
  // errors go through r.fix here.
  if (!p) return fail(r.fix(std::move(p.error())));
  return p;
}

ReadResult<TriggerPolicy> read_trigger_policy_value(const JsonValue& v) {
  PolicyRest rest;
  std::optional<TriggerRepeat> tag;
  if (v.is_object()) {
    for (const auto& [key, x] : v.as_object()) {
      if (key == "repeat") {
        auto t = read_trigger_policy_tag_value(x);
        if (!t) return fail(std::move(t.error()));
        // No check for a repeat is needed, unlike in the text reader, because the keys of a parsed
        // object are already unique.
        tag = *t;
      } else {
        rest.members.emplace_back(key, plan_detail::content_of(x));
      }
    }
  } else if (v.is_array()) {
    rest.is_seq = true;
    const auto& a = v.as_array();
    // An empty array leaves the tag unset and so ends in the missing "repeat" error below.
    if (!a.empty()) {
      auto t = read_trigger_policy_tag_value(a.front());
      if (!t) return fail(std::move(t.error()));
      tag = *t;
      // Starts at 1 because element 0 was the tag; elements therefore holds only what follows it,
      // just as the text reader fills it.
      for (std::size_t i = 1; i < a.size(); ++i) rest.elements.push_back(plan_detail::content_of(a[i]));
    }
  } else {
    return fail(invalid_type(Unexpected::of(v), "internally tagged enum TriggerPolicy"));
  }
  if (!tag) return fail(missing_field("repeat"));
  return finish_trigger_policy(*tag, rest);
}

JsonValue JsonCodec<TriggerPolicy>::to_value(const TriggerPolicy& v) {
  JsonObject o;
  o.insert_or_assign("repeat", JsonValue(std::string(kRepeatNames[static_cast<std::size_t>(v.repeat)])));
  if (v.repeat == TriggerRepeat::CooldownSeconds) o.insert_or_assign("cooldownSec", JsonValue::from_u64(v.cooldownSec));
  return JsonValue(std::move(o));
}

}  // namespace qx::json

namespace qx {

// The view points into a constant table of literals, so it stays valid after the Sound is gone.
// For a custom sound it is "custom", not the sound's text.
std::string_view Sound::name() const { return json::kSoundNames[static_cast<std::size_t>(kind_)]; }

}  // namespace qx
