#pragma once
// A trade plan as it is stored, sent to the front end and received from it. The
// stored text is also read by the database by path ("$.scope.symbol",
// "$.scope.adjustment", "$.evaluationMode"), so those keys and their nesting are part
// of the file format.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/model/command_args.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/plan_condition.hpp"
#include "qx/model/plan_enums.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

// The market a plan or a signal is about.
struct Scope {
  SymbolId symbol;
  Timeframe timeframe;
  AdjustmentMode adjustment = AdjustmentMode::NONE;
  std::optional<SessionKind> session;

  bool operator==(const Scope&) const = default;
};

struct PlanAccount {
  double equity = 0.0;
  std::string currency;
  std::optional<double> maxRiskPct;

  bool operator==(const PlanAccount&) const = default;
};

struct ScaleInLeg {
  std::string id;
  Condition condition;
  double qty = 0.0;
  std::optional<double> estimatedPrice;
  std::optional<std::string> label;

  bool operator==(const ScaleInLeg&) const = default;
};

struct TakeProfitLeg {
  std::string id;
  Operand level;
  TakeProfitSizeMode sizeMode = TakeProfitSizeMode::PERCENT;
  double sizeValue = 0.0;  // a percentage or a quantity, as sizeMode says
  std::optional<std::string> label;

  bool operator==(const TakeProfitLeg&) const = default;
};

struct TradePlan {
  std::string id;
  std::string name;
  bool enabled = false;
  Scope scope;
  Side side = Side::LONG;
  EvaluationMode evaluationMode = EvaluationMode::ON_TICK;
  ExitMode exitMode = ExitMode::SAMPLED_PRICE;
  TriggerPolicy triggerPolicy;
  Condition logic;
  double initialQty = 1.0;
  std::optional<double> entryEstimatedPrice;
  std::optional<PlanAccount> account;
  std::vector<ScaleInLeg> scaleIns;
  std::optional<Operand> stopLoss;
  std::vector<TakeProfitLeg> takeProfits;
  std::optional<std::string> thesis;
  std::vector<std::string> tags;
  Sound sound;

  bool operator==(const TradePlan&) const = default;
};

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<Scope> {
  static constexpr std::string_view name = "Scope";
  static constexpr bool free_skip = true;
  static constexpr auto fields =
      std::make_tuple(field("symbol", &Scope::symbol), field("timeframe", &Scope::timeframe),
                      field("adjustment", &Scope::adjustment), field("session", &Scope::session).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(Scope)

template <>
struct RecordTraits<PlanAccount> {
  static constexpr std::string_view name = "PlanAccount";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::make_tuple(field("equity", &PlanAccount::equity), field("currency", &PlanAccount::currency),
                      field("maxRiskPct", &PlanAccount::maxRiskPct).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(PlanAccount)

template <>
struct RecordTraits<ScaleInLeg> {
  static constexpr std::string_view name = "ScaleInLeg";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::make_tuple(
      field("id", &ScaleInLeg::id), field("condition", &ScaleInLeg::condition), field("qty", &ScaleInLeg::qty),
      field("estimatedPrice", &ScaleInLeg::estimatedPrice).or_default().omit_if_absent(),
      field("label", &ScaleInLeg::label).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(ScaleInLeg)

template <>
struct RecordTraits<TakeProfitLeg> {
  static constexpr std::string_view name = "TakeProfitLeg";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::make_tuple(
      field("id", &TakeProfitLeg::id), field("level", &TakeProfitLeg::level),
      field("sizeMode", &TakeProfitLeg::sizeMode), field("sizeValue", &TakeProfitLeg::sizeValue),
      field("label", &TakeProfitLeg::label).or_default().omit_if_absent());
};
QX_JSON_EXTERN_RECORD(TakeProfitLeg)

template <>
struct RecordTraits<TradePlan> {
  static constexpr std::string_view name = "TradePlan";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::make_tuple(
      field("id", &TradePlan::id), field("name", &TradePlan::name), field("enabled", &TradePlan::enabled),
      field("scope", &TradePlan::scope), field("side", &TradePlan::side),
      field("evaluationMode", &TradePlan::evaluationMode), field("exitMode", &TradePlan::exitMode).or_default(),
      field("triggerPolicy", &TradePlan::triggerPolicy), field("logic", &TradePlan::logic),
      field("initialQty", &TradePlan::initialQty).or_default([] { return 1.0; }),
      field("entryEstimatedPrice", &TradePlan::entryEstimatedPrice).or_default().omit_if_absent(),
      field("account", &TradePlan::account).or_default().omit_if_absent(),
      field("scaleIns", &TradePlan::scaleIns).or_default(), field("stopLoss", &TradePlan::stopLoss).or_default(),
      field("takeProfits", &TradePlan::takeProfits).or_default(),
      field("thesis", &TradePlan::thesis).or_default().omit_if_absent(),
      field("tags", &TradePlan::tags).or_default().omit_if([](const std::vector<std::string>& t) { return t.empty(); }),
      field("sound", &TradePlan::sound).or_default());
};
QX_JSON_EXTERN_RECORD(TradePlan)

// ---- writers ------------------------------------------------------------------------

void write_trade_plan_json(std::string& out, const TradePlan& v);
void write_scope_json(std::string& out, const Scope& v);
void write_plan_account_json(std::string& out, const PlanAccount& v);
void write_scale_in_leg_json(std::string& out, const ScaleInLeg& v);
void write_take_profit_leg_json(std::string& out, const TakeProfitLeg& v);
JsonValue write_scope_json_value(const Scope& v);

void write_json_field_scope(ObjectWriter& w, std::string_view key, const Scope& v);
void write_json_field_trade_plan(ObjectWriter& w, std::string_view key, const TradePlan& v);
void write_json_field_opt_trade_plan(ObjectWriter& w, std::string_view key, const std::optional<TradePlan>& v);
void write_json_field_trade_plan_list(ObjectWriter& w, std::string_view key, const std::vector<TradePlan>& v);
void write_json_value_field_scope(ObjectBuilder& b, std::string_view key, const Scope& v);

// The form storage writes (plan_json, a journal entry's plan snapshot): the same text,
// refused when a text of the plan is not well-formed UTF-8, which the reader would
// refuse and so lose the plan on the next load.
tl::expected<std::string, PlanWriteError> write_trade_plan_json_checked(const TradePlan& v);

// The reply of the account-profile commands.
std::string encode_plan_account_json(const PlanAccount& v);

// ---- readers --------------------------------------------------------------------------

// A whole stored text (plan_json, a journal entry's plan snapshot): one plan, then only
// white space. Errors end with " at line L column C".
ReadResult<TradePlan> read_trade_plan_json(std::string_view text);
// The stored account profile: one account, then only white space.
ReadResult<PlanAccount> read_plan_account_json(std::string_view text);
ReadResult<Scope> read_scope_json(TextReader& r);

// From parsed values (command arguments, journal snapshots, backups).
ReadResult<TradePlan> read_trade_plan_value(const JsonValue& v);
ReadResult<std::optional<TradePlan>> read_opt_trade_plan_value(const JsonValue& v);
ReadResult<Scope> read_scope_value(const JsonValue& v);
ReadResult<PlanAccount> read_plan_account_value(const JsonValue& v);

}  // namespace qx::json

namespace qx {

// Command arguments: "plan" of save_trade_plan, "profile" of save_plan_account_profile.
tl::expected<TradePlan, ArgumentError> read_trade_plan_arg(std::string_view command, std::string_view key,
                                                           const CommandPayload& payload);
tl::expected<PlanAccount, ArgumentError> read_plan_account_arg(std::string_view command, std::string_view key,
                                                               const CommandPayload& payload);

}  // namespace qx
