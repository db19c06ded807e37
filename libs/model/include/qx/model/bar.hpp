#pragma once
// The candle every market-data path carries, the dividend-and-split record that price
// adjustment consumes, and a checked reference price.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

// One candle. The field order is relied on by the binary bar payloads.
struct Bar {
  std::int64_t time = 0;  // start of the interval, UTC milliseconds
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;

  // Finite prices and volume, volume >= 0, low <= min(open, close), high >= max(open, close).
  // The time is not examined. Producers apply it before they keep a bar.
  bool is_valid() const;

  bool operator==(const Bar&) const = default;
};

// One dividend or split. Any values are accepted; their effect on prices is the
// adjustment code's business.
struct CorporateAction {
  SymbolId symbolId;
  std::int64_t exDateUtcMs = 0;
  double dividendPerShare = 0.0;
  double splitNumerator = 0.0;    // shares after the split
  double splitDenominator = 0.0;  // shares before the split

  bool operator==(const CorporateAction&) const = default;
};

// A reference price with an optional time.
struct PricePoint {
  double price = 0.0;
  std::optional<std::int64_t> time;

  // A point only for a present, finite price above zero; the time is carried as given.
  static std::optional<PricePoint> checked(std::optional<double> price, std::optional<std::int64_t> time);

  bool operator==(const PricePoint&) const = default;
};

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<Bar> {
  static constexpr std::string_view name = "Bar";
  static constexpr auto fields =
      std::make_tuple(field("time", &Bar::time), field("open", &Bar::open), field("high", &Bar::high),
                      field("low", &Bar::low), field("close", &Bar::close), field("volume", &Bar::volume));
};
QX_JSON_EXTERN_RECORD(Bar)

template <>
struct RecordTraits<CorporateAction> {
  static constexpr std::string_view name = "CorporateAction";
  static constexpr auto fields = std::make_tuple(
      field("symbolId", &CorporateAction::symbolId), field("exDateUtcMs", &CorporateAction::exDateUtcMs),
      field("dividendPerShare", &CorporateAction::dividendPerShare),
      field("splitNumerator", &CorporateAction::splitNumerator),
      field("splitDenominator", &CorporateAction::splitDenominator));
};
QX_JSON_EXTERN_RECORD(CorporateAction)

// {"price":number,"time":integer|null}
template <>
struct RecordTraits<PricePoint> {
  static constexpr std::string_view name = "PricePoint";
  static constexpr auto fields = std::make_tuple(field("price", &PricePoint::price), field("time", &PricePoint::time));
};
QX_JSON_EXTERN_RECORD(PricePoint)

void write_bar_json(std::string& out, const Bar& v);
void write_json_field_bar(ObjectWriter& w, std::string_view key, const Bar& v);
ReadResult<Bar> read_bar_json(TextReader& r);
ReadResult<Bar> read_bar_value(const JsonValue& v);
ReadResult<CorporateAction> read_corporate_action_json(TextReader& r);
ReadResult<CorporateAction> read_corporate_action_value(const JsonValue& v);

void write_price_point_json(std::string& out, const PricePoint& v);
void write_json_field_opt_price_point(ObjectWriter& w, std::string_view key, const std::optional<PricePoint>& v);

}  // namespace qx::json
