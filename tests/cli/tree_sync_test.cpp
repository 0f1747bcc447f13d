// The incremental sync of the working tree into a clone kept between runs.

#include "cli/workflows/tree_sync.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/files.hpp"
#include "support/temp_env.hpp"

namespace tavro::cli {
namespace {

using tavro::testing::TempDir;
namespace fs = std::filesystem;

// lstat does not follow a link, so links are checked as themselves. EXPECT is used because ASSERT
// cannot be used in a function that returns a value.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Every entry below `root` but .git: "f path content", "l path target" or "d path".
std::set<std::string> Listing(const std::string& root) {
  // recursive_directory_iterator does not follow directory symlinks by default, so a link is
  // listed by its target and not descended into.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (rel == ".git") {
      // Skips the contents of .git as well as the entry itself.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      out.insert("l " + rel + " " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.insert("d " + rel);
    } else {
      // An unreadable file is listed with "?" as its content.
      out.insert("f " + rel + " " + base::ReadFile(it->path().string()).value_or("?"));
    }
  }
  return out;
}

void SetTime(const std::string& path, time_t seconds) {
  // Access and modification times are both set. AT_SYMLINK_NOFOLLOW sets the times on a link
  // itself.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(TreeSyncTest, OnlyWhatDiffersIsWrittenAndWhatIsNeitherPublishedNorKeptGoes) {
  TempDir src, dst;
  src.Write(".gitignore", "*.log\n");
  src.Write("a.txt", "same");
  src.Write("b.txt", "old");
  src.Write("dir/c.txt", "c");
  src.Write("noise.log", "ignored");
  ASSERT_EQ(::symlink("a.txt", src.Path("l").c_str()), 0);
  ASSERT_EQ(::mkdir(dst.Path(".git").c_str(), 0755), 0);
  dst.Write(".git/config", "untouched");

  // The third argument lists paths in the destination that the sync must keep.
  auto first = SyncFilesRespectingGitignore(src.path(), dst.path(), {});
  ASSERT_TRUE(first) << first.error().Message();
  // noise.log matches *.log in .gitignore, so it is neither written nor listed in the destination.
  EXPECT_EQ(first->written, 5u);  // .gitignore, a, b, dir/c, l
  EXPECT_EQ(first->removed, 0u);
  auto want = Listing(src.path());
  want.erase("f noise.log ignored");
  EXPECT_EQ(Listing(dst.path()), want);
  // The written copy takes the source's modification time.
  EXPECT_EQ(Lstat(dst.Path("a.txt")).st_mtim.tv_sec, Lstat(src.Path("a.txt")).st_mtim.tv_sec);

  // The inode tells a file rewritten by replacement from one left in place.
  const ino_t a_inode = Lstat(dst.Path("a.txt")).st_ino;
  src.Write("b.txt", "new!");
  // Only the time changes, so a sync that goes by time alone would rewrite a.txt.
  SetTime(src.Path("a.txt"), 1000000000);  // touched, the same content
  ASSERT_TRUE(base::RemoveFile(src.Path("dir/c.txt")));
  dst.Write("stray.txt", "left by an earlier run");
  dst.Write("stray-dir/x", "x");
  dst.Write("base/kept.txt", "from the branch");

  // gone.txt exists on neither side and is still handed back. A removed directory counts once,
  // whatever it holds.
  auto second = SyncFilesRespectingGitignore(src.path(), dst.path(), {"base/kept.txt", "dir/c.txt", "gone.txt"});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->written, 1u);  // b.txt
  EXPECT_EQ(second->removed, 2u);  // stray.txt, stray-dir
  // Kept paths stay (dir/c.txt is the caller's to restore) and are handed back.
  EXPECT_EQ(second->leftToKeep, (std::vector<std::string>{"base/kept.txt", "dir/c.txt", "gone.txt"}));
  EXPECT_EQ(base::ReadFile(dst.Path("base/kept.txt")).value_or(""), "from the branch");
  EXPECT_EQ(base::ReadFile(dst.Path("b.txt")).value_or(""), "new!");
  EXPECT_FALSE(base::Exists(dst.Path("stray.txt")));
  EXPECT_FALSE(base::Exists(dst.Path("stray-dir")));
  // The touched file was compared, not written: same inode, the working tree's time.
  EXPECT_EQ(Lstat(dst.Path("a.txt")).st_ino, a_inode);
  EXPECT_EQ(Lstat(dst.Path("a.txt")).st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(base::ReadFile(dst.Path(".git/config")).value_or(""), "untouched");

  // A run with nothing changed writes and removes nothing.
  auto third = SyncFilesRespectingGitignore(src.path(), dst.path(), {"base/kept.txt", "dir/c.txt", "gone.txt"});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->written, 0u);
  EXPECT_EQ(third->removed, 0u);
}

// Every destination entry whose kind differs from the source's is replaced, and no link in the
// destination is followed. .gitignore is in the keep list, so the branch's version stays.
TEST(TreeSyncTest, WhateverStandsInTheWayIsReplacedAndNeverWrittenThrough) {
  TempDir src, dst, outside;
  outside.Write("victim.txt", "untouched");
  src.Write(".gitignore", "local rules\n");
  src.Write("f", "file");
  src.Write("d/x", "in a directory");
  src.Write("g", "through a link?");
  src.Write("out/y", "below a linked directory?");
  ASSERT_EQ(::symlink("f", src.Path("l").c_str()), 0);

  dst.Write(".gitignore", "the branch's rules\n");
  dst.Write("f/inside", "a directory where a file goes");
  dst.Write("d", "a file where a directory goes");
  dst.Write("l", "a file where a link goes");
  // A write through g would change the outside file, so the link itself must be replaced.
  ASSERT_EQ(::symlink(outside.Path("victim.txt").c_str(), dst.Path("g").c_str()), 0);
  // out/y must land in a real directory under dst, not in the directory this link points to.
  ASSERT_EQ(::symlink(outside.path().c_str(), dst.Path("out").c_str()), 0);

  auto synced = SyncFilesRespectingGitignore(src.path(), dst.path(), {".gitignore"});
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ(Listing(dst.path()), (std::set<std::string>{
                                     "f .gitignore the branch's rules\n",
                                     "f f file",
                                     "d d",
                                     "f d/x in a directory",
                                     "f g through a link?",
                                     "d out",
                                     "f out/y below a linked directory?",
                                     "l l f",
                                 }));
  // The outside directory still holds just its one file, unchanged.
  EXPECT_EQ(Listing(outside.path()), (std::set<std::string>{"f victim.txt untouched"}));
  EXPECT_EQ(synced->leftToKeep, std::vector<std::string>{".gitignore"});
}

}  // namespace
}  // namespace tavro::cli
