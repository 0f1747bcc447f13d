// The Hub's repositories with the real git client over HTTPS.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

class LocalPlatformGitTest : public ::testing::Test {
 protected:
  // Each test starts its own platform with the postgres option off. An ASSERT failure here ends
  // the test before its body runs, so every test body can use platform_ without checking it.
  void SetUp() override {
    LocalPlatformOptions options;
    options.postgres = false;
    auto started = LocalPlatform::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
  }

  // git with the platform's environment lines and nothing from this machine's config.
  base::CommandResult Git(const std::vector<std::string>& args, const std::string& dir = "") {
    // HOME points at a temp dir and GIT_CONFIG_NOSYSTEM skips the system config, so no user or
    // system git settings apply. GIT_TERMINAL_PROMPT=0 makes git fail instead of waiting for a
    // password, and the author and committer variables let commits succeed without a configured
    // identity.
    base::Command cmd;
    cmd.args = {"git"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.dir = dir.empty() ? work_.path() : dir;
    cmd.env = {{"HOME", home_.path()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_TERMINAL_PROMPT", "0"},
               {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@e"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@e"}};
    // The platform's own variables are appended after the fixed ones.
    for (const auto& [k, v] : platform_->Env()) cmd.env.emplace_back(k, v);
    auto r = base::Run(cmd);
    // Only a failure to start the process throws. A nonzero git exit comes back in status, so
    // tests can assert on it and print the output.
    if (!r) throw std::runtime_error(r.error().Message());
    return *r;
  }

  // Gives HubURL/OrgName/name.git with no credentials; tests wrap it in CredentialedCloneURL when
  // they need to authenticate.
  std::string CloneURL(const std::string& name) {
    return platform_->HubURL() + "/" + platform_->HubCredentials().OrgName + "/" + name + ".git";
  }

  TempDir home_;
  TempDir work_;
  std::unique_ptr<LocalPlatform> platform_;
};

TEST_F(LocalPlatformGitTest, CloneAndPushWithEncodedCredentials) {
  const std::string url = platform_->CredentialedCloneURL(CloneURL("espocrm"));
  auto clone = Git({"clone", url, "espocrm"});
  ASSERT_TRUE(clone.status.Success()) << clone.output;
  EXPECT_TRUE(base::Exists(work_.Path("espocrm/tavro-config.yml")));

  const std::string repo = work_.Path("espocrm");
  ASSERT_TRUE(Git({"checkout", "-b", "workspace-1"}, repo).status.Success());
  work_.Write("espocrm/app.txt", "hello\n");
  ASSERT_TRUE(Git({"add", "."}, repo).status.Success());
  ASSERT_TRUE(Git({"commit", "-m", "Sync from local workspace"}, repo).status.Success());
  auto push = Git({"push", "-u", "origin", "workspace-1"}, repo);
  ASSERT_TRUE(push.status.Success()) << push.output;
  const std::string head = base::Trim(Git({"rev-parse", "HEAD"}, repo).output);
  // Pushing the same commit to main makes both refs equal head, which the Hub's ref table is
  // checked against below.
  auto to_main = Git({"push", "origin", "workspace-1:main"}, repo);
  ASSERT_TRUE(to_main.status.Success()) << to_main.output;

  // The Hub's own view of the refs, and a snapshot naming that commit finds it.
  nlohmann::json espo;
  // If no repository is named espocrm, espo stays null and the ref checks fail.
  for (const auto& r : platform_->Local("repos")) {
    if (r["name"] == "espocrm") espo = r;
  }
  EXPECT_EQ(espo["refs"]["refs/heads/workspace-1"], head);
  EXPECT_EQ(espo["refs"]["refs/heads/main"], head);
  EXPECT_EQ(espo["head"], "refs/heads/main");
  auto vm = platform_->CreateVm();
  ASSERT_TRUE(vm);
  auto snap = platform_->Api("POST", "/public-build/vm/" + vm->public_id + "/snapshot",
                             nlohmann::json{{"service", "espocrm"}, {"dataset", "base"}, {"git_hash", head}}.dump());
  ASSERT_EQ(snap.status, 202) << snap.body;
  // The newest artifact must record that the requested hash was found in the Hub.
  EXPECT_EQ(platform_->Local("artifacts").back()["git_hash_in_hub"], true);
}

TEST_F(LocalPlatformGitTest, RepositoriesArePrivate) {
  // No credentials and no prompting, so this clone has to fail rather than hang.
  auto anonymous = Git({"clone", CloneURL("espocrm"), "a"});
  EXPECT_FALSE(anonymous.status.Success());
  auto creds = platform_->HubCredentials();
  std::string wrong = CloneURL("espocrm");
  wrong.replace(0, 8, "https://" + creds.Username + ":wrong@");
  auto refused = Git({"clone", wrong, "b"});
  EXPECT_FALSE(refused.status.Success());
  EXPECT_NE(refused.output.find("Authentication failed"), std::string::npos) << refused.output;
  auto missing = Git({"clone", platform_->CredentialedCloneURL(CloneURL("nothing-here")), "c"});
  EXPECT_FALSE(missing.status.Success());
  // A refused clone leaves no target directory behind.
  EXPECT_FALSE(base::Exists(work_.Path("a")));
  // Without the certificate git does not trust the Hub.
  base::Command untrusted;
  untrusted.args = {"git", "ls-remote", platform_->CredentialedCloneURL(CloneURL("espocrm"))};
  // GIT_SSL_CAINFO=/dev/null gives git an empty CA bundle, and the platform's Env() is not added
  // here. The call must fail even though the URL carries valid credentials.
  untrusted.env = {{"HOME", home_.path()}, {"GIT_SSL_CAINFO", "/dev/null"}, {"GIT_TERMINAL_PROMPT", "0"}};
  EXPECT_FALSE(base::Run(untrusted)->status.Success());
}

TEST_F(LocalPlatformGitTest, CreatedRepositoryStartsEmptyAndTakesPushes) {
  // If no simulator is named calcom, the id stays 0 and the create call below is expected not to
  // return 201.
  int calcom_id = 0;
  for (const auto& s : platform_->Api("GET", "/gitea/simulators").Json()) {
    if (s["name"] == "calcom") calcom_id = s["id"];
  }
  auto made = platform_->Api("POST", "/gitea/simulators/" + std::to_string(calcom_id) + "/repo");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string url = platform_->CredentialedCloneURL(made.Json()["clone_url"]);
  auto clone = Git({"clone", url, "calcom"});
  ASSERT_TRUE(clone.status.Success()) << clone.output;
  // git's clone output mentions an empty repository, showing that the new repository starts with
  // no commits.
  EXPECT_NE(clone.output.find("empty repository"), std::string::npos);
  const std::string repo = work_.Path("calcom");
  ASSERT_TRUE(Git({"checkout", "-b", "workspace-2"}, repo).status.Success());
  // Enough data that git sends it in chunks.
  work_.Write("calcom/blob.bin", std::string(3 * 1024 * 1024, 'x') + platform_->ApiKey());
  ASSERT_TRUE(Git({"add", "."}, repo).status.Success());
  ASSERT_TRUE(Git({"commit", "-m", "first"}, repo).status.Success());
  // One push sends the commit and creates both workspace-2 and main on the Hub.
  auto push = Git({"push", "origin", "workspace-2", "workspace-2:main"}, repo);
  ASSERT_TRUE(push.status.Success()) << push.output;
  // A fresh clone from the same URL proves the pushed blob is served back.
  auto again = Git({"clone", url, "again"});
  ASSERT_TRUE(again.status.Success()) << again.output;
  EXPECT_TRUE(base::Exists(work_.Path("again/blob.bin")));
}

}  // namespace
}  // namespace tavro::testing
