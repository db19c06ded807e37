#include "qx/model/symbol_info.hpp"

#include <cmath>

#include "qx/model/utf8_check.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::SymbolInfo)

namespace qx::json {

void write_symbol_info_json(const SymbolInfo& v, std::string& out) { JsonCodec<SymbolInfo>::write(out, v); }
std::string encode_symbol_info_json(const SymbolInfo& v) { return to_json(v); }
std::string encode_symbol_info_list_json(const std::vector<SymbolInfo>& v) { return to_json(v); }
tl::expected<std::string, RecordError> encode_symbol_info_list_json_checked(const std::vector<SymbolInfo>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i].meta.tickSize)) {
      // Appended, not joined with `+`: GCC 12 takes `"[" + std::string` for a copy larger
      // than memory and warns.
      std::string field = "[";
      field += std::to_string(i);
      field += "].meta.tickSize";
      return tl::unexpected(RecordError::not_finite("symbol catalog `" + field + "` is not a finite number", field));
    }
  }
  auto text = to_json_utf8_checked(v);
  if (!text) {
    const std::string& field = text.error().field;
    return tl::unexpected(RecordError::not_utf8("symbol catalog text `" + field + "` is not valid UTF-8", field));
  }
  return std::move(*text);
}

ReadResult<SymbolInfo> read_symbol_info_json(TextReader& r) { return JsonCodec<SymbolInfo>::read(r); }
ReadResult<std::vector<SymbolInfo>> read_symbol_info_list_json(TextReader& r) {
  return JsonCodec<std::vector<SymbolInfo>>::read(r);
}
ReadResult<SymbolInfo> read_symbol_info_value(const JsonValue& v) { return JsonCodec<SymbolInfo>::read(v); }
ReadResult<std::vector<SymbolInfo>> read_symbol_info_list_value(const JsonValue& v) {
  return JsonCodec<std::vector<SymbolInfo>>::read(v);
}

}  // namespace qx::json
