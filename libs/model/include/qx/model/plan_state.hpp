#pragma once
// The run state of a plan, stored beside the plan and sent inside plan snapshots. The
// database reads "$.stage" of the stored text by path.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/bar.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/plan_enums.hpp"
#include "qx/model/value_ref.hpp"

namespace qx {

struct PlanPositionFill {
  std::string legId;
  SignalKind kind = SignalKind::ENTRY;
  double price = 0.0;
  double qty = 0.0;
  std::int64_t atMs = 0;
  std::int64_t barTime = 0;

  bool operator==(const PlanPositionFill&) const = default;
};

// The progress of one SEQUENCE group: the member due next and the references gathered
// from the members already passed.
struct SequenceProgress {
  std::uint64_t next = 0;
  std::vector<ValueRef> refs;

  bool operator==(const SequenceProgress&) const = default;
};

// The last bar a plan was evaluated on, with the flag the rules engine keeps for it.
using PlanCheckpoint = std::pair<Bar, bool>;

struct PlanState {
  PlanStage stage = PlanStage::WAITING;
  std::set<std::string> triggeredScaleIns;
  std::set<std::string> resolvedTakeProfits;
  double openQty = 0.0;
  double totalEnteredQty = 0.0;
  std::optional<double> avgEntryPrice;
  double realizedPnl = 0.0;
  std::vector<PlanPositionFill> fills;
  std::optional<double> holdingHigh;
  std::optional<double> holdingLow;
  std::map<std::string, SequenceProgress> steps;  // keyed by condition path ("0", "add.1", "0.2")
  std::optional<std::int64_t> lastEntryBar;
  std::optional<std::int64_t> lastEntryMs;
  std::optional<PlanCheckpoint> checkpoint;

  bool operator==(const PlanState&) const = default;
};

// A record that cannot be stored because its text would not read back: a number the
// reader requires is not finite, or a text is not well-formed UTF-8.
struct PlanWriteError {
  enum class Problem { NotFinite, NotUtf8 };

  std::string record;  // "trade plan", "plan state", "signal"
  std::string field;   // the key, with its place in lists ("fills[2].price")
  Problem problem = Problem::NotFinite;

  // "cannot write plan state: `openQty` is not a finite number",
  // "cannot write trade plan: `name` is not valid UTF-8"
  std::string message() const;
  bool operator==(const PlanWriteError&) const = default;
};

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<PlanPositionFill> {
  static constexpr std::string_view name = "PlanPositionFill";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      field("legId", &PlanPositionFill::legId), field("kind", &PlanPositionFill::kind),
      field("price", &PlanPositionFill::price), field("qty", &PlanPositionFill::qty),
      field("atMs", &PlanPositionFill::atMs), field("barTime", &PlanPositionFill::barTime));
};
QX_JSON_EXTERN_RECORD(PlanPositionFill)

template <>
struct RecordTraits<SequenceProgress> {
  static constexpr std::string_view name = "SequenceProgress";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(field("next", &SequenceProgress::next).codec<UsizeCodec>(),
                                                 field("refs", &SequenceProgress::refs));
};
QX_JSON_EXTERN_RECORD(SequenceProgress)

// In the array form the positions up to "checkpoint" that hold plain figures may be
// left off; the three optional times and the checkpoint need their element.
template <>
struct RecordTraits<PlanState> {
  static constexpr std::string_view name = "PlanState";
  static constexpr bool free_skip = true;
  static constexpr auto fields = std::make_tuple(
      field("stage", &PlanState::stage), field("triggeredScaleIns", &PlanState::triggeredScaleIns).or_default(),
      field("resolvedTakeProfits", &PlanState::resolvedTakeProfits).or_default(),
      field("openQty", &PlanState::openQty).or_default(), field("totalEnteredQty", &PlanState::totalEnteredQty).or_default(),
      field("avgEntryPrice", &PlanState::avgEntryPrice).or_default(),
      field("realizedPnl", &PlanState::realizedPnl).or_default(), field("fills", &PlanState::fills).or_default(),
      field("holdingHigh", &PlanState::holdingHigh).or_default(),
      field("holdingLow", &PlanState::holdingLow).or_default(), field("steps", &PlanState::steps).or_default(),
      field("lastEntryBar", &PlanState::lastEntryBar), field("lastEntryMs", &PlanState::lastEntryMs),
      field("checkpoint", &PlanState::checkpoint));
};
QX_JSON_EXTERN_RECORD(PlanState)

// Every key is always written; absent values as null.
void write_plan_state_json(std::string& out, const PlanState& v);
void write_plan_position_fill_json(std::string& out, const PlanPositionFill& v);
void write_sequence_progress_json(std::string& out, const SequenceProgress& v);
void write_json_field_plan_state(ObjectWriter& w, std::string_view key, const PlanState& v);

// The form storage writes: the same text, refused when a number that the reader
// requires (the quantities, the realized result, fill prices and quantities, the
// checkpoint's bar) is not finite, since null would make the stored state unreadable,
// and when a text (a leg id, a step key) is not well-formed UTF-8.
tl::expected<std::string, PlanWriteError> write_plan_state_json_checked(const PlanState& v);

// A whole stored state_json text: one state, then only white space.
ReadResult<PlanState> read_plan_state_json(std::string_view text);

}  // namespace qx::json
