// The application entry point. Until the shell exists it checks that the core
// libraries link and reports how it was built.
#include <cstdio>

#include "qx/model/json_codec.hpp"

int main() {
  qx::json::JsonObject info;
  info.insert_or_assign("app", qx::json::JsonValue("Orvex"));
  info.insert_or_assign("status", qx::json::JsonValue("core libraries ready"));
  std::printf("%s\n", qx::json::to_json_text(qx::json::JsonValue(std::move(info))).c_str());
  return 0;
}
