#include "qx/model/command_args.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qx/model/json_members.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/refusals.hpp"

namespace qx {

namespace {

// The stretches of a value's text that hold the earlier members of a repeated key, at
// any depth: a member from its key up to the next member's key, so that cutting them
// leaves well-formed text. False when the text does not read.
class RepeatedMembers {
 public:
  explicit RepeatedMembers(std::string_view text) : r_(text) {}

  bool find() { return value() && r_.skip_ws() < 0; }
  std::vector<std::pair<std::size_t, std::size_t>>& cuts() { return cuts_; }

 private:
  bool value() {
    const int c = r_.skip_ws();
    if (c == '[') return elements();
    if (c == '{') return members();
    return r_.skip_value().has_value();
  }

  bool elements() {
    if (!r_.enter()) return false;
    r_.eat();
    json::SeqAccess seq;
    for (;;) {
      auto more = seq.has_next(r_);
      if (!more) return false;
      if (!*more) break;
      if (!value()) return false;
    }
    r_.leave();
    return json::end_seq(r_).has_value();
  }

  bool members() {
    if (!r_.enter()) return false;
    r_.eat();
    // Only the open objects' members are held, each while its object is read, and only
    // as their name's hash and place: an object of a million members costs a few times
    // its text at most.
    struct Member {
      std::uint64_t hash;
      std::size_t at;  // its key's opening quote
    };
    std::vector<Member> seen;
    json::MapAccess map;
    const std::string_view text = r_.text();
    for (;;) {
      const std::size_t before = r_.index();
      key_.clear();
      auto more = map.next_key_into(r_, key_);
      if (!more) return false;
      if (!*more) break;
      seen.push_back({std::hash<std::string_view>{}(key_), text.find('"', before)});
      if (!json::MapAccess::colon(r_) || !value()) return false;
    }
    r_.leave();
    if (!json::end_map(r_)) return false;
    if (seen.size() < 2) return true;
    std::vector<std::uint32_t> order(seen.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) {
      return seen[a].hash != seen[b].hash ? seen[a].hash < seen[b].hash : a < b;
    });
    // Within a run of one hash, in text order: of equal names the last stays, so each
    // one cut has a member after it.
    const auto cut = [&](std::uint32_t i) { cuts_.emplace_back(seen[i].at, seen[i + 1].at); };
    for (std::size_t i = 0; i < order.size();) {
      std::size_t end = i + 1;
      while (end < order.size() && seen[order[end]].hash == seen[order[i]].hash) ++end;
      if (end - i > 1) {
        // Mostly one name repeated; names whose hashes merely agree are told apart by
        // reading them again.
        const std::string first = key_at(seen[order[i]].at);
        bool same = true;
        for (std::size_t k = i + 1; k < end && same; ++k) same = key_at(seen[order[k]].at) == first;
        if (same) {
          for (std::size_t k = i; k + 1 < end; ++k) cut(order[k]);
        } else {
          std::vector<std::pair<std::string, std::uint32_t>> names;
          for (std::size_t k = i; k < end; ++k) names.emplace_back(key_at(seen[order[k]].at), order[k]);
          std::stable_sort(names.begin(), names.end(), [](auto& x, auto& y) { return x.first < y.first; });
          for (std::size_t k = 0; k + 1 < names.size(); ++k)
            if (names[k].first == names[k + 1].first) cut(names[k].second);
        }
      }
      i = end;
    }
    return true;
  }

  // The name whose opening quote is at `at`, escapes resolved.
  std::string key_at(std::size_t at) const {
    json::TextReader k(r_.text());
    k.seek(at + 1);
    std::string name;
    (void)k.parse_string_into(name);
    return name;
  }

  json::TextReader r_;
  std::string key_;  // one buffer for every name
  std::vector<std::pair<std::size_t, std::size_t>> cuts_;
};

}  // namespace

std::optional<std::string> without_earlier_repeats(std::string_view value_text) {
  RepeatedMembers found(value_text);
  if (!found.find() || found.cuts().empty()) return std::nullopt;
  auto& cuts = found.cuts();
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(value_text.size());
  std::size_t from = 0;
  for (const auto& [at, end] : cuts) {
    if (at < from) continue;  // inside a member already cut
    out.append(value_text.substr(from, at - from));
    from = end;
  }
  out.append(value_text.substr(from));
  return out;
}

CommandPayload CommandPayload::text(std::string text, std::size_t at, std::size_t size) {
  CommandPayload p;
  p.body_ = Text{std::move(text), Span{at, size}, {}, {}, std::nullopt, {}};
  return p;
}

// The text was checked when the call came, so walking it again cannot fail; should it
// all the same, what was not found reads as absent.
void CommandPayload::Text::locate(std::span<const std::string_view> keys) const {
  std::vector<std::pair<std::string_view, std::optional<Span>>> wanted;
  for (const auto key : keys)
    if (!located.contains(key) && std::none_of(wanted.begin(), wanted.end(), [&](auto& w) { return w.first == key; }))
      wanted.emplace_back(key, std::nullopt);
  if (wanted.empty()) return;
  (void)json::for_each_member(view(args), [&](std::string_view key, std::size_t at, std::size_t end) {
    for (auto& [name, span] : wanted)
      if (name == key) span = Span{args.at + at, end - at};
    return true;
  });
  for (auto& [name, span] : wanted) located.emplace(std::string(name), span);
}

const std::optional<CommandPayload::Span>& CommandPayload::Text::find(std::string_view key) const {
  if (auto known = located.find(key); known != located.end()) return known->second;
  const std::string_view one[] = {key};
  locate(one);
  return located.find(key)->second;
}

void CommandPayload::locate(std::span<const std::string_view> keys) const {
  if (const auto* t = std::get_if<Text>(&body_)) t->locate(keys);
}

const json::JsonValue* CommandPayload::json() const {
  if (const auto* v = std::get_if<json::JsonValue>(&body_)) return v;
  const auto* t = std::get_if<Text>(&body_);
  if (!t) return nullptr;
  if (!t->whole) {
    auto v = json::parse_json(t->view(t->args));
    t->whole = v ? std::move(*v) : json::JsonValue();
  }
  return &*t->whole;
}

const json::JsonValue* CommandPayload::argument(std::string_view key) const {
  const auto* t = std::get_if<Text>(&body_);
  if (!t || t->whole) {
    const json::JsonValue* args = json();
    return args ? args->get(key) : nullptr;
  }
  if (auto known = t->values.find(key); known != t->values.end()) return &known->second;
  const auto& at = t->find(key);
  if (!at) return nullptr;
  auto v = json::parse_json(t->view(*at));
  return &t->values.emplace(std::string(key), v ? std::move(*v) : json::JsonValue()).first->second;
}

std::optional<std::string_view> CommandPayload::argument_text(std::string_view key) const {
  const auto* t = std::get_if<Text>(&body_);
  if (!t) return std::nullopt;
  if (auto cut = t->rewritten.find(key); cut != t->rewritten.end()) return std::string_view(cut->second);
  const auto& at = t->find(key);
  if (!at) return std::nullopt;
  return t->view(*at);
}

bool CommandPayload::drop_earlier_repeats(std::string_view key) const {
  const auto* t = std::get_if<Text>(&body_);
  if (!t || t->rewritten.contains(key)) return false;
  const auto& at = t->find(key);
  if (!at) return false;
  auto cut = without_earlier_repeats(t->view(*at));
  if (!cut) return false;
  t->rewritten.emplace(std::string(key), std::move(*cut));
  return true;
}

ArgumentError ArgumentError::missing_key(std::string_view command, std::string_view key) {
  return {Kind::MissingKey, refusals::missing_key(std::string(command), std::string(key))};
}

ArgumentError ArgumentError::bytes_payload(std::string_view command, std::string_view key) {
  return {Kind::BytesPayload, refusals::bytes_payload(std::string(command), std::string(key))};
}

ArgumentError ArgumentError::unnamed_argument(std::string_view command) {
  return {Kind::UnnamedArgument, refusals::unnamed_argument(std::string(command))};
}

ArgumentError ArgumentError::invalid_value(std::string_view command, std::string_view key, const Refusal& reason) {
  return {Kind::InvalidValue, invalid_args(key, command, reason)};
}

tl::expected<const json::JsonValue*, ArgumentError> command_argument_lookup(std::string_view command,
                                                                            std::string_view key,
                                                                            const CommandPayload& payload) {
  if (key.empty()) return tl::unexpected(ArgumentError::unnamed_argument(command));
  if (payload.is_raw()) return tl::unexpected(ArgumentError::bytes_payload(command, key));
  const json::JsonValue* v = payload.argument(key);
  if (!v) return tl::unexpected(ArgumentError::missing_key(command, key));
  return v;
}

Refusal invalid_args(std::string_view key, std::string_view command, const Refusal& reason) {
  return refusals::invalid_args(std::string(key), std::string(command), reason);
}

tl::expected<std::vector<std::string>, ArgumentError> read_string_list_arg(std::string_view command,
                                                                           std::string_view key,
                                                                           const CommandPayload& payload) {
  return read_command_arg<std::vector<std::string>>(command, key, payload);
}

}  // namespace qx
