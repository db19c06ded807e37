#pragma once
// One event of a plan: an entry, a scale-in, a stop-loss, a take-profit or an exit of
// indeterminate order. Stored as text (the database indexes "$.planId"), sent to the
// front end as the same text, and delivered with notifications as a value tree.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/json_codec.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/plan_condition.hpp"
#include "qx/model/plan_enums.hpp"
#include "qx/model/plan_state.hpp"
#include "qx/model/value_ref.hpp"

namespace qx {

struct Signal {
  std::string planId;
  std::string name;
  Scope scope;
  Side side = Side::LONG;
  SignalKind kind = SignalKind::ENTRY;
  std::optional<std::string> legId;
  double price = 0.0;
  std::int64_t barTime = 0;
  bool recovered = false;  // recorded afterwards from history rather than live
  std::optional<Condition> condition;
  std::optional<double> exitThreshold;
  std::optional<ExitMode> exitMode;
  std::map<std::string, double> values;
  std::optional<double> qty;
  std::optional<double> positionQtyAfter;
  std::optional<double> avgEntryAfter;
  std::optional<double> realizedPnlDelta;
  std::optional<double> holdingHigh;
  std::optional<double> holdingLow;
  std::int64_t atMs = 0;
  std::vector<ValueRef> references;
  Sound sound;

  bool operator==(const Signal&) const = default;
};

}  // namespace qx

namespace qx::json {

// The named numbers of a signal. An entry that is not finite has no form that reads
// back, so the writers leave it out instead of writing null.
struct SignalValuesCodec : MapCodec<double> {
  static void write(std::string& out, const std::map<std::string, double>& m);
  static JsonValue to_value(const std::map<std::string, double>& m);
  static bool has_finite_entry(const std::map<std::string, double>& m);
};

template <>
struct RecordTraits<Signal> {
  static constexpr std::string_view name = "Signal";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      field("planId", &Signal::planId), field("name", &Signal::name), field("scope", &Signal::scope),
      field("side", &Signal::side), field("kind", &Signal::kind), field("legId", &Signal::legId),
      field("price", &Signal::price), field("barTime", &Signal::barTime),
      field("recovered", &Signal::recovered).or_default().omit_if([](const bool& b) { return !b; }),
      field("condition", &Signal::condition).or_default().omit_if_absent(),
      field("exitThreshold", &Signal::exitThreshold).or_default().omit_if_absent(),
      field("exitMode", &Signal::exitMode).or_default().omit_if_absent(),
      field("values", &Signal::values)
          .or_default()
          .omit_if([](const std::map<std::string, double>& m) { return !SignalValuesCodec::has_finite_entry(m); })
          .codec<SignalValuesCodec>(),
      field("qty", &Signal::qty).or_default().omit_if_absent(),
      field("positionQtyAfter", &Signal::positionQtyAfter).or_default().omit_if_absent(),
      field("avgEntryAfter", &Signal::avgEntryAfter).or_default().omit_if_absent(),
      field("realizedPnlDelta", &Signal::realizedPnlDelta).or_default().omit_if_absent(),
      field("holdingHigh", &Signal::holdingHigh).or_default().omit_if_absent(),
      field("holdingLow", &Signal::holdingLow).or_default().omit_if_absent(), field("atMs", &Signal::atMs),
      field("references", &Signal::references), field("sound", &Signal::sound));
};
QX_JSON_EXTERN_RECORD(Signal)

void write_signal_json(std::string& out, const Signal& v);
void write_json_field_signal(ObjectWriter& w, std::string_view key, const Signal& v);
// The value tree delivered with notifications and push messages (keys in byte order
// once printed).
JsonValue write_signal_json_value(const Signal& v);
void write_json_value_field_signal(ObjectBuilder& b, std::string_view key, const Signal& v);

// The form storage writes: the same text, refused when the price or a number of the
// signal's condition is not finite, since null would make the stored signal unreadable.
tl::expected<std::string, PlanWriteError> write_signal_json_checked(const Signal& v);

// A whole stored signal_json text: one signal, then only white space.
ReadResult<Signal> read_signal_json(std::string_view text);
// A parsed value (a clicked notification's payload).
ReadResult<Signal> read_signal_value(const JsonValue& v);

}  // namespace qx::json
