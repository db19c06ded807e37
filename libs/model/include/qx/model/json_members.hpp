#pragma once
// Walking the top-level members of an object's text without making a value of it: the
// frame reader and a call's arguments find their members this way, so that a member
// nobody asks for costs only the bytes it takes.

#include <string>
#include <string_view>

#include "qx/model/json_read.hpp"

namespace qx::json {

// Calls `visit(key, value_at, value_end)` for each member of the object whose text is
// `object_text`, in order; positions are offsets into `object_text`. `visit` returns
// false to stop. The key is the member's name with its escapes resolved, valid only
// during the call. Returns false when the text is no object or stops reading before
// its closing brace (text that was checked before never does).
template <class Visit>
bool for_each_member(std::string_view object_text, Visit&& visit) {
  TextReader r(object_text);
  if (r.skip_ws() != '{' || !r.enter()) return false;
  r.eat();
  MapAccess map;
  std::string key;  // one buffer for every name: the reader appends to it
  for (;;) {
    key.clear();
    auto more = map.next_key_into(r, key);
    if (!more) return false;
    if (!*more) return true;
    if (!MapAccess::colon(r) || r.skip_ws() < 0) return false;
    const std::size_t at = r.index();
    if (!r.skip_value()) return false;
    if (!visit(std::string_view(key), at, r.index())) return true;
  }
}

// The members of the object whose text is `object_text`, counted without reading them
// (equal names each count); as many as were walked when the text is no object.
inline std::size_t count_members(std::string_view object_text) {
  std::size_t n = 0;
  (void)for_each_member(object_text, [&](std::string_view, std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

}  // namespace qx::json
