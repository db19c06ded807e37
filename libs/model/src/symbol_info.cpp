#include "qx/model/symbol_info.hpp"

namespace qx::json {

void write_symbol_info_json(const SymbolInfo& v, std::string& out) { JsonCodec<SymbolInfo>::write(out, v); }
std::string encode_symbol_info_json(const SymbolInfo& v) { return to_json(v); }
std::string encode_symbol_info_list_json(const std::vector<SymbolInfo>& v) { return to_json(v); }
ReadResult<SymbolInfo> read_symbol_info_json(TextReader& r) { return JsonCodec<SymbolInfo>::read(r); }
ReadResult<std::vector<SymbolInfo>> read_symbol_info_list_json(TextReader& r) {
  return JsonCodec<std::vector<SymbolInfo>>::read(r);
}
ReadResult<SymbolInfo> read_symbol_info_value(const JsonValue& v) { return JsonCodec<SymbolInfo>::read(v); }
ReadResult<std::vector<SymbolInfo>> read_symbol_info_list_value(const JsonValue& v) {
  return JsonCodec<std::vector<SymbolInfo>>::read(v);
}

}  // namespace qx::json
