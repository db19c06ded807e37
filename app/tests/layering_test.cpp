// The program's folders are layers that only look down: the platform at the bottom,
// the services on it, the commands on them, the shell at the top. An include that runs
// upwards (or two services that include each other) fails here rather than in review.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayer = {
    {"platform", 0}, {"charts", 1}, {"plans", 1}, {"sources", 1}, {"sync", 1},
    {"workspace", 1}, {"commands", 2}, {"shell", 3},
};

struct Include {
  std::string file;  // relative to app/src
  std::string from;  // the including folder
  std::string to;    // the included folder
};

std::vector<Include> folder_includes() {
  const fs::path src = fs::path(QX_SOURCE_DIR) / "app" / "src";
  const std::regex quoted(R"re(^\s*#\s*include\s+"([a-z_]+)/)re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto rel = fs::relative(entry.path(), src);
    if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end()) continue;  // main.cpp
    const std::string folder = rel.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, quoted) && kLayer.count(m[1].str()))
        out.push_back({rel.string(), folder, m[1].str()});
  }
  return out;
}

TEST(Layering, EveryFolderIsALayerAndIncludesOnlyDownwards) {
  const auto includes = folder_includes();
  ASSERT_GT(includes.size(), 100u) << "the sources were not found under " << QX_SOURCE_DIR;
  for (const auto& i : includes) {
    ASSERT_TRUE(kLayer.count(i.from)) << "app/src/" << i.from << " is in no layer";
    EXPECT_LE(kLayer.at(i.to), kLayer.at(i.from)) << i.file << " includes from " << i.to << "/";
  }
}

TEST(Layering, NoTwoServicesIncludeEachOther) {
  std::map<std::string, std::set<std::string>> uses;
  for (const auto& i : folder_includes())
    if (i.from != i.to && kLayer.at(i.from) == 1 && kLayer.at(i.to) == 1) uses[i.from].insert(i.to);
  // Depth-first over the service graph: a folder met again on its own path is a cycle.
  std::set<std::string> done;
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& s) {
    if (std::find(path.begin(), path.end(), s) != path.end()) {
      std::string cycle;
      for (const auto& p : path) cycle += p + " -> ";
      ADD_FAILURE() << "services include each other: " << cycle << s;
      return;
    }
    if (!done.insert(s).second) return;
    path.push_back(s);
    for (const auto& t : uses[s]) visit(t);
    path.pop_back();
  };
  for (const auto& [name, layer] : kLayer)
    if (layer == 1) visit(name);
}

}  // namespace
