// The VM operations against a real HTTP server on loopback: what goes on the wire and
// what each answer turns into.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/client/client.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/services/sandbox.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using sdk::SandboxService;
using ::testing::StartsWith;

// Delay handed to the retry config, so cases that retry three times add only a few milliseconds.
constexpr auto kShortDelay = std::chrono::milliseconds(1);

// Config with a password in two places, as a listener field and inside an arbitrary JSON value,
// plus a description that only quotes the key. The masking test expects both values masked and the
// description untouched, while the wire body keeps all three as given. Services is left unset and
// goes out as null.
sdk::SimConfigDataset SampleConfig() {
  sdk::SimConfigDataset c;
  c.Compute.Cpus = 2;
  c.Compute.Memory = 4096;
  c.Compute.Disk = 20480;
  c.Compute.AppPort = 8080;
  c.Compute.TavroMessagingPort = 9090;
  c.Metadata.Name = "crm";
  // Text that merely mentions the key must survive the masking of the printed copy.
  c.Metadata.Description = R"(note: "db_password": "keep")";
  sdk::SimConfigListener db;
  db.Type = "db";
  db.DbType = "postgres";
  db.DbPassword = "s3cret";
  // The nested value is parsed JSON, so masking has to walk into objects inside arrays, not only
  // into typed fields.
  db.AuditIgnoreTables = {sdk::AnyValue::parse(R"({"table":"audit","db_password":"nested"})")};
  c.Listeners = std::map<std::string, sdk::SimConfigListener>{{"db", db}};
  return c;
}

// SampleConfig as the platform receives it: no services (null), keys in byte order.
const std::string kSampleConfigJSON =
    R"({"compute":{"app_port":8080,"cpus":2,"disk":20480,"memory":4096,"tavro_messaging_port":9090},)"
    R"("listeners":{"db":{"audit_ignore_tables":[{"db_password":"nested","table":"audit"}],)"
    R"("db_password":"s3cret","db_type":"postgres","type":"db"}},)"
    R"("metadata":{"description":"note: \"db_password\": \"keep\"","name":"crm"},"services":null})";

// Each overload turns a result into one string, so a table case compares any call with a single
// expected value: "ok", "ok: <text>" or "ok: <encoded JSON>", and "error: <message>" on failure.
// For void and string results the non-template overloads win, because an exact non-template match
// is preferred over the template.
std::string Outcome(const base::Result<void>& r) { return r ? "ok" : "error: " + r.error().Message(); }
std::string Outcome(const base::Result<std::string>& r) {
  return r ? "ok: " + *r : "error: " + r.error().Message();
}
template <typename T>
std::string Outcome(const base::Result<T>& r) {
  // Re-encoding the decoded model shows which answer fields were kept and under what names, as
  // kSandbox does for the create answer.
  return r ? "ok: " + sdk::EncodeJSON(*r) : "error: " + r.error().Message();
}

// work_ is declared before cwd_, so cwd_ is built after the directory exists and is destroyed
// before the directory is.
class SandboxServiceTest : public ::testing::Test {
 protected:
  TempDir work_;
  ScopedCwd cwd_{work_.path()};  // the client's call log lands here

  // A retry count of 3 allows four attempts in all, which the cases with attempts set to 4 count.
  // The five-second timeout keeps a stalled exchange from hanging the loop.
  static std::shared_ptr<const sdk::TavroClient> ClientFor(const std::string& base_url) {
    return sdk::NewClient("test-key", {sdk::WithBaseURL(base_url), sdk::WithRetryConfig({3, kShortDelay}),
                                       sdk::WithTimeout(std::chrono::seconds(5))});
  }
};

// One exchange: what the server answers, what the call returns, what went on the wire.
struct OperationCase {
  std::string name;
  std::string method;
  std::string path;  // below the API base
  std::vector<ScriptedResponse> answers;
  // Runs one operation against the client's sandbox service and renders its result with Outcome,
  // so cases with different result types share one field.
  std::function<std::string(const SandboxService&)> call;
  std::string request_body;  // exact bytes ("" when the request has none)
  std::string outcome;       // a trailing "*" makes it a prefix
  // Number of requests the server must record, each checked for the same method, path, body and
  // key. 4 means the first try plus three retries, and 1 on a 5xx case shows the call was not
  // resent.
  std::size_t attempts = 1;
};

// Artifact and lifetime are absent and the service is empty. kCreateBody carries none of
// artifact_id, service or sandbox_timeout, so the empty service string is left out.
std::string CreatePlain(const SandboxService& s) {
  return Outcome(s.Create({}, SampleConfig(), "base", "my-vm", std::nullopt, "", std::nullopt));
}
// An artifact given as an empty string still goes out as "artifact_id":"", so its presence, not
// its content, decides the key; "crm" and 7200 become service and sandbox_timeout.
std::string CreateFull(const SandboxService& s) {
  return Outcome(s.Create({}, SampleConfig(), "base", "my-vm", std::string(), "crm", 7200));
}
std::string Setup(const SandboxService& s) {
  return Outcome(s.SetupSandbox({}, "job-1", SampleConfig(), "base", "ssh-ed25519 AAAA test"));
}
// An empty SSH key drops ssh_public_key from the body, as kSetupBodyWithoutKey shows.
std::string SetupWithoutKey(const SandboxService& s) {
  return Outcome(s.SetupSandbox({}, "job-1", SampleConfig(), "base", ""));
}
// The identifier only when the answer named one: "named: <id>" or "fallback".
std::string SetupNamed(const SandboxService& s) {
  // The outer result fails on a refusal. The inner optional is empty when the answer body is empty
  // (the "fallback" case), but holds "" for a body of {} without the key.
  auto r = s.SetupSandboxOperation({}, "job-1", SampleConfig(), "base", "ssh-ed25519 AAAA test");
  if (!r) return "error: " + r.error().Message();
  return *r ? "named: " + **r : "fallback";
}
std::string RootAccess(const SandboxService& s) { return Outcome(s.SetupRootPassword({}, "pub-1", "ssh-ed25519 KEY")); }
std::string Heartbeat(const SandboxService& s) { return Outcome(s.SendHeartbeat({}, "grp-1")); }
std::string Delete(const SandboxService& s) { return Outcome(s.DeleteVM({}, "pub-1")); }

// Request with every field set. kSnapshotBody shows DatasetConfig sent as tavro_config, with the
// keys in the order assigned here rather than sorted as in the create body.
sdk::CreateSnapshotRequest SnapshotRequest() {
  sdk::CreateSnapshotRequest r;
  r.Service = "crm";
  r.GitHash = "abc123";
  r.Dataset = "base";
  r.DatasetConfig = "compute:\n    cpus: 2\n";
  r.InternalAppPort = 8080;
  return r;
}
std::string Snapshot(const SandboxService& s) { return Outcome(s.CreateSnapshot({}, "pub-1", SnapshotRequest())); }
// The case works on a copy because CreateCheckpoint rewrites the request's Dataset in place, as
// the rename test shows; the wire body therefore names "ckpt-base".
std::string Checkpoint(const SandboxService& s) {
  auto req = SnapshotRequest();
  return Outcome(s.CreateCheckpoint({}, "pub-1", req));
}
// No dataset config is set, and the body still sends it as an explicit null, unlike the snapshot
// request, where unset fields disappear.
std::string Worker(const SandboxService& s) {
  sdk::StartWorkerRequest r;
  r.Service = "crm";
  r.Dataset = "base";
  r.Timeout = 300;
  return Outcome(s.StartWorker({}, "pub-1", r));
}

// wait_time 600 is added by Create although no caller passes it; keys are in byte order at every
// level.
const std::string kCreateBody =
    R"({"alias":"my-vm","dataset":"base","tavro_dataset_config":)" + kSampleConfigJSON + R"(,"wait_time":600})";
const std::string kCreateFullBody = R"({"alias":"my-vm","artifact_id":"","dataset":"base","sandbox_timeout":7200,)"
                                    R"("service":"crm","tavro_dataset_config":)" +
                                    kSampleConfigJSON + R"(,"wait_time":600})";
// The answer carries job_id "ignored", yet kSandbox shows job_id coming back empty while
// job_public_id becomes public_id, so the answer's job_id is not taken.
const std::string kCreated =
    R"({"url":"https://vm.example/pub-1","job_public_id":"pub-1","job_group_id":"grp-1",)"
    R"("status":"provisioning","correlation_id":"corr-1","job_id":"ignored"})";
const std::string kSandbox =
    R"(ok: {"job_id":"","public_id":"pub-1","job_group_id":"grp-1","url":"https://vm.example/pub-1",)"
    R"("status":"provisioning","correlation_id":"corr-1"})";
const std::string kSetupBody = R"({"dataset":"base","ssh_public_key":"ssh-ed25519 AAAA test","tavro_dataset_config":)" +
                               kSampleConfigJSON + "}";
const std::string kSetupBodyWithoutKey = R"({"dataset":"base","tavro_dataset_config":)" + kSampleConfigJSON + "}";
const std::string kSnapshotBody =
    R"({"service":"crm","git_hash":"abc123","dataset":"base","tavro_config":"compute:\n    cpus: 2\n",)"
    R"("internal_app_port":8080})";
const std::string kSnapshotAnswer =
    R"({"artifact_id":"art-1","status":"queued","timestamp":"2025-01-02T03:04:05Z",)"
    R"("correlation_id":"snap-1","s3_uri":"s3://bucket/art-1"})";
// The 60-second timeout is added by SetupRootPassword; the caller passes only the id and the key.
const std::string kRootBody = R"({"ssh_public_key":"ssh-ed25519 KEY","timeout":60})";
// 6 + 137 + 7 = 150 bytes, long enough that setup reports only "API error 500" instead of the
// body. The 17-byte text body and the short JSON bodies in the other setup cases are shown whole.
const std::string kHtml150 = "<html>" + std::string(137, 'x') + "</html>";

std::vector<OperationCase> OperationCases() {
  // Paths are below the API base; the loop puts "/api" in front of each one, both for the script
  // and for the checks.
  const std::string create = "/public-build/vm/create";
  const std::string setup = "/public-build/vm/job-1/setup-sandbox";
  const std::string root = "/public-build/vm/pub-1/setup-root-access";
  // The heartbeat is addressed by the job group id under /env, not by the VM's public id.
  const std::string beat = "/env/grp-1/heartbeat";
  const std::string vm = "/public-build/vm/pub-1";
  const std::string snap = "/public-build/vm/pub-1/snapshot";
  const std::string ckpt = "/public-build/vm/pub-1/checkpoint";
  const std::string worker = "/public-build/vm/pub-1/start-worker";
  // Create shows this list detail raw. SetupSandbox reduces it to "<last loc element>: <msg>" of
  // the first entry, giving "dataset: field required".
  const std::string detail_list = R"({"detail":[{"loc":["body","dataset"],"msg":"field required"}]})";
  // Create reports "API error (<status>): " followed by error, then message, then detail, and
  // falls back to the whole body when error is empty. It retries a 503 but sends a 500 only once.
  // SetupSandbox drops the status prefix and falls back to the job id when the answer has no
  // readable identifier. It gives "API error <status>" for an empty or long body. Heartbeat and
  // delete use prefixes of their own and retry 5xx.
  return {
      // Create: only the given optional keys; every status-failure source in its order.
      {"create minimal", "POST", create, {Reply(201, kCreated)}, CreatePlain, kCreateBody, kSandbox},
      {"create with artifact, service, lifetime", "POST", create, {Reply(200, kCreated + " trailing")}, CreateFull,
       kCreateFullBody, kSandbox},
      {"create error text first", "POST", create,
       {Reply(422, R"({"error":"quota exceeded","message":"m","detail":"d"})")}, CreatePlain, kCreateBody,
       "error: API error (422): quota exceeded"},
      {"create message next", "POST", create, {Reply(400, R"({"message":"bad alias","detail":"d"})")}, CreatePlain,
       kCreateBody, "error: API error (400): bad alias"},
      {"create detail last", "POST", create, {Reply(409, R"({"detail":"alias taken"})")}, CreatePlain, kCreateBody,
       "error: API error (409): alias taken"},
      {"create detail list is shown raw", "POST", create, {Reply(422, detail_list)}, CreatePlain, kCreateBody,
       "error: API error (422): " + detail_list},
      {"create empty reasons", "POST", create, {Reply(400, R"({"error":""})")}, CreatePlain, kCreateBody,
       R"(error: API error (400): {"error":""})"},
      {"create plain text refusal", "POST", create, {Reply(403, "forbidden", "text/plain")}, CreatePlain, kCreateBody,
       "error: API error (403): forbidden"},
      {"create 503 after retries", "POST", create, {Reply(503, R"({"error":"down"})")}, CreatePlain, kCreateBody,
       "error: API error (503): down", 4},
      // A 500 may come after the VM was made: a second create would make a second VM.
      {"create 500 is not sent again", "POST", create, {Reply(500, R"({"error":"crashed"})"), Reply(201, kCreated)},
       CreatePlain, kCreateBody, "error: API error (500): crashed", 1},
      {"create 503 then made", "POST", create, {Reply(503, "busy", "text/plain"), Reply(201, kCreated)}, CreatePlain,
       kCreateBody, kSandbox, 2},
      {"create undecodable answer", "POST", create, {Reply(201, "created")}, CreatePlain, kCreateBody,
       "error: failed to decode response: *"},
      {"create answer of wrong type", "POST", create, {Reply(201, R"({"job_public_id":7})")}, CreatePlain,
       kCreateBody, "error: failed to decode response: *"},

      // SetupSandbox: correlation fallback and its own error-body rules.
      {"setup", "POST", setup, {Reply(202, R"({"correlation_id":"corr-9"})")}, Setup, kSetupBody, "ok: corr-9"},
      {"setup without key or identifier", "POST", setup, {Reply(200, "{}")}, SetupWithoutKey, kSetupBodyWithoutKey,
       "ok: "},
      {"setup empty answer", "POST", setup, {Reply(202, "")}, Setup, kSetupBody, "ok: job-1"},
      {"setup identifier of wrong type", "POST", setup, {Reply(201, R"({"correlation_id":7})")}, Setup, kSetupBody,
       "ok: job-1"},
      {"setup operation named", "POST", setup, {Reply(202, R"({"correlation_id":"corr-9"})")}, SetupNamed,
       kSetupBody, "named: corr-9"},
      {"setup operation without the key", "POST", setup, {Reply(202, "{}")}, SetupNamed, kSetupBody, "named: "},
      {"setup operation unreadable", "POST", setup, {Reply(202, "")}, SetupNamed, kSetupBody, "fallback"},
      {"setup operation refused", "POST", setup, {Reply(400, R"({"error":"bad key"})")}, SetupNamed, kSetupBody,
       "error: bad key"},
      {"setup error is the whole text", "POST", setup, {Reply(400, R"({"error":"bad key","message":"m"})")}, Setup,
       kSetupBody, "error: bad key"},
      {"setup message is the whole text", "POST", setup, {Reply(400, R"({"message":"vm not ready"})")}, Setup,
       kSetupBody, "error: vm not ready"},
      {"setup detail names the last loc", "POST", setup,
       {Reply(422, R"({"detail":[{"loc":["body","dataset"],"msg":"field required"},{"loc":["x"],"msg":"y"}]})")},
       Setup, kSetupBody, "error: dataset: field required"},
      {"setup detail loc ending in a number", "POST", setup,
       {Reply(422, R"({"detail":[{"loc":["body","listeners",0],"msg":"bad"}]})")}, Setup, kSetupBody,
       "error: 0: bad"},
      {"setup detail without loc", "POST", setup, {Reply(422, R"({"detail":[{"loc":[],"msg":"invalid body"}]})")},
       Setup, kSetupBody, "error: invalid body"},
      {"setup short body that explains nothing", "POST", setup, {Reply(409, "conflict: VM busy", "text/plain")},
       Setup, kSetupBody, "error: conflict: VM busy"},
      {"setup detail string does not decode", "POST", setup, {Reply(422, R"({"detail":"plain"})")}, Setup,
       kSetupBody, R"(error: {"detail":"plain"})"},
      {"setup long body gives the status only", "POST", setup, {Reply(500, kHtml150, "text/html")}, Setup,
       kSetupBody, "error: API error 500", 1},
      // A refusal that says nothing at all still says something.
      {"setup empty refusal gives the status", "POST", setup, {Reply(404, "", "text/plain")}, Setup, kSetupBody,
       "error: API error 404"},
      {"setup empty detail gives the short body", "POST", setup, {Reply(422, R"({"detail":[{"loc":[],"msg":""}]})")},
       Setup, kSetupBody, R"(error: {"detail":[{"loc":[],"msg":""}]})"},

      // The rest: fixed bodies or none, status lists of their own.
      {"root access", "POST", root, {Reply(202, "")}, RootAccess, kRootBody, "ok"},
      {"root access refused", "POST", root, {Reply(403, "not in authorized organizations", "text/plain")},
       RootAccess, kRootBody, "error: API error (403): not in authorized organizations"},
      {"root access 201 is not accepted", "POST", root, {Reply(201, "made")}, RootAccess, kRootBody,
       "error: API error (201): made"},
      {"heartbeat", "POST", beat, {Reply(204, "")}, Heartbeat, "", "ok"},
      {"heartbeat refused", "POST", beat, {Reply(404, "no such env", "text/plain")}, Heartbeat, "",
       "error: heartbeat failed (404): no such env"},
      // Saying "still here" twice does no harm: the heartbeat keeps every retry.
      {"heartbeat 5xx after retries", "POST", beat, {Reply(500, "boom", "text/plain")}, Heartbeat, "",
       "error: heartbeat failed (500): boom", 4},
      {"delete", "DELETE", vm, {Reply(204, "")}, Delete, "", "ok"},
      {"delete 200", "DELETE", vm, {Reply(200, "{}")}, Delete, "", "ok"},
      {"delete refused", "DELETE", vm, {Reply(404, "not found", "text/plain")}, Delete, "",
       "error: failed to delete VM (404): not found"},
      {"snapshot", "POST", snap, {Reply(202, kSnapshotAnswer)}, Snapshot, kSnapshotBody, "ok: " + kSnapshotAnswer},
      {"snapshot undecodable answer", "POST", snap, {Reply(200, "queued")}, Snapshot, kSnapshotBody,
       "error: failed to decode response: *"},
      {"snapshot refused", "POST", snap, {Reply(400, "bad dataset", "text/plain")}, Snapshot, kSnapshotBody,
       "error: API error (400): bad dataset"},
      {"checkpoint", "POST", ckpt, {Reply(201, kSnapshotAnswer)}, Checkpoint,
       R"({"service":"crm","git_hash":"abc123","dataset":"ckpt-base","tavro_config":"compute:\n    cpus: 2\n",)"
       R"("internal_app_port":8080})",
       "ok: " + kSnapshotAnswer},
      {"worker", "POST", worker, {Reply(202, R"({"status":"started","timestamp":"t1","correlation_id":"w-1"})")},
       Worker, R"({"service":"crm","dataset":"base","tavro_dataset_config":null,"timeout":300})",
       R"(ok: {"status":"started","timestamp":"t1","correlation_id":"w-1"})"},
      {"worker 500 is not sent again", "POST", worker, {Reply(500, "boom", "text/plain")}, Worker,
       R"({"service":"crm","dataset":"base","tavro_dataset_config":null,"timeout":300})",
       "error: API error (500): boom", 1},
      {"delete 5xx after retries", "DELETE", vm, {Reply(502, "gateway", "text/plain")}, Delete, "",
       "error: failed to delete VM (502): gateway", 4},
  };
}

// Each case gets its own server, so the recorded requests belong to that case alone.
TEST_F(SandboxServiceTest, EachOperationSendsItsRequestAndReadsItsAnswer) {
  for (const auto& c : OperationCases()) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.Script(c.method, "/api" + c.path, c.answers);
    // The base URL ends in /api and the script expects /api in front of each path, so the SDK has
    // to keep the base's path when it joins the operation path.
    auto client = ClientFor(server.BaseURL() + "/api");

    const std::string outcome = c.call(client->Sandbox);

    // A trailing '*' marks the decode errors, whose text after the prefix comes from the JSON
    // parser and is not pinned.
    if (!c.outcome.empty() && c.outcome.back() == '*') {
      EXPECT_THAT(outcome, StartsWith(c.outcome.substr(0, c.outcome.size() - 1)));
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    const auto requests = server.Requests();
    // Asserted before the loop, so a missing or extra retry stops the case. Every attempt must
    // resend the same method, path, exact body and API key.
    ASSERT_EQ(requests.size(), c.attempts);
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.path, "/api" + c.path);
      EXPECT_EQ(r.body, c.request_body);
      EXPECT_EQ(r.Header("X-API-Key"), "test-key");
    }
  }
}

TEST_F(SandboxServiceTest, CreatePrintsTheRequestWithPasswordsMaskedAndSendsTheRealOnes) {
  ScriptedHttpServer server;
  server.Script("POST", "/public-build/vm/create", {Reply(201, kCreated)});
  // No /api here: the script path is the operation path itself.
  auto client = ClientFor(server.BaseURL());

  std::string printed;
  ::testing::internal::CaptureStdout();
  // The last argument receives the printed copy of the request. The copy is handed to it instead
  // of being written to stdout, which the next check confirms.
  auto sandbox = client->Sandbox.Create({}, SampleConfig(), "base", "my-vm", std::nullopt, "", std::nullopt,
                                        [&](const std::string& copy) { printed += copy; });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the SDK itself writes nothing
  ASSERT_TRUE(sandbox.has_value()) << sandbox.error().Message();

  // The printed copy is indented by two spaces, has sorted keys, and is framed by blank lines and
  // the banner. Both db_password values read "********", while the description that only quotes
  // the key is unchanged, so masking acts on keys and not on text.
  EXPECT_EQ(printed, R"(
=== API REQUEST PAYLOAD ===
Endpoint: POST /public-build/vm/create
Payload:
{
  "alias": "my-vm",
  "dataset": "base",
  "tavro_dataset_config": {
    "compute": {
      "app_port": 8080,
      "cpus": 2,
      "disk": 20480,
      "memory": 4096,
      "tavro_messaging_port": 9090
    },
    "listeners": {
      "db": {
        "audit_ignore_tables": [
          {
            "db_password": "********",
            "table": "audit"
          }
        ],
        "db_password": "********",
        "db_type": "postgres",
        "type": "db"
      }
    },
    "metadata": {
      "description": "note: \"db_password\": \"keep\"",
      "name": "crm"
    },
    "services": null
  },
  "wait_time": 600
}
===========================

)");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The wire body still carries "s3cret" and "nested": masking applies only to the printed copy.
  EXPECT_EQ(server.Requests()[0].body, kCreateBody);
}

// The same request object goes through two calls, so the in-place rewrite of Dataset can be seen
// to build up.
TEST_F(SandboxServiceTest, CheckpointRenamesTheCallersDatasetEachTime) {
  ScriptedHttpServer server;
  server.Script("POST", "/public-build/vm/pub-1/checkpoint", {Reply(202, kSnapshotAnswer)});
  auto client = ClientFor(server.BaseURL());

  sdk::CreateSnapshotRequest req;
  req.Service = "crm";
  req.Dataset = "base";
  ASSERT_TRUE(client->Sandbox.CreateCheckpoint({}, "pub-1", req).has_value());
  EXPECT_EQ(req.Dataset, "ckpt-base");
  // The prefix is added on every call, even when already present: "base" gives "ckpt-base", then
  // "ckpt-ckpt-base".
  ASSERT_TRUE(client->Sandbox.CreateCheckpoint({}, "pub-1", req).has_value());
  EXPECT_EQ(req.Dataset, "ckpt-ckpt-base");

  sdk::CreateSnapshotRequest unnamed;
  unnamed.Service = "crm";
  // An empty dataset stays empty and is left out of the body.
  ASSERT_TRUE(client->Sandbox.CreateCheckpoint({}, "pub-1", unnamed).has_value());
  EXPECT_EQ(unnamed.Dataset, "");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Fields left unset (git hash, config, port) are absent from the body, which holds only what was
  // given.
  EXPECT_EQ(requests[0].body, R"({"service":"crm","dataset":"ckpt-base"})");
  EXPECT_EQ(requests[1].body, R"({"service":"crm","dataset":"ckpt-ckpt-base"})");
  EXPECT_EQ(requests[2].body, R"({"service":"crm"})");
}

TEST_F(SandboxServiceTest, FailedExchangesAreWrappedAndBuildErrorsPassUnchanged) {
  std::string dead_base;
  {
    ScriptedHttpServer gone;  // a port that nothing listens on once this closes
    dead_base = gone.BaseURL();
  }
  // No retries, so the unreachable client fails after one attempt.
  auto dead = sdk::NewClient("k", {sdk::WithBaseURL(dead_base), sdk::WithRetryConfig({0, kShortDelay})});
  // An unterminated IPv6 bracket makes the URL unusable, so building the request fails before any
  // connection is tried.
  auto bad = sdk::NewClient("k", {sdk::WithBaseURL("http://[bad"), sdk::WithRetryConfig({0, kShortDelay})});

  // Each operation is paired with the prefix its transport failure must carry; only the heartbeat
  // has one of its own.
  const std::vector<std::pair<std::string, std::function<base::Result<void>(const SandboxService&)>>> operations = {
      {"request failed: ",
       [](const SandboxService& s) -> base::Result<void> {
         auto r = s.Create({}, SampleConfig(), "base", "a", std::nullopt, "", std::nullopt);
         if (!r) return base::Fail(r.error());
         return {};
       }},
      {"request failed: ",
       [](const SandboxService& s) -> base::Result<void> {
         auto r = s.SetupSandbox({}, "job-1", SampleConfig(), "base", "");
         if (!r) return base::Fail(r.error());
         return {};
       }},
      {"request failed: ", [](const SandboxService& s) { return s.SetupRootPassword({}, "pub-1", "key"); }},
      {"heartbeat request failed: ", [](const SandboxService& s) { return s.SendHeartbeat({}, "grp-1"); }},
      {"request failed: ", [](const SandboxService& s) { return s.DeleteVM({}, "pub-1"); }},
      {"request failed: ",
       [](const SandboxService& s) -> base::Result<void> {
         auto r = s.CreateSnapshot({}, "pub-1", SnapshotRequest());
         if (!r) return base::Fail(r.error());
         return {};
       }},
      {"request failed: ",
       [](const SandboxService& s) -> base::Result<void> {
         auto r = s.StartWorker({}, "pub-1", sdk::StartWorkerRequest{});
         if (!r) return base::Fail(r.error());
         return {};
       }},
  };
  for (const auto& [prefix, op] : operations) {
    SCOPED_TRACE(prefix);
    auto unreachable = op(dead->Sandbox);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_THAT(unreachable.error().Message(), StartsWith(prefix));
    // The transport error is kept as the cause under the wrapped message.
    ASSERT_NE(unreachable.error().Cause(), nullptr);

    auto unbuildable = op(bad->Sandbox);
    ASSERT_FALSE(unbuildable.has_value());
    // Build errors carry "failed to create request: " for every operation, the heartbeat included,
    // without the transport prefix.
    EXPECT_THAT(unbuildable.error().Message(), StartsWith("failed to create request: "));
  }
}

}  // namespace
}  // namespace tavro::testing
