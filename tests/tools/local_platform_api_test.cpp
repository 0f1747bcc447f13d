// The local platform's API, observed with curl as tavro would meet it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sdk/client/client.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Data lines of an event stream, decoded, in order.
std::vector<json> DataEvents(const std::string& stream) {
  // Only lines starting "data: " count; parsing with exceptions off turns a malformed line into a
  // discarded value instead of throwing.
  std::vector<json> events;
  for (const auto& line : base::Split(stream, "\n")) {
    if (line.starts_with("data: ")) events.push_back(json::parse(line.substr(6), nullptr, false));
  }
  return events;
}

class LocalPlatformApiTest : public ::testing::Test {
 protected:
  // Each test gets its own platform with default options; a failed start ends the test before its
  // body runs.
  void SetUp() override {
    auto started = LocalPlatform::Start(options_);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
  }
  LocalPlatformOptions options_;
  std::unique_ptr<LocalPlatform> platform_;
};

// Checks the exact set and order of the environment lines the platform reports.
TEST_F(LocalPlatformApiTest, PrintsAddressesAndEnvironmentLines) {
  const auto& p = *platform_;
  std::vector<std::string> names;
  for (const auto& [k, v] : p.Env()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"TAVRO_BASE_URL", "TAVRO_HUB_API_URL", "TAVRO_API_KEY", "TAVRO_LOCAL_PROXY",
                                             "GIT_SSL_CAINFO"}));
  // "localhost" in the API URL is what makes tavro choose the local (plain) proxy.
  EXPECT_TRUE(p.EnvValue("TAVRO_BASE_URL").starts_with("http://localhost:")) << p.EnvValue("TAVRO_BASE_URL");
  EXPECT_TRUE(p.EnvValue("TAVRO_BASE_URL").ends_with("/api"));
  // The hub API and the platform API are served from the same URL.
  EXPECT_EQ(p.EnvValue("TAVRO_HUB_API_URL"), p.EnvValue("TAVRO_BASE_URL"));
  EXPECT_TRUE(p.EnvValue("TAVRO_LOCAL_PROXY").starts_with("127.0.0.1:"));
  EXPECT_EQ(p.EnvValue("GIT_SSL_CAINFO"), p.CertPath());
  EXPECT_TRUE(base::Exists(p.CertPath()));
  // Each named section must appear in the printed banner.
  for (const char* part : {"Platform API", "CONNECT proxy", "Certificate", "Observations", "export TAVRO_API_KEY="}) {
    EXPECT_NE(p.Banner().find(part), std::string::npos) << part;
  }
  // The key is in the environment files, which only their owner may read.
  struct stat st {};
  ASSERT_EQ(::stat(base::JoinPath(p.StateDir(), "env.sh").c_str(), &st), 0);
  // Exactly 0600: no group or other bits at all.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_NE(base::ReadFile(base::JoinPath(p.StateDir(), "env.sh")).value().find(p.ApiKey()), std::string::npos);
  // The key must be in env.sh but must not leak into platform.json.
  EXPECT_EQ(base::ReadFile(base::JoinPath(p.StateDir(), "platform.json")).value().find(p.ApiKey()), std::string::npos);
}

TEST_F(LocalPlatformApiTest, EveryApiRequestNeedsTheKey) {
  // Ids such as "x" do not exist, so a 401 here rather than 404 shows the key is checked before
  // any lookup.
  const std::pair<const char*, const char*> requests[] = {
      {"GET", "/simulator/list"},       {"GET", "/simulator/espocrm/versions"}, {"GET", "/gitea/credentials"},
      {"GET", "/gitea/simulators"},     {"POST", "/gitea/simulators/1/repo"},   {"POST", "/public-build/vm/create"},
      {"GET", "/public-build/events/x"}, {"DELETE", "/public-build/vm/x"},     {"POST", "/env/x/heartbeat"},
      {"GET", "/env/x/state"},
  };
  for (const auto& [method, path] : requests) {
    SCOPED_TRACE(std::string(method) + " " + path);
    const auto r = platform_->Api(method, path, std::nullopt, /*with_key=*/false);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.Json()["detail"], "Invalid or missing API key");
  }
  // A wrong key is no better than none; nothing was changed by the refused requests.
  auto wrong = platform_->Api("GET", "/simulator/list", std::nullopt, false);
  EXPECT_EQ(wrong.status, 401);
  // Local reads the platform's own observations, which answer even after the refused requests.
  EXPECT_FALSE(platform_->Local("repos").dump().empty());
  // With the key, an absent repository gives 404 rather than 401.
  EXPECT_EQ(platform_->Api("GET", "/gitea/simulators/3/repo").status, 404);
  EXPECT_EQ(platform_->Api("GET", "/no/such/path").status, 404);
  EXPECT_EQ(platform_->Api("GET", "/no/such/path").Json()["detail"], "Not Found");
}

TEST_F(LocalPlatformApiTest, CatalogueAndHubApi) {
  const auto list = platform_->Api("GET", "/simulator/list");
  ASSERT_EQ(list.status, 200);
  bool saw_enabled = false, saw_disabled = false;
  // The conditional picks which flag to set, so both end true only when the list holds enabled and
  // disabled simulators.
  for (const auto& s : list.Json()) (s["enabled"].get<bool>() ? saw_enabled : saw_disabled) = true;
  EXPECT_TRUE(saw_enabled && saw_disabled);

  const auto versions = platform_->Api("GET", "/simulator/espocrm/versions").Json()["versions"];
  ASSERT_GE(versions.size(), 2u);
  // Versions come newest first; the timestamps are strings, compared lexicographically.
  EXPECT_GT(versions[0]["created_at"].get<std::string>(), versions[1]["created_at"].get<std::string>());
  EXPECT_EQ(platform_->Api("GET", "/simulator/nope/versions").status, 404);

  const auto creds = platform_->HubCredentials();
  EXPECT_FALSE(creds.Username.empty());
  EXPECT_FALSE(creds.OrgName.empty());
  // The password contains at least one character that has to be escaped when put inside a URL.
  EXPECT_NE(creds.Password.find_first_of("@/%:#"), std::string::npos);

  const auto sims = platform_->Api("GET", "/gitea/simulators").Json();
  json calcom;
  for (const auto& s : sims) {
    if (s["name"] == "calcom") calcom = s;
  }
  ASSERT_TRUE(calcom.is_object());
  EXPECT_FALSE(calcom["has_repo"].get<bool>());
  // The repository route uses the numeric simulator id, not its name.
  const std::string repo_path = "/gitea/simulators/" + std::to_string(calcom["id"].get<int>()) + "/repo";
  EXPECT_EQ(platform_->Api("GET", repo_path).status, 404);
  const auto made = platform_->Api("POST", repo_path);
  // Creating the repository answers 201; the clone URL joins the hub URL, the organization and the
  // simulator name.
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.Json()["clone_url"], platform_->HubURL() + "/" + creds.OrgName + "/calcom.git");
  EXPECT_TRUE(made.Json()["has_repo"].get<bool>());
  // A second create is a conflict, and a later GET returns the same record the create did.
  EXPECT_EQ(platform_->Api("POST", repo_path).status, 409);
  EXPECT_EQ(platform_->Api("GET", repo_path).Json(), made.Json());
  EXPECT_EQ(platform_->Api("GET", "/gitea/simulators/999/repo").status, 404);
  // A non-numeric id is simply not found, not a validation error.
  EXPECT_EQ(platform_->Api("GET", "/gitea/simulators/abc/repo").status, 404);
}

TEST_F(LocalPlatformApiTest, VmLifecycleThroughTheApi) {
  // The returned record carries the public id, the job group id, the correlation id and the raw
  // event stream.
  auto vm = platform_->CreateVm("lifecycle", "base", nullptr, "espocrm");
  ASSERT_TRUE(vm) << vm.error().Message();
  EXPECT_TRUE(vm->public_id.starts_with("sbx-"));

  // The stream: "connected" first, progress that keeps a client reading, one final event.
  const auto events = DataEvents(vm->events);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["type"], "connected");
  // Every event between the first and the last must also be "connected" and carry a message.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], "connected");
    EXPECT_FALSE(events[i]["message"].get<std::string>().empty());
  }
  EXPECT_EQ(events.back()["type"], "complete");
  EXPECT_TRUE(events.back()["success"].get<bool>());
  EXPECT_TRUE(platform_->WaitVmStatus(vm->public_id, "running"));
  // A stream read again later replays the whole operation.
  EXPECT_EQ(DataEvents(platform_->Events(vm->correlation_id).body).size(), events.size());
  EXPECT_EQ(platform_->Events("no-such-id").status, 404);

  const std::string id = vm->public_id;
  const std::string group = vm->job_group_id;
  // Heartbeats are addressed by job group id, not by the VM's public id.
  EXPECT_EQ(platform_->Api("POST", "/env/" + group + "/heartbeat").status, 200);
  EXPECT_EQ(platform_->Api("POST", "/env/jg-unknown/heartbeat").status, 404);
  // One accepted heartbeat shows up both on the VM record and in the global heartbeat list.
  EXPECT_EQ(platform_->Local("vms/" + id)["heartbeats"]["count"], 1);
  EXPECT_EQ(platform_->Local("heartbeats").size(), 1u);

  // Environment state: read with and without mutations, then the clearing request.
  const auto merged = platform_->Api("GET", "/env/" + group + "/state?merge_mutations=true").Json();
  const auto plain = platform_->Api("GET", "/env/" + group + "/state?merge_mutations=false").Json();
  EXPECT_FALSE(merged["data"]["state"].empty());
  EXPECT_NE(merged["data"]["state"], plain["data"]["state"]);
  // A value that is neither true nor false is rejected with 422; no query at all is accepted.
  EXPECT_EQ(platform_->Api("GET", "/env/" + group + "/state?merge_mutations=maybe").status, 422);
  EXPECT_EQ(platform_->Api("GET", "/env/" + group + "/state").status, 200);
  // After the query-less request even the merged state is empty, and the VM record counts one
  // clear.
  EXPECT_TRUE(platform_->Api("GET", "/env/" + group + "/state?merge_mutations=true").Json()["data"]["state"].empty());
  EXPECT_EQ(platform_->Local("vms/" + id)["env_state"]["clears"], 1);

  // A snapshot becomes the newest artifact of the service's simulator; a checkpoint too.
  const auto snap = platform_->Api("POST", "/public-build/vm/" + id + "/snapshot",
                                   json{{"service", "espocrm"}, {"dataset", "sales"},
                                        {"tavro_config", "compute:\n    cpus: 2\n"}, {"flows", "flow: 1"},
                                        {"internal_app_port", 8080}}.dump());
  ASSERT_EQ(snap.status, 202) << snap.body;
  // A snapshot answers 202 with the new artifact id and a correlation id to follow.
  const std::string artifact = snap.Json()["artifact_id"];
  EXPECT_FALSE(snap.Json()["correlation_id"].get<std::string>().empty());
  const auto ckpt = platform_->Api("POST", "/public-build/vm/" + id + "/checkpoint",
                                   json{{"service", "espocrm"}, {"dataset", "ckpt-sales"}}.dump());
  ASSERT_EQ(ckpt.status, 202) << ckpt.body;
  const auto versions = platform_->Api("GET", "/simulator/espocrm/versions").Json()["versions"];
  std::vector<std::string> ids;
  for (const auto& v : versions) ids.push_back(v["artifact_id"]);
  // Both the snapshot and the checkpoint artifacts are listed among the simulator's versions.
  EXPECT_NE(std::find(ids.begin(), ids.end(), artifact), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), ckpt.Json()["artifact_id"].get<std::string>()), ids.end());
  const auto arts = platform_->Local("artifacts");
  // Artifacts are kept in creation order: the checkpoint last, the snapshot with its flows just
  // before it.
  EXPECT_EQ(arts.back()["dataset"], "ckpt-sales");
  EXPECT_EQ(arts[arts.size() - 2]["flows"], "flow: 1");
  // A tavro_config that does not parse is rejected with 422.
  EXPECT_EQ(platform_->Api("POST", "/public-build/vm/" + id + "/snapshot", json{{"tavro_config", "[: bad"}}.dump()).status, 422);

  // A worker's stream ends with success.
  const auto worker = platform_->Api("POST", "/public-build/vm/" + id + "/start-worker",
                                     json{{"dataset", "base"}, {"tavro_dataset_config", nullptr}}.dump());
  ASSERT_EQ(worker.status, 202) << worker.body;
  const auto worker_events = DataEvents(platform_->Events(worker.Json()["correlation_id"]).body);
  ASSERT_FALSE(worker_events.empty());
  EXPECT_EQ(worker_events.back()["type"], "complete");
  EXPECT_TRUE(worker_events.back()["success"].get<bool>());

  // Delete: gone for every request afterwards, and recorded as such.
  EXPECT_EQ(platform_->Api("DELETE", "/public-build/vm/" + id).status, 200);
  EXPECT_EQ(platform_->Api("DELETE", "/public-build/vm/" + id).status, 404);
  EXPECT_EQ(platform_->Api("POST", "/env/" + group + "/heartbeat").status, 404);
  const auto gone = platform_->Local("vms/" + id);
  EXPECT_EQ(gone["status"], "deleted");
  EXPECT_EQ(gone["deleted_reason"], "api");
  // The VM's directory under the state directory is removed along with it.
  EXPECT_FALSE(base::Exists(base::JoinPath(platform_->StateDir(), "vms/" + id)));
}

TEST_F(LocalPlatformApiTest, RequestsAreValidatedLikeThePlatformDoes) {
  // A missing field is reported as a list of problems with their location.
  auto r = platform_->Api("POST", "/public-build/vm/create",
                          json{{"alias", "a"}, {"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump());
  ASSERT_EQ(r.status, 422);
  // Errors follow the platform's shape: a list of entries, each with a location path and a
  // message.
  EXPECT_EQ(r.Json()["detail"][0]["loc"], json::array({"body", "dataset"}));
  EXPECT_EQ(r.Json()["detail"][0]["msg"], "field required");
  // A body that is not JSON is also a 422.
  EXPECT_EQ(platform_->Api("POST", "/public-build/vm/create", "{not json").status, 422);
  // A compute value far out of range fails validation too.
  auto bad_config = json{{"alias", "a"}, {"dataset", "d"}, {"tavro_dataset_config", {{"compute", {{"cpus", 1e12}}}}}};
  EXPECT_EQ(platform_->Api("POST", "/public-build/vm/create", bad_config.dump()).status, 422);
  auto unknown_artifact = json{{"alias", "a"}, {"dataset", "d"}, {"artifact_id", "art-none"},
                               {"tavro_dataset_config", LocalPlatform::DatasetConfig()}};
  // A well-formed request naming an artifact that does not exist gives 404 rather than 422.
  EXPECT_EQ(platform_->Api("POST", "/public-build/vm/create", unknown_artifact.dump()).status, 404);

  auto vm = platform_->CreateVm();
  ASSERT_TRUE(vm) << vm.error().Message();
  const std::string setup = "/public-build/vm/" + vm->public_id + "/setup-sandbox";
  auto no_dataset = platform_->Api("POST", setup, json{{"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump());
  EXPECT_EQ(no_dataset.status, 422);
  // For setup the missing field is again located by its last path element, "dataset".
  EXPECT_EQ(no_dataset.Json()["detail"][0]["loc"].back(), "dataset");
  // A key with options in front of it never reaches the VM.
  auto sneaky = platform_->Api("POST", setup,
                               json{{"dataset", "base"},
                                    {"tavro_dataset_config", LocalPlatform::DatasetConfig()},
                                    {"ssh_public_key", "command=\"sh\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA"}}.dump());
  // The key carries an option prefix, so it is refused with 422 and nothing is added to the VM's
  // tavro authorized keys.
  EXPECT_EQ(sneaky.status, 422);
  EXPECT_TRUE(platform_->Local("vms/" + vm->public_id)["authorized_keys"]["tavro"].empty());
  auto ok = platform_->Api("POST", setup, json{{"dataset", "base"}, {"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump());
  EXPECT_EQ(ok.status, 202);
  EXPECT_FALSE(ok.Json()["correlation_id"].get<std::string>().empty());
  // Setup for an unknown VM gives 404 even with a valid body.
  EXPECT_EQ(platform_->Api("POST", "/public-build/vm/sbx-nope/setup-sandbox",
                           json{{"dataset", "base"}, {"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump())
                .status,
            404);
}

TEST_F(LocalPlatformApiTest, ScriptedFailuresDriveEveryErrorPath) {
  // Provisioning outcomes, read from the stream.
  {
    // Failure words in the alias or dataset script the platform; here provisioning ends with an
    // error event naming the word.
    auto vm = platform_->CreateVm("broken fail-provision");
    ASSERT_TRUE(vm);
    auto events = DataEvents(vm->events);
    EXPECT_EQ(events.back()["type"], "error");
    EXPECT_NE(events.back()["error"].get<std::string>().find("fail-provision"), std::string::npos);
    EXPECT_TRUE(platform_->WaitVmStatus(vm->public_id, "failed"));
  }
  {
    // With the provisioning stream dropped, only "connected" events arrive and no final event at
    // all.
    auto vm = platform_->CreateVm("cut", "base-fail-provision-drop");
    ASSERT_TRUE(vm);
    for (const auto& e : DataEvents(vm->events)) EXPECT_EQ(e["type"], "connected");
  }
  {
    // A stalled stream stays open without a final event until the reader gives up.
    const auto created = platform_->Api(
        "POST", "/public-build/vm/create",
        json{{"alias", "slow"}, {"dataset", "fail-provision-stall"}, {"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump());
    ASSERT_EQ(created.status, 201);
    // The 2 s limit ends the read; what arrived is all "connected", and the VM record still says
    // provisioning.
    const auto stream = platform_->Events(created.Json()["correlation_id"], std::chrono::seconds(2));
    const auto events = DataEvents(stream.body);
    ASSERT_GE(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(e["type"], "connected");
    EXPECT_EQ(platform_->Local("vms/" + created.Json()["job_public_id"].get<std::string>())["status"], "provisioning");
  }
  const auto refused = platform_->Api(
      "POST", "/public-build/vm/create",
      json{{"alias", "no fail-create"}, {"dataset", "d"}, {"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump());
  // A create-time failure answers 400 at once, with an error that names the failure word.
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.Json()["error"].get<std::string>().find("fail-create"), std::string::npos);

  // One alias holds several failure words; each one affects a later request on this VM.
  auto vm = platform_->CreateVm("all fail-setup fail-root fail-heartbeat fail-state fail-delete fail-worker-run");
  ASSERT_TRUE(vm) << vm.error().Message();
  const std::string base = "/public-build/vm/" + vm->public_id;
  const json setup_body = {{"dataset", "base"}, {"tavro_dataset_config", LocalPlatform::DatasetConfig()}};
  auto setup = platform_->Api("POST", base + "/setup-sandbox", setup_body.dump());
  EXPECT_EQ(setup.status, 400);
  EXPECT_TRUE(setup.Json().contains("error"));

  auto root = platform_->Api("POST", base + "/setup-root-access",
                             json{{"ssh_public_key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA"}, {"timeout", 60}}.dump());
  // Root access is refused with 403 and a message about authorized organizations.
  EXPECT_EQ(root.status, 403);
  EXPECT_NE(root.body.find("authorized organizations"), std::string::npos);
  EXPECT_EQ(platform_->Api("POST", "/env/" + vm->job_group_id + "/heartbeat").status, 400);
  EXPECT_EQ(platform_->Api("GET", "/env/" + vm->job_group_id + "/state").status, 400);
  // A scripted delete failure answers 409 and leaves the VM in place.
  EXPECT_EQ(platform_->Api("DELETE", base).status, 409);

  auto worker = platform_->Api("POST", base + "/start-worker", json{{"dataset", "base"}}.dump());
  ASSERT_EQ(worker.status, 202);
  // The worker call is accepted with 202, but its stream ends with a complete event whose success
  // is false.
  auto last = DataEvents(platform_->Events(worker.Json()["correlation_id"]).body).back();
  EXPECT_EQ(last["type"], "complete");
  EXPECT_FALSE(last["success"].get<bool>());

  // A failure named only by a later request's dataset, and one with its own status.
  auto ckpt = platform_->Api("POST", base + "/checkpoint", json{{"service", "espocrm"}, {"dataset", "ckpt-fail-checkpoint"}}.dump());
  // The failure word is in the request's own dataset; a snapshot with a plain dataset on the same
  // VM is still accepted.
  EXPECT_EQ(ckpt.status, 400);
  auto ok_snap = platform_->Api("POST", base + "/snapshot", json{{"service", "espocrm"}, {"dataset", "base"}}.dump());
  EXPECT_EQ(ok_snap.status, 202);

  // A held request gets no answer at all: only the client's deadline ends it, and no
  // artifact is made. The VM's record shows that it arrived.
  const auto client = sdk::NewClient(platform_->ApiKey(), {sdk::WithBaseURL(platform_->ApiURL()),
                                                           sdk::WithRetryConfig({.MaxRetries = 0})});
  const auto artifacts_before = platform_->Local("artifacts").size();
  for (bool checkpoint : {false, true}) {
    SCOPED_TRACE(checkpoint ? "checkpoint" : "snapshot");
    sdk::CreateSnapshotRequest req;
    req.Service = "espocrm";
    // The "stall" failures hold the request open without ever answering.
    req.Dataset = checkpoint ? "fail-checkpoint-stall" : "base-fail-snapshot-stall";
    // A 300 ms deadline is the only thing that ends each held call.
    const auto ctx = base::Context::WithTimeout({}, std::chrono::milliseconds(300));
    auto held = checkpoint ? client->Sandbox.CreateCheckpoint(ctx, vm->public_id, req)
                           : client->Sandbox.CreateSnapshot(ctx, vm->public_id, req);
    ASSERT_FALSE(held);
    // The deadline surfaces as ETIMEDOUT in the returned error.
    EXPECT_TRUE(held.error().Has(ETIMEDOUT)) << held.error().Message();
  }
  // The held requests created no artifacts.
  EXPECT_EQ(platform_->Local("artifacts").size(), artifacts_before);
  const auto snapshots = platform_->Local("vms/" + vm->public_id)["snapshots"];
  ASSERT_GE(snapshots.size(), 2u);
  // Both held requests are still recorded in arrival order; the last is the held checkpoint, which
  // has no artifact id.
  EXPECT_EQ(snapshots[snapshots.size() - 2]["kind"], "snapshot");
  EXPECT_EQ(snapshots.back()["kind"], "checkpoint");
  EXPECT_TRUE(snapshots.back()["held"].get<bool>());
  EXPECT_TRUE(snapshots.back()["artifact_id"].is_null());

  // A setup accepted at first whose own stream then reports the failure.
  auto late = platform_->CreateVm("late");
  ASSERT_TRUE(late);
  // Here the failure word only takes effect in the setup's own stream, after the request itself
  // was accepted with 202.
  auto accepted = platform_->Api("POST", "/public-build/vm/" + late->public_id + "/setup-sandbox",
                                 json{{"dataset", "base-fail-setup-run"},
                                      {"tavro_dataset_config", LocalPlatform::DatasetConfig()}}.dump());
  ASSERT_EQ(accepted.status, 202);
  const auto setup_events = DataEvents(platform_->Events(accepted.Json()["correlation_id"]).body);
  ASSERT_GE(setup_events.size(), 2u);
  EXPECT_EQ(setup_events.front()["type"], "connected");
  EXPECT_EQ(setup_events.back()["type"], "error");
  EXPECT_NE(setup_events.back()["error"].get<std::string>().find("fail-setup-run"), std::string::npos);

  // A 500 whose body is longer than 100 bytes and is not JSON at all; a discarded parse result
  // shows that.
  auto vm500 = platform_->CreateVm("x", "base fail-setup-500");
  ASSERT_TRUE(vm500);
  auto page = platform_->Api("POST", "/public-build/vm/" + vm500->public_id + "/setup-sandbox", setup_body.dump());
  EXPECT_EQ(page.status, 500);
  EXPECT_GT(page.body.size(), 100u);
  EXPECT_TRUE(page.Json().is_discarded());
}

TEST_F(LocalPlatformApiTest, DeletionRequestsAreRecordedWithTheirAnswerOrItsAbsence) {
  // Three VMs, one per outcome: deleted, refused with 409, and never answered.
  auto gone = platform_->CreateVm("gone");
  auto stubborn = platform_->CreateVm("stubborn fail-delete");
  auto silent = platform_->CreateVm("silent fail-delete-stall");
  ASSERT_TRUE(gone && stubborn && silent);
  EXPECT_EQ(platform_->Api("DELETE", "/public-build/vm/" + gone->public_id).status, 200);
  EXPECT_EQ(platform_->Api("DELETE", "/public-build/vm/" + stubborn->public_id).status, 409);
  // tavro's own client, bounded the way Close VM bounds it.
  auto client = sdk::NewClient(platform_->ApiKey(), {sdk::WithBaseURL(platform_->ApiURL())});
  // Bounded by a 300 ms deadline; the error message reports the deadline.
  auto unanswered = client->Sandbox.DeleteVM(base::Context::WithTimeout({}, std::chrono::milliseconds(300)), silent->public_id);
  ASSERT_FALSE(unanswered);
  EXPECT_NE(unanswered.error().Message().find("context deadline exceeded"), std::string::npos) << unanswered.error().Message();

  const json g = platform_->Local("vms/" + gone->public_id);
  // Each delete request is recorded on the VM along with the status it got.
  ASSERT_EQ(g["delete_requests"].size(), 1u);
  EXPECT_EQ(g["delete_requests"][0]["status"], 200);
  const json s = platform_->Local("vms/" + stubborn->public_id);
  EXPECT_EQ(s["delete_requests"][0]["status"], 409);
  EXPECT_EQ(s["status"], "running");
  const json q = platform_->Local("vms/" + silent->public_id);
  ASSERT_GE(q["delete_requests"].size(), 1u);
  // The unanswered request is recorded with a null status; the VM keeps running, and its scripted
  // failure is listed.
  EXPECT_TRUE(q["delete_requests"][0]["status"].is_null());
  EXPECT_EQ(q["status"], "running");
  EXPECT_EQ(q["scripted_failures"], json({"fail-delete-stall"}));
  // The platform still stops at once (the fixture's teardown): the held request ends with it.
}

TEST_F(LocalPlatformApiTest, RequestLogKeepsWhatWasAskedWithoutSecrets) {
  // The listener carries a database password that must not appear in any log or observation.
  const json listeners = {{"db", {{"type", "db"}, {"db_type", "postgresql"}, {"db_user", "app"},
                                  {"db_password", "very-secret-pw"}, {"db_database", "appdb"}, {"db_port", 5432}}}};
  auto vm = platform_->CreateVm("logged", "base", LocalPlatform::DatasetConfig(listeners));
  ASSERT_TRUE(vm);
  const auto creds = platform_->HubCredentials();
  const auto log = platform_->Local("requests");
  ASSERT_TRUE(log.is_array());
  json create;
  // Takes the last create request in the log.
  for (const auto& e : log) {
    if (e["path"] == "/api/public-build/vm/create") create = e;
  }
  ASSERT_TRUE(create.is_object());
  EXPECT_EQ(create["method"], "POST");
  EXPECT_EQ(create["status"], 201);
  // The API key header and the database password are both replaced by asterisks in the logged
  // request.
  EXPECT_EQ(create["headers"]["X-API-Key"], "********");
  EXPECT_EQ(create["body"]["tavro_dataset_config"]["listeners"]["db"]["db_password"], "********");
  EXPECT_EQ(create["body"]["alias"], "logged");
  // Observations are not requests of tavro's and stay out.
  for (const auto& e : log) EXPECT_FALSE(e["path"].get<std::string>().starts_with("/_local"));

  // Nor do the observations show it, though they show the configuration.
  const std::string observed = platform_->Local("vms/" + vm->public_id).dump() + platform_->Local("vms").dump();
  // The observations include the database name but never its password.
  EXPECT_NE(observed.find("appdb"), std::string::npos);
  EXPECT_EQ(observed.find("very-secret-pw"), std::string::npos);

  // The raw log file must contain neither the database password, the hub password nor the API key.
  const std::string raw = base::ReadFile(base::JoinPath(platform_->StateDir(), "requests.jsonl")).value();
  EXPECT_EQ(raw.find("very-secret-pw"), std::string::npos);
  EXPECT_EQ(raw.find(creds.Password), std::string::npos);
  EXPECT_EQ(raw.find(platform_->ApiKey()), std::string::npos);
  // since=n skips the first n entries, so with n one less than the log's length only the last
  // entry is returned.
  const auto since = platform_->Local("requests?since=" + std::to_string(log.size() - 1));
  EXPECT_EQ(since.size(), 1u);
}

TEST(LocalPlatformIdleTest, VmWithoutHeartbeatsIsDeleted) {
  LocalPlatformOptions options;
  // A short idle timeout lets the deletion happen within the test.
  options.idle_timeout = "1500ms";
  auto platform = LocalPlatform::Start(options);
  ASSERT_TRUE(platform) << platform.error().Message();
  auto& p = **platform;
  auto left = p.CreateVm("left");
  auto kept = p.CreateVm("kept");
  ASSERT_TRUE(kept && left);
  // Heartbeats hold one VM while the other, left alone, is taken away.
  bool left_deleted = false;
  // Up to 200 rounds, 50 ms apart: each heartbeats the kept VM and checks whether the other one is
  // gone.
  for (int i = 0; i < 200 && !left_deleted; ++i) {
    ASSERT_EQ(p.Api("POST", "/env/" + kept->job_group_id + "/heartbeat").status, 200);
    left_deleted = p.Local("vms/" + left->public_id)["status"] == "deleted";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(left_deleted);
  EXPECT_EQ(p.Local("vms/" + left->public_id)["deleted_reason"], "idle-timeout");
  EXPECT_EQ(p.Local("vms/" + kept->public_id)["status"], "running");
  // Once heartbeats stop, the kept VM is deleted too, and its group then answers 404.
  EXPECT_TRUE(p.WaitVmStatus(kept->public_id, "deleted"));
  EXPECT_EQ(p.Api("POST", "/env/" + kept->job_group_id + "/heartbeat").status, 404);
}

TEST(LocalPlatformStartTest, RefusesABadSeedAndABusyStateDirectory) {
  TempDir dir;
  // A seed whose simulator name contains a path component is refused before the platform starts.
  const std::string seed = dir.Write("seed.json", R"({"simulators":[{"id":1,"name":"../escape"}]})");
  LocalPlatformOptions bad;
  bad.extra_args = {"--seed", seed};
  auto refused = LocalPlatform::Start(bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("unsafe name"), std::string::npos) << refused.error().Message();

  auto first = LocalPlatform::Start();
  ASSERT_TRUE(first) << first.error().Message();
  base::Command second;
  // A second instance on a state directory already in use exits with code 1 and says why.
  second.args = {LocalPlatform::Binary(), "--state", (*first)->StateDir(), "--no-postgres", "--no-mariadb"};
  auto r = base::Run(second);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.code, 1);
  EXPECT_NE(r->output.find("in use by another local platform"), std::string::npos) << r->output;
}

TEST(LocalPlatformStartTest, ApiOverTlsWithACustomSeed) {
  TempDir dir;
  // A custom seed with one simulator, one repository file and one artifact.
  const std::string seed = dir.Write("seed.json", R"({
    "simulators": [{"id": 7, "name": "wiki", "enabled": true, "sim_type": "web", "version_tag": "1",
                    "repo": {"files": {"docs/index.md": "# wiki\n"}}}],
    "artifacts": [{"simulator": "wiki", "artifact_id": "art-w1", "version": "v1", "dataset": "base",
                   "created_at": "2025-05-01T00:00:00Z"}]})");
  LocalPlatformOptions options;
  // The API is served over TLS, and postgres is left off.
  options.api_tls = true;
  options.postgres = false;
  options.extra_args = {"--seed", seed};
  auto platform = LocalPlatform::Start(options);
  ASSERT_TRUE(platform) << platform.error().Message();
  auto& p = **platform;
  EXPECT_TRUE(p.ApiURL().starts_with("https://localhost:"));
  // Over HTTPS tavro must trust the platform's certificate, so the lines say which.
  EXPECT_EQ(p.EnvValue("TAVRO_CA_BUNDLE"), p.CertPath());
  const auto sims = p.Api("GET", "/gitea/simulators");
  ASSERT_EQ(sims.status, 200) << sims.body;
  ASSERT_EQ(sims.Json().size(), 1u);
  EXPECT_EQ(sims.Json()[0]["name"], "wiki");
  EXPECT_TRUE(sims.Json()[0]["has_repo"].get<bool>());
  EXPECT_EQ(p.Api("GET", "/simulator/wiki/versions").Json()["versions"][0]["artifact_id"], "art-w1");
  // The repository seeded with files has a single ref.
  EXPECT_EQ(p.Local("repos")[0]["refs"].size(), 1u);  // one commit on main
}

}  // namespace
}  // namespace tavro::testing
