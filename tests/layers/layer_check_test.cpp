// The layers of src/ point downwards only: base knows none of the others, sdk and tui
// know base alone, cli may use everything. Inside cli, the workflows (the jobs that both
// the screens and the plain commands run) know nothing of screens, messages or the UI
// runtime. An include that reaches upwards or sideways fails here, whichever way it is
// spelt.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;

// The folders of src/ (a layer, or a folder inside one) that each folder must not include from.
const std::map<std::string, std::set<std::string>>& Forbidden() {
  static const std::map<std::string, std::set<std::string>> forbidden = {
      {"base", {"sdk", "tui", "cli"}},
      {"sdk", {"tui", "cli"}},
      {"tui", {"sdk", "cli"}},
      {"cli/workflows", {"tui", "cli/app", "cli/screens", "cli/components"}},
  };
  return forbidden;
}

// Whether `path` (relative to src/) lies in the folder `folder`.
bool Within(const fs::path& path, const std::string& folder) {
  auto p = path.begin();
  for (const auto& part : fs::path(folder)) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

bool IsSource(const fs::path& p) {
  static const std::set<std::string> kExtensions = {".hpp", ".h", ".cpp", ".cc", ".ipp", ".inc"};
  return kExtensions.contains(p.extension().string());
}

// The file of src/ that an include names, looked up as the compiler does: a quoted name
// next to the including file first, then from src/.
fs::path IncludedPath(const fs::path& src, const fs::path& file, const std::string& name, bool quoted) {
  fs::path target = fs::path(name).lexically_normal();
  if (quoted) {
    const fs::path beside = (file.parent_path() / name).lexically_normal();
    if (fs::exists(beside)) target = beside.lexically_relative(src);
  }
  return target;
}

// "<file>:<line> includes <name>" for each include of a layer it must not see.
std::vector<std::string> LayerViolations(const fs::path& src) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> found;
  for (const auto& [layer, forbidden] : Forbidden()) {
    if (!fs::is_directory(src / layer)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(src / layer)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string name = m[2];
        const fs::path included = IncludedPath(src, entry.path(), name, m[1] == "\"");
        if (std::any_of(forbidden.begin(), forbidden.end(),
                        [&](const std::string& folder) { return Within(included, folder); })) {
          found.push_back(entry.path().lexically_relative(src).string() + ":" + std::to_string(number) +
                          " includes " + name);
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(LayerCheckTest, TheSourceTreeKeepsItsLayers) {
  const fs::path src = fs::path(SourceDir()) / "src";
  ASSERT_TRUE(fs::is_directory(src / "base")) << src;
  EXPECT_EQ(LayerViolations(src), std::vector<std::string>{});
}

TEST(LayerCheckTest, ReportsEveryIncludeThatReachesTheWrongWay) {
  TempDir tree;
  tree.Write("base/ok.hpp", "#include \"base/result.hpp\"\n#include \"sibling.hpp\"\n#include <string>\n");
  tree.Write("base/sibling.hpp", "// #include \"cli/app/model.hpp\" in a comment is no include\n");
  tree.Write("base/up.cpp", "#include \"base/ok.hpp\"\n#include \"sdk/client/http.hpp\"\n");
  tree.Write("base/deep/angle.hpp", "#  include <tui/msg.hpp>\n");
  tree.Write("sdk/bad.cpp", "#include \"base/error.hpp\"\n#include \"cli/app/model.hpp\"\n");
  tree.Write("sdk/neighbour.hpp", "#pragma once\n");
  tree.Write("tui/relative.hpp", "#include \"../sdk/neighbour.hpp\"\n#include \"tui/cmd.hpp\"\n");
  tree.Write("cli/anything.cpp", "#include \"sdk/x.hpp\"\n#include \"tui/y.hpp\"\n#include \"base/z.hpp\"\n");
  tree.Write("cli/app/model.hpp", "#pragma once\n");
  tree.Write("cli/screens/y.hpp", "#pragma once\n");
  tree.Write("cli/workflows/job.cpp",
             "#include \"cli/utils/x.hpp\"\n#include \"cli/app/model.hpp\"\n#include \"../screens/y.hpp\"\n"
             "#include \"cli/applications.hpp\"\n#include <tui/cmd.hpp>\n");

  EXPECT_EQ(LayerViolations(tree.path()), (std::vector<std::string>{
                                              "base/deep/angle.hpp:1 includes tui/msg.hpp",
                                              "base/up.cpp:2 includes sdk/client/http.hpp",
                                              "cli/workflows/job.cpp:2 includes cli/app/model.hpp",
                                              "cli/workflows/job.cpp:3 includes ../screens/y.hpp",
                                              "cli/workflows/job.cpp:5 includes tui/cmd.hpp",
                                              "sdk/bad.cpp:2 includes cli/app/model.hpp",
                                              "tui/relative.hpp:1 includes ../sdk/neighbour.hpp",
                                          }));
}

}  // namespace
}  // namespace tavro::testing
