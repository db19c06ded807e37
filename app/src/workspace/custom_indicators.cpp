#include "workspace/custom_indicators.hpp"

#include <cstdio>

namespace qx::app {

namespace {
constexpr std::size_t kSlugMax = 18;

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::string custom_indicator_id(std::string_view name, std::int64_t now_ms) {
  std::string slug;
  // Bytes outside ASCII are skipped one by one, so a letter of any script adds nothing.
  for (char c : name) {
    if (slug.size() >= kSlugMax) break;
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    else if ((c == ' ' || c == '-' || c == '_') && !slug.empty() && slug.back() != '_') slug += '_';
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  while (!slug.empty() && slug.front() == '_') slug.erase(slug.begin());
  const auto t = static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms);
  char hex[24];
  if (slug.empty()) {
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(t));
    return "cf_" + std::string(hex);
  }
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(t & 0xFFFFFFFFull));
  return "cf_" + slug + "_" + hex;
}

std::string normalize_placement(std::string_view placement) {
  return equals_ascii_nocase(placement, "sub_pane") ? "SUB_PANE" : "MAIN";
}

}  // namespace qx::app
