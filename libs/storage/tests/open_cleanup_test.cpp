/*
 * Checks what opening a store cleans out of its file: outdated dated provider rows and drawing
 * images that no drawing uses. SetUp opens the store once so that the tables exist and keeps a raw
 * connection to the same file. The tests plant rows through that connection, open the file again
 * and read what is left, so planting has to come before the second open.
 */
#include <gtest/gtest.h>

#include "storage_test_util.hpp"

namespace qx::storage {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

class OpenCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open_store(file()));
    c_ = raw_connection(file());
  }
  fs::path file() const { return dir_.path() / "orvex.sqlite"; }
  void reopen() {
    ASSERT_TRUE(open_store(file()));
  }
  // Declared before c_, so the connection is destroyed first and has let go of the file by the
  // time the directory object goes.
  TempDir dir_;
  std::unique_ptr<sql::Connection> c_;
};

// The SQL text of a dated provider id, `days` days before today (UTC).
std::string dated(const std::string& id, int days) {
  // SQLite works out the date, so planted and expected ids share one clock: dated("p", 2)
  // evaluates to "p|" and the date two days back. The id is not escaped and must hold no quote.
  return "'" + id + "|' || date('now','-" + std::to_string(days) + " day')";
}

TEST_F(OpenCleanup, KeepsOnlyTheNewestOutdatedVintageOfEachSeries) {
  auto bar = [](const std::string& provider, const char* symbol, const char* tf) {
    return "(" + provider + ",'" + symbol + "','" + tf + "',0,1,1,1,1,1,1,NULL,0)";
  };
  exec(*c_, "INSERT INTO raw_provider_bars VALUES " + bar(dated("p", 2), "US:NASDAQ:A", "1d") + "," +
                bar(dated("p", 3), "US:NASDAQ:A", "1d") + "," + bar(dated("p", 4), "US:NASDAQ:A", "1d") + "," +
                bar(dated("p", 0), "US:NASDAQ:A", "1d") + "," + bar(dated("p", 1), "US:NASDAQ:A", "1d") + "," +
                // another timeframe and another provider are series of their own
                bar(dated("p", 5), "US:NASDAQ:A", "1h") + "," + bar(dated("q", 6), "US:NASDAQ:A", "1d") + "," +
                bar("'p'", "US:NASDAQ:A", "1d"));
  exec(*c_, "INSERT INTO provider_drawing_bases VALUES (" + dated("p", 2) + ",'US:NASDAQ:A',1,0),(" + dated("p", 1) +
                ",'US:NASDAQ:A',1,0);"
                "INSERT INTO provider_drawing_histories VALUES (" +
                dated("p", 2) + ",'US:NASDAQ:A','{}'),(" + dated("p", 1) + ",'US:NASDAQ:A','{}');");
  reopen();
  auto days_ago = [&](const std::string& provider, int days) {
    return scalar(*c_, "SELECT " + dated(provider, days));
  };
  auto kept = column(*c_, "SELECT provider_id || ' ' || timeframe FROM raw_provider_bars ORDER BY 1");
  // Of p's 1d rows, those 0 and 1 days old are not outdated; of 2, 3 and 4 only the newest, 2,
  // stays. The undated "p" is left alone.
  std::vector<std::string> expected = {"p 1d",
                                       days_ago("p", 0) + " 1d",
                                       days_ago("p", 1) + " 1d",
                                       days_ago("p", 2) + " 1d",
                                       days_ago("p", 5) + " 1h",
                                       days_ago("q", 6) + " 1d"};
  // Byte order, as in SQLite's default text ordering, so both lists line up.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  // Bases and histories under an outdated date go whatever their rank.
  EXPECT_EQ(column(*c_, "SELECT provider_id FROM provider_drawing_bases"),
            (std::vector<std::string>{days_ago("p", 1)}));
  EXPECT_EQ(column(*c_, "SELECT provider_id FROM provider_drawing_histories"),
            (std::vector<std::string>{days_ago("p", 1)}));
}

TEST_F(OpenCleanup, DropsImagesNoDrawingNamesEvenBesideUnreadableDrawings) {
  // Drawing b holds cut-off JSON, which SQLite's JSON functions reject with an error; the orphan
  // must still go, and b itself must stay.
  exec(*c_,
       "INSERT INTO drawing_images VALUES ('used','image/png',x'01',0),('orphan','image/png',x'02',0);"
       "INSERT INTO drawings (id,symbol_id,payload_json,revision,updated_at_ms) VALUES"
       " ('a','US:NASDAQ:A','{\"style\":{\"annotation\":{\"assetKey\":\"used\"}}}',1,0),"
       " ('b','US:NASDAQ:A','{\"style\":{\"annotation\":',1,0);");
  reopen();
  EXPECT_EQ(column(*c_, "SELECT asset_key FROM drawing_images"), (std::vector<std::string>{"used"}));
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM drawings"), "2");
}

TEST_F(OpenCleanup, AFailingCleanupWarnsAndTheOpenGoesOn) {
  // The trigger aborts each delete on the image table, so the clean-up fails with the text 'kept'.
  exec(*c_,
       "INSERT INTO drawing_images VALUES ('orphan','image/png',x'02',0);"
       "CREATE TRIGGER keep_images BEFORE DELETE ON drawing_images BEGIN SELECT RAISE(ABORT,'kept'); END;");
  ::testing::internal::CaptureStderr();
  auto store = Store::open(file());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store.has_value()) << store.error().message();
  // Compares the whole of stderr, so a second warning would fail here too.
  EXPECT_EQ(err, "[Orvex] WARN: open-time clean-up of unused drawing images skipped: sqlite error: kept\n");
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM drawing_images"), "1");
  EXPECT_EQ(scalar(*c_, "SELECT count(*) FROM schema_migrations"), "27");
}

}  // namespace
}  // namespace qx::storage
