#pragma once
// The names a stored custom indicator gets: its id when the page sends none, and its
// placement as the chart reads it.

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::app {

// The id of a new custom indicator: "cf_" + a slug of the name + "_" + the low 32 bits
// of `now_ms` in hexadecimal, or "cf_" + the whole time when the name gives no slug.
std::string custom_indicator_id(std::string_view name, std::int64_t now_ms);

// "SUB_PANE" for "sub_pane" in any letter case and nothing around it, else "MAIN".
std::string normalize_placement(std::string_view placement);

}  // namespace qx::app
