#pragma once
// The answers of Yahoo Finance's chart, quote, spark and search services, read into
// typed records before any adapter logic looks at them.
//
//   auto chart = read_yahoo_chart_response_json(body);
//   if (!chart) return market_parse_error(chart.error());   // "Invalid market data (Data at 1:7)"
//
// Every record reads from an object (unknown keys skipped whatever their depth, a
// repeated listed key refused) or from an array holding one value per field in the
// order declared here. Lists marked "empty when absent" may be left off the end of the
// array form and read as empty lists when their key is missing; null is refused for
// them. Optional fields take null or absence as "no value" but need their element in
// the array form. Integers refuse fractions and exponents (1700.0, 1.7e3); floats take
// any number but never a number written as a string. One refusal anywhere refuses the
// whole answer. Times are Unix seconds, as the service sends them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx::adapters {

// ---- chart answers --------------------------------------------------------------------

struct YahooSession {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const YahooSession&) const = default;
};

// The sessions of the current trading day.
struct YahooTradingPeriod {
  std::optional<YahooSession> regular;
  std::optional<YahooSession> pre;
  std::optional<YahooSession> post;
  std::optional<YahooSession> overnight;
  bool operator==(const YahooTradingPeriod&) const = default;
};

using YahooTradingDays = std::vector<std::vector<YahooSession>>;

// The sessions of every trading day of a chart's range, in one of two shapes that the
// service uses: a plain array of days (every session regular), or an object of four
// day lists named by their session kind. The plain shape fills `regular` only.
struct YahooTradingCalendar {
  enum class Shape : std::uint8_t { Regular, Extended };
  Shape shape = Shape::Regular;
  YahooTradingDays regular;
  YahooTradingDays pre;
  YahooTradingDays post;
  YahooTradingDays overnight;
  bool operator==(const YahooTradingCalendar&) const = default;
};

// The detail text of a calendar that fits neither shape.
inline constexpr std::string_view kYahooCalendarMismatch =
    "data did not match any variant of untagged enum YahooTradingCalendar";

struct YahooChartMeta {
  std::optional<std::int64_t> regularMarketTime;
  std::optional<double> regularMarketPrice;
  std::optional<double> fulldayPrice;
  std::optional<double> regularMarketDayHigh;
  std::optional<double> regularMarketDayLow;
  std::optional<double> regularMarketVolume;
  std::optional<double> chartPreviousClose;
  std::optional<double> previousClose;
  std::optional<std::string> symbol;
  std::string dataGranularity;  // required
  std::optional<YahooTradingPeriod> currentTradingPeriod;
  std::optional<YahooTradingCalendar> tradingPeriods;
  bool operator==(const YahooChartMeta&) const = default;
};

// Five parallel value lists; a null element or an index past a list's end has no value.
struct YahooQuoteSeries {
  std::vector<std::optional<double>> open;    // empty when absent
  std::vector<std::optional<double>> high;    // empty when absent
  std::vector<std::optional<double>> low;     // empty when absent
  std::vector<std::optional<double>> close;   // empty when absent
  std::vector<std::optional<double>> volume;  // empty when absent
  bool operator==(const YahooQuoteSeries&) const = default;
};

struct YahooIndicators {
  std::vector<YahooQuoteSeries> quote;  // empty when absent
  bool operator==(const YahooIndicators&) const = default;
};

struct YahooSplit {
  std::int64_t date = 0;
  double numerator = 0;
  double denominator = 0;
  bool operator==(const YahooSplit&) const = default;
};

struct YahooDividend {
  std::int64_t date = 0;
  double amount = 0;
  bool operator==(const YahooDividend&) const = default;
};

// Map keys are the service's own labels and mean nothing; `date` is what counts. A key
// repeated inside one map replaces the earlier entry.
struct YahooEvents {
  std::optional<std::map<std::string, YahooSplit>> splits;
  std::optional<std::map<std::string, YahooDividend>> dividends;
  bool operator==(const YahooEvents&) const = default;
};

struct YahooChartResult {
  YahooChartMeta meta;
  std::optional<std::vector<std::int64_t>> timestamp;
  YahooIndicators indicators;
  std::optional<YahooEvents> events;
  bool operator==(const YahooChartResult&) const = default;
};

struct YahooChartBody {
  // No value, or an empty list: the service sent no data. Other keys (an error
  // description) are skipped.
  std::optional<std::vector<YahooChartResult>> result;
  bool operator==(const YahooChartBody&) const = default;
};

struct YahooChartResponse {
  YahooChartBody chart;
  bool operator==(const YahooChartResponse&) const = default;
};

// ---- quote, spark and search answers ----------------------------------------------------

struct YahooQuote {
  std::string symbol;
  std::optional<double> regularMarketPrice;
  std::optional<std::int64_t> regularMarketTime;
  std::optional<double> regularMarketPreviousClose;
  std::optional<double> preMarketPrice;
  std::optional<std::int64_t> preMarketTime;
  std::optional<double> postMarketPrice;
  std::optional<std::int64_t> postMarketTime;
  std::optional<std::uint32_t> exchangeDataDelayedBy;  // minutes
  std::optional<std::string> marketState;
  bool operator==(const YahooQuote&) const = default;
};

struct YahooQuoteRows {
  std::vector<YahooQuote> result;
  bool operator==(const YahooQuoteRows&) const = default;
};

struct YahooQuotes {
  YahooQuoteRows quoteResponse;
  bool operator==(const YahooQuotes&) const = default;
};

struct YahooSparkSeries {
  std::string symbol;
  std::vector<YahooChartResult> response;
  bool operator==(const YahooSparkSeries&) const = default;
};

struct YahooSparkResults {
  std::vector<YahooSparkSeries> result;
  bool operator==(const YahooSparkResults&) const = default;
};

struct YahooSparkResponse {
  YahooSparkResults spark;
  bool operator==(const YahooSparkResponse&) const = default;
};

// One symbol's day of the version-8 spark service.
struct YahooSparkItem {
  std::optional<std::vector<std::int64_t>> timestamp;
  std::optional<std::vector<std::optional<double>>> close;
  std::optional<double> chartPreviousClose;
  std::optional<double> previousClose;
  bool operator==(const YahooSparkItem&) const = default;
};

using YahooSparkItems = std::map<std::string, YahooSparkItem>;

struct YahooSearchQuote {
  // News sites and other non-tradable hits come without one; the search skips them.
  std::optional<std::string> symbol;
  std::optional<std::string> shortname;
  std::optional<std::string> longname;
  std::optional<std::string> exchange;
  std::optional<std::string> quoteType;
  bool operator==(const YahooSearchQuote&) const = default;
};

struct YahooSearchResponse {
  std::vector<YahooSearchQuote> quotes;
  bool operator==(const YahooSearchResponse&) const = default;
};

}  // namespace qx::adapters

namespace qx::json {

// The calendar is buffered whole, then the plain shape is tried and then the object
// shape; a value that fits neither fails with `kYahooCalendarMismatch` alone.
template <>
struct JsonCodec<adapters::YahooTradingCalendar> {
  static ReadResult<adapters::YahooTradingCalendar> read(TextReader& r);
  static ReadResult<adapters::YahooTradingCalendar> read(const JsonValue& v);
};

#define QX_YAHOO_RECORD(Type) \
  using T = adapters::Type;   \
  static constexpr std::string_view name = #Type; \
  static constexpr bool free_skip = true;

template <>
struct RecordTraits<adapters::YahooSession> {
  QX_YAHOO_RECORD(YahooSession)
  static constexpr auto fields = std::make_tuple(field("start", &T::start), field("end", &T::end));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSession)

template <>
struct RecordTraits<adapters::YahooTradingPeriod> {
  QX_YAHOO_RECORD(YahooTradingPeriod)
  static constexpr auto fields = std::make_tuple(field("regular", &T::regular), field("pre", &T::pre),
                                                 field("post", &T::post), field("overnight", &T::overnight));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooTradingPeriod)

template <>
struct RecordTraits<adapters::YahooChartMeta> {
  QX_YAHOO_RECORD(YahooChartMeta)
  static constexpr auto fields = std::make_tuple(
      field("regularMarketTime", &T::regularMarketTime), field("regularMarketPrice", &T::regularMarketPrice),
      field("fulldayPrice", &T::fulldayPrice), field("regularMarketDayHigh", &T::regularMarketDayHigh),
      field("regularMarketDayLow", &T::regularMarketDayLow), field("regularMarketVolume", &T::regularMarketVolume),
      field("chartPreviousClose", &T::chartPreviousClose), field("previousClose", &T::previousClose),
      field("symbol", &T::symbol), field("dataGranularity", &T::dataGranularity),
      field("currentTradingPeriod", &T::currentTradingPeriod), field("tradingPeriods", &T::tradingPeriods));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooChartMeta)

template <>
struct RecordTraits<adapters::YahooQuoteSeries> {
  QX_YAHOO_RECORD(YahooQuoteSeries)
  static constexpr auto fields =
      std::make_tuple(field("open", &T::open).or_default(), field("high", &T::high).or_default(),
                      field("low", &T::low).or_default(), field("close", &T::close).or_default(),
                      field("volume", &T::volume).or_default());
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooQuoteSeries)

template <>
struct RecordTraits<adapters::YahooIndicators> {
  QX_YAHOO_RECORD(YahooIndicators)
  static constexpr auto fields = std::make_tuple(field("quote", &T::quote).or_default());
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooIndicators)

template <>
struct RecordTraits<adapters::YahooSplit> {
  QX_YAHOO_RECORD(YahooSplit)
  static constexpr auto fields = std::make_tuple(field("date", &T::date), field("numerator", &T::numerator),
                                                 field("denominator", &T::denominator));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSplit)

template <>
struct RecordTraits<adapters::YahooDividend> {
  QX_YAHOO_RECORD(YahooDividend)
  static constexpr auto fields = std::make_tuple(field("date", &T::date), field("amount", &T::amount));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooDividend)

template <>
struct RecordTraits<adapters::YahooEvents> {
  QX_YAHOO_RECORD(YahooEvents)
  static constexpr auto fields = std::make_tuple(field("splits", &T::splits), field("dividends", &T::dividends));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooEvents)

template <>
struct RecordTraits<adapters::YahooChartResult> {
  QX_YAHOO_RECORD(YahooChartResult)
  static constexpr auto fields = std::make_tuple(field("meta", &T::meta), field("timestamp", &T::timestamp),
                                                 field("indicators", &T::indicators), field("events", &T::events));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooChartResult)

template <>
struct RecordTraits<adapters::YahooChartBody> {
  QX_YAHOO_RECORD(YahooChartBody)
  static constexpr auto fields = std::make_tuple(field("result", &T::result));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooChartBody)

template <>
struct RecordTraits<adapters::YahooChartResponse> {
  QX_YAHOO_RECORD(YahooChartResponse)
  static constexpr auto fields = std::make_tuple(field("chart", &T::chart));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooChartResponse)

template <>
struct RecordTraits<adapters::YahooQuote> {
  QX_YAHOO_RECORD(YahooQuote)
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("regularMarketPrice", &T::regularMarketPrice),
      field("regularMarketTime", &T::regularMarketTime),
      field("regularMarketPreviousClose", &T::regularMarketPreviousClose),
      field("preMarketPrice", &T::preMarketPrice), field("preMarketTime", &T::preMarketTime),
      field("postMarketPrice", &T::postMarketPrice), field("postMarketTime", &T::postMarketTime),
      field("exchangeDataDelayedBy", &T::exchangeDataDelayedBy), field("marketState", &T::marketState));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooQuote)

template <>
struct RecordTraits<adapters::YahooQuoteRows> {
  QX_YAHOO_RECORD(YahooQuoteRows)
  static constexpr auto fields = std::make_tuple(field("result", &T::result));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooQuoteRows)

template <>
struct RecordTraits<adapters::YahooQuotes> {
  QX_YAHOO_RECORD(YahooQuotes)
  static constexpr auto fields = std::make_tuple(field("quoteResponse", &T::quoteResponse));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooQuotes)

template <>
struct RecordTraits<adapters::YahooSparkSeries> {
  QX_YAHOO_RECORD(YahooSparkSeries)
  static constexpr auto fields = std::make_tuple(field("symbol", &T::symbol), field("response", &T::response));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSparkSeries)

template <>
struct RecordTraits<adapters::YahooSparkResults> {
  QX_YAHOO_RECORD(YahooSparkResults)
  static constexpr auto fields = std::make_tuple(field("result", &T::result));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSparkResults)

template <>
struct RecordTraits<adapters::YahooSparkResponse> {
  QX_YAHOO_RECORD(YahooSparkResponse)
  static constexpr auto fields = std::make_tuple(field("spark", &T::spark));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSparkResponse)

template <>
struct RecordTraits<adapters::YahooSparkItem> {
  QX_YAHOO_RECORD(YahooSparkItem)
  static constexpr auto fields =
      std::make_tuple(field("timestamp", &T::timestamp), field("close", &T::close),
                      field("chartPreviousClose", &T::chartPreviousClose), field("previousClose", &T::previousClose));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSparkItem)

template <>
struct RecordTraits<adapters::YahooSearchQuote> {
  QX_YAHOO_RECORD(YahooSearchQuote)
  static constexpr auto fields =
      std::make_tuple(field("symbol", &T::symbol), field("shortname", &T::shortname), field("longname", &T::longname),
                      field("exchange", &T::exchange), field("quoteType", &T::quoteType));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSearchQuote)

template <>
struct RecordTraits<adapters::YahooSearchResponse> {
  QX_YAHOO_RECORD(YahooSearchResponse)
  static constexpr auto fields = std::make_tuple(field("quotes", &T::quotes));
};
QX_JSON_EXTERN_RECORD_READER(adapters::YahooSearchResponse)

#undef QX_YAHOO_RECORD

}  // namespace qx::json

namespace qx::adapters {

// Whole answer bodies: one value, then only white space. A failure's class ("Syntax",
// "Data", "Eof") comes from `json_error_category`; its position from the error.
json::ReadResult<YahooChartResponse> read_yahoo_chart_response_json(std::string_view body);
json::ReadResult<YahooQuotes> read_yahoo_quotes_json(std::string_view body);
json::ReadResult<YahooSparkResponse> read_yahoo_spark_response_json(std::string_view body);
json::ReadResult<YahooSparkItems> read_yahoo_spark_items_json(std::string_view body);
json::ReadResult<YahooSearchResponse> read_yahoo_search_response_json(std::string_view body);

// The value of a chart result's "events" key at the reader's position: null gives no
// events, an object or its array form a `YahooEvents`, anything else a refusal.
json::ReadResult<std::optional<YahooEvents>> read_opt_yahoo_events_json(json::TextReader& r);

}  // namespace qx::adapters
