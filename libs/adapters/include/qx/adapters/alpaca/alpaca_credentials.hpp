#pragma once
// The Alpaca credential text: one text carrying key id and secret key.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::adapters {

// Trims the text and splits it at its first ":" (else the first ",", else the first
// white-space character); both halves trimmed and non-empty, or nothing.
std::optional<std::pair<std::string, std::string>> parse_alpaca_credentials(std::optional<std::string_view> text);

}  // namespace qx::adapters
