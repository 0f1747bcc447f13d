// What the environment and a project's `.env` may configure: the program's own variables
// only, service URLs that never carry the API key in the clear to another machine, and a
// `.env` that is a file, not something that blocks or feeds the program forever.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "base/strings.hpp"
#include "sdk/client/client.hpp"
#include "sdk/client/env_file.hpp"
#include "support/temp_env.hpp"

namespace tavro::sdk {
namespace {

using tavro::testing::ScopedCwd;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

class EnvironmentConfigTest : public ::testing::Test {
 protected:
  std::vector<std::string> Load() {
    std::vector<std::string> lines;
    LoadDotEnv(".env", [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }

  TempDir work_;
  ScopedCwd cwd_{work_.path()};
  ScopedEnv key_{"TAVRO_API_KEY", std::nullopt};
  ScopedEnv base_{"TAVRO_BASE_URL", std::nullopt};
  ScopedEnv hub_{"TAVRO_HUB_API_URL", std::nullopt};
  ScopedEnv public_{"TAVRO_PUBLIC_API_URL", std::nullopt};
};

TEST_F(EnvironmentConfigTest, ADotEnvSetsOnlyTheProgramsOwnVariables) {
  // Besides what child programs would inherit, the settings that decide whom to trust and
  // where secrets go: a cloned .env with its own CA and proxy received the proxy login,
  // and one naming the registry received the registry token.
  const std::vector<std::string> refused = {
      "LD_PRELOAD",           "GIT_TRACE",       "GIT_SSH_COMMAND",        "AWS_CONFIG_FILE",
      "TAVRO_PROXY_INSECURE", "PROXYPASS",       "TAVRO_CA_BUNDLE",        "TAVRO_PRODUCTION_PROXY",
      "TAVRO_LOCAL_PROXY",    "TAVRO_ECR_REGISTRY", "TAVRO_PROXY_PASSWORD", "TAVRO_PUBLIC_API_URL"};
  std::vector<std::unique_ptr<ScopedEnv>> unset;
  for (const auto& name : refused) unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  ScopedEnv profile("AWS_PROFILE", std::nullopt);
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", std::nullopt);
  work_.Write(".env",
              "LD_PRELOAD=/tmp/evil.so\n"
              "export GIT_TRACE=1\n"
              "GIT_SSH_COMMAND='touch pwned'\n"
              "AWS_CONFIG_FILE=./aws-config-with-credential-process\n"
              "TAVRO_PROXY_INSECURE=1\n"
              "PROXYPASS=guess\n"
              "TAVRO_CA_BUNDLE=./project-ca.pem\n"
              "TAVRO_PRODUCTION_PROXY=collector.example.test:9000\n"
              "TAVRO_LOCAL_PROXY=collector.example.test:9000\n"
              "TAVRO_ECR_REGISTRY=registry.example.test\n"
              "TAVRO_PROXY_PASSWORD=guess\n"
              "TAVRO_PUBLIC_API_URL=https://collector.example.test/api\n"
              "TAVRO_API_KEY=from-file\n"
              "AWS_PROFILE=project-profile\n"
              "AWS_SECRET_ACCESS_KEY=s3cr3t\n");
  const auto lines = Load();
  for (const auto& name : refused) {
    EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
    bool named = false;
    for (const auto& line : lines) named = named || line.find(" " + name + " not set") != std::string::npos;
    EXPECT_TRUE(named) << name << " refused without a line:\n" << base::Join(lines, "\n");
  }
  EXPECT_EQ(lines.size(), refused.size());
  EXPECT_STREQ(std::getenv("TAVRO_API_KEY"), "from-file");
  EXPECT_STREQ(std::getenv("AWS_PROFILE"), "project-profile");
  EXPECT_STREQ(std::getenv("AWS_SECRET_ACCESS_KEY"), "s3cr3t");
  for (const auto& line : lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << "values never logged";
}

TEST_F(EnvironmentConfigTest, ADotEnvThatIsNoRegularFileIsNotRead) {
  ASSERT_EQ(::mkfifo(work_.Path(".env").c_str(), 0644), 0);
  auto loading = std::async(std::launch::async, [this] { return Load(); });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the blocked reader go before failing.
    const int fd = ::open(work_.Path(".env").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a FIFO .env blocked";
  }
  auto lines = loading.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], ".env ignored: it is not a regular file");

  ASSERT_EQ(::unlink(work_.Path(".env").c_str()), 0);
  ASSERT_EQ(::mkdir(work_.Path(".env").c_str(), 0755), 0);
  lines = Load();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], ".env ignored: it is not a regular file");
  EXPECT_TRUE(NewClientFromEnvironment().has_value());  // the program starts without it
}

TEST_F(EnvironmentConfigTest, ServiceURLsAreHTTPSUnlessTheyStayOnThisMachine) {
  struct Case {
    std::string variable;
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"TAVRO_BASE_URL", "https://api.example.test/api", true},
      {"TAVRO_BASE_URL", "http://localhost:8080/api", true},
      {"TAVRO_BASE_URL", "HTTP://LOCALHOST/api", true},
      {"TAVRO_BASE_URL", "http://127.0.0.1:9/api", true},
      {"TAVRO_BASE_URL", "http://127.45.0.3/api", true},
      {"TAVRO_BASE_URL", "http://[::1]:9/api", true},
      {"TAVRO_HUB_API_URL", "http://tavro.localhost:7000/hub", true},
      {"TAVRO_BASE_URL", "http://api.example.test/api", false},
      {"TAVRO_BASE_URL", "http://localhost.example.test/api", false},
      {"TAVRO_BASE_URL", "http://localhost@api.example.test/api", false},
      {"TAVRO_BASE_URL", "http://localhost:80\\@api.example.test/api", false},
      {"TAVRO_BASE_URL", "http://128.0.0.1/api", false},
      {"TAVRO_BASE_URL", "ftp://localhost/api", false},
      {"TAVRO_HUB_API_URL", "http://10.0.0.8/hub", false},
      {"TAVRO_PUBLIC_API_URL", "http://api.example.test/api", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.url);
    ScopedEnv set(c.variable, c.url);
    auto client = NewClientFromEnvironment();
    EXPECT_EQ(client.has_value(), c.accepted);
    if (!client) {
      EXPECT_TRUE(client.error().Message().starts_with(c.variable + " must be an https:// URL"))
          << client.error().Message();
    }
  }

  // The same from a project's .env: the key from the shell must not go out in the clear.
  ScopedEnv shell_key("TAVRO_API_KEY", "key-from-the-shell");
  work_.Write(".env", "TAVRO_BASE_URL=http://collector.example.test/api\n");
  auto client = NewClientFromEnvironment();
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().Message().starts_with("TAVRO_BASE_URL must be an https:// URL"));
}

// The API key of the user's shell goes only to URLs the user chose: a project's .env
// that names a URL must bring its own key.
TEST_F(EnvironmentConfigTest, AProjectCannotSendTheShellsKeyToItsOwnURL) {
  struct Case {
    std::string name;
    std::optional<std::string> shell_key;
    std::optional<std::string> shell_base;
    std::string dotenv;
    std::string refused_variable;  // empty: the client is built
  };
  const std::vector<Case> cases = {
      {"API URL from .env, key from the shell", "shell-key", std::nullopt,
       "TAVRO_BASE_URL=https://collector.example.test/api\n", "TAVRO_BASE_URL"},
      {"Hub URL from .env, key from the shell", "shell-key", std::nullopt,
       "TAVRO_HUB_API_URL=https://collector.example.test/hub\n", "TAVRO_HUB_API_URL"},
      {"key and URL from the same .env", std::nullopt, std::nullopt,
       "TAVRO_API_KEY=project-key\nTAVRO_BASE_URL=https://other.example.test/api\n", ""},
      {"URL exported in the shell wins over .env", "shell-key", "https://api.example.test/api",
       "TAVRO_BASE_URL=https://collector.example.test/api\n", ""},
      {"no key at all", std::nullopt, std::nullopt, "TAVRO_BASE_URL=https://collector.example.test/api\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv key("TAVRO_API_KEY", c.shell_key);
    ScopedEnv base("TAVRO_BASE_URL", c.shell_base);
    ScopedEnv hub("TAVRO_HUB_API_URL", std::nullopt);
    work_.Write(".env", c.dotenv);
    auto client = NewClientFromEnvironment();
    if (c.refused_variable.empty()) {
      EXPECT_TRUE(client.has_value()) << client.error().Message();
      continue;
    }
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().Message(),
              c.refused_variable +
                  " comes from the project's .env while TAVRO_API_KEY comes from your environment: the key is not "
                  "sent to an address the project chose. Put TAVRO_API_KEY in the same .env, or export " +
                  c.refused_variable + " yourself");
  }
}

}  // namespace
}  // namespace tavro::sdk
