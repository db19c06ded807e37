#include "qx/model/utf8_check.hpp"

#include <vector>

namespace qx::json {

namespace {

std::string child_path(const std::string& parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string out = parent;
  out.push_back('.');
  out.append(key);
  return out;
}

}  // namespace

std::optional<std::string> first_ill_formed_text(const JsonValue& value) {
  // Depth-first with an explicit stack: a value tree may be nested deeper than the
  // call stack would like.
  struct Pending {
    const JsonValue* value;
    std::string path;
  };
  std::vector<Pending> stack;
  stack.push_back({&value, std::string()});
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    if (p.value->is_string()) {
      if (!unicode::is_well_formed_utf8(p.value->as_string())) return p.path;
    } else if (p.value->is_array()) {
      const auto& a = p.value->as_array();
      for (std::size_t i = a.size(); i-- > 0;) stack.push_back({&a[i], p.path + "[" + std::to_string(i) + "]"});
    } else if (p.value->is_object()) {
      std::vector<Pending> members;
      for (const auto& [key, member] : p.value->as_object()) {
        if (!unicode::is_well_formed_utf8(key)) return p.path;
        members.push_back({&member, child_path(p.path, key)});
      }
      for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
  return std::nullopt;
}

}  // namespace qx::json
