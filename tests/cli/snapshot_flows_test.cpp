// The flows file a snapshot uploads with the artifact. The project file may come with
// someone else's project, so its flows_path may lead only to a regular file inside the
// project: a path or a link to ~/.aws/credentials sent that file to the platform.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "cli/workflows/snapshot.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

TEST(SnapshotFlowsTest, AFlowsPathThatMustNotTravelStopsTheSnapshotBeforeAnythingIsDone) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path());
  const std::string secret = home.Write(".aws/credentials", "aws_secret_access_key = s3cr3t\n");
  TempDir work;
  ScopedCwd cwd(work.path());
  work.Write("flows/main.json", R"({"flows": []})");
  // The link sits inside the project but points at the credentials file; the expected error names
  // the link's own path, not its target.
  ASSERT_EQ(::symlink(secret.c_str(), work.Path("flows/leak.json").c_str()), 0);
  // A FIFO has a path inside the project but is not a regular file, so it is rejected for that
  // reason rather than for its location.
  ASSERT_EQ(::mkfifo(work.Path("flows/pipe").c_str(), 0600), 0);
  // One byte over kMaxFlowsBytes, the smallest size that must be refused; the expected message
  // states the limit as 8 MiB.
  work.Write("flows/huge.json", std::string(cli::kMaxFlowsBytes + 1, ' '));

  ScriptedHttpServer server;
  // Retries are off and any request reaching the scripted server is recorded, so an empty request
  // list proves nothing was sent.
  const auto client = sdk::NewClient("key", {sdk::WithBaseURL(server.BaseURL() + "/api"),
                                             sdk::WithHubBaseURL(server.BaseURL() + "/api"),
                                             sdk::WithRetryConfig({.MaxRetries = 0})});
  struct Case {
    std::string flows_path;
    std::string error;
  };
  // The second case leaves the project with "../" and re-enters the home directory by its base
  // name; its error names the secret's full path, so the resolved location is what gets reported.
  const std::string outside_dir = base::BaseName(home.path());
  const std::string beyond = "is not a file inside the project directory " + work.path();
  const std::vector<Case> cases = {
      {secret, "flows_path " + secret + " " + beyond},
      {"../" + outside_dir + "/.aws/credentials", "flows_path " + secret + " " + beyond},
      {"flows/leak.json", "flows_path " + work.Path("flows/leak.json") + " " + beyond},
      {"flows/pipe", "flows_path: " + work.Path("flows/pipe") + " is not a regular file"},
      {"flows", "flows_path: " + work.Path("flows") + " is not a regular file"},
      {"flows/huge.json", "flows_path: " + work.Path("flows/huge.json") + " is larger than 8 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flows_path);
    // Only flows_path changes between cases; the file is rewritten each time so every case starts
    // from the same project.
    work.Write("tavro-config.yml", "service: espocrm\ndatasets:\n  base:\n    metadata:\n      name: B\n"
                                   "      flows_path: " + c.flows_path + "\n");
    const cli::SnapshotInputs in{"espocrm", "pub-1", "jg-1", "workspace-1", "base", std::nullopt};
    const auto out = cli::TakeSnapshot(*client, in, {}, [](std::string) {});
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->Message(), c.error + "; the snapshot was not taken");
    // The check runs before any platform call, so a rejected path costs no cleanup, merge or
    // upload.
    EXPECT_TRUE(server.Requests().empty()) << "no cleanup, no merge, no request";
  }
}

}  // namespace
}  // namespace tavro::testing
