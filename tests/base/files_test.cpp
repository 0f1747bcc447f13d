/*
 * Exercises the file helpers in a real temporary directory: plain, create-only and atomic writes
 * and what each does to an existing file's mode, symbolic links, temporaries left by killed
 * writers, capped reads that refuse anything but regular files, and the lexical path helpers.
 * TempDir provides the scratch directory and ScopedEnv sets or unsets an environment variable for
 * one scope. Several tests fork, kill and reap writers, so they rely on POSIX processes and
 * signals.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

#include "support/temp_env.hpp"

namespace tavro::base {
namespace {

using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

// Uses lstat so a link reports its own mode, not its target's, and masks to the permission and
// special bits. A failed lstat is recorded as a test failure but still returns the zeroed mode.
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
  // The rewrite keeps the 0640 set by chmod: the mode argument matters only when the file is
  // created.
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
  // If the link were followed, target would appear; its absence shows that the link itself counts
  // as an existing file.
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
  // Exactly one entry afterwards means the temporary used for the replacement did not stay behind.
  std::size_t entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator(); ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// A file of secrets is owner-only afterwards whatever mode the file it replaces had; a
// plain atomic write (above) keeps that mode instead.
TEST(FilesTest, PrivateAtomicWriteIsOwnerOnlyOverAnyEarlierMode) {
  TempDir dir;
  // Mode 0 stands for no earlier file. The others cover readable, world-writable, executable and
  // read-only files, and each must end at 0600.
  for (const mode_t before : {mode_t{0}, mode_t{0644}, mode_t{0666}, mode_t{0755}, mode_t{0400}}) {
    SCOPED_TRACE(before);
    const std::string p = dir.Path("secret-" + std::to_string(before));
    if (before != 0) {
      dir.Write("secret-" + std::to_string(before), "old");
      ASSERT_EQ(::chmod(p.c_str(), before), 0);
    }
    ASSERT_TRUE(WritePrivateFileAtomic(p, "key"));
    EXPECT_EQ(ModeOf(p), 0600u);
    EXPECT_EQ(ReadFile(p).value(), "key");
  }
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

TEST(FilesTest, AtomicWriteRemovesTheTemporariesDeadWritersLeft) {
  TempDir dir;
  const std::string p = dir.Write("config", "old", 0600);
  // Only an unlocked temporary for this same name in the expected pattern is removed. The
  // five-character suffix and the temporary for another file must survive.
  dir.Write(".config.tmp-Ab12Cd", "half of a dead writer's", 0600);
  dir.Write(".config.tmp-ZZZZZ", "not a name we make", 0600);
  dir.Write(".other.tmp-Ab12Cd", "another file's", 0600);
  // A writer still at work holds a lock on its temporary.
  const std::string busy = dir.Write(".config.tmp-Busy01", "being written", 0600);
  const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The exclusive flock marks this temporary as in use, so the cleanup done by the write below
  // must leave it in place.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(WriteFileAtomic(p, "new", 0600));
  EXPECT_EQ(ReadFile(p).value(), "new");
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"config", ".config.tmp-ZZZZZ", ".other.tmp-Ab12Cd", ".config.tmp-Busy01"}));
  ::close(held);
}

// Kills a writer at random moments: the file is always the old or the new one whole,
// and the temporaries left by the killed writers go with the next write.
TEST(FilesTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  // In memory where possible: the rename is as atomic there, and the run stays short.
  const char* tmpdir = std::getenv("TMPDIR");
  // Prefers /dev/shm when it is a directory, otherwise keeps the caller's TMPDIR, otherwise leaves
  // TMPDIR unset.
  ScopedEnv tmp("TMPDIR", IsDir("/dev/shm")  ? std::optional<std::string>("/dev/shm")
                          : tmpdir != nullptr ? std::optional<std::string>(tmpdir)
                                              : std::nullopt);
  TempDir dir;
  const std::string p = dir.Path("config");
  // Large enough that many kills land in the middle of writing it.
  const auto content = [](int generation) {
    // 256 KiB of one letter chosen by generation modulo 26, with the number appended so that
    // generations 0 and 26 still differ. For example, generation 27 is 262144 'b' characters
    // followed by "27".
    std::string text(256 << 10, static_cast<char>('a' + generation % 26));
    text += std::to_string(generation);
    return text;
  };
  // Kills land anywhere from before the write to well after it would have ended.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteFileAtomic(p, content(0), 0600));
  // Times one uncontended write so the random delays scale to this machine's speed.
  const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::string current = content(0);

  std::mt19937 random(20251223);
  // Delays run from 0 to twice one write plus 1000 µs, so kills land before, during and after the
  // child's write. The fixed seed repeats the same sequence on every run.
  std::uniform_int_distribution<long> delay_us(0, 2 * one_write.count() + 1000);
  int killed_midway = 0;
  for (int generation = 1; generation <= 200; ++generation) {
    const std::string next = content(generation);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs none of the atexit handlers or test teardown it
    // inherited from the parent.
    if (pid == 0) {
      ::_exit(WriteFileAtomic(p, next, 0600) ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    // Read only after the child is reaped. The file must be exactly the previous content or the
    // new one, never a mix or a truncation, and current then tracks whichever it was.
    const std::string now = ReadFile(p).value();
    ASSERT_TRUE(now == current || now == next) << "generation " << generation << ": " << now.size() << " bytes";
    current = now;
    // At most the one temporary of the writer just killed: each write clears the last.
    const auto names = Names(dir.path());
    ASSERT_LE(names.size(), 2u);
    // Two names mean this child died between creating its temporary and replacing the file.
    if (names.size() == 2) ++killed_midway;
  }
  // The delays must have caught writers at work, or the test proved nothing.
  EXPECT_GT(killed_midway, 0);

  ASSERT_TRUE(WriteFileAtomic(p, "final", 0600));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"config"});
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
  // The link is still a link, and the target keeps its 0600 even though 0644 was passed.
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST(FilesTest, ReplaceFileAtomicReplacesALinkAndKeepsARegularFilesMode) {
  TempDir dir;
  const std::string outside = dir.Write("home/.bashrc", "# the user's shell\n", 0644);
  const std::string link = dir.Path("project/.sandbox.yaml");
  ASSERT_TRUE(MkdirAll(dir.Path("project"), 0755));
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // Unlike WriteFileAtomic, this replaces the link itself with a regular file, so the file the
  // link pointed to outside the project is left untouched.
  ASSERT_TRUE(ReplaceFileAtomic(link, "new", 0644));
  EXPECT_EQ(ReadFile(outside).value(), "# the user's shell\n");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(link).value(), "new");

  ::chmod(link.c_str(), 0600);
  // Now that the name is a regular file, its 0600 is kept over the 0644 passed.
  ASSERT_TRUE(ReplaceFileAtomic(link, "newer", 0644));
  EXPECT_EQ(ModeOf(link), 0600u);
  EXPECT_EQ(ReadFile(link).value(), "newer");
}

// What a reader of a file from someone else's project gets for each kind of name.
TEST(FilesTest, ReadRegularFileTakesRegularFilesUpToItsCapOnly) {
  TempDir dir;
  dir.Write("small", "abc");
  dir.Write("big", std::string(5000, 'x'));
  ASSERT_EQ(::symlink("small", dir.Path("link-to-small").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Path("zeros").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(MkdirAll(dir.Path("dir"), 0755));
  struct Case {
    const char* name;
    std::optional<std::string> content;
    int code;
  };
  const std::vector<Case> cases = {
      {"small", "abc", 0},
      {"link-to-small", "abc", 0},
      {"big", std::nullopt, EFBIG},
      {"zeros", std::nullopt, EINVAL},
      {"fifo", std::nullopt, EINVAL},  // neither blocks nor waits for a writer
      {"dir", std::nullopt, EINVAL},
      {"missing", std::nullopt, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a 4096-byte cap, the 5000-byte file fails with EFBIG. /dev/zero through a link, the
    // fifo and the directory fail with EINVAL because they are not regular files.
    auto read = ReadRegularFile(dir.Path(c.name), 4096);
    if (c.content) {
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(*read, *c.content);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Has(c.code)) << read.error().Message();
    // Every error message must name the path it was about.
    EXPECT_NE(read.error().Message().find(dir.Path(c.name)), std::string::npos) << read.error().Message();
  }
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
  // A regular file in the path makes MkdirAll fail rather than being treated as a directory.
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
    // Without HOME, the parts are joined on their own, giving a path relative to the working
    // directory.
    EXPECT_EQ(HomePath(".tavro"), ".tavro");
    EXPECT_EQ(HomePath(".ssh", "config"), ".ssh/config");
  }
}

TEST(FilesTest, PathHelpersCleanLexically) {
  // JoinPath joins and then cleans: "a/", "/b" and "../c" become a/b/../c, and the .. removes b,
  // giving a/c. An empty part adds nothing, and a root part keeps the leading slash.
  EXPECT_EQ(JoinPath("a/", "/b", "../c"), "a/c");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("/", "x"), "/x");
  // CleanPath keeps a leading .. it cannot resolve and drops the . as well as repeated and
  // trailing slashes.
  EXPECT_EQ(CleanPath("../a/./b//"), "../a/b");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(DirName("/a/b"), "/a");
  EXPECT_EQ(DirName("b"), ".");
}

}  // namespace
}  // namespace tavro::base
