#pragma once
// Symbols and timeframes written as text in tests. A text that does not parse is a fault
// of the test itself, so the value is taken without a check.
//
//   auto s = sym("CRYPTO:BINANCE:BTCUSDT");
//   auto t = tf("15m");

#include <string_view>

#include "qx/model/symbol.hpp"

namespace qx::test {

inline SymbolId sym(std::string_view text) { return *SymbolId::parse(text); }
inline Timeframe tf(std::string_view text) { return *Timeframe::parse(text); }

}  // namespace qx::test
