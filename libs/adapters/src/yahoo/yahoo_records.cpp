// The readers of the chart service's records and its trading calendars; the quote, spark
// and search records are read in yahoo_quote_records.cpp, so neither file is slow to compile.

#include "qx/adapters/yahoo/yahoo_records.hpp"

#include "qx/model/json_write.hpp"

QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSession)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooTradingPeriod)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooChartMeta)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooQuoteSeries)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooIndicators)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooSplit)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooDividend)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooEvents)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooChartResult)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooChartBody)
QX_JSON_INSTANTIATE_RECORD_READER(qx::adapters::YahooChartResponse)

namespace qx::adapters {
namespace {

// The object shape of a trading calendar. It has no array form: an array is only
// ever the plain shape.
struct ExtendedCalendar {
  YahooTradingDays regular;
  YahooTradingDays pre;
  YahooTradingDays post;
  YahooTradingDays overnight;
};

}  // namespace
}  // namespace qx::adapters

namespace qx::json {

template <>
struct RecordTraits<adapters::ExtendedCalendar> {
  using T = adapters::ExtendedCalendar;
  static constexpr std::string_view name = "ExtendedCalendar";
  static constexpr bool free_skip = true;
  static constexpr auto fields =
      std::make_tuple(field("regular", &T::regular).or_default(), field("pre", &T::pre).or_default(),
                      field("post", &T::post).or_default(), field("overnight", &T::overnight).or_default());
};

namespace {

// Tries both shapes on the text of one well-formed value. Why a shape failed is not
// kept: the service changes its calendar layout now and then, and the one message
// says enough.
ReadResult<adapters::YahooTradingCalendar> calendar_from_text(std::string_view text) {
  using Cal = adapters::YahooTradingCalendar;
  if (auto days = from_json<adapters::YahooTradingDays>(text)) {
    Cal c;
    c.shape = Cal::Shape::Regular;
    c.regular = std::move(*days);
    return c;
  }
  TextReader probe(text);
  if (probe.skip_ws() == '{') {
    if (auto ext = from_json<adapters::ExtendedCalendar>(text)) {
      Cal c;
      c.shape = Cal::Shape::Extended;
      c.regular = std::move(ext->regular);
      c.pre = std::move(ext->pre);
      c.post = std::move(ext->post);
      c.overnight = std::move(ext->overnight);
      return c;
    }
  }
  return fail(std::string(adapters::kYahooCalendarMismatch));
}

}  // namespace

ReadResult<adapters::YahooTradingCalendar> JsonCodec<adapters::YahooTradingCalendar>::read(TextReader& r) {
  r.skip_ws();
  const std::size_t start = r.index();
  // The whole value first: malformed JSON fails here with its own class and position,
  // and its nesting counts against the answer's limit.
  if (auto st = r.skip_value(true); !st) return fail(std::move(st.error()));
  return calendar_from_text(r.text().substr(start, r.index() - start));
}

ReadResult<adapters::YahooTradingCalendar> JsonCodec<adapters::YahooTradingCalendar>::read(const JsonValue& v) {
  std::string text;
  write_json_value_text(v, text);
  return calendar_from_text(text);
}

}  // namespace qx::json

namespace qx::adapters {

json::ReadResult<YahooChartResponse> read_yahoo_chart_response_json(std::string_view body) {
  return json::from_json<YahooChartResponse>(body);
}

json::ReadResult<std::optional<YahooEvents>> read_opt_yahoo_events_json(json::TextReader& r) {
  return json::JsonCodec<std::optional<YahooEvents>>::read(r);
}

}  // namespace qx::adapters
