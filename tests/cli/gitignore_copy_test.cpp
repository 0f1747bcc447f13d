// The working-tree copy that feeds a Hub branch.

#include "cli/workflows/gitignore_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/files.hpp"
#include "base/process.hpp"
#include "support/temp_env.hpp"

namespace tavro::cli {
namespace {

using tavro::testing::TempDir;
namespace fs = std::filesystem;

void Git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto r = base::Run({.args = args, .dir = dir});
  ASSERT_TRUE(r && r->status.Success()) << (r ? r->output : r.error().Message());
}

// Every file below `root` (relative paths), with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = base::ReadFile(e.path().string()).value();
  }
  return out;
}

// What one `git check-ignore -q` per path would keep: the rule the copy must match.
std::set<std::string> KeptByPerPathRule(const std::string& src, const std::string& rel = "") {
  std::set<std::string> kept;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(rel.empty() ? src : src + "/" + rel)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name.rfind(".git", 0) == 0 || name == ".tavro-hub.json") continue;
    const std::string child = rel.empty() ? name : rel + "/" + name;
    auto r = base::Run({.args = {"git", "check-ignore", "-q", child}, .dir = src});
    if (r && r->status.code == 0) continue;
    if (fs::is_directory(src + "/" + child)) {
      auto inner = KeptByPerPathRule(src, child);
      kept.insert(inner.begin(), inner.end());
    } else {
      kept.insert(child);
    }
  }
  return kept;
}

class GitignoreCopyTest : public ::testing::Test {
 protected:
  TempDir src_;
  TempDir dst_;

  void MakeProject() {
    Git(src_.path(), {"init", "-q"});
    src_.Write(".gitignore", "node_modules/\n*.log\n!keep.log\nbuild\n");
    src_.Write("app.js", "console.log(1)\n");
    src_.Write("run.sh", "#!/bin/sh\n", 0755);
    src_.Write("debug.log", "noise");
    src_.Write("keep.log", "kept");
    src_.Write("node_modules/lib/index.js", "x");
    src_.Write("build/out.bin", "x");
    src_.Write("src/main.py", "print()");
    src_.Write("src/trace.log", "noise");
    src_.Write("src/.gitignore", "secret.txt\n");
    src_.Write("src/secret.txt", "s");
    src_.Write("src/nested/node_modules/deep.js", "x");
    src_.Write(".github/workflows/ci.yml", "on: push");
    src_.Write(".gitattributes", "* text");
    src_.Write(".tavro-hub.json", "{}");
    src_.Write("docs/readme.md", "# hi");
    ASSERT_EQ(::symlink("app.js", src_.Path("alias.js").c_str()), 0);
  }
};

TEST_F(GitignoreCopyTest, CopiesWhatGitWouldKeepAndNothingElse) {
  MakeProject();
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  const auto tree = Tree(dst_.path());
  std::set<std::string> copied;
  for (const auto& [path, content] : tree) copied.insert(path);
  copied.erase(".gitignore");  // the top-level one is handled on its own
  EXPECT_EQ(copied, KeptByPerPathRule(src_.path()));
  EXPECT_EQ(copied, (std::set<std::string>{"alias.js", "app.js", "docs/readme.md", "keep.log", "run.sh", "src/main.py"}));
  EXPECT_EQ(tree.at("alias.js"), "console.log(1)\n");  // read through the link
  EXPECT_EQ(tree.at(".gitignore"), "node_modules/\n*.log\n!keep.log\nbuild\n");
  struct stat st {};
  ASSERT_EQ(::stat(dst_.Path("run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(GitignoreCopyTest, ExistingFilesAreReplacedAndOthersStay) {
  MakeProject();
  dst_.Write(".gitignore", "hub's own\n");
  dst_.Write("app.js", "old");
  dst_.Write("only-on-hub.txt", "stays");
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  EXPECT_EQ(base::ReadFile(dst_.Path(".gitignore")).value(), "hub's own\n");
  EXPECT_EQ(base::ReadFile(dst_.Path("app.js")).value(), "console.log(1)\n");
  EXPECT_EQ(base::ReadFile(dst_.Path("only-on-hub.txt")).value(), "stays");
}

TEST_F(GitignoreCopyTest, OutsideARepositoryEverythingButGitNamesIsCopied) {
  src_.Write(".gitignore", "*.log\n");
  src_.Write("debug.log", "x");
  src_.Write("node_modules/a.js", "x");
  src_.Write(".gitkeep", "");
  src_.Write(".tavro-hub.json", "{}");
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  std::set<std::string> copied;
  for (const auto& [path, content] : Tree(dst_.path())) copied.insert(path);
  EXPECT_EQ(copied, (std::set<std::string>{".gitignore", "debug.log", "node_modules/a.js"}));
}

TEST_F(GitignoreCopyTest, ALinkToADirectoryFailsTheCopy) {
  src_.Write("real/file", "x");
  ASSERT_EQ(::symlink("real", src_.Path("linked").c_str()), 0);
  auto r = copyFilesRespectingGitignore(src_.path(), dst_.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("linked"), std::string::npos);
}

TEST_F(GitignoreCopyTest, UnreadableSourceIsAnError) {
  auto r = copyFilesRespectingGitignore(src_.Path("missing"), dst_.path());
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tavro::cli
