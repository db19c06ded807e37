#pragma once
// The record of one instrument in a symbol catalog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/record_error.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

struct SymbolInfo {
  SymbolId id;
  std::string displayName;
  std::optional<std::string> baseAsset;   // pairs only
  std::optional<std::string> quoteAsset;  // pairs only
  MarketMeta meta;

  bool operator==(const SymbolInfo&) const = default;
};

}  // namespace qx

namespace qx::json {

// Every key is always written; absent assets as null.
template <>
struct RecordTraits<SymbolInfo> {
  static constexpr std::string_view name = "SymbolInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &SymbolInfo::id), field("displayName", &SymbolInfo::displayName),
      field("baseAsset", &SymbolInfo::baseAsset), field("quoteAsset", &SymbolInfo::quoteAsset),
      field("meta", &SymbolInfo::meta));
};
QX_JSON_EXTERN_RECORD(SymbolInfo)

void write_symbol_info_json(const SymbolInfo& v, std::string& out);
std::string encode_symbol_info_json(const SymbolInfo& v);
std::string encode_symbol_info_list_json(const std::vector<SymbolInfo>& v);
// The text a symbol catalog is stored as, refused when it would not read back: a tick
// size that is not finite (written as null, which the reader refuses) or a text that is
// not well-formed UTF-8. The refusal names the symbol and the field.
tl::expected<std::string, RecordError> encode_symbol_info_list_json_checked(const std::vector<SymbolInfo>& v);
ReadResult<SymbolInfo> read_symbol_info_json(TextReader& r);
ReadResult<std::vector<SymbolInfo>> read_symbol_info_list_json(TextReader& r);
ReadResult<SymbolInfo> read_symbol_info_value(const JsonValue& v);
ReadResult<std::vector<SymbolInfo>> read_symbol_info_list_value(const JsonValue& v);

}  // namespace qx::json
