#pragma once
// The checks of a stored indicator template: an identity that is not blank and a payload
// that is a JSON array of objects, each naming a known indicator kind (or a custom
// indicator id of the right shape) and carrying its "params", when any, as an object.
// The payload is stored as the text the front end sent.

#include <string>
#include <string_view>

#include "qx/adapters/market_adapter.hpp"

namespace qx {

// Success, or InvalidConfig with the reason of the first fault.
adapters::MarketResult<void> check_indicator_template_payload(std::string_view payload);

}  // namespace qx
