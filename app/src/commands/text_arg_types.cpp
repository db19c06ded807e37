// The text arguments: a text as the page sends it, and the texts a page makes (names,
// keys, ids, template payloads), each bounded by what it holds.
#include <string>

#include "commands/arg_reading.hpp"
#include "qx/model/refusals.hpp"

namespace qx::app {

namespace arg_detail {
namespace {

Refusal name_too_long() { return refusals::name_too_long(std::to_string(kLongestName)); }

Refusal template_too_large() { return refusals::template_too_large(std::to_string(kLargestTemplatePayload)); }

// A text a page gives as its own argument, bounded by what it holds: at most `most` bytes,
// refused by `too_long`, which words what it holds.
struct TextLimit {
  std::size_t most;
  Refusal (*too_long)();
};

template <const TextLimit& L>
std::optional<Refusal> check_bounded_text(const json::JsonValue& v) {
  if (auto why = check_with<std::string>(v)) return why;
  if (v.as_string().size() > L.most) return L.too_long();
  return std::nullopt;
}

// Told from the text where it can be: an escape takes at most six bytes of text for one
// byte of the value, so a text past six times the bound is too long however it reads.
template <const TextLimit& L>
std::optional<Refusal> bounded_text_reason(std::string_view text) {
  if (!reads_as_text(text)) return reason_in_text<std::string>(text);
  if (text.size() <= L.most + 2) return std::nullopt;
  if (text.size() > 6 * L.most + 2) return L.too_long();
  auto value = read_whole_text<std::string>(text);
  if (value && value->size() > L.most) return L.too_long();
  return std::nullopt;
}

template <const TextLimit& L>
bool reads_as_bounded_text(std::string_view text) {
  return !bounded_text_reason<L>(text).has_value();
}

template <const TextLimit& L>
constexpr ArgType bounded_text(std::string_view name) {
  return ArgType{name, check_bounded_text<L>, false, reads_as_bounded_text<L>, bounded_text_reason<L>};
}

// A name, key, address or id a page makes (a pane's key, a symbol, a provider, a window's
// title) is bounded by kLongestName: no trader needs one longer, and each is copied several
// times on its way (into a lane, a session, a map), so a long one would cost many times its
// size.
constexpr TextLimit kNameLimit{kLongestName, name_too_long};
// A template (a drawing style with its levels' labels, a pane's set of indicators) holds a
// small part of what a layout holds.
constexpr TextLimit kTemplateLimit{kLargestTemplatePayload, template_too_large};

}  // namespace
}  // namespace arg_detail

const ArgType kText{"text", arg_detail::check_with<std::string>, false, arg_detail::reads_as_text,
                    arg_detail::reason_in_text<std::string>};
const ArgType kName = arg_detail::bounded_text<arg_detail::kNameLimit>("name");
// Rows written before names were bounded may hold longer ones: what names a stored record
// to the commands that read, list and delete records takes any name a row may hold, so
// that every stored record can still be found and removed.
const ArgType kStoredName{"stored name", arg_detail::check_with<std::string>, false, arg_detail::reads_as_text,
                          arg_detail::reason_in_text<std::string>};
const ArgType kTemplatePayload = arg_detail::bounded_text<arg_detail::kTemplateLimit>("template payload");

}  // namespace qx::app
