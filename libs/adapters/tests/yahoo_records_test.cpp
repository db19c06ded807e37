/*
 * Fixes which Yahoo JSON answers the record readers accept, how they class the ones they refuse,
 * and which values come out. Small builders wrap a fragment in the layers a chart answer needs, so
 * that a case varies one part and the rest stays valid. A long table runs bodies through the
 * chart, quote, spark and search readers and compares a single word, "ok" or the error class. The
 * later tests look at the parsed records, at the line and column carried by errors, and at the
 * events reader called directly on a text reader.
 */
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/yahoo/yahoo_records.hpp"

namespace qx::adapters {
namespace {

// "ok" or the failure's class, as the callers print it.
template <class T>
std::string outcome(const json::ReadResult<T>& r) {
  // The parsed value is dropped, so readers with different record types all yield a string that
  // one table can compare.
  return r ? std::string("ok") : std::string(json_error_category(r.error()));
}

// The fragment is inserted as it is, unchecked, so a case can pass an object, the array form or
// broken JSON. The builders below end up here: chart_of_calendar calls chart_of_meta, which calls
// this.
std::string chart_of_result(std::string_view result) {
  return R"({"chart":{"result":[)" + std::string(result) + "]}}";
}
// Adds the required indicators object, so a failure can only stem from the meta fragment.
std::string chart_of_meta(std::string_view meta) {
  return chart_of_result(R"({"meta":)" + std::string(meta) + R"(,"indicators":{}})");
}
// The meta holds just the granularity, the one scalar it cannot do without, which leaves the
// series as the only thing under test.
std::string chart_of_series(std::string_view series) {
  return chart_of_result(R"({"meta":{"dataGranularity":"1m"},"indicators":{"quote":[)" + std::string(series) + "]}}");
}
// The calendar must be a complete JSON value of any type; strings, numbers and null are passed
// too, to see them refused or read as absent.
std::string chart_of_calendar(std::string_view calendar) {
  return chart_of_meta(R"({"dataGranularity":"1m","tradingPeriods":)" + std::string(calendar) + "}");
}
std::string chart_of_current(std::string_view current) {
  return chart_of_meta(R"({"dataGranularity":"1m","currentTradingPeriod":)" + std::string(current) + "}");
}

// These five wrappers give the readers one common signature, text in and outcome out, so that each
// fits the read member of a table case.
std::string chart(std::string_view body) { return outcome(read_yahoo_chart_response_json(body)); }
std::string quotes(std::string_view body) { return outcome(read_yahoo_quotes_json(body)); }
std::string spark7(std::string_view body) { return outcome(read_yahoo_spark_response_json(body)); }
std::string spark8(std::string_view body) { return outcome(read_yahoo_spark_items_json(body)); }
std::string search(std::string_view body) { return outcome(read_yahoo_search_response_json(body)); }

// A depth of 3 gives [[[]]]: well-formed JSON at any depth, so a refusal can come only from a
// limit on nesting or from the expected type.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The smallest result that reads: without meta, its dataGranularity or indicators the answer fails
// as Data, whereas timestamp and events may be missing.
const std::string kMinimalResult = R"({"meta":{"dataGranularity":"1m"},"indicators":{}})";

// The rules behind the table: unknown keys are skipped whatever they hold, but a known key given
// twice is Data. An optional scalar may be null or absent. A series list may be absent but not
// null; its elements may be null, while those of a timestamp list may not.
TEST(YahooRecords, EveryAnswerReadsOrFailsWithItsClass) {
  // Each case stands alone and starts from its own body, so cases can be added or moved freely.
  struct Case {
    std::string what;
    // Called with a view of body, which the case owns, so the text outlives the read.
    std::function<std::string(std::string_view)> read;
    // Whole numbers must be written as such: 1700 reads as a time, 1700.0 and 1.7e3 do not.
    // 9223372036854775808 is one more than a signed 64-bit integer holds, and 4294967296 one more
    // than an unsigned 32-bit one, so both are Data.
    std::string body;
    // Eof means that the text ended too early, Data that valid JSON did not fit the record, and
    // Syntax that the JSON is malformed. Syntax also covers an array with elements left over, a
    // number too large for a double such as 1e400, nesting beyond the limit where a value is read,
    // and text after the end.
    std::string expect;
  };
  // Records can also come as arrays with the fields in a fixed order. A chart result takes exactly
  // four elements: three are Data, five are Syntax. A session takes two in the same way. The meta
  // array must go on past the granularity in tenth place to its twelfth element, even if the rest
  // is null. The value series is the exception: a short array is accepted, though a sixth element
  // is still Syntax. Nesting counts only in values that are read, so 200 levels fail in a calendar
  // while 500 pass under an unknown key.
  const Case cases[] = {
      // The chart answer's frame.
      {"empty object", chart, "{}", "Data"},
      {"chart null", chart, R"({"chart":null})", "Data"},
      {"result null beside an error", chart, R"({"chart":{"result":null,"error":{"code":"Not Found"}}})", "ok"},
      {"chart empty object", chart, R"({"chart":{}})", "ok"},
      {"result without timestamp or events", chart, chart_of_result(kMinimalResult), "ok"},
      {"timestamp and events null", chart,
       chart_of_result(R"({"meta":{"dataGranularity":"1m"},"timestamp":null,"events":null,"indicators":{}})"), "ok"},
      {"result without meta", chart, chart_of_result(R"({"indicators":{}})"), "Data"},
      {"result without indicators", chart, chart_of_result(R"({"meta":{"dataGranularity":"1m"}})"), "Data"},
      {"meta key in another case", chart, chart_of_result(R"({"Meta":{"dataGranularity":"1m"},"indicators":{}})"),
       "Data"},
      {"meta twice", chart,
       chart_of_result(R"({"meta":{"dataGranularity":"1m"},"meta":{"dataGranularity":"1m"},"indicators":{}})"), "Data"},
      {"result as an array of three", chart, chart_of_result(R"([{"dataGranularity":"1m"},null,{}])"), "Data"},
      {"result as an array of four", chart, chart_of_result(R"([{"dataGranularity":"1m"},null,{},null])"), "ok"},
      {"result as an array of five", chart, chart_of_result(R"([{"dataGranularity":"1m"},null,{},null,1])"),
       "Syntax"},
      // Meta scalars.
      {"meta without dataGranularity", chart,
       chart_of_meta(R"({"regularMarketTime":1,"regularMarketPrice":1,"fulldayPrice":1,"regularMarketDayHigh":1,
          "regularMarketDayLow":1,"regularMarketVolume":1,"chartPreviousClose":1,"previousClose":1,"symbol":"A",
          "currentTradingPeriod":{},"tradingPeriods":[]})"),
       "Data"},
      {"dataGranularity null", chart, chart_of_meta(R"({"dataGranularity":null})"), "Data"},
      {"regularMarketTime 1700", chart, chart_of_meta(R"({"dataGranularity":"1m","regularMarketTime":1700})"), "ok"},
      {"regularMarketTime 1700.0", chart, chart_of_meta(R"({"dataGranularity":"1m","regularMarketTime":1700.0})"),
       "Data"},
      {"regularMarketTime 1.7e3", chart, chart_of_meta(R"({"dataGranularity":"1m","regularMarketTime":1.7e3})"),
       "Data"},
      {"regularMarketTime beyond 64 bits", chart,
       chart_of_meta(R"({"dataGranularity":"1m","regularMarketTime":9223372036854775808})"), "Data"},
      {"regularMarketTime null", chart, chart_of_meta(R"({"dataGranularity":"1m","regularMarketTime":null})"), "ok"},
      {"regularMarketPrice as a string", chart,
       chart_of_meta(R"({"dataGranularity":"1m","regularMarketPrice":"187.5"})"), "Data"},
      {"regularMarketPrice beyond a float", chart,
       chart_of_meta(R"({"dataGranularity":"1m","regularMarketPrice":1e400})"), "Syntax"},
      {"meta array form with every element", chart,
       chart_of_meta(R"([null,null,null,null,null,null,null,null,null,"1m",null,null])"), "ok"},
      {"meta array form stopping early", chart, chart_of_meta(R"([null,null,null,null,null,null,null,null,null,"1m"])"),
       "Data"},
      // Value series.
      {"indicators quote null", chart, chart_of_result(R"({"meta":{"dataGranularity":"1m"},"indicators":{"quote":null}})"),
       "Data"},
      {"series with null elements", chart, chart_of_series(R"({"close":[1.5,null,2.0]})"), "ok"},
      {"volume null instead of a list", chart, chart_of_series(R"({"volume":null})"), "Data"},
      {"series as a short array", chart, chart_of_series("[[1],[2]]"), "ok"},
      {"series as an array of six", chart, chart_of_series("[[],[],[],[],[],[]]"), "Syntax"},
      {"timestamp holding null", chart,
       chart_of_result(R"({"meta":{"dataGranularity":"1m"},"timestamp":[60,null],"indicators":{}})"), "Data"},
      // Trading calendars.
      {"calendar empty array", chart, chart_of_calendar("[]"), "ok"},
      {"calendar empty object", chart, chart_of_calendar("{}"), "ok"},
      {"calendar one day", chart, chart_of_calendar(R"([[{"start":3600,"end":7200}]])"), "ok"},
      {"calendar pre only", chart, chart_of_calendar(R"({"pre":[[{"start":3600,"end":7200}]]})"), "ok"},
      {"calendar of sessions without days", chart, chart_of_calendar(R"([{"start":3600,"end":7200}])"), "Data"},
      {"calendar with pre null", chart, chart_of_calendar(R"({"pre":null})"), "Data"},
      {"calendar with a null day", chart, chart_of_calendar("[null]"), "Data"},
      {"calendar string", chart, chart_of_calendar(R"("x")"), "Data"},
      {"calendar number", chart, chart_of_calendar("5"), "Data"},
      {"calendar session without end", chart, chart_of_calendar(R"([[{"start":3600}]])"), "Data"},
      {"calendar float start", chart, chart_of_calendar(R"([[{"start":3600.0,"end":7200}]])"), "Data"},
      {"calendar repeated key", chart, chart_of_calendar(R"({"pre":[],"pre":[]})"), "Data"},
      {"calendar malformed inside", chart, chart_of_calendar(R"([[{"start":3600,}]])"), "Syntax"},
      {"calendar null", chart, chart_of_calendar("null"), "ok"},
      {"calendar nested too deep", chart, chart_of_calendar(nested_arrays(200)), "Syntax"},
      // Current trading period and sessions.
      {"current regular without end", chart, chart_of_current(R"({"regular":{"start":1}})"), "Data"},
      {"current with pre only", chart, chart_of_current(R"({"pre":{"start":1,"end":2}})"), "ok"},
      {"session with extra keys", chart, chart_of_current(R"({"pre":{"start":1,"end":2,"gmtoffset":-18000}})"), "ok"},
      {"session as two values", chart, chart_of_current(R"({"regular":[3600,7200]})"), "ok"},
      {"session as one value", chart, chart_of_current(R"({"regular":[3600]})"), "Data"},
      {"session as three values", chart, chart_of_current(R"({"regular":[3600,7200,1]})"), "Syntax"},
      // Events inside a chart result.
      {"dividend without date", chart,
       chart_of_result(
           R"({"meta":{"dataGranularity":"1d"},"indicators":{},"events":{"dividends":{"1":{"amount":0.2}}}})"),
       "Data"},
      {"events as a string", chart,
       chart_of_result(R"({"meta":{"dataGranularity":"1d"},"indicators":{},"events":"none"})"), "Data"},
      // Whole-text rules.
      {"skipped value nested deeper than the limit", chart,
       chart_of_meta(R"({"dataGranularity":"1m","x":)" + nested_arrays(500) + "}"), "ok"},
      {"trailing whitespace", chart, chart_of_result(kMinimalResult) + " \t\r\n", "ok"},
      {"trailing character", chart, chart_of_result(kMinimalResult) + " x", "Syntax"},
      {"empty chart body", chart, "", "Eof"},
      {"cut short", chart, R"({"chart":{"result":[)", "Eof"},

      // Quotes.
      {"quote empty body", quotes, "", "Eof"},
      {"quote whitespace body", quotes, " \n ", "Eof"},
      {"quote empty object", quotes, "{}", "Data"},
      {"quote empty rows beside other keys", quotes, R"({"quoteResponse":{"result":[],"error":null}})", "ok"},
      {"quote rows absent", quotes, R"({"quoteResponse":{}})", "Data"},
      {"quote row without symbol", quotes, R"({"quoteResponse":{"result":[{"symbol":"A"},{"regularMarketPrice":1}]}})",
       "Data"},
      {"quote row with null symbol", quotes, R"({"quoteResponse":{"result":[{"symbol":null}]}})", "Data"},
      {"quote time 1700", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","regularMarketTime":1700}]}})", "ok"},
      {"quote time 1700.0", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","regularMarketTime":1700.0}]}})",
       "Data"},
      {"quote time 1.7e3", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","regularMarketTime":1.7e3}]}})",
       "Data"},
      {"delay 15", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","exchangeDataDelayedBy":15}]}})", "ok"},
      {"delay -1", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","exchangeDataDelayedBy":-1}]}})", "Data"},
      {"delay 2^32", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","exchangeDataDelayedBy":4294967296}]}})",
       "Data"},
      {"delay 15.5", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","exchangeDataDelayedBy":15.5}]}})", "Data"},
      {"delay null", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","exchangeDataDelayedBy":null}]}})", "ok"},
      {"price as a string", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","regularMarketPrice":"187"}]}})",
       "Data"},
      {"unlisted nested keys", quotes,
       R"({"quoteResponse":{"result":[{"symbol":"A","x":{"y":[1,{"z":null}]},"w":[[]]}]}})", "ok"},
      {"symbol twice", quotes, R"({"quoteResponse":{"result":[{"symbol":"A","symbol":"B"}]}})", "Data"},
      {"quote row as a full array", quotes,
       R"({"quoteResponse":{"result":[["A",1,2,3,4,5,6,7,8,"REGULAR"]]}})", "ok"},
      {"quote row as a short array", quotes, R"({"quoteResponse":{"result":[["A",1,2]]}})", "Data"},
      {"quote trailing whitespace", quotes, "{\"quoteResponse\":{\"result\":[]}}\n", "ok"},
      {"quote trailing character", quotes, "{\"quoteResponse\":{\"result\":[]}};", "Syntax"},

      // Version-7 spark.
      {"spark series", spark7, R"({"spark":{"result":[{"symbol":"AAPL","response":[)" + kMinimalResult + "]}]}}", "ok"},
      {"spark series without response", spark7, R"({"spark":{"result":[{"symbol":"AAPL"}]}})", "Data"},
      {"spark series result broken like a chart", spark7,
       R"({"spark":{"result":[{"symbol":"AAPL","response":[{"meta":{},"indicators":{}}]}]}})", "Data"},

      // Version-8 spark.
      {"spark items empty", spark8, "{}", "ok"},
      {"spark item null", spark8, R"({"AAPL":null})", "Data"},
      {"spark items as an array", spark8, "[]", "Data"},
      {"spark close with null", spark8, R"({"AAPL":{"close":[1.5,null,2.0]}})", "ok"},
      {"spark timestamp with null", spark8, R"({"AAPL":{"timestamp":[60,null]}})", "Data"},

      // Search.
      {"search without quotes", search, R"({"count":0})", "Data"},
      {"search hit with only symbol", search, R"({"quotes":[{"symbol":"AAPL"}]})", "ok"},
      // News-site hits name no instrument; the search skips them.
      {"search hit without symbol", search, R"({"quotes":[{"name":"Apple","permalink":"apple","isYahooFinance":false}]})",
       "ok"},
      {"search hit with null symbol", search, R"({"quotes":[{"symbol":null,"shortname":"Apple"}]})", "ok"},
      {"search hit with numeric symbol", search, R"({"quotes":[{"symbol":1}]})", "Data"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the message gives the label and body
  // needed to find the case.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expect) << c.what << ": " << c.body;
}

TEST(YahooRecords, ChartValuesReadAsTheServiceMeantThem) {
  // The first series is in object form and the second in array form, to show that one list may mix
  // them.
  auto r = read_yahoo_chart_response_json(chart_of_result(
      R"({"meta":{"dataGranularity":"5m","regularMarketVolume":12345,"regularMarketPrice":187,"symbol":"AAPL"},
          "timestamp":[1700,1760],"events":null,
          "indicators":{"quote":[{"close":[1.5,null,2.0]},[[1],[2]]]}})"));
  ASSERT_TRUE(r) << r.error().text();
  // Two levels can be empty: the read may fail, and a good read may still hold no result list.
  // Both are checked before front() is used.
  ASSERT_TRUE(r->chart.result);
  ASSERT_EQ(r->chart.result->size(), 1u);
  const YahooChartResult& res = r->chart.result->front();
  EXPECT_EQ(res.meta.dataGranularity, "5m");
  // A JSON integer is accepted for a floating-point field, so 12345 reads as 12345.0 and 187 as
  // 187.0.
  EXPECT_EQ(res.meta.regularMarketVolume, 12345.0);
  EXPECT_EQ(res.meta.regularMarketPrice, 187.0);
  EXPECT_EQ(res.meta.symbol, "AAPL");
  EXPECT_FALSE(res.meta.fulldayPrice);
  EXPECT_EQ(res.timestamp, (std::vector<std::int64_t>{1700, 1760}));
  // A null events value reads like an absent one.
  EXPECT_FALSE(res.events);
  ASSERT_EQ(res.indicators.quote.size(), 2u);
  // The null keeps its place as an empty optional, so 2.0 stays at index 2 and is not moved to
  // index 1.
  EXPECT_EQ(res.indicators.quote[0].close, (std::vector<std::optional<double>>{1.5, std::nullopt, 2.0}));
  // A series key that is left out gives an empty list, not an error.
  EXPECT_TRUE(res.indicators.quote[0].open.empty());
  // The short array form fills open and high and leaves the rest empty.
  EXPECT_EQ(res.indicators.quote[1].open, (std::vector<std::optional<double>>{1.0}));
  EXPECT_EQ(res.indicators.quote[1].high, (std::vector<std::optional<double>>{2.0}));
  EXPECT_TRUE(res.indicators.quote[1].low.empty() && res.indicators.quote[1].volume.empty());

  // A meta of only the granularity has nothing else; an empty indicators object no series.
  auto bare = read_yahoo_chart_response_json(chart_of_result(kMinimalResult));
  ASSERT_TRUE(bare);
  const YahooChartResult& b = bare->chart.result->front();
  // Comparing with a default record in which one field is set also catches any other field that
  // the reader might fill unasked.
  YahooChartMeta granularity_only;
  granularity_only.dataGranularity = "1m";
  EXPECT_EQ(b.meta, granularity_only);
  EXPECT_FALSE(b.timestamp);
  EXPECT_TRUE(b.indicators.quote.empty());

  auto none = read_yahoo_chart_response_json(R"({"chart":{"result":null,"error":{"code":"x"}}})");
  ASSERT_TRUE(none);
  // A null list is unset, which differs from a list with no elements; the error object beside it
  // is skipped.
  EXPECT_FALSE(none->chart.result);

  auto one_empty_series = read_yahoo_chart_response_json(chart_of_series("{}"));
  ASSERT_TRUE(one_empty_series);
  // An empty object in the quote list still counts as a series, one whose lists are all empty,
  // unlike the empty indicators object above, which gives no series at all.
  EXPECT_EQ(one_empty_series->chart.result->front().indicators.quote, std::vector<YahooQuoteSeries>(1));
}

TEST(YahooRecords, CalendarShapesAndSessions) {
  using Shape = YahooTradingCalendar::Shape;
  // Returns nullopt both for a failed read and for a calendar that is absent. The EXPECT inside
  // tells the two apart: a failed read marks the test as failed.
  auto calendar = [](std::string_view text) {
    auto r = read_yahoo_chart_response_json(chart_of_calendar(text));
    EXPECT_TRUE(r) << text;
    return r ? r->chart.result->front().meta.tradingPeriods : std::nullopt;
  };
  // The outer JSON type alone decides the shape: an array is Regular and an object Extended, even
  // when empty.
  EXPECT_EQ(calendar("[]"), (YahooTradingCalendar{Shape::Regular, {}, {}, {}, {}}));
  EXPECT_EQ(calendar("{}"), (YahooTradingCalendar{Shape::Extended, {}, {}, {}, {}}));
  EXPECT_EQ(calendar(R"([[{"start":3600,"end":7200}]])"),
            (YahooTradingCalendar{Shape::Regular, {{{3600, 7200}}}, {}, {}, {}}));
  EXPECT_EQ(calendar(R"({"pre":[[{"start":3600,"end":7200}]],"other":5})"),
            (YahooTradingCalendar{Shape::Extended, {}, {{{3600, 7200}}}, {}, {}}));
  // Sessions may be given as pairs, and the empty second day is kept as a day without sessions.
  EXPECT_EQ(calendar(R"([[[3600,7200]],[]])"), (YahooTradingCalendar{Shape::Regular, {{{3600, 7200}}, {}}, {}, {}, {}}));
  EXPECT_FALSE(calendar("null"));

  // A calendar of neither shape says so, whatever made each shape fail.
  for (std::string_view bad : {R"([{"start":3600,"end":7200}])", R"({"pre":null})", R"("x")", "5",
                               R"([[{"start":3600}]])", R"([[{"start":3600.5,"end":7200}]])"}) {
    auto r = read_yahoo_chart_response_json(chart_of_calendar(bad));
    ASSERT_FALSE(r) << bad;
    // One fixed message stands for every mismatch, be it a missing day level, a null list, a wrong
    // type, a missing end or a fractional start.
    EXPECT_EQ(r.error().message, kYahooCalendarMismatch) << bad;
    // The builders put the whole body on one line, so the line is 1 for each case; the column
    // varies and is not checked.
    EXPECT_EQ(r.error().line, 1u) << bad;
  }

  auto current = read_yahoo_chart_response_json(chart_of_current(R"({"pre":{"start":1,"end":2,"tz":"EST"}})"));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->chart.result->front().meta.currentTradingPeriod,
            (YahooTradingPeriod{std::nullopt, YahooSession{1, 2}, std::nullopt, std::nullopt}));
}

TEST(YahooRecords, FailuresCarryClassLineAndColumn) {
  auto r = read_yahoo_chart_response_json("{\n  \"chart\": null\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(market_parse_error(r.error()).message(), MarketError::parse("Invalid market data (Data at 2:15)").message());
  auto eof = read_yahoo_quotes_json("");
  ASSERT_FALSE(eof);
  // With no character read the column is 0, while the line count already starts at 1. The text
  // member holds the bare wording, which is why the check above compares message() with that of
  // another error.
  EXPECT_EQ(market_parse_error(eof.error()).text, "Invalid market data (Eof at 1:0)");
}

TEST(YahooRecords, QuoteSparkSearchAndEventValues) {
  auto q = read_yahoo_quotes_json(
      R"({"quoteResponse":{"result":[{"symbol":"AAPL","regularMarketPrice":187,"exchangeDataDelayedBy":15,
          "marketState":"CLOSED","extra":{"a":[1]}}],"error":null}})");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->quoteResponse.result.size(), 1u);
  const YahooQuote& row = q->quoteResponse.result[0];
  EXPECT_EQ(row.symbol, "AAPL");
  EXPECT_EQ(row.regularMarketPrice, 187.0);
  EXPECT_EQ(row.exchangeDataDelayedBy, 15u);
  EXPECT_EQ(row.marketState, "CLOSED");
  EXPECT_FALSE(row.regularMarketTime);

  // MSFT appears twice on purpose: its first entry has a previousClose and its second has not,
  // which shows whether the two are merged.
  auto items = read_yahoo_spark_items_json(
      R"({"AAPL":{"timestamp":null},"MSFT":{"close":[1.5,null,2.0],"previousClose":3},"MSFT":{"close":[4.0]}})");
  ASSERT_TRUE(items);
  // Three members in the JSON, but two distinct symbols.
  ASSERT_EQ(items->size(), 2u);
  // A null timestamp leaves the item equal to a default one, as if the key were absent.
  EXPECT_EQ(items->at("AAPL"), YahooSparkItem{});
  // A repeated symbol keeps the later value.
  EXPECT_EQ(items->at("MSFT").close, (std::vector<std::optional<double>>{4.0}));
  // The later entry replaces the earlier one as a whole, so the previousClose of 3 is gone.
  EXPECT_FALSE(items->at("MSFT").previousClose);

  auto hits = read_yahoo_search_response_json(R"({"quotes":[{"symbol":"AAPL"}],"news":[]})");
  ASSERT_TRUE(hits);
  // A hit needs no more than its symbol here; the other four fields stay unset, and the news list
  // is skipped.
  EXPECT_EQ(hits->quotes, (std::vector<YahooSearchQuote>{{"AAPL", {}, {}, {}, {}}}));

  auto events = read_yahoo_chart_response_json(chart_of_result(
      R"({"meta":{"dataGranularity":"1d"},"indicators":{},
          "events":{"splits":{"whatever":{"date":86400,"numerator":4,"denominator":1,"splitRatio":"4:1"}},
                    "dividends":{}}})"));
  ASSERT_TRUE(events) << events.error().text();
  const auto& ev = events->chart.result->front().events;
  // The order matters: events must be present before its two maps are looked at. The empty
  // dividends object counts as present, so the map exists with no entries.
  ASSERT_TRUE(ev && ev->splits && ev->dividends);
  EXPECT_EQ(ev->splits->size(), 1u);
  // The map key is an arbitrary word; the date comes from the entry itself, and the unlisted
  // splitRatio is skipped.
  EXPECT_EQ(ev->splits->begin()->second, (YahooSplit{86400, 4.0, 1.0}));
  EXPECT_TRUE(ev->dividends->empty());

  json::TextReader null_events("null");
  auto none = read_opt_yahoo_events_json(null_events);
  ASSERT_TRUE(none);
  // The outer result says that the read worked and the inner optional that there are no events, so
  // both levels are checked.
  EXPECT_FALSE(*none);
  // In array form the dividends are the second element, and the null before them stands for a part
  // that was not sent.
  json::TextReader array_events(R"([null,{"x":{"date":1,"amount":0.5}}])");
  auto some = read_opt_yahoo_events_json(array_events);
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->dividends->at("x"), (YahooDividend{1, 0.5}));
}

}  // namespace
}  // namespace qx::adapters
