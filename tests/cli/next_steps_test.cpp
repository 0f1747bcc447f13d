// Every failure the screens show is followed by what to do about it: the error line as
// it always was, then "   → <step>". One table of the wordings, each with the failure it
// answers; the screens' own tests check that each step follows its error.

#include "cli/utils/next_steps.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "cli/utils/ssh_overrides.hpp"
#include "sdk/client/curl_transfer.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using cli::NextStepLine;

TEST(NextStepsTest, EachFailureSaysWhatToDo) {
  ScopedEnv page("TAVRO_ACCOUNT_SETTINGS_URL", "https://app.example/keys");
  const base::Error refused("POST \"http://127.0.0.1:9/api/public-build/vm\": Failed to connect to 127.0.0.1 port 9",
                            sdk::kNotSent);
  const base::Error unauthorised = base::Wrapf(base::Error("API error (401): Invalid or missing API key"),
                                               "failed to create VM: {}", base::Error("API error (401): x"));
  const base::Error missing("open tavro-config.yml: No such file or directory", ENOENT);
  const base::Error broken("yaml-cpp: error at line 3, column 1: illegal map value");

  struct Case {
    const char* failure;  // the error line the screen shows above the step
    std::string step;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"❌ VM provisioning failed: POST …: Failed to connect …", cli::StepFor(refused, cli::LaunchAgainStep()),
       "   → the platform could not be reached: check TAVRO_BASE_URL (TAVRO_HUB_API_URL for the Hub) and your "
       "network, then try again"},
      {"❌ Worker start failed: …: API error (401): …", cli::PlatformStep(unauthorised),
       "   → the platform refused the API key: check TAVRO_API_KEY (shell or .env); your key is at "
       "https://app.example/keys"},
      {"❌ Sandbox setup failed: operation error: …", cli::StepFor(base::Error("operation error: x"), cli::LaunchAgainStep()),
       "   → go back with q or esc and launch again"},
      {"Error: <a picker's load>", cli::StepFor(broken, cli::ReloadStep()),
       "   → go back with q or esc and open this screen again to load the list anew"},
      {"❌ Failed to load tavro-config.yml: open …: No such file or directory", cli::ConfigFileStep(missing),
       "   → run tavro in the project directory that holds tavro-config.yml, or write one: Launch Blank VM with "
       "Save Configuration set to Yes"},
      {"❌ Failed to load tavro-config.yml: yaml-cpp: …", cli::ConfigFileStep(broken),
       "   → fix tavro-config.yml where the error above points, then try again"},
      {"❌ Service not specified in tavro-config.yml", cli::ServiceMissingStep(),
       "   → add the name of the Hub service to tavro-config.yml as a line 'service: <name>'"},
      {"❌ Dataset 'blank' not found in tavro-config.yml", cli::DatasetMissingStep("blank"),
       "   → launch the VM again with Save Configuration set to Yes, or add a dataset named 'blank' under "
       "'datasets:' in tavro-config.yml"},
      {"❌ ECR authentication failed", cli::StepFor(base::Error("aws: command not found"), cli::RegistryLoginStep()),
       "   → check that 'aws' is installed and logged in ('aws sts get-caller-identity'), then choose Advanced → "
       "Authenticate ECR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(NextStepLine(c.step), c.want);
  }
  // Failures that are neither: no platform step, so the screen's own (or none) is used.
  EXPECT_EQ(cli::PlatformStep(broken), "");
  EXPECT_EQ(cli::PlatformStep(base::Error("API error (500): boom")), "");
}

TEST(NextStepsTest, SettingsThatWinOverTheEditorsHostBlockAreNamed) {
  const std::vector<cli::SSHOverride> overrides = {{"User", "me", "tavro"},
                                                   {"IdentityFile", "~/.ssh/id_mine", "/h/.tavro/ssh_1_key"}};
  EXPECT_EQ(cli::SSHOverrideLines(overrides, "sandbox-1", "~/.ssh/config"),
            (std::vector<std::string>{
                "⚠️  ssh uses User me for sandbox-1, not tavro: an earlier entry of ~/.ssh/config sets it",
                "⚠️  ssh tries IdentityFile ~/.ssh/id_mine first for sandbox-1, not /h/.tavro/ssh_1_key: an earlier "
                "entry of ~/.ssh/config sets it",
                "   → ssh takes the first value it finds: remove User, IdentityFile from the 'Host *' or 'Match' entry "
                "above 'Host sandbox-1' in ~/.ssh/config, or move that entry below the block",
            }));
  EXPECT_TRUE(cli::SSHOverrideLines({}, "sandbox-1", "~/.ssh/config").empty());
}

}  // namespace
}  // namespace tavro::testing
