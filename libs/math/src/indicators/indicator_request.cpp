#include "qx/math/indicator_request.hpp"

namespace qx {

namespace {

json::ReadResult<IndicatorParamMap> read_params(const json::JsonValue& v) {
  if (!v.is_object()) return json::fail(json::invalid_type(json::Unexpected::of(v), "a map"));
  IndicatorParamMap out;
  for (const auto& [k, x] : v.as_object()) out.emplace(k, x);
  return out;
}

struct RequestCodec {
  static json::ReadResult<IndicatorSpecRequest> read(const json::JsonValue& v) {
    return read_indicator_spec_request_value(v);
  }
};

}  // namespace

json::ReadResult<IndicatorKind> read_indicator_kind_value(const json::JsonValue& v) {
  if (!v.is_string()) return json::fail(json::invalid_type(json::Unexpected::of(v), "a string"));
  auto kind = IndicatorKind::parse(v.as_string());
  if (!kind) return json::fail(kind.error().message());
  return std::move(*kind);
}

json::ReadResult<IndicatorSpecRequest> read_indicator_spec_request_value(const json::JsonValue& v) {
  IndicatorSpecRequest out;
  if (v.is_object()) {
    const json::JsonValue* kind = nullptr;
    // Members are met in key order: "kind" before "params".
    for (const auto& [key, x] : v.as_object()) {
      if (key == "kind") {
        auto k = read_indicator_kind_value(x);
        if (!k) return json::fail(std::move(k.error()));
        out.kind = std::move(*k);
        kind = &x;
      } else if (key == "params") {
        auto p = read_params(x);
        if (!p) return json::fail(std::move(p.error()));
        out.params = std::move(*p);
      }
    }
    if (!kind) return json::fail(json::missing_field("kind"));
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty()) return json::fail(json::invalid_length(0, json::struct_with_elements("IndicatorSpecRequest", 2)));
    if (a.size() > 2) return json::fail(json::invalid_length(a.size(), "fewer elements in array"));
    auto k = read_indicator_kind_value(a[0]);
    if (!k) return json::fail(std::move(k.error()));
    out.kind = std::move(*k);
    if (a.size() == 2) {
      auto p = read_params(a[1]);
      if (!p) return json::fail(std::move(p.error()));
      out.params = std::move(*p);
    }
    return out;
  }
  return json::fail(json::invalid_type(json::Unexpected::of(v), "struct IndicatorSpecRequest"));
}

tl::expected<std::vector<IndicatorSpecRequest>, ArgumentError> read_indicator_spec_list_arg(
    std::string_view command, const CommandPayload& payload) {
  auto v = command_argument_lookup(command, "specs", payload);
  if (!v) return tl::unexpected(v.error().as_invalid_args(command, "specs"));
  const json::JsonValue& list = **v;
  if (!list.is_array())
    return tl::unexpected(
        ArgumentError::invalid_value(command, "specs", json::invalid_type(json::Unexpected::of(list), "a sequence")));
  std::vector<IndicatorSpecRequest> out;
  for (const auto& e : list.as_array()) {
    auto r = RequestCodec::read(e);
    if (!r) return tl::unexpected(ArgumentError::invalid_value(command, "specs", r.error().text()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace qx
