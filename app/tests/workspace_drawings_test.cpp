// Reading a symbol's drawings through the dispatcher on a real database file: stored
// order, other symbols left out, an empty list, and the model's text for a bad id.
#include <string>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "qx/model/drawing.hpp"

namespace qx::app {
namespace {

using test::quoted;
using test::trend_line;

class ListDrawings : public test::CommandFixture {};

TEST_F(ListDrawings, AnswersTheSymbolsDrawingsInStoredOrder) {
  std::shared_ptr<storage::DrawingStore> store = h.app.objects().store.get();
  const auto a = trend_line("a", "CRYPTO:BINANCE:BTCUSDT");
  const auto b = trend_line("b", "CRYPTO:BINANCE:BTCUSDT");
  ASSERT_TRUE(store->upsert_drawing(a));
  ASSERT_TRUE(store->upsert_drawing(b));
  ASSERT_TRUE(store->upsert_drawing(trend_line("other", "US:NASDAQ:AAPL")));
  const std::vector<std::string> order = {"b", "a"};
  ASSERT_TRUE(store->reorder_drawings(a.symbol_id, order));

  EXPECT_EQ(call("list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"),
            "[" + encode_drawing_object_json(b) + "," + encode_drawing_object_json(a) + "]");
  EXPECT_EQ(call("list_drawings", R"({"symbolId":"CRYPTO:BINANCE:ETHUSDT"})"), "[]");
  const auto bad = call("list_drawings", R"({"symbolId":"not a symbol"})");
  EXPECT_EQ(bad, quoted(SymbolId::parse("not a symbol").error().message()));
  EXPECT_NE(bad, "[]");
}

}  // namespace
}  // namespace qx::app
