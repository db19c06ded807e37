#pragma once
// Why the core says no, in a form a page can word in its own language. `code` names the
// sentence, `args` are the values its {placeholders} take, and `text` is the English
// sentence itself: what logs, tests and English pages read. Words that are not ours (a
// library's, the system's, a server's) have no code, and a page shows them as they are.
//
//   Refusal r = refusals::too_many_unanswered("fetch_bars_binary", "1024");
//   r.text  // "command fetch_bars_binary refused: 1024 calls of this page are still to be answered; …"
//   Refusal plain = "disk I/O error";  // no code: shown as it is
//
// A sentence may hold another as a value ("invalid storage input: {detail}"): it keeps
// the inner one's code, so the page words both. The English template of a code is
// written once, in the catalogue (libs/model/refusals.json), from which the build writes
// one function per code (qx/model/refusals.hpp) and which the page reads as the English
// beside its own language's text.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

struct Refusal;

// One value of a sentence: the text its placeholder takes, and when that value is one
// of our sentences, the sentence.
struct RefusalArg {
  std::string name;
  std::string text;
  std::shared_ptr<const Refusal> sentence;
};

struct Refusal {
  std::string code;  // empty: words that are not ours
  std::string text;
  std::vector<RefusalArg> args;
  // The catalogue's template the sentence was made by; empty for one read back from its
  // JSON form, whose text is not known to be that template filled.
  std::string_view english;

  Refusal() = default;
  // Words without a code. Implicit, so that an error made from plain text stays one.
  Refusal(std::string words) : text(std::move(words)) {}
  Refusal(std::string_view words) : text(words) {}
  Refusal(const char* words) : text(words) {}

  bool coded() const { return !code.empty(); }
  const std::string& message() const { return text; }

  friend bool operator==(const Refusal& a, const Refusal& b);
};

// A value of one of the catalogue's sentences: words as they are, or one of our sentences,
// which stays a sentence so that the page words it too (plain words given as a `Refusal`
// stay words).
class RefusalValue {
 public:
  RefusalValue(std::string text) : text_(std::move(text)) {}
  RefusalValue(std::string_view text) : text_(text) {}
  RefusalValue(const char* text) : text_(text) {}
  RefusalValue(const Refusal& sentence);

  // The value as its sentence names it.
  RefusalArg named(std::string_view name) &&;

 private:
  std::string text_;
  std::shared_ptr<const Refusal> sentence_;
};

// A value of a refusal read back from its JSON form.
RefusalArg arg(std::string_view name, std::string value);
// A sentence as a value: coded, it stays a sentence; plain words are a plain value.
RefusalArg nested(std::string_view name, const Refusal& sentence);

namespace detail {
// What the catalogue's functions (qx/model/refusals.hpp) make each sentence with, and
// nothing else does, so that a code has one template: `english` with each {name}
// placeholder replaced by the value of that name, once (a value holding braces is not
// filled again).
Refusal coded_refusal(std::string_view code, std::string_view english, std::vector<RefusalArg> args);
}  // namespace detail

// {"code":"…","args":{"name":"text" | {a nested sentence}}}: the refusal's code and
// values, as a record stores it. Nothing for words without a code.
void write_refusal_json(std::string& out, const Refusal& r);
std::string refusal_json(const Refusal& r);

// The same as it goes beside its English text in an answer: the longest of its plain
// values, unless it is short (half an excerpt), is written `null` rather than twice, and
// the page reads it from the English text, which is the catalogue's template filled
// around it. In full when that cannot be told so (a sentence read back from JSON, a value
// whose place the template names twice).
std::string refusal_json_beside_text(const Refusal& r);

}  // namespace qx
