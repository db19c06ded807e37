#pragma once

#include "storage_test_util.hpp"

namespace qx::storage::testing {

// A fresh store in a temporary folder, with a second connection to look at the file.
class MarketCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.path() / "orvex.sqlite");
    ASSERT_TRUE(store_);
    c_ = raw_connection(dir_.path() / "orvex.sqlite");
  }
  MarketCache& cache() { return *store_; }
  sql::Connection& db() { return *c_; }

  TempDir dir_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<sql::Connection> c_;
};

using Rows = std::vector<std::vector<std::string>>;

}  // namespace qx::storage::testing
