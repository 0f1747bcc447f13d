// The editor on the VM: the host block goes into ~/.ssh/config once, `code` gets the
// four arguments with a folder the SSH user can read, an earlier "Host *" that wins over
// the block is named (ssh itself is asked), and without `code` the user learns where to
// get it.

#include "cli/workflows/editor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

// A block as tavro writes it (the real one names proxytunnel by its full path).
const std::string kBlock =
    "Host sandbox-1\n"
    "    HostName localhost\n"
    "    User tavro\n"
    "    IdentityFile \"/keys/ssh_1_key\"\n"
    "    ProxyCommand proxytunnel -p p:1\n";

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = home_.Write(".tavro/ssh_1.conf", kBlock, 0600);
    // `code` as installed: notes its arguments, one per line.
    bin_.Write("code", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + base::ShellQuote(bin_.Path("code-args")) + "\n", 0755);
  }

  // The arguments `code` was started with, once it has written them.
  std::string CodeArgs() {
    for (int i = 0; i < 1000; ++i) {
      if (auto text = base::ReadFile(bin_.Path("code-args")); text && text->ends_with("linux\n")) return *text;
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  TempDir home_;
  TempDir bin_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedEnv path_env_{"PATH", bin_.path() + ":/usr/bin:/bin"};
  std::string config_;
};

TEST_F(EditorTest, HostBlockAddedOnceAndCodeStartedOnTheVM) {
  home_.Write(".ssh/config", "Host sandbox-12\n    User tavro\n", 0600);
  auto opened = cli::OpenEditorOnVM("sandbox-1", config_);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_TRUE(opened->warnings.empty()) << opened->warnings.front();
  // The SSH user's home: /root is not readable by the user "tavro".
  EXPECT_EQ(CodeArgs(), "--folder-uri\nvscode-remote://ssh-remote+sandbox-1/home/tavro\n--remote-platform\nlinux\n");
  const std::string once = base::ReadFile(home_.Path(".ssh/config")).value();
  EXPECT_EQ(once, "Host sandbox-12\n    User tavro\n\n" + kBlock) << "sandbox-12 is another host";

  // Once Start Service has run, its worktree.
  ASSERT_TRUE(base::RemoveFile(bin_.Path("code-args")));
  ASSERT_TRUE(cli::OpenEditorOnVM("sandbox-1", config_, "/home/tavro/worktree/shop"));
  EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value(), once);
  EXPECT_EQ(CodeArgs(),
            "--folder-uri\nvscode-remote://ssh-remote+sandbox-1/home/tavro/worktree/shop\n--remote-platform\nlinux\n");
}

TEST_F(EditorTest, AnEarlierHostStarThatWinsOverTheBlockIsNamed) {
  if (!base::LookPath("ssh")) GTEST_SKIP() << "ssh is not installed";
  const std::string mine =
      "Host *\n"
      "    User me\n"
      "    IdentityFile ~/.ssh/id_mine\n"
      "    ProxyCommand nc %h %p\n";
  home_.Write(".ssh/config", mine, 0600);
  auto opened = cli::OpenEditorOnVM("sandbox-1", config_);
  ASSERT_TRUE(opened) << opened.error().Message();
  const std::vector<std::string> want = {
      "⚠️  ssh uses User me for sandbox-1, not tavro: an earlier entry of ~/.ssh/config sets it",
      "⚠️  ssh uses ProxyCommand nc %h %p for sandbox-1, not proxytunnel -p p:1: an earlier entry of "
      "~/.ssh/config sets it",
      "⚠️  ssh tries IdentityFile ~/.ssh/id_mine first for sandbox-1, not /keys/ssh_1_key: an earlier entry of "
      "~/.ssh/config sets it",
      "   → ssh takes the first value it finds: remove User, ProxyCommand, IdentityFile from the 'Host *' or 'Match' "
      "entry above 'Host sandbox-1' in ~/.ssh/config, or move that entry below the block",
  };
  EXPECT_EQ(opened->warnings, want);
  // The editor logs in as whoever ssh says: that user's home.
  EXPECT_EQ(CodeArgs(), "--folder-uri\nvscode-remote://ssh-remote+sandbox-1/home/me\n--remote-platform\nlinux\n");
  EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value(), mine + "\n" + kBlock) << "the block is still added";

  // The block first: nothing wins over it.
  home_.Write(".ssh/config", kBlock + "\n" + mine, 0600);
  opened = cli::OpenEditorOnVM("sandbox-1", config_);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->warnings.empty()) << opened->warnings.front();
}

TEST_F(EditorTest, WithoutAConfigurationTheFileHoldsOnlyTheBlock) {
  ASSERT_TRUE(cli::OpenEditorOnVM("sandbox-1", config_));
  EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value(), kBlock);
}

TEST_F(EditorTest, FailuresSayWhatWasMissing) {
  auto unreadable = cli::OpenEditorOnVM("sandbox-1", home_.Path(".tavro/ssh_9.conf"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().Message().starts_with("failed to read SSH config: ")) << unreadable.error().Message();
  EXPECT_FALSE(base::Exists(home_.Path(".ssh/config")));

  ASSERT_TRUE(base::RemoveFile(bin_.Path("code")));
  ScopedEnv url("TAVRO_EDITOR_DOWNLOAD_URL", "https://editor.example/download");
  auto missing = cli::OpenEditorOnVM("sandbox-1", config_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "code command not found in PATH. Please install VS Code: https://editor.example/download");
  EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value_or(""), kBlock) << "the block was added before the search";
}

}  // namespace
}  // namespace tavro::testing
