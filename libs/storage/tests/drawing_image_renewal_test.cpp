// Renewing the stamp of the pictures that drawings about to be deleted show: only their
// pictures, never backwards, and so that the clean-up after the delete keeps them.
#include <gtest/gtest.h>

#include "qx/model/drawing.hpp"
#include "qx/testing/drawing_fixture.hpp"
#include "storage_test_util.hpp"

namespace qx::storage {
namespace {

using testing::TempDir;

constexpr std::int64_t kGraceMs = 600000;

DrawingObject pictured(std::string id, std::string symbol, std::string asset_key) {
  DrawingObject d = test::trend_line(std::move(id), symbol);
  d.style.annotation = AnnotationStyle{};
  d.style.annotation->asset_key = std::move(asset_key);
  return d;
}

class DrawingImageRenewal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open(dir.path() / "orvex.sqlite");
    ASSERT_TRUE(s) << s.error().message();
    store = *s;
    raw = testing::raw_connection(dir.path() / "orvex.sqlite");
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
    for (const char* key : {"pic-a", "pic-b", "pic-c", "pic-free"}) ASSERT_TRUE(store->save_drawing_image(key, "image/png", png));
    ASSERT_TRUE(store->upsert_drawing(pictured("a", "CRYPTO:BINANCE:BTCUSDT", "pic-a")));
    ASSERT_TRUE(store->upsert_drawing(pictured("b", "CRYPTO:BINANCE:BTCUSDT", "pic-b")));
    ASSERT_TRUE(store->upsert_drawing(pictured("c", "US:NASDAQ:AAPL", "pic-c")));
    // Every picture was saved an hour ago.
    testing::exec(*raw, "UPDATE drawing_images SET updated_at_ms = updated_at_ms - 3600000");
  }

  // The pictures saved within the last grace period, by key.
  std::vector<std::vector<std::string>> recent() {
    return testing::rows(*raw, "SELECT asset_key FROM drawing_images WHERE updated_at_ms > " +
                                   std::to_string(now_epoch_ms() - kGraceMs) + " ORDER BY asset_key");
  }
  bool kept(const char* key) { return store->load_drawing_image(key)->has_value(); }

  TempDir dir;
  std::shared_ptr<Store> store;
  std::unique_ptr<sql::Connection> raw;
};

TEST_F(DrawingImageRenewal, ADeletedDrawingsPictureSurvivesTheCleanUpAfterTheDelete) {
  EXPECT_EQ(*store->renew_drawing_images("a"), 1u);
  EXPECT_EQ(recent(), (std::vector<std::vector<std::string>>{{"pic-a"}}));
  ASSERT_TRUE(store->delete_drawing("a", std::nullopt));
  EXPECT_EQ(*store->collect_drawing_images(kGraceMs), 1u);  // only the free picture
  EXPECT_TRUE(kept("pic-a"));
  EXPECT_FALSE(kept("pic-free"));
  // Undo: the drawing comes back and still finds its picture; later clean-ups keep it.
  auto back = pictured("a", "CRYPTO:BINANCE:BTCUSDT", "pic-a");
  back.revision = 2;
  ASSERT_TRUE(store->upsert_drawing_checked(back, std::nullopt, true));
  EXPECT_EQ(*store->collect_drawing_images(0), 0u);
  EXPECT_TRUE(kept("pic-a"));
}

TEST_F(DrawingImageRenewal, ASymbolRenewsOnlyItsOwnDrawingsPictures) {
  EXPECT_EQ(*store->renew_symbol_drawing_images(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT")), 2u);
  EXPECT_EQ(recent(), (std::vector<std::vector<std::string>>{{"pic-a"}, {"pic-b"}}));
  EXPECT_EQ(*store->renew_symbol_drawing_images(*SymbolId::parse("CRYPTO:BINANCE:ETHUSDT")), 0u);
  EXPECT_EQ(*store->renew_drawing_images("never"), 0u);
  ASSERT_EQ(*store->clear_symbol_drawings(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"), std::nullopt), 2u);
  EXPECT_EQ(*store->collect_drawing_images(kGraceMs), 1u);
  EXPECT_TRUE(kept("pic-a"));
  EXPECT_TRUE(kept("pic-b"));
  EXPECT_TRUE(kept("pic-c"));  // still shown by the other symbol's drawing
}

TEST_F(DrawingImageRenewal, NeverMovesAStampBackAndPassesOverUnreadableRows) {
  const auto future = now_epoch_ms() + 86400000;
  testing::exec(*raw, "UPDATE drawing_images SET updated_at_ms = " + std::to_string(future) +
                          " WHERE asset_key = 'pic-a'");
  // A damaged row of the same symbol must not stop the renewal of the others.
  testing::exec(*raw, "INSERT INTO drawings (id, symbol_id, payload_json, revision, z_order, updated_at_ms) "
                      "VALUES ('bad', 'CRYPTO:BINANCE:BTCUSDT', '{not json', 1, 9, 0)");
  EXPECT_EQ(*store->renew_symbol_drawing_images(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT")), 2u);
  EXPECT_EQ(testing::rows(*raw, "SELECT updated_at_ms FROM drawing_images WHERE asset_key = 'pic-a'"),
            (std::vector<std::vector<std::string>>{{std::to_string(future)}}));
}

}  // namespace
}  // namespace qx::storage
