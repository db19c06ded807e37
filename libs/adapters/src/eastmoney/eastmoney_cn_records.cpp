/*
 * Reads the service's kline, quote-list and suggestion replies from JSON into plain records. Each
 * reader at the end hands the whole body to json::from_json, which works from the RecordTraits
 * tables above it, where every entry ties a JSON key to a member. The suggestion hit list has a
 * codec of its own instead of a table. The specializations must stay ahead of the readers, because
 * C++ requires them to be declared before the first use that would instantiate them.
 */
#include "qx/adapters/eastmoney/eastmoney_cn_records.hpp"

namespace qx::json {

// The hit list is null-or-list under a key that must be there; the generic optional
// field would take a missing key for null, which the service never sends.
template <>
struct JsonCodec<adapters::EmSuggestHits> {
  using Inner = JsonCodec<std::optional<std::vector<adapters::EmSuggestItem>>>;
  // Writing goes through the inner codec, so the wrapper leaves no trace in the JSON: the output
  // is null or a bare list, with no object around it.
  static void write(std::string& out, const adapters::EmSuggestHits& v) { Inner::write(out, v.items); }
  static JsonValue to_value(const adapters::EmSuggestHits& v) { return Inner::to_value(v.items); }
  // Null gives a wrapper without items, which stays distinct from an empty list. Errors of the
  // inner codec are passed on unchanged.
  static ReadResult<adapters::EmSuggestHits> read(TextReader& r) {
    auto items = Inner::read(r);
    if (!items) return fail(std::move(items.error()));
    return adapters::EmSuggestHits{std::move(*items)};
  }
  // Same rules for a value already parsed into a tree; keep both overloads in step.
  static ReadResult<adapters::EmSuggestHits> read(const JsonValue& v) {
    auto items = Inner::read(v);
    if (!items) return fail(std::move(items.error()));
    return adapters::EmSuggestHits{std::move(*items)};
  }
};

template <>
struct RecordTraits<adapters::EmKlineData> {
  using T = adapters::EmKlineData;
  static constexpr std::string_view name = "EmKlineData";
  static constexpr bool free_skip = true;
  static constexpr auto fields =
      std::make_tuple(field("decimal", &T::decimal).or_default(), field("klines", &T::klines).or_default());
};

template <>
struct RecordTraits<adapters::EmKlineResponse> {
  using T = adapters::EmKlineResponse;
  static constexpr std::string_view name = "EmKlineResponse";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("data", &T::data).or_default());
};

// The strings are the service's own keys and must match it exactly; the order of the entries need
// not follow the members.
template <>
struct RecordTraits<adapters::EmQuoteRow> {
  using T = adapters::EmQuoteRow;
  static constexpr std::string_view name = "EmQuoteRow";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      field("f18", &T::f18).or_default(), field("f124", &T::f124).or_default(), field("f12", &T::f12).or_default(),
      field("f13", &T::f13).or_default(), field("f2", &T::f2).or_default(), field("f3", &T::f3).or_default(),
      field("f5", &T::f5).or_default());
};

template <>
struct RecordTraits<adapters::EmQuoteListData> {
  using T = adapters::EmQuoteListData;
  static constexpr std::string_view name = "EmQuoteListData";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("diff", &T::diff).or_default());
};

template <>
struct RecordTraits<adapters::EmQuoteListResponse> {
  using T = adapters::EmQuoteListResponse;
  static constexpr std::string_view name = "EmQuoteListResponse";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("data", &T::data).or_default());
};

// These keys begin with capitals, unlike those of the kline and quote replies, and JSON keys are
// case-sensitive.
template <>
struct RecordTraits<adapters::EmSuggestItem> {
  using T = adapters::EmSuggestItem;
  static constexpr std::string_view name = "EmSuggestItem";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      field("Code", &T::Code).or_default(), field("Name", &T::Name).or_default(),
      field("Classify", &T::Classify).or_default(), field("MktNum", &T::MktNum).or_default(),
      field("SecurityTypeName", &T::SecurityTypeName).or_default());
};

template <>
struct RecordTraits<adapters::EmSuggestTable> {
  using T = adapters::EmSuggestTable;
  static constexpr std::string_view name = "EmSuggestTable";
  static constexpr bool free_skip = true;
  // Data has no or_default(), which is what makes a missing key an error while null passes as no
  // hits. Adding it would undo the purpose of the hit list's codec.
  static constexpr auto fields = std::make_tuple(field("Status", &T::Status).or_default(), field("Data", &T::Data));
};

template <>
struct RecordTraits<adapters::EmSuggestResponse> {
  using T = adapters::EmSuggestResponse;
  static constexpr std::string_view name = "EmSuggestResponse";
  static constexpr bool free_skip = true;
  // The table is required as well, so the symbol search can use it without first testing whether
  // it is there.
  static constexpr auto fields = std::make_tuple(field("QuotationCodeTable", &T::QuotationCodeTable));
};

}  // namespace qx::json

namespace qx::adapters {

json::ReadResult<EmKlineResponse> read_em_kline_response_json(std::string_view body) {
  return json::from_json<EmKlineResponse>(body);
}

json::ReadResult<EmQuoteListResponse> read_em_quote_list_response_json(std::string_view body) {
  return json::from_json<EmQuoteListResponse>(body);
}

// A malformed body comes back as an error in the result; the symbol search turns it into a market
// error.
json::ReadResult<EmSuggestResponse> read_em_suggest_response_json(std::string_view body) {
  return json::from_json<EmSuggestResponse>(body);
}

}  // namespace qx::adapters
