// The working-tree copy that feeds a Hub branch.

#include "cli/workflows/gitignore_copy.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/files.hpp"
#include "base/process.hpp"
#include "cli/workflows/check_ignore.hpp"
#include "support/temp_env.hpp"

namespace tavro::cli {
namespace {

using tavro::testing::TempDir;
namespace fs = std::filesystem;

// Runs git with the given arguments in dir and fails the test, showing git's output or the launch
// error, unless git started and exited successfully.
void Git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto r = base::Run({.args = args, .dir = dir});
  ASSERT_TRUE(r && r->status.Success()) << (r ? r->output : r.error().Message());
}

// Every file below `root` (relative paths), with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  // recursive_directory_iterator does not enter linked directories by default, but is_regular_file
  // follows links. So a link to a file is listed under the link's own path with its target's
  // content, while links to directories and dangling links are not listed at all.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Lexically: fs::relative resolves links, and would file a link under its target's name.
    if (e.is_regular_file()) {
      out[e.path().lexically_relative(root).string()] = base::ReadFile(e.path().string()).value();
    }
  }
  return out;
}

// What one `git check-ignore -q` per path would keep: the rule the copy must match.
std::set<std::string> KeptByPerPathRule(const std::string& src, const std::string& rel = "") {
  std::set<std::string> kept;
  std::vector<std::string> names;
  // Names are sorted so the git calls run in a stable order. The directory read is src itself at
  // the top and src/rel below it.
  for (const auto& e : fs::directory_iterator(rel.empty() ? src : src + "/" + rel)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Every name starting with ".git" (.git, .gitignore, .github, .gitattributes, .gitkeep) is
    // skipped at any depth, and so is the hub file. The expected sets in the tests below leave
    // these out too.
    if (name.rfind(".git", 0) == 0 || name == ".tavro-hub.json") continue;
    const std::string child = rel.empty() ? name : rel + "/" + name;
    // git exits 0 only for an ignored path. Any other exit, or a git that cannot be started,
    // counts as kept, so a path git refuses, such as one inside a submodule, is kept here.
    auto r = base::Run({.args = {"git", "check-ignore", "-q", child}, .dir = src});
    if (r && r->status.code == 0) continue;
    // An ignored directory was dropped whole above; a kept one is descended. Only its files reach
    // the set, so a directory whose files are all ignored, like src/nested, leaves no trace.
    // is_directory follows links.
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
    // Example: node_modules/ matches at any depth, so src/nested/node_modules/deep.js goes too;
    // *.log drops debug.log and src/trace.log, but !keep.log brings keep.log back; build drops
    // build/out.bin.
    src_.Write(".gitignore", "node_modules/\n*.log\n!keep.log\nbuild\n");
    src_.Write("app.js", "console.log(1)\n");
    src_.Write("run.sh", "#!/bin/sh\n", 0755);
    src_.Write("debug.log", "noise");
    src_.Write("keep.log", "kept");
    src_.Write("node_modules/lib/index.js", "x");
    src_.Write("build/out.bin", "x");
    src_.Write("src/main.py", "print()");
    src_.Write("src/trace.log", "noise");
    // A nested .gitignore applies only below src, dropping src/secret.txt.
    src_.Write("src/.gitignore", "secret.txt\n");
    src_.Write("src/secret.txt", "s");
    src_.Write("src/nested/node_modules/deep.js", "x");
    // .github, .gitattributes and .tavro-hub.json match no pattern; the expected set leaves them
    // out by name.
    src_.Write(".github/workflows/ci.yml", "on: push");
    src_.Write(".gitattributes", "* text");
    src_.Write(".tavro-hub.json", "{}");
    src_.Write("docs/readme.md", "# hi");
    // A relative link inside the tree, whose target is app.js.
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
  // The copy must agree both with per-path git answers and with the literal list below, so a slip
  // in either the helper or the copy shows up.
  EXPECT_EQ(copied, KeptByPerPathRule(src_.path()));
  EXPECT_EQ(copied, (std::set<std::string>{"alias.js", "app.js", "docs/readme.md", "keep.log", "run.sh", "src/main.py"}));
  EXPECT_TRUE(fs::is_symlink(dst_.Path("alias.js")));  // a link inside the tree stays a link
  EXPECT_EQ(fs::read_symlink(dst_.Path("alias.js")), "app.js");
  EXPECT_EQ(tree.at(".gitignore"), "node_modules/\n*.log\n!keep.log\nbuild\n");
  // Permission bits survive the copy: run.sh keeps 0755.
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
  // A .gitignore already in the destination is kept, not replaced by the source's. Other clashing
  // files take the source's content, and files only in the destination stay.
  EXPECT_EQ(base::ReadFile(dst_.Path(".gitignore")).value(), "hub's own\n");
  EXPECT_EQ(base::ReadFile(dst_.Path("app.js")).value(), "console.log(1)\n");
  EXPECT_EQ(base::ReadFile(dst_.Path("only-on-hub.txt")).value(), "stays");
}

// Outside a repository the copy ignored .gitignore altogether: .env and the logs went to
// the Hub.
TEST_F(GitignoreCopyTest, OutsideARepositoryGitignoreStillCounts) {
  // No git init here: *.log, node_modules/ and the nested app/.gitignore must still apply. That
  // leaves only the top-level .gitignore and app/main.py, with .gitkeep falling under the ".git"
  // prefix.
  src_.Write(".gitignore", "*.log\nnode_modules/\n");
  src_.Write("debug.log", "x");
  src_.Write("node_modules/a.js", "x");
  src_.Write("app/.gitignore", "secrets.yml\n");
  src_.Write("app/secrets.yml", "x");
  src_.Write("app/main.py", "print()");
  src_.Write(".gitkeep", "");
  src_.Write(".tavro-hub.json", "{}");
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  std::set<std::string> copied;
  for (const auto& [path, content] : Tree(dst_.path())) copied.insert(path);
  EXPECT_EQ(copied, (std::set<std::string>{".gitignore", "app/main.py"}));
}

// What the program keeps beside the project, and the project's own secrets, never travel,
// in a repository or not, whatever .gitignore says.
TEST_F(GitignoreCopyTest, LocalFilesAndSecretsNeverTravel) {
  for (bool repository : {false, true}) {
    SCOPED_TRACE(repository ? "in a repository" : "outside a repository");
    TempDir src, dst;
    if (repository) Git(src.path(), {"init", "-q"});
    // "!*" negates every match, so no pattern ignores anything, and each file left out below is
    // left out by a fixed rule alone.
    src.Write(".gitignore", "!*\n");  // ignores nothing
    // .env is caught in a subdirectory too, and everything under .tavro goes.
    for (const char* path : {".env", "api/.env", ".sandbox.yaml", "tavro_error.log", "setup_error.txt",
                             ".tavro/ssh_1_key", ".tavro/debug.log", "app.py"}) {
      src.Write(path, "secret or local");
    }
    ASSERT_TRUE(copyFilesRespectingGitignore(src.path(), dst.path()));
    std::set<std::string> copied;
    for (const auto& [path, content] : Tree(dst.path())) copied.insert(path);
    EXPECT_EQ(copied, (std::set<std::string>{".gitignore", "app.py"}));
  }
}

// A link to a private key outside the tree had the key's content copied into the branch.
TEST_F(GitignoreCopyTest, LinksInsideTheTreeStayLinksAndOthersAreLeftOut) {
  TempDir outside;
  const std::string key = outside.Write("id_ed25519", "PRIVATE KEY");
  src_.Write("app.js", "app");
  src_.Write("lib/util.js", "util");
  ASSERT_EQ(::symlink("app.js", src_.Path("alias.js").c_str()), 0);
  ASSERT_EQ(::symlink("lib", src_.Path("libdir").c_str()), 0);
  // A link that climbs with ".." but lands back inside the tree is kept as written.
  ASSERT_EQ(::symlink("../app.js", src_.Path("lib/up.js").c_str()), 0);
  // An absolute target inside the tree is kept verbatim, not rewritten to a relative one.
  ASSERT_EQ(::symlink(src_.Path("lib/util.js").c_str(), src_.Path("absolute.js").c_str()), 0);
  ASSERT_EQ(::symlink(key.c_str(), src_.Path("deploy_key").c_str()), 0);
  // Relative, but climbing two levels from lib leaves the tree and enters the other temp directory
  // by name. It must be left out like the absolute link to the key.
  ASSERT_EQ(::symlink(("../../" + base::BaseName(outside.path()) + "/id_ed25519").c_str(),
                      src_.Path("lib/relative_key").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), src_.Path("outdir").c_str()), 0);
  ASSERT_EQ(::symlink("missing", src_.Path("dangling").c_str()), 0);
  // The same source is copied twice, first outside a repository and then after git init, each time
  // into a fresh destination.
  for (bool repository : {false, true}) {
    SCOPED_TRACE(repository ? "in a repository" : "outside a repository");
    if (repository) Git(src_.path(), {"init", "-q"});
    TempDir dst;
    ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst.path()));
    for (const auto& [link, target] : std::map<std::string, std::string>{
             {"alias.js", "app.js"}, {"libdir", "lib"}, {"lib/up.js", "../app.js"},
             {"absolute.js", src_.Path("lib/util.js")}}) {
      EXPECT_TRUE(fs::is_symlink(dst.Path(link))) << link;
      EXPECT_EQ(fs::read_symlink(dst.Path(link)).string(), target) << link;
    }
    // symlink_status does not follow the link, so this checks that no entry of any kind, dangling
    // or not, was created.
    for (const char* left_out : {"deploy_key", "lib/relative_key", "outdir", "dangling"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dst.Path(left_out)))) << left_out;
    }
    // A key copied as content under any name would show here, even behind a link, since Tree reads
    // through links.
    for (const auto& [path, content] : Tree(dst.path())) EXPECT_NE(content, "PRIVATE KEY") << path;
  }
}

TEST_F(GitignoreCopyTest, PatternsAnsweredAsGitAnswersEachPath) {
  Git(src_.path(), {"init", "-q"});
  src_.Write(".gitignore",
             "*.o\n"
             "/rootonly.txt\n"
             "docs/**/*.pdf\n"
             "dir/*.txt\n"
             "!dir/keep.txt\n"
             "\\!bang.md\n"
             "[ab].c\n"
             "cache/\n"
             "**/tmp\n"
             "name with space.log\n"
             "tracked.o\n");
  for (const char* path : {"main.c", "a.c", "c.c", "x.o", "sub/y.o", "rootonly.txt", "sub/rootonly.txt",
                           "docs/a/b/manual.pdf", "docs/guide.pdf", "docs/readme.md", "dir/a.txt", "dir/keep.txt",
                           "dir/deeper/b.txt", "!bang.md", "bang.md", "cache/data", "sub/cache/data", "cache.txt",
                           "sub/tmp/t", "tmp/t", "name with space.log", "new\nline.txt", "dir/keep.txt.o"}) {
    src_.Write(path, path);
  }
  // A tracked file is never ignored, whatever the patterns say.
  src_.Write("tracked.o", "tracked");
  // -f is needed because tracked.o matches its own pattern; once in the index, git reports it as
  // not ignored.
  Git(src_.path(), {"add", "-f", "tracked.o"});
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  std::set<std::string> copied;
  for (const auto& [path, content] : Tree(dst_.path())) copied.insert(path);
  copied.erase(".gitignore");
  const auto kept = KeptByPerPathRule(src_.path());
  EXPECT_EQ(copied, kept);
  // cache.txt stays because cache/ matches only directories. The name holding a newline must also
  // come through, which a newline-separated exchange with git could not carry intact.
  for (const char* path : {"tracked.o", "dir/keep.txt", "dir/deeper/b.txt", "bang.md", "sub/rootonly.txt",
                           "cache.txt", "new\nline.txt"}) {
    EXPECT_TRUE(copied.contains(path)) << path;
  }
  for (const char* path : {"x.o", "a.c", "!bang.md", "docs/a/b/manual.pdf", "docs/guide.pdf", "sub/cache/data",
                           "sub/tmp/t", "name with space.log"}) {
    EXPECT_FALSE(copied.contains(path)) << path;
  }
}

// git gives up on a path inside a submodule by exiting; that path is copied (as the
// one-shot command's failure means "copy"), and a new process answers for the rest.
TEST_F(GitignoreCopyTest, PathsGitRefusesAreCopiedAndTheRestStillAnswered) {
  Git(src_.path(), {"init", "-q"});
  src_.Write(".gitignore", "*.log\n");
  src_.Write("mod/inner.log", "in submodule");
  src_.Write("mod/code.c", "in submodule");
  src_.Write("z/late.log", "ignored");
  src_.Write("z/late.c", "kept");
  // Records mod as a gitlink (mode 160000) with a made-up commit and no nested repository. git
  // then treats mod as a submodule and refuses to answer for paths inside it.
  Git(src_.path(), {"update-index", "--add", "--cacheinfo", "160000,1111111111111111111111111111111111111111,mod"});

  auto checker = IgnoreChecker::For(src_.path());
  ASSERT_TRUE(checker.has_value()) << checker.error().Message();
  const auto answers =
      (*checker)->Ignored({{"a.log", false}, {"mod/inner.log", false}, {"mod/code.c", false}, {"z/late.log", false}});
  EXPECT_EQ(answers.value(), (std::vector<bool>{true, false, false, true}));
  // Trace: the first process answers a.log and exits on mod/inner.log; a second exits on
  // mod/code.c; a third answers z/late.log. That makes three, and both refused paths come back
  // false, meaning copied.
  EXPECT_EQ((*checker)->ProcessesStarted(), 3);

  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  std::set<std::string> copied;
  for (const auto& [path, content] : Tree(dst_.path())) copied.insert(path);
  copied.erase(".gitignore");
  EXPECT_EQ(copied, KeptByPerPathRule(src_.path()));
  EXPECT_EQ(copied, (std::set<std::string>{"mod/code.c", "mod/inner.log", "z/late.c"}));
}

// Far more than a pipe holds, both ways, in one exchange.
TEST_F(GitignoreCopyTest, ALongListOfQuestionsDoesNotStall) {
  Git(src_.path(), {"init", "-q"});
  src_.Write(".gitignore", "*.log\n!keep-*.log\n");
  std::vector<IgnoreChecker::Query> queries;
  std::vector<bool> expected;
  for (int i = 0; i < 20000; ++i) {
    // Each path is over 150 bytes, so 20000 questions send roughly 3 MB to git and about as much
    // back, far past a pipe's buffer. If all questions were written before any answer was read,
    // both processes could block.
    const std::string stem = "dir/" + std::string(150, 'x') + std::to_string(i);
    // Three kinds in turn: i % 3 == 0 matches *.log (ignored), 1 is brought back by !keep-*.log,
    // and 2 has no extension and matches nothing.
    switch (i % 3) {
      case 0: queries.push_back({stem + ".log", false}); expected.push_back(true); break;
      case 1: queries.push_back({"dir/keep-" + std::to_string(i) + ".log", false}); expected.push_back(false); break;
      default: queries.push_back({stem, true}); expected.push_back(false); break;
    }
  }
  auto checker = IgnoreChecker::For(src_.path());
  ASSERT_TRUE(checker.has_value()) << checker.error().Message();
  EXPECT_EQ((*checker)->Ignored(queries).value(), expected);
  // A second call reuses the same process, so the count stays at one.
  EXPECT_EQ((*checker)->Ignored({{"again.log", false}}).value(), std::vector<bool>{true});
  EXPECT_EQ((*checker)->ProcessesStarted(), 1);
}

TEST_F(GitignoreCopyTest, IgnoredLinksAreSkippedAndLinksAreNotDirectoriesToGit) {
  Git(src_.path(), {"init", "-q"});
  src_.Write(".gitignore", "venv\nlinkdir/\n");
  src_.Write("real/file", "x");
  ASSERT_EQ(::symlink("real", src_.Path("venv").c_str()), 0);
  src_.Write("app.py", "print()");
  // "venv" names the link itself: skipped, no failure.
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst_.Path("venv"))));
  EXPECT_TRUE(fs::exists(dst_.Path("real/file")));
  // "linkdir/" only matches directories, and to git a link is not one: the link is
  // copied, as a link.
  ASSERT_EQ(::symlink("real", src_.Path("linkdir").c_str()), 0);
  // Exit 1 means not ignored: the trailing slash limits linkdir/ to directories, and git does not
  // count the link as one.
  auto r = base::Run({.args = {"git", "check-ignore", "-q", "linkdir"}, .dir = src_.path()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.code, 1);
  // A second copy into the same destination, which already holds the first copy's files.
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  EXPECT_TRUE(fs::is_symlink(dst_.Path("linkdir")));
}

// The clone the tree is copied into comes from the Hub: its links lead nowhere.
TEST_F(GitignoreCopyTest, LinksInTheDestinationAreReplacedNotWrittenThrough) {
  TempDir outside;
  outside.Write("victim.txt", "untouched");
  src_.Write("app.js", "local app");
  src_.Write("conf/settings.ini", "local settings");
  src_.Write(".gitignore", "local ignore");
  // Destination links lead outside: to a file, to a directory, and (for .gitignore) to nothing.
  ASSERT_EQ(::symlink(outside.Path("victim.txt").c_str(), dst_.Path("app.js").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dst_.Path("conf").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Path("planted").c_str(), dst_.Path(".gitignore").c_str()), 0);  // dangling
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  // Writing through any of these links would have changed or created files in outside.
  EXPECT_EQ(base::ReadFile(outside.Path("victim.txt")).value(), "untouched");
  EXPECT_FALSE(fs::exists(outside.Path("settings.ini")));
  EXPECT_FALSE(fs::exists(outside.Path("planted")));
  EXPECT_FALSE(fs::is_symlink(dst_.Path("app.js")));
  EXPECT_EQ(base::ReadFile(dst_.Path("app.js")).value(), "local app");
  EXPECT_FALSE(fs::is_symlink(dst_.Path("conf")));
  EXPECT_EQ(base::ReadFile(dst_.Path("conf/settings.ini")).value(), "local settings");
  // The rule of keeping the destination's own .gitignore holds even when it is a link: neither
  // followed nor replaced.
  EXPECT_TRUE(fs::is_symlink(dst_.Path(".gitignore")));  // the clone's own .gitignore is left alone
}

TEST_F(GitignoreCopyTest, PipesAndSocketsAreLeftOut) {
  src_.Write("a.txt", "a");
  ASSERT_EQ(::mkfifo(src_.Path("fifo").c_str(), 0644), 0);  // reading it would wait forever
  ASSERT_TRUE(copyFilesRespectingGitignore(src_.path(), dst_.path()));
  EXPECT_TRUE(fs::exists(dst_.Path("a.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst_.Path("fifo"))));
}

TEST_F(GitignoreCopyTest, UnreadableSourceIsAnError) {
  auto r = copyFilesRespectingGitignore(src_.Path("missing"), dst_.path());
  EXPECT_FALSE(r);
}

TEST_F(GitignoreCopyTest, AGitThatStopsAnsweringFailsTheCopyInsteadOfHangingIt) {
  // A git that knows the work tree but never answers a check-ignore question.
  TempDir bin;
  // rev-parse answers "true", enough for the checker to be created, while check-ignore never
  // replies.
  bin.Write("git",
            "#!/bin/sh\n"
            "case \"$1\" in rev-parse) echo true ;; check-ignore) exec sleep 1000 ;; esac\n",
            0755);
  // Put first on PATH so this git is found before the real one.
  testing::ScopedEnv path("PATH", bin.path() + ":" + std::getenv("PATH"));
  src_.Write("secret.env", "TOKEN=1");
  // A 200 ms limit for each answer; the error states it as 0.2 s.
  auto checker = IgnoreChecker::For(src_.path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(checker.has_value()) << checker.error().Message();
  // The call returns an error instead of waiting for the sleeping git.
  auto answers = (*checker)->Ignored({{"secret.env", false}});
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error().Message(), "git check-ignore gave no answer within 0.2 s");
}

TEST(CheckIgnoreAnswersTest, WholeAnswersAreReadAndTheRestWaits) {
  using namespace std::string_literals;
  // Adjacent literals stop each \0 from running into the next digit as one octal escape, and the s
  // suffix keeps the embedded NULs in the string. Each record is four NUL-terminated fields:
  // source, line number, pattern, path.
  const std::string matched = ".gitignore\0""3\0""*.log\0""a.log\0"s;
  const std::string negated = ".gitignore\0""4\0""!keep.log\0""keep.log\0"s;
  // An unmatched path comes with three empty fields before its name.
  const std::string unmatched = "\0\0\0b.c\0"s;
  const struct {
    std::string bytes;
    std::size_t max;
    std::vector<bool> verdicts;
    std::size_t used;
  } cases[] = {
      {matched + negated + unmatched, 10, {true, false, false}, matched.size() + negated.size() + unmatched.size()},
      {matched + negated, 1, {true}, matched.size()},
      {matched + unmatched.substr(0, 3), 10, {true}, matched.size()},
      {"no terminator", 10, {}, 0},
      {"", 10, {}, 0},
  };
  // Traces: three whole records give true, false, false, since a pattern starting with ! counts as
  // not ignored. A max of 1 stops after one verdict and counts only that record's bytes. A record
  // cut off after three NULs yields nothing and is left for the next read; text with no NUL, or no
  // bytes at all, uses 0.
  for (const auto& c : cases) {
    std::vector<bool> verdicts;
    // The return value is the number of bytes consumed, and verdicts receives one entry per whole
    // record read.
    EXPECT_EQ(ParseCheckIgnoreAnswers(c.bytes, c.max, verdicts), c.used);
    EXPECT_EQ(verdicts, c.verdicts);
  }
}

}  // namespace
}  // namespace tavro::cli
