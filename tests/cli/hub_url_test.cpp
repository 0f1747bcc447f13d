// The credentialed Hub URL and git commands that log into the Hub, against a real git
// server over HTTPS on loopback.

#include "cli/commands/hub_url.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "support/hub_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

// Generated Hub accounts may hold any printable character. (Not a ":" in the user name:
// HTTP Basic login splits user and password at the first one, whatever the client does.)
const sdk::GiteaCredentials kAwkward{"dev@acme/y %z", "p@ss:w/rd %41 #?&+=", "acme"};

TEST(CredentialedHubURL, EncodesTheAccountIntoHttpsUrlsOnly) {
  struct Case {
    const char* url;
    sdk::GiteaCredentials creds;
    const char* want;
  };
  const Case cases[] = {
      {"https://hub.example/org/app.git", {"dev", "s3cret", ""}, "https://dev:s3cret@hub.example/org/app.git"},
      {"https://hub.example/org/app.git", kAwkward,
       "https://dev%40acme%2Fy%20%25z:p%40ss%3Aw%2Frd%20%2541%20%23%3F%26%2B%3D@hub.example/org/app.git"},
      {"https://hub.example/mirror/https://x", {"u", "p", ""}, "https://u:p@hub.example/mirror/https://x"},
      // Other schemes never carry the password.
      {"http://hub.example/org/app.git", {"u", "p", ""}, "http://hub.example/org/app.git"},
      {"git@hub.example:org/app.git", {"u", "p", ""}, "git@hub.example:org/app.git"},
      {"ssh://git@hub.example/org/app.git", {"u", "p", ""}, "ssh://git@hub.example/org/app.git"},
      {"HTTPS://hub.example/app.git", {"u", "p", ""}, "HTTPS://hub.example/app.git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(cli::CredentialedHubURL(c.url, c.creds), c.want);
  }
}

class HubGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetCredentials(kAwkward);
    server_.AddGitRepository("acme/app.git", {{"README.md", "hello hub\n"}});
    // The user's own git configuration asks to store passwords: our login must never
    // end up there.
    home_.Write(".gitconfig", "[credential]\n\thelper = store\n");
  }

  base::CommandResult Run(base::Command command) {
    command.dir = work_.path();
    command.env.emplace_back("GIT_SSL_CAINFO", server_.CertPath());
    command.env.emplace_back("HOME", home_.path());
    command.env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    command.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    auto r = base::Run(command);
    if (!r) throw std::runtime_error(r.error().Message());
    return *r;
  }

  HubServer server_;
  TempDir work_;
  TempDir home_;
};

TEST_F(HubGitTest, CredentialedUrlReachesTheHubWithTheExactAccount) {
  base::Command clone;
  clone.args = {"git", "clone", cli::CredentialedHubURL(server_.CloneURL("acme/app.git"), kAwkward), "app"};
  auto r = Run(clone);
  ASSERT_TRUE(r.status.Success()) << r.output;
  EXPECT_EQ(base::ReadFile(work_.Path("app/README.md")).value_or(""), "hello hub\n");
  ASSERT_FALSE(server_.GitLogins().empty());
  EXPECT_EQ(server_.GitLogins().front(), kAwkward.Username);
}

TEST_F(HubGitTest, HubGitCommandLogsInWithoutPuttingThePasswordAnywhereVisible) {
  const std::string url = server_.CloneURL("acme/app.git");
  auto command = cli::HubGitCommand(url, kAwkward, {"clone", url, "app"});
  ASSERT_TRUE(command) << command.error().Message();
  for (const auto& arg : command->args) EXPECT_EQ(arg.find(kAwkward.Password), std::string::npos) << arg;

  auto r = Run(*command);
  ASSERT_TRUE(r.status.Success()) << r.output;
  EXPECT_EQ(base::ReadFile(work_.Path("app/README.md")).value_or(""), "hello hub\n");
  ASSERT_FALSE(server_.GitLogins().empty());
  EXPECT_EQ(server_.GitLogins().front(), kAwkward.Username);

  // origin is the plain URL, and nothing git wrote holds the password.
  auto config = base::ReadFile(work_.Path("app/.git/config"));
  ASSERT_TRUE(config);
  EXPECT_NE(config->find("url = " + url + "\n"), std::string::npos) << *config;
  EXPECT_EQ(config->find(kAwkward.Password), std::string::npos);
  EXPECT_EQ(r.output.find(kAwkward.Password), std::string::npos);
  EXPECT_FALSE(base::Exists(home_.Path(".git-credentials")));

  // The same command shape serves later network operations in the clone.
  auto fetch = cli::HubGitCommand(url, kAwkward, {"-C", "app", "fetch", "origin"});
  ASSERT_TRUE(fetch);
  auto fetched = Run(*fetch);
  EXPECT_TRUE(fetched.status.Success()) << fetched.output;
}

TEST_F(HubGitTest, CredentialsGoOnlyToTheHubHost) {
  // git is sent to another host name for the same server (the certificate also names
  // localhost): the helper must not hand that host the Hub account.
  const std::string hub_url = server_.CloneURL("acme/app.git");
  std::string other = hub_url;
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  auto command = cli::HubGitCommand(hub_url, kAwkward, {"clone", other, "app"});
  ASSERT_TRUE(command);
  auto r = Run(*command);
  EXPECT_FALSE(r.status.Success());
  EXPECT_TRUE(server_.GitLogins().empty());
  EXPECT_GT(server_.GitRefusals(), 0);
  EXPECT_FALSE(base::Exists(work_.Path("app/README.md")));
}

TEST(HubGitCommand, OtherSchemesAndUnsendableAccounts) {
  auto plain = cli::HubGitCommand("http://hub.example/app.git", kAwkward, {"clone", "http://hub.example/app.git", "d"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->args, (std::vector<std::string>{"git", "clone", "http://hub.example/app.git", "d"}));
  // No account travels; git still never asks on the terminal.
  EXPECT_EQ(plain->env, (std::vector<std::pair<std::string, std::string>>{{"GIT_TERMINAL_PROMPT", "0"}}));

  // git's credential exchange is line based: a newline would let the account smuggle
  // in fields of its own.
  for (const sdk::GiteaCredentials& bad : {sdk::GiteaCredentials{"dev", "a\nhost=evil", ""},
                                          sdk::GiteaCredentials{"dev\r", "p", ""}}) {
    auto r = cli::HubGitCommand("https://hub.example/app.git", bad, {"clone", "https://hub.example/app.git"});
    EXPECT_FALSE(r);
  }
}

}  // namespace
}  // namespace tavro::testing
