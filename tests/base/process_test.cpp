#include "base/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "support/proc_state.hpp"
#include "support/temp_env.hpp"

namespace tavro::base {
namespace {

using namespace std::chrono_literals;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

// True while `pid` is our child and not yet reaped (running or a zombie).
bool IsUnreapedChild(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ProcessTest, RunPassesArgumentsVerbatimWithoutAShell) {
  auto r = base::Run({.args = {"printf", "%s|", "a b", "$(id)", "'q'"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->status.Success());
  EXPECT_EQ(r->output, "a b|$(id)|'q'|");
}

TEST(ProcessTest, RunFeedsStdinAndCapturesStreams) {
  auto combined = base::Run({.args = {"sh", "-c", "cat; echo err >&2"}, .input = std::string("in\n")});
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->output, "in\nerr\n");

  auto separate = base::Run({.args = {"sh", "-c", "echo out; echo err >&2; exit 3"}, .capture = Capture::kSeparate});
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->output, "out\n");
  EXPECT_EQ(separate->error_output, "err\n");
  EXPECT_EQ(separate->status.code, 3);
  EXPECT_EQ(separate->status.Text(), "exit status 3");
  EXPECT_FALSE(separate->status.AsResult());
}

TEST(ProcessTest, LargeInputAndOutputDoNotDeadlock) {
  const std::string big(1 << 20, 'x');
  auto r = base::Run({.args = {"cat"}, .input = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.size(), big.size());
}

TEST(ProcessTest, RunUsesTheWorkingDirectoryAndExtraEnvironment) {
  TempDir dir;
  auto r = base::Run({.args = {"sh", "-c", "pwd; echo $TAVRO_TEST_VAR"}, .dir = dir.path(), .env = {{"TAVRO_TEST_VAR", "v1"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, dir.path() + "\nv1\n");
}

TEST(ProcessTest, StartFailuresAreErrors) {
  auto missing = base::Run({.args = {"tavro-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "\"tavro-no-such-program\": executable file not found in PATH");

  TempDir dir;
  auto bad_dir = base::Run({.args = {"true"}, .dir = dir.Path("missing")});
  ASSERT_FALSE(bad_dir);
  EXPECT_NE(bad_dir.error().Message().find("missing"), std::string::npos);
}

TEST(ProcessTest, LookPathSkipsNonExecutablesAndDirectories) {
  TempDir dir;
  dir.Write("bin1/tool", "#!/bin/sh\n", 0644);       // not executable
  ASSERT_TRUE(MkdirAll(dir.Path("bin2/tool"), 0755));  // a directory
  dir.Write("bin3/tool", "#!/bin/sh\n", 0755);
  ScopedEnv path("PATH", dir.Path("bin1") + ":" + dir.Path("bin2") + ":" + dir.Path("bin3"));
  EXPECT_EQ(LookPath("tool").value(), dir.Path("bin3/tool"));
  EXPECT_FALSE(LookPath("absent"));
}

TEST(ProcessTest, KillEndsTheChildAndWaitReportsTheSignal) {
  auto p = Process::Start({.args = {"sleep", "30"}});
  ASSERT_TRUE(p);
  ASSERT_TRUE((*p)->Kill());
  auto status = (*p)->Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Text(), "signal: killed");
  EXPECT_FALSE((*p)->Kill());  // already reaped: no signal to a reused pid
}

TEST(ProcessTest, ChildrenNobodyWaitsForAreReapedInTheBackground) {
  pid_t pid = 0;
  {
    auto p = Process::Start({.args = {"true"}});
    ASSERT_TRUE(p);
    pid = (*p)->Pid();
  }  // the last handle goes without a Wait
  for (int i = 0; i < 200 && IsUnreapedChild(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsUnreapedChild(pid));

  auto killed = Process::Start({.args = {"sleep", "30"}});
  ASSERT_TRUE(killed);
  const pid_t killed_pid = (*killed)->Pid();
  ASSERT_TRUE((*killed)->Kill());
  Process::ReapInBackground(*killed);
  killed->reset();
  for (int i = 0; i < 200 && IsUnreapedChild(killed_pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsUnreapedChild(killed_pid));
}

// The pid a test script printed on its first line.
pid_t FirstLinePid(const std::string& output) {
  long long pid = 0;
  EXPECT_TRUE(ParseInt(output.substr(0, output.find('\n')), pid)) << output;
  return static_cast<pid_t>(pid);
}

// Runs `command` in the background; fails the test if it is still running after a
// minute (which, for these tests, means it would wait for ever).
Result<CommandResult> RunWithin(const Command& command) {
  auto running = std::async(std::launch::async, [command] { return base::Run(command); });
  if (running.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "Run did not return";
    std::abort();  // a Run that never returns cannot be left behind
  }
  return running.get();
}

TEST(ProcessTest, TheDeadlineKillsTheChildAndEverythingItStarted) {
  // The grandchild holds the output pipe open; only killing the group ends the wait.
  auto r = RunWithin({.args = {"sh", "-c", "sleep 1000 & echo $!; wait"}, .timeout = 2s});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status.Text(), "timed out after 2s and was killed");
  EXPECT_FALSE(r->status.AsResult());
  EXPECT_TRUE(testing::WaitUntilGone(FirstLinePid(r->output), 10s));

  // A child that closes its output and goes on is held to the deadline all the same.
  auto quiet = RunWithin({.args = {"sh", "-c", "exec >&- 2>&-; sleep 1000"}, .timeout = 500ms});
  ASSERT_TRUE(quiet) << quiet.error().Message();
  EXPECT_EQ(quiet->status.Text(), "timed out after 500ms and was killed");
}

TEST(ProcessTest, RunEndsWithTheChildEvenWhenSomethingItLeftHoldsThePipe) {
  // No deadline at all: the child's own end is the end of the command.
  auto r = RunWithin({.args = {"sh", "-c", "sleep 1000 & echo $!; echo done; exit 3"}, .timeout = 0ms});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status.code, 3);
  EXPECT_NE(r->output.find("\ndone\n"), std::string::npos) << r->output;
  const pid_t leftover = FirstLinePid(r->output);
  ::kill(leftover, SIGKILL);
  EXPECT_TRUE(testing::WaitUntilGone(leftover, 10s));
}

TEST(ProcessTest, ChildrenOfRunAreOutsideOurProcessGroup) {
  // Signals from the terminal reach the program, not what it runs; and what it runs can
  // be killed as a group.
  auto r = base::Run({.args = {"sh", "-c", "ps -o pgid= -p $$"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(Trim(r->output), std::to_string(::getpgrp()));
}

TEST(ProcessTest, RunKillsTheChildWhenTheContextEnds) {
  auto r = base::Run({.args = {"sleep", "30"}}, Context::WithTimeout(Context{}, 50ms));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.Text(), "signal: killed");
}

}  // namespace
}  // namespace tavro::base
