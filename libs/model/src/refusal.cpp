#include "qx/model/refusal.hpp"

#include "qx/model/json_write.hpp"

namespace qx {

namespace {

bool same_args(const std::vector<RefusalArg>& a, const std::vector<RefusalArg>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].text != b[i].text) return false;
    const auto* x = a[i].sentence.get();
    const auto* y = b[i].sentence.get();
    if ((x == nullptr) != (y == nullptr) || (x && !(*x == *y))) return false;
  }
  return true;
}

const RefusalArg* find_arg(const std::vector<RefusalArg>& args, std::string_view name) {
  for (const auto& a : args)
    if (a.name == name) return &a;
  return nullptr;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool operator==(const Refusal& a, const Refusal& b) {
  return a.code == b.code && a.text == b.text && same_args(a.args, b.args);
}

RefusalArg arg(std::string_view name, std::string value) { return {std::string(name), std::move(value), nullptr}; }

RefusalArg nested(std::string_view name, const Refusal& sentence) {
  if (!sentence.coded()) return arg(name, sentence.text);
  return {std::string(name), sentence.text, std::make_shared<const Refusal>(sentence)};
}

RefusalValue::RefusalValue(const Refusal& sentence) : text_(sentence.text) {
  if (sentence.coded()) sentence_ = std::make_shared<const Refusal>(sentence);
}

RefusalArg RefusalValue::named(std::string_view name) && {
  return {std::string(name), std::move(text_), std::move(sentence_)};
}

Refusal detail::coded_refusal(std::string_view code, std::string_view english, std::vector<RefusalArg> args) {
  Refusal r;
  r.code = code;
  r.text.reserve(english.size());
  // One pass: a placeholder is "{" word characters "}", as the page reads them; anything
  // else in braces ("{ ... } comment") is text.
  std::size_t i = 0;
  while (i < english.size()) {
    if (english[i] == '{') {
      std::size_t j = i + 1;
      while (j < english.size() && is_word_char(english[j])) ++j;
      if (j > i + 1 && j < english.size() && english[j] == '}') {
        if (const auto* a = find_arg(args, english.substr(i + 1, j - i - 1))) {
          r.text += a->text;
          i = j + 1;
          continue;
        }
      }
    }
    r.text += english[i++];
  }
  r.args = std::move(args);
  return r;
}

void write_refusal_json(std::string& out, const Refusal& r) {
  if (!r.coded()) return;
  out += "{\"code\":";
  json::write_string(out, r.code);
  out += ",\"args\":{";
  bool first = true;
  for (const auto& a : r.args) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, a.name);
    out += ':';
    if (a.sentence)
      write_refusal_json(out, *a.sentence);
    else
      json::write_string(out, a.text);
  }
  out += "}}";
}

std::string refusal_json(const Refusal& r) {
  std::string s;
  write_refusal_json(s, r);
  return s;
}

}  // namespace qx
