#include "qx/adapters/eastmoney/eastmoney_us_records.hpp"

namespace qx::json {

template <>
struct RecordTraits<adapters::EmUsKlineData> {
  using T = adapters::EmUsKlineData;
  static constexpr std::string_view name = "EmUsKlineData";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("klines", &T::klines).or_default());
};

template <>
struct RecordTraits<adapters::EmUsKlineResp> {
  using T = adapters::EmUsKlineResp;
  static constexpr std::string_view name = "EmUsKlineResp";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("data", &T::data).or_default());
};

template <>
struct RecordTraits<adapters::EmUsQuoteRow> {
  using T = adapters::EmUsQuoteRow;
  static constexpr std::string_view name = "EmUsQuoteRow";
  static constexpr bool free_skip = true;
  static constexpr auto fields =
      std::make_tuple(field("f12", &T::f12), field("f13", &T::f13), field("f2", &T::f2).or_default(),
                      field("f3", &T::f3).or_default(), field("f5", &T::f5).or_default(),
                      field("f18", &T::f18).or_default(), field("f124", &T::f124).or_default());
};

template <>
struct RecordTraits<adapters::EmUsQuoteData> {
  using T = adapters::EmUsQuoteData;
  static constexpr std::string_view name = "EmUsQuoteData";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("diff", &T::diff).or_default());
};

template <>
struct RecordTraits<adapters::EmUsQuoteResp> {
  using T = adapters::EmUsQuoteResp;
  static constexpr std::string_view name = "EmUsQuoteResp";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("data", &T::data).or_default());
};

template <>
struct RecordTraits<adapters::EmUsSearchItem> {
  using T = adapters::EmUsSearchItem;
  static constexpr std::string_view name = "EmUsSearchItem";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("Code", &T::Code), field("Name", &T::Name),
                                                 field("MktNum", &T::MktNum), field("QuoteID", &T::QuoteID).or_default());
};

template <>
struct RecordTraits<adapters::EmUsSearchTable> {
  using T = adapters::EmUsSearchTable;
  static constexpr std::string_view name = "EmUsSearchTable";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("Data", &T::Data).or_default());
};

template <>
struct RecordTraits<adapters::EmUsSearchResp> {
  using T = adapters::EmUsSearchResp;
  static constexpr std::string_view name = "EmUsSearchResp";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("QuotationCodeTable", &T::QuotationCodeTable).or_default());
};

}  // namespace qx::json

namespace qx::adapters {

json::ReadResult<EmUsKlineResp> read_em_us_kline_resp_json(std::string_view body) {
  return json::from_json<EmUsKlineResp>(body);
}

json::ReadResult<EmUsQuoteResp> read_em_us_quote_resp_json(std::string_view body) {
  return json::from_json<EmUsQuoteResp>(body);
}

json::ReadResult<EmUsSearchResp> read_em_us_search_resp_json(std::string_view body) {
  return json::from_json<EmUsSearchResp>(body);
}

}  // namespace qx::adapters
