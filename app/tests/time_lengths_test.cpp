// A minute, an hour, a day and a week in milliseconds are written once, in
// qx/model/time_lengths.hpp. A file that defines its own could drift from the others,
// and two neighbouring files that both define `kWeekMs` at file scope stop compiling
// once batching puts them in one unit. A window with a meaning of its own keeps its
// name and is written in those units, so its value is no bare length either.

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Scan {
  int constants = 0;                 // constants read, to show the sources were found
  std::vector<std::string> lengths;  // "file:line: text" of each that is a plain length again
};

// Every constant of the core's sources that is one of the plain lengths again, by its
// name or by its value.
Scan own_time_lengths() {
  const std::regex constant(R"re(\bconstexpr\s+[\w:<>]+\s+(k\w+)\s*=\s*([^;]+);)re");
  const std::regex length_name(R"re(k(Ms)?(Per)?(Minute|Hour|Day|Week)(Ms)?)re");
  const std::regex length_value(
      R"re(\s*(std::int64_t\{)?(60'?000|3'?600'?000|86'?400'?000|604'?800'?000)(LL)?\}?\s*)re");
  std::vector<fs::path> roots{fs::path(QX_SOURCE_DIR) / "app" / "src"};
  for (const auto& area : fs::directory_iterator(fs::path(QX_SOURCE_DIR) / "libs")) {
    for (const char* part : {"src", "include"})
      if (fs::is_directory(area.path() / part)) roots.push_back(area.path() / part);
  }
  Scan out;
  for (const auto& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().filename() == "time_lengths.hpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      std::smatch m;
      for (int n = 1; std::getline(in, line); ++n) {
        if (line.find("constexpr") == std::string::npos || !std::regex_search(line, m, constant)) continue;
        ++out.constants;
        if (std::regex_match(m[1].str(), length_name) || std::regex_match(m[2].str(), length_value))
          out.lengths.push_back(fs::relative(entry.path(), QX_SOURCE_DIR).string() + ":" + std::to_string(n) + ": " +
                                line);
      }
    }
  }
  return out;
}

TEST(TimeLengths, NoSourceDefinesItsOwnMinuteHourDayOrWeek) {
  const Scan scan = own_time_lengths();
  ASSERT_GT(scan.constants, 300) << "the sources were not found under " << QX_SOURCE_DIR;
  for (const auto& found : scan.lengths) ADD_FAILURE() << found;
}

}  // namespace
