#pragma once
// Checks a trade plan once before it is stored: nothing when valid, else the first
// problem as one user-facing message, in a fixed order. Also the unit classes of
// operands, which keep plans from comparing prices with oscillators or pricing exits
// off something that is not a price.

#include <cstdint>
#include <optional>
#include <string>

#include "qx/model/plan.hpp"
#include "qx/model/refusal.hpp"

namespace qx::rules {

enum class OperandUnit : std::uint8_t { Number, Price, Volume, Rsi, Macd, Kdj, Atr, Adx, Obv };

std::optional<Refusal> validate_plan(const TradePlan& plan);
std::optional<Refusal> validate_condition(const Condition& condition);

// The unit class of an operand; nothing when it is unclassified (an RS or formula
// indicator, an output key the kind does not have, an unknown drawing line).
std::optional<OperandUnit> operand_unit(const Operand& operand);

// Every test compares operands of one class (numbers match any); no operand unclassified.
bool units_consistent(const Condition& condition);
// The conditions are consistent and every exit level is a price or a number.
bool units_consistent(const TradePlan& plan);

// The fixed price level a condition compares a price with: the first test, depth
// first, that sets a price reference against a positive number.
std::optional<double> has_price_level(const Condition& condition);

}  // namespace qx::rules
