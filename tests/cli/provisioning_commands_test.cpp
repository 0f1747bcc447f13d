// The provisioning commands against a scripted platform on loopback: what they send,
// the status lines they report, the result message of each phase, and where a phase
// fails or only warns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/provisioning.hpp"
#include "cli/screens/vm_config_form.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/codec.hpp"
#include "shell_fixture.hpp"
#include "support/scripted_http_server.hpp"

namespace tavro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

// An arbitrary value; each command must hand it back unchanged in its result message, which is
// what the origin checks below test.
constexpr cli::Origin kOrigin = 4242;

// Formats one server-sent event data line; the scripted stream bodies below are made by joining
// these.
std::string Data(const std::string& json) { return "data: " + json + "\n"; }
const std::string kConnected = Data(R"({"type":"connected"})");

// The whole body is written at once and the reply then ends, unlike the reply held open in the
// setup test.
ScriptedResponse Stream(std::string body) {
  return StreamReply([body = std::move(body)](StreamWriter& w) { w.Write(body); });
}

// Takes only the lines already queued and does not wait, so it is called after the command under
// test has finished.
Lines Drain(cli::StatusChannel& queue) {
  Lines out;
  while (auto line = queue.TryReceive()) out.push_back(std::move(*line));
  return out;
}

// A recognisable password so the tests can check that it is masked in the status lines and the
// printed payload but sent unmasked in the request body.
sdk::SimConfigDataset ConfigWithPassword() {
  auto config = cli::buildConfig(std::nullopt, 1, 512, 10240);
  config.Listeners = std::map<std::string, sdk::SimConfigListener>{
      {"db", {.Type = "db", .DbType = "postgresql", .DbPassword = "s3cret-pw"}}};
  return config;
}

// Each test gets its own HOME and working directory, so VM records, SSH keys and project files
// land in temporary directories, and a scripted server answers the client on loopback.
class ProvisioningCommandsTest : public ::testing::Test {
 protected:
  // Runs the command and returns its message of type T; if none comes the test fails and a default
  // T is returned so that the checks after it can still run.
  template <typename T>
  T Run(const tui::Cmd& cmd) {
    auto msg = Yields<T>(cmd);
    EXPECT_TRUE(msg.has_value());
    return msg.value_or(T{});
  }
  // Returns the body of the first recorded request to that path, parsed as JSON, and fails the
  // test when there is none.
  nlohmann::json LastBody(const std::string& path) const {
    for (const auto& r : server_.Requests()) {
      if (r.path == path) return nlohmann::json::parse(r.body);
    }
    ADD_FAILURE() << "no request to " << path;
    return nullptr;
  }
  bool Requested(const std::string& path) const {
    for (const auto& r : server_.Requests()) {
      if (r.path == path) return true;
    }
    return false;
  }
  // Every launch uses the dataset "base" and the shared printer, so anything printed ends up in
  // printed_.
  cli::SandboxLaunch Launch(sdk::SimConfigDataset config) {
    return cli::SandboxLaunch{client_, std::move(config), "base", std::nullopt, "", kOrigin, printer_};
  }
  static sdk::Sandbox Vm() {
    sdk::Sandbox vm;
    vm.PublicId = "pub-1";
    vm.JobGroupId = "grp-1";
    vm.CorrelationId = "corr-1";
    return vm;
  }
  // The VM as its creation recorded it (on disk too, unless `save` is false).
  cli::VMRecord Recorded(bool save = true) const {
    auto record = cli::NewVMRecord(Vm(), "sandbox", "base", "", work_.path(), std::nullopt, std::nullopt);
    if (save) {
      EXPECT_TRUE(cli::SaveVMRecord(record));
    }
    return record;
  }

  TempDir home_;
  TempDir work_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedCwd cwd_{work_.path()};
  ScriptedHttpServer server_;
  // Declared after server_, so the server already exists and has its base URL when the client is
  // built.
  std::shared_ptr<const sdk::TavroClient> client_ =
      sdk::NewClient("key", {sdk::WithBaseURL(server_.BaseURL()), sdk::WithRetryConfig({0, {}})});
  cli::StatusChannelPtr queue_ = cli::NewStatusChannel();
  std::vector<std::string> printed_;
  // Collects everything the command prints above the screen, so a test can count the prints and
  // search them for the password.
  tui::LinePrinter printer_ = [this](std::string text) { printed_.push_back(std::move(text)); };
};

// Covers a whole successful creation: the answered flag, the record saved with the provisioning
// state before the stream is followed, the fixed status lines with the password masked, and the
// request body with it unmasked.
TEST_F(ProvisioningCommandsTest, CreationReportsTheConfigMaskedAndFollowsProvisioning) {
  server_.Script("POST", "/public-build/vm/create",
                 {Reply(201, R"({"job_public_id":"pub-1","job_group_id":"grp-1","url":"u","status":"provisioning",)"
                             R"("correlation_id":"corr-1"})")});
  server_.Script("GET", "/public-build/events/corr-1",
                 {Stream(kConnected + Data(R"({"type":"complete","success":true,"message":"VM is ready"})"))});

  auto launch = Launch(ConfigWithPassword());
  // Starts false; the command has to set it, which the check on answered below tests.
  launch.answered = std::make_shared<std::atomic<bool>>(false);
  auto created = Run<cli::sandboxCreatedMsg>(cli::createSandbox(launch, queue_));

  EXPECT_FALSE(created.err);
  EXPECT_EQ(created.sandbox.PublicId, "pub-1");
  EXPECT_EQ(created.origin, kOrigin);
  EXPECT_TRUE(launch.answered->load());
  // Recorded before provisioning was followed, as the launch's working directory's VM.
  auto record = cli::LoadVMRecord("pub-1");
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_EQ(*record, created.record);
  EXPECT_EQ(record->JobGroupID, "grp-1");
  EXPECT_EQ(record->CorrelationID, "corr-1");
  EXPECT_EQ(record->Alias, "sandbox");
  EXPECT_EQ(record->ProjectDir, work_.path());
  EXPECT_EQ(record->State, cli::kVMStateProvisioning);
  EXPECT_FALSE(record->Resumable());
  const Lines lines = Drain(*queue_);
  // The first eight lines are fixed below, and at least one more line has to come from the event
  // stream.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "=== CREATE SANDBOX CONFIG ===");
  EXPECT_EQ(lines[1], "Dataset: base");
  EXPECT_THAT(lines[2], StartsWith("Config:\n{\n  \"compute\": {"));
  EXPECT_THAT(lines[2], HasSubstr("\"db_password\": \"********\""));
  EXPECT_EQ(lines[2].find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(Lines(lines.begin() + 3, lines.begin() + 8),
            (Lines{"=============================", "Creating VM via API...", "VM created (ID: pub-1)",
                   "Monitoring VM provisioning...", "[DEBUG] Monitoring correlation ID: corr-1"}));
  EXPECT_THAT(lines, ::testing::Contains("VM is ready"));
  EXPECT_FALSE(queue_->Closed()) << "the screen drops the creation queue itself";

  const auto body = LastBody("/public-build/vm/create");
  EXPECT_EQ(body["alias"], "sandbox");
  EXPECT_EQ(body["dataset"], "base");
  // 7200 is sent as sandbox_timeout although the launch never sets one.
  EXPECT_EQ(body["sandbox_timeout"], 7200);
  EXPECT_FALSE(body.contains("service"));
  EXPECT_EQ(body["tavro_dataset_config"]["listeners"]["db"]["db_password"], "s3cret-pw");
  // Exactly one print, the request payload, and the password does not appear in it.
  ASSERT_EQ(printed_.size(), 1u);
  EXPECT_THAT(printed_[0], HasSubstr("=== API REQUEST PAYLOAD ==="));
  EXPECT_EQ(printed_[0].find("s3cret-pw"), std::string::npos);
}

// A refused creation yields no VM, no record and a closed queue; a creation whose provisioning
// then fails returns the VM with the error wrapped twice and keeps its record.
TEST_F(ProvisioningCommandsTest, CreationFailures) {
  // Refused: no VM, the error as the service gave it, the queue closed.
  server_.Script("POST", "/public-build/vm/create", {Reply(400, R"({"error":"quota reached"})")});
  auto refused = Run<cli::sandboxCreatedMsg>(cli::createSandbox(Launch(cli::buildConfig(std::nullopt, 1, 512, 10240)), queue_));
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err->Message(), "API error (400): quota reached");
  EXPECT_TRUE(refused.sandbox.PublicId.empty());
  EXPECT_TRUE(queue_->Closed());
  EXPECT_TRUE(cli::LoadVMRecords().records.empty()) << "no VM, no record";

  // Created, then provisioning failed: the VM comes back with the wrapped error.
  server_.Script("POST", "/public-build/vm/create",
                 {Reply(201, R"({"job_public_id":"pub-2","job_group_id":"g","correlation_id":"corr-2"})")});
  server_.Script("GET", "/public-build/events/corr-2", {Stream(Data(R"({"type":"error","error":"no capacity"})"))});
  // A new queue, because the refused creation closed the fixture's queue.
  auto queue = cli::NewStatusChannel();
  auto failed = Run<cli::sandboxCreatedMsg>(cli::createSandbox(Launch(cli::buildConfig(std::nullopt, 1, 512, 10240)), queue));
  ASSERT_TRUE(failed.err);
  // The stream's error text is wrapped first as "operation error: ..." and then as "VM
  // provisioning failed: ...".
  EXPECT_EQ(failed.err->Message(), "VM provisioning failed: operation error: no capacity");
  EXPECT_EQ(failed.sandbox.PublicId, "pub-2");
  EXPECT_TRUE(cli::LoadVMRecord("pub-2")) << "recorded: the launch deletes it";
}

// An empty name and "Tavro Simulator" both give the alias "sandbox"; any other name is used as it
// is.
TEST_F(ProvisioningCommandsTest, TheAliasIsTheConfigurationsNameUnlessItIsGeneric) {
  for (const auto& [name, alias] : std::vector<std::pair<std::string, std::string>>{
           {"", "sandbox"}, {"Tavro Simulator", "sandbox"}, {"espocrm", "espocrm"}}) {
    sdk::SimConfigDataset config;
    config.Metadata.Name = name;
    EXPECT_EQ(cli::SandboxAlias(config), alias) << name;
  }
}

// Saving the configuration to tavro-config.yml is reported before creation starts, and creation is
// tried whatever the save gave; an existing file, whether it already has the dataset or is broken,
// is left byte for byte as it was.
TEST_F(ProvisioningCommandsTest, SaveConfigurationOutcomesComeFirstAndCreationGoesOn) {
  server_.Script("POST", "/public-build/vm/create", {Reply(400, R"({"error":"stop here"})")});
  const auto config = cli::buildConfig(std::nullopt, 1, 512, 10240);
  struct Case {
    std::string name;
    std::string file;  // "" for none
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {"a new file", "", "=== CREATE SANDBOX CONFIG ==="},
      {"a dataset of that name", "service: s\ndatasets:\n  base: {}\n",
       "⚠️  dataset 'base' already in tavro-config.yml, not saved"},
      {"a broken file", "datasets: [\n", "⚠️  tavro-config.yml not saved: yaml: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveFile(work_.Path("tavro-config.yml"));
    if (!c.file.empty()) work_.Write("tavro-config.yml", c.file);
    auto queue = cli::NewStatusChannel();
    auto created = Run<cli::sandboxCreatedMsg>(
        cli::createSandbox(Launch(config), queue, cli::ConfigSave{"base", config, ""}));
    EXPECT_EQ(created.err->Message(), "API error (400): stop here") << "the creation is still attempted";
    const Lines lines = Drain(*queue);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], StartsWith(c.first_line));
    const std::string kept = base::ReadFile(work_.Path("tavro-config.yml")).value_or("");
    if (c.file.empty()) {
      // A new file gets the service "my-service" and the one dataset under the name given to
      // ConfigSave.
      EXPECT_EQ(kept, sdk::EncodeYAML(sdk::TavroConfig{"my-service", {{"base", config}}}));
    } else {
      EXPECT_EQ(kept, c.file);
    }
  }
}

// When the setup answer names a correlation id the command follows that stream; a stream that is
// unknown or runs past its time only gives a warning, while an error event or a refused call fails
// the setup.
TEST_F(ProvisioningCommandsTest, SetupFollowsTheSetupStreamWhenTheAnswerNamesIt) {
  const std::string setup = "/public-build/vm/pub-1/setup-sandbox";
  const std::string events = "/public-build/events/corr-s";
  struct Case {
    std::string name;
    ScriptedResponse answer;
    std::vector<ScriptedResponse> stream;  // none: the stream must not be asked for
    std::string outcome;                   // "ok" or the error text
    std::string warning;                   // a "⚠️" line expected, or ""
  };
  // The answer shared by the cases that expect the stream to be asked for.
  const ScriptedResponse named = Reply(202, R"({"correlation_id":"corr-s"})");
  const std::vector<Case> cases = {
      {"completes", named,
       {Stream(kConnected + Data(R"({"type":"complete","success":true,"message":"Sandbox ready"})"))}, "ok", ""},
      {"fails late", named, {Stream(kConnected + Data(R"({"type":"error","error":"dataset broken"})"))},
       "operation error: dataset broken", ""},
      {"stream unknown", named, {Reply(404, "no such operation", "text/plain")}, "ok",
       "⚠️  Sandbox setup not confirmed: SSE connection failed (404): no such operation"},
      {"stream outlives its time", named,
       {StreamReply([](StreamWriter& w) {
         w.Write(kConnected);
         // The stream stays open past the 300 ms the command is given below, which is what brings
         // out the read-error warning.
         w.HoldOpenUntilGone();
       })},
       "ok", "⚠️  Sandbox setup not confirmed: error reading SSE stream: "},
      {"answer names no operation", Reply(202, ""), {}, "ok", ""},
      {"refused", Reply(400, R"({"error":"bad dataset"})"), {}, "bad dataset", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.Script("POST", setup, {c.answer});
    if (!c.stream.empty()) server.Script("GET", events, c.stream);
    auto client = sdk::NewClient("key", {sdk::WithBaseURL(server.BaseURL()), sdk::WithRetryConfig({0, {}})});
    auto queue = cli::NewStatusChannel();

    // The 300 ms limit only matters for the case whose stream is held open.
    auto done = Run<cli::sandboxSetupCompleteMsg>(cli::setupSandboxFromConfig(
        client, Recorded(), cli::buildConfig(std::nullopt, 1, 512, 10240), "base", queue, kOrigin,
        std::chrono::milliseconds(300)));

    EXPECT_EQ(done.origin, kOrigin);
    EXPECT_EQ(done.err ? done.err->Message() : "ok", c.outcome);
    EXPECT_TRUE(queue->Closed());
    const Lines lines = Drain(*queue);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{"Setting up sandbox environment...", "Generating SSH key pair...", "Calling setup-sandbox API..."}));
    bool requested_stream = false;
    // Whether the stream was asked for has to match whether the case scripted one.
    for (const auto& r : server.Requests()) requested_stream |= r.path == events;
    EXPECT_EQ(requested_stream, !c.stream.empty());
    if (!c.warning.empty()) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(c.warning); }))
          << ::testing::PrintToString(lines);
    }
    // The SSH files are the VM's from the moment they exist: in its record, and named by
    // a failure too, so that the launch's clean-up removes them.
    auto record = cli::LoadVMRecord("pub-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->SSHHost, done.sshHost);
    EXPECT_EQ(record->SSHConfigPath, done.sshConfigPath);
    EXPECT_EQ(record->SSHPrivateKeyPath, done.sshPrivateKeyPath);
    EXPECT_EQ(record->SSHUser, "tavro");
    EXPECT_FALSE(done.sshHost.empty());
    // The checks after this only apply to setups that succeeded.
    if (c.outcome != "ok") continue;
    EXPECT_EQ(done.sshURL, "root@pub-1");
    EXPECT_EQ(lines.back(), "SSH configured: ssh -F " + done.sshConfigPath + " " + done.sshHost);
    // The platform got the public key of the pair on disk, for the user tavro.
    const std::string public_key = base::ReadFile(done.sshPrivateKeyPath + ".pub").value_or("?");
    std::string sent;
    for (const auto& r : server.Requests()) {
      if (r.path == setup) sent = nlohmann::json::parse(r.body)["ssh_public_key"];
    }
    // The public key file ends with a newline that the request does not carry, hence the added
    // "\n".
    EXPECT_EQ(sent + "\n", public_key);
    EXPECT_THAT(base::ReadFile(done.sshConfigPath).value_or(""), HasSubstr("    User tavro\n"));
  }
}

// A plain file where ~/.tavro should be makes generating the key pair fail, so both setup paths
// fail before any request reaches the server.
TEST_F(ProvisioningCommandsTest, SetupFailsBeforeTheAPIWhenNoKeyPairCanBeMade) {
  home_.Write(".tavro", "a file where the directory belongs");
  auto done = Run<cli::sandboxSetupCompleteMsg>(cli::setupSandboxFromConfig(
      client_, Recorded(false), cli::buildConfig(std::nullopt, 1, 512, 10240), "base", queue_, kOrigin));
  ASSERT_TRUE(done.err);
  EXPECT_TRUE(done.sshHost.empty());
  EXPECT_THAT(done.err->Message(), StartsWith("failed to setup SSH: failed to generate SSH key pair: "));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(queue_->Closed());

  // The artifact path reports the same key failure under its own prefix.
  auto artifact = Run<cli::sandboxSetupCompleteMsg>(cli::setupSSHForArtifact(client_, Recorded(false), cli::NewStatusChannel(), kOrigin));
  ASSERT_TRUE(artifact.err);
  EXPECT_THAT(artifact.err->Message(), StartsWith("SSH config setup failed: failed to generate SSH key pair: "));
}

// A 403, and a 400 whose detail says the call is only for authorized organizations, both end in
// success with a warning line; a 500 fails the setup.
TEST_F(ProvisioningCommandsTest, ArtifactSetupAsksForRootAccessAndToleratesARefusalForLackOfRights) {
  const std::string root = "/public-build/vm/pub-1/setup-root-access";
  struct Case {
    ScriptedResponse answer;
    std::string outcome;
    std::string line;  // the line before "✓ VM ready!"
  };
  const std::vector<Case> cases = {
      {Reply(200, R"({"status":"ok"})"), "ok", "Root SSH access configured"},
      {Reply(403, R"({"detail":"forbidden"})"), "ok",
       "⚠️  Root SSH setup not available (requires authorized organization)"},
      {Reply(400, R"({"detail":"only for authorized organizations"})"), "ok",
       "⚠️  Root SSH setup not available (requires authorized organization)"},
      {Reply(500, "down"), "root SSH setup failed: API error (500): down", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome + " " + c.line);
    server_.Script("POST", root, {c.answer});
    auto queue = cli::NewStatusChannel();
    auto done = Run<cli::sandboxSetupCompleteMsg>(cli::setupSSHForArtifact(client_, Recorded(), queue, kOrigin));
    EXPECT_EQ(done.err ? done.err->Message() : "ok", c.outcome);
    const Lines lines = Drain(*queue);
    // The artifact path never calls setup-sandbox, whatever the root-access answer was.
    EXPECT_FALSE(Requested("/public-build/vm/pub-1/setup-sandbox"));
    if (c.outcome != "ok") continue;
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Configuring SSH access...");
    EXPECT_EQ(lines[1], "SSH configured: ssh -F " + done.sshConfigPath + " " + done.sshHost);
    // The last three lines are the root-access step, its outcome line, and the ready line.
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"Setting up root SSH access...", c.line, "✓ VM ready!"}));
    EXPECT_EQ(done.sshURL, "root@pub-1");
    // The artifact path writes its SSH config for root, unlike the dataset setup, which writes it
    // for tavro.
    EXPECT_THAT(base::ReadFile(done.sshConfigPath).value_or(""), HasSubstr("    User root\n"));
    EXPECT_EQ(LastBody(root)["timeout"], 60);
  }
}

// Deleting the VM of a failed launch keeps everything when the platform refuses and removes the
// key pair, the config and the record once it agrees; writeSetupError then writes its file, or
// prints an error when it cannot.
TEST_F(ProvisioningCommandsTest, TheVMOfAFailedLaunchIsDeletedWithItsFilesAndTheErrorFileWritten) {
  // A setup that made the SSH files and then failed.
  server_.Script("POST", "/public-build/vm/pub-1/setup-sandbox", {Reply(400, R"({"error":"bad dataset"})")});
  auto setup = Run<cli::sandboxSetupCompleteMsg>(cli::setupSandboxFromConfig(
      client_, Recorded(), cli::buildConfig(std::nullopt, 1, 512, 10240), "base", queue_, kOrigin));
  ASSERT_TRUE(setup.err);
  ASSERT_TRUE(base::Exists(setup.sshPrivateKeyPath));

  // Refused: everything that reaches the VM stays, for a later close.
  server_.Script("DELETE", "/public-build/vm/pub-1", {Reply(409, R"({"detail":"busy"})"), Reply(204, "")});
  auto refused = Run<cli::launchVMDeletedMsg>(cli::deleteLaunchedVM(client_, setup.record, kOrigin));
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err->Message(), R"(failed to delete VM (409): {"detail":"busy"})");
  // After the refusal the key and the record are still there, so a later close can still reach the
  // VM.
  EXPECT_TRUE(base::Exists(setup.sshPrivateKeyPath));
  EXPECT_TRUE(cli::LoadVMRecord("pub-1"));

  auto deleted = Run<cli::launchVMDeletedMsg>(cli::deleteLaunchedVM(client_, setup.record, kOrigin));
  EXPECT_EQ(deleted.publicID, "pub-1");
  EXPECT_FALSE(deleted.err);
  for (const auto& path : {setup.sshPrivateKeyPath, setup.sshPrivateKeyPath + ".pub", setup.sshConfigPath}) {
    EXPECT_FALSE(base::Exists(path)) << path;
  }
  EXPECT_TRUE(cli::LoadVMRecords().records.empty());

  // When the error file can be written, nothing is printed above the screen.
  for (const auto& m : tui::CollectMessages(cli::writeSetupError("boom"))) EXPECT_FALSE(m.Is<tui::PrintAboveMsg>());
  EXPECT_EQ(base::ReadFile(work_.Path("setup_error.txt")).value_or(""), "Sandbox setup failed: boom");

  ASSERT_TRUE(base::RemoveFile(work_.Path("setup_error.txt")));
  // A directory at the file's name makes the write fail, which is reported as a PrintAboveMsg.
  ASSERT_TRUE(base::MkdirAll(work_.Path("setup_error.txt"), 0755));
  auto printed = Yields<tui::PrintAboveMsg>(cli::writeSetupError("boom"));
  ASSERT_TRUE(printed);
  EXPECT_THAT(printed->text, StartsWith("Error creating error file: "));
}

}  // namespace
}  // namespace tavro::testing
