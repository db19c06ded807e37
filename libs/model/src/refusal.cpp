#include "qx/model/refusal.hpp"

#include "qx/model/json_write.hpp"
#include "qx/model/unicode_text.hpp"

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
  r.english = english;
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

namespace {

void write_coded(std::string& out, const Refusal& r, const RefusalArg* left_out) {
  out += "{\"code\":";
  json::write_string(out, r.code);
  out += ",\"args\":{";
  bool first = true;
  for (const auto& a : r.args) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, a.name);
    out += ':';
    if (&a == left_out)
      out += "null";
    else if (a.sentence)
      write_coded(out, *a.sentence, left_out);
    else
      json::write_string(out, a.text);
  }
  out += "}}";
}

// The longest plain value of the sentence and of the sentences inside it.
const RefusalArg* longest_plain(const Refusal& r) {
  const RefusalArg* best = nullptr;
  for (const auto& a : r.args) {
    const RefusalArg* x = a.sentence ? longest_plain(*a.sentence) : &a;
    if (x && (!best || x->text.size() > best->text.size())) best = x;
  }
  return best;
}

// The sentence as its template fills, the text of `gap` (a plain value in it or in a
// sentence inside) left out: the page's way to find that value in the English text.
// False when it cannot be told so.
struct AroundGap {
  const RefusalArg* gap;
  std::string before, after;
  std::string* out = &before;
  bool found = false;

  bool fill(const Refusal& s) {
    if (s.english.empty()) return false;
    const std::string_view t = s.english;
    std::size_t i = 0;
    while (i < t.size()) {
      if (t[i] == '{') {
        std::size_t j = i + 1;
        while (j < t.size() && is_word_char(t[j])) ++j;
        if (j > i + 1 && j < t.size() && t[j] == '}') {
          if (const auto* a = find_arg(s.args, t.substr(i + 1, j - i - 1))) {
            if (a == gap) {
              if (found) return false;  // the value twice: the page could not tell its end
              found = true;
              out = &after;
            } else if (a->sentence) {
              if (!fill(*a->sentence)) return false;
            } else {
              *out += a->text;
            }
            i = j + 1;
            continue;
          }
        }
      }
      *out += t[i++];
    }
    return true;
  }
};

}  // namespace

void write_refusal_json(std::string& out, const Refusal& r) {
  if (r.coded()) write_coded(out, r, nullptr);
}

std::string refusal_json(const Refusal& r) {
  std::string s;
  write_refusal_json(s, r);
  return s;
}

// Shorter values go twice: they cost less than a page's work to find them.
constexpr std::size_t kShortestLeftOut = unicode::kLongestExcerpt / 2;

std::string refusal_json_beside_text(const Refusal& r) {
  std::string s;
  if (!r.coded()) return s;
  const RefusalArg* gap = longest_plain(r);
  if (gap && gap->text.size() > kShortestLeftOut) {
    AroundGap around{gap};
    if (!around.fill(r) || !around.found || around.before.size() + gap->text.size() + around.after.size() != r.text.size() ||
        !r.text.starts_with(around.before) || !r.text.ends_with(around.after))
      gap = nullptr;
  } else {
    gap = nullptr;
  }
  write_coded(s, r, gap);
  return s;
}

}  // namespace qx
