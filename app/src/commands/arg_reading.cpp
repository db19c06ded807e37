/*
 * Walks argument text with the JSON reader to recognise a string or count list elements, keeping
 * none of the values.
 */
#include "commands/arg_reading.hpp"

namespace qx::app::arg_detail {

bool reads_as_text(std::string_view text) {
  json::TextReader r(text);
  return r.skip_ws() == '"' && r.skip_value() && r.end();
}

std::optional<std::size_t> list_elements(std::string_view text) {
  json::TextReader r(text);
  if (r.skip_ws() != '[' || !r.enter()) return std::nullopt;
  r.eat();
  json::SeqAccess seq;
  std::size_t n = 0;
  for (;;) {
    auto more = seq.has_next(r);
    // A list that breaks off midway still answers the count reached so far.
    if (!more || !*more || !r.skip_value()) break;
    ++n;
  }
  return n;
}

}  // namespace qx::app::arg_detail
