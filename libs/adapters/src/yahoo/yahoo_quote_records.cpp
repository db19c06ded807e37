// The readers of the quote, spark and search services' records; the chart records are
// read in yahoo_records.cpp, so neither file is slow to compile.

#include "qx/adapters/yahoo/yahoo_records.hpp"

QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooQuote)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooQuoteRows)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooQuotes)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSparkSeries)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSparkResults)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSparkResponse)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSparkItem)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSearchQuote)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSearchResponse)

namespace qx::adapters {

json::ReadResult<YahooQuotes> read_yahoo_quotes_json(std::string_view body) {
  return json::from_json<YahooQuotes>(body);
}

json::ReadResult<YahooSparkResponse> read_yahoo_spark_response_json(std::string_view body) {
  return json::from_json<YahooSparkResponse>(body);
}

json::ReadResult<YahooSparkItems> read_yahoo_spark_items_json(std::string_view body) {
  return json::from_json<YahooSparkItems>(body);
}

json::ReadResult<YahooSearchResponse> read_yahoo_search_response_json(std::string_view body) {
  return json::from_json<YahooSearchResponse>(body);
}

}  // namespace qx::adapters
