// The application entry point. Until the shell and its window exist, it opens (and
// migrates) the database in the application data directory and reports the outcome.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qx/model/json_write.hpp"
#include "qx/storage/store.hpp"

namespace {

// ORVEX_DATA_DIR replaces the data folder (tests); otherwise the XDG data home.
std::filesystem::path data_directory() {
  if (const char* dir = std::getenv("ORVEX_DATA_DIR"); dir && *dir) return dir;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".local/share";
  else base = ".";
  return base / "com.orvex.terminal";
}

}  // namespace

int main() {
  const auto dir = data_directory();
  auto store = qx::storage::open_store_in(dir);
  if (!store) {
    std::fprintf(stderr, "[Orvex] could not open the database: %s\n", store.error().c_str());
    return 1;
  }
  auto plans = (*store)->load_trade_plans();
  std::string line = "[Orvex] database ready at ";
  line += (dir / qx::storage::kDatabaseFileName).string();
  if (plans) line += " (" + std::to_string(plans->size()) + " trade plans)";
  std::fprintf(stderr, "%s\n", line.c_str());
  return 0;
}
