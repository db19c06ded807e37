#pragma once
// The condition trees of trade plans and the operands they compare. Neither carries a
// tag in JSON: the keys of the object alone tell a group from a test and a reference
// from a number. Reading tries the forms in order on the whole buffered value, so a
// fault anywhere inside a tree surfaces as the one message of the outermost condition.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qx/model/json_codec.hpp"
#include "qx/model/value_ref.hpp"

namespace qx {

enum class Comparison : std::uint8_t { GT, LT, BETWEEN, CROSS_UP, CROSS_DOWN, TOUCH };
enum class Logic : std::uint8_t { AND, OR, SEQUENCE };

// Declared outside their variant holders: a nested class with member initialisers is
// not yet default-constructible inside its enclosing class, which std::variant needs.
struct OperandReference {
  ValueRef ref;
  bool operator==(const OperandReference&) const = default;
};
struct OperandNumber {
  double value = 0.0;
  bool operator==(const OperandNumber&) const = default;
};

struct Operand {
  using Reference = OperandReference;
  using Number = OperandNumber;

  std::variant<Reference, Number> node;

  static Operand reference(ValueRef r) { return Operand{Reference{std::move(r)}}; }
  static Operand number(double v) { return Operand{Number{v}}; }
  const Reference* as_reference() const { return std::get_if<Reference>(&node); }
  const Number* as_number() const { return std::get_if<Number>(&node); }

  bool operator==(const Operand&) const = default;
};

struct Condition;

struct ConditionGroup {
  Logic op = Logic::AND;
  std::vector<Condition> conditions;
  bool operator==(const ConditionGroup&) const;
};

struct ConditionTest {
  Comparison type = Comparison::GT;
  Operand left;
  Operand right;
  std::optional<Operand> upper;  // the second bound of BETWEEN
  double toleranceAbs = 0.0;
  double tolerancePct = 0.0;
  bool operator==(const ConditionTest&) const = default;
};

struct Condition {
  using Group = ConditionGroup;
  using Test = ConditionTest;

  std::variant<Group, Test> node;

  static Condition group(Logic op, std::vector<Condition> conditions) {
    return Condition{Group{op, std::move(conditions)}};
  }
  static Condition test(Test t) { return Condition{std::move(t)}; }
  const Group* as_group() const { return std::get_if<Group>(&node); }
  const Test* as_test() const { return std::get_if<Test>(&node); }

  bool operator==(const Condition&) const = default;
};

inline bool ConditionGroup::operator==(const ConditionGroup& o) const {
  return op == o.op && conditions == o.conditions;
}

}  // namespace qx

namespace qx::json {

// ---- writers ------------------------------------------------------------------

void write_condition_json(std::string& out, const Condition& c);
void write_operand_json(std::string& out, const Operand& o);
JsonValue write_condition_json_value(const Condition& c);
JsonValue write_operand_json_value(const Operand& o);

void write_json_field_condition(ObjectWriter& w, std::string_view key, const Condition& c);
void write_json_field_opt_condition(ObjectWriter& w, std::string_view key, const std::optional<Condition>& c);
void write_json_field_operand(ObjectWriter& w, std::string_view key, const Operand& o);
void write_json_field_opt_operand(ObjectWriter& w, std::string_view key, const std::optional<Operand>& o);

// True when every number of the tree is finite, so that its text reads back; the
// first offending key is named in `where` when given.
bool condition_is_finite(const Condition& c, std::string* where = nullptr);
bool operand_is_finite(const Operand& o);

// ---- readers ------------------------------------------------------------------------

// From text: the whole value is buffered first (syntax errors are the JSON reader's),
// then the forms are tried; otherwise "data did not match any variant of untagged
// enum Condition" (or "... Operand").
ReadResult<Condition> read_condition_json(TextReader& r);
ReadResult<std::optional<Condition>> read_opt_condition_json(TextReader& r);
ReadResult<Operand> read_operand_json(TextReader& r);
ReadResult<std::optional<Operand>> read_opt_operand_json(TextReader& r);

// From parsed values (messages without position).
ReadResult<Condition> read_condition_value(const JsonValue& v);
ReadResult<Operand> read_operand_value(const JsonValue& v);
ReadResult<std::optional<Operand>> read_opt_operand_value(const JsonValue& v);

template <>
struct EnumTraits<Comparison> {
  static constexpr std::array<std::string_view, 6> names{"GT", "LT", "BETWEEN", "CROSS_UP", "CROSS_DOWN", "TOUCH"};
};
template <>
struct EnumTraits<Logic> {
  static constexpr std::array<std::string_view, 3> names{"AND", "OR", "SEQUENCE"};
};

template <>
struct JsonCodec<Condition> {
  static void write(std::string& out, const Condition& v) { write_condition_json(out, v); }
  static JsonValue to_value(const Condition& v) { return write_condition_json_value(v); }
  static ReadResult<Condition> read(TextReader& r) { return read_condition_json(r); }
  static ReadResult<Condition> read(const JsonValue& v) { return read_condition_value(v); }
};

template <>
struct JsonCodec<Operand> {
  static void write(std::string& out, const Operand& v) { write_operand_json(out, v); }
  static JsonValue to_value(const Operand& v) { return write_operand_json_value(v); }
  static ReadResult<Operand> read(TextReader& r) { return read_operand_json(r); }
  static ReadResult<Operand> read(const JsonValue& v) { return read_operand_value(v); }
};

}  // namespace qx::json
