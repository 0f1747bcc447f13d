// tavro-config.yml and .sandbox.yaml in the working directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "cli/app/provisioning.hpp"
#include "cli/project/sandbox_file.hpp"
#include "cli/project/state_file.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "sdk/client/api_log.hpp"
#include "support/temp_env.hpp"
#include "tui/headless.hpp"

namespace tavro::testing {
namespace {

class ProjectFilesTest : public ::testing::Test {
 protected:
  // The umask is fixed at 022 for every test and restored afterwards, so the 0644 and 0600 modes
  // checked below do not depend on the umask of whoever runs the suite.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  // Keeps the setuid, setgid and sticky bits as well as the permission bits; a failed stat is
  // reported as a test failure and the zeroed struct makes the result 0.
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Sorted, so the result can be compared with a literal vector whatever order the directory
  // listing returns; used to prove that a save leaves no temporary file beside its target.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before cwd_ on purpose: members are built in declaration order, so the directory
  // exists when ScopedCwd enters it, and destroyed in reverse, so the old working directory is
  // back before the directory is deleted.
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
  mode_t old_umask_ = 0;
};

// The cpus argument is the only thing that varies, which gives distinct but comparable
// configurations; the other compute values (4096, 20480, 8080, 9000) match the YAML written by
// hand in the first test.
sdk::TavroConfig SampleConfig(int cpus = 2) {
  sdk::TavroConfig config;
  config.Service = "espocrm";
  sdk::SimConfigDataset ds;
  ds.Compute = {cpus, 4096, 20480, 8080, 9000};
  ds.Metadata.Name = "EspoCRM";
  ds.Listeners = std::map<std::string, sdk::SimConfigListener>{{"db", {.Type = "db", .DbType = "mysql", .DbPassword = ""}}};
  config.Datasets["default"] = ds;
  return config;
}

// Three inputs to the same loader: a full file with an unknown key, which is ignored; an empty
// file, which is a default TavroConfig rather than an error; and YAML with an unclosed flow
// sequence, which fails.
TEST_F(ProjectFilesTest, LoadTavroConfigReadsTheWorkingDirectoryFile) {
  work_.Write("tavro-config.yml",
              "service: espocrm\n"
              "unknown_key: ignored\n"
              "datasets:\n"
              "    default:\n"
              "        compute: {cpus: 2, memory: 4096, disk: 20480, app_port: 8080, tavro_messaging_port: 9000}\n"
              "        metadata: {name: EspoCRM}\n");
  auto config = cli::LoadTavroConfig();
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->Service, "espocrm");
  EXPECT_EQ(config->Datasets.at("default").Compute.Memory, 4096);

  work_.Write("tavro-config.yml", "");
  auto empty = cli::LoadTavroConfig();
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(*empty, sdk::TavroConfig{});

  work_.Write("tavro-config.yml", "service: [unclosed\n");
  EXPECT_FALSE(cli::LoadTavroConfig());
}

// Both lookups report a missing tavro-config.yml as ENOENT, so a caller can tell "no project here"
// apart from a broken file.
TEST_F(ProjectFilesTest, MissingAndDirectoryProjectFiles) {
  auto missing = cli::LoadTavroConfig();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), ENOENT);
  auto no_dir = cli::GetTavroConfigDir();
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().Code(), ENOENT);

  // A directory of that name exists, so the project directory is found; reading fails.
  ASSERT_TRUE(base::MkdirAll(work_.Path("tavro-config.yml"), 0755));
  // Finding the project directory only needs something named tavro-config.yml in the working
  // directory, so it succeeds here although that name is a directory and loading it still fails.
  auto dir = cli::GetTavroConfigDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(*dir, base::CurrentDir().value());
  EXPECT_FALSE(cli::LoadTavroConfig());
}

// The second ScopedCwd moves the process after the fixture has already entered work_, so the
// results show both functions resolve the file against the working directory at the time of the
// call.
TEST_F(ProjectFilesTest, FilesAreLookedUpWhereTheProgramRunsNow) {
  TempDir other;
  other.Write("tavro-config.yml", "service: other\n");
  ScopedCwd moved(other.path());
  EXPECT_EQ(cli::LoadTavroConfig().value().Service, "other");
  EXPECT_EQ(cli::GetTavroConfigDir().value(), base::CurrentDir().value());
}

// The first save creates the file at 0644 under the fixture's umask; after a chmod to 0600 the
// next save keeps 0600 rather than resetting it, and in both cases loading gives back exactly what
// was saved.
TEST_F(ProjectFilesTest, SaveTavroConfigRoundTripsAndKeepsAnExistingMode) {
  ASSERT_TRUE(cli::SaveTavroConfig(SampleConfig()));
  EXPECT_EQ(ModeOf(work_.Path("tavro-config.yml")), 0644u);
  EXPECT_EQ(cli::LoadTavroConfig().value(), SampleConfig());

  ASSERT_EQ(::chmod(work_.Path("tavro-config.yml").c_str(), 0600), 0);
  ASSERT_TRUE(cli::SaveTavroConfig(SampleConfig(8)));
  EXPECT_EQ(ModeOf(work_.Path("tavro-config.yml")), 0600u);
  EXPECT_EQ(cli::LoadTavroConfig().value(), SampleConfig(8));
  EXPECT_EQ(Entries(), std::vector<std::string>{"tavro-config.yml"});  // no temporary left over
}

TEST_F(ProjectFilesTest, ASaveIsNeverSeenHalfDone) {
  // A file written in place is empty or partial for a moment, and stays so if the
  // process dies then. A reader looking all the time must only ever find one whole
  // version or the other.
  sdk::TavroConfig big = SampleConfig(1);
  // Three hundred extra datasets, with cpus cycling from 1 to 64, make the big text far longer
  // than the small one, so a torn or partial file would match neither of the two texts.
  for (int i = 0; i < 300; ++i) big.Datasets["ds" + std::to_string(i)] = SampleConfig(i % 64 + 1).Datasets["default"];
  ASSERT_TRUE(cli::SaveTavroConfig(SampleConfig()));
  // The expected texts are taken from what SaveTavroConfig really writes, so the reader below
  // compares exact bytes rather than a format the test would have to know.
  const std::string small_text = base::ReadFile("tavro-config.yml").value();
  ASSERT_TRUE(cli::SaveTavroConfig(big));
  const std::string big_text = base::ReadFile("tavro-config.yml").value();

  std::atomic<bool> done = false;
  // The writer alternates between the two configurations forty times while this thread keeps
  // reading; done tells the reader loop when to stop.
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(cli::SaveTavroConfig(i % 2 == 0 ? SampleConfig() : big));
    done = true;
  });
  int reads = 0;
  while (!done) {
    // A read that fails, for example while no file is at the name, becomes "<unreadable>", which
    // equals neither text, so a moment with no file fails the assertion too.
    const std::string text = base::ReadFile("tavro-config.yml").value_or("<unreadable>");
    ASSERT_TRUE(text == small_text || text == big_text) << "read " << reads << " saw " << text.size() << " bytes";
    ++reads;
  }
  writer.join();
  EXPECT_EQ(Entries(), std::vector<std::string>{"tavro-config.yml"});  // no temporary left over
}

sdk::Sandbox SampleVM() {
  sdk::Sandbox vm;
  vm.JobId = "job-1";
  vm.PublicId = "vm-abc";
  vm.JobGroupId = "grp-9";
  vm.Url = "https://vm-abc.tavro.dev";
  return vm;
}

// Starts from the fields FromSandbox takes from the VM and overwrites the per-project ones;
// artifact and version are optional so that a test can tell an absent key from an empty one.
cli::SandboxFileData SampleRecord(std::string dataset, std::string config_path, std::optional<std::string> artifact,
                                  std::optional<std::string> version, std::string host, std::string config,
                                  std::string key) {
  auto data = cli::SandboxFileData::FromSandbox(SampleVM());
  data.Dataset = std::move(dataset);
  data.TavroConfigPath = std::move(config_path);
  data.ArtifactID = std::move(artifact);
  data.Version = std::move(version);
  data.SSHHost = std::move(host);
  data.SSHConfigPath = std::move(config);
  data.SSHPrivateKeyPath = std::move(key);
  return data;
}

// The first write pins the exact bytes: the key order, an empty tavro_config_path written as "",
// no job id line, and artifact_id and version left out entirely when they are nullopt.
TEST_F(ProjectFilesTest, SandboxFileLayout) {
  ASSERT_TRUE(cli::WriteSandboxFile(SampleRecord("default", "", std::nullopt, std::nullopt, "tavro-vm-abc",
                                    "/home/u/.tavro/ssh/config-vm-abc", "/home/u/.tavro/ssh/vm-abc")));
  EXPECT_EQ(ModeOf(work_.Path(".sandbox.yaml")), 0644u);
  EXPECT_EQ(base::ReadFile(work_.Path(".sandbox.yaml")).value(),
            "public_id: vm-abc\n"
            "job_group_id: grp-9\n"
            "url: https://vm-abc.tavro.dev\n"
            "dataset: default\n"
            "tavro_config_path: \"\"\n"
            "ssh_host: tavro-vm-abc\n"
            "ssh_config_path: /home/u/.tavro/ssh/config-vm-abc\n"
            "ssh_private_key_path: /home/u/.tavro/ssh/vm-abc\n");

  // Launched from an artifact whose version is empty: both keys are there. The earlier
  // file is replaced.
  ASSERT_TRUE(cli::WriteSandboxFile(SampleRecord("yes", "/p/tavro-config.yml", "art-1", "", "h", "c", "k")));
  // The second write replaces the first file; artifact_id and version now sit between
  // tavro_config_path and ssh_host, and the empty version is quoted.
  const std::string text = base::ReadFile(work_.Path(".sandbox.yaml")).value();
  EXPECT_NE(text.find("tavro_config_path: /p/tavro-config.yml\nartifact_id: art-1\nversion: \"\"\nssh_host: h\n"),
            std::string::npos)
      << text;
  // Values any YAML reader would take for something else stay strings.
  const YAML::Node node = YAML::Load(text);
  EXPECT_EQ(node["dataset"].as<std::string>(), "yes");
  EXPECT_EQ(node["version"].as<std::string>(), "");
}

// Removal succeeds when the file is already gone; a non-empty directory at the name makes both
// removal and writing fail, each with its own prefixed message.
TEST_F(ProjectFilesTest, RemoveSandboxFile) {
  ASSERT_TRUE(cli::WriteSandboxFile(SampleRecord("d", "", std::nullopt, std::nullopt, "h", "c", "k")));
  ASSERT_TRUE(cli::RemoveSandboxFile());
  EXPECT_FALSE(base::Exists(work_.Path(".sandbox.yaml")));
  EXPECT_TRUE(cli::RemoveSandboxFile());  // already gone by hand: fine

  // Writing a file inside .sandbox.yaml leaves a non-empty directory at that name, which neither
  // removal nor a write of the file can get past.
  work_.Write(".sandbox.yaml/inside", "x");  // something that cannot simply be removed
  auto r = cli::RemoveSandboxFile();
  ASSERT_FALSE(r);
  // rfind with a start position of 0 only matches at the beginning, so the check is whether the
  // message starts with the prefix.
  EXPECT_EQ(r.error().Message().rfind("failed to remove .sandbox.yaml: ", 0), 0u) << r.error().Message();

  auto w = cli::WriteSandboxFile(SampleRecord("d", "", std::nullopt, std::nullopt, "h", "c", "k"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message().rfind("failed to write .sandbox.yaml: ", 0), 0u) << w.error().Message();
}

// A cloned project may hold links where tavro writes its files: to ~/.bashrc, which a
// dataset named "$(...)" in .sandbox.yaml would turn into shell code, or to a directory
// elsewhere. Each write either replaces the link with a file of its own or refuses;
// what the link points at never changes.
TEST_F(ProjectFilesTest, NamesInTheProjectThatAreLinksAreNeverWrittenThrough) {
  // The link targets live in a separate temporary directory, outside the project, so the last
  // checks of each case can show that nothing reached through a link changed.
  TempDir outside;
  const std::string precious = outside.Write(".bashrc", "# the user's shell\n");
  const std::string elsewhere = outside.Path("states");
  ASSERT_TRUE(base::MkdirAll(elsewhere, 0755));
  work_.Write("tavro-config.yml", "service: shop\n");

  // kOwnFile means the write put a regular file of its own in place of the link; kRefused means
  // the link is left as it is and the error names it.
  enum class Outcome { kOwnFile, kRefused };
  struct Case {
    std::string name;
    std::string target;
    Outcome outcome;
    std::function<std::string()> write;  // the error text, empty when it succeeded
  };
  // Turns a Result<void> into the error text, or an empty string on success, so that every case
  // can report in the same form.
  const auto error_of = [](const base::Result<void>& r) { return r ? std::string() : r.error().Message(); };
  const std::vector<Case> cases = {
      {".sandbox.yaml", precious, Outcome::kOwnFile,
       [&] {
         // A dataset written as a shell command substitution: if this text went through the link
         // it would land in the linked .bashrc, so the case expects the link to be replaced by the
         // project's own file.
         return error_of(cli::WriteSandboxFile(
             SampleRecord("$(touch pwned)", "", std::nullopt, std::nullopt, "h", "c", "k")));
       }},
      {"setup_error.txt", precious, Outcome::kOwnFile,
       [] {
         // writeSetupError reports its failure as a PrintAboveMsg, whose text serves as this
         // case's error; when it succeeds no such message is sent and the case returns an empty
         // string.
         for (const auto& m : tui::CollectMessages(cli::writeSetupError("server text"))) {
           if (const auto* printed = m.As<tui::PrintAboveMsg>()) return printed->text;
         }
         return std::string();
       }},
      {"tavro_error.log", precious, Outcome::kRefused,
       [&] { return error_of(cli::logErrorToFile("tavro_error.log", "❌ Failed to start service")); }},
      {"states", elsewhere, Outcome::kRefused,
       [] {
         // SaveStateFile returns status lines rather than a Result; a first line starting with "❌"
         // counts as the error.
         const auto lines = cli::SaveStateFile({{"a", 1}}, "sbx-1", std::chrono::system_clock::now());
         return lines.at(0).starts_with("❌") ? lines.at(0) : std::string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = work_.Path(c.name);
    // A fresh link is made before each write; for "states" it points at a directory, for the
    // others at the file outside.
    ASSERT_EQ(::symlink(c.target.c_str(), at.c_str()), 0);
    const std::string error = c.write();
    struct stat st {};
    // lstat looks at the link itself and not at its target, which is what tells a replaced link
    // from one left in place.
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    if (c.outcome == Outcome::kOwnFile) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was not replaced by a file of its own";
    } else {
      EXPECT_NE(error.find(c.name + " is a symbolic link"), std::string::npos) << error;
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // Checked after every case whatever its outcome: the outside file keeps its text and the
    // outside directory stays empty.
    EXPECT_EQ(base::ReadFile(precious).value_or(""), "# the user's shell\n");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link or the file that replaced it, so that the next case starts without anything
    // at that name.
    ASSERT_TRUE(base::RemoveFile(at));
  }

  // The client's own line per API call goes nowhere through a link either.
  ASSERT_EQ(::symlink(precious.c_str(), work_.Path("tavro_error.log").c_str()), 0);
  // The test only checks that the file behind the tavro_error.log link still holds its original
  // text after this call.
  sdk::logAPICall("GET", "/api/x", 200, nullptr);
  EXPECT_EQ(base::ReadFile(precious).value_or(""), "# the user's shell\n");
}

// The project file is read like .env: a regular file of sensible size, or a clear error
// (a link to /dev/zero used to take memory without bound).
TEST_F(ProjectFilesTest, AProjectFileThatIsNoRegularFileOrTooLargeIsRefused) {
  // A link to /dev/zero would give endless bytes to a reader; the loader refuses it as not a
  // regular file.
  ASSERT_EQ(::symlink("/dev/zero", work_.Path("tavro-config.yml").c_str()), 0);
  auto zeros = cli::LoadTavroConfig();
  ASSERT_FALSE(zeros);
  EXPECT_EQ(zeros.error().Message(), "tavro-config.yml is not a regular file");

  ASSERT_TRUE(base::RemoveFile(work_.Path("tavro-config.yml")));
  // The filler alone is the size limit, and the other 17 bytes of text take the file just over it,
  // so the size check is tested at its edge.
  work_.Write("tavro-config.yml", "service: shop\n# " + std::string(cli::kMaxTavroConfigBytes, 'x') + "\n");
  auto huge = cli::LoadTavroConfig();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), "tavro-config.yml is larger than 4 MiB");
}

}  // namespace
}  // namespace tavro::testing
