// `tavro credentials` and `tavro clone <service>` run as the real program against an
// HTTPS Hub stand-in that also serves the repositories over git's smart HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "support/git_http_backend.hpp"
#include "support/hub_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

// No ":" in the user name: HTTP Basic login cannot carry one.
const sdk::GiteaCredentials kAccount{"dev user@acme/%", "pa:ss@w/rd %25 #x", "acme-org"};

std::string Rule() {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "━";
  return r;
}

class HubCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetAPIKey("good-key");
    server_.SetCredentials(kAccount);
    server_.AddGitRepository("acme-org/espocrm.git", {{"README.md", "EspoCRM simulator\n"}});
    server_.SetSimulators({{3, "bugsink", false, "", ""}, {7, "espocrm", true, "acme-org", "espocrm"}});
    server_.SetRepository(7, Repo("acme-org/espocrm.git", "An open source CRM"));
  }

  sdk::GiteaRepository Repo(const std::string& path, const std::string& description = "") const {
    return {"espocrm", "acme-org/espocrm", server_.CloneURL(path), "git@hub:acme-org/espocrm.git", description, true,
            true};
  }

  base::CommandResult Tavro(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home_.path()},
        {"TAVRO_API_KEY", "good-key"},
        {"TAVRO_HUB_API_URL", server_.BaseURL()},
        {"TAVRO_BASE_URL", ""},
        {"TAVRO_CA_BUNDLE", server_.CertPath()},
        // git trusts the test certificate through its own environment.
        {"GIT_SSL_CAINFO", server_.CertPath()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
    };
    for (auto& e : extra) {
      std::erase_if(env, [&](const auto& x) { return x.first == e.first; });
      env.push_back(std::move(e));
    }
    return RunTavro(args, work_.path(), env);
  }

  std::vector<std::string> ApiLogLines() const {
    std::vector<std::string> lines;
    for (const auto& line : base::Split(base::ReadFile(work_.Path("tavro_error.log")).value_or(""), "\n")) {
      // "[2025-12-23 04:28:21] API: ..." without its timestamp
      if (!line.empty()) lines.push_back(line.size() > 22 ? line.substr(22) : line);
    }
    return lines;
  }

  // Every file below `dir` whose bytes contain `needle`.
  static std::vector<std::string> FilesHolding(const std::string& dir, const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      if (base::ReadFile(e.path()).value_or("").find(needle) != std::string::npos) found.push_back(e.path());
    }
    return found;
  }

  std::vector<std::string> WorkEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool GitWasAsked() const {
    for (const auto& r : server_.Requests()) {
      if (r.path.starts_with("/git/")) return true;
    }
    return false;
  }

  HubServer server_;
  TempDir home_;
  TempDir work_;
};

TEST_F(HubCommandsTest, CredentialsPrintsTheAccount) {
  auto r = Tavro({"credentials", "ignored", "args"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.output,
            "🔑 Fetching your Tavro Hub credentials...\n"
            "\n✅ Tavro Hub Credentials\n" +
                Rule() + "\n" +
                "📧 Username:     dev user@acme/%\n"
                "🔐 Password:     pa:ss@w/rd %25 #x\n"
                "🏢 Organization: acme-org\n" +
                Rule() + "\n" +
                "\n💡 Use these credentials to:\n"
                "   • Clone repositories manually\n"
                "   • Access the Tavro Hub web interface\n"
                "   • Configure Git authentication\n"
                "\n⚠️  Keep these credentials secure and do not share them\n");
  EXPECT_EQ(r.error_output, "");
  // Only the API line in the working directory; no debug log.
  EXPECT_EQ(ApiLogLines(), std::vector<std::string>{"API: GET /api/gitea/credentials - STATUS: 200"});
  EXPECT_FALSE(base::Exists(home_.Path(".tavro")));
  EXPECT_TRUE(FilesHolding(work_.path(), kAccount.Password).empty());
}

TEST_F(HubCommandsTest, CredentialsRefusedByTheHub) {
  auto r = Tavro({"credentials"}, {{"TAVRO_API_KEY", "wrong-key"}});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.output,
            "🔑 Fetching your Tavro Hub credentials...\n"
            "Error fetching credentials: failed to get credentials: API error (401): {\"detail\":\"Invalid API key\"}\n");
  EXPECT_EQ(ApiLogLines(), std::vector<std::string>{"API: GET /api/gitea/credentials - STATUS: 401"});
}

// An answer could set the terminal's window title, clear the screen or recolour it.
TEST_F(HubCommandsTest, ServerTextIsShownAsText) {
  server_.SetCredentials({"\x1b]0;owned\x07" "dev", "pw\x1b[2J\x1b[H", "org\r\x1b[31mred\xc2\x9b" "1m"});
  auto r = Tavro({"credentials"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_NE(r.output.find("📧 Username:     \uFFFD]0;owned\uFFFDdev\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("🔐 Password:     pw\uFFFD[2J\uFFFD[H\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("🏢 Organization: org\uFFFD\uFFFD[31mred\uFFFD1m\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find_first_of("\x1b\x07\r"), std::string::npos);

  // An error body: as text, and only its first few hundred bytes.
  server_.Respond("GET", "/gitea/credentials", 400, "\x1b]2;pwned\x07" + std::string(100000, 'x'));
  r = Tavro({"credentials"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_NE(r.output.find("API error (400): \uFFFD]2;pwned\uFFFDxxx"), std::string::npos) << r.output;
  EXPECT_LT(r.output.size(), 1000u);
  EXPECT_EQ(r.output.find_first_of("\x1b\x07\r"), std::string::npos);
}

TEST_F(HubCommandsTest, CloneFindsTheServiceInAnyLetterCaseAndLeavesNoPasswordBehind) {
  auto r = Tavro({"clone", "ESPOCRM", "ignored"});
  ASSERT_EQ(r.status.code, 0) << r.output;
  const std::string url = server_.CloneURL("acme-org/espocrm.git");
  EXPECT_EQ(r.output,
            "🔍 Looking up service 'ESPOCRM' in Tavro Hub...\n"
            "🔑 Fetching credentials...\n"
            "📋 Listing available simulators...\n"
            "✓ Found service: espocrm\n"
            "📦 Fetching repository information...\n"
            "📥 Cloning repository to 'espocrm'...\n"
            "\n✅ Successfully cloned 'ESPOCRM' to 'espocrm'\n"
            "📂 Repository: " + url + "\n"
            "📝 Description: An open source CRM\n"
            "\n💡 Next steps:\n"
            "   cd espocrm\n"
            "   # Start developing!\n");
  EXPECT_EQ(r.error_output, "");
  EXPECT_EQ(base::ReadFile(work_.Path("espocrm/README.md")).value_or(""), "EspoCRM simulator\n");

  // The clone really logged in with the Hub account...
  ASSERT_FALSE(server_.GitLogins().empty());
  EXPECT_EQ(server_.GitLogins().front(), kAccount.Username);
  // ...and origin is the plain URL.
  const std::string config = base::ReadFile(work_.Path("espocrm/.git/config")).value_or("");
  EXPECT_NE(config.find("[remote \"origin\"]\n\turl = " + url + "\n"), std::string::npos) << config;

  // The password is in no file the run left: clone, error log, home.
  EXPECT_EQ(FilesHolding(work_.path(), kAccount.Password), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(home_.path(), kAccount.Password), std::vector<std::string>{});
  EXPECT_FALSE(base::Exists(home_.Path(".tavro")));
  EXPECT_EQ(ApiLogLines(), (std::vector<std::string>{"API: GET /api/gitea/credentials - STATUS: 200",
                                                     "API: GET /api/gitea/simulators - STATUS: 200",
                                                     "API: GET /api/gitea/simulators/7/repo - STATUS: 200"}));
}

TEST_F(HubCommandsTest, CloneRefusals) {
  // Each stops before git runs, prints what happened so far and the error, and exits 1.
  const std::string lookup = "🔑 Fetching credentials...\n📋 Listing available simulators...\n";
  struct Case {
    const char* service;
    std::string tail;  // output after the first line
  };
  const Case cases[] = {
      {"nope", lookup + "Error cloning service: service 'nope' not found in hub\n"},
      {"espo", lookup + "Error cloning service: service 'espo' not found in hub\n"},
      {"BugSink",
       lookup + "✓ Found service: bugsink\nError cloning service: service 'BugSink' does not have a repository yet\n"},
  };
  // A directory of the name does not matter when there is no repository to clone.
  ASSERT_TRUE(base::MkdirAll(work_.Path("bugsink"), 0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    auto r = Tavro({"clone", c.service});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.output, fmt::format("🔍 Looking up service '{}' in Tavro Hub...\n", c.service) + c.tail);
  }
  EXPECT_FALSE(GitWasAsked());
  for (const auto& req : server_.Requests()) EXPECT_FALSE(req.path.ends_with("/repo")) << req.path;
}

TEST_F(HubCommandsTest, CloneNeverOverwritesWhatIsThere) {
  const std::string expected_tail =
      "📦 Fetching repository information...\nError cloning service: directory 'espocrm' already exists\n";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"directory", [&] { work_.Write("espocrm/keep.txt", "mine\n"); }},
      {"file", [&] { work_.Write("espocrm", "mine\n"); }},
      {"dangling link", [&] { std::filesystem::create_symlink(work_.Path("nowhere"), work_.Path("espocrm")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto r = Tavro({"clone", "espocrm"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_TRUE(r.output.ends_with(expected_tail)) << r.output;
    (void)base::RemoveAll(work_.Path("espocrm"));
  }
  EXPECT_FALSE(GitWasAsked());
}

TEST_F(HubCommandsTest, CloneRefusesHubNamesThatAreNotADirectoryName) {
  // The target directory is the name the Hub gives; the Hub's answer must not choose a
  // path elsewhere.
  for (const std::string name : {"..", ".", "a/b", "../escape", ""}) {
    SCOPED_TRACE(name);
    server_.SetSimulators({{7, name, true, "acme-org", "x"}});
    auto r = Tavro({"clone", name});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.output.find("Error cloning service: the Hub names the service \"" + name +
                            "\", which is not a plain directory name; refusing to clone\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("📥"), std::string::npos);
  }
  EXPECT_FALSE(GitWasAsked());
  EXPECT_EQ(WorkEntries(), std::vector<std::string>{"tavro_error.log"});
}

TEST_F(HubCommandsTest, AHubNameLikeAnOptionIsStillJustADirectory) {
  server_.SetSimulators({{7, "--bare", true, "acme-org", "espocrm"}});
  auto r = Tavro({"clone", "--BARE"});
  ASSERT_EQ(r.status.code, 0) << r.output;
  EXPECT_EQ(base::ReadFile(work_.Path("--bare/README.md")).value_or(""), "EspoCRM simulator\n");
  EXPECT_FALSE(base::Exists(work_.Path("espocrm.git")));
}

TEST_F(HubCommandsTest, CloneWithoutGitOnThePath) {
  TempDir empty_path;
  auto r = Tavro({"clone", "espocrm"}, {{"PATH", empty_path.path()}});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_TRUE(r.output.ends_with("📥 Cloning repository to 'espocrm'...\n"
                                 "Error cloning service: failed to clone repository: "
                                 "\"git\": executable file not found in PATH\nOutput: \n"))
      << r.output;
}

TEST_F(HubCommandsTest, AFailedCloneReportsGitsOutputWithoutThePassword) {
  server_.SetRepository(7, Repo("acme-org/missing.git"));
  auto r = Tavro({"clone", "espocrm"});
  EXPECT_EQ(r.status.code, 1);
  const auto at = r.output.find("Error cloning service: failed to clone repository: exit status 128\nOutput: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Cloning into 'espocrm'...", at), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(kAccount.Password), std::string::npos);
  EXPECT_EQ(FilesHolding(work_.path(), kAccount.Password), std::vector<std::string>{});
}

TEST_F(HubCommandsTest, OtherSchemesCloneWithoutCredentials) {
  // The repository address is plain HTTP: git must be given no account for it.
  httplib::Server plain;
  TempDir repos;
  CreateBareRepository(repos.path(), "acme-org/espocrm.git", {{"README.md", "over plain http\n"}});
  GitHttpBackend git(repos.path());
  std::atomic<int> with_auth = 0;
  git.Mount(plain, "/git", [&](const httplib::Request& req) -> std::optional<std::string> {
    if (req.has_header("Authorization")) ++with_auth;
    return std::string();
  });
  const int port = plain.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  sdk::GiteaRepository repo = Repo("unused");
  repo.CloneURL = fmt::format("http://127.0.0.1:{}/git/acme-org/espocrm.git", port);
  repo.Description = "";
  server_.SetRepository(7, repo);
  auto r = Tavro({"clone", "espocrm"});
  plain.stop();
  serving.join();

  ASSERT_EQ(r.status.code, 0) << r.output;
  EXPECT_EQ(base::ReadFile(work_.Path("espocrm/README.md")).value_or(""), "over plain http\n");
  EXPECT_EQ(with_auth, 0);
  // Without a description there is no description line.
  EXPECT_TRUE(r.output.ends_with("📂 Repository: " + repo.CloneURL + "\n\n💡 Next steps:\n   cd espocrm\n   # Start developing!\n"))
      << r.output;
}

}  // namespace
}  // namespace tavro::testing
