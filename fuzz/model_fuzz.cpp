// The symbol, timeframe and value-reference parsers, and the records that carry them,
// on arbitrary bytes: never crash, and whatever is accepted prints to text that parses
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qx/model/bar.hpp"
#include "qx/model/session.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/symbol_info.hpp"
#include "qx/model/value_ref.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void symbols(std::string_view text) {
  auto id = qx::SymbolId::parse(text);
  if (!id) {
    check(!id.error().message().empty());
    return;
  }
  check(!id->exchange.empty() && !id->code.empty());
  check(id->exchange.find(':') == std::string::npos && id->code.find(':') == std::string::npos);
  auto again = qx::SymbolId::parse(id->to_string());
  check(again && *again == *id);
  auto made = qx::SymbolId::create(id->market, id->exchange, id->code);
  check(made && *made == *id);
}

void symbol_parts(std::string_view text) {
  // The first byte picks the market, the rest splits at its middle.
  if (text.empty()) return;
  auto market = static_cast<qx::Market>(static_cast<unsigned char>(text[0]) % 3);
  std::string_view rest = text.substr(1);
  auto made = qx::SymbolId::create(market, rest.substr(0, rest.size() / 2), rest.substr(rest.size() / 2));
  if (made) {
    auto again = qx::SymbolId::parse(made->to_string());
    check(again && *again == *made);
  }
}

void timeframes(std::string_view text) {
  auto tf = qx::Timeframe::parse(text);
  if (!tf) {
    check(tf.error().text == text);
    return;
  }
  check(tf->count >= 1 && tf->count <= 999);
  check(tf->duration_ms() > 0);
  auto again = qx::Timeframe::parse(tf->code());
  check(again && *again == *tf);
}

void value_refs(std::string_view text) {
  auto r = qx::ValueRef::parse(text);
  if (!r) return;
  // Nothing is normalised, so the printed text is the input.
  check(r->to_string() == text);
  auto again = qx::ValueRef::parse(r->to_string());
  check(again && *again == *r);
}

template <class T>
void record_round_trip(std::string_view text) {
  auto v = qx::json::from_json<T>(text);
  if (!v) return;
  std::string out = qx::json::to_json(*v);
  auto again = qx::json::from_json<T>(out);
  check(again && qx::json::to_json(*again) == out);
  auto tree = qx::json::from_value<T>(qx::json::to_value(*v));
  check(tree && qx::json::to_json(*tree) == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  symbols(text);
  symbol_parts(text);
  timeframes(text);
  value_refs(text);
  record_round_trip<qx::Bar>(text);
  record_round_trip<qx::SymbolInfo>(text);
  record_round_trip<std::vector<qx::Timeframe>>(text);
  record_round_trip<std::vector<qx::ValueRef>>(text);
  record_round_trip<qx::CorporateAction>(text);
  if (auto parsed = qx::json::parse_json(text)) {
    (void)qx::json::read_market_meta_value(*parsed);
    (void)qx::json::read_symbol_id_list_value(*parsed);
  }
  return 0;
}
