// The JSON text reader on arbitrary bytes: it must never crash, and whatever it accepts
// must be written back as text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_scan.hpp"
#include "qx/model/json_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = qx::json::parse_json(text);
  // The fast parser must be invisible: the careful one gives the same value or error.
  auto careful = qx::json::scan::parse_json_careful(text);
  if (bool(v) != bool(careful)) std::abort();
  if (v ? !(*v == *careful) : v.error().text() != careful.error().text()) std::abort();
  if (v) {
    std::string out = qx::json::to_json_text(*v);
    auto again = qx::json::parse_json(out);
    if (!again || !(*again == *v)) std::abort();
  }
  // The typed readers walk the same text with their own paths.
  qx::json::TextReader skip(text);
  (void)skip.skip_value();
  (void)qx::json::from_json<std::vector<std::string>>(text);
  (void)qx::json::from_json<std::map<std::string, double>>(text);
  (void)qx::json::from_json<std::vector<std::pair<std::int64_t, double>>>(text);
  (void)qx::json::from_json<std::optional<std::uint32_t>>(text);
  return 0;
}
