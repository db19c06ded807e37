// The stored plan, state and signal readers on arbitrary bytes: they must never crash,
// whatever they accept must be written back as text that reads to the same record, and
// the parsed-value readers must accept the same text with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qx/model/plan.hpp"
#include "qx/model/plan_signal.hpp"
#include "qx/model/plan_state.hpp"

namespace {

template <class T, class ReadText, class ReadValue>
void check(std::string_view text, ReadText read_text, ReadValue read_value) {
  auto v = read_text(text);
  if (!v) return;
  std::string out = qx::json::to_json(*v);
  auto again = read_text(out);
  if (!again || !(*again == *v)) std::abort();
  if (qx::json::to_json(*again) != out) std::abort();
  auto parsed = qx::json::parse_json(text);
  if (!parsed) std::abort();
  auto from_value = read_value(*parsed);
  if (!from_value || !(*from_value == *v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<qx::TradePlan>(text, qx::json::read_trade_plan_json, qx::json::read_trade_plan_value);
  check<qx::PlanState>(text, qx::json::read_plan_state_json, qx::json::from_value<qx::PlanState>);
  check<qx::Signal>(text, qx::json::read_signal_json, qx::json::read_signal_value);
  // The untagged and tagged members on their own.
  (void)qx::json::from_json<qx::Condition>(text);
  (void)qx::json::from_json<qx::Operand>(text);
  (void)qx::json::from_json<qx::TriggerPolicy>(text);
  return 0;
}
