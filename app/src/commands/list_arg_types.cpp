// The list arguments: texts, names, symbols, numbers and indicator requests, each list
// bounded in length and counted from its text before any of it is read.
#include <string>
#include <vector>

#include "commands/arg_reading.hpp"
#include "qx/math/indicator_request.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/symbol.hpp"

namespace qx::app {

namespace arg_detail {
namespace {

// The texts, symbols or numbers one list names: as many as a watchlist, a symbol's
// drawings or a viewport can hold, and each text costs a string many times its own.
constexpr std::size_t kMostListElements = 10'000;

// The bounds are worded as the value readers word a list's length ("invalid length 3,
// expected ..."), with a code of their own so that a page words them in its language.
Refusal too_many_elements(std::size_t count) {
  return refusals::too_many_elements(std::to_string(count), std::to_string(kMostListElements));
}

template <class T>
std::optional<Refusal> check_bounded_list(const json::JsonValue& v) {
  if (v.is_array() && v.as_array().size() > kMostListElements) return too_many_elements(v.as_array().size());
  return check_with<std::vector<T>>(v);
}

template <class T>
bool bounded_list_reads_text(std::string_view text) {
  const auto n = list_elements(text);
  return (!n || *n <= kMostListElements) && reads_text<std::vector<T>>(text);
}

template <class T>
std::optional<Refusal> bounded_list_text_reason(std::string_view text) {
  if (const auto n = list_elements(text); n && *n > kMostListElements) return too_many_elements(*n);
  return reason_in_text<std::vector<T>>(text);
}

template <class T>
constexpr ArgType bounded_list(std::string_view name) {
  return ArgType{name, check_bounded_list<T>, false, bounded_list_reads_text<T>, bounded_list_text_reason<T>};
}

// Names a page stores (a watchlist's symbols): a list as long as lists may be, of
// texts each as long as a name may be, refused as a name given on its own is.
std::optional<Refusal> check_name_list(const json::JsonValue& v) {
  if (auto why = check_bounded_list<std::string>(v)) return why;
  for (const auto& e : v.as_array())
    if (auto why = kName.check(e)) return why;
  return std::nullopt;
}

std::optional<Refusal> name_list_text_reason(std::string_view text) {
  if (auto why = bounded_list_text_reason<std::string>(text)) return why;
  std::optional<Refusal> why;
  (void)for_each_element(text, [&](std::string_view name) {
    why = kName.text_reason(name);
    return !why;
  });
  return why;
}

bool name_list_reads_text(std::string_view text) {
  return bounded_list_reads_text<std::string>(text) && !name_list_text_reason(text);
}

std::optional<Refusal> check_indicator_spec_list(const json::JsonValue& v) {
  if (!v.is_array()) return json::invalid_type(json::Unexpected::of(v), "a sequence");
  for (const auto& e : v.as_array()) {
    auto r = read_indicator_spec_request_value(e);
    if (!r) return r.error().refusal();
  }
  if (v.as_array().size() > kMostIndicatorRequests) return too_many_indicator_requests(v.as_array().size());
  return std::nullopt;
}

}  // namespace
}  // namespace arg_detail

const ArgType kTextList = arg_detail::bounded_list<std::string>("list of text");
const ArgType kNameList{"list of names", arg_detail::check_name_list, false, arg_detail::name_list_reads_text,
                        arg_detail::name_list_text_reason};
const ArgType kSymbolIdList = arg_detail::bounded_list<SymbolId>("list of SymbolId");
const ArgType kF64List = arg_detail::bounded_list<double>("list of f64");
const ArgType kIndicatorSpecList{"list of IndicatorSpecRequest", arg_detail::check_indicator_spec_list, false, nullptr,
                                 indicator_spec_list_text_reason};

}  // namespace qx::app
