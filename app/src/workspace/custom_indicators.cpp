/*
 * Stateless string helpers: one folds a name and a clock value into an id, the other maps free
 * text to one of two placements.
 */
#include "workspace/custom_indicators.hpp"

#include <cstdio>
#include "qx/model/ascii_text.hpp"

namespace qx::app {

namespace {
constexpr std::size_t kSlugMax = 18;

}  // namespace

std::string custom_indicator_id(std::string_view name, std::int64_t now_ms) {
  std::string slug;
  // Bytes outside ASCII are skipped one by one, so a letter of any script adds nothing.
  for (char c : name) {
    if (slug.size() >= kSlugMax) break;
    // A run of separators gives one underscore and a leading one gives none, so " My RSI--14 "
    // ends as "my_rsi_14" once the tail is trimmed.
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    else if ((c == ' ' || c == '-' || c == '_') && !slug.empty() && slug.back() != '_') slug += '_';
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  while (!slug.empty() && slug.front() == '_') slug.erase(slug.begin());
  const auto t = static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms);
  // Room for the 16 hex digits of a 64-bit value and the terminator.
  char hex[24];
  if (slug.empty()) {
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(t));
    return "cf_" + std::string(hex);
  }
  // The suffix wraps every 2^32 ms, about 49.7 days.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(t & 0xFFFFFFFFull));
  return "cf_" + slug + "_" + hex;
}

std::string normalize_placement(std::string_view placement) {
  return ascii::iequals(placement, "sub_pane") ? "SUB_PANE" : "MAIN";
}

}  // namespace qx::app
