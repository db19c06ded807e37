#pragma once
// The replies of Eastmoney's kline, quote-list and suggestion services as the US adapter
// reads them. Each record reads from an object (undeclared keys skipped, a declared key
// given twice refused) or from an array of its fields in the declared order.
//
//   auto reply = read_em_us_quote_resp_json(body);
//   if (!reply) return market_parse_error(reply.error());   // "Invalid market data (Data at 1:9)"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx::adapters {

struct EmUsKlineData {
  std::optional<std::vector<std::string>> klines;  // absent or null: no rows
};

struct EmUsKlineResp {
  std::optional<EmUsKlineData> data;  // absent or null: no rows
};

// Number fields accept any value: a placeholder text or a null only leaves them unused.
struct EmUsQuoteRow {
  std::string f12;        // code
  std::int64_t f13 = 0;   // market number; must be a JSON integer
  json::JsonValue f2;     // last price
  json::JsonValue f3;     // change of the day, percent
  json::JsonValue f5;     // volume
  json::JsonValue f18;    // previous close
  json::JsonValue f124;   // quote time, Unix seconds
};

struct EmUsQuoteData {
  std::optional<std::vector<EmUsQuoteRow>> diff;
};

struct EmUsQuoteResp {
  std::optional<EmUsQuoteData> data;
};

struct EmUsSearchItem {
  std::string Code;
  std::string Name;
  std::string MktNum;
  std::optional<std::string> QuoteID;
};

struct EmUsSearchTable {
  std::optional<std::vector<EmUsSearchItem>> Data;
};

struct EmUsSearchResp {
  std::optional<EmUsSearchTable> QuotationCodeTable;
};

json::ReadResult<EmUsKlineResp> read_em_us_kline_resp_json(std::string_view body);
json::ReadResult<EmUsQuoteResp> read_em_us_quote_resp_json(std::string_view body);
json::ReadResult<EmUsSearchResp> read_em_us_search_resp_json(std::string_view body);

}  // namespace qx::adapters
