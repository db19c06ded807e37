#pragma once
// The replies of Eastmoney's kline, quote-list and suggestion services, read into typed
// records before the adapter looks at them.
//
//   auto reply = read_em_kline_response_json(body);
//   if (!reply) return market_parse_error(reply.error());   // "Invalid market data (Data at 1:9)"
//
// Each record reads from an object (undeclared keys skipped, a declared key given twice
// refused) or from an array of its fields in the declared order. Quote fields that the
// service may fill with placeholders are kept as raw values and judged by the adapter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx::adapters {

// ---- klines ------------------------------------------------------------------------------

struct EmKlineData {
  std::optional<std::uint32_t> decimal;  // absent or null: 2
  std::vector<std::string> klines;       // absent: none; null refused
};

struct EmKlineResponse {
  std::optional<EmKlineData> data;  // absent or null: no bars
};

// ---- quote list ---------------------------------------------------------------------------

struct EmQuoteRow {
  json::JsonValue f18;   // previous close
  json::JsonValue f124;  // quote time, Unix seconds
  std::string f12;       // code
  std::int32_t f13 = 0;  // market number
  json::JsonValue f2;    // last price
  json::JsonValue f3;    // change of the day, percent
  json::JsonValue f5;    // volume of the day, lots
};

struct EmQuoteListData {
  std::optional<std::vector<EmQuoteRow>> diff;
};

struct EmQuoteListResponse {
  std::optional<EmQuoteListData> data;
};

// ---- suggestions ----------------------------------------------------------------------------

struct EmSuggestItem {
  std::string Code;
  std::string Name;
  std::optional<std::string> Classify;
  std::optional<std::string> MktNum;
  std::optional<std::string> SecurityTypeName;
};

// The hit list: its key must be present, null meaning no hits.
struct EmSuggestHits {
  std::optional<std::vector<EmSuggestItem>> items;
};

struct EmSuggestTable {
  std::optional<std::int32_t> Status;  // absent or 0: success
  EmSuggestHits Data;
};

struct EmSuggestResponse {
  EmSuggestTable QuotationCodeTable;
};

json::ReadResult<EmKlineResponse> read_em_kline_response_json(std::string_view body);
json::ReadResult<EmQuoteListResponse> read_em_quote_list_response_json(std::string_view body);
json::ReadResult<EmSuggestResponse> read_em_suggest_response_json(std::string_view body);

}  // namespace qx::adapters
