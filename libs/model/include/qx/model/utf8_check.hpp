#pragma once
// Refusing text that would not read back. The JSON writers copy a string's bytes as they
// are, while the reader refuses a string that is not well-formed UTF-8; a caller in C++
// can hand over any bytes. A record written for storage is therefore checked first, so
// that what is saved can always be loaded.
//
//   auto text = json::to_json_utf8_checked(plan);
//   if (!text) return refuse("plan text `" + text.error().field + "` is not valid UTF-8");

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "qx/model/json_codec.hpp"
#include "qx/model/record_error.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::json {

// Where the first text of a value tree that is not well-formed UTF-8 stands: "name",
// "scaleIns[0].label", "tags[2]"; an object key that is not gives the path of its object.
// None when every string and key is well-formed.
std::optional<std::string> first_ill_formed_text(const JsonValue& value);

// The compact text of a record, or a NotUtf8 error whose `field` is the path of its first
// text that is not well-formed UTF-8 ("`<path>` is not valid UTF-8"); callers name the
// record in their own text. The text holds every string as given, so one scan of it
// decides; the path is looked for only when that scan fails.
template <class T, class C = JsonCodec<T>>
tl::expected<std::string, RecordError> to_json_utf8_checked(const T& v) {
  std::string text = to_json<T, C>(v);
  if (unicode::is_well_formed_utf8(text)) return text;
  std::string path = first_ill_formed_text(C::to_value(v)).value_or(std::string());
  std::string why = "`" + path + "` is not valid UTF-8";
  return tl::unexpected(RecordError::not_utf8(std::move(why), std::move(path)));
}

}  // namespace qx::json
