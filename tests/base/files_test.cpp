#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_env.hpp"

namespace tavro::base {
namespace {

using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FilesTest, WriteFileAppliesTheModeOnlyWhenCreating) {
  TempDir dir;
  const std::string p = dir.Path("f");
  ASSERT_TRUE(WriteFile(p, "one", 0600));
  EXPECT_EQ(ModeOf(p), 0600u);
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(WriteFile(p, "two", 0600));
  EXPECT_EQ(ModeOf(p), 0640u);
  EXPECT_EQ(ReadFile(p).value(), "two");
}

TEST(FilesTest, WriteNewFileNeverReplacesAnything) {
  TempDir dir;
  const std::string p = dir.Path("f");
  ASSERT_TRUE(WriteNewFile(p, "first", 0600));
  EXPECT_EQ(ModeOf(p), 0600u);
  auto again = WriteNewFile(p, "second", 0600);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Has(EEXIST));
  EXPECT_EQ(ReadFile(p).value(), "first");
  // A dangling link is something there too: nothing is created through it.
  ASSERT_EQ(::symlink(dir.Path("target").c_str(), dir.Path("link").c_str()), 0);
  EXPECT_FALSE(WriteNewFile(dir.Path("link"), "x", 0600));
  EXPECT_FALSE(Exists(dir.Path("target")));
}

TEST(FilesTest, AtomicWriteKeepsTheModeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string p = dir.Path("config");
  ASSERT_TRUE(WriteFileAtomic(p, "first", 0600));
  EXPECT_EQ(ModeOf(p), 0600u);
  ::chmod(p.c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomic(p, "second", 0600));
  EXPECT_EQ(ModeOf(p), 0644u);
  EXPECT_EQ(ReadFile(p).value(), "second");
  std::size_t entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator(); ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(FilesTest, AtomicWriteThroughASymbolicLinkReplacesTheTarget) {
  TempDir dir;
  const std::string target = dir.Write("dotfiles/ssh_config", "old", 0600);
  const std::string link = dir.Path("config");
  ASSERT_EQ(::symlink("dotfiles/ssh_config", link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "new", 0644));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target).value(), "new");
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST(FilesTest, AtomicWriteIntoAMissingDirectoryFailsCleanly) {
  TempDir dir;
  auto r = WriteFileAtomic(dir.Path("missing/file"), "x", 0600);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Has(ENOENT));
}

TEST(FilesTest, MkdirAllCreatesParentsAndAcceptsExisting) {
  TempDir dir;
  const std::string deep = dir.Path("a/b/c");
  ASSERT_TRUE(MkdirAll(deep, 0700));
  EXPECT_TRUE(IsDir(deep));
  EXPECT_EQ(ModeOf(deep), 0700u);
  EXPECT_TRUE(MkdirAll(deep, 0700));
  const std::string file = dir.Write("plain", "x");
  EXPECT_FALSE(MkdirAll(file + "/sub", 0700));
}

TEST(FilesTest, RemoveFileReportsMissingFilesWithENOENT) {
  TempDir dir;
  auto r = RemoveFile(dir.Path("nope"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Has(ENOENT));
}

TEST(FilesTest, HomePathFollowsHOMEAndIsRelativeWithoutIt) {
  {
    ScopedEnv home("HOME", "/home/dev");
    EXPECT_EQ(HomePath(".tavro", "debug.log"), "/home/dev/.tavro/debug.log");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(HomePath(".tavro"), ".tavro");
    EXPECT_EQ(HomePath(".ssh", "config"), ".ssh/config");
  }
}

TEST(FilesTest, PathHelpersCleanLexically) {
  EXPECT_EQ(JoinPath("a/", "/b", "../c"), "a/c");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("/", "x"), "/x");
  EXPECT_EQ(CleanPath("../a/./b//"), "../a/b");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(DirName("/a/b"), "/a");
  EXPECT_EQ(DirName("b"), ".");
}

}  // namespace
}  // namespace tavro::base
