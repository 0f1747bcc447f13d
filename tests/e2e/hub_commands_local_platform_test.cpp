// `tavro credentials` and `tavro clone` against the local platform, configured only by
// the environment lines it prints.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

class HubCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalPlatformOptions options;
    options.postgres = false;
    auto started = LocalPlatform::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
    env_ = platform_->Env();
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  }

  base::CommandResult Tavro(const std::vector<std::string>& args) { return RunTavro(args, work_.path(), env_); }

  TempDir home_;
  TempDir work_;
  std::unique_ptr<LocalPlatform> platform_;
  std::vector<std::pair<std::string, std::string>> env_;
};

TEST_F(HubCommandsTest, CredentialsAndCloneWithThePrintedEnvironment) {
  const auto creds = platform_->HubCredentials();
  auto shown = Tavro({"credentials"});
  ASSERT_EQ(shown.status.code, 0) << shown.output;
  EXPECT_NE(shown.output.find("Username:     " + creds.Username + "\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Password:     " + creds.Password + "\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Organization: " + creds.OrgName + "\n"), std::string::npos) << shown.output;

  // The Hub password holds characters a URL must escape; the clone still works and
  // leaves no password behind.
  auto cloned = Tavro({"clone", "ESPOCRM"});
  ASSERT_EQ(cloned.status.code, 0) << cloned.output;
  EXPECT_TRUE(base::Exists(work_.Path("espocrm/tavro-config.yml")));
  base::Command remote;
  remote.args = {"git", "remote", "get-url", "origin"};
  remote.dir = work_.Path("espocrm");
  auto url = base::Run(remote);
  ASSERT_TRUE(url);
  EXPECT_EQ(base::Trim(url->output), platform_->HubURL() + "/" + creds.OrgName + "/espocrm.git");
  const std::string config = base::ReadFile(work_.Path("espocrm/.git/config")).value();
  EXPECT_EQ(config.find(creds.Password), std::string::npos);

  // A simulator whose repository does not exist yet.
  auto no_repo = Tavro({"clone", "calcom"});
  EXPECT_EQ(no_repo.status.code, 1);
  EXPECT_NE(no_repo.output.find("does not have a repository yet"), std::string::npos) << no_repo.output;
}

}  // namespace
}  // namespace tavro::testing
