#pragma once
// When a market trades and how its prices are treated: session kinds, adjustment and
// price-scale modes, the trading windows of a local day and a symbol's market metadata.
// The enumeration names are stored in the database, so they are part of the file format.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

enum class SessionKind : std::uint8_t { OVERNIGHT, PRE, REGULAR, LUNCH_BREAK, POST, CONTINUOUS };

// How a price series is adjusted for dividends and splits.
enum class AdjustmentMode : std::uint8_t { NONE, QFQ, HFQ };

// The scale of a chart's price axis.
enum class PriceScaleMode : std::uint8_t { LINEAR, LOG, PERCENTAGE };

// One trading window of the market's local day, in minutes after local midnight
// (New York 09:30 is 570). Nothing is enforced: a start after its end is kept as given.
struct SessionRule {
  SessionKind kind = SessionKind::REGULAR;
  std::uint16_t startMinute = 0;
  std::uint16_t endMinute = 0;

  bool operator==(const SessionRule&) const = default;
};

struct MarketMeta {
  Market market = Market::CN;
  std::string timezone;  // IANA name of the exchange clock, taken as given
  std::uint8_t pricePrecision = 0;
  double tickSize = 0.0;
  std::vector<SessionRule> sessions;  // in the order of the local day
  bool supportsAdjustment = false;

  bool operator==(const MarketMeta&) const = default;
};

std::string_view session_kind_name(SessionKind k);
std::string_view adjustment_mode_name(AdjustmentMode m);
std::string_view price_scale_mode_name(PriceScaleMode m);

// Whether a trading-session filter of `kind` can apply to `symbol` at `timeframe`.
bool supports_session_filter(const SymbolId& symbol, SessionKind kind, const Timeframe& timeframe);

// The "adjustment" argument of the chart commands; failures are the command's
// "invalid args `adjustment` for command `<command>`: <reason>" text.
tl::expected<AdjustmentMode, ArgumentError> read_adjustment_mode_arg(std::string_view command,
                                                                     const CommandPayload& payload);

}  // namespace qx

namespace qx::json {

template <>
struct EnumTraits<SessionKind> {
  static constexpr std::array<std::string_view, 6> names{"OVERNIGHT", "PRE",  "REGULAR",
                                                         "LUNCH_BREAK", "POST", "CONTINUOUS"};
};
template <>
struct EnumTraits<AdjustmentMode> {
  static constexpr std::array<std::string_view, 3> names{"NONE", "QFQ", "HFQ"};
};
template <>
struct EnumTraits<PriceScaleMode> {
  static constexpr std::array<std::string_view, 3> names{"LINEAR", "LOG", "PERCENTAGE"};
};

template <>
struct RecordTraits<SessionRule> {
  static constexpr std::string_view name = "SessionRule";
  static constexpr auto fields =
      std::make_tuple(field("kind", &SessionRule::kind), field("startMinute", &SessionRule::startMinute),
                      field("endMinute", &SessionRule::endMinute));
};
QX_JSON_EXTERN_RECORD(SessionRule)

template <>
struct RecordTraits<MarketMeta> {
  static constexpr std::string_view name = "MarketMeta";
  static constexpr auto fields = std::make_tuple(
      field("market", &MarketMeta::market), field("timezone", &MarketMeta::timezone),
      field("pricePrecision", &MarketMeta::pricePrecision), field("tickSize", &MarketMeta::tickSize),
      field("sessions", &MarketMeta::sessions), field("supportsAdjustment", &MarketMeta::supportsAdjustment));
};
QX_JSON_EXTERN_RECORD(MarketMeta)

// Named entry points over the generic forms.
void write_session_kind_json(std::string& out, SessionKind v);
JsonValue write_session_kind_json_value(SessionKind v);
JsonValue write_adjustment_mode_json_value(AdjustmentMode v);
JsonValue write_scale_mode_json_value(PriceScaleMode v);
ReadResult<SessionKind> read_session_kind_json(TextReader& r);
ReadResult<std::optional<SessionKind>> read_opt_session_kind_json(TextReader& r);
ReadResult<SessionKind> read_session_kind_value(const JsonValue& v);
ReadResult<std::optional<SessionKind>> read_opt_session_kind_value(const JsonValue& v);
ReadResult<AdjustmentMode> read_adjustment_mode_json(TextReader& r);
ReadResult<AdjustmentMode> read_adjustment_mode_value(const JsonValue& v);
ReadResult<PriceScaleMode> read_scale_mode_json(TextReader& r);
ReadResult<PriceScaleMode> read_scale_mode_value(const JsonValue& v);

void write_session_rule_json(std::string& out, const SessionRule& v);
ReadResult<SessionRule> read_session_rule_json(TextReader& r);
ReadResult<std::vector<SessionRule>> read_session_rule_list_json(TextReader& r);
ReadResult<SessionRule> read_session_rule_value(const JsonValue& v);
ReadResult<std::vector<SessionRule>> read_session_rules_from_value(const JsonValue& v);

void write_market_meta_json(std::string& out, const MarketMeta& v);
ReadResult<MarketMeta> read_market_meta_json(TextReader& r);
ReadResult<MarketMeta> read_market_meta_value(const JsonValue& v);

void write_json_field_session_kind(ObjectWriter& w, std::string_view key, SessionKind v);
void write_json_field_opt_session_kind(ObjectWriter& w, std::string_view key, const std::optional<SessionKind>& v);
void write_json_field_adjustment(ObjectWriter& w, std::string_view key, AdjustmentMode v);
void write_json_field_scale_mode(ObjectWriter& w, std::string_view key, PriceScaleMode v);
void write_json_field_session_rule_list(ObjectWriter& w, std::string_view key, const std::vector<SessionRule>& v);
void write_json_field_market_meta(ObjectWriter& w, std::string_view key, const MarketMeta& v);
void write_json_value_field_adjustment(ObjectBuilder& b, std::string_view key, AdjustmentMode v);
void write_json_value_field_opt_session_kind(ObjectBuilder& b, std::string_view key,
                                             const std::optional<SessionKind>& v);
void write_json_value_field_scale_mode(ObjectBuilder& b, std::string_view key, PriceScaleMode v);

}  // namespace qx::json
