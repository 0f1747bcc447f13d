// Publishing the working tree as a Hub branch from a clone kept between runs, against a
// real git server over HTTPS on loopback. Every branch is compared with the one a fresh
// clone would have given: what the Hub's default branch holds with the working tree
// laid over it.

#include "cli/workflows/workspace_publish.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/workflows/gitignore_copy.hpp"
#include "support/hub_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;

const sdk::GiteaCredentials kAccount{"dev", "s3cret-pw", "acme"};
constexpr const char* kService = "shop";

class WorkspacePublishTest : public ::testing::Test {
 public:  // the steps and damages below act on the fixture
  void SetUp() override {
    server_.SetCredentials(kAccount);
    server_.AddGitRepository("acme/shop.git", {{"README.md", "# hub\n"}, {"hub-only.txt", "from the hub\n"}});
    hub_.credentials = kAccount;
    hub_.repository.CloneURL = server_.CloneURL("acme/shop.git");
    Git(project_.path(), {"init", "-q"});
  }

  base::CommandResult Git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = base::Run({.args = args, .dir = dir});
    if (!r) throw std::runtime_error(r.error().Message());
    EXPECT_TRUE(r->status.Success()) << base::Join(args, " ") << ": " << r->output;
    return *r;
  }

  std::string Credentialed(std::string url = "") const {
    if (url.empty()) url = hub_.repository.CloneURL;
    return "https://" + kAccount.Username + ":" + kAccount.Password + "@" + url.substr(std::string("https://").size());
  }

  // Publishes and waits for the kept clone's housekeeping, as the end of Start Service does.
  base::Result<void> Publish(const std::string& branch) {
    ScopedCwd cwd(project_.path());
    auto published = cli::PublishWorkspace(hub_, kService, branch);
    if (!published) return base::Fail(published.error());
    return {};
  }

  // "mode sha path" per file of a tree.
  std::vector<std::string> Entries(const std::string& dir, std::vector<std::string> args) {
    std::vector<std::string> out;
    for (const auto& line : base::Split(Git(dir, std::move(args)).output, "\n")) {
      const auto f = base::Fields(line.substr(0, line.find('\t')));
      if (f.size() < 3) continue;
      // ls-tree: mode type sha; ls-files -s: mode sha stage
      const std::string sha = f[1].size() == 40 ? f[1] : f[2];
      out.push_back(f[0] + " " + sha + " " + line.substr(line.find('\t') + 1));
    }
    return out;
  }

  // The tree a fresh clone of the Hub's default branch gives with the working tree copied over it.
  std::vector<std::string> FreshTree() {
    TempDir scratch;
    const std::string clone = scratch.Path("repo");
    Git(scratch.path(), {"clone", "-q", Credentialed(), clone});
    EXPECT_TRUE(cli::copyFilesRespectingGitignore(project_.path(), clone));
    Git(clone, {"add", "."});
    return Entries(clone, {"ls-files", "-s"});
  }

  // The pushed branch's files, and its commit's parents.
  std::vector<std::string> Branch(const std::string& branch) {
    if (!base::Exists(verify_.Path("repo"))) Git(verify_.path(), {"clone", "-q", Credentialed(), verify_.Path("repo")});
    Git(verify_.Path("repo"), {"fetch", "-q", "origin", "+refs/heads/*:refs/remotes/origin/*"});
    return Entries(verify_.Path("repo"), {"ls-tree", "-r", "origin/" + branch});
  }
  std::string Parent(const std::string& branch) {
    return base::Trim(Git(verify_.Path("repo"), {"rev-parse", "origin/" + branch + "^"}).output);
  }
  std::string Main() { return base::Trim(Git(verify_.Path("repo"), {"rev-parse", "origin/main"}).output); }

  // Publishes and expects exactly the fresh clone's tree, on top of the Hub's main.
  void PublishAndCompare(const std::string& branch) {
    const auto want = FreshTree();
    auto published = Publish(branch);
    ASSERT_TRUE(published) << published.error().Message();
    EXPECT_EQ(Branch(branch), want);
    EXPECT_EQ(Parent(branch), Main());
  }

  std::string Cache(const std::string& rel = "") const {
    return home_.Path(".cache/tavro/repos/" + std::string(kService) + (rel.empty() ? "" : "/" + rel));
  }

  HubServer server_;
  TempDir home_;
  TempDir project_;
  TempDir verify_;
  cli::HubRepository hub_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedEnv xdg_env_{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv tmp_env_{"TMPDIR", std::nullopt};
  ScopedEnv ca_env_{"GIT_SSL_CAINFO", server_.CertPath()};
  ScopedEnv nosystem_env_{"GIT_CONFIG_NOSYSTEM", "1"};
};

// One change of the working tree (or of the Hub) between two Start Services, then the
// branch must again be what a fresh clone gives.
struct Step {
  const char* what;
  std::function<void(WorkspacePublishTest&, TempDir&)> change;
};

TEST_F(WorkspacePublishTest, EveryRunPublishesWhatAFreshCloneWouldAndWritesOnlyWhatChanged) {
  project_.Write(".gitignore", "node_modules/\n*.log\n");
  project_.Write("app.js", "console.log('one')\n");
  project_.Write("run.sh", "#!/bin/sh\n", 0755);
  project_.Write("src/a.py", "a = 1\n");
  project_.Write("src/b.py", "b = 2\n");
  project_.Write("old/gone.txt", "soon gone\n");
  project_.Write("node_modules/lib/x.js", "ignored\n");
  project_.Write("debug.log", "ignored\n");
  ASSERT_EQ(::symlink("app.js", project_.Path("alias.js").c_str()), 0);
  PublishAndCompare("workspace-1");
  EXPECT_EQ(base::ReadFile(Cache("src/a.py")).value_or(""), "a = 1\n");
  struct stat kept_before {};
  ASSERT_EQ(::stat(Cache("src/b.py").c_str(), &kept_before), 0);

  const Step steps[] = {
      {"a file changed to the same size, one removed, one added, a folder gone",
       [](auto&, TempDir& p) {
         p.Write("src/a.py", "a = 9\n");
         ASSERT_TRUE(base::RemoveFile(p.Path("app.js")));
         p.Write("src/c.py", "c = 3\n");
         ASSERT_TRUE(base::RemoveAll(p.Path("old")));
       }},
      {"a file rewritten with the same content, and one the rules now ignore",
       [](auto&, TempDir& p) {
         p.Write("src/b.py", "b = 2\n");
         p.Write(".gitignore", "node_modules/\n*.log\nrun.sh\n");
       }},
      {"a Hub file removed locally and main moved on the Hub",
       [](WorkspacePublishTest& t, TempDir& p) {
         p.Write("hub-only.txt", "local version\n");
         TempDir other;
         t.Git(other.path(), {"clone", "-q", t.Credentialed(), other.Path("r")});
         other.Write("r/added-on-hub.txt", "new on main\n");
         t.Git(other.Path("r"), {"add", "."});
         t.Git(other.Path("r"), {"-c", "user.name=o", "-c", "user.email=o@o", "commit", "-q", "-m", "moved"});
         t.Git(other.Path("r"), {"push", "-q", "origin", "main"});
       }},
      {"the local copy of a Hub file removed again, and an executable bit set",
       [](auto&, TempDir& p) {
         ASSERT_TRUE(base::RemoveFile(p.Path("hub-only.txt")));
         ASSERT_EQ(::chmod(p.Path("src/c.py").c_str(), 0755), 0);
       }},
      {"nothing changed", [](auto&, TempDir&) {}},
  };
  int run = 2;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(*this, project_);
    PublishAndCompare("workspace-" + std::to_string(run++));
  }
  // A file nobody changed was never written again.
  struct stat kept_after {};
  ASSERT_EQ(::stat(Cache("src/b.py").c_str(), &kept_after), 0);
  EXPECT_EQ(kept_after.st_ino, kept_before.st_ino);
  // Ignored files never reached the kept clone.
  EXPECT_FALSE(base::Exists(Cache("node_modules")));
  EXPECT_FALSE(base::Exists(Cache("debug.log")));
}

// The files of earlier branches are on the Hub, though no ancestor of the new branch
// holds them: the next push sends what changed, not the whole tree again.
TEST_F(WorkspacePublishTest, TheNextPushSendsOnlyWhatChanged) {
  // Contents that neither compress nor resemble each other, as a real tree's mostly do not.
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int j = 0; j < 64; ++j) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      text += fmt::format("{:016x}", x);
    }
    project_.Write(fmt::format("src/f{}.txt", i), text);
  }
  // The largest push body from request `from` on.
  auto pushed = [&](std::size_t from) {
    std::size_t most = 0;
    const auto requests = server_.Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].method == "POST" && requests[i].path.ends_with("/git-receive-pack")) {
        most = std::max(most, requests[i].body.size());
      }
    }
    return most;
  };
  PublishAndCompare("workspace-1");
  const std::size_t second_from = server_.Requests().size();
  project_.Write("src/f7.txt", "changed\n");
  PublishAndCompare("workspace-2");
  EXPECT_LT(pushed(second_from) * 20, pushed(0)) << pushed(0) << " then " << pushed(second_from) << " bytes";
}

// A kept clone that cannot be trusted is made afresh: the branch is still exactly right.
TEST_F(WorkspacePublishTest, ADamagedOrForeignKeptCloneIsMadeAfresh) {
  project_.Write("app.js", "local\n");
  struct Damage {
    const char* what;
    std::function<void(WorkspacePublishTest&)> apply;
  };
  const Damage damages[] = {
      {"origin points elsewhere",
       [](WorkspacePublishTest& t) {
         t.server_.AddGitRepository("acme/other.git", {{"foreign.txt", "not ours\n"}});
         t.Git(t.Cache(), {"remote", "set-url", "origin", t.Credentialed(t.server_.CloneURL("acme/other.git"))});
         t.Git(t.Cache(), {"fetch", "-q", "origin"});
       }},
      {"a half-written index",
       [](WorkspacePublishTest& t) {
         const std::string index = t.Cache(".git/index");
         const auto size = fs::file_size(index);
         fs::resize_file(index, size / 2);
       }},
      {"an index lock left by a git that died",
       [](WorkspacePublishTest& t) { ASSERT_TRUE(base::WriteFile(t.Cache(".git/index.lock"), "", 0644)); }},
      {"a folder that is no repository",
       [](WorkspacePublishTest& t) { ASSERT_TRUE(base::RemoveAll(t.Cache(".git"))); }},
      {"hooks planted in it",
       [](WorkspacePublishTest& t) {
         for (const char* hook : {"pre-commit", "post-commit", "pre-push", "reference-transaction"}) {
           const std::string path = t.Cache(std::string(".git/hooks/") + hook);
           ASSERT_TRUE(base::WriteFile(path, "#!/bin/sh\ntouch " + t.home_.Path("hook-ran") + "\n", 0755));
           ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
         }
       }},
  };
  PublishAndCompare("workspace-1");
  int run = 2;
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    damage.apply(*this);
    project_.Write("app.js", "local " + std::to_string(run) + "\n");
    PublishAndCompare("workspace-" + std::to_string(run++));
    EXPECT_EQ(base::Trim(Git(Cache(), {"remote", "get-url", "origin"}).output), hub_.repository.CloneURL);
  }
  EXPECT_FALSE(base::Exists(home_.Path("hook-ran")));
}

TEST_F(WorkspacePublishTest, TheKeptCloneLivesInTheUsersCacheFolderAndWithoutOneNothingStays) {
  project_.Write("app.js", "local\n");
  TempDir xdg;
  {
    ScopedEnv env("XDG_CACHE_HOME", xdg.Path("cache"));
    PublishAndCompare("workspace-1");
  }
  EXPECT_TRUE(base::IsDir(xdg.Path("cache/tavro/repos/shop/.git")));
  struct stat st {};
  ASSERT_EQ(::stat(xdg.Path("cache/tavro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A relative XDG_CACHE_HOME names no folder: the one below HOME serves.
  {
    ScopedEnv env("XDG_CACHE_HOME", "cache");
    PublishAndCompare("workspace-2");
  }
  EXPECT_TRUE(base::IsDir(Cache(".git")));
  EXPECT_FALSE(base::Exists(project_.Path("cache")));

  // Neither: a temporary clone, gone afterwards.
  TempDir tmp;
  {
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv in_tmp("TMPDIR", tmp.path());
    PublishAndCompare("workspace-3");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace tavro::testing
