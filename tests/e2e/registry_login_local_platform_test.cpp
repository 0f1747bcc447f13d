// Docker on a local-platform VM logged into the registry with a token from a stand-in
// `aws`: the token travels on ssh's standard input only and is logged by length only.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/workflows/registry_login.hpp"
#include "e2e/vm_session.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// The assertions look for this exact text in the debug log and in every ssh argument. They also
// compare a SHA-256 of it plus one newline with what docker read on stdin.
constexpr const char* kToken = "eyJwYXlsb2FkIjoidG9rZW4tZm9yLXRlc3RzIn0.c2lnbmF0dXJl";

class RegistryLoginTest : public ::testing::Test {
 protected:
  // One VM session serves the whole suite. ssh is listed as wrapped, and SshCalls reads the calls
  // the session recorded.
  static void SetUpTestSuite() {
    skip_ = VmSession::Unavailable();
    if (!skip_.empty()) return;
    VmSessionOptions options;
    options.platform.postgres = false;
    options.wrapped = {"ssh"};
    auto session = VmSession::Start(options);
    // The error is kept rather than asserted here. Each test then fails in SetUp with this
    // message.
    if (!session) {
      start_error_ = session.error().Message();
      return;
    }
    session_ = session->release();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    // The skip check comes first, since the session is null when tools are unavailable.
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(session_, nullptr) << start_error_;
    // `aws` as the workstation has it: prints the token and a newline, or fails the way
    // it does without credentials. It notes its arguments.
    aws_ = session_->BinDir() + "/aws";
    args_ = session_->BinDir() + "/aws-args";
    // The script writes each argument followed by a NUL byte, so arguments containing spaces stay
    // distinct in args_.
    ASSERT_TRUE(base::WriteFile(aws_,
                                "#!/bin/sh\n"
                                "printf '%s\\0' \"$@\" >" + base::ShellQuote(args_) + "\n"
                                "if [ -n \"$AWS_STANDIN_FAIL\" ]; then\n"
                                "  echo 'Unable to locate credentials. You can configure credentials by running \"aws configure\".' >&2\n"
                                "  exit 255\n"
                                "fi\n"
                                "printf '%s\\n' \"$AWS_STANDIN_TOKEN\"\n",
                                0755));
  }
  void TearDown() override {
    // NoTokenNoVisitToTheVM has already removed the script, so the result of this removal is
    // ignored.
    if (!aws_.empty()) (void)base::RemoveFile(aws_);
  }

  std::vector<std::vector<std::string>> SshCalls() { return session_->Calls(); }

  static inline VmSession* session_ = nullptr;
  static inline std::string skip_;
  static inline std::string start_error_;
  std::string aws_;
  std::string args_;
};

TEST_F(RegistryLoginTest, TokenGoesToDockerLoginOnStandardInputOnly) {
  ScopedEnv token("AWS_STANDIN_TOKEN", kToken);
  ScopedEnv registry("TAVRO_ECR_REGISTRY", "registry.local.test:5000");
  const auto& ssh = session_->SSH();
  ASSERT_TRUE(cli::LoginRegistryOnVM(ssh.config_path, ssh.host)) << session_->DebugLog();

  using std::string_literals::operator""s;
  // The s suffix keeps the embedded NULs; a plain C string would end at the first one.
  EXPECT_EQ(base::ReadFile(args_).value(), "ecr\0get-login-password\0--region\0us-west-1\0"s);
  // The login is the last docker call the session recorded.
  const json login = session_->DockerCalls().back();
  EXPECT_EQ(login["args"], json({"login", "--username", "AWS", "--password-stdin", "registry.local.test:5000"}));
  EXPECT_EQ(login["docker_host"], "unix:///var/run/docker-user.sock");
  // The trimmed token and one newline, nothing else.
  EXPECT_EQ(login["stdin_sha256"], LocalPlatform::Sha256Hex(std::string(kToken) + "\n"));
  EXPECT_EQ(login["exit_code"], 0);

  const std::string log = session_->DebugLog();
  // Only the token's length is logged, computed with strlen over kToken.
  EXPECT_NE(log.find(fmt::format("Successfully got ECR login token (length: {})", std::strlen(kToken))), std::string::npos)
      << log;
  const auto success = log.find("ECR authentication successful: ");
  ASSERT_NE(success, std::string::npos) << log;
  // "Login Succeeded" must appear after the success line, so the remote docker output is carried
  // into the log.
  EXPECT_NE(log.find("Login Succeeded", success), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);
  const auto calls = SshCalls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    for (const auto& arg : call) EXPECT_EQ(arg.find(kToken), std::string::npos) << arg;
  }
}

// Docker and ssh call counts are taken first. Three token failures follow: aws exits 255, the
// token is blank, and aws is missing. The unchanged counts show none of them reached the VM.
TEST_F(RegistryLoginTest, NoTokenNoVisitToTheVM) {
  const std::size_t docker_before = session_->DockerCalls().size();
  const std::size_t ssh_before = SshCalls().size();
  const auto& ssh = session_->SSH();
  {
    ScopedEnv fail("AWS_STANDIN_FAIL", "1");
    auto r = cli::LoginRegistryOnVM(ssh.config_path, ssh.host);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "failed to get ECR login token: exit status 255");
  }
  {
    // Only a space and a tab, which trimming leaves empty.
    ScopedEnv blank("AWS_STANDIN_TOKEN", " \t");
    auto r = cli::LoginRegistryOnVM(ssh.config_path, ssh.host);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "ECR login token is empty");
  }
  // Asserted, so a script that is still present cannot pass the missing-binary case.
  ASSERT_TRUE(base::RemoveFile(aws_));
  auto missing = cli::LoginRegistryOnVM(ssh.config_path, ssh.host);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("failed to get ECR login token: ")) << missing.error().Message();
  EXPECT_EQ(session_->DockerCalls().size(), docker_before);
  EXPECT_EQ(SshCalls().size(), ssh_before);
}

TEST_F(RegistryLoginTest, RefusalsCarryTheRemoteOutput) {
  ScopedEnv token("AWS_STANDIN_TOKEN", kToken);
  // Docker on this VM refuses the login.
  auto refusing = session_->AddVm("login fail-docker-login");
  ASSERT_TRUE(refusing) << refusing.error().Message();
  auto refused = cli::LoginRegistryOnVM(refusing->ssh.config_path, refusing->ssh.host);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("failed to login to ECR on VM: exit status 1\nOutput: "))
      << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("login refused"), std::string::npos) << refused.error().Message();

  // A VM the proxy does not know: ssh never gets through, and says why. The proxy login
  // names the VM; it is in the pass file the configuration points proxytunnel to.
  const auto renamed = [&](std::string text) {
    // Replaces every occurrence of the VM's public id, restarting the search from the beginning
    // each time.
    for (auto at = text.find(refusing->public_id); at != std::string::npos; at = text.find(refusing->public_id)) {
      text.replace(at, refusing->public_id.size(), "sbx-gone");
    }
    return text;
  };
  std::string text = base::ReadFile(refusing->ssh.config_path).value();
  // flag + 4 skips the four characters of " -F ". The pass path then runs to the next space; for
  // example "... -F /p/x.pass ..." gives "/p/x.pass".
  const auto flag = text.find(" -F ");
  ASSERT_NE(flag, std::string::npos) << text;
  const std::string pass_path = text.substr(flag + 4, text.find(' ', flag + 4) - (flag + 4));
  const std::string gone_pass = session_->Home() + "/.tavro/ssh_gone.pass";
  ASSERT_TRUE(base::WriteFile(gone_pass, renamed(base::ReadFile(pass_path).value()), 0600));
  // The path is swapped at its offset before renamed() runs over the text, because renaming can
  // change lengths and shift that offset.
  text.replace(flag + 4, pass_path.size(), gone_pass);
  const std::string gone = session_->Home() + "/.tavro/ssh_gone.conf";
  ASSERT_TRUE(base::WriteFile(gone, renamed(text), 0600));
  // Same host alias, but the proxy login now names an unknown VM, so ssh exits 255.
  auto unreachable = cli::LoginRegistryOnVM(gone, refusing->ssh.host);
  ASSERT_FALSE(unreachable);
  const std::string message = unreachable.error().Message();
  EXPECT_TRUE(message.starts_with("failed to login to ECR on VM: exit status 255\nOutput: ")) << message;
  // A message longer than the prefix shows that ssh's own output was included.
  EXPECT_GT(message.size(), std::string("failed to login to ECR on VM: exit status 255\nOutput: ").size()) << message;
  EXPECT_EQ(message.find(kToken), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing
