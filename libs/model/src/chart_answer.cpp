/*
 * Builds the JSON for live chart events, quote snapshots and API errors by hand instead of through
 * record tables. Objects are written straight into one growing string: the opening brace is pushed
 * before the first member and the closing one after the last, with ObjectWriter adding the members
 * between. Key order is therefore the order of the calls. The list and event encoders create the
 * string and pass it down to the per-item writers, which append to it.
 */
#include "qx/model/chart_answer.hpp"

namespace qx {

json::JsonValue write_api_error_json_value(const ApiError& error) {
  json::ObjectBuilder b;
  json::write_json_value_field_static_str(b, "code", error.code);
  json::write_json_value_field_string(b, "message", error.message);
  json::write_json_value_field_opt_u64(b, "retryAfterMs", error.retryAfterMs);
  return std::move(b).finish();
}

void write_indicator_point_json(std::string& out, const IndicatorPoint& p) {
  out.push_back('{');
  json::ObjectWriter w(out);
  json::write_json_field_string(w, "specHash", p.specHash);
  json::write_json_field_string(w, "outputKey", p.outputKey);
  // Repeats the two members above as one reference: hash ab12 and key k give indicator:ab12:k. The
  // colon is the separator, so code that splits the reference depends on it.
  json::write_json_field_string(w, "valueRef", "indicator:" + p.specHash + ":" + p.outputKey);
  json::write_json_field_opt_f64(w, "value", p.value);
  out.push_back('}');
}

std::string encode_live_chart_event_json(const LiveChartEvent& e) {
  std::string out = json::new_sink();
  out.push_back('{');
  json::ObjectWriter w(out);
  write_stream_event_json(w.member("event"), e.event);
  // Left out altogether when there is no value, as is sessionKind below; indicatorPoints is
  // written even when empty, as [].
  if (e.reportedVolume) json::write_json_field_f64(w, "reportedVolume", *e.reportedVolume);
  // The array is appended in place, so it must be closed before the next member is started.
  auto& points = w.member("indicatorPoints");
  points.push_back('[');
  for (std::size_t i = 0; i < e.indicatorPoints.size(); ++i) {
    if (i) points.push_back(',');
    write_indicator_point_json(points, e.indicatorPoints[i]);
  }
  points.push_back(']');
  if (e.sessionKind) json::write_json_field_str(w, "sessionKind", json::enum_name(*e.sessionKind));
  json::write_json_field_u32(w, "marketRevision", e.marketRevision);
  json::write_json_field_bool(w, "requiresResync", e.requiresResync);
  out.push_back('}');
  return out;
}

std::string_view quote_source_name(QuoteSource s) {
  switch (s) {
    case QuoteSource::Ticker: return "ticker";
    case QuoteSource::Candle: return "candle";
    // Takes in every source not named above, so a new enumerator would be reported as cache until
    // it gets its own case.
    default: return "cache";
  }
}

void write_quote_snapshot_json(std::string& out, const QuoteSnapshot& q) {
  out.push_back('{');
  json::ObjectWriter w(out);
  json::JsonCodec<QuoteFacts>::write(w.member("facts"), q.facts);
  json::write_json_field_string(w, "symbol", q.symbol.to_string());
  json::write_json_field_f64(w, "last", q.last);
  json::write_json_field_opt_f64(w, "changePct", q.changePct);
  json::write_json_field_opt_f64(w, "volume", q.volume);
  json::write_json_field_opt_i64(w, "ts", q.ts);
  json::write_json_field_i64(w, "receivedAt", q.receivedAt);
  json::write_json_field_str(w, "source", quote_source_name(q.source));
  // Written only when true; a reader has to take a missing dayBar as false.
  if (q.dayBar) json::write_json_field_bool(w, "dayBar", true);
  out.push_back('}');
}

std::string encode_quote_snapshot_json(const QuoteSnapshot& q) {
  std::string out = json::new_sink();
  write_quote_snapshot_json(out, q);
  return out;
}

std::string encode_quote_snapshot_list_json(const std::vector<QuoteSnapshot>& quotes) {
  std::string out = json::new_sink();
  out.push_back('[');
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    if (i) out.push_back(',');
    write_quote_snapshot_json(out, quotes[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace qx
