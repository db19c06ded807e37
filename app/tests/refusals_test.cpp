// Every command of the table, called with hostile values the way a page may send them:
// each argument in turn too long, of the wrong kind, or a symbol that does not read,
// with valid values for the others it needs. What comes back is either taken or refused;
// a refusal is small whatever was sent (values are quoted as excerpts, and a long one
// does not travel twice), and our own sentences come with their code, inside another
// sentence too, so that a page words them in its language.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "harness.hpp"
#include "qx/adapters/detect.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"

namespace qx::app {
namespace {

using test::AppHarness;
using test::make_call;
using test::RecordingPage;
using test::TempDir;

// The most a refusal's frame holds, whatever the call sent.
constexpr std::size_t kLargestRefusalFrame = 400;

const std::set<std::string, std::less<>> kDetectionOutcomes = {
    std::string(adapters::kDetectInvalidAddress),    std::string(adapters::kDetectUnreachable),
    std::string(adapters::kDetectAccessDenied),      std::string(adapters::kDetectRateLimited),
    std::string(adapters::kDetectUnsupportedFormat), std::string(adapters::kDetectBridgeWithoutSymbol)};

// A value every argument type takes, for the arguments before the hostile one; none for a
// record, whose arguments after it go unprobed.
std::optional<std::string> valid_value(const ArgSpec& arg) {
  const std::string key(arg.key);
  const ArgType* t = arg.type;
  const bool symbol = key.find("symbol") != std::string::npos || key.find("Symbol") != std::string::npos;
  if (t == &kName || t == &kStoredName || t == &kText) return symbol ? R"("CRYPTO:BINANCE:BTCUSDT")" : R"("x")";
  if (t == &kSymbolId) return R"("CRYPTO:BINANCE:BTCUSDT")";
  if (t == &kBool) return "true";
  if (t == &kI64 || t == &kU64 || t == &kCount) return "1";
  if (t == &kF64) return "1.5";
  if (t == &kTimeframe) return R"("1h")";
  if (t == &kMarket) return R"("CRYPTO")";
  if (t == &kAdjustment) return R"("NONE")";
  if (t == &kPriceScale) return R"("LINEAR")";
  if (t == &kSessionKind) return R"("REGULAR")";
  if (t == &kLinkGroup) return R"("NONE")";
  if (t == &kTextList || t == &kNameList || t == &kSymbolIdList || t == &kF64List || t == &kIndicatorSpecList ||
      t == &kDrawingList)
    return "[]";
  if (t == &kRevisionMap) return "{}";
  if (t == &kTemplatePayload) return R"("{}")";
  if (t == &kChannel) return R"({"__channel":7})";
  if (t == &kAny) return "1";
  return std::nullopt;
}

std::string json_text(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

struct Hostile {
  const char* what;
  std::string json;
};

// Long values are of several-byte characters, so that a cut that falls inside one shows.
std::vector<Hostile> hostile_values() {
  std::string long_text;
  while (long_text.size() < 100'000) long_text += "é\"{limit}";
  std::string long_symbol = "CRYPTO:BINANCE:";
  while (long_symbol.size() < 4000) long_symbol += "Ωx";
  return {
      {"too long", json_text(long_text)},
      {"a number", "123456789012345678901234567890"},
      {"an object", R"({"nested":{"deep":[1,2,{"x":"y"}]},"more":")" + std::string(300, 'm') + R"("})"},
      {"a list", R"([["x"],{"y":1},")" + std::string(300, 'l') + R"("])"},
      {"a symbol that does not read", json_text(long_symbol)},
      {"a symbol of no market", R"("NOWHERE:NONE:)" + std::string(200, 'Q') + R"(")"},
  };
}

// The catalogue, read as the page reads it: each code's template, and its text as a
// pattern, since a text without a code that reads as one of them is our sentence sent
// without its code.
struct Catalogue {
  std::map<std::string, std::string> english;
  std::vector<std::pair<std::string, std::regex>> patterns;

  Catalogue() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/libs/model/refusals.json");
    std::stringstream text;
    text << in.rdbuf();
    auto catalogue = json::parse_json(text.str());
    EXPECT_TRUE(catalogue.has_value());
    if (!catalogue) return;
    const std::regex hole(R"(\{[A-Za-z_][A-Za-z0-9_]*\})");
    const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    for (const auto& [group, codes] : catalogue->as_object())
      for (const auto& [code, template_text] : codes.as_object()) {
        const std::string& t = template_text.as_string();
        english.emplace(code, t);
        // A sentence that is all values ("{path} — {detail}") would read any text.
        if (t.empty() || t.front() == '{') continue;
        std::string pattern;
        std::size_t at = 0;
        for (auto it = std::sregex_iterator(t.begin(), t.end(), hole); it != std::sregex_iterator(); ++it) {
          pattern += std::regex_replace(t.substr(at, it->position() - at), special, R"(\$&)");
          pattern += "[\\s\\S]*";
          at = it->position() + it->length();
        }
        pattern += std::regex_replace(t.substr(at), special, R"(\$&)");
        patterns.emplace_back(code, std::regex(pattern));
      }
  }

  // The code of the sentence the text reads as; empty for words that are none of ours.
  std::string sentence_of(const std::string& text) const {
    for (const auto& [code, pattern] : patterns)
      if (std::regex_match(text, pattern)) return code;
    return {};
  }

  // The refusal's English filled as the page fills it, with its value written null left
  // out: what comes before it and after it. False when the page could not tell.
  bool around_gap(const json::JsonValue& refusal, std::string& before, std::string& after, bool& found) const {
    const auto t = english.find(refusal.get("code")->as_string());
    if (t == english.end()) return false;
    const json::JsonValue& args = *refusal.get("args");
    const std::string& s = t->second;
    std::string* out = found ? &after : &before;
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t close = s[i] == '{' ? s.find('}', i) : std::string::npos;
      const std::string name = close == std::string::npos ? "" : s.substr(i + 1, close - i - 1);
      const json::JsonValue* v = name.empty() ? nullptr : args.get(name);
      if (!v) {
        *out += s[i++];
        continue;
      }
      if (v->is_null()) {
        if (found) return false;
        found = true;
        out = &after;
      } else if (v->is_string()) {
        *out += v->as_string();
      } else {
        if (!around_gap(*v, before, after, found)) return false;
        out = found ? &after : &before;
      }
      i = close + 1;
    }
    return true;
  }
};

struct Refused {
  std::string call;  // command, argument and value, for the failure messages
  std::size_t frame_bytes = 0;
  std::string text;
  json::JsonValue refusal;  // null: no code
};

// HOME in the test's folder while it runs: a value that some command takes as a file name
// lands there, never in the user's folders.
class HomeIn {
 public:
  explicit HomeIn(const std::filesystem::path& home) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeIn() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  HomeIn(const HomeIn&) = delete;
  HomeIn& operator=(const HomeIn&) = delete;

 private:
  std::optional<std::string> old_;
};

class RefusalSweep : public ::testing::Test {
 protected:
  TempDir dir;
  HomeIn home{dir.path()};
  AppHarness h{dir.path() / "data"};
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  std::uint64_t next_ = 1;

  platform::Reply call(const std::string& cmd, const std::string& args) {
    const auto id = next_++;
    h.dispatcher.handle(make_call(id, cmd, args, page));
    return page->wait(id);
  }

  // Nothing of the sweep may reach a market source: every source is switched off first.
  void switch_off_sources() {
    const auto statuses = test::parse(call("list_provider_statuses", "{}").body);
    ASSERT_TRUE(statuses.is_array());
    ASSERT_FALSE(statuses.as_array().empty());
    for (const auto& s : statuses.as_array()) {
      const std::string id = s.get("id")->as_string();
      const auto reply = call("update_provider_config", R"({"providerId":)" + json_text(id) + R"(,"enabled":false})");
      ASSERT_NE(reply.kind, platform::Reply::Kind::Error) << id << ": " << reply.body;
    }
  }

  std::vector<Refused> sweep() {
    std::vector<Refused> out;
    const auto values = hostile_values();
    for (auto table : {command_table(), shell_command_table()})
      for (const auto& c : table) {
        // Every argument but the probed one has a value it takes, where it has one: the
        // ones before it so that it is read at all, the required ones after it so that a
        // value it takes reaches the command's body.
        std::vector<std::optional<std::string>> valid;
        for (const auto& a : c.args) {
          valid.push_back(valid_value(a));
          if (!valid.back()) continue;
          const auto checked = a.type->check(test::parse(*valid.back()));
          EXPECT_FALSE(checked.has_value()) << c.name << " " << a.key << ": " << checked->text;
        }
        for (std::size_t i = 0; i < c.args.size(); ++i) {
          for (const auto& v : values) {
            std::string args;
            for (std::size_t j = 0; j < c.args.size(); ++j) {
              const std::string key = json_text(std::string(c.args[j].key));
              if (j == i)
                args += key + ":" + v.json + ",";
              else if (valid[j] && (j < i || !c.args[j].optional))
                args += key + ":" + *valid[j] + ",";
            }
            if (!args.empty()) args.pop_back();
            const auto reply = call(std::string(c.name), "{" + args + "}");
            if (reply.kind != platform::Reply::Kind::Error) continue;
            Refused r;
            r.call = std::string(c.name) + " `" + std::string(c.args[i].key) + "` " + v.what;
            r.frame_bytes = platform::err_frame(next_ - 1, reply.body, reply.refusal).size();
            const auto body = test::parse(reply.body);
            r.text = body.is_string() ? body.as_string() : body.get("message")->as_string();
            if (!reply.refusal.empty()) r.refusal = test::parse(reply.refusal);
            out.push_back(std::move(r));
          }
          if (!valid[i]) break;
        }
      }
    return out;
  }
};

// The plain texts a refusal carries: its own when it has no code, else those of its
// values, a sentence inside walked the same way, and the value it left to its text.
std::vector<std::string> plain_texts(const Catalogue& catalogue, const Refused& r) {
  std::vector<std::string> out;
  if (r.refusal.is_null()) return {r.text};
  bool gap = false;
  const std::function<void(const json::JsonValue&)> walk = [&](const json::JsonValue& refusal) {
    for (const auto& [name, value] : refusal.get("args")->as_object()) {
      if (value.is_string())
        out.push_back(value.as_string());
      else if (value.is_null())
        gap = true;
      else
        walk(value);
    }
  };
  walk(r.refusal);
  if (gap) {
    // The page reads it from the text: it must be there, where the template places it.
    std::string before, after;
    bool found = false;
    const bool told = catalogue.around_gap(r.refusal, before, after, found) && found &&
                      r.text.size() >= before.size() + after.size() && r.text.starts_with(before) &&
                      r.text.ends_with(after);
    EXPECT_TRUE(told) << r.call << ": the page cannot read the value left out from " << r.text;
    if (told) out.push_back(r.text.substr(before.size(), r.text.size() - before.size() - after.size()));
  }
  return out;
}

TEST_F(RefusalSweep, EveryRefusalOfAHostileValueIsSmallAndOursAreCoded) {
  switch_off_sources();
  const auto refused = sweep();
  ASSERT_GT(refused.size(), 300u);
  const Catalogue catalogue;
  ASSERT_GT(catalogue.patterns.size(), 200u);

  for (const auto& r : refused) {
    EXPECT_LE(r.frame_bytes, kLargestRefusalFrame) << r.call << ": " << r.text;
    for (const auto& t : plain_texts(catalogue, r))
      EXPECT_EQ(catalogue.sentence_of(t), "") << r.call << ": our sentence without its code: " << t;
    // Without a code, the words are another's (a library's, the system's, a source's),
    // or the outcome of a source's detection, which the page words by that outcome.
    if (r.refusal.is_null() && !kDetectionOutcomes.contains(r.text)) {
      EXPECT_EQ(r.text, "") << r.call << ": words of ours without a code";
    }
  }
}

// A sentence of ours is made by the catalogue's function for its code and nothing else,
// so that its template is the catalogue's, which the page reads too: no source makes one
// from a template of its own.
TEST(RefusalCatalogue, OnlyItsFunctionsMakeASentence) {
  namespace fs = std::filesystem;
  const fs::path root(QX_SOURCE_DIR);
  const fs::path maker = root / "libs/model/src/refusal.cpp";
  const fs::path declared = root / "libs/model/include/qx/model/refusal.hpp";
  std::size_t read = 0;
  for (const auto* top : {"libs", "app/src"})
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      if (entry.path() == maker || entry.path() == declared) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++read;
      EXPECT_EQ(text.str().find("coded_refusal("), std::string::npos) << entry.path();
    }
  EXPECT_GT(read, 500u);
}

}  // namespace
}  // namespace qx::app
