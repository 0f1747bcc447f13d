// The debug log and the error log.

#include "cli/utils/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

// Timestamps by shape: "#" stands for a digit, anything else for itself.
constexpr std::string_view kDebugStamp = "####/##/## ##:##:## ";  // 2025/12/23 04:28:21
constexpr std::string_view kErrorStamp = "[####-##-## ##:##:##] ";  // [2025-12-23 04:28:21]

// The part of `line` after a timestamp of `shape`, or nullopt when it has none.
std::optional<std::string> AfterStamp(std::string_view line, std::string_view shape) {
  if (line.size() < shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == '#' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return std::nullopt;
  }
  return std::string(line.substr(shape.size()));
}

std::vector<std::string> Lines(const std::string& text) {
  auto lines = base::Split(text, "\n");
  EXPECT_EQ(lines.back(), "") << "the log must end with a newline";
  lines.pop_back();
  return lines;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  std::string LogText() const { return base::ReadFile(home_.Path(".tavro/debug.log")).value_or("<missing>"); }

  TempDir home_;
  ScopedEnv env_{"HOME", home_.path()};
  mode_t old_umask_ = 0;
};

TEST_F(DebugLogTest, StartsWithTheStartLineAndNamesTheCallingStatement) {
  ASSERT_TRUE(cli::InitLogger());
  EXPECT_EQ(ModeOf(home_.Path(".tavro")), 0700u);
  EXPECT_EQ(ModeOf(home_.Path(".tavro/debug.log")), 0600u);

  const int line = __LINE__ + 1;
  cli::LogDebug("VM {} ready after {}s", "vm-1", 12);
  cli::LogDebug("already ends with a newline\n");
  cli::LogDebug("");

  const auto lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 4u) << LogText();
  // The start line names the logger's own statement, every other line its caller's.
  const auto start = AfterStamp(lines[0], kDebugStamp);
  ASSERT_TRUE(start) << lines[0];
  EXPECT_TRUE(start->starts_with("logger.cpp:")) << *start;
  EXPECT_TRUE(start->ends_with(": === Tavro CLI Started ===")) << *start;
  EXPECT_EQ(AfterStamp(lines[1], kDebugStamp), "logger_test.cpp:" + std::to_string(line) + ": VM vm-1 ready after 12s")
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with("logger_test.cpp:" + std::to_string(line + 1) + ": already ends with a newline"))
      << lines[2];
  EXPECT_TRUE(lines[3].ends_with("logger_test.cpp:" + std::to_string(line + 2) + ": ")) << lines[3];
}

TEST_F(DebugLogTest, EachStartAppendsToTheSameLog) {
  home_.Write(".tavro/debug.log", "earlier run\n");
  ASSERT_TRUE(cli::InitLogger());
  cli::LogDebug("first");
  ASSERT_TRUE(cli::InitLogger());
  cli::LogDebug("second");
  const auto lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 5u) << LogText();
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(lines[1].ends_with(": === Tavro CLI Started ==="));
  EXPECT_TRUE(lines[2].ends_with(": first"));
  EXPECT_TRUE(lines[3].ends_with(": === Tavro CLI Started ==="));
  EXPECT_TRUE(lines[4].ends_with(": second"));
}

TEST_F(DebugLogTest, AHomeThatCannotHoldTheLogIsReported) {
  const std::string file_home = home_.Write("plain-file", "x");
  ScopedEnv bad_home("HOME", file_home);
  EXPECT_FALSE(cli::InitLogger());
}

TEST_F(DebugLogTest, ConcurrentWritersNeverMixLines) {
  ASSERT_TRUE(cli::InitLogger());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Long lines make a torn or interleaved write likely if lines were not written whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string payload(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) cli::LogDebug("w{} n{} {}", t, i, payload);
    });
  }
  for (auto& th : threads) th.join();

  const auto lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto rest = AfterStamp(lines[i], kDebugStamp);
    ASSERT_TRUE(rest) << "line " << i << " is torn";
    const auto words = base::Split(*rest, " ");
    ASSERT_EQ(words.size(), 4u) << "line " << i << " is torn";
    ASSERT_EQ(words[1].size(), 2u);
    const int t = words[1][1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_TRUE(words[0].starts_with("logger_test.cpp:"));
    EXPECT_EQ(words[3], std::string(3000, static_cast<char>('a' + t))) << "line " << i << " is torn";
    // Each writer's lines keep their order.
    EXPECT_EQ(words[2], "n" + std::to_string(next[t]++));
  }
}

class ErrorLogTest : public ::testing::Test {
 protected:
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
};

TEST_F(ErrorLogTest, AppendsTimestampedLinesInTheWorkingDirectory) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(cli::logErrorToFile("tavro_error.log", "❌ Failed to load tavro-config.yml: boom"));
  ASSERT_TRUE(cli::logErrorToFile("tavro_error.log", "second"));
  ::umask(old);
  EXPECT_EQ(ModeOf(work_.Path("tavro_error.log")), 0644u);
  const auto lines = Lines(base::ReadFile(work_.Path("tavro_error.log")).value_or(""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(AfterStamp(lines[0], kErrorStamp), "❌ Failed to load tavro-config.yml: boom") << lines[0];
  EXPECT_EQ(AfterStamp(lines[1], kErrorStamp), "second") << lines[1];
}

TEST_F(ErrorLogTest, OpenFailureIsReturnedAndNothingIsWritten) {
  ASSERT_TRUE(base::MkdirAll(work_.Path("tavro_error.log"), 0755));  // a directory is in the way
  auto r = cli::logErrorToFile("tavro_error.log", "lost");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("tavro_error.log"), std::string::npos) << r.error().Message();
}

TEST_F(ErrorLogTest, ParallelWritersAppendWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(cli::logErrorToFile("tavro_error.log", fmt::format("t{} {}", t, std::string(2000, 'x'))));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(base::ReadFile(work_.Path("tavro_error.log")).value_or(""));
  ASSERT_EQ(lines.size(), 600u);
  for (const auto& line : lines) {
    const auto rest = AfterStamp(line, kErrorStamp);
    ASSERT_TRUE(rest && rest->size() == 2003 && rest->ends_with(" " + std::string(2000, 'x'))) << line;
  }
}

}  // namespace
}  // namespace tavro::testing
