/*
 * Exercises symbol lists, indicator templates and drawing histories in one market cache store.
 * Tests write through cache() and then read back through it or as plain SQL through db(), which
 * also plants hand-made rows. Catalog and history loads return an optional inside a result, so a
 * row that is absent (empty optional) and a row that cannot be read (error) are checked as
 * separate outcomes.
 */
#include <gtest/gtest.h>

#include "market_test_fixture.hpp"

namespace qx::storage {
namespace {

using namespace testing;

// The market in meta is taken from the parsed id, so id must be set first and the two cannot
// disagree.
SymbolInfo info(const char* id, const char* name) {
  SymbolInfo s;
  s.id = sym(id);
  s.displayName = name;
  s.meta.market = s.id.market;
  s.meta.timezone = "America/New_York";
  s.meta.pricePrecision = 2;
  s.meta.tickSize = 0.01;
  return s;
}

class MarketCatalog : public MarketCacheTest {};

// The key is the source plus the query byte for byte: "nv", "NV" and " nv" are three searches, and
// the last is a miss rather than an error. An empty list is still a stored answer.
TEST_F(MarketCatalog, SavesAndLoadsPerSourceAndExactQuery) {
  const std::vector<SymbolInfo> list = {info("US:NASDAQ:NVDA", "NVIDIA"), info("US:NYSE:IBM", "IBM")};
  ASSERT_TRUE(cache().save_symbol_catalog("us", "nv", 5, list));
  ASSERT_TRUE(cache().save_symbol_catalog("us", "NV", 6, {}));
  auto loaded = cache().load_symbol_catalog("us", "nv");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->updated_at_ms, 5);
  EXPECT_EQ((*loaded)->symbols, list);
  EXPECT_TRUE(cache().load_symbol_catalog("us", "NV").value()->symbols.empty());
  EXPECT_FALSE(cache().load_symbol_catalog("us", " nv").value().has_value());

  // A second save replaces the whole list instead of merging, so NVDA disappears and one row
  // remains for 'nv'. SQLite compares text case-sensitively here, which keeps the 'NV' row out of
  // that count.
  ASSERT_TRUE(cache().save_symbol_catalog("us", "nv", 9, {list[1]}));
  EXPECT_EQ(cache().load_symbol_catalog("us", "nv").value()->symbols, (std::vector<SymbolInfo>{list[1]}));
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM provider_symbol_catalogs WHERE query='nv'"), "1");
}

TEST_F(MarketCatalog, AStoredTextThatIsNotASymbolListFailsTheLoad) {
  // One text for each way to fail: valid JSON that is no array, an array with trailing text, and
  // an entry whose id is a number. Blanks around an array, tried after the loop, are accepted.
  for (const char* text : {"{}", "[] x", "[{\"id\":1}]"}) {
    SCOPED_TRACE(text);
    exec(db(), std::string("INSERT OR REPLACE INTO provider_symbol_catalogs VALUES ('s','q',1,'") + text + "')");
    auto r = cache().load_symbol_catalog("s", "q");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, StorageError::Kind::Serialization);
  }
  exec(db(), "INSERT OR REPLACE INTO provider_symbol_catalogs VALUES ('s','q',1,' [] ')");
  EXPECT_TRUE(cache().load_symbol_catalog("s", "q").value()->symbols.empty());
}

// Times 1 to 300 are saved for source a. Keeping 256 leaves 45 to 300, hence the minimum of 45.
// The empty query and source b both carry time 0, older than everything pruned, and still survive.
TEST_F(MarketCatalog, KeepsThe256NewestSearchesPerSourceBesideTheDirectory) {
  ASSERT_TRUE(cache().save_symbol_catalog("a", "", 0, {}));
  ASSERT_TRUE(cache().save_symbol_catalog("b", "q", 0, {}));
  for (int i = 1; i <= 300; ++i) ASSERT_TRUE(cache().save_symbol_catalog("a", "q" + std::to_string(i), i, {}));
  EXPECT_EQ(scalar(db(), "SELECT count(*) || ' ' || min(updated_at_ms) FROM provider_symbol_catalogs "
                         "WHERE source='a' AND query<>''"),
            "256 45");
  EXPECT_TRUE(cache().load_symbol_catalog("a", "").value().has_value());
  EXPECT_TRUE(cache().load_symbol_catalog("b", "q").value().has_value());

  // A search older than all 256 kept ones goes again in the same call.
  ASSERT_TRUE(cache().save_symbol_catalog("a", "old", 1, {}));
  // Time 1 is below the oldest kept time, 45, so the save succeeds but leaves nothing to load.
  EXPECT_FALSE(cache().load_symbol_catalog("a", "old").value().has_value());
  // Saving the directory prunes nothing, even past the bound.
  exec(db(), "INSERT INTO provider_symbol_catalogs VALUES ('a','extra',0,'[]')");
  ASSERT_TRUE(cache().save_symbol_catalog("a", "", 7, {}));
  // 256 searches, the planted 'extra' and the directory row make 258. With time 0, 'extra' would
  // be the first to go if this save pruned.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM provider_symbol_catalogs WHERE source='a'"), "258");
}

TEST_F(MarketCatalog, IndicatorTemplatesNewestFirst) {
  for (auto [id, at] : {std::pair{"x", 3}, {"y", 1}, {"z", 2}})
    ASSERT_TRUE(cache().save_indicator_template({id, std::string("n") + id, "[]", at}));
  // Saving a known id replaces its row, and time 4 moves y from last to first. The payload comes
  // back as stored, without being parsed as JSON.
  ASSERT_TRUE(cache().save_indicator_template({"y", "renamed", "not json", 4}));
  auto list = cache().list_indicator_templates();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<IndicatorTemplateRecord>{
                       {"y", "renamed", "not json", 4}, {"x", "nx", "[]", 3}, {"z", "nz", "[]", 2}}));
  ASSERT_TRUE(cache().delete_indicator_template("x"));
  // Deleting an id that is already gone also succeeds.
  ASSERT_TRUE(cache().delete_indicator_template("x"));
  EXPECT_EQ(cache().list_indicator_templates().value().size(), 2u);
}

class DrawingHistories : public MarketCacheTest {
 protected:
  // Each history holds one raw basis, whose scale serves as a mark showing which save is in the
  // table.
  DrawingBasisHistory history(std::int64_t through, double scale) {
    DrawingBasisHistory h;
    h.through = through;
    h.raw = {DatedDrawingBasis{0, DrawingPriceBasis{scale, 0}}};
    h.forward = DrawingPriceBasis{1, 0};
    h.precision = 2;
    return h;
  }
  const SymbolId aapl_ = sym("US:NASDAQ:AAPL");
};

TEST_F(DrawingHistories, AStoredHistoryOnlyMovesForward) {
  EXPECT_EQ(cache().load_drawing_history("us", aapl_).value(), std::nullopt);
  ASSERT_TRUE(cache().save_drawing_history("us", aapl_, history(200, 1)));
  struct Step {
    std::int64_t through;
    double scale;
    double expected_scale;
  };
  // Starting from through 200 and scale 1: 100 is older, so the save reports success but scale 1
  // stays; 200 is equal and replaces it with 3; 300 is newer and gives 4.
  for (const Step& s : {Step{100, 2, 1}, Step{200, 3, 3}, Step{300, 4, 4}}) {
    ASSERT_TRUE(cache().save_drawing_history("us", aapl_, history(s.through, s.scale)));
    auto loaded = cache().load_drawing_history("us", aapl_);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->raw.at(0).basis.scale, s.expected_scale) << s.through;
  }
  // The dated form of the provider is a row of its own.
  ASSERT_TRUE(cache().save_drawing_history("us|2026-01-01", aapl_, history(50, 9)));
  EXPECT_EQ(cache().load_drawing_history("us", aapl_).value()->through, 300);
  EXPECT_EQ(cache().load_drawing_history("us|2026-01-01", aapl_).value()->through, 50);
}

TEST_F(DrawingHistories, StoredPayloadsWithoutThroughOrUnreadable) {
  exec(db(), "INSERT INTO provider_drawing_histories VALUES ('us','US:NASDAQ:AAPL','{\"raw\":[]}'),"
             "('bad','US:NASDAQ:AAPL','{')");
  // Without a stored through the row is left as it was, even for 999, and the save still succeeds.
  // Only the load reports the payload as an error.
  ASSERT_TRUE(cache().save_drawing_history("us", aapl_, history(999, 1)));
  EXPECT_EQ(scalar(db(), "SELECT payload FROM provider_drawing_histories WHERE provider_id='us'"), "{\"raw\":[]}");
  auto load = cache().load_drawing_history("us", aapl_);
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().kind, StorageError::Kind::Serialization);
  // A payload that is not JSON makes the save itself fail, and as a database error, where the load
  // above gave a serialization error.
  auto save = cache().save_drawing_history("bad", aapl_, history(1, 1));
  ASSERT_FALSE(save.has_value());
  EXPECT_EQ(save.error().kind, StorageError::Kind::Sqlite);
}

}  // namespace
}  // namespace qx::storage
