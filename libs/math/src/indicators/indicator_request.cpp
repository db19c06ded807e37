/*
 * Reads lists of indicator requests, each a kind with optional parameters, from parsed JSON values
 * or straight from JSON text. The value readers build requests and word what is wrong; the text
 * readers build the same requests from slices of the text but answer nothing on a fault; a third
 * set only tells why a text would be refused. The argument reader tries the text first and goes to
 * the value readers when that fails. The routes mirror each other, so a change to the accepted
 * shapes, limits or order of checks has to be made in each of them.
 */
#include "qx/math/indicator_request.hpp"

#include "qx/model/json_members.hpp"
#include "qx/model/refusals.hpp"

namespace qx {

namespace {

// The size is checked before anything is copied. The values are taken as they are, with no look at
// their names or types; those are judged when a spec is made from the request.
json::ReadResult<IndicatorParamMap> read_params(const json::JsonValue& v) {
  if (!v.is_object()) return json::fail(json::invalid_type(json::Unexpected::of(v), "a map"));
  if (v.as_object().size() > kMostIndicatorParams)
    return json::fail_with(too_many_indicator_params(v.as_object().size()));
  IndicatorParamMap out;
  for (const auto& [k, x] : v.as_object()) out.emplace(k, x);
  return out;
}

struct RequestCodec {
  static json::ReadResult<IndicatorSpecRequest> read(const json::JsonValue& v) {
    return read_indicator_spec_request_value(v);
  }
};

}  // namespace

json::ReadResult<IndicatorKind> read_indicator_kind_value(const json::JsonValue& v) {
  if (!v.is_string()) return json::fail(json::invalid_type(json::Unexpected::of(v), "a string"));
  auto kind = IndicatorKind::parse(v.as_string());
  if (!kind) return json::fail_with(kind.error().refusal());
  return std::move(*kind);
}

// Accepts an object such as {"kind": "SMA", "params": {"period": 20}} or an array such as ["SMA",
// {"period": 20}]. Parameters may be left out in both forms, which leaves the map empty, and
// object members with other names are ignored.
json::ReadResult<IndicatorSpecRequest> read_indicator_spec_request_value(const json::JsonValue& v) {
  IndicatorSpecRequest out;
  if (v.is_object()) {
    // Serves only as a mark that the member was met, since `out.kind` alone cannot tell a kind
    // that was read from a default one.
    const json::JsonValue* kind = nullptr;
    // Members are met in key order: "kind" before "params".
    for (const auto& [key, x] : v.as_object()) {
      if (key == "kind") {
        auto k = read_indicator_kind_value(x);
        if (!k) return json::fail(std::move(k.error()));
        out.kind = std::move(*k);
        kind = &x;
      } else if (key == "params") {
        auto p = read_params(x);
        if (!p) return json::fail(std::move(p.error()));
        out.params = std::move(*p);
      }
    }
    // Checked after the loop, so bad parameters are reported ahead of a missing kind.
    if (!kind) return json::fail(json::missing_field("kind"));
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty()) return json::fail(json::invalid_length(0, json::struct_with_elements("IndicatorSpecRequest", 2)));
    if (a.size() > 2) return json::fail(json::invalid_length(a.size(), "fewer elements in array"));
    auto k = read_indicator_kind_value(a[0]);
    if (!k) return json::fail(std::move(k.error()));
    out.kind = std::move(*k);
    if (a.size() == 2) {
      auto p = read_params(a[1]);
      if (!p) return json::fail(std::move(p.error()));
      out.params = std::move(*p);
    }
    return out;
  }
  return json::fail(json::invalid_type(json::Unexpected::of(v), "struct IndicatorSpecRequest"));
}

namespace {

// "invalid type: <what the text holds>, expected <expected>".
std::string invalid_type_in(std::string_view value, std::string_view expected) {
  json::TextReader r(value);
  r.skip_ws();
  return r.peek_invalid_type(expected).message;
}

// Answers none when the text reads as a known kind. The slice must start at the value itself, as
// the first character decides whether it is a string.
std::optional<Refusal> kind_text_reason(std::string_view value) {
  if (value.empty() || value.front() != '"') return invalid_type_in(value, "a string");
  json::TextReader r(value);
  auto text = json::JsonCodec<std::string>::read(r);
  if (!text) return text.error().message;
  if (auto kind = IndicatorKind::parse(*text); !kind) return kind.error().refusal();
  return std::nullopt;
}

// Looks only at the opening brace and the number of members. The single values are not judged,
// just as the value reader does not judge them.
std::optional<Refusal> params_text_reason(std::string_view value) {
  if (value.empty() || value.front() != '{') return invalid_type_in(value, "a map");
  if (const auto n = json::count_members(value); n > kMostIndicatorParams) return too_many_indicator_params(n);
  return std::nullopt;
}

// Where a request's kind and parameters lie in its text: the object form's members (the
// last of equal keys counts), or the array form's first two items and how many it has.
struct RequestParts {
  // Views into the text handed to request_parts, valid only as long as that text is.
  std::optional<std::string_view> kind, params;
  std::size_t items = 0;  // of the array form
};

// The item must not be empty and must start with '{' or '['; both callers look at the first
// character before they call. Parts that are absent stay unset.
RequestParts request_parts(std::string_view item) {
  RequestParts out;
  if (item.front() == '{') {
    (void)json::for_each_member(item, [&](std::string_view key, std::size_t at, std::size_t end) {
      // Plain assignment, so a later member with the same key replaces an earlier one.
      if (key == "kind") out.kind = item.substr(at, end - at);
      else if (key == "params") out.params = item.substr(at, end - at);
      return true;
    });
    return out;
  }
  json::TextReader r(item);
  (void)r.enter();
  r.eat();
  json::SeqAccess seq;
  for (;;) {
    auto more = seq.has_next(r);
    // A fault in the text ends the walk without a word, leaving what was gathered so far. The
    // callers have already skipped over the whole item once, which is where such a fault shows.
    if (!more || !*more) break;
    r.skip_ws();
    const std::size_t at = r.index();
    if (!r.skip_value(false)) break;
    // Items past the second are counted but not kept: ["SMA", {}, 1] gives a kind, parameters and
    // a count of 3, by which the callers refuse it.
    if (out.items < 2) (out.items == 0 ? out.kind : out.params) = item.substr(at, r.index() - at);
    ++out.items;
  }
  return out;
}

// One request's text, checked in the order read_indicator_spec_request_value checks it.
std::optional<Refusal> request_text_reason(std::string_view item) {
  if (item.front() == '{') {
    // "kind" is met before "params".
    const auto parts = request_parts(item);
    if (parts.kind)
      if (auto why = kind_text_reason(*parts.kind)) return why;
    if (parts.params)
      if (auto why = params_text_reason(*parts.params)) return why;
    // Comes after the parameters' check to match the value reader, which notices a missing kind
    // only once all members were met.
    if (!parts.kind) return json::missing_field("kind");
    return std::nullopt;
  }
  if (item.front() == '[') {
    const auto parts = request_parts(item);
    if (parts.items == 0) return json::invalid_length(0, json::struct_with_elements("IndicatorSpecRequest", 2));
    if (parts.items > 2) return json::invalid_length(parts.items, "fewer elements in array");
    // The kind is set here, because at least one item was counted.
    if (auto why = kind_text_reason(*parts.kind)) return why;
    if (parts.params)
      if (auto why = params_text_reason(*parts.params)) return why;
    return std::nullopt;
  }
  return invalid_type_in(item, "struct IndicatorSpecRequest");
}

}  // namespace

Refusal too_many_indicator_requests(std::size_t count) {
  return refusals::too_many_indicator_requests(std::to_string(count), std::to_string(kMostIndicatorRequests));
}

Refusal too_many_indicator_params(std::size_t count) {
  return refusals::too_many_indicator_params(std::to_string(count), std::to_string(kMostIndicatorParams));
}

// Answers none when the list would be accepted, else the first reason against it. It walks the
// text without building any requests.
std::optional<Refusal> indicator_spec_list_text_reason(std::string_view text) {
  json::TextReader r(text);
  if (r.skip_ws() != '[') return r.peek_invalid_type("a sequence").message;
  (void)r.enter();
  r.eat();
  json::SeqAccess seq;
  for (std::size_t count = 0;; ++count) {
    auto more = seq.has_next(r);
    if (!more) return more.error().message;
    if (!*more) {
      // The limit is tested at the closing bracket, so a fault in an item is reported before the
      // list's length, as read_indicator_spec_list_arg does.
      if (count > kMostIndicatorRequests) return too_many_indicator_requests(count);
      return std::nullopt;
    }
    r.skip_ws();
    const std::size_t at = r.index();
    if (auto skipped = r.skip_value(false); !skipped) return skipped.error().message;
    // The slice runs from the value's first character to just past its last, so the item has no
    // blanks around it.
    if (auto why = request_text_reason(text.substr(at, r.index() - at))) return why;
  }
}

namespace {

// A parameter's value as the parameter readers use it: they read numbers, texts and
// flags, and tell a list or a map only by its kind, so one of those is kept empty.
std::optional<json::JsonValue> param_from_text(std::string_view value) {
  json::TextReader r(value);
  switch (r.skip_ws()) {
    // A list or map is not parsed at all, so a deeply filled parameter costs nothing here.
    case '[': return json::JsonValue(json::JsonArray{});
    case '{': return json::JsonValue(json::JsonObject{});
    default: break;
  }
  auto v = json::parse_json(value);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Answers none both for too many members and for a value that does not parse; the caller need not
// tell them apart, since the value readers then find the reason.
std::optional<IndicatorParamMap> params_from_text(std::string_view object) {
  if (json::count_members(object) > kMostIndicatorParams) return std::nullopt;
  IndicatorParamMap out;
  bool read = true;
  const bool walked = json::for_each_member(object, [&](std::string_view key, std::size_t at, std::size_t end) {
    auto v = param_from_text(object.substr(at, end - at));
    // Records the failure and returns false to the walk in one step.
    if (!v) return read = false;
    // Overwrites on purpose: the last of equal keys counts, as in request_parts.
    out.insert_or_assign(std::string(key), std::move(*v));
    return true;
  });
  if (!walked || !read) return std::nullopt;
  return out;
}

// Builds what read_indicator_spec_request_value would build, but gives none for every kind of
// fault.
std::optional<IndicatorSpecRequest> request_from_text(std::string_view item) {
  const auto kind_of = [](std::string_view text) -> std::optional<IndicatorKind> {
    auto name = read_whole_text<std::string>(text);
    if (!name) return std::nullopt;
    auto kind = IndicatorKind::parse(*name);
    if (!kind) return std::nullopt;
    return std::move(*kind);
  };
  if (item.front() != '{' && item.front() != '[') return std::nullopt;
  const auto parts = request_parts(item);
  if (item.front() == '[' && parts.items > 2) return std::nullopt;
  const auto& kind = parts.kind;
  const auto& params = parts.params;
  IndicatorSpecRequest out;
  // This also catches the empty array form, whose parts hold no kind.
  if (!kind) return std::nullopt;
  auto k = kind_of(*kind);
  if (!k) return std::nullopt;
  out.kind = std::move(*k);
  if (params) {
    auto p = params_from_text(*params);
    if (!p) return std::nullopt;
    out.params = std::move(*p);
  }
  return out;
}

// The list read straight from its text, an item at a time; none when any of it does
// not read, for the value readers to word why.
std::optional<std::vector<IndicatorSpecRequest>> spec_list_from_text(std::string_view text) {
  json::TextReader r(text);
  if (r.skip_ws() != '[' || !r.enter()) return std::nullopt;
  r.eat();
  json::SeqAccess seq;
  std::vector<IndicatorSpecRequest> out;
  for (;;) {
    auto more = seq.has_next(r);
    if (!more) return std::nullopt;
    if (!*more) break;
    r.skip_ws();
    const std::size_t at = r.index();
    if (!r.skip_value(false)) return std::nullopt;
    auto request = request_from_text(text.substr(at, r.index() - at));
    if (!request) return std::nullopt;
    out.push_back(std::move(*request));
  }
  r.eat();  // the closing bracket
  // Text after the list makes the whole reading fail; a negative result means the end was reached.
  if (r.skip_ws() >= 0) return std::nullopt;
  return out;
}

}  // namespace

// The requests come back in the order of the list. A failure names the command and the "specs"
// argument, whichever route found it.
tl::expected<std::vector<IndicatorSpecRequest>, ArgumentError> read_indicator_spec_list_arg(
    std::string_view command, const CommandPayload& payload) {
  // A page's list stays its text: a parameter nobody reads, or a long list, costs no
  // value tree many times its size.
  const auto too_long = [&](std::size_t count) {
    return tl::unexpected(ArgumentError::invalid_value(command, "specs", too_many_indicator_requests(count)));
  };
  // When the text is there but does not read, nothing is reported yet: control falls through to
  // the value route below, which meets the same fault and words it.
  if (auto text = payload.argument_text("specs"))
    if (auto read = spec_list_from_text(*text)) {
      // A list that read well but is too long is refused at once, with the same error the value
      // route would give.
      if (read->size() > kMostIndicatorRequests) return too_long(read->size());
      return std::move(*read);
    }
  auto v = command_argument_lookup(command, "specs", payload);
  if (!v) return tl::unexpected(v.error().as_invalid_args(command, "specs"));
  const json::JsonValue& list = **v;
  if (!list.is_array())
    return tl::unexpected(
        ArgumentError::invalid_value(command, "specs", json::invalid_type(json::Unexpected::of(list), "a sequence")));
  std::vector<IndicatorSpecRequest> out;
  for (const auto& e : list.as_array()) {
    auto r = RequestCodec::read(e);
    // Stops at the first bad item; the requests read before it are dropped.
    if (!r) return tl::unexpected(ArgumentError::invalid_value(command, "specs", r.error().refusal()));
    out.push_back(std::move(*r));
  }
  if (out.size() > kMostIndicatorRequests) return too_long(out.size());
  return out;
}

}  // namespace qx
