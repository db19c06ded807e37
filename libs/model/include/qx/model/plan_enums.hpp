#pragma once
// The closed vocabularies of trade plans and the trigger policy that says how often a
// plan may fire. Writers always write a name; readers also take the one-key object
// form {"NAME":null} ({"custom":"Ping"} for a custom sound).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qx/model/json_codec.hpp"

namespace qx {

enum class Side : std::uint8_t { LONG, SHORT };
enum class EvaluationMode : std::uint8_t { ON_TICK, ON_BAR_CLOSE };
enum class ExitMode : std::uint8_t { SAMPLED_PRICE, TOUCH };
enum class SignalKind : std::uint8_t { ENTRY, SCALE_IN, STOP_LOSS, TAKE_PROFIT, EXIT_INDETERMINATE };
enum class TakeProfitSizeMode : std::uint8_t { PERCENT, SHARES, REMAINING };
enum class PlanStage : std::uint8_t { WAITING, MANAGING, COMPLETED };

// The sound of a plan's notifications. Only `custom` carries data: the name of the
// user's own sound (any text, the empty one included).
class Sound {
 public:
  enum class Kind : std::uint8_t { Silent, Default, Bell, Glass, Custom };

  Sound() = default;
  static Sound silent() { return Sound(Kind::Silent); }
  static Sound bell() { return Sound(Kind::Bell); }
  static Sound glass() { return Sound(Kind::Glass); }
  static Sound default_sound() { return Sound(Kind::Default); }
  static Sound custom(std::string name) {
    Sound s(Kind::Custom);
    s.custom_ = std::move(name);
    return s;
  }
  // A plain kind; `Kind::Custom` gets the empty name.
  static Sound of(Kind k) { return Sound(k); }

  Kind kind() const { return kind_; }
  bool is_custom() const { return kind_ == Kind::Custom; }
  // The custom sound's name; empty for the other kinds.
  const std::string& custom_name() const { return custom_; }
  // "silent", "default", "bell", "glass" or "custom".
  std::string_view name() const;

  bool operator==(const Sound&) const = default;

 private:
  explicit Sound(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Default;
  std::string custom_;
};

enum class TriggerRepeat : std::uint8_t { Once, OncePerBar, CooldownSeconds };

// How often a plan may fire; `cooldownSec` means something only for CooldownSeconds
// and is kept 0 otherwise, so that equal policies compare equal.
struct TriggerPolicy {
  TriggerRepeat repeat = TriggerRepeat::Once;
  std::uint32_t cooldownSec = 0;

  static TriggerPolicy once() { return {TriggerRepeat::Once, 0}; }
  static TriggerPolicy once_per_bar() { return {TriggerRepeat::OncePerBar, 0}; }
  static TriggerPolicy cooldown_seconds(std::uint32_t s) { return {TriggerRepeat::CooldownSeconds, s}; }

  bool operator==(const TriggerPolicy&) const = default;
};

}  // namespace qx

namespace qx::json {

// ---- writers ------------------------------------------------------------------

void write_sound_json(std::string& out, const Sound& s);
JsonValue write_sound_json_value(const Sound& s);
// {"repeat":"ONCE"}, {"repeat":"COOLDOWN_SECONDS","cooldownSec":300}.
void write_trigger_policy_json(std::string& out, const TriggerPolicy& p);

// ---- readers --------------------------------------------------------------------

// One plan enumeration from text, as the index of its name in `names`. A string gives
// the name; "{" (one nesting level) a one-member object whose value is null.
ReadResult<std::size_t> read_plan_enum_json(TextReader& r, std::span<const std::string_view> names);
ReadResult<Sound> read_sound_json(TextReader& r);
ReadResult<Sound> read_sound_value(const JsonValue& v);
ReadResult<TriggerPolicy> read_trigger_policy_json(TextReader& r);
ReadResult<TriggerPolicy> read_trigger_policy_value(const JsonValue& v);

template <>
struct EnumTraits<Side> {
  static constexpr std::array<std::string_view, 2> names{"LONG", "SHORT"};
};
template <>
struct EnumTraits<EvaluationMode> {
  static constexpr std::array<std::string_view, 2> names{"ON_TICK", "ON_BAR_CLOSE"};
};
template <>
struct EnumTraits<ExitMode> {
  static constexpr std::array<std::string_view, 2> names{"SAMPLED_PRICE", "TOUCH"};
};
template <>
struct EnumTraits<SignalKind> {
  static constexpr std::array<std::string_view, 5> names{"ENTRY", "SCALE_IN", "STOP_LOSS", "TAKE_PROFIT",
                                                         "EXIT_INDETERMINATE"};
};
template <>
struct EnumTraits<TakeProfitSizeMode> {
  static constexpr std::array<std::string_view, 3> names{"PERCENT", "SHARES", "REMAINING"};
};
template <>
struct EnumTraits<PlanStage> {
  static constexpr std::array<std::string_view, 3> names{"WAITING", "MANAGING", "COMPLETED"};
};

// The plan enumerations read their object form with the stricter key rules of the
// stored plan texts ("key must be a string" for a non-string key).
template <class E>
struct PlanEnumCodec {
  static std::span<const std::string_view> names() {
    return std::span<const std::string_view>(EnumTraits<E>::names.data(), EnumTraits<E>::names.size());
  }
  static void write(std::string& out, E v) { write_string(out, enum_name(v)); }
  static JsonValue to_value(E v) { return JsonValue(std::string(enum_name(v))); }
  static ReadResult<E> read(TextReader& r) {
    auto i = read_plan_enum_json(r, names());
    if (!i) return fail(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static ReadResult<E> read(const JsonValue& v) {
    auto i = read_enum_value(v, names());
    if (!i) return fail(std::move(i.error()));
    return static_cast<E>(*i);
  }
};

template <>
struct JsonCodec<Side> : PlanEnumCodec<Side> {};
template <>
struct JsonCodec<EvaluationMode> : PlanEnumCodec<EvaluationMode> {};
template <>
struct JsonCodec<ExitMode> : PlanEnumCodec<ExitMode> {};
template <>
struct JsonCodec<SignalKind> : PlanEnumCodec<SignalKind> {};
template <>
struct JsonCodec<TakeProfitSizeMode> : PlanEnumCodec<TakeProfitSizeMode> {};
template <>
struct JsonCodec<PlanStage> : PlanEnumCodec<PlanStage> {};

template <>
struct JsonCodec<Sound> {
  static void write(std::string& out, const Sound& v) { write_sound_json(out, v); }
  static JsonValue to_value(const Sound& v) { return write_sound_json_value(v); }
  static ReadResult<Sound> read(TextReader& r) { return read_sound_json(r); }
  static ReadResult<Sound> read(const JsonValue& v) { return read_sound_value(v); }
};

template <>
struct JsonCodec<TriggerPolicy> {
  static void write(std::string& out, const TriggerPolicy& v) { write_trigger_policy_json(out, v); }
  static JsonValue to_value(const TriggerPolicy& v);
  static ReadResult<TriggerPolicy> read(TextReader& r) { return read_trigger_policy_json(r); }
  static ReadResult<TriggerPolicy> read(const JsonValue& v) { return read_trigger_policy_value(v); }
};

}  // namespace qx::json
