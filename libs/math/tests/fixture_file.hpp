#pragma once
// Fixture files shared with the front end's tests live beside these tests; both sides
// read the same bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qx/model/json_read.hpp"

namespace qx::test {

inline json::JsonValue load_json_fixture(const std::string& file_name) {
  std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/" + file_name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse_json(ss.str());
  EXPECT_TRUE(v.has_value()) << file_name << ": " << (v ? "" : v.error().text());
  return v ? *v : json::JsonValue();
}

}  // namespace qx::test
