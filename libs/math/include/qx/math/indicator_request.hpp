#pragma once
// Reading the indicator requests of the front end: a kind text and a free object of
// parameter values, alone or as the `specs` list of the chart indicator commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/math/indicator_spec.hpp"
#include "qx/model/command_args.hpp"

namespace qx {

// The most requests one `specs` list holds: a chart shows a handful of indicators per
// pane, and each request is computed over the pane's whole history.
inline constexpr std::size_t kMostIndicatorRequests = 256;
// Why a list of `count` requests is too long: "invalid length 300, expected at most 256
// indicator requests".
Refusal too_many_indicator_requests(std::size_t count);
// The most members one request's `params` holds: a kind reads a dozen at most, and so
// does a formula of its inputs; each member costs a map entry many times its text.
inline constexpr std::size_t kMostIndicatorParams = 64;
// "invalid length 65, expected at most 64 indicator parameters", from a value or a text.
Refusal too_many_indicator_params(std::size_t count);

// The kind of a kind text: must be a JSON string, then as IndicatorKind::parse.
json::ReadResult<IndicatorKind> read_indicator_kind_value(const json::JsonValue& v);
// Object form {kind, params} or array form [kind, params?].
json::ReadResult<IndicatorSpecRequest> read_indicator_spec_request_value(const json::JsonValue& v);
// Why the text of a `specs` list does not read as a list of requests, worded as the
// value readers above word it (a list too long after its items); none when it reads.
// Told from the text an item at a time, so that a long list or a large value in it
// costs no value tree.
std::optional<Refusal> indicator_spec_list_text_reason(std::string_view text);
// The argument `specs` of compute_chart_indicators and indicator_warmup_bars.
tl::expected<std::vector<IndicatorSpecRequest>, ArgumentError> read_indicator_spec_list_arg(
    std::string_view command, const CommandPayload& payload);

}  // namespace qx
